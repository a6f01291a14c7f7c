// Spatial focus movement.
//
// A gamepad has no Tab key and a launcher screen is a two-dimensional grid
// of tiles, rows and buttons, so the arrow keys, the d-pad and the left stick
// move the focus to the control that lies next in that direction on screen,
// not to the next one in document order. Every move measures the controls
// anew: views reflow, scroll and change under the focus, and a cached layout
// would be wrong more often than it would be fast.
//
// While a modal dialog is open (an element with aria-modal="true") only its
// controls are candidates, so neither the keyboard nor the gamepad can land
// on something hidden behind the backdrop.

export type Direction = 'up' | 'down' | 'left' | 'right';

/** The controls that can take the focus, in the order the launcher has
 * always listed them; text areas are deliberately not among them. */
export const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** How far a neighbour may overlap the focused element and still count as
 * lying beyond it: wide tiles next to narrow buttons overlap by a hair. */
export const OVERLAP_PX = 4;

/** Weight of the sideways distance against the distance in the direction
 * of travel: a control in line wins over a nearer one that is off-axis. */
export const CROSS_WEIGHT = 2.2;

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Inputs, text areas, selects and editable regions keep their own arrow
 * keys, Backspace and letters. */
export function isTextField(el: Element | null | undefined): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return (el as HTMLElement).isContentEditable === true;
}

export function isVisible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility !== 'hidden' && style.display !== 'none';
}

/** The open modal dialog, or the whole page. */
export function focusScope(doc: Document = document): Element {
  return doc.querySelector('[aria-modal="true"]') ?? doc.body;
}

export function candidates(scope: Element): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const el of scope.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (isVisible(el)) out.push(el);
  }
  return out;
}

/**
 * Picks the neighbour of `from` in `dir` among `boxes` and returns its index,
 * or -1 when nothing lies that way. The score is the distance of the centres
 * along the direction plus CROSS_WEIGHT times their distance across it; a
 * tie goes to the earlier box, which is the earlier control in the page.
 */
export function pickNeighbour(from: Box, boxes: readonly Box[], dir: Direction): number {
  const cx = (from.left + from.right) / 2;
  const cy = (from.top + from.bottom) / 2;
  let best = -1;
  let bestScore = Infinity;
  boxes.forEach((b, i) => {
    const dx = (b.left + b.right) / 2 - cx;
    const dy = (b.top + b.bottom) / 2 - cy;
    let primary: number;
    let cross: number;
    switch (dir) {
      case 'right':
        if (b.left < from.right - OVERLAP_PX) return;
        primary = dx;
        cross = Math.abs(dy);
        break;
      case 'left':
        if (b.right > from.left + OVERLAP_PX) return;
        primary = -dx;
        cross = Math.abs(dy);
        break;
      case 'down':
        if (b.top < from.bottom - OVERLAP_PX) return;
        primary = dy;
        cross = Math.abs(dx);
        break;
      case 'up':
        if (b.bottom > from.top + OVERLAP_PX) return;
        primary = -dy;
        cross = Math.abs(dx);
        break;
    }
    const score = primary + CROSS_WEIGHT * cross;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

/** Focuses an element so that the ring shows even when the move came from a
 * gamepad, which the browser would otherwise treat like a pointer. */
export function focusVisibly(el: HTMLElement, preventScroll = false): void {
  el.focus({ preventScroll, focusVisible: true } as FocusOptions);
}

/** The control a screen or dialog wants focused first. */
export function entryPoint(scope: Element, list: readonly HTMLElement[] = candidates(scope)): HTMLElement | null {
  return scope.querySelector<HTMLElement>('[data-autofocus]') ?? list[0] ?? null;
}

export function moveFocus(dir: Direction, doc: Document = document): void {
  const scope = focusScope(doc);
  const list = candidates(scope);
  const current = doc.activeElement as HTMLElement | null;
  const index = current ? list.indexOf(current) : -1;

  // Nothing focused yet, or the focus sits outside the open dialog: enter
  // the scope at its preferred control instead of moving from afar.
  if (!current || current === doc.body || index < 0) {
    const start = entryPoint(scope, list);
    if (start) focusVisibly(start);
    return;
  }

  const others = list.filter((el) => el !== current);
  const pick = pickNeighbour(
    current.getBoundingClientRect(),
    others.map((el) => el.getBoundingClientRect()),
    dir,
  );
  if (pick < 0) return;
  const target = others[pick];
  focusVisibly(target);
  target.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
}

/** Where the right stick scrolls: the nearest scrolling container around the
 * focus that actually has something to scroll, else the view area. */
export function scrollTarget(doc: Document = document): Element | null {
  let el = doc.activeElement;
  while (el && el !== doc.body && el !== doc.documentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight) return el;
    el = el.parentElement;
  }
  return doc.querySelector('main.scroll');
}
