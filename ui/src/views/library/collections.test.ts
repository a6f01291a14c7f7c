import { describe, expect, it } from 'vitest';
import { bareGame, prefsOf } from '../../lib/fixtures';
import type { GameView, LibraryPrefs } from '../../lib/types';
import {
  MAX_COLLECTIONS,
  addCollection,
  cleanCollectionName,
  clearFilters,
  collectionCount,
  defaultFilter,
  deleteCollection,
  filterLibrary,
  fitFilter,
  hiddenCount,
  isFiltering,
  renameCollection,
  selectChip,
  setCollectionMember,
  setHidden,
  spotlightGame,
  type LibraryFilter,
} from './collections';

const fifty = (): LibraryPrefs =>
  prefsOf(Object.fromEntries(Array.from({ length: MAX_COLLECTIONS }, (_, i) => [`c${i}`, []])));

describe('cleanCollectionName', () => {
  const prefs = prefsOf({ cafe: ['a'], rpg: [] });
  const cases: { name: string; proposed: string; old?: string; result: string | null }[] = [
    { name: 'folds every run of white space', proposed: '  Co-op   nights ', result: 'Co-op nights' },
    { name: 'a tab inside becomes one space', proposed: 'Co-op\tnights', result: 'Co-op nights' },
    { name: 'nothing but spaces is refused', proposed: ' \t ', result: null },
    { name: 'empty is refused', proposed: '', result: null },
    { name: '40 code points pass', proposed: 'é'.repeat(40), result: 'é'.repeat(40) },
    { name: '41 code points are refused', proposed: 'a'.repeat(41), result: null },
    { name: 'astral characters count once', proposed: '🎮'.repeat(40), result: '🎮'.repeat(40) },
    { name: 'a bell character is refused', proposed: 'Ring\u0007', result: null },
    { name: 'a C1 control is refused', proposed: 'x\u0085y', result: null },
    { name: 'DEL is refused', proposed: 'x\u007f', result: null },
    { name: 'equal to another once folded', proposed: 'Café', result: null },
    { name: 'its own name in other letters', proposed: 'RPG', old: 'rpg', result: 'RPG' },
    { name: 'another name while renaming', proposed: 'CAFE', old: 'rpg', result: null },
    { name: 'a new name', proposed: 'Puzzles', result: 'Puzzles' },
  ];
  it.each(cases)('$name', ({ proposed, old, result }) => {
    expect(cleanCollectionName(proposed, prefs, old)).toBe(result);
  });
});

describe('changes of the preferences', () => {
  const prefs = prefsOf({ rpg: ['a', 'b'], cafe: [] }, ['h']);
  const snapshot = JSON.stringify(prefs);

  it('adds a collection at the end, with its first game when given one', () => {
    expect(addCollection(prefs, ' Puzzles ').collections.at(-1)).toEqual({ name: 'Puzzles', games: [] });
    expect(addCollection(prefs, 'Puzzles', 'a').collections.at(-1)).toEqual({ name: 'Puzzles', games: ['a'] });
  });

  it('refuses by returning the very argument', () => {
    expect(addCollection(prefs, 'CAFÉ')).toBe(prefs);
    const full = fifty();
    expect(addCollection(full, 'one more')).toBe(full);
    expect(renameCollection(prefs, 'rpg', 'Cafe')).toBe(prefs);
    expect(renameCollection(prefs, 'rpg', '   ')).toBe(prefs);
  });

  it('renames in place, games and position kept', () => {
    const next = renameCollection(prefs, 'rpg', 'Role  playing');
    expect(next.collections).toEqual([
      { name: 'Role playing', games: ['a', 'b'] },
      { name: 'cafe', games: [] },
    ]);
    expect(renameCollection(prefs, 'rpg', 'RPG').collections[0].name).toBe('RPG');
  });

  it('deletes by exact name, and always answers a new object', () => {
    expect(deleteCollection(prefs, 'cafe').collections.map((c) => c.name)).toEqual(['rpg']);
    const same = deleteCollection(prefs, 'CAFE');
    expect(same).not.toBe(prefs);
    expect(same).toEqual(prefs);
  });

  const members: { name: string; slug: string; member: boolean; games: string[] }[] = [
    { name: 'appends a new member at the end', slug: 'c', member: true, games: ['a', 'b', 'c'] },
    { name: 'keeps one copy of a member', slug: 'a', member: true, games: ['a', 'b'] },
    { name: 'removes a member', slug: 'a', member: false, games: ['b'] },
    { name: 'removing a stranger changes nothing', slug: 'z', member: false, games: ['a', 'b'] },
  ];
  it.each(members)('setCollectionMember $name', ({ slug, member, games }) => {
    const next = setCollectionMember(prefs, 'rpg', slug, member);
    expect(next).not.toBe(prefs);
    expect(next.collections[0].games).toEqual(games);
    expect(next.collections[1]).toEqual(prefs.collections[1]);
  });

  const hiding: { name: string; slug: string; hidden: boolean; list: string[] }[] = [
    { name: 'hides, the list sorted by code unit', slug: 'B', hidden: true, list: ['B', 'h'] },
    { name: 'hides once only', slug: 'h', hidden: true, list: ['h'] },
    { name: 'shows again', slug: 'h', hidden: false, list: [] },
  ];
  it.each(hiding)('setHidden $name', ({ slug, hidden, list }) => {
    const next = setHidden(prefs, slug, hidden);
    expect(next).not.toBe(prefs);
    expect(next.hidden).toEqual(list);
  });

  it('never touches its argument', () => {
    addCollection(prefs, 'x', 'a');
    renameCollection(prefs, 'rpg', 'y');
    deleteCollection(prefs, 'rpg');
    setCollectionMember(prefs, 'rpg', 'c', true);
    setHidden(prefs, 'a', true);
    expect(JSON.stringify(prefs)).toBe(snapshot);
  });
});

