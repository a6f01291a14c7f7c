// A game's achievements with the user's unlocks and progress.
//
// The store's records come through `game_achievements` as the store wrote
// them, so they are read defensively: a list that is not a list counts as
// empty, an entry without a text `id` is left out, a number that is not one
// counts as absent, an id listed twice counts once. Unlocked achievements come first, the latest unlock at
// the top (RFC 3339 times of one writer order as text); the rest keep the
// store's order. A secret achievement keeps its secret until it is unlocked.

import { percentOf } from '../../lib/format';
import type { UiTextSet } from '../../lib/i18n';
import { localeOf } from '../../lib/i18n/languages';

/** Rows shown before "show all". */
export const ACH_PAGE = 8;

export interface Achievement {
  id: string;
  title?: string | null;
  description?: string | null;
  hidden?: boolean | null;
  icon_url?: string | null;
  icon_locked_url?: string | null;
  /** Share of players who unlocked it, or null. */
  percent?: number | null;
  points?: number | null;
}

export interface Unlock {
  id: string;
  unlocked_at: string;
  title?: string | null;
  description?: string | null;
  icon_url?: string | null;
}

export interface Progress {
  id: string;
  value: number;
  max: number;
}

export interface MyAchievements {
  achievements: Unlock[];
  progress: Progress[];
  points: number;
}

export interface AchievementData {
  items: Achievement[];
  points: number;
  /** Null when the user's progress could not be had. */
  mine: MyAchievements | null;
}

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isObject) : []);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const withId = (v: Json): boolean => typeof v.id === 'string';

/** The first entry of each id: the rows are keyed by it, and a repeated key
 * would stop the panel from drawing at all. */
function firstOfEach(entries: Json[]): Json[] {
  const seen = new Set<unknown>();
  return entries.filter((e) => {
    if (!withId(e) || seen.has(e.id)) return false;
    seen.add(e.id);
    return true;
  });
}

/** The reply of `game_achievements`, as far as the panel reads it. */
export function readAchievements(reply: unknown): AchievementData {
  const all = isObject(reply) && isObject(reply.all) ? reply.all : {};
  const mineIn = isObject(reply) && isObject(reply.mine) ? reply.mine : null;
  const mine: MyAchievements | null = mineIn && {
    achievements: list(mineIn.achievements)
      .filter(withId)
      .map((u) => ({ ...u, unlocked_at: typeof u.unlocked_at === 'string' ? u.unlocked_at : '' }) as Unlock),
    progress: list(mineIn.progress)
      .filter(withId)
      .map((p) => ({ id: p.id as string, value: num(p.value) ?? 0, max: num(p.max) ?? 0 })),
    points: num(mineIn.points) ?? 0,
  };
  return {
    items: firstOfEach(list(all.items)) as unknown as Achievement[],
    points: num(all.points) ?? 0,
    mine,
  };
}

function byId<T extends { id: string }>(entries: readonly T[] | undefined): Map<string, T> {
  return new Map((entries ?? []).map((e) => [e.id, e]));
}

/** Unlocked first, latest unlock first; the others after them in the store's order. */
export function orderAchievements(items: readonly Achievement[], mine: MyAchievements | null): Achievement[] {
  const unlocks = byId(mine?.achievements);
  const time = (a: Achievement): string | null => unlocks.get(a.id)?.unlocked_at ?? null;
  return [...items].sort((a, b) => {
    const ta = time(a);
    const tb = time(b);
    if (ta === null || tb === null) return Number(ta === null) - Number(tb === null);
    return ta < tb ? 1 : ta > tb ? -1 : 0;
  });
}

export interface AchievementRow {
  id: string;
  on: boolean;
  /** Picture address as the store gave it, or the icon to draw instead. */
  iconUrl: string | null;
  icon: 'shield' | 'check' | 'gamepad';
  title: string;
  description: string;
  /** The bar of an achievement under way: its text and its fill. */
  progress: { label: string; percent: number } | null;
  /** Right-hand texts: the unlock date or the progress, the share of players, the points. */
  when: string | null;
  share: string | null;
  points: number | null;
}

export function achievementRows(
  items: readonly Achievement[],
  mine: MyAchievements | null,
  t: UiTextSet,
  lang: string,
): AchievementRow[] {
  const unlocks = byId(mine?.achievements);
  const progress = byId(mine?.progress);
  const locale = localeOf(lang);
  const date = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' });
  const share = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 });

  return items.map((item) => {
    const unlock = unlocks.get(item.id);
    const secret = item.hidden === true && !unlock;
    const record = unlock ? undefined : progress.get(item.id);
    const iconUrl = (unlock ? unlock.icon_url || item.icon_url : item.icon_locked_url) || null;
    const unlockedAt = unlock ? new Date(unlock.unlocked_at) : null;
    const percent = num(item.percent);
    return {
      id: item.id,
      on: unlock !== undefined,
      iconUrl,
      icon: secret ? 'shield' : unlock ? 'check' : 'gamepad',
      title: secret ? t.ach_hidden : unlock?.title || item.title || item.id,
      description: secret ? t.ach_hidden_desc : unlock?.description || item.description || '',
      progress: record ? { label: `${record.value}/${record.max}`, percent: percentOf(record.value, record.max) } : null,
      when:
        unlockedAt && !Number.isNaN(unlockedAt.getTime())
          ? date.format(unlockedAt)
          : record
            ? `${record.value}/${record.max}`
            : null,
      share: percent === null ? null : t.ach_percent(share.format(percent)),
      points: num(item.points),
    };
  });
}

/** The width of the summary bar: the share of achievements unlocked. */
export function unlockedShare(items: readonly Achievement[], mine: MyAchievements | null): { unlocked: number; percent: number } {
  const ids = new Set(items.map((i) => i.id));
  const unlocked = (mine?.achievements ?? []).filter((u) => ids.has(u.id)).length;
  return { unlocked, percent: percentOf(unlocked, items.length) };
}
