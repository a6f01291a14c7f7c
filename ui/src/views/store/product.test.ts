import { describe, expect, it } from 'vitest';
import { gameView } from '../../lib/fixtures';
import { StoreTexts } from '../../lib/i18n';
import {
  ageColour,
  ageNumber,
  controllerText,
  ctaFor,
  features,
  firstPlatform,
  platformsAvailable,
  playersTexts,
  primaryGenre,
  requirementOf,
  requirementPlatforms,
  stepIndex,
  trailerOf,
  trailerSource,
} from './product';
import type { ProductReply } from './types';

const s = StoreTexts.en;

function product(extra: Partial<ProductReply> = {}): ProductReply {
  return {
    slug: 'orbita',
    title: 'Orbita',
    screenshots: [],
    categories_full: [],
    requirements: [],
    releases: [],
    languages: [],
    dlc: [],
    news: [],
    platform: 'linux-x64',
    release_here: null,
    ...extra,
  };
}

const RELEASE = { version: '1.2.0', size: 5_000_000, updated_at: '2026-12-01T00:00:00Z' };
const BROWSER = { slug: 'browser', name: 'Browser', kind: 'feature' };

describe('call to action', () => {
  const installed = gameView({ slug: 'orbita' });
  const owned = gameView({ slug: 'orbita', installed_version: null, status: null });
  const notOwnedInstalled = gameView({ slug: 'orbita', owned: false });
  const paused = gameView({ slug: 'orbita', installed_version: null, owned: false, paused: { done: 1, total: 2 } });
  it.each([
    ['a browser game, even installed', product({ categories_full: [BROWSER], release_here: RELEASE }), installed, 'browser'],
    ['an installed game', product({ release_here: RELEASE }), installed, 'actions'],
    ['installed but not owned', product({ release_here: RELEASE }), notOwnedInstalled, 'actions'],
    ['a paused download', product(), paused, 'actions'],
    ['coming soon with a release', product({ status: 'coming_soon', release_here: RELEASE }), owned, 'coming'],
    ['owned with a release', product({ release_here: RELEASE }), owned, 'install'],
    ['free, not owned', product({ release_here: RELEASE, is_free: true }), undefined, 'get'],
    ['neither owned nor free', product({ release_here: RELEASE }), undefined, 'not_available'],
    ['owned without a release', product(), owned, 'not_yet'],
  ])('%s', (_, p, g, kind) => {
    expect(ctaFor(p, g).kind).toBe(kind);
  });
});

describe('derived values', () => {
  it('takes the first trailer, preferring its WebM source', () => {
    const mp4 = { mime: 'video/mp4', url: 'a.mp4' };
    const webm = { mime: 'video/webm', url: 'a.webm' };
    const t = trailerOf(product({ trailers: [{ sources: [mp4, webm] }], trailer: { sources: [mp4] } }));
    expect(trailerSource(t)).toBe(webm);
    expect(trailerSource(trailerOf(product({ trailers: [], trailer: { sources: [mp4] } })))).toBe(mp4);
    expect(trailerSource(trailerOf(product()))).toBeNull();
  });

  it('splits the primary genre from the features', () => {
    const genre = { slug: 'puzzle', name: 'Puzzle', kind: 'genre', primary: true };
    const other = { slug: 'arcade', name: 'Arcade', kind: 'genre', primary: false };
    const p = product({ categories_full: [other, genre, BROWSER] });
    expect(primaryGenre(p)).toBe(genre);
    expect(features(p)).toEqual([other, BROWSER]);
  });

  it('chooses the launcher platform among the requirements, else the first', () => {
    const req = (platform: string, tier: string) => ({ platform, tier, os: platform });
    const p = product({ requirements: [req('windows-x64', 'minimum'), req('linux-x64', 'recommended'), req('linux-x64', 'minimum')] });
    expect(requirementPlatforms(p)).toEqual(['windows-x64', 'linux-x64']);
    expect(firstPlatform(p)).toBe('linux-x64');
    expect(firstPlatform({ ...p, platform: 'macos-arm64' })).toBe('windows-x64');
    expect(firstPlatform(product())).toBe('');
    expect(requirementOf(p, 'linux-x64', 'minimum')).toEqual(req('linux-x64', 'minimum'));
    expect(requirementOf(p, 'windows-x64', 'recommended')).toBeNull();
  });

  it('lists one label for platforms that share it', () => {
    const p = product({ releases: [{ platform: 'macos-x64' }, { platform: 'linux-x64' }, { platform: 'macos-arm64' }, { platform: 'beos' }] });
    expect(platformsAvailable(p)).toEqual(['macOS', 'Linux', 'beos']);
  });

  it.each([
    ['pegi18', '18', 'red'],
    ['pegi16', '16', 'amber'],
    ['pegi12', '12', 'amber'],
    ['pegi7', '7', 'green'],
  ] as const)('rates %s', (rating, age, colour) => {
    expect(ageNumber(product({ age_rating: rating }))).toBe(age);
    expect(ageColour(age)).toBe(colour);
  });

  it('reads the players and the controller', () => {
    const lan = { slug: 'lan', name: 'LAN', kind: 'mode' };
    expect(playersTexts(product({ players_local_max: 4, players_online_max: 8, categories_full: [lan] }), s)).toEqual([
      s.players_local(4),
      s.players_online(8),
      'LAN',
    ]);
    expect(playersTexts(product({ players_local_max: 1, players_online_max: 0 }), s)).toEqual([s.players_single]);
    expect(controllerText(product({ controller_support: 'full' }), s)).toBe(s.controller_full);
    expect(controllerText(product({ controller_support: 'partial' }), s)).toBe(s.controller_partial);
    expect(controllerText(product({ controller_support: 'none' }), s)).toBe(s.controller_none);
  });

  it('steps the lightbox round both ends', () => {
    expect(stepIndex(0, -1, 4)).toBe(3);
    expect(stepIndex(3, 1, 4)).toBe(0);
    expect(stepIndex(1, 1, 4)).toBe(2);
  });
});
