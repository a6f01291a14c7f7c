import { describe, expect, it } from 'vitest';
import {
  RECENT_KEY,
  SUGGEST_DELAY_MS,
  SuggestFetcher,
  addRecent,
  browserRecentStore,
  parseRecent,
  searchOptions,
  stepActive,
  type SuggestState,
  type Timers,
} from './search';
import type { SuggestReply } from './types';

/** Timers the test fires by hand. */
function manualTimers() {
  const pending = new Map<number, { fn: () => void; ms: number }>();
  let next = 0;
  const timers: Timers = {
    set(fn, ms) {
      pending.set(++next, { fn, ms });
      return next;
    },
    clear(handle) {
      pending.delete(handle as number);
    },
  };
  const fire = () => {
    const all = [...pending.values()];
    pending.clear();
    for (const t of all) t.fn();
    return all.map((t) => t.ms);
  };
  return { timers, pending, fire };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const REPLY = (slug: string): SuggestReply => ({ items: [{ slug, title: slug }], categories: [] });

describe('recent searches', () => {
  it.each([
    ['not JSON', '{', []],
    ['not an array', '{"a":1}', []],
    ['cleaned', JSON.stringify([' Orbita ', 3, '', 'orbità', 'x'.repeat(81), 'Lumen']), ['Orbita', 'Lumen']],
    ['five at most', JSON.stringify(['a', 'b', 'c', 'd', 'e', 'f']), ['a', 'b', 'c', 'd', 'e']],
  ])('reads %s', (_, raw, expected) => {
    expect(parseRecent(raw)).toEqual(expected);
  });

  it('puts a search first, replacing one equal under folding, and keeps five', () => {
    let recent: readonly string[] = ['Cafe', 'b', 'c', 'd'];
    recent = addRecent(recent, ' CAFÉ ');
    expect(recent).toEqual(['CAFÉ', 'b', 'c', 'd']);
    recent = addRecent(recent, 'e');
    recent = addRecent(recent, 'f');
    expect(recent).toEqual(['f', 'e', 'CAFÉ', 'b', 'c']);
    expect(addRecent(recent, 'x'.repeat(81))).toBe(recent);
    expect(addRecent(recent, '   ')).toBe(recent);
  });

  it('stores the list, removes the key when empty, and survives a refusing storage', () => {
    const data = new Map<string, string>();
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    } as unknown as Storage;
    const store = browserRecentStore(() => storage);
    store.save(['Orbita']);
    expect(data.get(RECENT_KEY)).toBe('["Orbita"]');
    expect(store.load()).toEqual(['Orbita']);
    store.save([]);
    expect(data.has(RECENT_KEY)).toBe(false);
    const broken = browserRecentStore(() => {
      throw new Error('denied');
    });
    expect(broken.load()).toEqual([]);
    expect(() => broken.save(['a'])).not.toThrow();
  });
});

describe('search options', () => {
  it('lists recent searches for an empty query, else products, categories and "all"', () => {
    expect(searchOptions('', null, ['a', 'b'])).toEqual([
      { kind: 'recent', text: 'a' },
      { kind: 'recent', text: 'b' },
    ]);
    const reply: SuggestReply = { items: [{ slug: 'p', title: 'P' }], categories: [{ slug: 'puzzle', name: 'Puzzle' }] };
    expect(searchOptions('p', reply, ['a'])).toEqual([
      { kind: 'product', slug: 'p' },
      { kind: 'category', slug: 'puzzle' },
      { kind: 'all' },
    ]);
    expect(searchOptions('p', null, [])).toEqual([{ kind: 'all' }]);
  });

  it.each([
    [-1, 1, 3, 0],
    [-1, -1, 3, 2],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, 1, 3, 2],
    [7, 1, 3, 0],
    [0, 1, 0, -1],
  ] as const)('from %i by %i over %i goes to %i', (active, step, n, expected) => {
    expect(stepActive(active, step, n)).toBe(expected);
  });
});

describe('SuggestFetcher', () => {
  function fetcher(suggest: (q: string) => Promise<SuggestReply>, cached: (q: string) => SuggestReply | undefined = () => undefined) {
    const states: Partial<SuggestState>[] = [];
    const sent: string[] = [];
    const clock = manualTimers();
    const f = new SuggestFetcher(
      {
        cachedSuggest: cached,
        suggest: (q) => {
          sent.push(q);
          return suggest(q);
        },
      },
      (s) => states.push(s),
      clock.timers,
    );
    return { f, states, sent, clock };
  }

  it('asks once, 110 ms after the last change', async () => {
    const { f, sent, clock, states } = fetcher(async (q) => REPLY(q));
    f.change('o');
    f.change('or');
    f.change('orb');
    expect(clock.pending.size).toBe(1);
    expect(clock.fire()).toEqual([SUGGEST_DELAY_MS]);
    await settle();
    expect(sent).toEqual(['orb']);
    expect(states.at(-1)).toEqual({ reply: REPLY('orb'), loading: false, failed: false });
  });

  it('answers a cached query and an empty one at once, without a timer', () => {
    const { f, clock, states } = fetcher(async (q) => REPLY(q), (q) => (q === 'orb' ? REPLY('orb') : undefined));
    f.change('orb');
    f.change('');
    expect(clock.pending.size).toBe(0);
    expect(states).toEqual([
      { reply: REPLY('orb'), loading: false, failed: false },
      { reply: null, loading: false, failed: false },
    ]);
  });

  it('applies only the latest request, and marks a failure', async () => {
    let first!: (r: SuggestReply) => void;
    const { f, clock, states } = fetcher((q) =>
      q === 'a' ? new Promise((r) => (first = r)) : Promise.reject({ code: 'offline', message: '' }),
    );
    f.change('a');
    clock.fire();
    f.change('b');
    clock.fire();
    await settle();
    first(REPLY('a'));
    await settle();
    expect(states.at(-1)).toEqual({ reply: null, loading: false, failed: true });
  });

  it('makes no request once disposed', async () => {
    const { f, clock, sent } = fetcher(async (q) => REPLY(q));
    f.change('orb');
    f.dispose();
    expect(clock.pending.size).toBe(0);
    await settle();
    expect(sent).toEqual([]);
  });
});
