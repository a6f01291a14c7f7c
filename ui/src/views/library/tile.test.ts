import { describe, expect, it } from 'vitest';
import { bareGame } from '../../lib/fixtures';
import { en } from '../../lib/i18n/en';
import type { GameView } from '../../lib/types';
import { tileBar, tileChip, tileName, type Tone } from './tile';

const t = en.ui;
const installed: Partial<GameView> = { installed_version: '1.0.0' };
const update = { state: 'update_available' as const, installed: '1.0.0', version: '1.1.0', download_bytes: 5 };

describe('tileChip', () => {
  // The first row that matches wins: each case also holds everything below it.
  const cases: { name: string; game: Partial<GameView>; text: string; tone: Tone }[] = [
    {
      name: 'running before a job',
      game: { ...installed, running: true, job: { phase: 'downloading', done: 1, total: 2 } },
      text: t.playing,
      tone: 'live',
    },
    { name: 'queued', game: { job: { phase: 'queued', done: 0, total: 0 }, paused: { done: 1, total: 2 } }, text: t.ph_queued, tone: 'muted' },
    { name: 'a job, rounded', game: { job: { phase: 'downloading', done: 2, total: 3 }, paused: { done: 1, total: 2 } }, text: '67%', tone: 'job' },
    { name: 'a job without a total', game: { job: { phase: 'preparing', done: 0, total: 0 } }, text: '0%', tone: 'job' },
    { name: 'paused', game: { ...installed, paused: { done: 1, total: 2 }, owned: false }, text: t.paused, tone: 'amber' },
    { name: 'installed, not the account’s', game: { ...installed, owned: false, status: update }, text: t.st_not_owned, tone: 'muted' },
    { name: 'an update', game: { ...installed, status: update }, text: t.st_update, tone: 'amber' },
    { name: 'a switch pending reads as an update', game: { ...installed, status: { state: 'pending_switch', installed: '1.0.0' } }, text: t.st_update, tone: 'amber' },
    { name: 'up to date', game: { ...installed, status: { state: 'up_to_date', version: '1.0.0' } }, text: t.st_up_to_date, tone: 'ok' },
    { name: 'installed, not checked yet', game: installed, text: t.st_up_to_date, tone: 'ok' },
    { name: 'not installed', game: { status: { state: 'not_installed', version: '1.0.0', size: 9 } }, text: t.st_not_installed, tone: 'muted' },
    { name: 'not in the account and not installed', game: { owned: false }, text: t.st_not_installed, tone: 'muted' },
  ];
  it.each(cases)('$name', ({ game, text, tone }) => {
    expect(tileChip(bareGame('g', 'G', game), t)).toEqual({ text, tone });
  });
});

describe('tileBar', () => {
  const cases: { name: string; game: Partial<GameView>; bar: ReturnType<typeof tileBar> }[] = [
    { name: 'a job, not rounded', game: { job: { phase: 'verifying', done: 3, total: 8 } }, bar: { percent: 37.5, dim: false } },
    { name: 'queued: none', game: { job: { phase: 'queued', done: 0, total: 0 } }, bar: null },
    { name: 'queued after a pause: the pause', game: { job: { phase: 'queued', done: 0, total: 0 }, paused: { done: 1, total: 2 } }, bar: { percent: 50, dim: true } },
    { name: 'paused: dimmed', game: { paused: { done: 1, total: 4 } }, bar: { percent: 25, dim: true } },
    { name: 'nothing going on', game: installed, bar: null },
  ];
  it.each(cases)('$name', ({ game, bar }) => {
    expect(tileBar(bareGame('g', 'G', game))).toEqual(bar);
  });
});

describe('tileName', () => {
  it('joins the title and the chip with an em dash', () => {
    const g = bareGame('g', 'Lumen Drift', installed);
    expect(tileName(g, tileChip(g, t))).toBe(`Lumen Drift — ${t.st_up_to_date}`);
  });
});
