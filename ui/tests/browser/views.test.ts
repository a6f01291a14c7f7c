// The downloads and settings views and the game action block in a real
// browser: the built front end with a fake native side, at the window's
// size and at its minimum, in the longest languages, driven by keyboard and
// gamepad. Time inside the page moves only when a test moves its clock.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { fr } from '../../src/lib/i18n/fr';
import { it as itTexts } from '../../src/lib/i18n/it';
import { game, overview } from './fixtures';
import { startHarness, type Harness } from './harness';
import { clipped, closePage, fakePad, frames, holdButton } from './page-checks';

const t = en.ui;
let h: Harness;
let page: Page | undefined;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
});

afterEach(async () => {
  if (page) {
    await closePage(page);
    page = undefined;
  }
  expect(h.errors).toEqual([]);
});

const calls = (p: Page, cmd: string) =>
  p.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const emit = (p: Page, event: string, payload: unknown) =>
  p.evaluate(([e, v]) => window.__fake.emit(e as string, v), [event, payload] as const);

const GB = 1_000_000_000;
const update = { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 2_400_000_000 };

/** One game in each of the five groups, and two in the queue. */
function busyLibrary(): Record<string, unknown>[] {
  return [
    game('lumen-drift', 'Lumen Drift', {
      status: update,
      job: { phase: 'downloading', done: 1.2 * GB, total: 3.4 * GB },
      queued: 0,
    }),
    game('harbor-lights', 'Harbor Lights', { job: { phase: 'queued', done: 0, total: 0 }, queued: 2 }),
    game('stone-choir', 'Stone Choir', { job: { phase: 'queued', done: 0, total: 0 }, queued: 1 }),
    game('moss-garden', 'Moss Garden', { paused: { done: 0.5 * GB, total: 2 * GB }, error: { code: 'offline', message: '' } }),
    game('iron-tide', 'Iron Tide', { error: { code: 'no_space', message: 'spazio' }, status: update }),
    game('glass-orbit', 'Glass Orbit', { status: update }),
    game('night-ferry', 'Night Ferry', { status: { state: 'pending_switch', installed: '1.0.0' } }),
    game('quiet-peaks', 'Quiet Peaks'),
  ];
}

const TEXTS = { de: de.ui, en: en.ui, fr: fr.ui, it: itTexts.ui } as Record<string, typeof en.ui>;

async function openView(p: Page, name: 'downloads' | 'settings'): Promise<void> {
  const label = name === 'downloads' ? 'nav_downloads' : 'nav_settings';
  await p.waitForFunction(() => document.documentElement.lang !== '');
  const texts = TEXTS[await p.evaluate(() => document.documentElement.lang)] ?? en.ui;
  await p.locator('.side .item', { hasText: texts[label] }).click();
  await p.locator(name === 'downloads' ? '.downloads' : '.settings').waitFor();
}

