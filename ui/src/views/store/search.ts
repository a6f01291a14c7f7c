// The search box's rules: the recent searches and their storage, the rows of
// the suggestion list, arrow-key stepping, and the suggestion fetch with its
// delay and its request counter. The timer comes from the caller, so the
// delay is tested without waiting.

import { foldText } from '../../lib/text';
import type { StoreCache } from './cache.svelte';
import type { SuggestReply } from './types';

export const RECENT_KEY = 'vl.store.recent';
export const RECENT_MAX = 5;
export const QUERY_MAX = 80;
/** How long typing must pause before suggestions are asked for. */
export const SUGGEST_DELAY_MS = 110;

/** The recent searches as stored: a JSON array of texts, cleaned as `addRecent` keeps them. */
export function parseRecent(raw: string | null): string[] {
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  const folded = new Set<string>();
  for (const item of value) {
    if (typeof item !== 'string') continue;
    const text = item.trim();
    if (text === '' || text.length > QUERY_MAX) continue;
    const f = foldText(text);
    if (folded.has(f)) continue;
    folded.add(f);
    out.push(text);
    if (out.length === RECENT_MAX) break;
  }
  return out;
}

/** The list with `query` first; unchanged (the same array) for an empty or too long query. */
export function addRecent(recent: readonly string[], query: string): readonly string[] {
  const text = query.trim();
  if (text === '' || text.length > QUERY_MAX) return recent;
  const f = foldText(text);
  return [text, ...recent.filter((r) => foldText(r) !== f)].slice(0, RECENT_MAX);
}

/** Local storage as far as it works: failures are ignored, the list in memory still counts. */
export interface RecentStore {
  load(): string[];
  save(recent: readonly string[]): void;
}

export function browserRecentStore(storage: () => Storage = () => localStorage): RecentStore {
  return {
    load() {
      try {
        return parseRecent(storage().getItem(RECENT_KEY));
      } catch {
        return [];
      }
    },
    save(recent) {
      try {
        if (recent.length === 0) storage().removeItem(RECENT_KEY);
        else storage().setItem(RECENT_KEY, JSON.stringify(recent));
      } catch {
        // Storage refused: the searches live in memory until the page goes.
      }
    },
  };
}

export type SearchOption =
  | { kind: 'recent'; text: string }
  | { kind: 'product'; slug: string }
  | { kind: 'category'; slug: string }
  | { kind: 'all' };

/** The rows of the list, in index order. */
export function searchOptions(query: string, reply: SuggestReply | null, recent: readonly string[]): SearchOption[] {
  if (query === '') return recent.map((text) => ({ kind: 'recent', text }));
  const items = Array.isArray(reply?.items) ? reply.items : [];
  const categories = Array.isArray(reply?.categories) ? reply.categories : [];
  return [
    ...items.map((i): SearchOption => ({ kind: 'product', slug: i.slug })),
    ...categories.map((c): SearchOption => ({ kind: 'category', slug: c.slug })),
    { kind: 'all' },
  ];
}

/** The active index after an arrow key over n options; −1 is none. */
export function stepActive(active: number, step: 1 | -1, n: number): number {
  if (n === 0) return -1;
  if (active < 0 || active >= n) return step === 1 ? 0 : n - 1;
  return (active + step + n) % n;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** At most one pending call: a new start, or a cancel, drops the one waiting. */
export class PendingCall {
  #handle: unknown = null;

  constructor(private readonly timers: Timers) {}

  start(fn: () => void, ms: number): void {
    this.cancel();
    this.#handle = this.timers.set(() => {
      this.#handle = null;
      fn();
    }, ms);
  }

  cancel(): void {
    if (this.#handle !== null) this.timers.clear(this.#handle);
    this.#handle = null;
  }
}

export interface SuggestState {
  reply: SuggestReply | null;
  loading: boolean;
  failed: boolean;
}

/**
 * The suggestion fetch of one search box. Every change of the text counts a
 * new request; only the latest one's outcome is applied, so a slow reply to
 * an earlier query never replaces a later one's.
 */
export class SuggestFetcher {
  #counter = 0;
  readonly #pending: PendingCall;

  constructor(
    private readonly cache: Pick<StoreCache, 'cachedSuggest' | 'suggest'>,
    private readonly apply: (state: Partial<SuggestState>) => void,
    timers: Timers = realTimers,
  ) {
    this.#pending = new PendingCall(timers);
  }

  /** The text changed: `query` is it trimmed. */
  change(query: string): void {
    const request = ++this.#counter;
    this.#pending.cancel();
    if (query === '') {
      this.apply({ reply: null, loading: false, failed: false });
      return;
    }
    const cached = this.cache.cachedSuggest(query);
    if (cached) {
      this.apply({ reply: cached, loading: false, failed: false });
      return;
    }
    this.apply({ loading: true });
    this.#pending.start(() => {
      this.cache.suggest(query).then(
        (reply) => {
          if (request === this.#counter) this.apply({ reply, loading: false, failed: false });
        },
        () => {
          if (request === this.#counter) this.apply({ reply: null, loading: false, failed: true });
        },
      );
    }, SUGGEST_DELAY_MS);
  }

  /** The box goes away: a fetch still waiting is not made. */
  dispose(): void {
    this.#counter++;
    this.#pending.cancel();
  }
}
