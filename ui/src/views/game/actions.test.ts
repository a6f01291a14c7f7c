import { describe, expect, it } from 'vitest';
import { en } from '../../lib/i18n/en';
import { it as itTexts } from '../../lib/i18n/it';
import type { JobProgress } from '../../lib/types';
import {
  CANCEL_CONFIRM_MS,
  CancelConfirm,
  RateEstimate,
  blockFor,
  canAddToLibrary,
  mainAction,
  pausedAmount,
  progressAmount,
  progressFill,
  progressTitle,
  rateText,
  type ActionGame,
  type Block,
  type MainAction,
  type RateReading,
  type Timers,
} from './actions';

const t = en.ui;

function game(extra: Partial<ActionGame> = {}): ActionGame {
  return {
    slug: 'lumen-drift',
    owned: true,
    status: { state: 'up_to_date', version: '1.0.0' },
    installed_version: '1.0.0',
    running: false,
    job: null,
    paused: null,
    queued: null,
    info: null,
    ...extra,
  };
}

const update = { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 5 } as const;
const notInstalled = { state: 'not_installed', version: '1.0.0', size: 10 } as const;
const downloading: JobProgress = { phase: 'downloading', done: 1, total: 2 };

describe('the block shown', () => {
  const cases: [string, Partial<ActionGame>, Block, MainAction][] = [
    ['a job', { job: downloading, paused: { done: 1, total: 2 }, running: true }, 'progress', 'none'],
    ['a paused install', { paused: { done: 1, total: 2 }, running: true }, 'paused', 'none'],
    ['a running game', { running: true, owned: false }, 'running', 'none'],
    ['installed but not owned', { owned: false, status: update }, 'not_in_library', 'install'],
    ['an update on offer', { status: update }, 'update', 'install'],
    ['up to date', {}, 'play', 'play'],
    ['waiting for its switch', { status: { state: 'pending_switch', installed: '1.0.0' } }, 'play', 'play'],
    ['installed, version not checked', { status: null }, 'play', 'play'],
    ['not installed', { installed_version: null, status: notInstalled }, 'install', 'install'],
    ['not installed, no status', { installed_version: null, status: null }, 'install', 'install'],
  ];
  it.each(cases)('%s', (_name, extra, block, action) => {
    expect(blockFor(game(extra))).toBe(block);
    expect(mainAction(game(extra))).toBe(action);
  });

  it.each([
    [undefined, true],
    [null, true],
    [true, true],
    [false, false],
  ])('a game with is_free %s can be added to the library: %s', (isFree, can) => {
    expect(canAddToLibrary(game({ info: isFree === undefined ? {} : { is_free: isFree } }))).toBe(can);
    expect(canAddToLibrary(game({ info: null }))).toBe(true);
  });
});