describe('downloads view', () => {
  it('lists the five groups with their rows and actions', async () => {
    page = await h.open({ overview: overview({ games: busyLibrary() }) });
    await openView(page, 'downloads');
    const view = page.locator('.downloads');
    expect(await view.locator('h1').textContent()).toBe(t.downloads_title);
    expect(await view.locator('h2').allTextContents()).toEqual([
      `${t.dl_active} 1`,
      `${t.dl_queue} 2`,
      `${t.dl_paused} 1`,
      `${t.dl_errors} 1`,
      `${t.dl_updates} 2`,
    ]);
    const titles = (group: string) =>
      view.locator(`section[aria-labelledby="dl-${group}"] .name`).allTextContents();
    expect(await titles('active')).toEqual(['Lumen Drift']);
    expect(await titles('queue')).toEqual(['Stone Choir', 'Harbor Lights']);
    expect(await titles('paused')).toEqual(['Moss Garden']);
    expect(await titles('errors')).toEqual(['Iron Tide']);
    expect(await titles('updates')).toEqual(['Glass Orbit', 'Night Ferry']);
    expect(await view.locator('.row.active').count()).toBe(1);

    const line = (slug: string) => view.locator('.row', { has: page!.locator(`[aria-label="${slug}"]`) }).locator('.line');
    expect(await line('Iron Tide').textContent()).toBe(t.err_no_space);
    expect(await line('Glass Orbit').textContent()).toBe('1.0.0 → 1.1.0 · 2.4 GB');
    expect(await line('Night Ferry').textContent()).toBe(t.st_pending);

    // Each row carries its action block: progress, the queue place, the pause, the update pair.
    const active = view.locator('.row.active');
    expect(await active.getByRole('group').getAttribute('aria-label')).toBe(t.ph_downloading);
    expect(await active.locator('.amount').textContent()).toBe('1.2 GB / 3.4 GB');
    expect(await active.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('35');
    expect(await view.locator('.row', { hasText: 'Harbor Lights' }).locator('.progress .title').textContent()).toBe(
      `${t.ph_queued} · ${t.queue_pos(3)}`,
    );
    expect(await view.locator('.row', { hasText: 'Stone Choir' }).locator('.fill.waiting').count()).toBe(1);
    expect(await view.locator('.row', { hasText: 'Moss Garden' }).getByRole('group').getAttribute('aria-label')).toBe(t.paused);
    expect(await view.locator('.row', { hasText: 'Glass Orbit' }).getByRole('button').allTextContents()).toContain(t.play);
    // No row block takes the view's first focus.
    expect(await view.locator('[data-autofocus]').count()).toBe(0);

    expect(await view.getByRole('button', { name: t.pause_all }).count()).toBe(1);
    expect(await view.getByRole('button', { name: t.resume_all }).count()).toBe(1);
    await h.shot(page, 'downloads');
    await page.locator('main').evaluate((m) => m.scrollTo({ top: m.scrollHeight, behavior: 'instant' }));
    await h.shot(page, 'downloads-end');

    // The capsule opens the game page.
    await view.getByRole('button', { name: 'Iron Tide' }).click();
    await page.waitForFunction(() => document.querySelector('.side [aria-current="page"]') !== null);
    expect(await page.evaluate(() => document.querySelector('.downloads'))).toBeNull();
  });

  it('shows only the header and the empty state when nothing has work', async () => {
    page = await h.open({ overview: overview({ games: [game('quiet-peaks', 'Quiet Peaks')] }) });
    await openView(page, 'downloads');
    const view = page.locator('.downloads');
    expect(await view.locator('.empty').textContent()).toContain(t.downloads_empty);
    expect(await view.locator('.head button').count()).toBe(0);
    expect(await view.locator('section').count()).toBe(0);
    await h.shot(page, 'downloads-empty');
  });

  it('pauses the queue from its end, then the running job; resumes in queue order', async () => {
    page = await h.open({
      overview: overview({
        games: [
          ...busyLibrary(),
          game('amber-vale', 'Amber Vale', { paused: { done: 1, total: 9 }, queued: 0 }),
        ],
      }),
      replies: { pause: { err: { code: 'server', message: 'no' } } },
    });
    await openView(page, 'downloads');
    await page.getByRole('button', { name: t.pause_all }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'pause').length === 3);
    expect(await calls(page, 'pause')).toEqual([{ slug: 'harbor-lights' }, { slug: 'stone-choir' }, { slug: 'lumen-drift' }]);
    // A failing pause shows its toast and the walk goes on.
    await page.locator('.toast').waitFor();
    await page.getByRole('button', { name: t.resume_all }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'resume').length === 2);
    expect(await calls(page, 'resume')).toEqual([{ slug: 'amber-vale' }, { slug: 'moss-garden' }]);
  });

  for (const [lang, texts] of [
    ['de', de.ui],
    ['fr', fr.ui],
  ] as const) {
    it(`fits at 960 by 600 in ${lang} without clipping`, async () => {
      page = await h.open({ overview: overview({ games: busyLibrary(), lang }) });
      await page.setViewportSize({ width: 960, height: 600 });
      await openView(page, 'downloads');
      const view = page.locator('.downloads');
      expect(await view.locator('h1').textContent()).toBe(texts.downloads_title);
      expect(await clipped(page, '.downloads')).toEqual([]);
      expect(await clipped(page, '.side')).toEqual([]);
      // Nothing runs off the side: the view scrolls down, never across.
      expect(await page.evaluate(() => document.querySelector('main')!.scrollWidth <= 960 - 248)).toBe(true);
      await h.shot(page, `downloads-960-${lang}`);
    });
  }
});

