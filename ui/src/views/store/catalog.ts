// The catalogue's filters and its loading: the query a filter state asks
// for, whether a filter is active, and the loader that numbers its requests
// and waits after typing. Timers come from the caller.

import { errorCode } from '../../lib/bridge';
import type { CatalogQuery } from '../../lib/types';
import type { CatalogRequest, StoreCache } from './cache.svelte';
import { PendingCall, realTimers, type Timers } from './search';
import type { CatalogReply, Category, ProductCardData } from './types';

/** How long typing in the catalogue's field must pause before it asks. */
export const CATALOG_DELAY_MS = 250;

export const SORTS = ['featured', 'new', 'name'] as const;
export const KINDS = ['game', 'app', 'dlc'] as const;
export const CATEGORY_KINDS = ['genre', 'theme', 'mode', 'feature'] as const;

export interface Filters {
  q: string;
  categories: string[];
  kind: string | null;
  free: boolean;
  sort: string;
}

export function filtersFrom(initial: CatalogQuery | undefined): Filters {
  return {
    q: initial?.q ?? '',
    categories: Array.isArray(initial?.categories) ? [...initial.categories] : [],
    kind: initial?.kind ?? null,
    free: initial?.free === true,
    sort: initial?.sort ?? 'featured',
  };
}

/** A filter narrows the results; the sort only orders them. */
export function filterActive(f: Filters): boolean {
  return f.q !== '' || f.categories.length > 0 || f.kind !== null || f.free;
}

export function clearedFilters(): Filters {
  return { q: '', categories: [], kind: null, free: false, sort: 'featured' };
}

export function toggleCategory(selected: readonly string[], slug: string): string[] {
  return selected.includes(slug) ? selected.filter((s) => s !== slug) : [...selected, slug];
}

/** A kind's group of category chips: those with products, and those selected. */
export function categoryGroup(all: readonly Category[] | null, kind: string, selected: readonly string[]): Category[] {
  return (all ?? []).filter((c) => c.kind === kind && ((c.count ?? 0) > 0 || selected.includes(c.slug)));
}

export interface CatalogState {
  items: ProductCardData[];
  total: number;
  loading: boolean;
  error: string | null;
}

/**
 * The catalogue's requests. Each load counts one; an outcome whose count has
 * moved on is dropped, so a slow answer never overwrites a later one (this
 * covers loading more while a filter changes).
 */
export class CatalogLoader {
  #counter = 0;
  readonly #pending: PendingCall;

  constructor(
    private readonly cache: Pick<StoreCache, 'catalog'>,
    private readonly state: CatalogState,
    timers: Timers = realTimers,
  ) {
    this.#pending = new PendingCall(timers);
  }

  /** A first-page load: after the typing delay when there is a query text, at once otherwise. */
  schedule(filters: Filters): void {
    this.#pending.cancel();
    if (filters.q.trim() === '') {
      void this.load(filters, false);
      return;
    }
    this.#pending.start(() => void this.load(filters, false), CATALOG_DELAY_MS);
  }

  async load(filters: Filters, more: boolean): Promise<void> {
    const request = ++this.#counter;
    const s = this.state;
    s.loading = true;
    s.error = null;
    const query: CatalogRequest = { ...filters, offset: more ? s.items.length : 0 };
    let reply: CatalogReply;
    try {
      reply = await this.cache.catalog(query);
    } catch (failure) {
      if (request !== this.#counter) return;
      s.error = errorCode(failure) ?? 'offline';
      s.loading = false;
      return;
    }
    if (request !== this.#counter) return;
    const items = Array.isArray(reply?.items) ? reply.items : [];
    s.items = more ? [...s.items, ...items] : items;
    s.total = typeof reply?.total === 'number' ? reply.total : s.items.length;
    s.loading = false;
  }

  dispose(): void {
    this.#counter++;
    this.#pending.cancel();
  }
}