describe('counts', () => {
  const games = [bareGame('a'), bareGame('b'), bareGame('h')];
  it('counts neither hidden games nor slugs without a game', () => {
    const prefs = prefsOf({ mix: ['a', 'h', 'gone'] }, ['h', 'gone']);
    expect(collectionCount(prefs.collections[0], games, prefs)).toBe(1);
    expect(hiddenCount(games, prefs)).toBe(1);
  });
});

describe('filterLibrary', () => {
  const at = (day: number) => `2026-12-${String(day).padStart(2, '0')}T10:00:00Z`;
  const played = (day: number) => ({ seconds: 60, sessions: 1, last_played: at(day) });
  const games: GameView[] = [
    bareGame('game-10', 'Game 10', { size: 5 }),
    bareGame('pokemon-x', 'Pokémon Valley', { installed_version: '1.0', size: 30 }),
    bareGame('game-2', 'Game 2', { installed_version: '1.0', size: 5 }),
    bareGame('tetra', 'Tetra', { playtime: played(3), size: 10 }),
    bareGame('orbita', 'Orbita', { playtime: played(20), installed_version: '2.0' }),
    bareGame('hidden-one', 'Hidden One', { installed_version: '1.0' }),
    bareGame('odd-time', 'Odd Time', { playtime: { seconds: 1, sessions: 1, last_played: 'soon' } }),
  ];
  const prefs = prefsOf({ rpg: ['tetra', 'hidden-one', 'gone'], Rpg2: ['orbita'] }, ['hidden-one']);
  const slugs = (f: Partial<LibraryFilter>) => filterLibrary(games, { ...defaultFilter(), ...f }, prefs).map((g) => g.slug);

  const cases: { name: string; filter: Partial<LibraryFilter>; result: string[] }[] = [
    {
      // Played first, newest first; then installed before not installed;
      // then by title with numbers read as numbers; an unreadable time is 0.
      name: 'recenti',
      filter: {},
      result: ['orbita', 'tetra', 'game-2', 'pokemon-x', 'game-10', 'odd-time'],
    },
    {
      name: 'nome',
      filter: { ordine: 'nome' },
      result: ['game-2', 'game-10', 'odd-time', 'orbita', 'pokemon-x', 'tetra'],
    },
    {
      name: 'dimensione, missing sizes last by title',
      filter: { ordine: 'dimensione' },
      result: ['pokemon-x', 'tetra', 'game-2', 'game-10', 'odd-time', 'orbita'],
    },
    { name: 'an unknown order sorts as recenti', filter: { ordine: 'x' }, result: slugs({}) },
    { name: 'search without accents', filter: { q: '  pokemon ' }, result: ['pokemon-x'] },
    { name: 'search in upper case with accents', filter: { q: 'POKÉ' }, result: ['pokemon-x'] },
    { name: 'search matching only a slug', filter: { q: 'x' }, result: ['pokemon-x'] },
    { name: 'installed only', filter: { soloInstallati: true }, result: ['orbita', 'game-2', 'pokemon-x'] },
    { name: 'a collection, hidden members left out', filter: { collezione: 'rpg' }, result: ['tetra'] },
    { name: 'a collection by its exact name only', filter: { collezione: 'RPG' }, result: [] },
    { name: 'hidden games only', filter: { nascosti: true }, result: ['hidden-one'] },
    { name: 'search inside a collection', filter: { collezione: 'Rpg2', q: 'tet' }, result: [] },
  ];
  it.each(cases)('$name', ({ filter, result }) => {
    expect(slugs(filter)).toEqual(result);
  });

  it('keeps equal rows in the order given', () => {
    const twins = [bareGame('b', 'Same'), bareGame('a', 'same')];
    expect(filterLibrary(twins, { ...defaultFilter(), ordine: 'nome' }, prefsOf()).map((g) => g.slug)).toEqual([
      'b',
      'a',
    ]);
  });
});

