// The rules of a game's action block: which block shows, what its main
// button does, what its progress rows read, the download-rate estimate and
// the two-press cancel.
//
// The block is the one place that decides from a game's state what the user
// may do with it, so the library's spotlight, the game page, the downloads
// rows and the product page can never disagree. It never changes the game
// itself: every press is a command, and what the block shows next comes with
// the next overview or "progress" event. Everything here is pure or takes
// its clock and timers from the caller, so the rules are tested without a
// page and without waiting.

import { formatBytes, percentOf } from '../../lib/format';
import type { UiTextSet } from '../../lib/i18n';
import type { GameView, JobPhase, JobProgress } from '../../lib/types';

/** The game fields the block reads. */
export type ActionGame = Pick<
  GameView,
  'slug' | 'owned' | 'status' | 'installed_version' | 'running' | 'job' | 'paused' | 'queued'
> & { info?: { is_free?: boolean | null } | null };

export type Block = 'progress' | 'paused' | 'running' | 'not_in_library' | 'update' | 'play' | 'install';

/** The block to show; the first rule that holds decides. */
export function blockFor(g: ActionGame): Block {
  if (g.job) return 'progress';
  if (g.paused) return 'paused';
  if (g.running) return 'running';
  if (g.installed_version != null && !g.owned) return 'not_in_library';
  if (g.status?.state === 'update_available') return 'update';
  if (g.installed_version != null) return 'play';
  return 'install';
}

export type MainAction = 'none' | 'play' | 'install';

/** What the play and install buttons do. A game whose update waits for the
 * switch, or whose version is not checked yet, is still playable: only an
 * update on offer turns the press into an install. */
export function mainAction(g: ActionGame): MainAction {
  if (g.running) return 'none';
  const state = g.status?.state;
  if (state === 'up_to_date' || state === 'pending_switch') return 'play';
  if (g.installed_version != null && state !== 'update_available') return 'play';
  return 'install';
}

/** Whether the not-in-library block can add the game itself: a free game,
 * or one whose price the card does not say. */
export function canAddToLibrary(g: ActionGame): boolean {
  return g.info?.is_free !== false;
}

const PHASE_KEY = {
  queued: 'ph_queued',
  preparing: 'ph_preparing',
  downloading: 'ph_downloading',
  verifying: 'ph_verifying',
  installing: 'ph_installing',
} as const satisfies Record<JobPhase, keyof UiTextSet>;

/** The phase's text; an unknown phase reads as preparing rather than as nothing. */
export function phaseText(t: UiTextSet, phase: string): string {
  return t[PHASE_KEY[phase as JobPhase] ?? 'ph_preparing'];
}

/** The first row's title: the phase, and a queued job's place when others are ahead of it. */
export function progressTitle(t: UiTextSet, job: JobProgress, queued: number | null | undefined): string {
  const phase = phaseText(t, job.phase);
  if (job.phase === 'queued' && queued != null && queued > 0) return `${phase} · ${t.queue_pos(queued + 1)}`;
  return phase;
}

/** The amount at the right of the first row: bytes while downloading, a
 * percentage in the other phases, nothing while the total is unknown. */
export function progressAmount(job: JobProgress, lang: string): string | null {
  if (!(job.total > 0)) return null;
  if (job.phase === 'downloading') return `${formatBytes(job.done, lang)} / ${formatBytes(job.total, lang)}`;
  return `${Math.round(percentOf(job.done, job.total))}%`;
}

export type Fill = 'waiting' | 'indeterminate' | 'share';

/** How the bar fills: striped while queued, sliding while the total is unknown, else by share. */
export function progressFill(job: JobProgress): Fill {
  if (job.phase === 'queued') return 'waiting';
  if (!(job.total > 0)) return 'indeterminate';
  return 'share';
}

/** The paused block's amount: what is downloaded of the total, or alone
 * when the total was not known yet. */
export function pausedAmount(paused: { done: number; total: number }, lang: string): string | null {
  if (paused.total > 0) return `${formatBytes(paused.done, lang)} / ${formatBytes(paused.total, lang)}`;
  if (paused.done > 0) return formatBytes(paused.done, lang);
  return null;
}

/** How far back the rate looks. */
export const RATE_WINDOW_MS = 8000;
/** How long a download must have been watched before a rate is told. */
export const RATE_MIN_SPAN_MS = 1500;

export interface RateSample {
  /** The page's monotonic clock, in ms. */
  at: number;
  done: number;
}

export interface RateReading {
  /** Bytes per second. */
  rate: number;
  /** Seconds still to go at that rate. */
  remaining: number;
}

/**
 * The download rate over the last 8 s of "progress" events. The samples are
 * a plain list on purpose: adding one must not redraw anything, several
 * times a second per download; only the text it yields is shown.
 */
export class RateEstimate {
  private samples: RateSample[] = [];

  constructor(private readonly now: () => number = () => performance.now()) {}

  /**
   * Takes the job as it is now. Gives the new reading, null when the
   * estimate must be cleared (no download running), or undefined when the
   * shown estimate should stay as it is (too early to tell, or stalled).
   */
  observe(job: JobProgress | null | undefined): RateReading | null | undefined {
    if (!job || job.phase !== 'downloading') {
      this.samples = [];
      return null;
    }
    const now = this.now();
    this.samples.push({ at: now, done: job.done });
    this.samples = this.samples.filter((s) => now - s.at < RATE_WINDOW_MS);
    const first = this.samples[0];
    const span = now - first.at;
    const rate = span > RATE_MIN_SPAN_MS ? (job.done - first.done) / (span / 1000) : 0;
    if (!(rate > 0)) return undefined;
    return { rate, remaining: (job.total - job.done) / rate };
  }
}

/** "5 MB/s · 3 min left": minutes whenever there is at least one, else seconds. */
export function rateText(t: UiTextSet, lang: string, reading: RateReading): string {
  const minutes = Math.floor(reading.remaining / 60);
  const time = minutes > 0 ? `${minutes} min` : `${Math.round(reading.remaining % 60)} s`;
  return `${formatBytes(reading.rate, lang)}/s · ${t.remaining(time)}`;
}

/** How long a pressed cancel waits for its confirming press. */
export const CANCEL_CONFIRM_MS = 4000;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Cancelling deletes what was downloaded, so it takes two presses: the
 * first arms the button for 4 s, the second within that time cancels. A
 * confirming press leaves the pending timer to fire; it only disarms again.
 */
export class CancelConfirm {
  private timer: unknown;
  private isArmed = false;

  constructor(
    private readonly onArmed: (armed: boolean) => void,
    private readonly timers: Timers = realTimers,
  ) {}

  get armed(): boolean {
    return this.isArmed;
  }

  /** One press; true when this press confirms the cancel. */
  press(): boolean {
    if (this.isArmed) {
      this.set(false);
      return true;
    }
    this.set(true);
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = undefined;
      this.set(false);
    }, CANCEL_CONFIRM_MS);
    return false;
  }

  dispose(): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
  }

  private set(armed: boolean): void {
    this.isArmed = armed;
    this.onArmed(armed);
  }
}
