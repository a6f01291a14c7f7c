// The cloud-save panel on the game page and the saves conflict dialog in a
// real browser: the panel's states and actions, the dialog opened by a
// refused launch and by the panel, its three ways out, at both window
// sizes, by keyboard and by gamepad.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import type { Reply } from './fake-bridge';
import { game, overview } from './fixtures';
import { SIZES, browserSession, calls, clipped, fakePad, focusedName, pressPad, waitForView } from './page-checks';

const t = en.ui;
const s = browserSession();

const AT = Date.UTC(2026, 11, 20, 18, 30) / 1000;

function status(extra: Record<string, unknown> = {}) {
  return {
    declared: true,
    enabled: true,
    state: 'synced',
    cloud: { files: 4, size: 2_400_000, saved_at: AT, platform: 'windows-x64', previous: { saved_at: AT - 86_400 } },
    local_files: 3,
    local_bytes: 1_500_000,
    local_modified: AT + 3600,
    dir: '/home/giulia/.local/share/lumen',
    alert: null,
    ...extra,
  };
}

const LUMEN = game('lumen-drift', 'Lumen Drift: The Extended Lighthouse Keeper’s Edition');

async function gamePage(replies: Record<string, Reply>, options: { lang?: string; before?: () => void; cloud?: boolean } = {}): Promise<Page> {
  const ov = overview({ games: [LUMEN], lang: options.lang ?? 'en' });
  (ov.settings as Record<string, unknown>).cloud_saves = options.cloud ?? true;
  const page = await s.h.open({ overview: ov, replies: { take_deep_link: { ok: 'lumen-drift' }, ...replies } }, { before: options.before });
  s.page = page;
  await waitForView(page, 'game');
  return page;
}

const panel = (p: Page) => p.locator('main .saves');
const dialog = (p: Page) => p.getByRole('dialog');