describe('spotlightGame', () => {
  const job = { phase: 'queued' as const, done: 0, total: 0 };
  const update = { state: 'update_available' as const, installed: '1', version: '2', download_bytes: 9 };
  const recent = (day: number) => ({ seconds: 60, sessions: 1, last_played: `2026-12-${day}T00:00:00Z` });
  const cases: { name: string; games: GameView[]; hidden?: string[]; result: string | undefined }[] = [
    {
      name: 'a job wins over an update',
      games: [bareGame('u', 'U', { status: update }), bareGame('j', 'J', { job })],
      result: 'j',
    },
    {
      name: 'an update wins over a played game',
      games: [bareGame('p', 'P', { installed_version: '1', playtime: recent(20) }), bareGame('u', 'U', { status: update })],
      result: 'u',
    },
    {
      name: 'the most recently played installed game',
      games: [
        bareGame('old', 'Old', { installed_version: '1', playtime: recent(10) }),
        bareGame('new', 'New', { playtime: recent(25) }),
        bareGame('mid', 'Mid', { installed_version: '1', playtime: recent(15) }),
      ],
      result: 'mid',
    },
    { name: 'else the first game', games: [bareGame('a'), bareGame('b')], result: 'a' },
    { name: 'hidden games never', games: [bareGame('j', 'J', { job }), bareGame('a')], hidden: ['j'], result: 'a' },
    { name: 'none without games', games: [], result: undefined },
  ];
  it.each(cases)('$name', ({ games, hidden, result }) => {
    expect(spotlightGame(games, prefsOf({}, hidden ?? []))?.slug).toBe(result);
  });
});

describe('the filter record', () => {
  const base: LibraryFilter = { ...defaultFilter(), q: 'tet', ordine: 'nome' };

  it('resets the other chips and keeps search and order when a chip is chosen', () => {
    const inCollection = selectChip({ ...base, soloInstallati: true }, { collezione: 'rpg' });
    expect(inCollection).toEqual({ ...base, collezione: 'rpg' });
    expect(selectChip({ ...inCollection, nascosti: true })).toEqual(base);
  });

  it('knows when it filters', () => {
    expect(isFiltering(defaultFilter())).toBe(false);
    expect(isFiltering({ ...defaultFilter(), q: '   ', ordine: 'nome' })).toBe(false);
    expect(isFiltering({ ...defaultFilter(), q: 'a' })).toBe(true);
    expect(isFiltering({ ...defaultFilter(), nascosti: true })).toBe(true);
  });

  const fits: { name: string; filter: Partial<LibraryFilter>; hidden: number; result: Partial<LibraryFilter> }[] = [
    { name: 'a collection that exists stays', filter: { collezione: 'rpg' }, hidden: 0, result: { collezione: 'rpg' } },
    { name: 'a lost collection goes', filter: { collezione: 'gone' }, hidden: 0, result: { collezione: null } },
    { name: 'the hidden chip with nothing hidden goes', filter: { nascosti: true }, hidden: 0, result: { nascosti: false } },
    { name: 'the hidden chip with something hidden stays', filter: { nascosti: true }, hidden: 2, result: { nascosti: true } },
  ];
  it.each(fits)('fitFilter: $name', ({ filter, hidden, result }) => {
    const f = { ...base, ...filter };
    expect(fitFilter(f, prefsOf({ rpg: [] }), hidden)).toEqual({ ...f, ...result });
  });

  it('fitFilter returns a fitting filter itself', () => {
    expect(fitFilter(base, prefsOf(), 0)).toBe(base);
  });

  it('clears everything but the order', () => {
    expect(clearFilters({ ...base, collezione: 'rpg' })).toEqual({ ...defaultFilter(), ordine: 'nome' });
  });
});
