// The game page and its achievements in a real browser, and the way into
// it from the library and back, by keyboard and by gamepad.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { fr } from '../../src/lib/i18n/fr';
import { CDN, game, overview, withPrefs } from './fixtures';
import { ICONS } from '../../src/shell/icons';
import type { Reply } from './fake-bridge';
import { SIZES, browserSession, calls, clipped, current, fakePad, focusedName, pressPad, waitForView } from './page-checks';

const t = en.ui;
const s = browserSession();

const LUMEN = game('lumen-drift', 'Lumen Drift', {
  info: {
    hero: { url: `${CDN}lumen-drift/hero.webp`, width: 1920, height: 620, alt: null },
    capsule: null,
    logo: null,
    accent_color: '#e0795a',
    tagline: 'A lighthouse keeper’s last night at sea.',
    description_md: '## The last night\n\nKeep the **lamp** burning until dawn.\n\n- Tides\n- Storms',
    screenshots: Array.from({ length: 8 }, (_, i) => ({ url: `${CDN}lumen-drift/shot-${i}.webp`, width: 1280, height: 720, alt: null })),
    developer: 'Studio Nord',
    is_free: false,
  },
  status: { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 340_000_000 },
  playtime: { seconds: 3660, sessions: 2, last_played: '2026-12-20T20:00:00Z' },
  source: 'cdn',
});

const OTHER = game('orbita', 'Orbita', { installed_version: null, status: { state: 'not_installed', version: '0.9.0', size: 800 } });

