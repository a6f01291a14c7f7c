// The shell's screens and dialogs in a real browser: the built front end,
// served under the window's content security policy, with a fake native
// side. Every wait is for a state of the page, never for a length of time.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { en } from '../../src/lib/i18n/en';
import { de } from '../../src/lib/i18n/de';
import { fr } from '../../src/lib/i18n/fr';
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

describe('boot splash', () => {
  it('shows the brand mark until an overview says who is signed in', async () => {
    page = await h.open({ overview: null });
    const mark = page.locator('.boot img');
    await mark.waitFor();
    expect(await mark.getAttribute('alt')).toBe('Vestrilo');
    expect(await mark.getAttribute('src')).toBe('/brand/vestrilo-mark-on-dark.svg');
    expect(await mark.evaluate((img: HTMLImageElement) => img.naturalWidth > 0)).toBe(true);
    await h.shot(page, 'boot');

    // "checking" keeps the splash even with an overview present.
    await page.evaluate((ov) => window.__fake.emit('overview', ov), overview({ state: 'checking' }));
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    expect(await page.locator('.boot').count()).toBe(1);
    expect(await page.locator('[role="dialog"]').count()).toBe(0);

    await page.evaluate((ov) => window.__fake.emit('overview', ov), overview({ state: 'signed_out' }));
    await page.locator('.accesso').waitFor();
    expect(await page.locator('.boot').count()).toBe(0);
  });
});

describe('sign-in screen', () => {
  it('offers the browser sign-in for a signed-out launcher', async () => {
    page = await h.open({ overview: overview({ state: 'signed_out' }), replies: { sign_in: { hang: true } } });
    await page.locator('.accesso .pannello').waitFor();
    expect(await page.locator('.pannello h1').textContent()).toBe(t.motto);
    expect(await page.locator('.pannello .lead').textContent()).toBe(t.signin_body);
    expect(await page.locator('.pannello img').getAttribute('alt')).toBe('Vestrilo');

    // The sign-in button takes the focus.
    const button = page.getByRole('button', { name: t.signin, exact: true });
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-autofocus'));
    expect(await button.evaluate((b) => b === document.activeElement)).toBe(true);

    // The languages, English checked, and the version.
    const radios = page.getByRole('radiogroup', { name: t.language }).getByRole('radio');
    expect(await radios.allTextContents()).toEqual(['Italiano', 'English', 'Deutsch', 'Français', 'Español']);
    expect(await radios.nth(1).getAttribute('aria-checked')).toBe('true');
    expect(await page.locator('.version').textContent()).toBe(`${t.version} 0.8.0`);

    // The background: the wide WebP, never the AVIF copies.
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('.accesso .bg img');
      return img?.complete && img.currentSrc.endsWith('/brand/hero-1664.webp');
    });
    expect(h.server.requests.filter((r) => r.endsWith('.avif'))).toEqual([]);
    await h.shot(page, 'sign-in');

    await button.click();
    await page.getByText(t.signin_waiting).waitFor();
    const cancel = page.getByRole('button', { name: t.signin_cancel });
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() !== '' && document.activeElement !== document.body);
    expect(await cancel.evaluate((b) => b === document.activeElement)).toBe(true);
    expect((await calls(page, 'sign_in')).length).toBe(1);
    await h.shot(page, 'sign-in-waiting');
  });

  it('switches the language through the settings', async () => {
    page = await h.open({ overview: overview({ state: 'signed_out' }) });
    await page.getByRole('radio', { name: 'Italiano' }).click();
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    expect(await calls(page, 'set_settings')).toEqual([{ patch: { lang: 'it' } }]);
    expect(await page.getByRole('radio', { name: 'Italiano' }).getAttribute('aria-checked')).toBe('true');
    expect(await page.locator('.pannello h1').textContent()).not.toBe(t.motto);
  });

  it('makes the language row one Tab stop, with the arrows inside it', async () => {
    page = await h.open({ overview: overview({ state: 'signed_out' }) });
    // Found by role alone: its name changes with the language it sets.
    const row = page.locator('[role="radiogroup"]');
    await row.waitFor();
    expect(await row.getAttribute('aria-label')).toBe(t.language);
    expect(await row.locator('[tabindex="0"]').allTextContents()).toEqual(['English']);
    await page.getByRole('button', { name: t.signin, exact: true }).focus();
    const focused = () => page!.evaluate(() => document.activeElement?.textContent?.trim());
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('English');
    await page.keyboard.press('Tab');
    expect(await focused()).toBe(t.privacy);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowLeft');
    expect(await focused()).toBe('Italiano');
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    expect(await row.locator('[tabindex="0"]').allTextContents()).toEqual(['Italiano']);
    await page.keyboard.press('End');
    expect(await focused()).toBe('Español');
    expect((await calls(page, 'set_settings')).map((a) => (a as { patch: { lang: string } }).patch.lang)).toEqual(['it', 'es']);
  });

  it('tells an expired session apart and names the account', async () => {
    page = await h.open({
      overview: overview({ state: 'signed_out', expired: true, name: null, email: 'marco@example.org' }),
    });
    await page.getByRole('status').filter({ hasText: t.session_expired }).waitFor();
    expect(await page.locator('.chip').textContent()).toContain('marco@example.org');
    expect(await page.locator('.chip .avatar').textContent()).toBe('M');
    expect(await page.locator('.pannello .lead').count()).toBe(0);
    await h.shot(page, 'sign-in-expired');
  });
});

