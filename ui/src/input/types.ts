/** What the Shell does for the inputs that the bindings recognise. */
export interface InputHandlers {
  back(): void;
  /** Previous (-1) or next (+1) section of the sidebar ring. */
  section(step: -1 | 1): void;
  /** Whether the last input came from a gamepad. */
  gamepad(on: boolean): void;
  /** A gamepad's A on a text field: the Shell may open an on-screen keyboard. */
  text?(el: HTMLElement): void;
  fullscreen(): void;
}
