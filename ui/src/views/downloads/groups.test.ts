import { describe, expect, it } from 'vitest';
import { gameView } from '../../lib/fixtures';
import { en } from '../../lib/i18n/en';
import { it as itTexts } from '../../lib/i18n/it';
import type { GameView, JobProgress } from '../../lib/types';
import { downloadGroups, pauseAll, pausedGames, resumeAll, rowLine, runningSet, type GroupName } from './groups';

const t = en.ui;

function game(slug: string, extra: Partial<GameView> = {}): GameView {
  return gameView({ slug, title: slug, ...extra });
}

const job = (phase: JobProgress['phase']): JobProgress => ({ phase, done: 0, total: 0 });
const update = { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 1_500_000 } as const;
const failed = { code: 'no_space', message: 'spazio' };

/** The groups as name: slugs, for comparison. */
function shape(games: GameView[]): Record<string, string[]> {
  return Object.fromEntries(downloadGroups(games).map((g) => [g.name, g.games.map((x) => x.slug)]));
}

describe('download groups', () => {
  it('has no group when nothing has work', () => {
    expect(downloadGroups([game('a'), game('b', { status: null })])).toEqual([]);
  });

  const cases: [string, Partial<GameView>, GroupName | null][] = [
    ['a downloading job', { job: job('downloading'), paused: { done: 1, total: 2 }, error: failed }, 'active'],
    ['a preparing job', { job: job('preparing') }, 'active'],
    ['a verifying job', { job: job('verifying'), status: update }, 'active'],
    ['a queued job', { job: job('queued'), queued: 1 }, 'queue'],
    ['a pause after a failure', { paused: { done: 1, total: 2 }, error: failed }, 'paused'],
    ['a failure on an update', { error: failed, status: update }, 'errors'],
    ['an update on offer', { status: update }, 'updates'],
    ['an update waiting for its switch', { status: { state: 'pending_switch', installed: '1.0.0' } }, 'updates'],
    ['a game up to date', {}, null],
    ['a game not installed', { installed_version: null, status: { state: 'not_installed', version: '1.0.0', size: 9 } }, null],
  ];
  it.each(cases)('%s goes under %s', (_name, extra, group) => {
    const groups = downloadGroups([game('x', extra)]);
    expect(groups.map((g) => g.name)).toEqual(group ? [group] : []);
  });

  it('shows the groups in their order, the queue and the pauses by place', () => {
    const games = [
      game('upd', { status: update }),
      game('err', { error: failed }),
      game('q-none', { job: job('queued') }),
      game('q2', { job: job('queued'), queued: 2 }),
      game('run-1', { job: job('downloading'), queued: 0 }),
      game('q1', { job: job('queued'), queued: 1 }),
      game('p-none', { paused: { done: 0, total: 0 } }),
      game('p3', { paused: { done: 0, total: 0 }, queued: 3 }),
      game('run-2', { job: job('installing') }),
    ];
    expect(shape(games)).toEqual({
      active: ['run-1', 'run-2'],
      queue: ['q1', 'q2', 'q-none'],
      paused: ['p3', 'p-none'],
      errors: ['err'],
      updates: ['upd'],
    });
    expect(downloadGroups(games).map((g) => g.name)).toEqual(['active', 'queue', 'paused', 'errors', 'updates']);
    const groups = downloadGroups(games);
    expect(runningSet(groups).map((g) => g.slug)).toEqual(['run-1', 'run-2', 'q1', 'q2', 'q-none']);
    expect(pausedGames(groups).map((g) => g.slug)).toEqual(['p3', 'p-none']);
  });
});

describe('pause all and resume all', () => {
  /** A runner that records and lets each command finish before the next starts. */
  function recorder(failing: string[] = []) {
    const sent: string[] = [];
    let inFlight = 0;
    const run = async (cmd: string, args: Record<string, unknown>) => {
      expect(inFlight).toBe(0);
      inFlight++;
      sent.push(`${cmd} ${String(args.slug)}`);
      await Promise.resolve();
      inFlight--;
      // A failure is the runner's toast; it gives no result, it does not throw.
      return failing.includes(String(args.slug)) ? undefined : null;
    };
    return { sent, run };
  }

  it('pauses the queue from its last place, then the running job', async () => {
    const groups = downloadGroups([
      game('active', { job: job('downloading') }),
      game('first', { job: job('queued'), queued: 1 }),
      game('second', { job: job('queued'), queued: 2 }),
      game('resting', { paused: { done: 1, total: 2 } }),
    ]);
    const r = recorder(['second']);
    await pauseAll(groups, r.run);
    expect(r.sent).toEqual(['pause second', 'pause first', 'pause active']);
  });

  it('resumes the paused games in their order, past a failing one', async () => {
    const groups = downloadGroups([
      game('b', { paused: { done: 1, total: 2 }, queued: 2 }),
      game('a', { paused: { done: 1, total: 2 }, queued: 1 }),
      game('c', { paused: { done: 1, total: 2 } }),
      game('busy', { job: job('downloading') }),
    ]);
    const r = recorder(['a']);
    await resumeAll(groups, r.run);
    expect(r.sent).toEqual(['resume a', 'resume b', 'resume c']);
  });
});

describe('the line under a row', () => {
  it.each([
    ['an error', { error: failed, status: update }, t.err_no_space],
    ['an unknown error code', { error: { code: 'strano', message: '' } }, t.err_generic],
    ['an update', { status: update }, '1.0.0 → 1.1.0 · 1.5 MB'],
    ['a pending switch', { status: { state: 'pending_switch', installed: '1.0.0' } }, t.st_pending],
    ['a version to install', { status: { state: 'not_installed', version: '2.0.0', size: 1 } }, `${t.version} 2.0.0`],
    ['nothing to install', { status: { state: 'not_installed', version: null, size: null } }, ''],
    ['up to date', {}, ''],
    ['no status', { status: null }, ''],
  ] as [string, Partial<GameView>, string][])('%s reads %s', (_name, extra, line) => {
    expect(rowLine(game('x', extra), t, 'en')).toBe(line);
  });

  it('formats the size in the interface language', () => {
    expect(rowLine(game('x', { status: update }), itTexts.ui, 'it')).toBe('1.0.0 → 1.1.0 · 1,5 MB');
  });
});