describe('the progress rows', () => {
  it.each([
    [{ phase: 'queued', done: 0, total: 0 }, 2, `${t.ph_queued} · ${t.queue_pos(3)}`],
    [{ phase: 'queued', done: 0, total: 0 }, 0, t.ph_queued],
    [{ phase: 'queued', done: 0, total: 0 }, null, t.ph_queued],
    [{ phase: 'preparing', done: 0, total: 0 }, 3, t.ph_preparing],
    [{ phase: 'downloading', done: 0, total: 0 }, 1, t.ph_downloading],
    [{ phase: 'verifying', done: 0, total: 0 }, null, t.ph_verifying],
    [{ phase: 'installing', done: 0, total: 0 }, null, t.ph_installing],
  ] as [JobProgress, number | null, string][])('%o at place %s reads %s', (job, queued, title) => {
    expect(progressTitle(t, job, queued)).toBe(title);
  });

  it('says the place in Italian too', () => {
    expect(progressTitle(itTexts.ui, { phase: 'queued', done: 0, total: 0 }, 2)).toBe(
      `${itTexts.ui.ph_queued} · ${itTexts.ui.queue_pos(3)}`,
    );
  });

  it.each([
    [{ phase: 'downloading', done: 1_200_000_000, total: 3_400_000_000 }, '1.2 GB / 3.4 GB', 'share'],
    [{ phase: 'verifying', done: 1, total: 3 }, '33%', 'share'],
    [{ phase: 'installing', done: 2, total: 3 }, '67%', 'share'],
    [{ phase: 'preparing', done: 0, total: 0 }, null, 'indeterminate'],
    [{ phase: 'downloading', done: 5, total: 0 }, null, 'indeterminate'],
    [{ phase: 'queued', done: 0, total: 0 }, null, 'waiting'],
    [{ phase: 'queued', done: 1, total: 4 }, '25%', 'waiting'],
  ] as [JobProgress, string | null, string][])('%o reads %s with a %s fill', (job, amount, fill) => {
    expect(progressAmount(job, 'en')).toBe(amount);
    expect(progressFill(job)).toBe(fill);
  });

  it('formats the amount in the interface language', () => {
    expect(progressAmount({ phase: 'downloading', done: 1_200_000_000, total: 3_400_000_000 }, 'it')).toBe(
      '1,2 GB / 3,4 GB',
    );
  });

  it.each([
    [{ done: 500_000_000, total: 1_000_000_000 }, '500 MB / 1 GB'],
    [{ done: 2_500_000, total: 0 }, '2.5 MB'],
    [{ done: 0, total: 0 }, null],
  ])('a pause at %o reads %s', (paused, amount) => {
    expect(pausedAmount(paused, 'en')).toBe(amount);
  });
});

/** A clock the test moves by hand. */
function clock(): { now: () => number; at: (ms: number) => void } {
  let ms = 0;
  return { now: () => ms, at: (v) => (ms = v) };
}

const dl = (done: number, total = done + 290_000_000): JobProgress => ({ phase: 'downloading', done, total });

describe('the download-rate estimate', () => {
  it('tells nothing before 1.5 s, then the rate over the samples', () => {
    const c = clock();
    const rate = new RateEstimate(c.now);
    c.at(0);
    expect(rate.observe(dl(0, 300_000_000))).toBeUndefined();
    c.at(1000);
    expect(rate.observe(dl(5_000_000, 300_000_000))).toBeUndefined();
    c.at(2000);
    const reading = rate.observe(dl(10_000_000, 300_000_000));
    expect(reading).toEqual({ rate: 5_000_000, remaining: 58 });
    expect(rateText(t, 'en', reading!)).toBe(`5 MB/s · ${t.remaining('58 s')}`);
  });

  it('counts minutes with 900 MB still to come', () => {
    const c = clock();
    const rate = new RateEstimate(c.now);
    rate.observe(dl(0));
    c.at(2000);
    const reading = rate.observe({ phase: 'downloading', done: 10_000_000, total: 910_000_000 });
    expect(reading?.remaining).toBe(180);
    expect(rateText(t, 'en', reading!)).toBe(`5 MB/s · ${t.remaining('3 min')}`);
  });

  it.each([
    [45.6, '46 s'],
    [60, '1 min'],
    [119.6, '1 min'],
    [0.4, '0 s'],
    [181, '3 min'],
  ])('a remaining time of %s s reads %s', (remaining, time) => {
    const reading: RateReading = { rate: 5_000_000, remaining };
    expect(rateText(t, 'en', reading)).toBe(`5 MB/s · ${t.remaining(time)}`);
  });

  it('words the time in the interface language', () => {
    expect(rateText(itTexts.ui, 'it', { rate: 1_500_000, remaining: 30 })).toBe(
      `1,5 MB/s · ${itTexts.ui.remaining('30 s')}`,
    );
  });

  it('averages over the last 8 s only', () => {
    const c = clock();
    const rate = new RateEstimate(c.now);
    // 1 MB/s for the first 8 s, then 10 MB/s.
    for (let s = 0; s <= 8; s++) {
      c.at(s * 1000);
      rate.observe(dl(s * 1_000_000));
    }
    for (let s = 9; s <= 16; s++) {
      c.at(s * 1000);
      rate.observe(dl(8_000_000 + (s - 8) * 10_000_000));
    }
    c.at(17_000);
    // The sample of 9 s is the oldest left: 9 s is 8 s before 17 s and goes.
    const reading = rate.observe(dl(8_000_000 + 9 * 10_000_000));
    expect(reading?.rate).toBe(10_000_000);
  });

  it('keeps the last estimate while stalled, and clears it when the phase changes', () => {
    const c = clock();
    const rate = new RateEstimate(c.now);
    rate.observe(dl(0));
    c.at(2000);
    expect(rate.observe(dl(10_000_000))).toBeDefined();
    // No more bytes: the average falls while the sample of 0 s is in the
    // window, then only stalled samples are left and the estimate stays.
    let last = Infinity;
    for (let ms = 3000; ms < 8000; ms += 1000) {
      c.at(ms);
      const reading = rate.observe(dl(10_000_000));
      expect(reading!.rate).toBeLessThan(last);
      last = reading!.rate;
    }
    for (let ms = 8000; ms <= 20_000; ms += 1000) {
      c.at(ms);
      expect(rate.observe(dl(10_000_000))).toBeUndefined();
    }
    expect(rate.observe({ phase: 'verifying', done: 0, total: 10 })).toBeNull();
    expect(rate.observe(null)).toBeNull();
    // A new download starts from scratch: no estimate before 1.5 s again.
    c.at(21_000);
    expect(rate.observe(dl(0))).toBeUndefined();
    c.at(22_000);
    expect(rate.observe(dl(50_000_000))).toBeUndefined();
  });
});