describe('action block', () => {
  const oneJob = (job: unknown, extra: Record<string, unknown> = {}) =>
    overview({ games: [game('lumen-drift', 'Lumen Drift', { job, queued: 0, ...extra })] });

  it('estimates the rate from the progress events and clears it when the phase changes', async () => {
    page = await h.open({ overview: oneJob({ phase: 'downloading', done: 0, total: 300_000_000 }) }, { clock: true });
    await page.clock.pauseAt(100_000);
    await openView(page, 'downloads');
    const block = page.locator('.row .progress');
    const rate = block.locator('.rate');
    expect(await rate.textContent()).toBe('');
    const progress = (done: number, phase = 'downloading') =>
      emit(page!, 'progress', { slug: 'lumen-drift', phase, done, total: 300_000_000 });
    await page.clock.runFor(1000);
    await progress(5_000_000);
    expect(await rate.textContent()).toBe('');
    await page.clock.runFor(1000);
    await progress(10_000_000);
    await page.waitForFunction(() => document.querySelector('.row .rate')?.textContent !== '');
    expect(await rate.textContent()).toBe(`5 MB/s · ${t.remaining('58 s')}`);
    expect(await block.locator('.amount').textContent()).toBe('10 MB / 300 MB');
    await h.shot(page, 'action-block-rate');

    // Stalled: the last estimate stays.
    await page.clock.runFor(9000);
    await progress(10_000_000);
    await progress(10_000_000);
    expect(await rate.textContent()).toBe(`5 MB/s · ${t.remaining('58 s')}`);
    // Verifying: no estimate, a percentage.
    await progress(150_000_000, 'verifying');
    await page.waitForFunction(() => document.querySelector('.row .rate')?.textContent === '');
    expect(await block.locator('.amount').textContent()).toBe('50%');
    expect(await block.getAttribute('aria-label')).toBe(t.ph_verifying);
  });

  it('asks for a second press within 4 s before it cancels', async () => {
    page = await h.open({ overview: oneJob({ phase: 'downloading', done: 1, total: 4 }) }, { clock: true });
    await page.clock.pauseAt(100_000);
    await openView(page, 'downloads');
    const cancel = page.locator('.row .progress .btn', { hasText: t.cancel });
    await cancel.click();
    const confirm = page.getByRole('button', { name: t.cancel_confirm });
    await confirm.waitFor();
    expect(await confirm.getAttribute('class')).toContain('danger');
    expect(await page.getByRole('status').filter({ hasText: t.cancel_hint }).count()).toBe(1);
    await h.shot(page, 'action-block-cancel-armed');
    await page.clock.runFor(4000);
    await page.getByRole('button', { name: t.cancel, exact: true }).waitFor();
    expect(await page.getByText(t.cancel_hint).count()).toBe(0);
    expect(await calls(page, 'cancel')).toEqual([]);

    await page.getByRole('button', { name: t.cancel, exact: true }).click();
    await page.clock.runFor(3999);
    await page.getByRole('button', { name: t.cancel_confirm }).click();
    await page.getByRole('button', { name: t.cancel, exact: true }).waitFor();
    expect(await calls(page, 'cancel')).toEqual([{ slug: 'lumen-drift' }]);
  });

  it('follows the game from a pause to the queue, preparing and a pause again', async () => {
    const notInstalled = game('lumen-drift', 'Lumen Drift', {
      installed_version: null,
      status: { state: 'not_installed', version: '1.0.0', size: 3.4 * GB },
    });
    // The downloads view lists a not-installed game only while it has work;
    // start it paused so the row is there.
    page = await h.open({
      overview: overview({ games: [{ ...notInstalled, paused: { done: 0, total: 0 } }] }),
    });
    await openView(page, 'downloads');
    const row = page.locator('.row');
    expect(await row.locator('.progress .amount').count()).toBe(0);
    await row.getByRole('button', { name: t.resume }).focus();
    await row.getByRole('button', { name: t.resume }).press('Enter');
    expect(await calls(page, 'resume')).toEqual([{ slug: 'lumen-drift' }]);
    // The overview after the command: queued, then "progress" moves it on.
    await emit(page, 'overview', overview({ games: [{ ...notInstalled, job: { phase: 'queued', done: 0, total: 0 }, queued: 0 }] }));
    await row.locator('.fill.waiting').waitFor();
    // The pressed button went with the paused block; the focus stayed in the block.
    expect(await page.evaluate(() => document.activeElement?.closest('.actions') !== null)).toBe(true);
    await emit(page, 'progress', { slug: 'lumen-drift', phase: 'preparing', done: 0, total: 0 });
    await row.locator('.fill.indeterminate').waitFor();
    expect(await row.locator('.amount').count()).toBe(0);
    await h.shot(page, 'action-block-preparing');
    await row.getByRole('button', { name: t.pause }).click();
    expect(await calls(page, 'pause')).toEqual([{ slug: 'lumen-drift' }]);
  });

  it('walks the settings with the d-pad and presses a switch with A', async () => {
    page = await h.open({ overview: overview() }, { before: fakePad });
    await openView(page, 'settings');
    // The view opens on the chosen language; the d-pad walks the row, then down the switches.
    await page.waitForFunction(() => document.activeElement?.textContent === 'English');
    await padUntil(page, 15, (name) => name === 'Deutsch');
    expect(await calls(page, 'set_settings')).toEqual([]);
    const focusedSwitch = () => page!.evaluate(() => document.activeElement?.getAttribute('aria-labelledby'));
    for (let i = 0; i < 4 && (await focusedSwitch()) !== 'set-auto'; i++) {
      await holdButton(page, 13, true);
      await frames(page);
      await holdButton(page, 13, false);
      await frames(page);
    }
    expect(await focusedSwitch()).toBe('set-auto');
    await holdButton(page, 0, true);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'set_settings'));
    await holdButton(page, 0, false);
    expect(await calls(page, 'set_settings')).toEqual([{ patch: { auto_update: false } }]);
    await h.shot(page, 'settings-gamepad');
  });
});

