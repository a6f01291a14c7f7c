// The store's one cache, shared by every store view for the page's life.
//
// The home and the category list are observable, so the views that read
// them redraw when they come; the product, news and suggestion maps are
// plain, because a view asks for one entry and keeps the answer itself.
// Everything cached belongs to one language: the first store view shown
// after a change of language empties the cache (`reset`), so nothing of the
// old language is ever shown beside the new. Failures are never cached: the
// next view, or the next keystroke, asks again.

import { errorCode, ipc as defaultIpc } from '../../lib/bridge';
import type { CatalogQuery } from '../../lib/types';
import type { CatalogReply, Category, NewsReply, ProductReply, StoreHomeReply, SuggestReply } from './types';

/** The most suggestion replies kept; the first inserted goes first. */
export const SUGGESTIONS_MAX = 80;

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** A full catalogue query, as `store_catalog` takes it. */
export interface CatalogRequest {
  q: string;
  categories: string[];
  kind: string | null;
  free: boolean;
  sort: string;
  offset: number;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The suggestion cache's key of a query text: trimmed and lower-cased. */
export function suggestKey(text: string): string {
  return text.trim().toLowerCase();
}

/** The `query` argument of `store_catalog`: the text trimmed, and left out (as
 * an absent kind is) when empty. */
export function catalogArgument(request: CatalogRequest | (CatalogQuery & { offset?: number })): Record<string, unknown> {
  const q = (request.q ?? '').trim();
  const out: Record<string, unknown> = {};
  if (q !== '') out.q = q;
  out.categories = request.categories ?? [];
  if (request.kind) out.kind = request.kind;
  out.free = request.free === true;
  out.sort = request.sort ?? 'featured';
  out.offset = request.offset ?? 0;
  return out;
}

export class StoreCache {
  home = $state<StoreHomeReply | null>(null);
  categories = $state<Category[] | null>(null);
  error = $state<string | null>(null);

  products = new Map<string, ProductReply>();
  news = new Map<string, NewsReply>();
  suggestions = new Map<string, SuggestReply>();
  lang = '';

  readonly #invoke: Invoke;

  constructor(invoke: Invoke = defaultIpc.invoke) {
    this.#invoke = invoke;
  }

  /** Forgets everything cached when `lang` is not the language it was cached in. */
  reset(lang: string): void {
    if (lang === this.lang) return;
    this.lang = lang;
    this.home = null;
    this.categories = null;
    this.products.clear();
    this.news.clear();
    this.suggestions.clear();
  }

  /** Fetches the home; a failure keeps the home there was and leaves its code in `error`. */
  async loadHome(): Promise<void> {
    this.error = null;
    try {
      this.home = await this.#invoke<StoreHomeReply>('store_home', {});
    } catch (failure) {
      this.error = errorCode(failure) ?? 'offline';
    }
  }

  /** Fetches the categories once per language; a failure leaves them unset for the next try. */
  async loadCategories(): Promise<void> {
    if (this.categories) return;
    try {
      const reply = await this.#invoke<unknown>('store_categories', {});
      const items = isObject(reply) && Array.isArray(reply.items) ? (reply.items as Category[]) : [];
      this.categories = items;
    } catch {
      // Nothing to show: the catalogue simply has no category groups.
    }
  }

  async product(slug: string): Promise<ProductReply> {
    const cached = this.products.get(slug);
    if (cached) return cached;
    const reply = await this.#invoke<ProductReply>('store_product', { slug });
    this.products.set(slug, reply);
    return reply;
  }

  /** The article; one cached without its body (from a list) is fetched again. */
  async newsItem(slug: string): Promise<NewsReply> {
    const cached = this.news.get(slug);
    if (cached && Object.hasOwn(cached, 'body_md')) return cached;
    const reply = await this.#invoke<NewsReply>('store_news', { slug });
    this.news.set(slug, reply);
    return reply;
  }

  cachedSuggest(text: string): SuggestReply | undefined {
    return this.suggestions.get(`${this.lang}:${suggestKey(text)}`);
  }

  async suggest(text: string): Promise<SuggestReply> {
    const key = `${this.lang}:${suggestKey(text)}`;
    const cached = this.suggestions.get(key);
    if (cached) return cached;
    const reply = await this.#invoke<SuggestReply>('store_suggest', { q: text.trim() });
    this.suggestions.set(key, reply);
    if (this.suggestions.size > SUGGESTIONS_MAX) {
      const first = this.suggestions.keys().next().value;
      if (first !== undefined) this.suggestions.delete(first);
    }
    return reply;
  }

  /** One page of the catalogue; never cached. */
  catalog(request: CatalogRequest | (CatalogQuery & { offset?: number })): Promise<CatalogReply> {
    return this.#invoke<CatalogReply>('store_catalog', { query: catalogArgument(request) });
  }
}

/** The page's store cache. */
export const storeCache = new StoreCache();
