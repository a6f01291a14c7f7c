import { describe, expect, it } from 'vitest';
import { CATALOG_DELAY_MS, CatalogLoader, categoryGroup, clearedFilters, filterActive, filtersFrom, toggleCategory, type CatalogState } from './catalog';
import type { CatalogRequest } from './cache.svelte';
import type { Timers } from './search';
import type { CatalogReply } from './types';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function setup(catalog: (q: CatalogRequest) => Promise<CatalogReply>) {
  const pending: { fn: () => void; ms: number }[] = [];
  const timers: Timers = {
    set: (fn, ms) => {
      const t = { fn, ms };
      pending.push(t);
      return t;
    },
    clear: (h) => {
      const i = pending.indexOf(h as (typeof pending)[number]);
      if (i >= 0) pending.splice(i, 1);
    },
  };
  const sent: CatalogRequest[] = [];
  const state: CatalogState = { items: [], total: 0, loading: true, error: null };
  const loader = new CatalogLoader(
    {
      catalog: (q) => {
        sent.push(q as CatalogRequest);
        return catalog(q as CatalogRequest);
      },
    },
    state,
    timers,
  );
  return { loader, state, sent, pending };
}

const page = (n: number, from = 0, total = 30): CatalogReply => ({
  items: Array.from({ length: n }, (_, i) => ({ slug: `p${from + i}`, title: `P${from + i}` })),
  total,
});

describe('catalogue filters', () => {
  it('starts from the ViewRef query, and counts only narrowing filters as active', () => {
    const f = filtersFrom({ categories: ['puzzle'], sort: 'new' });
    expect(f).toEqual({ q: '', categories: ['puzzle'], kind: null, free: false, sort: 'new' });
    expect(filterActive(f)).toBe(true);
    expect(filterActive({ ...clearedFilters(), sort: 'name' })).toBe(false);
    for (const change of [{ q: 'x' }, { kind: 'dlc' }, { free: true }]) {
      expect(filterActive({ ...clearedFilters(), ...change })).toBe(true);
    }
    expect(toggleCategory(['a', 'b'], 'a')).toEqual(['b']);
    expect(toggleCategory(['b'], 'a')).toEqual(['b', 'a']);
  });

  it('lists a selected category even without products', () => {
    const all = [
      { slug: 'puzzle', name: 'Puzzle', kind: 'genre', count: 3 },
      { slug: 'racing', name: 'Racing', kind: 'genre', count: 0 },
      { slug: 'empty', name: 'Empty', kind: 'genre', count: 0 },
      { slug: 'lan', name: 'LAN', kind: 'mode', count: 2 },
    ];
    expect(categoryGroup(all, 'genre', ['racing']).map((c) => c.slug)).toEqual(['puzzle', 'racing']);
    expect(categoryGroup(null, 'genre', [])).toEqual([]);
  });
});

describe('CatalogLoader', () => {
  it('waits 250 ms after typing, once, and loads at once without a query text', async () => {
    const { loader, sent, pending } = setup(async () => page(24));
    loader.schedule({ ...clearedFilters(), q: 'l' });
    loader.schedule({ ...clearedFilters(), q: 'lu' });
    expect(pending.map((p) => p.ms)).toEqual([CATALOG_DELAY_MS]);
    pending[0].fn();
    expect(sent.map((q) => q.q)).toEqual(['lu']);
    loader.schedule({ ...clearedFilters(), free: true });
    expect(sent.at(-1)).toEqual({ ...clearedFilters(), free: true, offset: 0 });
  });

  it('appends a further page from the number shown', async () => {
    let calls = 0;
    const { loader, state, sent } = setup(async () => (calls++ === 0 ? page(24) : page(6, 24)));
    await loader.load(clearedFilters(), false);
    await loader.load(clearedFilters(), true);
    expect(sent.map((q) => q.offset)).toEqual([0, 24]);
    expect(state.items.length).toBe(30);
    expect(state.total).toBe(30);
    expect(state.loading).toBe(false);
  });

  it('drops an earlier reply that comes after a later one', async () => {
    const resolvers: ((r: CatalogReply) => void)[] = [];
    const { loader, state } = setup(() => new Promise((r) => resolvers.push(r)));
    void loader.load(clearedFilters(), false);
    void loader.load({ ...clearedFilters(), free: true }, false);
    resolvers[1](page(2, 100, 2));
    await settle();
    resolvers[0](page(24));
    await settle();
    expect(state.items.map((i) => i.slug)).toEqual(['p100', 'p101']);
    expect(state.total).toBe(2);
  });

  it('records a failure code, or "offline" without one', async () => {
    for (const [failure, code] of [
      [{ code: 'server', message: '' }, 'server'],
      ['text', 'offline'],
    ] as const) {
      const { loader, state } = setup(() => Promise.reject(failure));
      await loader.load(clearedFilters(), false);
      expect(state.error).toBe(code);
      expect(state.loading).toBe(false);
    }
  });
});
