// What the game page's side panel says: the status line and the facts.
//
// Unlike the library tile, the page tells an update that waits for the game
// to close ("pending_switch") apart from one still to download, and an
// installed game whose version has not been checked yet from one that is
// known to be current.

import { formatBytes, formatPlaytime, relativeDay } from '../../lib/format';
import type { UiTextSet } from '../../lib/i18n';
import type { GameView } from '../../lib/types';

export type StatusKey = 'st_update' | 'st_pending' | 'st_up_to_date' | 'st_not_installed' | 'st_unknown';

export interface StatusLine {
  key: StatusKey;
  /** An amber dot for an update, teal otherwise. */
  amber: boolean;
}

export function statusLine(g: GameView): StatusLine {
  switch (g.status?.state) {
    case 'update_available':
      return { key: 'st_update', amber: true };
    case 'pending_switch':
      return { key: 'st_pending', amber: true };
    case 'up_to_date':
      return { key: 'st_up_to_date', amber: false };
    case 'not_installed':
      return { key: 'st_not_installed', amber: false };
    default:
      return { key: g.installed_version != null ? 'st_unknown' : 'st_not_installed', amber: false };
  }
}

export interface Fact {
  label: string;
  value: string;
}

/** The studio's label reads the same in every language. */
export const STUDIO = 'Studio';

export function gameFacts(g: GameView, t: UiTextSet, lang: string, now?: Date): Fact[] {
  const facts: Fact[] = [];
  const seconds = g.playtime?.seconds ?? 0;
  if (seconds > 0) facts.push({ label: t.play_time, value: formatPlaytime(seconds, lang) });
  if (g.playtime?.last_played) facts.push({ label: t.last_played, value: relativeDay(g.playtime.last_played, lang, now) });
  if (g.installed_version != null) facts.push({ label: t.installed_version, value: g.installed_version });
  const status = g.status;
  if (status && status.state !== 'pending_switch' && status.version) {
    facts.push({ label: t.latest_version, value: status.version });
  }
  if (status?.state === 'update_available') {
    facts.push({ label: t.download_size, value: formatBytes(status.download_bytes, lang) });
  }
  if ((g.size ?? 0) > 0) facts.push({ label: t.size, value: formatBytes(g.size, lang) });
  if (g.info?.developer) facts.push({ label: STUDIO, value: g.info.developer });
  return facts;
}

/** An update that waits for the game to close has nothing to retry. */
export function canRetry(code: string): boolean {
  return code !== 'running';
}

/** Screenshots shown in the gallery. */
export const GALLERY_MAX = 6;

/** The gallery: the first pictures, each address once (the gallery is keyed
 * by address, and a studio listing one twice must not stop the page). */
export function galleryOf<T extends { url: string }>(shots: readonly T[] | null | undefined): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const shot of shots ?? []) {
    if (out.length === GALLERY_MAX) break;
    if (typeof shot?.url !== 'string' || seen.has(shot.url)) continue;
    seen.add(shot.url);
    out.push(shot);
  }
  return out;
}
