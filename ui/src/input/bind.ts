// One binding of the launcher's inputs to the Shell.
//
// The keyboard listener, the gamepad loop and the two listeners that switch
// the gamepad mode share one flag, `active`: a new gamepad press, the first
// right-stick scroll and a pad being connected set it; any mouse movement
// clears it. An arrow key reports "not gamepad" without clearing the flag,
// so a keyboard user who touches the pad again still gets the hints.

import { focusVisibly, isTextField, moveFocus, scrollTarget } from './focus';
import { PadReader, startPadLoop, type PadLike } from './gamepad';
import { onKeyDown } from './keyboard';
import type { InputHandlers } from './types';

export interface BindOptions {
  /** The pads of the moment; the Gamepad API unless a test says otherwise. */
  pads?: () => Iterable<PadLike | null | undefined>;
}

function activate(handlers: InputHandlers): void {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return;
  if (isTextField(el) && handlers.text) {
    focusVisibly(el);
    handlers.text(el);
    return;
  }
  el.click();
}

export function bindInput(handlers: InputHandlers, options: BindOptions = {}): () => void {
  const reader = new PadReader({
    move: (dir) => moveFocus(dir),
    activate: () => activate(handlers),
    back: () => handlers.back(),
    section: (step) => handlers.section(step),
    scroll: (dy) => scrollTarget()?.scrollBy({ top: dy, behavior: 'instant' }),
    gamepad: (on) => handlers.gamepad(on),
  });

  const keydown = (e: KeyboardEvent): void => onKeyDown(e, { handlers, move: (dir) => moveFocus(dir) });
  const connected = (): void => {
    reader.active = true;
    handlers.gamepad(true);
  };
  const mouse = (): void => {
    // Pointer movement is frequent: tell the Shell only when the mode changes.
    if (!reader.active) return;
    reader.active = false;
    handlers.gamepad(false);
  };

  window.addEventListener('keydown', keydown);
  window.addEventListener('gamepadconnected', connected);
  window.addEventListener('mousemove', mouse, { passive: true });
  const stop = options.pads ? startPadLoop(reader, options.pads) : startPadLoop(reader);

  return () => {
    window.removeEventListener('keydown', keydown);
    window.removeEventListener('gamepadconnected', connected);
    window.removeEventListener('mousemove', mouse);
    stop();
  };
}
