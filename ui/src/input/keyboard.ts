// Keyboard bindings.
//
// The launcher is driven from the keyboard the same way as from a gamepad:
// arrows move the focus spatially, Escape and Backspace go back, "q" and "e"
// step through the sections like the shoulder buttons. Anything typed with
// Alt, Control or Meta belongs to the browser or the desktop and is left
// alone, and a text field keeps its arrows, Backspace and letters; Escape
// still goes back from inside one, because a field must never trap a
// keyboard-only user.

import { isTextField, type Direction } from './focus';
import type { InputHandlers } from './types';

const ARROWS: Readonly<Record<string, Direction>> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
};

export interface KeyDeps {
  handlers: InputHandlers;
  move(dir: Direction): void;
}

/** Handles one key-down; returns nothing, cancels the default where it acts. */
export function onKeyDown(e: KeyboardEvent, deps: KeyDeps): void {
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  const { handlers } = deps;
  const inField = isTextField(document.activeElement);

  if (e.key === 'F11') {
    e.preventDefault();
    handlers.fullscreen();
    return;
  }
  const dir = ARROWS[e.key];
  if (dir && !inField) {
    e.preventDefault();
    deps.move(dir);
    handlers.gamepad(false);
    return;
  }
  if (e.key === 'Escape' || (e.key === 'Backspace' && !inField)) {
    e.preventDefault();
    handlers.back();
    return;
  }
  // Only the lower-case keys: Shift+Q is not a shortcut.
  if (!inField && e.key === 'q') handlers.section(-1);
  else if (!inField && e.key === 'e') handlers.section(1);
}