describe('application', () => {
  const library = [
    game('lumen-drift', 'Lumen Drift', {
      status: { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 1 },
    }),
    game('harbor-lights', 'Harbor Lights', { job: { phase: 'downloading', done: 10, total: 100 } }),
    game('stone-choir', 'Stone Choir', { paused: { done: 5, total: 50 } }),
  ];

  it('shows the Sidebar beside the view for an online account', async () => {
    page = await h.open({ overview: overview({ games: library, news_unread: 3 }) });
    const nav = page.getByRole('navigation', { name: 'Vestrilo' });
    await nav.waitFor();
    expect(await nav.locator('.brand img').getAttribute('src')).toBe('/brand/vestrilo-horizontal-dark.svg');

    const items = nav.locator('.list .item');
    expect(await items.locator('.label').allTextContents()).toEqual([
      t.nav_library,
      t.nav_store,
      en.friends.title,
      en.notifications.title,
      t.nav_downloads,
      t.nav_settings,
    ]);
    expect(await items.nth(0).getAttribute('aria-current')).toBe('page');
    expect(await nav.locator('[aria-current="page"]').count()).toBe(1);

    // Badges: one update, three unread news, two downloads.
    const badge = (i: number) => items.nth(i).locator('.badge');
    expect(await badge(0).textContent()).toBe('1');
    expect(await badge(1).textContent()).toBe('3');
    expect(await badge(2).count()).toBe(0);
    expect(await badge(4).textContent()).toBe('2');

    // The friends counter follows the "amici" event.
    await page.evaluate(() => window.__fake.emit('amici', { requests: [{}], messages: [{}, {}], challenges: [] }));
    await badge(2).waitFor();
    expect(await badge(2).textContent()).toBe('3');

    const who = nav.locator('.who');
    expect(await who.locator('.who-name').textContent()).toBe('Giulia Ferri');
    expect(await who.locator('.avatar').textContent()).toBe('G');
    expect(await who.locator('.state').textContent()).toBe('Online');
    expect(await page.locator('main.scroll').count()).toBe(1);
    await h.shot(page, 'app');
  });

  it('reads Offline for an offline account and warns without a secret store', async () => {
    page = await h.open({
      overview: overview({ state: 'offline', online: false, keychain_ok: false, name: null, email: null }),
    });
    const who = page.locator('.who');
    await who.waitFor();
    expect(await who.locator('.state').textContent()).toBe('Offline');
    expect(await who.locator('.who-name').textContent()).toBe('Vestrilo');
    expect(await page.getByRole('status').filter({ hasText: t.keychain_missing }).count()).toBe(1);
    // Offline: no nickname question.
    expect(await calls(page, 'amici')).toEqual([]);
  });

  it('shows only the update notice when an update exists for an outdated launcher', async () => {
    page = await h.open({
      overview: overview({
        launcher_obsoleto: '0.9.0',
        launcher_update: { version: '0.9.2', state: 'available', error: null },
      }),
      replies: { update_launcher: { hang: true } },
    });
    const box = page.locator('.side .upd');
    await box.waitFor();
    expect(await box.locator('.title').textContent()).toBe(t.launcher_new('0.9.2'));
    expect(await page.getByRole('alert').count()).toBe(0);
    await box.getByRole('button', { name: t.launcher_update }).click();
    expect((await calls(page, 'update_launcher')).length).toBe(1);
    await h.shot(page, 'app-launcher-update');
  });
});

