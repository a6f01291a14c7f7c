import { describe, expect, it } from 'vitest';
import { gameView } from '../../lib/fixtures';
import { StoreTexts } from '../../lib/i18n';
import { cardArt, cardBadge, cardLabel, carouselIndex, distinctProducts, featuredActions, homeGenres, newsKindText, playModes } from './rules';

const s = StoreTexts.en;

describe('carousel index', () => {
  it.each([
    [0, 3, 0],
    [3, 3, 0],
    [-1, 3, 2],
    [7.9, 3, 1],
    [5, 0, 0],
    [Number.NaN, 3, 0],
    [Number.POSITIVE_INFINITY, 3, 0],
  ])('%d over %i is %i', (stored, n, expected) => {
    expect(carouselIndex(stored, n)).toBe(expected);
  });
});

describe('featured actions', () => {
  it.each([
    ['no entry', undefined, ['scopri']],
    ['not owned', gameView({ owned: false }), ['scopri']],
    ['installed', gameView(), ['gioca', 'vai_al_gioco']],
    ['running', gameView({ running: true }), ['in_esecuzione', 'vai_al_gioco']],
    ['not installed', gameView({ installed_version: null, status: null }), ['vai_al_gioco', 'scopri']],
    ['with a job', gameView({ job: { phase: 'queued', done: 0, total: 0 } }), ['vai_al_gioco', 'scopri']],
    [
      'with an update',
      gameView({ status: { state: 'update_available', installed: '1', version: '2', download_bytes: 1 } }),
      ['vai_al_gioco', 'scopri'],
    ],
  ])('%s', (_, g, expected) => {
    expect(featuredActions(g)).toEqual(expected);
  });
});

describe('home sections', () => {
  it('keeps each product at its first place: new, coming, featured', () => {
    const p = (slug: string) => ({ slug, title: slug });
    const home = { featured: [p('a'), p('d')], new_releases: [p('a'), p('b')], coming_soon: [p('c'), p('b')], news: [] };
    expect(distinctProducts(home).map((x) => x.slug)).toEqual(['a', 'b', 'c', 'd']);
    expect(distinctProducts({ ...home, featured: null }).map((x) => x.slug)).toEqual(['a', 'b', 'c']);
  });

  it('lists genres with products only', () => {
    const home = { new_releases: [], coming_soon: [], news: [], genres: [{ slug: 'a', name: 'A', count: 0 }, { slug: 'b', name: 'B', count: 2 }] };
    expect(homeGenres(home).map((g) => g.slug)).toEqual(['b']);
  });
});

describe('product cards', () => {
  it('finds the play modes in their order', () => {
    expect(playModes(['online-pvp', 'lan', 'split-screen', 'single-player'])).toEqual(['single', 'local', 'lan', 'online']);
    expect(playModes(['local-versus'])).toEqual(['local']);
    expect(playModes(['puzzle'])).toEqual([]);
    expect(playModes(undefined)).toEqual([]);
  });

  it('labels a card with its genre and modes', () => {
    expect(cardLabel({ slug: 'x', title: 'Orbita', primary_genre: { name: 'Puzzle' }, categories: ['single-player', 'online-coop'] }, s)).toBe(
      'Orbita — Puzzle — Single player, Online',
    );
    expect(cardLabel({ slug: 'x', title: 'Orbita' }, s)).toBe('Orbita');
  });

  it('picks the art for its shape, falling back to the other', () => {
    const cover = { url: 'c' };
    const capsule = { url: 'k' };
    expect(cardArt({ slug: 'x', title: 'X', cover, capsule }, false)).toBe(cover);
    expect(cardArt({ slug: 'x', title: 'X', cover, capsule }, true)).toBe(capsule);
    expect(cardArt({ slug: 'x', title: 'X', cover }, true)).toBe(cover);
    expect(cardArt({ slug: 'x', title: 'X' }, false)).toBeNull();
  });

  it('badges coming soon before new', () => {
    expect(cardBadge({ status: 'coming_soon', is_new: true }, s)).toBe(s.coming_badge);
    expect(cardBadge({ is_new: true }, s)).toBe(s.new_badge);
    expect(cardBadge({}, s)).toBeNull();
  });

  it('names a news kind, or shows an unknown one as sent', () => {
    expect(newsKindText(s, 'devlog')).toBe('Devlog');
    expect(newsKindText(s, 'patch')).toBe('patch');
  });
});
