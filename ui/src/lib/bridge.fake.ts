// A stand-in for the shell's bridge, for tests of the store and the views.
//
// It answers commands from a table that the test fills, records every call
// in order, and delivers events only when the test emits them. Listener
// registrations can be held open, so a test can see that nobody went on
// before a registration had completed.

import type { Bridge, CommandError } from './bridge';

type Handler = (payload: unknown) => void;
type Answer = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements Bridge {
  /** Every operation in the order it started: "listen:{event}", "listened:{event}", "invoke:{cmd}". */
  readonly log: string[] = [];
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  videoBase?: string;
  cdnBase?: string;

  private readonly answers = new Map<string, Answer>();
  private readonly handlers = new Map<string, Handler[]>();
  private held: (() => void)[] | null = null;

  /** The command succeeds with this reply (or with what the function returns for its arguments). */
  reply(cmd: string, value: unknown): this {
    this.answers.set(cmd, typeof value === 'function' ? (value as Answer) : () => value);
    return this;
  }

  /** The command fails with this error value: a `CommandError`, a text, anything. */
  fail(cmd: string, error: CommandError | string | unknown): this {
    this.answers.set(cmd, () => Promise.reject(error));
    return this;
  }

  /** From now on listener registrations stay pending until `releaseListen`. */
  holdListens(): void {
    this.held ??= [];
  }

  /** Completes the oldest pending registration; returns false when none waits. */
  releaseListen(): boolean {
    const next = this.held?.shift();
    next?.();
    return next !== undefined;
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.log.push(`invoke:${cmd}`);
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`comando sconosciuto: ${cmd}`);
    try {
      return Promise.resolve(answer(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: Handler): Promise<unknown> {
    this.log.push(`listen:${event}`);
    const register = () => {
      const list = this.handlers.get(event) ?? [];
      list.push(handler);
      this.handlers.set(event, list);
      this.log.push(`listened:${event}`);
    };
    if (this.held) {
      const held = this.held;
      return new Promise<unknown>((resolve) => held.push(() => resolve(register())));
    }
    return Promise.resolve().then(register);
  }

  /** Delivers an event to its registered listeners, as the shell does. */
  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  listening(event: string): boolean {
    return (this.handlers.get(event)?.length ?? 0) > 0;
  }

  invoked(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}