describe('at the minimum window size', () => {
  const notice = { version: '0.9.2', state: 'available', error: null };
  /** The bottom edge of each element, for comparison with the window's. */
  const bottoms = (p: Page, selectors: string[]) =>
    p.evaluate((list) => list.map((s) => document.querySelector(s)?.getBoundingClientRect().bottom ?? Infinity), selectors);

  for (const lang of ['it', 'en', 'de', 'fr', 'es']) {
    it(`keeps the sidebar whole with a launcher notice and the keychain warning in ${lang}`, async () => {
      page = await h.open({ overview: overview({ lang, keychain_ok: false, launcher_update: notice }) });
      await page.setViewportSize({ width: 960, height: 600 });
      await page.locator('.side .keychain').waitFor();
      const foot = await bottoms(page, ['.side .upd .btn', '.side .who', '.side .keychain']);
      for (const bottom of foot) expect(bottom).toBeLessThanOrEqual(600);
      expect(await clipped(page, '.side')).toEqual([]);
      expect(await page.locator('.side .more.on').count()).toBe(0);
      await h.shot(page, `sidebar-960-${lang}`);
    });
  }

  it('reads the web games label whole at the window size too', async () => {
    page = await h.open({ overview: overview({ lang: 'fr' }) });
    await page.locator('.side .web').waitFor();
    expect(await page.locator('.side .web .label').textContent()).toBe(fr.ui.web_games);
    expect(await clipped(page, '.side')).toEqual([]);
  });

  it('says when the column has more below, until its end is reached', async () => {
    page = await h.open({
      overview: overview({
        lang: 'de',
        keychain_ok: false,
        launcher_obsoleto: null,
        launcher_update: { version: '0.9.2', state: 'error', error: 'x' },
      }),
    });
    await page.setViewportSize({ width: 960, height: 600 });
    await page.locator('.side .more.on').waitFor();
    await h.shot(page, 'sidebar-960-more');
    await page.locator('.side').evaluate((s) => s.scrollTo({ top: s.scrollHeight, behavior: 'instant' }));
    await page.locator('.side .more.on').waitFor({ state: 'detached' });
    expect(await bottoms(page, ['.side .keychain'])).toEqual([expect.any(Number)]);
    expect((await bottoms(page, ['.side .keychain']))[0]).toBeLessThanOrEqual(600);
  });

  it('keeps the consent answer and the privacy link in the dialog in French', async () => {
    page = await h.open({ overview: overview({ lang: 'fr', telemetry: null }) });
    await page.setViewportSize({ width: 960, height: 600 });
    const dialog = page.getByRole('dialog', { name: fr.ui.consent_title });
    await dialog.waitFor();
    // Measured once the entrance has settled.
    await h.shot(page, 'consent-960-fr');
    const box = (await dialog.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(600);
    for (const name of [fr.ui.consent_yes, fr.ui.consent_no, fr.ui.privacy]) {
      const b = (await dialog.getByRole('button', { name }).boundingBox())!;
      expect(b.y).toBeGreaterThanOrEqual(box.y);
      expect(b.y + b.height).toBeLessThanOrEqual(box.y + box.height);
    }
    expect(await clipped(page, '[role="dialog"]')).toEqual([]);
  });

  it('keeps the answer in view even in a window lower than the minimum', async () => {
    page = await h.open({ overview: overview({ lang: 'de', telemetry: null }) });
    await page.setViewportSize({ width: 960, height: 420 });
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await h.shot(page, 'consent-420-de');
    const box = (await dialog.boundingBox())!;
    for (const name of [de.ui.consent_yes, de.ui.privacy]) {
      const b = (await dialog.getByRole('button', { name }).boundingBox())!;
      expect(b.y + b.height).toBeLessThanOrEqual(box.y + box.height);
    }
  });
});

describe('consent dialog', () => {
  it('asks when the question was never answered, and goes with the answer', async () => {
    page = await h.open({ overview: overview({ telemetry: null, telemetry_version: null }) });
    const dialog = page.getByRole('dialog', { name: t.consent_title });
    await dialog.waitFor();
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await dialog.locator('li').allTextContents()).toEqual(t.consent_items);
    const yes = dialog.getByRole('button', { name: t.consent_yes });
    await page.waitForFunction(() => document.activeElement?.closest('[aria-modal="true"]') != null);
    expect(await yes.evaluate((b) => b === document.activeElement)).toBe(true);
    // Nickname waits while consent is open.
    expect(await calls(page, 'amici')).toEqual([]);
    await h.shot(page, 'consent');

    await yes.click();
    await dialog.waitFor({ state: 'detached' });
    expect(await calls(page, 'set_telemetry')).toEqual([{ granted: true }]);
  });

  it('asks again when the answer was given under an older notice', async () => {
    page = await h.open({ overview: overview({ telemetry: false, telemetry_version: 'privacy-2025-03-01' }) });
    const dialog = page.getByRole('dialog', { name: t.consent_title });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: t.consent_no }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await calls(page, 'set_telemetry')).toEqual([{ granted: false }]);
  });

  it('shows over the sign-in screen and keeps arrow keys inside', async () => {
    page = await h.open({ overview: overview({ state: 'signed_out', telemetry: null }) });
    const dialog = page.getByRole('dialog', { name: t.consent_title });
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('[aria-modal="true"]') != null);
    for (const key of ['ArrowUp', 'ArrowLeft', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowDown']) {
      await page.keyboard.press(key);
      expect(await page.evaluate(() => document.activeElement?.closest('[aria-modal="true"]') != null)).toBe(true);
    }
    // Tab wraps round inside the dialog too.
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => document.activeElement?.closest('[aria-modal="true"]') != null)).toBe(true);
    }
    await h.shot(page, 'consent-over-sign-in');
  });
});

