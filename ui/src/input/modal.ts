// Focus inside a modal dialog.
//
// The arrow keys and the gamepad already stay inside an open dialog (its
// aria-modal confines moveFocus). This covers the rest: the dialog takes the
// focus when it opens (its data-autofocus control, else its first control),
// Tab and Shift+Tab wrap round inside it instead of walking off behind the
// backdrop, and when it closes the focus goes back to where it was, if that
// element is still on the page.

import { candidates, entryPoint, focusVisibly } from './focus';

export function trapFocus(node: HTMLElement): { destroy(): void } {
  const before = document.activeElement as HTMLElement | null;

  const enter = (): void => {
    if (node.contains(document.activeElement)) return;
    const start = entryPoint(node);
    if (start) focusVisibly(start, true);
  };
  // The dialog's content may still be arriving (a dialog that waits for an
  // answer before it shows its form): enter once now and again whenever the
  // content changes while the focus is still outside.
  queueMicrotask(enter);
  const observer = new MutationObserver(enter);
  observer.observe(node, { childList: true, subtree: true });

  const keydown = (e: KeyboardEvent): void => {
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
    const list = candidates(node);
    if (list.length === 0) {
      e.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const active = document.activeElement as HTMLElement | null;
    const inside = active !== null && node.contains(active);
    if (e.shiftKey && (!inside || active === first)) {
      e.preventDefault();
      focusVisibly(last);
    } else if (!e.shiftKey && (!inside || active === last)) {
      e.preventDefault();
      focusVisibly(first);
    }
  };
  document.addEventListener('keydown', keydown, true);

  return {
    destroy() {
      observer.disconnect();
      document.removeEventListener('keydown', keydown, true);
      const open = document.querySelector('[aria-modal="true"]');
      if (before && before !== document.body && before.isConnected && (open === null || open === node)) {
        before.focus({ preventScroll: true });
      }
    },
  };
}
