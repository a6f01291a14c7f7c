// Records as the native side sends them, for the logic and component tests and, through
// tests/browser/fixtures.ts, the browser tests.

import type { Collection, GameView, LibraryPrefs } from './types';

/** An installed, owned game, up to date, with no work; `extra` changes what a test needs. */
export function gameView(extra: Partial<GameView> = {}): GameView {
  return {
    slug: 'lumen-drift',
    title: 'Lumen Drift',
    info: null,
    owned: true,
    status: { state: 'up_to_date', version: '1.0.0' },
    installed_version: '1.0.0',
    size: null,
    running: false,
    job: null,
    paused: null,
    queued: null,
    error: null,
    source: 'api',
    playtime: null,
    saves_alert: null,
    ...extra,
  };
}

/** A game of the account with nothing known yet: not installed, no status. */
export function bareGame(slug: string, title: string = slug, extra: Partial<GameView> = {}): GameView {
  return gameView({ slug, title, status: null, installed_version: null, source: null, ...extra });
}

/** Library preferences from collection names and their games, and the hidden slugs. */
export function prefsOf(collections: Record<string, string[]> = {}, hidden: string[] = []): LibraryPrefs {
  const list: Collection[] = Object.entries(collections).map(([name, games]) => ({ name, games }));
  return { hidden, collections: list };
}
