// The gamepad loop.
//
// The Gamepad API has no events for buttons: the page must look at every pad
// once per displayed frame. The loop runs in requestAnimationFrame, so it
// costs nothing while the window is hidden, and it uses the frame's own time
// stamp as its clock, which makes the repeat timing exact in tests that drive
// the frames by hand.
//
// Repeat. A held direction moves once at once, again after 380 ms, then every
// 120 ms, like a keyboard's auto-repeat; the other buttons act once per press.
// The bookkeeping is one record per button number shared by all pads (the
// time the button may act next), so two pads holding the same button count as
// one press, and a record is dropped in the first frame that does not see its
// button held, so the next press acts at once.
//
// Standard mapping: 0 A, 1 B, 4 left shoulder, 5 right shoulder, 12..15 d-pad
// up, down, left, right; axes 0/1 left stick, axis 3 right stick vertical.

import type { Direction } from './focus';

export const FIRST_REPEAT_MS = 380;
export const NEXT_REPEAT_MS = 120;
/** The left stick must pass this deflection to count as a direction. */
export const STICK_THRESHOLD = 0.6;
/** The right stick scrolls only beyond this dead zone... */
export const SCROLL_DEAD_ZONE = 0.25;
/** ...by the square of the remaining deflection, at most this many pixels a frame. */
export const SCROLL_MAX_PX = 28;

export const BUTTON_A = 0;
export const BUTTON_B = 1;
export const BUTTON_LB = 4;
export const BUTTON_RB = 5;
export const DPAD_UP = 12;
export const DPAD_DOWN = 13;
export const DPAD_LEFT = 14;
export const DPAD_RIGHT = 15;

/** What the loop does with the presses it recognises. */
export interface PadActions {
  move(dir: Direction): void;
  activate(): void;
  back(): void;
  section(step: -1 | 1): void;
  scroll(dy: number): void;
  /** Called with true on every new press and on the first scroll while the
   * gamepad mode is off. */
  gamepad(on: boolean): void;
}

/** The part of a Gamepad the loop reads; tests hand in plain objects. */
export interface PadLike {
  readonly connected: boolean;
  readonly buttons: ReadonlyArray<{ readonly pressed: boolean } | undefined>;
  readonly axes: ReadonlyArray<number | undefined>;
}

/** Pixels the right stick scrolls in one frame for a deflection v in -1..1. */
export function scrollStep(v: number): number {
  const mag = Math.abs(v);
  if (mag <= SCROLL_DEAD_ZONE) return 0;
  const k = (mag - SCROLL_DEAD_ZONE) / (1 - SCROLL_DEAD_ZONE);
  return Math.sign(v) * k * k * SCROLL_MAX_PX;
}

/**
 * The state of one binding: the press records and the gamepad-mode flag.
 * `frame` is called once per animation frame with the frame time and the
 * pads of that moment.
 */
export class PadReader {
  private readonly nextAt = new Map<number, number>();
  /** Whether the last input came from a gamepad (the hints show). */
  active = false;

  constructor(private readonly act: PadActions) {}

  frame(now: number, pads: Iterable<PadLike | null | undefined>): void {
    const seen = new Set<number>();
    const press = (button: number, repeat: boolean, action: () => void): void => {
      seen.add(button);
      const due = this.nextAt.get(button);
      if (due === undefined) {
        this.nextAt.set(button, now + FIRST_REPEAT_MS);
        this.active = true;
        this.act.gamepad(true);
        action();
      } else if (repeat && now >= due) {
        this.nextAt.set(button, now + NEXT_REPEAT_MS);
        action();
      }
    };

    for (const pad of pads) {
      if (!pad || !pad.connected) continue;
      const held = (i: number): boolean => pad.buttons[i]?.pressed === true;
      const axis = (i: number): number => pad.axes[i] ?? 0;

      if (held(DPAD_UP) || axis(1) < -STICK_THRESHOLD) press(DPAD_UP, true, () => this.act.move('up'));
      if (held(DPAD_DOWN) || axis(1) > STICK_THRESHOLD) press(DPAD_DOWN, true, () => this.act.move('down'));
      if (held(DPAD_LEFT) || axis(0) < -STICK_THRESHOLD) press(DPAD_LEFT, true, () => this.act.move('left'));
      if (held(DPAD_RIGHT) || axis(0) > STICK_THRESHOLD) press(DPAD_RIGHT, true, () => this.act.move('right'));
      if (held(BUTTON_A)) press(BUTTON_A, false, () => this.act.activate());

      const dy = scrollStep(axis(3));
      if (dy !== 0) {
        this.act.scroll(dy);
        if (!this.active) {
          this.active = true;
          this.act.gamepad(true);
        }
      }

      if (held(BUTTON_B)) press(BUTTON_B, false, () => this.act.back());
      if (held(BUTTON_LB)) press(BUTTON_LB, false, () => this.act.section(-1));
      if (held(BUTTON_RB)) press(BUTTON_RB, false, () => this.act.section(1));
    }

    for (const button of [...this.nextAt.keys()]) {
      if (!seen.has(button)) this.nextAt.delete(button);
    }
  }
}

/** The pads of this moment, or none where the API is missing. */
export function currentPads(): ReadonlyArray<Gamepad | null> {
  const nav = globalThis.navigator as Navigator | undefined;
  if (!nav || typeof nav.getGamepads !== 'function') return [];
  try {
    return nav.getGamepads();
  } catch {
    return [];
  }
}

/**
 * Runs `reader` once per animation frame until the returned function is
 * called. The frame time handed to the callback is the reader's clock.
 */
export function startPadLoop(
  reader: PadReader,
  pads: () => Iterable<PadLike | null | undefined> = currentPads,
): () => void {
  let handle = 0;
  let stopped = false;
  const tick = (now: number): void => {
    if (stopped) return;
    reader.frame(now, pads());
    handle = requestAnimationFrame(tick);
  };
  handle = requestAnimationFrame(tick);
  return () => {
    stopped = true;
    cancelAnimationFrame(handle);
  };
}
