// The fake native side for the browser tests.
//
// It is installed by an init script before the page's own script runs, the
// way the desktop shell's user script installs the real bridge, and it is
// driven by a plain JSON description (init scripts cannot carry closures):
// the overview to answer with, canned replies or failures per command, and
// the commands to leave unanswered. Every call is recorded, and a test can
// emit events into the page with window.__fake.emit.

/** The name under which the page's bridge finds the native side. */
export const BRIDGE_GLOBAL = '__VESTRILO__';

export type Reply = { ok: unknown } | { err: unknown } | { hang: true };

export interface FakeConfig {
  /** The reply to `overview`; null leaves the call unanswered, so the page
   * stays on the boot splash until an "overview" event comes. */
  overview: unknown;
  replies?: Record<string, Reply>;
  /** Replies of the friends service through `amici`, by "METHOD path";
   * a key ending in "*" matches every path that begins with it. */
  amici?: Record<string, Reply>;
}

export interface FakeCall {
  cmd: string;
  args: unknown;
}

/** Runs inside the page, before any of its scripts. */
export function installFake(input: { config: FakeConfig; global: string }): void {
  const { config, global } = input;
  const listeners = new Map<string, Array<(payload: unknown) => void>>();
  const calls: FakeCall[] = [];
  const violations: string[] = [];
  let overview = config.overview as Record<string, unknown> | null;

  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });

  const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

  // What a command does when the test gave no canned reply.
  const standard = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    switch (cmd) {
      case 'overview':
        return overview ? Promise.resolve(clone(overview)) : new Promise(() => undefined);
      case 'set_settings': {
        if (!overview) return Promise.reject({ code: 'generic', message: 'no overview' });
        const patch = { ...((args.patch ?? {}) as Record<string, unknown>) };
        // Stored as the native side stores them: no limit and no window are null.
        const window = patch.update_window as { dalle: number; alle: number } | undefined;
        if (window && (window.dalle === window.alle || window.dalle > 23 || window.alle > 23)) patch.update_window = null;
        if (patch.download_kbps === 0) patch.download_kbps = null;
        overview = { ...overview, settings: { ...(overview.settings as object), ...patch } };
        return Promise.resolve(clone(overview));
      }
      case 'set_telemetry': {
        if (!overview) return Promise.reject({ code: 'generic', message: 'no overview' });
        overview = {
          ...overview,
          settings: { ...(overview.settings as object), telemetry: args.granted, telemetry_version: 'privacy-2026-11-06' },
        };
        return Promise.resolve(clone(overview));
      }
      case 'set_library_prefs': {
        if (!overview) return Promise.reject({ code: 'generic', message: 'no overview' });
        overview = { ...overview, library_prefs: args.prefs };
        return Promise.resolve(clone(overview));
      }
      case 'amici': {
        const key = `${String(args.method)} ${String(args.path)}`;
        const rules = config.amici ?? {};
        const rule =
          rules[key] ??
          Object.entries(rules).find(([k]) => k.endsWith('*') && key.startsWith(k.slice(0, -1)))?.[1];
        if (rule) return answer(rule);
        // By default the account already has its nickname.
        return Promise.resolve({ status: 200, body: { name: 'kestrel' } });
      }
      default:
        return Promise.resolve(null);
    }
  };

  const answer = (r: Reply): Promise<unknown> => {
    if ('hang' in r) return new Promise(() => undefined);
    if ('err' in r) return Promise.reject(clone(r.err));
    return Promise.resolve(clone(r.ok));
  };

  const bridge = {
    invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
      calls.push({ cmd, args: clone(args) });
      const canned = config.replies?.[cmd];
      return canned ? answer(canned) : standard(cmd, args);
    },
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(() => {
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
  };

  Object.defineProperty(window, global, { value: bridge, configurable: false });
  Object.defineProperty(window, '__fake', {
    value: {
      calls,
      violations,
      listening: (event: string) => (listeners.get(event)?.length ?? 0) > 0,
      emit(event: string, payload: unknown) {
        if (event === 'overview') overview = clone(payload) as Record<string, unknown>;
        for (const h of listeners.get(event) ?? []) h(clone(payload));
      },
    },
  });
}

declare global {
  interface Window {
    __fake: {
      calls: FakeCall[];
      violations: string[];
      listening(event: string): boolean;
      emit(event: string, payload: unknown): void;
    };
  }
}
