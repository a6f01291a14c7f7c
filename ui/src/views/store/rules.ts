// The rules of the store views, apart from their drawing: the featured
// carousel's index and actions, the sections of the home, the play modes and
// labels of a product card, and the texts of news entries. All pure.

import type { StoreTextSet } from '../../lib/i18n';
import type { GameView, Media } from '../../lib/types';
import type { Category, ProductCardData, StoreHomeReply } from './types';

export const DEFAULT_ACCENT = '#25bdb2';

/** The carousel's index for a stored value over n products: an integer in range, 0 when there is none. */
export function carouselIndex(stored: number, n: number): number {
  if (n <= 0 || !Number.isFinite(stored)) return 0;
  const i = Math.trunc(stored) % n;
  return i < 0 ? i + n : i;
}

export type FeaturedAction = 'gioca' | 'in_esecuzione' | 'vai_al_gioco' | 'scopri';

/** What the carousel offers for a featured product, given its overview entry. */
export function featuredActions(g: Pick<GameView, 'owned' | 'installed_version' | 'job' | 'status' | 'running'> | undefined): FeaturedAction[] {
  if (!g || !g.owned) return ['scopri'];
  if (g.installed_version != null && !g.job && g.status?.state !== 'update_available') {
    return g.running ? ['in_esecuzione', 'vai_al_gioco'] : ['gioca', 'vai_al_gioco'];
  }
  return ['vai_al_gioco', 'scopri'];
}

/** New releases, then coming soon, then featured, each product once. */
export function distinctProducts(home: StoreHomeReply): ProductCardData[] {
  const seen = new Set<string>();
  const out: ProductCardData[] = [];
  for (const list of [home.new_releases, home.coming_soon, home.featured]) {
    for (const p of Array.isArray(list) ? list : []) {
      if (seen.has(p.slug)) continue;
      seen.add(p.slug);
      out.push(p);
    }
  }
  return out;
}

/** Below this many distinct products the home shows one grid instead of shelves. */
export const SHELVES_FROM = 6;

export type PlayMode = 'single' | 'local' | 'lan' | 'online';

const MODE_SLUGS: readonly [PlayMode, readonly string[]][] = [
  ['single', ['single-player']],
  ['local', ['local-coop', 'local-versus', 'split-screen']],
  ['lan', ['lan']],
  ['online', ['online-coop', 'online-pvp']],
];

export const MODE_ICON: Record<PlayMode, string> = {
  single: 'person',
  local: 'people',
  lan: 'lan',
  online: 'globe-people',
};

/** The play modes of a product's categories, in their fixed order. */
export function playModes(categories: readonly string[] | null | undefined): PlayMode[] {
  const have = new Set(Array.isArray(categories) ? categories : []);
  return MODE_SLUGS.filter(([, slugs]) => slugs.some((s) => have.has(s))).map(([mode]) => mode);
}

export function modeText(s: StoreTextSet, mode: PlayMode): string {
  return s[`mode_${mode}`];
}

/** A card's accessible label: title, genre and play modes. */
export function cardLabel(p: ProductCardData, s: StoreTextSet): string {
  let label = p.title;
  const genre = p.primary_genre?.name;
  if (genre) label += ` — ${genre}`;
  const modes = playModes(p.categories);
  if (modes.length > 0) label += ` — ${modes.map((m) => modeText(s, m)).join(', ')}`;
  return label;
}

/** A card's picture: the capsule for a wide card, the cover otherwise, each falling back to the other. */
export function cardArt(p: ProductCardData, wide: boolean): Media | null {
  return (wide ? (p.capsule ?? p.cover) : (p.cover ?? p.capsule)) ?? null;
}

/** The badge over a card's art, if any. */
export function cardBadge(p: { status?: string | null; is_new?: boolean }, s: StoreTextSet): string | null {
  if (p.status === 'coming_soon') return s.coming_badge;
  if (p.is_new === true) return s.new_badge;
  return null;
}

/** A news kind in words: its own text when there is one, else the kind as sent. */
export function newsKindText(s: StoreTextSet, kind: string | null | undefined): string {
  const k = kind ?? 'announcement';
  const entry: unknown = (s as Record<string, unknown>)[`news_kind_${k}`];
  return typeof entry === 'string' ? entry : k;
}

/** The genres the home lists: those with products. */
export function homeGenres(home: StoreHomeReply): Category[] {
  return (Array.isArray(home.genres) ? home.genres : []).filter((g) => (g.count ?? 0) > 0);
}

/** Whether a background address is a video the carousel may play. */
export function isVideo(url: string | null | undefined): boolean {
  return typeof url === 'string' && url.endsWith('.mp4');
}

/** The host name of an address, for the end row's button; the text itself when it is no address. */
export function domainOf(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return address;
  }
}

/**
 * The store's web site, the native side's web root (VESTRILO_WEB_ROOT of the
 * build), passed to the page as VITE_VESTRILO_WEB_ROOT; without it, the
 * development default of the native build. Only its name is shown: the
 * native side opens the address itself.
 */
export const STORE_SITE: string =
  (import.meta as { env?: Record<string, string | undefined> }).env?.VITE_VESTRILO_WEB_ROOT || 'https://www.vestrilo.invalid/';
