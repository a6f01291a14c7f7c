// The library's collections, hidden games and filters, as pure rules.
//
// Collections and hidden games are the account's library preferences, kept
// by the native side. The page never edits them in place: each change below
// is a function from the current preferences to new ones, handed to
// `UiStore.updateLibraryPrefs`, which runs it on whatever the previous change
// stored. A change that must be refused returns the very object it was given,
// and the store then sends nothing; every other change returns a new object,
// even when it happens to equal the old one, so the command still goes out.
//
// The native side checks the same collection rules again: the page applies
// them so that a create button can stay disabled while the name would fail,
// not as the last word.

import { foldText } from '../../lib/text';
import type { Collection, GameView, LibraryPrefs } from '../../lib/types';

/** At most this many collections per account. */
export const MAX_COLLECTIONS = 50;
/** A collection name's length, counted in code points, after white space is folded. */
export const MAX_NAME_POINTS = 40;

/** The three sort orders of the library, in the order the selector lists them. */
export const ORDERS = ['recenti', 'nome', 'dimensione'] as const;

/** The library's filter; of `collezione`, `soloInstallati` and `nascosti` at most one is set. */
export interface LibraryFilter {
  q: string;
  /** "recenti" (recently played), "nome" (name) or "dimensione" (size). */
  ordine: string;
  /** The selected collection's name. */
  collezione: string | null;
  /** Installed games only. */
  soloInstallati: boolean;
  /** Hidden games only. */
  nascosti: boolean;
}

export function defaultFilter(): LibraryFilter {
  return { q: '', ordine: 'recenti', collezione: null, soloInstallati: false, nascosti: false };
}

// Cc: C0 controls, DEL and the C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

/**
 * The name as it would be stored, or null when it is refused: white space
 * folded to single spaces, 1 to 40 code points, no control character, and no
 * other collection of that name when both are folded. The collection being
 * renamed (`oldName`, compared exactly) does not count against itself, so
 * "rpg" may become "RPG".
 */
export function cleanCollectionName(proposed: string, prefs: LibraryPrefs, oldName?: string): string | null {
  const name = proposed
    .split(/\s+/u)
    .filter((piece) => piece !== '')
    .join(' ');
  if (name === '' || Array.from(name).length > MAX_NAME_POINTS || CONTROL.test(name)) return null;
  const folded = foldText(name);
  const taken = prefs.collections.some((c) => c.name !== oldName && foldText(c.name) === folded);
  return taken ? null : name;
}

export function addCollection(prefs: LibraryPrefs, proposed: string, firstGame?: string): LibraryPrefs {
  if (prefs.collections.length >= MAX_COLLECTIONS) return prefs;
  const name = cleanCollectionName(proposed, prefs);
  if (name === null) return prefs;
  const games = firstGame === undefined ? [] : [firstGame];
  return { ...prefs, collections: [...prefs.collections, { name, games }] };
}

export function renameCollection(prefs: LibraryPrefs, oldName: string, proposed: string): LibraryPrefs {
  const name = cleanCollectionName(proposed, prefs, oldName);
  if (name === null) return prefs;
  return {
    ...prefs,
    collections: prefs.collections.map((c) => (c.name === oldName ? { ...c, name } : c)),
  };
}

export function deleteCollection(prefs: LibraryPrefs, name: string): LibraryPrefs {
  return { ...prefs, collections: prefs.collections.filter((c) => c.name !== name) };
}

export function setCollectionMember(prefs: LibraryPrefs, name: string, slug: string, member: boolean): LibraryPrefs {
  const change = (c: Collection): Collection => {
    if (c.name !== name) return c;
    const rest = c.games.filter((s) => s !== slug);
    if (!member) return { ...c, games: rest };
    return c.games.includes(slug) ? { ...c, games: [...c.games] } : { ...c, games: [...c.games, slug] };
  };
  return { ...prefs, collections: prefs.collections.map(change) };
}

export function setHidden(prefs: LibraryPrefs, slug: string, hidden: boolean): LibraryPrefs {
  const rest = prefs.hidden.filter((s) => s !== slug);
  if (hidden) rest.push(slug);
  // Code-unit order, the order the native side keeps the list in.
  rest.sort();
  return { ...prefs, hidden: rest };
}