describe('settings view', () => {
  const withSettings = (settings: Record<string, unknown>, o: Parameters<typeof overview>[0] = {}) => {
    const ov = overview(o);
    ov.settings = { ...(ov.settings as object), ...settings };
    return ov;
  };

  it('shows every setting and sends each change as it is made', async () => {
    page = await h.open({ overview: withSettings({ download_kbps: 3000 }) });
    await openView(page, 'settings');
    const view = page.locator('.settings');
    expect(await view.locator('h1').textContent()).toBe(t.settings_title);
    expect(await view.getByRole('radiogroup', { name: t.language }).getByRole('radio').allTextContents()).toEqual([
      'Italiano',
      'English',
      'Deutsch',
      'Français',
      'Español',
    ]);
    const auto = view.getByRole('switch', { name: t.auto_updates });
    expect(await auto.getAttribute('aria-checked')).toBe('true');
    const hours = view.getByRole('switch', { name: t.update_hours });
    expect(await hours.getAttribute('aria-checked')).toBe('false');
    const limit = view.getByLabel(t.dl_limit);
    expect(await limit.locator('option').allTextContents()).toEqual([
      t.dl_no_limit,
      '1 MB/s',
      '2 MB/s',
      '3 MB/s',
      '5 MB/s',
      '10 MB/s',
      '20 MB/s',
      '50 MB/s',
    ]);
    expect(await limit.inputValue()).toBe('3000');
    expect(await view.getByRole('switch', { name: t.telemetry }).getAttribute('aria-checked')).toBe('true');
    expect(await view.locator('.items li').allTextContents()).toEqual(t.consent_items);
    expect(await view.locator('.path').textContent()).toBe('/home/giulia/Vestrilo Games');
    expect(await view.locator('.who').textContent()).toBe('giulia@example.org');
    expect(await view.locator('.version').textContent()).toBe(t.launcher_version('0.8.0', 'linux-x64'));
    await h.shot(page, 'settings');

    // The update hours: on gives 01:00 to 07:00 once the reply is in.
    await hours.click();
    const from = view.getByLabel(t.hours_from, { exact: true });
    await from.waitFor();
    expect(await from.inputValue()).toBe('1');
    expect(await view.getByLabel(t.hours_to, { exact: true }).inputValue()).toBe('7');
    // From 07:00 while the window ends at 07:00: 07:00 to 08:00.
    await from.selectOption('7');
    await page.waitForFunction(() => (document.querySelector('#set-to') as HTMLSelectElement | null)?.value === '8');
    await limit.selectOption('0');
    await view.getByRole('switch', { name: t.notifications, exact: true }).click();
    await view.getByRole('switch', { name: t.cloud_saves }).click();
    await auto.click();
    await page.waitForFunction(() => document.querySelector('[role="switch"]')?.getAttribute('aria-checked') === 'false');
    expect(await hours.isDisabled()).toBe(true);
    expect(await view.getByRole('switch', { name: t.news_notifications }).isDisabled()).toBe(true);
    expect(await view.getByRole('switch', { name: t.news_notifications }).getAttribute('aria-checked')).toBe('false');
    // Off with the hours: equal hours, the selectors go.
    await auto.click();
    await page.waitForFunction(() => !(document.querySelector('[aria-labelledby="set-hours"]') as HTMLButtonElement).disabled);
    await hours.click();
    await from.waitFor({ state: 'detached' });

    expect((await calls(page, 'set_settings')).map((a) => (a as { patch: unknown }).patch)).toEqual([
      { update_window: { dalle: 1, alle: 7 } },
      { update_window: { dalle: 7, alle: 8 } },
      { download_kbps: 0 },
      { notifications: false },
      { cloud_saves: true },
      { auto_update: false },
      { auto_update: true },
      { update_window: { dalle: 0, alle: 0 } },
    ]);
  });

  it('leaves every control as it was when its command fails', async () => {
    page = await h.open({
      overview: overview(),
      replies: {
        set_settings: { err: { code: 'offline', message: '' } },
        set_telemetry: { err: { code: 'offline', message: '' } },
        choose_library_dir: { err: { code: 'unauthorized', message: '' } },
      },
    });
    await openView(page, 'settings');
    const view = page.locator('.settings');
    await view.getByRole('switch', { name: t.auto_updates }).click();
    await page.locator('.toast').waitFor();
    expect(await view.getByRole('switch', { name: t.auto_updates }).getAttribute('aria-checked')).toBe('true');
    const limit = view.getByLabel(t.dl_limit);
    await limit.selectOption('5000');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'set_settings' && 'download_kbps' in (c.args as { patch: object }).patch));
    expect(await limit.inputValue()).toBe('0');
    await view.getByRole('switch', { name: t.telemetry }).click();
    expect(await calls(page, 'set_telemetry')).toEqual([{ granted: false }]);
    expect(await view.getByRole('switch', { name: t.telemetry }).getAttribute('aria-checked')).toBe('true');
    await view.getByRole('button', { name: t.change }).click();
    expect(await view.locator('.path').textContent()).toBe('/home/giulia/Vestrilo Games');
    await view.getByRole('button', { name: t.manage_account }).click();
    expect(await calls(page, 'open_link')).toEqual([{ kind: 'account' }]);
  });

  it('shows usage data as unanswered when the answer was given under an older notice', async () => {
    page = await h.open({ overview: overview({ telemetry: true, telemetry_version: 'privacy-2025-03-01' }) });
    await page.getByRole('dialog').waitFor();
    const telemetry = page.getByRole('switch', { name: t.telemetry, includeHidden: true });
    // The consent question is over the application; the settings behind it agree with it.
    await page.evaluate(() => (document.querySelectorAll('.side .item')[5] as HTMLElement).click());
    await page.locator('.settings').waitFor();
    expect(await telemetry.getAttribute('aria-checked')).toBe('false');
    await telemetry.evaluate((b: HTMLButtonElement) => b.click());
    expect(await calls(page, 'set_telemetry')).toEqual([{ granted: true }]);
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(
      (name) => document.querySelector(`[role="switch"][aria-label="${name}"]`)?.getAttribute('aria-checked') === 'true',
      t.telemetry,
    );
    expect(await telemetry.getAttribute('aria-checked')).toBe('true');
  });

  it('offers a stored odd limit and names an account without email', async () => {
    page = await h.open({ overview: withSettings({ download_kbps: 1500, notifications: false }, { email: null, lang: 'it' }) });
    await openView(page, 'settings');
    const view = page.locator('.settings');
    expect(await view.locator('#set-limit option').allTextContents()).toEqual([
      itTexts.ui.dl_no_limit,
      '1 MB/s',
      '1,5 MB/s',
      '2 MB/s',
      '5 MB/s',
      '10 MB/s',
      '20 MB/s',
      '50 MB/s',
    ]);
    expect(await view.locator('#set-limit').inputValue()).toBe('1500');
    // Notifications off: the news switch is off and cannot be pressed, whatever it holds.
    const news = view.getByRole('switch', { name: itTexts.ui.news_notifications });
    expect(await news.getAttribute('aria-checked')).toBe('false');
    expect(await news.isDisabled()).toBe(true);
    expect(await view.locator('.who').textContent()).toBe('Giulia Ferri');
  });

  for (const [lang, texts] of [
    ['de', de.ui],
    ['fr', fr.ui],
  ] as const) {
    it(`fits at 960 by 600 in ${lang} without clipping`, async () => {
      page = await h.open({ overview: withSettings({ update_window: { dalle: 22, alle: 6 } }, { lang }) });
      await page.setViewportSize({ width: 960, height: 600 });
      await openView(page, 'settings');
      expect(await page.locator('.settings h1').textContent()).toBe(texts.settings_title);
      expect(await clipped(page, '.settings')).toEqual([]);
      expect(await page.evaluate(() => document.querySelector('main')!.scrollWidth <= 960 - 248)).toBe(true);
      await h.shot(page, `settings-960-${lang}`);
      await page.locator('main').evaluate((m) => m.scrollTo({ top: m.scrollHeight, behavior: 'instant' }));
      await h.shot(page, `settings-960-${lang}-end`);
    });
  }

  it('makes the language row one Tab stop, with the arrows inside it', async () => {
    page = await h.open({ overview: overview() });
    await openView(page, 'settings');
    const row = page.locator('.settings [role="radiogroup"]');
    await row.getByRole('radio', { name: 'English' }).focus();
    await page.keyboard.press('Tab');
    // The next stop is past the row: the automatic-updates switch.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('switch');
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('English');
    await page.keyboard.press('ArrowRight');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Deutsch');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    expect(await row.getByRole('radio', { name: 'Deutsch' }).getAttribute('tabindex')).toBe('0');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Italiano');
    await page.keyboard.press('ArrowLeft');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Español');
    await page.waitForFunction(() => document.documentElement.lang === 'es');
    expect((await calls(page, 'set_settings')).map((a) => (a as { patch: { lang: string } }).patch.lang)).toEqual([
      'de',
      'en',
      'it',
      'es',
    ]);
  });
});