describe('cloud-save panel', () => {
  for (const size of SIZES) {
    it(`at ${size.width} by ${size.height}: the state, both sides and the links`, async () => {
      const page = await gamePage({ saves_status: { ok: status() } });
      await page.setViewportSize({ width: size.width, height: size.height });
      await panel(page).waitFor();
      await panel(page).scrollIntoViewIfNeeded();
      expect(await panel(page).locator('.line').innerText()).toBe(t.saves_synced);
      expect(await panel(page).locator('.line .ok').count()).toBe(1);
      const dd = await panel(page).locator('dd').allTextContents();
      expect(dd[0]).toContain('3 files · 1.5 MB');
      expect(dd[1]).toContain('4 files · 2.4 MB');
      expect(dd[1]).toContain('Windows');
      expect(await clipped(page, 'main .panel')).toEqual([]);
      await s.h.shot(page, `saves-panel-${size.name}`);
    });
  }

  it.each([
    ['a game that declares no saves', status({ declared: false, state: 'undeclared' })],
  ])('shows nothing for %s, nor when the status cannot be read', async (_name, reply) => {
    let page = await gamePage({ saves_status: { ok: reply } });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'saves_status'));
    expect(await panel(page).count()).toBe(0);
    await page.context().close();
    page = await gamePage({ saves_status: { err: { code: 'offline', message: 'x' } } });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'saves_status'));
    expect(await panel(page).count()).toBe(0);
    // The panel's own failure raises no toast.
    expect(await page.locator('.toast').count()).toBe(0);
  });

  it('offers to turn cloud saves on, and reads the status again once they are', async () => {
    const page = await gamePage({ saves_status: { ok: status({ state: 'off', cloud: null }) } }, { cloud: false });
    await panel(page).waitFor();
    expect(await panel(page).locator('.line').innerText()).toBe(t.saves_off);
    expect(await panel(page).locator('dl').count()).toBe(0);
    await panel(page).getByRole('button', { name: t.saves_enable }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'saves_status').length === 2);
    expect(await calls(page, 'set_settings')).toContainEqual({ patch: { cloud_saves: true } });
  });

  it('warns in amber when the cloud is full, still led by the check', async () => {
    const page = await gamePage({ saves_status: { ok: status({ alert: 'full' }) } });
    await panel(page).waitFor();
    const line = panel(page).locator('.line');
    expect(await line.innerText()).toBe(t.saves_full);
    expect(await line.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 181, 71)');
    expect(await line.locator('.ok').count()).toBe(1);
  });

  it('restores the previous save, its time as the tooltip', async () => {
    const page = await gamePage({ saves_status: { ok: status() }, saves_resolve: { ok: status({ cloud: { ...status().cloud, previous: null } }) } });
    const previous = panel(page).getByRole('button', { name: t.saves_previous });
    await previous.waitFor();
    expect(await previous.getAttribute('title')).toMatch(/2026/);
    await previous.click();
    await page.waitForFunction(() => !document.querySelector('main .saves .links button[title]'));
    expect(await calls(page, 'saves_resolve')).toEqual([{ slug: 'lumen-drift', choice: 'previous' }]);
  });

  it('deletes the cloud saves only after a confirmation whose safe button has the focus', async () => {
    const page = await gamePage({ saves_status: { ok: status() }, saves_delete: { ok: status({ state: 'to_upload', cloud: null }) } });
    await panel(page).getByRole('button', { name: t.saves_delete }).click();
    expect(await panel(page).locator('.note').textContent()).toBe(t.saves_delete_confirm);
    expect(await focusedName(page)).toBe(t.cancel);
    expect(await calls(page, 'saves_delete')).toEqual([]);
    await s.h.shot(page, 'saves-panel-delete');
    await panel(page).locator('.pair').getByRole('button', { name: t.saves_delete }).click();
    await page.waitForFunction((text) => document.querySelector('main .saves .line')?.textContent?.trim() === text, t.saves_to_upload);
    expect(await calls(page, 'saves_delete')).toEqual([{ slug: 'lumen-drift' }]);
    expect(await panel(page).getByRole('button', { name: t.saves_delete }).count()).toBe(0);
  });
});

