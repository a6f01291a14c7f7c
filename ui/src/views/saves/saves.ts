// Cloud saves as the game page's panel and the conflict dialog show them:
// the status line and its warning, which actions fit, the two formatting
// rules both share, and the three ways out of a conflict.
//
// Both components only read `saves_status` and act through `saves_resolve`
// and `saves_delete`; every reply is a fresh `SaveStatus`, so neither keeps
// anything the native side has not said.

import { formatBytes } from '../../lib/format';
import { localeOf, type UiTextSet } from '../../lib/i18n';
import type { SavesConflict } from '../../lib/store.svelte';
import type { GameView } from '../../lib/types';

export type SaveState =
  | 'off'
  | 'undeclared'
  | 'offline'
  | 'too_big'
  | 'empty'
  | 'to_upload'
  | 'to_download'
  | 'conflict'
  | 'synced';

export type SaveAlert = 'conflict' | 'full' | 'too_big' | 'pending';

export interface SaveMeta {
  files: number;
  /** Bytes. */
  size: number;
  /** Unix seconds. */
  saved_at: number;
  platform: string;
  previous?: { saved_at: number } | null;
}

/** The reply of the three saves commands, as far as the page reads it. */
export interface SaveStatus {
  declared: boolean;
  state: SaveState | string;
  alert: SaveAlert | null;
  cloud: SaveMeta | null;
  local_files: number;
  local_bytes: number;
  /** Unix seconds. */
  local_modified: number | null;
}

export type SavesLineKey =
  | 'saves_full'
  | 'saves_too_big'
  | 'saves_pending'
  | 'saves_off'
  | 'saves_offline'
  | 'saves_empty'
  | 'saves_to_upload'
  | 'saves_to_download'
  | 'saves_conflict'
  | 'saves_synced';

export interface SavesLine {
  key: SavesLineKey;
  /** Amber: something needs the user. */
  warning: boolean;
  icon: 'check' | 'alert' | null;
}

const STATE_LINES: Readonly<Record<string, SavesLineKey>> = {
  off: 'saves_off',
  offline: 'saves_offline',
  too_big: 'saves_too_big',
  empty: 'saves_empty',
  to_upload: 'saves_to_upload',
  to_download: 'saves_to_download',
  conflict: 'saves_conflict',
};

/**
 * The panel's status line. An alert of the status (else the game's own)
 * speaks first, because it says why the state cannot move on; a "conflict"
 * alert has no line of its own, the state already says it.
 */
export function savesLine(status: SaveStatus, gameAlert: GameView['saves_alert'] = null): SavesLine {
  const alert = status.alert ?? gameAlert;
  let key: SavesLineKey;
  if (alert === 'full') key = 'saves_full';
  else if (alert === 'too_big') key = 'saves_too_big';
  else if (alert === 'pending') key = 'saves_pending';
  else key = STATE_LINES[status.state] ?? 'saves_synced';
  const warning = status.state === 'conflict' || status.state === 'too_big' || alert === 'full' || alert === 'too_big';
  const icon = status.state === 'synced' ? 'check' : warning ? 'alert' : null;
  return { key, warning, icon };
}

/** The panel's actions: enable, choose a side, confirm a deletion, the cloud links, or none. */
export type PanelActions = 'enable' | 'choose' | 'confirm_delete' | 'cloud' | 'none';

export function panelActions(status: SaveStatus, running: boolean, confirming: boolean): PanelActions {
  if (status.state === 'off') return 'enable';
  if (status.state === 'conflict') return 'choose';
  if (status.cloud && !running) return confirming ? 'confirm_delete' : 'cloud';
  return 'none';
}

/** A save time: Unix seconds as a medium date and a short time in the language. */
export function saveTime(seconds: number | null | undefined, lang: string): string {
  if (seconds == null || !Number.isFinite(seconds)) return '';
  return new Intl.DateTimeFormat(localeOf(lang), { dateStyle: 'medium', timeStyle: 'short' }).format(seconds * 1000);
}

/** The system a cloud save was made on, by the start of its platform name. */
export function savesPlatform(platform: string | null | undefined): string {
  const name = platform ?? '';
  if (name.startsWith('windows')) return 'Windows';
  if (name.startsWith('linux')) return 'Linux';
  if (name.startsWith('macos')) return 'macOS';
  return name;
}

/** "3 files · 1.2 MB" for a side of the saves. */
export function filesLine(t: UiTextSet, files: number, bytes: number, lang: string): string {
  return `${t.saves_files(files)} · ${formatBytes(bytes, lang)}`;
}

/** Which of the dialog's choices can be pressed now. */
export interface DialogChoices {
  keepLocal: boolean;
  useCloud: boolean;
  /** Play now with this computer's saves: offered only when a launch waits. */
  later: boolean;
}

export function dialogChoices(status: SaveStatus | null, busy: boolean, conflict: SavesConflict | null): DialogChoices {
  return {
    keepLocal: !busy && status !== null && status.local_files > 0,
    useCloud: !busy && status?.cloud != null,
    later: conflict?.play === true,
  };
}

/** What the dialog needs of the store. */
export interface ConflictStore {
  savesConflict: SavesConflict | null;
  run<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined>;
  play(slug: string, senzaSalvataggi?: boolean): Promise<void>;
}

/**
 * Settles a conflict with one side. Without a reply (its toast says why)
 * the dialog stays open; with one it closes, and a launch that was refused
 * is made again, whose saves check now passes. True when it closed.
 */
export async function resolveConflict(store: ConflictStore, choice: 'local' | 'cloud'): Promise<boolean> {
  const conflict = store.savesConflict;
  if (!conflict) return false;
  const reply = await store.run('saves_resolve', { slug: conflict.slug, choice });
  if (reply === undefined) return false;
  store.savesConflict = null;
  if (conflict.play) await store.play(conflict.slug);
  return true;
}

/** Plays now with this computer's saves, skipping the check; the conflict waits in the panel. */
export async function playLater(store: ConflictStore): Promise<void> {
  const conflict = store.savesConflict;
  if (!conflict) return;
  store.savesConflict = null;
  await store.play(conflict.slug, true);
}