const item = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Keeper ${id}`,
  description: `Light the lamp ${id} times.`,
  hidden: false,
  icon_url: null,
  icon_locked_url: null,
  percent: 12.5,
  points: 10,
  ...extra,
});

/** Nine achievements: one secret, two unlocked, one under way. */
const ACHIEVEMENTS: Reply = {
  ok: {
    all: {
      items: [item('1'), item('2'), item('secret', { hidden: true }), ...['4', '5', '6', '7', '8', '9'].map((id) => item(id))],
      points: 90,
    },
    mine: {
      achievements: [
        { id: '2', unlocked_at: '2026-12-01T10:00:00Z' },
        { id: '9', unlocked_at: '2026-12-24T10:00:00Z', title: 'Christmas Eve' },
      ],
      progress: [{ id: '4', value: 3, max: 12 }],
      points: 20,
    },
  },
};

async function openGame(p: Page, slug: string): Promise<void> {
  await p.locator('.tile').filter({ hasText: slug === 'lumen-drift' ? 'Lumen Drift' : 'Orbita' }).click();
  await waitForView(p, 'game');
}

async function gamePage(games: unknown[], extra: { replies?: Record<string, Reply>; prefs?: Parameters<typeof withPrefs>[1]; lang?: string } = {}) {
  let ov = overview({ games, lang: extra.lang ?? 'en' });
  if (extra.prefs) ov = withPrefs(ov, extra.prefs);
  // The game arrives as a deep link, the way a second launch opens one: a
  // hidden game has no tile to open it from.
  const slug = (games[0] as { slug: string }).slug;
  const page = await s.h.open({ overview: ov, replies: { take_deep_link: { ok: slug }, ...extra.replies } });
  s.page = page;
  await waitForView(page, 'game');
  return page;
}

const emit = (p: Page, ov: unknown) => p.evaluate((o) => window.__fake.emit('overview', o), ov);
const panel = (p: Page) => p.locator('.panel');

describe('game page', () => {
  it('shows the game, its facts and its achievements', async () => {
    const page = await gamePage([LUMEN, OTHER], { replies: { game_achievements: ACHIEVEMENTS } });
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Lumen Drift');
    expect(await page.locator('.hero-pic').getAttribute('src')).toBe('media://localhost/lumen-drift%2Fhero.webp');
    expect(await page.locator('.game').evaluate((e) => getComputedStyle(e).getPropertyValue('--accent'))).toBe('#e0795a');
    expect(await page.getByRole('button', { name: t.open_folder }).count()).toBe(1);

    // Description as markup, its text selectable; six of the eight pictures.
    const md = page.locator('.md');
    expect(await md.innerHTML()).toBe('<h3>The last night</h3><p>Keep the <strong>lamp</strong> burning until dawn.</p><ul><li>Tides</li><li>Storms</li></ul>');
    expect(await md.evaluate((e) => getComputedStyle(e).userSelect)).toBe('text');
    const shots = page.locator('.gallery img');
    expect(await shots.count()).toBe(6);
    expect(await shots.first().getAttribute('loading')).toBe('lazy');

    // The side panel.
    expect(await panel(page).locator('.status').textContent()).toBe(t.st_update);
    expect(await panel(page).locator('.dot.amber').count()).toBe(1);
    expect(await panel(page).locator('dt').allTextContents()).toEqual([
      t.play_time,
      t.last_played,
      t.installed_version,
      t.latest_version,
      t.download_size,
      t.size,
      'Studio',
    ]);
    expect(await panel(page).locator('.note').allTextContents()).toEqual([t.source_cdn, t.update_note]);

    // Achievements: the newest unlock first, eight rows of nine.
    const ach = page.getByRole('region', { name: t.ach_title });
    await ach.waitFor();
    expect(await ach.locator('.summary').textContent()).toBe(t.ach_summary(2, 9, 20, 90));
    const rows = ach.locator('li');
    expect(await rows.count()).toBe(8);
    expect(await rows.locator('.title').allTextContents()).toEqual([
      'Christmas Eve',
      'Keeper 2',
      'Keeper 1',
      t.ach_hidden,
      'Keeper 4',
      'Keeper 5',
      'Keeper 6',
      'Keeper 7',
    ]);
    expect(await rows.nth(0).getAttribute('class')).toContain('on');
    expect(await rows.nth(3).locator('.desc').textContent()).toBe(t.ach_hidden_desc);
    expect(await rows.nth(3).locator('path').getAttribute('d')).toBe(ICONS.shield);
    expect(await rows.nth(4).getByRole('img', { name: '3/12' }).count()).toBe(1);
    expect(await rows.nth(4).locator('.share').textContent()).toBe(t.ach_percent('12.5'));
    await s.h.shot(page, 'game');
    await page.locator('.ach').scrollIntoViewIfNeeded();
    await s.h.shot(page, 'game-achievements');

    await ach.getByRole('button', { name: t.ach_all(9) }).click();
    expect(await rows.count()).toBe(9);
    await ach.getByRole('button', { name: t.ach_less }).click();
    expect(await rows.count()).toBe(8);
    expect(await calls(page, 'game_achievements')).toEqual([{ slug: 'lumen-drift' }]);
  });

  it('reads each status on its own terms', async () => {
    const cases = [
      { g: { status: { state: 'pending_switch', installed: '1.0.0' } }, text: t.st_pending, amber: 1 },
      { g: { status: null }, text: t.st_unknown, amber: 0 },
      { g: { status: { state: 'up_to_date', version: '1.0.0' } }, text: t.st_up_to_date, amber: 0 },
      { g: { status: null, installed_version: null }, text: t.st_not_installed, amber: 0 },
    ];
    const page = await gamePage([LUMEN]);
    for (const c of cases) {
      await emit(page, overview({ games: [{ ...LUMEN, ...c.g }] }));
      await page.waitForFunction((text) => document.querySelector('.panel .status')?.textContent === text, c.text);
      expect(await panel(page).locator('.dot.amber').count()).toBe(c.amber);
    }
  });

  it('shows the job error with a retry, except while the game runs', async () => {
    const page = await gamePage([{ ...LUMEN, error: { code: 'no_space', message: 'spazio insufficiente' } }]);
    const alert = page.getByRole('alert');
    expect(await alert.locator('p').textContent()).toBe(t.err_no_space);
    await alert.getByRole('button', { name: t.retry }).click();
    await alert.getByRole('button', { name: t.dismiss }).click();
    expect(await calls(page, 'install')).toEqual([{ slug: 'lumen-drift' }]);
    expect(await calls(page, 'dismiss_error')).toEqual([{ slug: 'lumen-drift' }]);
    // Nothing changes before the native side says so.
    expect(await alert.count()).toBe(1);
    await s.h.shot(page, 'game-error');

    await emit(page, overview({ games: [{ ...LUMEN, error: { code: 'running', message: 'in esecuzione' } }] }));
    await page.waitForFunction((text) => document.querySelector('[role="alert"] p')?.textContent === text, t.err_running);
    expect(await alert.getByRole('button', { name: t.retry }).count()).toBe(0);
  });

  it('hides the folder and upkeep buttons while a job or the game runs', async () => {
    const page = await gamePage([LUMEN], { replies: { open_game_folder: { err: { code: 'io', message: 'cartella assente' } } } });
    const verify = panel(page).getByRole('button', { name: t.verify_files });
    await verify.click();
    expect(await calls(page, 'install')).toEqual([{ slug: 'lumen-drift' }]);
    await page.getByRole('button', { name: t.open_folder }).click();
    await page.locator('.toast').waitFor();
    expect(await page.locator('.toast p').textContent()).toBe(t.err_io);

    await emit(page, overview({ games: [{ ...LUMEN, job: { phase: 'verifying', done: 1, total: 4 } }] }));
    await page.getByRole('button', { name: t.open_folder }).waitFor({ state: 'detached' });
    expect(await verify.count()).toBe(0);
    expect(await panel(page).getByRole('button', { name: t.uninstall }).count()).toBe(0);

    await emit(page, overview({ games: [{ ...LUMEN, running: true }] }));
    await page.getByRole('button', { name: t.open_folder }).waitFor();
    expect(await verify.count()).toBe(0);
  });

  it('asks before uninstalling', async () => {
    const page = await gamePage([LUMEN]);
    const open = panel(page).getByRole('button', { name: t.uninstall });
    await open.click();
    const dialog = page.getByRole('dialog', { name: t.uninstall });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain(t.uninstall_confirm('Lumen Drift'));
    await page.waitForFunction((k) => document.activeElement?.textContent === k, t.keep);
    await s.h.shot(page, 'game-uninstall');
    await dialog.getByRole('button', { name: t.keep }).click();
    await dialog.waitFor({ state: 'detached' });
    await open.click();
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
    expect(await calls(page, 'uninstall')).toEqual([]);
    await open.click();
    await dialog.getByRole('button', { name: t.uninstall_yes }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await calls(page, 'uninstall')).toEqual([{ slug: 'lumen-drift' }]);

    // A game gone from the overview leaves the page empty, not broken.
    await emit(page, overview({ games: [OTHER] }));
    await page.locator('main .game').waitFor({ state: 'detached' });
  });

  it('puts the game into collections and hides it', async () => {
    const page = await gamePage([LUMEN, OTHER], { prefs: { hidden: [], collections: [{ name: 'Cozy', games: ['orbita'] }] } });
    const chips = panel(page).locator('.chips');
    await chips.getByRole('button', { name: 'Cozy' }).click();
    await chips.getByRole('button', { name: 'Cozy' }).and(page.locator('[aria-pressed="true"]')).waitFor();

    await chips.getByRole('button', { name: t.collection_new }).click();
    const field = chips.getByRole('textbox', { name: t.collection_name });
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    await field.fill('Sea  stories');
    await page.keyboard.press('Enter');
    await chips.getByRole('button', { name: 'Sea stories' }).waitFor();

    await panel(page).getByRole('button', { name: t.hide_game }).click();
    await panel(page).getByRole('button', { name: t.show_game }).waitFor();
    expect(await panel(page).locator('.hidden-note').textContent()).toBe(t.hidden_note);
    expect(await calls(page, 'set_library_prefs')).toEqual([
      { prefs: { hidden: [], collections: [{ name: 'Cozy', games: ['orbita', 'lumen-drift'] }] } },
      {
        prefs: {
          hidden: [],
          collections: [
            { name: 'Cozy', games: ['orbita', 'lumen-drift'] },
            { name: 'Sea stories', games: ['lumen-drift'] },
          ],
        },
      },
      {
        prefs: {
          hidden: ['lumen-drift'],
          collections: [
            { name: 'Cozy', games: ['orbita', 'lumen-drift'] },
            { name: 'Sea stories', games: ['lumen-drift'] },
          ],
        },
      },
    ]);
    await s.h.shot(page, 'game-collections');

    // Escape closes the form, and the page stays.
    await chips.getByRole('button', { name: t.collection_new }).click();
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    await page.keyboard.press('Escape');
    await field.waitFor({ state: 'detached' });
    expect(await page.locator('main .game').count()).toBe(1);
  });

  it('offers no fifty-first collection', async () => {
    const fifty = Array.from({ length: 50 }, (_, i) => ({ name: `c${i}`, games: [] }));
    const page = await gamePage([LUMEN], { prefs: { hidden: [], collections: fifty } });
    const add = panel(page).getByRole('button', { name: t.collection_new });
    expect(await add.isDisabled()).toBe(true);
    expect(await add.getAttribute('title')).toBe(t.collection_full);
  });

  it('loads achievements only while the game is closed, and drops them on failure', async () => {
    const page = await gamePage([LUMEN], { replies: { game_achievements: ACHIEVEMENTS } });
    const ach = page.getByRole('region', { name: t.ach_title });
    await ach.waitFor();
    await emit(page, overview({ games: [{ ...LUMEN, running: true }] }));
    await panel(page).getByRole('button', { name: t.verify_files }).waitFor({ state: 'detached' });
    await emit(page, overview({ games: [{ ...LUMEN, running: true, playtime: null }] }));
    await panel(page).locator('dt').filter({ hasText: t.play_time }).waitFor({ state: 'detached' });
    expect((await calls(page, 'game_achievements')).length).toBe(1);
    await emit(page, overview({ games: [LUMEN] }));
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'game_achievements').length === 2);

    // Signed out of the store's progress: a note instead of the summary.
    const page2 = await s.h.open({
      overview: overview({ games: [LUMEN] }),
      replies: { game_achievements: { ok: { all: (ACHIEVEMENTS as { ok: { all: unknown } }).ok.all, mine: null } } },
    });
    await page.context().close();
    s.page = page2;
    await waitForView(page2, 'library');
    await openGame(page2, 'lumen-drift');
    await page2.getByText(t.ach_signin).waitFor();
  });

  it('follows a new game in place when a second launch opens one', async () => {
    const page = await gamePage([LUMEN, OTHER], { replies: { game_achievements: ACHIEVEMENTS } });
    await page.getByRole('region', { name: t.ach_title }).waitFor();
    await panel(page).getByRole('button', { name: t.uninstall }).click();
    await page.getByRole('dialog').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: t.keep }).click();
    await page.evaluate(() => window.__fake.emit('open-game', 'orbita'));
    await page.waitForFunction(() => document.querySelector('main .game h1')?.textContent === 'Orbita');
    expect(await page.locator('main .game').count()).toBe(1);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'game_achievements').length === 2);
    expect(await calls(page, 'game_achievements')).toEqual([{ slug: 'lumen-drift' }, { slug: 'orbita' }]);
    expect(await page.locator('.ach').getAttribute('aria-labelledby')).toBe('ach-orbita');
  });

  it('shows no achievements when the store cannot be asked', async () => {
    const page = await gamePage([LUMEN], { replies: { game_achievements: { err: { code: 'offline', message: 'rete' } } } });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'game_achievements'));
    expect(await page.locator('.ach').count()).toBe(0);
    expect(await page.locator('.toast').count()).toBe(0);
  });
});

describe('game page at every size and language', () => {
  const langs = [
    { code: 'de', ui: de.ui },
    { code: 'fr', ui: fr.ui },
  ];
  for (const size of SIZES) {
    for (const lang of langs) {
      it(`${lang.code} at ${size.width} by ${size.height}: nothing cut`, async () => {
        const page = await gamePage([{ ...LUMEN, error: { code: 'verification', message: 'firma' } }], {
          lang: lang.code,
          replies: { game_achievements: ACHIEVEMENTS },
          prefs: { hidden: ['lumen-drift'], collections: [{ name: 'Abenteuer für lange Winterabende', games: ['lumen-drift'] }] },
        });
        await page.setViewportSize(size);
        await page.getByRole('region', { name: lang.ui.ach_title }).waitFor();
        expect(await clipped(page, '.game')).toEqual([]);
        expect(await page.locator('main').evaluate((m) => m.scrollWidth <= m.clientWidth)).toBe(true);
        await s.h.shot(page, `game-${lang.code}-${size.name}`);
        await page.locator('.panel').scrollIntoViewIfNeeded();
        await s.h.shot(page, `game-${lang.code}-${size.name}-panel`);
      });
    }
  }
});

describe('into the game page and back', () => {
  const games = [LUMEN, OTHER, game('tetra', 'Tetra'), game('stone-choir', 'Stone Choir')];

  it('by keyboard', async () => {
    const page = await s.h.open({ overview: overview({ games }) });
    s.page = page;
    await waitForView(page, 'library');
    await page.locator('.tile').first().focus();
    await page.keyboard.press('ArrowRight');
    const name = await focusedName(page);
    expect(name?.startsWith('Stone Choir')).toBe(true);
    await page.keyboard.press('Enter');
    await waitForView(page, 'game');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Stone Choir');
    expect(await current(page)).toBe(t.nav_library);
    // The page opens at its top, with the focus inside it.
    expect(await page.locator('main').evaluate((m) => m.scrollTop)).toBe(0);
    await page.waitForFunction(() => document.activeElement?.closest('main .game') != null);
    await page.keyboard.press('Escape');
    await waitForView(page, 'library');
    await page.locator('.tile').first().focus();
    await page.keyboard.press('Enter');
    await waitForView(page, 'game');
    // The page's own back button does the same.
    await page.getByRole('button', { name: t.back }).click();
    await waitForView(page, 'library');
  });

  it('by gamepad', async () => {
    const page = await s.h.open({ overview: overview({ games }) }, { before: fakePad });
    s.page = page;
    await waitForView(page, 'library');
    await page.locator('.tile').first().focus();
    await pressPad(page, 15); // right
    await pressPad(page, 15);
    expect((await focusedName(page))?.startsWith('Tetra')).toBe(true);
    await pressPad(page, 0); // A
    await waitForView(page, 'game');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Tetra');
    await page.waitForFunction(() => document.activeElement?.closest('main .game') != null);
    const before = await focusedName(page);
    await pressPad(page, 13); // down
    expect(await focusedName(page)).not.toBe(before);
    await s.h.shot(page, 'game-gamepad');
    await pressPad(page, 1); // B
    await waitForView(page, 'library');
  });
});