/** Presses a pad button again and again until the focused control's name passes `done`. */
async function padUntil(p: Page, button: number, done: (name: string) => boolean): Promise<void> {
  const name = () =>
    p.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? '';
    });
  for (let i = 0; i < 12 && !done(await name()); i++) {
    await holdButton(p, button, true);
    await frames(p);
    await holdButton(p, button, false);
    await frames(p);
  }
  expect(done(await name())).toBe(true);
}

describe('gamepad in the views', () => {
  it('reaches the rows of the downloads view and presses their buttons', async () => {
    page = await h.open({ overview: overview({ games: busyLibrary() }) }, { before: fakePad });
    await openView(page, 'downloads');
    // From the downloads section, right goes into the view.
    await page.locator('.side .item', { hasText: t.nav_downloads }).focus();
    await holdButton(page, 15, true);
    await page.waitForFunction(() => document.activeElement?.closest('main') !== null);
    await holdButton(page, 15, false);
    await frames(page);
    // Down to the first row's picture, then right to its pause button.
    await padUntil(page, 13, (name) => name === 'Lumen Drift');
    await padUntil(page, 15, (name) => name === t.pause);
    await h.shot(page, 'downloads-gamepad');
    await holdButton(page, 0, true);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'pause'));
    await holdButton(page, 0, false);
    expect(await calls(page, 'pause')).toEqual([{ slug: 'lumen-drift' }]);
  });
});

