import { describe, expect, it } from 'vitest';
import { formatBytes, formatPlaytime, relativeDay } from '../../lib/format';
import { bareGame } from '../../lib/fixtures';
import { en } from '../../lib/i18n/en';
import type { GameView } from '../../lib/types';
import { GALLERY_MAX, STUDIO, canRetry, galleryOf, gameFacts, statusLine, type StatusLine } from './page';

const t = en.ui;

describe('statusLine', () => {
  const cases: { name: string; game: Partial<GameView>; line: StatusLine }[] = [
    { name: 'an update', game: { status: { state: 'update_available', installed: '1', version: '2', download_bytes: 1 } }, line: { key: 'st_update', amber: true } },
    { name: 'a switch pending', game: { status: { state: 'pending_switch', installed: '1' } }, line: { key: 'st_pending', amber: true } },
    { name: 'up to date', game: { status: { state: 'up_to_date', version: '1' } }, line: { key: 'st_up_to_date', amber: false } },
    { name: 'not installed', game: { status: { state: 'not_installed', version: '1', size: 1 } }, line: { key: 'st_not_installed', amber: false } },
    { name: 'installed, not checked yet', game: { installed_version: '1' }, line: { key: 'st_unknown', amber: false } },
    { name: 'nothing known', game: {}, line: { key: 'st_not_installed', amber: false } },
  ];
  it.each(cases)('$name', ({ game, line }) => {
    expect(statusLine(bareGame('g', 'G', game))).toEqual(line);
  });
});

describe('gameFacts', () => {
  const now = new Date('2026-12-27T12:00:00Z');
  const facts = (game: Partial<GameView>) => gameFacts(bareGame('g', 'G', game), t, 'en', now);

  it('lists every fact in order when all are known', () => {
    const played = '2026-12-26T20:00:00Z';
    expect(
      facts({
        playtime: { seconds: 3660, sessions: 2, last_played: played },
        installed_version: '1.0.0',
        status: { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 340_000_000 },
        size: 1_200_000_000,
        info: { developer: 'Studio Nord' },
      }),
    ).toEqual([
      { label: t.play_time, value: formatPlaytime(3660, 'en') },
      { label: t.last_played, value: relativeDay(played, 'en', now) },
      { label: t.installed_version, value: '1.0.0' },
      { label: t.latest_version, value: '1.1.0' },
      { label: t.download_size, value: formatBytes(340_000_000, 'en') },
      { label: t.size, value: formatBytes(1_200_000_000, 'en') },
      { label: STUDIO, value: 'Studio Nord' },
    ]);
  });

  const cases: { name: string; game: Partial<GameView>; labels: string[] }[] = [
    { name: 'nothing known', game: {}, labels: [] },
    { name: 'no play time at 0 seconds', game: { playtime: { seconds: 0, sessions: 0, last_played: null } }, labels: [] },
    { name: 'the latest version of a game to install', game: { status: { state: 'not_installed', version: '2.0', size: 5 } }, labels: [t.latest_version] },
    { name: 'no empty version', game: { status: { state: 'not_installed', version: '', size: 5 } }, labels: [] },
    { name: 'no version for a pending switch', game: { installed_version: '1', status: { state: 'pending_switch', installed: '1' } }, labels: [t.installed_version] },
    { name: 'no size at 0', game: { size: 0 }, labels: [] },
    { name: 'no studio without a name', game: { info: { developer: '' } }, labels: [] },
  ];
  it.each(cases)('$name', ({ game, labels }) => {
    expect(facts(game).map((f) => f.label)).toEqual(labels);
  });
});

describe('canRetry', () => {
  it.each([
    ['running', false],
    ['no_space', true],
    ['verification', true],
  ])('%s: %s', (code, retry) => {
    expect(canRetry(code)).toBe(retry);
  });
});

describe('galleryOf', () => {
  const shot = (n: number) => ({ url: `https://cdn/${n}.webp` });
  it('keeps the first six, each address once', () => {
    const shots = [1, 2, 2, 3, 4, 5, 1, 6, 7].map(shot);
    expect(galleryOf(shots).map((s) => s.url)).toEqual([1, 2, 3, 4, 5, 6].map((n) => shot(n).url));
    expect(GALLERY_MAX).toBe(6);
  });
  it('copes with nothing', () => {
    expect(galleryOf(null)).toEqual([]);
    expect(galleryOf(undefined)).toEqual([]);
  });
});
