// The one way to the native side.
//
// The desktop shell injects a small script at document start that defines
// `window.__VESTRILO__`: `invoke(cmd, args)` sends a command with one JSON
// argument object and returns a promise; `listen(event, handler)` subscribes
// to an event and returns a promise that settles once the native side has
// recorded the listener (events emitted before that are queued by the shell
// and delivered then). Every reply crosses as {ok, result} or {ok: false,
// error}; the injected script turns the second into a rejection with the
// command's `CommandError` {code, message}, or with a plain text when the
// bridge itself failed (unknown command, arguments that do not decode, a
// refused permission). Callers only ever test for `code` (see `errorCode`).
//
// Nothing else in the front end touches the injected object. Tests and the
// browser harness put a fake in its place, either by defining the global
// before the page script runs or with `setBridge`. The global is looked up on
// every call rather than once at load, so a harness that injects late still
// works. Without any bridge (a plain browser with the dev server) every call
// fails with a text, the store shows the boot splash, and nothing throws.

/** What the shell injects. `listen` may resolve with an unsubscribe function. */
export interface Bridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
  /**
   * The loopback address that serves content-network videos, ending with "/"
   * (a `<video>` cannot read the `media` scheme). Absent when the shell has
   * none; videos then go through the `media` scheme like every picture.
   */
  readonly videoBase?: string;
  /**
   * The content network's root the launcher runs with, ending with "/": only
   * addresses under it are shown, through the `media` scheme.
   */
  readonly cdnBase?: string;
}

/** The error value of a failed command. */
export interface CommandError {
  code: string;
  message: string;
}

/** The part of the bridge that the store and the views use. */
export interface Ipc {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VESTRILO__?: Bridge;
  }
}

export const NO_BRIDGE = 'bridge del launcher non disponibile';

let override: Bridge | null = null;

/** Replaces the injected bridge (tests, harnesses); null goes back to the injected one. */
export function setBridge(bridge: Bridge | null): void {
  override = bridge;
}

export function currentBridge(): Bridge | null {
  if (override) return override;
  const injected = (globalThis as { __VESTRILO__?: Bridge }).__VESTRILO__;
  return injected ?? null;
}

/**
 * The argument object as plain JSON. What the store holds is observable,
 * which means wrapped in proxies that a message channel may refuse to clone;
 * the native side reads JSON anyway, so this is exactly what it gets.
 */
function plain(args: Record<string, unknown>): Record<string, unknown> {
  return JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
}

/**
 * Invokes a native command. Resolves with its reply, or rejects with the
 * bridge's own failure value (a `CommandError`, or a text).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  // A bridge that throws instead of rejecting still ends as a rejection, so
  // no caller needs a try around a call that returns a promise.
  return new Promise<unknown>((resolve) => resolve(bridge.invoke(cmd, plain(args)))) as Promise<T>;
}

/**
 * Subscribes to a native event; resolves once the listener is registered,
 * with a function that ends the subscription (the launcher never calls it).
 * Without a bridge the registration succeeds and nothing ever arrives.
 */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const bridge = currentBridge();
  if (!bridge) return () => undefined;
  const result = await bridge.listen(event, handler);
  return typeof result === 'function' ? (result as () => void) : () => undefined;
}

export const ipc: Ipc = { invoke, listen };

export function isCommandError(value: unknown): value is CommandError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

/** The code of a failure, or null for a bridge-level failure (a text, or anything without one). */
export function errorCode(failure: unknown): string | null {
  return isCommandError(failure) && failure.code !== '' ? failure.code : null;
}
