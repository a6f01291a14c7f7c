// The product page's rules: what its picture, genre, features, requirements,
// facts and call to action are, from the `store_product` reply and the
// product's overview entry. All pure, so the seven rules of the call to
// action and the derived facts are tested without a page.

import { platformLabel, type StoreTextSet } from '../../lib/i18n';
import type { GameView } from '../../lib/types';
import type { Category, ProductReply, Requirement, Trailer } from './types';

const list = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : []);

/** The trailer shown: the first of `trailers`, else `trailer`. */
export function trailerOf(p: ProductReply): Trailer | null {
  return list(p.trailers)[0] ?? p.trailer ?? null;
}

/** The trailer's source: WebM when offered, else the first. */
export function trailerSource(t: Trailer | null): { mime?: string; url?: string } | null {
  const sources = list(t?.sources);
  return sources.find((s) => s.mime === 'video/webm') ?? sources[0] ?? null;
}

const isPrimaryGenre = (c: Category) => c.primary === true && c.kind === 'genre';

export function primaryGenre(p: ProductReply): Category | null {
  return list(p.categories_full).find(isPrimaryGenre) ?? null;
}

/** Every category but the primary genre. */
export function features(p: ProductReply): Category[] {
  return list(p.categories_full).filter((c) => !isPrimaryGenre(c));
}

/** The platforms the requirements name, in order of first appearance. */
export function requirementPlatforms(p: ProductReply): string[] {
  return [...new Set(list(p.requirements).map((r) => r.platform))];
}

/** The platform whose requirements show first: the launcher's own when listed, else the first. */
export function firstPlatform(p: ProductReply): string {
  const platforms = requirementPlatforms(p);
  if (p.platform && platforms.includes(p.platform)) return p.platform;
  return platforms[0] ?? '';
}

export function requirementOf(p: ProductReply, platform: string, tier: 'minimum' | 'recommended'): Requirement | null {
  return list(p.requirements).find((r) => r.platform === platform && r.tier === tier) ?? null;
}

/** The labels of the platforms released for, each once. */
export function platformsAvailable(p: ProductReply): string[] {
  return [...new Set(list(p.releases).map((r) => platformLabel(r.platform)))];
}

/** The age of a "pegi" rating, or null. */
export function ageNumber(p: ProductReply): string | null {
  if (typeof p.age_rating !== 'string' || p.age_rating === '') return null;
  return p.age_rating.replace('pegi', '');
}

export type AgeColour = 'green' | 'amber' | 'red';

export function ageColour(age: string): AgeColour {
  if (age === '18') return 'red';
  if (age === '12' || age === '16') return 'amber';
  return 'green';
}

/** The players line's parts. */
export function playersTexts(p: ProductReply, s: StoreTextSet): string[] {
  const out: string[] = [];
  const local = p.players_local_max;
  if (typeof local === 'number' && local > 1) out.push(s.players_local(local));
  const online = p.players_online_max;
  if (typeof online === 'number' && online !== 0) out.push(s.players_online(online));
  const lan = list(p.categories_full).find((c) => c.slug === 'lan');
  if (lan) out.push(lan.name);
  if (out.length === 0) out.push(s.players_single);
  return out;
}

export function controllerText(p: ProductReply, s: StoreTextSet): string {
  if (p.controller_support === 'full') return s.controller_full;
  if (p.controller_support === 'partial') return s.controller_partial;
  return s.controller_none;
}

export type Cta =
  | { kind: 'browser' }
  | { kind: 'actions'; game: GameView }
  | { kind: 'coming' }
  | { kind: 'install' }
  | { kind: 'get' }
  | { kind: 'not_available' }
  | { kind: 'not_yet' };

/** The call to action: the first of the seven rules that applies. */
export function ctaFor(p: ProductReply, g: GameView | undefined): Cta {
  if (list(p.categories_full).some((c) => c.slug === 'browser')) return { kind: 'browser' };
  if (g && (g.installed_version != null || g.job != null || g.paused != null)) return { kind: 'actions', game: g };
  if (p.status === 'coming_soon') return { kind: 'coming' };
  if (p.release_here) {
    if (g?.owned === true) return { kind: 'install' };
    if (p.is_free === true) return { kind: 'get' };
    return { kind: 'not_available' };
  }
  return { kind: 'not_yet' };
}

/** Lightbox stepping, wrapping at both ends. */
export function stepIndex(index: number, step: number, count: number): number {
  if (count <= 0) return 0;
  return (index + step + count) % count;
}
