// Overviews as the native side sends them, for the browser tests.

import { gameView } from '../../src/lib/fixtures';

export const NOTICE = 'privacy-2026-11-06';

export interface OverviewOptions {
  state?: string;
  telemetry?: boolean | null;
  telemetry_version?: string | null;
  online?: boolean;
  lang?: string | null;
  name?: string | null;
  email?: string | null;
  expired?: boolean;
  launcher_update?: unknown;
  launcher_obsoleto?: string | null;
  keychain_ok?: boolean;
  news_unread?: number;
  games?: unknown[];
  steam_deck?: boolean;
}

export function game(slug: string, title: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { ...gameView({ slug, title, size: 1_200_000_000 }), ...extra };
}

export function overview(o: OverviewOptions = {}): Record<string, unknown> {
  return {
    version: '0.8.0',
    platform: 'linux-x64',
    online: o.online ?? true,
    sign_in: {
      state: o.state ?? 'online',
      name: o.name === undefined ? 'Giulia Ferri' : o.name,
      email: o.email === undefined ? 'giulia@example.org' : o.email,
      expired: o.expired ?? false,
    },
    settings: {
      lang: o.lang === undefined ? 'en' : o.lang,
      telemetry: o.telemetry === undefined ? true : o.telemetry,
      telemetry_version: o.telemetry_version === undefined ? NOTICE : o.telemetry_version,
      telemetry_synced: true,
      notifications: true,
      news_notifications: true,
      news_notified_at: null,
      news_read_at: null,
      launcher_notified_version: null,
      auto_update: true,
      update_window: null,
      download_kbps: null,
      cloud_saves: false,
    },
    library_dir: '/home/giulia/Vestrilo Games',
    games: o.games ?? [],
    launcher_update: o.launcher_update ?? null,
    launcher_obsoleto: o.launcher_obsoleto ?? null,
    keychain_ok: o.keychain_ok ?? true,
    library_prefs: { hidden: [], collections: [] },
    news_unread: o.news_unread ?? 0,
    sessione: { steam_deck: o.steam_deck ?? false, game_mode: false },
  };
}

/** The content-network root the page's build rewrites into the media scheme. */
export { CDN_ROOT as CDN } from '../../src/lib/media';

/** The overview with other library preferences. */
export function withPrefs(ov: Record<string, unknown>, prefs: { hidden: string[]; collections: { name: string; games: string[] }[] }) {
  return { ...ov, library_prefs: prefs };
}