/** Timers the test fires by hand. */
class ManualTimers implements Timers {
  now = 0;
  private pending = new Map<number, { at: number; fn: () => void }>();
  private next = 1;

  set(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { at: this.now + ms, fn });
    return id;
  }
  clear(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  advance(ms: number): void {
    this.now += ms;
    for (const [id, p] of [...this.pending].sort((a, b) => a[1].at - b[1].at)) {
      if (p.at > this.now) continue;
      this.pending.delete(id);
      p.fn();
    }
  }
  get count(): number {
    return this.pending.size;
  }
}

describe('the two-press cancel', () => {
  it('arms on the first press and disarms by itself after 4 s', () => {
    const timers = new ManualTimers();
    const seen: boolean[] = [];
    const confirm = new CancelConfirm((armed) => seen.push(armed), timers);
    expect(confirm.press()).toBe(false);
    expect(confirm.armed).toBe(true);
    timers.advance(CANCEL_CONFIRM_MS - 1);
    expect(confirm.armed).toBe(true);
    timers.advance(1);
    expect(confirm.armed).toBe(false);
    expect(seen).toEqual([true, false]);
  });

  it('cancels on a second press within 4 s; the timer left behind only disarms', () => {
    const timers = new ManualTimers();
    const confirm = new CancelConfirm(() => undefined, timers);
    confirm.press();
    timers.advance(3000);
    expect(confirm.press()).toBe(true);
    expect(confirm.armed).toBe(false);
    expect(timers.count).toBe(1);
    timers.advance(1000);
    expect(confirm.armed).toBe(false);
    expect(timers.count).toBe(0);
  });

  it('arming again restarts the wait', () => {
    const timers = new ManualTimers();
    const confirm = new CancelConfirm(() => undefined, timers);
    confirm.press();
    timers.advance(5000);
    expect(confirm.armed).toBe(false);
    confirm.press();
    timers.advance(3999);
    expect(confirm.press()).toBe(true);
    // Armed once more right after a confirm: a fresh 4 s, not the old timer's rest.
    confirm.press();
    timers.advance(1);
    expect(confirm.armed).toBe(true);
    expect(timers.count).toBe(1);
    timers.advance(CANCEL_CONFIRM_MS);
    expect(confirm.armed).toBe(false);
  });

  it('leaves no timer behind when disposed', () => {
    const timers = new ManualTimers();
    const confirm = new CancelConfirm(() => undefined, timers);
    confirm.press();
    confirm.dispose();
    expect(timers.count).toBe(0);
  });
});
