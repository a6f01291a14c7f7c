// How long an error stays on screen.
//
// A toast shows for 6 s from the moment its message arrives. A different
// message restarts the wait, the same message again does not (a view that
// retries in a loop must not keep one toast up forever), and a toast the
// user closes takes its timer with it.

export const TOAST_MS = 6000;

export class ToastClock {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private shown: string | null = null;

  constructor(private readonly clear: () => void) {}

  /** Follows the store's toast value. */
  update(code: string | null): void {
    if (code === this.shown) return;
    this.shown = code;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    if (code === null) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.shown = null;
      this.clear();
    }, TOAST_MS);
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
