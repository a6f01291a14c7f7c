import { describe, expect, it } from 'vitest';
import { FriendsTexts } from './i18n';
import { formatBytes, formatPlaytime, percentOf, relativeDay, timeAgo } from './format';

describe('formatBytes', () => {
  it.each([
    [null, 'en', '—'],
    [undefined, 'en', '—'],
    [Number.NaN, 'en', '—'],
    [0, 'en', '0 B'],
    [999, 'en', '999 B'],
    [1000, 'en', '1 KB'],
    [1_536_000, 'en', '1.5 MB'],
    [1_536_000, 'it', '1,5 MB'],
    [5_000_000, 'en', '5 MB'],
    [9_990_000, 'en', '10 MB'],
    [12_345_678, 'en', '12 MB'],
    [1_200_000_000, 'en', '1.2 GB'],
    [3_400_000_000, 'de', '3,4 GB'],
    [2.5e12, 'en', '2.5 TB'],
    [1e16, 'en', '10,000 TB'],
  ] as const)('%s bytes in %s is "%s"', (bytes, lang, text) => {
    expect(formatBytes(bytes, lang)).toBe(text);
  });
});

describe('formatPlaytime', () => {
  it.each([
    [0, 'en', '1 min'],
    [89, 'en', '1 min'],
    [90, 'en', '2 mins'],
    [59 * 60, 'en', '59 mins'],
    [3570, 'en', '1 hr'],
    [3600, 'en', '1 hr'],
    [3660, 'en', '1 hr 1 min'],
    [2 * 3600 + 30 * 60, 'en', '2 hrs 30 mins'],
    [100 * 3600 + 30 * 60, 'en', '100 hrs'],
    [3660, 'it', '1 h 1 min'],
    [3660, 'de', '1 Std. 1 Min.'],
    [Number.NaN, 'en', '1 min'],
  ])('%d s in %s is "%s"', (seconds, lang, text) => {
    expect(formatPlaytime(seconds, lang)).toBe(text);
  });
});

describe('relativeDay', () => {
  // Local times, so that the cases hold in any time zone the tests run in.
  const now = new Date(2026, 2, 10, 15, 0);
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m, d, h, min).toISOString();

  it.each([
    ['earlier today', at(2026, 2, 10, 0, 5), 'en', 'today'],
    ['later today', at(2026, 2, 10, 23, 55), 'en', 'today'],
    ['just before midnight yesterday', at(2026, 2, 9, 23, 59), 'en', 'yesterday'],
    ['two days ago', at(2026, 2, 8), 'en', '2 days ago'],
    ['six days ago', at(2026, 2, 4), 'en', '6 days ago'],
    ['a week ago', at(2026, 2, 3), 'en', '3 Mar'],
    ['tomorrow', at(2026, 2, 11), 'en', '11 Mar'],
    ['last year', at(2025, 2, 10), 'en', '10 Mar 2025'],
    ['today in Italian', at(2026, 2, 10, 9), 'it', 'oggi'],
    ['yesterday in Spanish', at(2026, 2, 9, 9), 'es', 'ayer'],
    ['an unreadable text', 'soon', 'en', '—'],
    ['nothing', null, 'en', '—'],
  ] as const)('%s', (_, text, lang, expected) => {
    expect(relativeDay(text, lang, now)).toBe(expected);
  });
});

describe('percentOf', () => {
  it.each([
    [50, 200, 25],
    [1, 3, 100 / 3],
    [150, 100, 100],
    [-5, 100, 0],
    [5, 0, 0],
    [5, null, 0],
    [5, undefined, 0],
    [null, 100, 0],
    [100, 100, 100],
  ])('percentOf(%s, %s) is %d', (done, total, percent) => {
    expect(percentOf(done, total)).toBeCloseTo(percent, 10);
  });
});

describe('timeAgo', () => {
  const NOW = Date.UTC(2026, 11, 27, 12, 0, 0);
  const MIN = 60_000;
  // The boundaries, and the words each language gives them.
  it.each([
    ['it', NOW + 5_000, 'adesso'],
    ['it', NOW - 59_999, 'adesso'],
    ['it', NOW - MIN, '1 min fa'],
    ['it', NOW - 59 * MIN, '59 min fa'],
    ['it', NOW - 60 * MIN, '1 h fa'],
    ['it', NOW - (24 * 60 - 1) * MIN, '23 h fa'],
    ['it', NOW - 24 * 60 * MIN, 'ieri'],
    ['it', NOW - 48 * 60 * MIN, '2 giorni fa'],
    ['en', NOW + 5_000, 'just now'],
    ['en', NOW - 59 * MIN, '59 min ago'],
    ['en', NOW - 60 * MIN, '1 h ago'],
    ['en', NOW - 24 * 60 * MIN, 'yesterday'],
    ['en', NOW - 9 * 24 * 60 * MIN, '9 days ago'],
    ['de', NOW + 5_000, 'gerade eben'],
    ['de', NOW - 59 * MIN, 'vor 59 Min.'],
    ['de', NOW - 60 * MIN, 'vor 1 Std.'],
    ['de', NOW - 24 * 60 * MIN, 'gestern'],
    ['de', NOW - 48 * 60 * MIN, 'vor 2 Tagen'],
    ['fr', NOW + 5_000, 'à l’instant'],
    ['fr', NOW - 59 * MIN, 'il y a 59 min'],
    ['fr', NOW - 60 * MIN, 'il y a 1 h'],
    ['fr', NOW - 24 * 60 * MIN, 'hier'],
    ['fr', NOW - 48 * 60 * MIN, 'il y a 2 jours'],
    ['es', NOW + 5_000, 'ahora mismo'],
    ['es', NOW - 59 * MIN, 'hace 59 min'],
    ['es', NOW - 60 * MIN, 'hace 1 h'],
    ['es', NOW - 24 * 60 * MIN, 'ayer'],
    ['es', NOW - 48 * 60 * MIN, 'hace 2 días'],
  ] as const)('in %s, %d reads "%s"', (lang, at, text) => {
    expect(timeAgo(FriendsTexts[lang], at, NOW)).toBe(text);
  });

  it('reads an unreadable time as now rather than as NaN', () => {
    expect(timeAgo(FriendsTexts.en, Number.NaN, NOW)).toBe('just now');
  });
});