describe('nickname dialog', () => {
  it('opens for an account without a nickname and checks the typed name', async () => {
    page = await h.open({
      overview: overview(),
      amici: {
        'GET /v1/me/nickname': { ok: { status: 200, body: { name: null } } },
        'GET /v1/me/nickname/check?name=*': { ok: { status: 200, body: { ok: true } } },
        'PUT /v1/me/nickname': { ok: { status: 204, body: null } },
      },
    });
    const dialog = page.getByRole('dialog', { name: en.welcome.title });
    await dialog.waitFor();
    const field = dialog.getByRole('textbox');
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    await field.pressSequentially('ab');
    await dialog.getByText(en.welcome.nick_invalid).waitFor();
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    await field.pressSequentially('c_night');
    await dialog.getByText(en.welcome.nick_free).waitFor();
    const checks = (await calls(page, 'amici')).filter((a) => String((a as { path: string }).path).includes('check'));
    expect(checks).toEqual([{ method: 'GET', path: '/v1/me/nickname/check?name=abc_night', body: null }]);
    await h.shot(page, 'nickname');

    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    expect((await calls(page, 'amici')).at(-1)).toEqual({
      method: 'PUT',
      path: '/v1/me/nickname',
      body: { name: 'abc_night' },
    });
  });
});

describe('toast', () => {
  it('shows the text of a failed command and can be dismissed', async () => {
    page = await h.open({
      overview: overview(),
      replies: { open_link: { err: { code: 'offline', message: 'rete assente' } } },
    });
    await page.getByRole('button', { name: t.web_games }).click();
    const toast = page.locator('.toast');
    await toast.waitFor();
    expect(await toast.getAttribute('role')).toBe('status');
    expect(await toast.locator('p').textContent()).toBe(t.err_offline);
    await h.shot(page, 'toast');
    await toast.getByRole('button', { name: t.dismiss }).click();
    await toast.waitFor({ state: 'detached' });
  });

  it('shows the generic text for a failure without a code, nothing for a cancel', async () => {
    page = await h.open({
      overview: overview({ state: 'signed_out' }),
      replies: { sign_in: { err: { code: 'cancelled', message: 'annullato' } }, open_link: { err: 'no such command' } },
    });
    await page.getByRole('button', { name: t.signin, exact: true }).click();
    await page.getByRole('button', { name: t.signin, exact: true }).waitFor();
    expect((await calls(page, 'sign_in')).length).toBe(1);
    expect(await page.locator('.toast').count()).toBe(0);
    await page.getByRole('button', { name: t.privacy }).click();
    await page.locator('.toast').waitFor();
    expect(await page.locator('.toast p').textContent()).toBe(t.err_generic);
  });
});

const focusedLabel = (p: Page) => p.evaluate(() => document.activeElement?.querySelector('.label')?.textContent ?? null);
const current = (p: Page) => p.locator('.side [aria-current="page"] .label').textContent();