/** The collection's games that the library shows: in the list, and not hidden. */
export function collectionCount(collection: Collection, games: readonly GameView[], prefs: LibraryPrefs): number {
  const slugs = new Set(games.map((g) => g.slug));
  const hidden = new Set(prefs.hidden);
  return collection.games.filter((s) => slugs.has(s) && !hidden.has(s)).length;
}

/** The games of the list whose slug is hidden; hidden slugs without a game do not count. */
export function hiddenCount(games: readonly GameView[], prefs: LibraryPrefs): number {
  const hidden = new Set(prefs.hidden);
  return games.filter((g) => hidden.has(g.slug)).length;
}

// Titles compare as people read them: "Game 2" before "Game 10", "émile"
// beside "Emile". Undefined locale: the web view's own.
const byTitle = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

function titleOrder(a: GameView, b: GameView): number {
  return byTitle.compare(a.title, b.title);
}

function lastPlayed(g: GameView): number {
  const text = g.playtime?.last_played;
  if (!text) return 0;
  const time = Date.parse(text);
  return Number.isNaN(time) ? 0 : time;
}

function installedFirst(a: GameView, b: GameView): number {
  return Number(b.installed_version != null) - Number(a.installed_version != null);
}

function compareFor(ordine: string): (a: GameView, b: GameView) => number {
  switch (ordine) {
    case 'nome':
      return titleOrder;
    case 'dimensione':
      return (a, b) => (b.size ?? 0) - (a.size ?? 0) || titleOrder(a, b);
    default:
      return (a, b) => lastPlayed(b) - lastPlayed(a) || installedFirst(a, b) || titleOrder(a, b);
  }
}

/** The games to show for a filter, filtered and sorted (the sort is stable). */
export function filterLibrary(games: readonly GameView[], filter: LibraryFilter, prefs: LibraryPrefs): GameView[] {
  const term = foldText(filter.q.trim());
  const hidden = new Set(prefs.hidden);
  const members =
    filter.collezione === null
      ? null
      : new Set(prefs.collections.find((c) => c.name === filter.collezione)?.games ?? []);
  const kept = games.filter(
    (g) =>
      hidden.has(g.slug) === filter.nascosti &&
      (!filter.soloInstallati || g.installed_version != null) &&
      (members === null || members.has(g.slug)) &&
      (term === '' || foldText(g.title).includes(term) || g.slug.includes(term)),
  );
  return kept.sort(compareFor(filter.ordine));
}

/**
 * The game the library puts in its spotlight: among the games not hidden,
 * one being installed or queued, else one with an update, else the most
 * recently played installed one, else the first.
 */
export function spotlightGame(games: readonly GameView[], prefs: LibraryPrefs): GameView | undefined {
  const hidden = new Set(prefs.hidden);
  const visible = games.filter((g) => !hidden.has(g.slug));
  return (
    visible.find((g) => g.job != null) ??
    visible.find((g) => g.status?.state === 'update_available') ??
    filterLibrary(visible, { ...defaultFilter(), soloInstallati: true }, prefs)[0] ??
    visible[0]
  );
}

/** Whether the filter narrows what the library shows (the spotlight then steps aside). */
export function isFiltering(filter: LibraryFilter): boolean {
  return filter.q.trim() !== '' || filter.soloInstallati || filter.collezione !== null || filter.nascosti;
}

export type ChipPatch = Partial<Pick<LibraryFilter, 'collezione' | 'soloInstallati' | 'nascosti'>>;

/** A chip chosen: the other two chip fields cleared, the search and the order kept. */
export function selectChip(filter: LibraryFilter, patch: ChipPatch = {}): LibraryFilter {
  return { ...filter, soloInstallati: false, collezione: null, nascosti: false, ...patch };
}

/**
 * The filter made to fit the preferences: a collection that no longer exists
 * (deleted, renamed, a save that failed) and a hidden chip with nothing left
 * to show both give way to all games. Returns the filter itself when it fits.
 */
export function fitFilter(filter: LibraryFilter, prefs: LibraryPrefs, hidden: number): LibraryFilter {
  const lost = filter.collezione !== null && !prefs.collections.some((c) => c.name === filter.collezione);
  const empty = filter.nascosti && hidden === 0;
  if (!lost && !empty) return filter;
  return { ...filter, collezione: lost ? null : filter.collezione, nascosti: empty ? false : filter.nascosti };
}

/** The empty-state button: the defaults, the chosen order kept. */
export function clearFilters(filter: LibraryFilter): LibraryFilter {
  return { ...defaultFilter(), ordine: filter.ordine };
}
