// Dates, megabyte sizes, language names and platform labels, in the locale of
// an interface language.
//
// All of it comes from the page's own locale data (CLDR through Intl): no
// month names or unit words are kept here, so the five languages stay right
// without a table of their own. Each function takes what the API hands over,
// absent values included, and gives an empty text rather than "Invalid Date"
// or "NaN".

import { localeOf } from './languages';

const LONG_DATE: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric' };
const CALENDAR_DATE = /^\d{4}-\d{2}-\d{2}$/;

/**
 * A date in the locale of `lang`, by default the long form (1 March 2026).
 *
 * A bare calendar date ("2026-03-01", a release date) has no time zone; read
 * as midnight UTC it would show the day before everywhere west of Greenwich.
 * It is read as noon UTC and shown in UTC, so it is the same day for everyone.
 */
export function formatDate(lang: string, text: string | null | undefined, options?: Intl.DateTimeFormatOptions): string {
  if (!text) return '';
  const calendar = text.length === 10;
  const date = new Date(calendar ? `${text}T12:00:00Z` : text);
  if (Number.isNaN(date.getTime()) || (calendar && !CALENDAR_DATE.test(text))) return '';
  const opts: Intl.DateTimeFormatOptions = { ...(options ?? LONG_DATE) };
  if (calendar && opts.timeZone === undefined) opts.timeZone = 'UTC';
  try {
    return new Intl.DateTimeFormat(localeOf(lang), opts).format(date);
  } catch {
    return '';
  }
}

/**
 * A size the API gives in megabytes (system requirements): megabytes below
 * one gigabyte, else gigabytes with at most one decimal. 1024-based, because
 * that is how requirement sheets count, unlike the 1000-based byte sizes of
 * `formatBytes`.
 */
export function formatMegabytes(lang: string, megabytes: number | null | undefined): string {
  if (megabytes == null || !Number.isFinite(megabytes)) return '';
  const locale = localeOf(lang);
  const gigabytes = megabytes / 1024;
  if (gigabytes < 1) {
    return new Intl.NumberFormat(locale, { style: 'unit', unit: 'megabyte', unitDisplay: 'short' }).format(megabytes);
  }
  return new Intl.NumberFormat(locale, {
    style: 'unit',
    unit: 'gigabyte',
    unitDisplay: 'short',
    maximumFractionDigits: 1,
  }).format(gigabytes);
}

/**
 * The name of language `code` in the interface language, with its first
 * letter in upper case ("portoghese" becomes "Portoghese" at the head of a
 * table row). A code the locale data has no name for, or refuses, is shown as
 * it came.
 */
export function languageName(lang: string, code: string): string {
  const locale = localeOf(lang);
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' }).of(code);
  } catch {
    return code;
  }
  if (!name) return code;
  const [first = '', ...rest] = name;
  return first.toLocaleUpperCase(locale) + rest.join('');
}

const PLATFORM_LABELS: Readonly<Record<string, string>> = {
  'windows-x64': 'Windows',
  'windows-arm64': 'Windows ARM',
  'linux-x64': 'Linux',
  'linux-arm64': 'Linux ARM',
  'macos-x64': 'macOS',
  'macos-arm64': 'macOS',
  'macos-universal': 'macOS',
};

/** The label of a platform name; a platform the launcher does not know yet is shown by its name. */
export function platformLabel(platform: string): string {
  return Object.hasOwn(PLATFORM_LABELS, platform) ? PLATFORM_LABELS[platform] : platform;
}
