// The downloads view's rules: every game with install work, in five groups,
// and the pause-all and resume-all walks.
//
// A game belongs to one group at most, the first that takes it: a running
// or queued job, then a pause, then a failure, then an update on offer. So a
// paused install whose last attempt failed reads as paused (resuming is what
// the user can do about it), and a failed update is listed as a failure, not
// as one more update.

import { errorText, type UiTextSet } from '../../lib/i18n';
import { formatBytes } from '../../lib/format';
import type { GameView } from '../../lib/types';

export type GroupName = 'active' | 'queue' | 'paused' | 'errors' | 'updates';

export const GROUP_TITLE = {
  active: 'dl_active',
  queue: 'dl_queue',
  paused: 'dl_paused',
  errors: 'dl_errors',
  updates: 'dl_updates',
} as const satisfies Record<GroupName, keyof UiTextSet>;

export interface Group {
  name: GroupName;
  games: GameView[];
}

/** The place of a game without one: after every game that has one. */
const NO_PLACE = 99;

const place = (g: GameView): number => g.queued ?? NO_PLACE;

function groupOf(g: GameView): GroupName | null {
  if (g.job) return g.job.phase === 'queued' ? 'queue' : 'active';
  if (g.paused) return 'paused';
  if (g.error) return 'errors';
  const state = g.status?.state;
  if (state === 'update_available' || state === 'pending_switch') return 'updates';
  return null;
}

/** The groups that have members, in the order they are shown. */
export function downloadGroups(games: readonly GameView[]): Group[] {
  const by: Record<GroupName, GameView[]> = { active: [], queue: [], paused: [], errors: [], updates: [] };
  for (const g of games) {
    const name = groupOf(g);
    if (name) by[name].push(g);
  }
  // A stable sort: games at the same place keep the overview's order.
  by.queue.sort((a, b) => place(a) - place(b));
  by.paused.sort((a, b) => place(a) - place(b));
  return (Object.keys(by) as GroupName[]).filter((n) => by[n].length > 0).map((n) => ({ name: n, games: by[n] }));
}

function members(groups: readonly Group[], name: GroupName): GameView[] {
  return groups.find((g) => g.name === name)?.games ?? [];
}

/** The running set: what pause-all stops. */
export function runningSet(groups: readonly Group[]): GameView[] {
  return [...members(groups, 'active'), ...members(groups, 'queue')];
}

export function pausedGames(groups: readonly Group[]): GameView[] {
  return members(groups, 'paused');
}

/** Runs one command and waits for it; a failure is the runner's to report, and never stops the walk. */
export type RunCommand = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/**
 * Pauses everything, one command at a time: the queue from its last place
 * to its first, so that no queued game starts in the gap left by the one
 * paused before it, then the running jobs.
 */
export async function pauseAll(groups: readonly Group[], run: RunCommand): Promise<void> {
  const order = [...members(groups, 'queue')].reverse().concat(members(groups, 'active'));
  for (const g of order) await run('pause', { slug: g.slug });
}

/** Resumes every paused game in its queue order, one command at a time. */
export async function resumeAll(groups: readonly Group[], run: RunCommand): Promise<void> {
  for (const g of members(groups, 'paused')) await run('resume', { slug: g.slug });
}

/** The muted line under a row's title. */
export function rowLine(g: GameView, t: UiTextSet, lang: string): string {
  if (g.error) return errorText(t, g.error.code);
  const status = g.status;
  if (status?.state === 'update_available') {
    return `${status.installed} → ${status.version} · ${formatBytes(status.download_bytes, lang)}`;
  }
  if (status?.state === 'pending_switch') return t.st_pending;
  if (status?.state === 'not_installed' && status.version) return `${t.version} ${status.version}`;
  return '';
}
