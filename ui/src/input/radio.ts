// A row of radio buttons as one control.
//
// The language rows are radio groups: Tab enters a group once, at its
// checked button, and leaves it with the next press; inside, the arrow keys
// (and Home and End) move to the neighbouring button and choose it, wrapping
// round at the ends, instead of the launcher's spatial movement, which would
// step out of the row sideways. The gamepad keeps its spatial movement: a
// d-pad has no Tab to leave a group with, and every button of the row stays
// reachable by it.
//
// The group's buttons carry role="radio" and aria-checked; the component
// keeps those, and this action keeps the one Tab stop on the checked button
// (the first, while none is checked) whenever they change.

import { focusVisibly } from './focus';

const RADIO = '[role="radio"]';

/** The button a key moves to from `index` among `count`, or null for a key the group leaves alone. */
export function radioStep(index: number, count: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return (index + 1) % count;
    case 'ArrowLeft':
    case 'ArrowUp':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export function radioGroup(node: HTMLElement): { destroy(): void } {
  const radios = (): HTMLElement[] => Array.from(node.querySelectorAll<HTMLElement>(RADIO));

  const sync = (): void => {
    const list = radios();
    const checked = list.find((r) => r.getAttribute('aria-checked') === 'true') ?? list[0];
    for (const r of list) {
      const tab = r === checked ? '0' : '-1';
      if (r.getAttribute('tabindex') !== tab) r.setAttribute('tabindex', tab);
    }
  };

  const keydown = (e: KeyboardEvent): void => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const list = radios();
    const index = list.indexOf(document.activeElement as HTMLElement);
    if (index < 0) return;
    const next = radioStep(index, list.length, e.key);
    if (next === null) return;
    // The window's bindings would move the focus out of the row.
    e.preventDefault();
    e.stopPropagation();
    const target = list[next];
    focusVisibly(target);
    if (target.getAttribute('aria-checked') !== 'true') target.click();
  };

  sync();
  const observer = new MutationObserver(sync);
  observer.observe(node, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-checked'] });
  node.addEventListener('keydown', keydown);

  return {
    destroy() {
      observer.disconnect();
      node.removeEventListener('keydown', keydown);
    },
  };
}