describe('saves conflict dialog', () => {
  const CONFLICT = status({ state: 'conflict', alert: 'conflict' });

  for (const size of SIZES) {
    for (const lang of ['en', 'de'] as const) {
      it(`${lang} at ${size.width} by ${size.height}: after a refused launch, nothing cut`, async () => {
        const page = await gamePage(
          { saves_status: { ok: CONFLICT }, play: { err: { code: 'saves_conflict', message: 'salvataggi diversi su questo computer e nel cloud' } } },
          { lang },
        );
        await page.setViewportSize({ width: size.width, height: size.height });
        await page.locator('main .game .head').getByRole('button', { name: lang === 'de' ? de.ui.play : t.play, exact: true }).click();
        await dialog(page).waitFor();
        await page.waitForFunction(() => !document.querySelector('[role="dialog"]')?.textContent?.includes('…'));
        expect(await clipped(page, '[role="dialog"]')).toEqual([]);
        await s.h.shot(page, `saves-conflict-${lang}-${size.name}`);
      });
    }
  }

  it('after a refused launch: keeping this computer’s saves resolves and plays again', async () => {
    const page = await gamePage({
      saves_status: { ok: CONFLICT },
      saves_resolve: { ok: status() },
      play: { err: { code: 'saves_conflict', message: 'salvataggi diversi' } },
    });
    await page.locator('main .game .head').getByRole('button', { name: t.play, exact: true }).click();
    await dialog(page).waitFor();
    expect(await dialog(page).textContent()).toContain(`${LUMEN.title}. ${t.saves_conflict_body}`);
    expect(await dialog(page).getByRole('button', { name: t.saves_later }).count()).toBe(1);
    // No toast for the refusal: the dialog is the answer.
    expect(await page.locator('.toast').count()).toBe(0);
    await page.waitForFunction((name) => document.activeElement?.textContent === name, t.saves_keep_local);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'play').length === 2);
    expect(await calls(page, 'saves_resolve')).toEqual([{ slug: 'lumen-drift', choice: 'local' }]);
    expect(await calls(page, 'play')).toEqual([
      { slug: 'lumen-drift', senzaSalvataggi: false },
      { slug: 'lumen-drift', senzaSalvataggi: false },
    ]);
  });

  it('play now, decide later: starts without the saves check and closes', async () => {
    const page = await gamePage({ saves_status: { ok: CONFLICT }, play: { err: { code: 'saves_conflict', message: 'x' } } });
    await page.locator('main .game .head').getByRole('button', { name: t.play, exact: true }).click();
    await dialog(page).getByRole('button', { name: t.saves_later }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'play').length === 2);
    expect((await calls(page, 'play'))[1]).toEqual({ slug: 'lumen-drift', senzaSalvataggi: true });
    expect(await calls(page, 'saves_resolve')).toEqual([]);
  });

  it('from the panel: no play-later link, the cloud side only restores', async () => {
    const page = await gamePage({ saves_status: { ok: CONFLICT }, saves_resolve: { ok: status() } });
    await panel(page).getByRole('button', { name: t.saves_choose }).click();
    await dialog(page).waitFor();
    expect(await dialog(page).getByRole('button', { name: t.saves_later }).count()).toBe(0);
    await dialog(page).getByRole('button', { name: t.saves_use_cloud }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await calls(page, 'saves_resolve')).toEqual([{ slug: 'lumen-drift', choice: 'cloud' }]);
    expect(await calls(page, 'play')).toEqual([]);
    // The panel read the status again once the dialog closed.
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'saves_status').length >= 3);
  });

  it('stays open after a failed choice, with the failure as a toast; cancel closes it', async () => {
    const page = await gamePage({ saves_status: { ok: CONFLICT }, saves_resolve: { err: { code: 'running', message: 'in esecuzione' } } });
    await panel(page).getByRole('button', { name: t.saves_choose }).click();
    await dialog(page).getByRole('button', { name: t.saves_keep_local }).click();
    await page.locator('.toast').waitFor();
    expect(await page.locator('.toast').textContent()).toContain(t.err_running);
    expect(await dialog(page).count()).toBe(1);
    await dialog(page).getByRole('button', { name: t.cancel }).click();
    await dialog(page).waitFor({ state: 'detached' });
  });

  it('leaves both sides disabled while the status cannot be read', async () => {
    const page = await gamePage({ saves_status: { err: { code: 'offline', message: 'x' } }, play: { err: { code: 'saves_conflict', message: 'x' } } });
    await page.locator('main .game .head').getByRole('button', { name: t.play, exact: true }).click();
    await dialog(page).waitFor();
    expect(await dialog(page).locator('.card .muted').allTextContents()).toEqual(['…', '…']);
    expect(await dialog(page).getByRole('button', { name: t.saves_keep_local }).isDisabled()).toBe(true);
    expect(await dialog(page).getByRole('button', { name: t.saves_use_cloud }).isDisabled()).toBe(true);
    expect(await dialog(page).getByRole('button', { name: t.saves_later }).isDisabled()).toBe(false);
  });

  it('by gamepad: the d-pad stays inside the dialog, B closes it', async () => {
    const page = await gamePage({ saves_status: { ok: CONFLICT } }, { before: fakePad });
    await panel(page).getByRole('button', { name: t.saves_choose }).click();
    await dialog(page).waitFor();
    await page.waitForFunction((name) => document.activeElement?.textContent === name, t.saves_keep_local);
    await pressPad(page, 15); // right
    expect(await focusedName(page)).toBe(t.saves_use_cloud);
    await pressPad(page, 13); // down
    expect(await focusedName(page)).toBe(t.cancel);
    await pressPad(page, 13);
    expect(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') != null)).toBe(true);
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
  });
});
