// Games and preferences as the overview carries them, for the views' tests.

import type { Collection, GameView, LibraryPrefs } from './types';

/** An owned game that is not installed, with nothing going on; `extra` overrides. */
export function gameView(slug: string, title: string = slug, extra: Partial<GameView> = {}): GameView {
  return {
    slug,
    title,
    info: null,
    owned: true,
    status: null,
    installed_version: null,
    size: null,
    running: false,
    job: null,
    paused: null,
    queued: null,
    error: null,
    source: null,
    playtime: null,
    saves_alert: null,
    ...extra,
  };
}

export function prefsOf(collections: Record<string, string[]> = {}, hidden: string[] = []): LibraryPrefs {
  const list: Collection[] = Object.entries(collections).map(([name, games]) => ({ name, games }));
  return { hidden, collections: list };
}
