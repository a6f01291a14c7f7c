// The shapes the native side sends to the page, as far as the front end reads
// them. Absent optional values arrive as null, never omitted; the optional
// marks below are there only because older or partial payloads (and tests)
// may leave keys out, and every reader copes with that.

import type { CommandError } from './bridge';

export type { CommandError };

export interface Media {
  url: string;
  width?: number | null;
  height?: number | null;
  alt?: string | null;
}

/** The store's product card of a game in the overview. */
export interface ProductInfo {
  cover?: Media | null;
  capsule?: Media | null;
  hero?: Media | null;
  logo?: Media | null;
  accent_color?: string | null;
  tagline?: string | null;
  description_md?: string | null;
  screenshots?: Media[] | null;
  developer?: string | null;
  is_free?: boolean | null;
}

export type GameStatus =
  | { state: 'not_installed'; version: string | null; size: number | null }
  | { state: 'up_to_date'; version: string }
  | { state: 'update_available'; installed: string; version: string; download_bytes: number }
  | { state: 'pending_switch'; installed: string };

export type JobPhase = 'queued' | 'preparing' | 'downloading' | 'verifying' | 'installing';

export interface JobProgress {
  phase: JobPhase;
  /** Bytes while downloading; otherwise a count the phase chooses. */
  done: number;
  total: number;
}

export interface GameView {
  slug: string;
  title: string;
  info: ProductInfo | null;
  owned: boolean;
  status: GameStatus | null;
  installed_version: string | null;
  size: number | null;
  running: boolean;
  job: JobProgress | null;
  paused: { done: number; total: number } | null;
  /** Place in the install queue, counted from 0. */
  queued: number | null;
  error: CommandError | null;
  source: 'api' | 'cdn' | null;
  playtime: { seconds: number; sessions: number; last_played: string | null } | null;
  saves_alert: 'conflict' | 'full' | 'too_big' | 'pending' | null;
}

export interface Collection {
  name: string;
  games: string[];
}

export interface LibraryPrefs {
  /** Product slugs, sorted. */
  hidden: string[];
  collections: Collection[];
}

export interface UpdateWindow {
  /** From (the first hour in). */
  dalle: number;
  /** To (the first hour out). */
  alle: number;
}

export interface Settings {
  lang?: string | null;
  telemetry?: boolean | null;
  telemetry_version?: string | null;
  notifications?: boolean;
  news_notifications?: boolean;
  auto_update?: boolean;
  update_window?: UpdateWindow | null;
  /** Kilobytes (of 1000 bytes) per second; null is no limit. */
  download_kbps?: number | null;
  cloud_saves?: boolean;
  [key: string]: unknown;
}

/** The argument `patch` of `set_settings`: every key optional. */
export interface SettingsPatch {
  lang?: string;
  auto_update?: boolean;
  cloud_saves?: boolean;
  download_kbps?: number;
  update_window?: UpdateWindow;
  notifications?: boolean;
  news_notifications?: boolean;
}

export type SignInState = 'checking' | 'signed_out' | 'online' | 'offline';

export interface SignIn {
  state: SignInState;
  name: string | null;
  email: string | null;
  expired: boolean;
}

export interface LauncherUpdateView {
  version: string;
  state: 'available' | 'manual' | 'installing' | 'error' | string;
  error: string | null;
}

export interface Overview {
  /** Its number: one numbered after a change shows it, so the highest is the newest. */
  order?: number;
  version: string;
  platform: string;
  online: boolean;
  sign_in: SignIn;
  settings: Settings;
  library_dir: string;
  games: GameView[];
  launcher_update: LauncherUpdateView | null;
  /** Obsolete launcher: the version the API asked for, or null. */
  launcher_obsoleto: string | null;
  keychain_ok: boolean;
  library_prefs: LibraryPrefs;
  news_unread: number;
  /** The session kind, detected once per run. */
  sessione: { steam_deck: boolean; game_mode: boolean };
}

/** A partial catalogue query, given to the catalogue view as its first query. */
export interface CatalogQuery {
  q?: string;
  categories?: string[];
  sort?: string;
  kind?: string;
  free?: boolean;
}

export type ViewName =
  | 'library'
  | 'game'
  | 'store'
  | 'catalog'
  | 'product'
  | 'news'
  | 'friends'
  | 'notifications'
  | 'downloads'
  | 'settings';

/** Names one of the ten views: `slug` for "game", "product" and "news", `query` for "catalog". */
export interface ViewRef {
  name: ViewName;
  slug?: string;
  query?: CatalogQuery;
}
