import { describe, expect, it } from 'vitest';
import { StoreCache, SUGGESTIONS_MAX, catalogArgument } from './cache.svelte';

type Call = { cmd: string; args: Record<string, unknown> };

/** A cache over a fake native side that answers each command with `answer`. */
function cacheWith(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Call[] = [];
  const cache = new StoreCache(<T>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    try {
      const out = answer(cmd, args);
      return (out instanceof Promise ? out : Promise.resolve(out)) as Promise<T>;
    } catch (e) {
      return Promise.reject(e);
    }
  });
  cache.reset('en');
  return { cache, calls };
}

const HOME = { featured: [], new_releases: [], coming_soon: [], news: [] };

describe('StoreCache', () => {
  it('keeps the home on a failed reload and records the code, or "offline" without one', async () => {
    let fail: unknown = null;
    const { cache } = cacheWith(() => {
      if (fail !== null) throw fail;
      return HOME;
    });
    await cache.loadHome();
    expect(cache.home).toEqual(HOME);
    expect(cache.error).toBeNull();
    for (const [failure, code] of [
      [{ code: 'server', message: 'x' }, 'server'],
      ['bridge down', 'offline'],
    ] as const) {
      fail = failure;
      await cache.loadHome();
      expect(cache.home).toEqual(HOME);
      expect(cache.error).toBe(code);
    }
  });

  it('fetches categories once, and again after a failure', async () => {
    let fail = true;
    const { cache, calls } = cacheWith(() => {
      if (fail) throw { code: 'offline', message: '' };
      return { items: [{ slug: 'puzzle', name: 'Puzzle' }] };
    });
    await cache.loadCategories();
    expect(cache.categories).toBeNull();
    fail = false;
    await cache.loadCategories();
    await cache.loadCategories();
    expect(cache.categories).toEqual([{ slug: 'puzzle', name: 'Puzzle' }]);
    expect(calls.length).toBe(2);
  });

  it('caches products per language, never a failure', async () => {
    let fail = true;
    const { cache, calls } = cacheWith((_, args) => {
      if (fail) throw { code: 'offline', message: '' };
      return { slug: args.slug, title: 'T' };
    });
    await expect(cache.product('orbita')).rejects.toEqual({ code: 'offline', message: '' });
    fail = false;
    const first = await cache.product('orbita');
    expect(await cache.product('orbita')).toBe(first);
    cache.reset('en');
    expect(await cache.product('orbita')).toBe(first);
    cache.reset('de');
    expect(await cache.product('orbita')).not.toBe(first);
    expect(calls.map((c) => c.cmd)).toEqual(['store_product', 'store_product', 'store_product']);
  });

  it('fetches a news item again while the cached one has no body', async () => {
    let withBody = false;
    const { cache, calls } = cacheWith(() => (withBody ? { title: 'A', body_md: 'x' } : { title: 'A' }));
    await cache.newsItem('a');
    withBody = true;
    await cache.newsItem('a');
    await cache.newsItem('a');
    expect(calls.length).toBe(2);
  });

  it('a change of language empties everything but the error', async () => {
    const { cache } = cacheWith((cmd) => {
      if (cmd === 'store_home') throw { code: 'server', message: '' };
      return cmd === 'store_categories' ? { items: [] } : { items: [], categories: [] };
    });
    await cache.loadHome();
    await cache.loadCategories();
    await cache.suggest('orb');
    cache.reset('fr');
    expect(cache.categories).toBeNull();
    expect(cache.cachedSuggest('orb')).toBeUndefined();
    expect(cache.error).toBe('server');
    expect(cache.lang).toBe('fr');
  });

  it('shares one suggestion entry across case and spaces, sending the first text as typed', async () => {
    const { cache, calls } = cacheWith(() => ({ items: [], categories: [] }));
    const reply = await cache.suggest('  Orbita ');
    expect(cache.cachedSuggest('orbita')).toBe(reply);
    expect(await cache.suggest('ORBITA')).toBe(reply);
    expect(calls).toEqual([{ cmd: 'store_suggest', args: { q: 'Orbita' } }]);
  });

  it('keeps 80 suggestions, dropping the first inserted even when read lately', async () => {
    const { cache } = cacheWith(() => ({ items: [], categories: [] }));
    for (let i = 0; i < SUGGESTIONS_MAX; i++) await cache.suggest(`q${i}`);
    expect(cache.cachedSuggest('q0')).toBeDefined();
    await cache.suggest('q0');
    await cache.suggest('q80');
    expect(cache.suggestions.size).toBe(SUGGESTIONS_MAX);
    expect(cache.cachedSuggest('q0')).toBeUndefined();
    expect(cache.cachedSuggest('q1')).toBeDefined();
  });

  it('does not cache a failed suggestion', async () => {
    const { cache } = cacheWith(() => {
      throw { code: 'offline', message: '' };
    });
    await expect(cache.suggest('orb')).rejects.toBeTruthy();
    expect(cache.cachedSuggest('orb')).toBeUndefined();
  });

  it('sends the catalogue query trimmed, without an empty text or kind', () => {
    expect(catalogArgument({ q: '  lumen ', categories: ['puzzle'], kind: null, free: true, sort: 'new', offset: 24 })).toEqual({
      q: 'lumen',
      categories: ['puzzle'],
      free: true,
      sort: 'new',
      offset: 24,
    });
    expect(catalogArgument({ q: '   ', categories: ['browser'], free: false, sort: 'featured', offset: 0 })).toEqual({
      categories: ['browser'],
      free: false,
      sort: 'featured',
      offset: 0,
    });
  });
});
