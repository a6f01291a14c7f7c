// Sizes, play times, days and percentages, in the words of the interface
// language.
//
// Units come from the page's locale data (CLDR), never from our tables, so
// "1 h 5 min" and "yesterday" are right in every language for free. The
// interface language goes in as its code ("it") and is formatted with its
// locale ("it-IT"), like every other number and date of the launcher. None of
// these throws: a missing value reads as "—" or 0.

import { localeOf } from './i18n/languages';
import type { FriendsTextSet } from './i18n/tables';

export const NO_VALUE = '—';

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * A byte count in 1000-based units, as download sizes are announced: one
 * decimal below 10 of a unit ("1.5 MB"), none above ("12 MB"), none for plain
 * bytes. Terabytes are the last unit, so an absurd size still reads sensibly.
 */
export function formatBytes(bytes: number | null | undefined, lang: string): string {
  if (bytes == null || !Number.isFinite(bytes)) return NO_VALUE;
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const digits = value < 10 && unit > 0 ? 1 : 0;
  const number = new Intl.NumberFormat(localeOf(lang), { maximumFractionDigits: digits }).format(value);
  return `${number} ${BYTE_UNITS[unit]}`;
}

function unitText(lang: string, unit: 'hour' | 'minute', amount: number): string {
  return new Intl.NumberFormat(localeOf(lang), { style: 'unit', unit, unitDisplay: 'short' }).format(amount);
}

/**
 * Play time to the minute. A first session of a few seconds already counts as
 * a minute (nobody wants to read "0 min" after playing); from an hour on the
 * minutes are added, and from a hundred hours they no longer matter.
 */
export function formatPlaytime(seconds: number | null | undefined, lang: string): string {
  const minutes = Math.round((Number.isFinite(seconds) ? (seconds as number) : 0) / 60);
  if (minutes < 60) return unitText(lang, 'minute', Math.max(1, minutes));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours >= 100 || rest === 0) return unitText(lang, 'hour', hours);
  return `${unitText(lang, 'hour', hours)} ${unitText(lang, 'minute', rest)}`;
}

const DAY_MS = 86_400_000;

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/**
 * When something last happened, by calendar day in the local time zone:
 * "today", "yesterday", "3 days ago" within a week, else the date ("4 Mar",
 * with the year only when it is not this year). A time in the future, which a
 * wrong clock can produce, shows its date rather than "in 2 days".
 */
export function relativeDay(text: string | null | undefined, lang: string, now: Date = new Date()): string {
  if (!text) return NO_VALUE;
  const value = new Date(text);
  if (Number.isNaN(value.getTime())) return NO_VALUE;
  const locale = localeOf(lang);
  // Rounded, because a day across a daylight-saving change is 23 or 25 hours.
  const days = Math.round((localMidnight(now) - localMidnight(value)) / DAY_MS);
  if (days >= 0 && days < 7) {
    return new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }).format(-days, 'day');
  }
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short' };
  if (value.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return new Intl.DateTimeFormat(locale, options).format(value);
}

const MINUTE_MS = 60_000;

/**
 * How long ago something happened on the social service, whose times are
 * milliseconds since the epoch: minutes below an hour, hours below a day,
 * then days. Whole units, counted down, so 59 minutes are still minutes. A
 * time ahead of the clock (another machine's clock) reads as now, the
 * table's text for less than a minute, rather than as a negative time.
 */
export function timeAgo(texts: FriendsTextSet, at: number, now: number = Date.now()): string {
  const minutes = Math.floor((now - at) / MINUTE_MS);
  if (!(minutes >= 1)) return texts.ago_min(0);
  if (minutes < 60) return texts.ago_min(minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return texts.ago_h(hours);
  return texts.ago_d(Math.floor(hours / 24));
}

/** How far along, from 0 to 100, not rounded (bars animate smoothly; labels round themselves). */
export function percentOf(done: number | null | undefined, total: number | null | undefined): number {
  if (!total || !Number.isFinite(total)) return 0;
  const share = ((done ?? 0) / total) * 100;
  if (!Number.isFinite(share)) return 0;
  return Math.min(100, Math.max(0, share));
}