describe('keyboard navigation', () => {
  it('steps through the sections with e and q, round the ring', async () => {
    page = await h.open({ overview: overview() });
    await page.locator('.side').waitFor();
    expect(await current(page)).toBe(t.nav_library);
    await page.keyboard.press('e');
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, t.nav_store);
    await page.keyboard.press('q');
    await page.keyboard.press('q');
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, t.nav_settings);
    // Back walks the history; with none left it lands on the library.
    await page.keyboard.press('Escape');
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, t.nav_library);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    expect(await current(page)).toBe(t.nav_library);
  });

  it('moves the focus between the sections with the arrow keys', async () => {
    // A library with a game: its view then has no control of its own that
    // asks for the focus, so entering the page lands on the first section.
    page = await h.open({ overview: overview({ games: [game('tetra', 'Tetra')] }) });
    await page.locator('.side').waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    // From nowhere, the first press enters the page.
    await page.keyboard.press('ArrowDown');
    expect(await focusedLabel(page)).toBe(t.nav_library);
    await page.keyboard.press('ArrowDown');
    expect(await focusedLabel(page)).toBe(t.nav_store);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await focusedLabel(page)).toBe(en.notifications.title);
    await page.keyboard.press('ArrowUp');
    expect(await focusedLabel(page)).toBe(en.friends.title);
    await page.keyboard.press('Enter');
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, en.friends.title);
    // The ring shows on keyboard focus.
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement as Element).boxShadow);
    expect(ring).not.toBe('none');
    await h.shot(page, 'keyboard-focus');
  });

  it('leaves a text field its keys: q types, Escape still goes back', async () => {
    page = await h.open({
      overview: overview(),
      amici: { 'GET /v1/me/nickname': { ok: { status: 200, body: { name: null } } } },
    });
    const field = page.getByRole('dialog').getByRole('textbox');
    await field.waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    await page.keyboard.type('qe');
    expect(await field.inputValue()).toBe('qe');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Backspace');
    expect(await field.inputValue()).toBe('e');
    expect(await current(page)).toBe(t.nav_library);
  });
});

describe('gamepad', () => {
  it('walks the sections with the shoulders and shows the button hints', async () => {
    page = await h.open({ overview: overview({ games: [game('tetra', 'Tetra')] }) }, { before: fakePad });
    await page.locator('.side').waitFor();
    expect(await page.locator('.hints').count()).toBe(0);

    await holdButton(page, 5, true);
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, t.nav_store);
    const hints = page.locator('.hints');
    await hints.waitFor();
    expect(await hints.getAttribute('aria-hidden')).toBe('true');
    expect(await hints.locator('.key').allTextContents()).toEqual(['A', 'B', 'LB', 'RB']);
    // Held, the shoulder does not repeat.
    await frames(page);
    await frames(page);
    expect(await current(page)).toBe(t.nav_store);
    await holdButton(page, 5, false);
    await frames(page);
    await holdButton(page, 4, true);
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, t.nav_library);
    await holdButton(page, 4, false);
    // The d-pad moves the focus, A presses the focused control. From
    // nowhere, the first move enters the page at its first section.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await holdButton(page, 13, true);
    await page.waitForFunction(() => document.activeElement?.classList.contains('item'));
    await holdButton(page, 13, false);
    await frames(page);
    await h.shot(page, 'gamepad-hints');
    const focused = await page.evaluate(() => document.activeElement?.querySelector('.label')?.textContent);
    await holdButton(page, 0, true);
    await page.waitForFunction((l) => document.querySelector('.side [aria-current="page"] .label')?.textContent === l, focused);
    await holdButton(page, 0, false);

    // The mouse takes over: the hints go.
    await page.mouse.move(600, 400);
    await page.mouse.move(620, 420);
    await hints.waitFor({ state: 'detached' });
  });
});

describe('context menu', () => {
  it('keeps the browser menu for text fields only', async () => {
    page = await h.open({
      overview: overview(),
      amici: { 'GET /v1/me/nickname': { ok: { status: 200, body: { name: null } } } },
    });
    await page.getByRole('dialog').getByRole('textbox').waitFor();
    const cancelled = (selector: string) =>
      page!.evaluate((s) => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.querySelector(s)!.dispatchEvent(e);
        return e.defaultPrevented;
      }, selector);
    expect(await cancelled('input')).toBe(false);
    expect(await cancelled('.side .item')).toBe(true);
    expect(await cancelled('main')).toBe(true);
  });
});
