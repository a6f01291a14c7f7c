// What a library tile says about its game: the status chip and the bar.
//
// The tile is read at a glance across a grid, so it names one thing, the
// most pressing: a game running, then a download, then a pause, then whether
// it is the account's at all, then its version state. A game whose new
// version waits for the game to close ("pending_switch") reads as an update
// here; its page tells the two apart.

import { percentOf } from '../../lib/format';
import type { UiTextSet } from '../../lib/i18n';
import type { GameView } from '../../lib/types';

/** The chip's colour: `ok` teal, `amber`, `live` and `job` on translucent teal, `muted`. */
export type Tone = 'ok' | 'amber' | 'live' | 'job' | 'muted';

export interface TileChip {
  text: string;
  tone: Tone;
}

export function tileChip(g: GameView, t: UiTextSet): TileChip {
  if (g.running) return { text: t.playing, tone: 'live' };
  if (g.job?.phase === 'queued') return { text: t.ph_queued, tone: 'muted' };
  if (g.job) return { text: `${Math.round(percentOf(g.job.done, g.job.total))}%`, tone: 'job' };
  if (g.paused) return { text: t.paused, tone: 'amber' };
  if (g.installed_version != null && !g.owned) return { text: t.st_not_owned, tone: 'muted' };
  const state = g.status?.state;
  if (state === 'update_available' || state === 'pending_switch') return { text: t.st_update, tone: 'amber' };
  if (state === 'up_to_date' || g.installed_version != null) return { text: t.st_up_to_date, tone: 'ok' };
  return { text: t.st_not_installed, tone: 'muted' };
}

export interface TileBar {
  /** From 0 to 100, not rounded: the bar's width animates. */
  percent: number;
  /** A paused download's bar is drawn dimmed. */
  dim: boolean;
}

export function tileBar(g: GameView): TileBar | null {
  if (g.job && g.job.phase !== 'queued') return { percent: percentOf(g.job.done, g.job.total), dim: false };
  if (g.paused) return { percent: percentOf(g.paused.done, g.paused.total), dim: true };
  return null;
}

/** "{title} — {chip}": what a screen reader hears for the tile. */
export function tileName(g: GameView, chip: TileChip): string {
  return `${g.title} — ${chip.text}`;
}
