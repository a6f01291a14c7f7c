// The library view in a real browser: the built front end with a fake
// native side, at the window's size and at its minimum, in English and in
// the two languages with the longest texts.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { fr } from '../../src/lib/i18n/fr';
import { CDN, game, overview, withPrefs } from './fixtures';
import { SIZES, browserSession, calls, clipped, current, fakePad, focusedName, frames, pressPad, waitForView } from './page-checks';

const t = en.ui;
const s = browserSession();

const info = (slug: string, accent: string | null, tagline: string | null = null) => ({
  hero: { url: `${CDN}${slug}/hero.webp`, width: 1920, height: 620, alt: null },
  capsule: { url: `${CDN}${slug}/capsule.webp`, width: 600, height: 338, alt: null },
  logo: null,
  accent_color: accent,
  tagline,
  description_md: null,
  screenshots: [],
  developer: 'Studio Nord',
  is_free: false,
});

const played = (day: number) => ({ seconds: 7200, sessions: 3, last_played: `2026-12-${day}T20:00:00Z` });

/** Six games in every state a tile can show. */
export const LIBRARY = [
  game('lumen-drift', 'Lumen Drift', {
    info: info('lumen-drift', '#e0795a', 'A lighthouse keeper’s last night at sea.'),
    playtime: played(24),
  }),
  game('harbor-lights', 'Harbor Lights', {
    info: info('harbor-lights', '#4f9de0'),
    status: { state: 'update_available', installed: '1.0.0', version: '1.2.0', download_bytes: 340_000_000 },
    playtime: played(20),
  }),
  game('stone-choir', 'Stone Choir', {
    installed_version: null,
    status: { state: 'not_installed', version: '2.0.0', size: 4_000_000_000 },
    paused: { done: 1_000_000_000, total: 4_000_000_000 },
  }),
  game('orbita', 'Orbita', {
    info: info('orbita', null, 'Small planets, long orbits.'),
    installed_version: null,
    status: { state: 'not_installed', version: '0.9.0', size: 800_000_000 },
    job: { phase: 'downloading', done: 300_000_000, total: 800_000_000 },
  }),
  game('tetra-nova', 'Tetra Nova: The Very Long Subtitle of a Puzzle Game', { running: true, playtime: played(26) }),
  game('pokemon-vale', 'Pokémon Vale', { owned: false }),
];

async function openLibrary(ov: Record<string, unknown>, size?: { width: number; height: number }): Promise<Page> {
  const p = await s.h.open({ overview: ov });
  if (size) await p.setViewportSize(size);
  await waitForView(p, 'library');
  return p;
}

const chipNames = async (p: Page) =>
  (await p.getByRole('group', { name: t.collections }).getByRole('button').allTextContents()).map((s) =>
    s.replace(/\s+/g, ' ').trim(),
  );
const tileNames = (p: Page) => p.locator('.grid .tile').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

describe('library view', () => {
  it('shows the spotlight, the chips and a tile per game', async () => {
    const ov = withPrefs(overview({ games: LIBRARY }), { hidden: ['pokemon-vale'], collections: [{ name: 'Cozy', games: ['lumen-drift', 'orbita', 'gone'] }] });
    const page = (s.page = await openLibrary(ov));

    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe(t.library_title);
    expect(await page.getByRole('searchbox', { name: t.lib_search }).getAttribute('maxlength')).toBe('80');
    const sort = page.getByRole('combobox', { name: t.lib_sort });
    expect(await sort.locator('option').allTextContents()).toEqual([t.sort_recent, t.sort_name, t.sort_size]);

    // A game with a job wins the spotlight; its colour comes with it.
    const spot = page.locator('.spot');
    expect(await spot.getByRole('heading').textContent()).toBe('Orbita');
    expect(await spot.evaluate((e) => getComputedStyle(e).getPropertyValue('--accent'))).toBe('#25bdb2');
    expect(await spot.locator('.spot-pic').getAttribute('src')).toBe('media://localhost/orbita%2Fhero.webp');

    expect(await chipNames(page)).toEqual([t.lib_all_games, t.library_installed_only, 'Cozy 2', t.lib_hidden(1), `+${t.collection_new}`]);
    expect(await page.getByRole('button', { name: t.lib_all_games }).getAttribute('aria-pressed')).toBe('true');

    // Recently played first: the running game, the first one, the update.
    expect(await tileNames(page)).toEqual([
      `Tetra Nova: The Very Long Subtitle of a Puzzle Game — ${t.playing}`,
      `Lumen Drift — ${t.st_up_to_date}`,
      `Harbor Lights — ${t.st_update}`,
      `Orbita — 38%`,
      `Stone Choir — ${t.paused}`,
    ]);
    const tile = page.locator('.tile').filter({ hasText: 'Lumen Drift' });
    const img = tile.locator('img');
    expect(await img.getAttribute('src')).toBe('media://localhost/lumen-drift%2Fcapsule.webp');
    expect(await img.getAttribute('loading')).toBe('lazy');
    expect(await page.locator('.tile').filter({ hasText: 'Orbita' }).locator('.fill').getAttribute('style')).toContain('37.5%');
    await s.h.shot(page, 'library');

    await page.getByRole('button', { name: 'Cozy' }).click();
    expect(await tileNames(page)).toEqual([`Lumen Drift — ${t.st_up_to_date}`, `Orbita — 38%`]);
    expect(await page.locator('.spot').count()).toBe(0);
    expect(await page.getByRole('button', { name: t.collection_rename }).count()).toBe(1);

    await page.getByRole('button', { name: t.lib_hidden(1) }).click();
    expect(await tileNames(page)).toEqual([`Pokémon Vale — ${t.st_not_owned}`]);
    expect(await page.getByRole('button', { name: 'Cozy' }).getAttribute('aria-pressed')).toBe('false');

    // The hidden game is shown again elsewhere: the chip goes, and with it
    // the filter returns to all games.
    await page.evaluate((o) => window.__fake.emit('overview', o), withPrefs(ov, { hidden: [], collections: [] }));
    await page.getByRole('button', { name: t.lib_hidden(1) }).waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: t.lib_all_games }).getAttribute('aria-pressed')).toBe('true');
    expect((await tileNames(page)).length).toBe(6);
  });

  it('searches without accents, sorts, and clears its filters', async () => {
    const page = (s.page = await openLibrary(withPrefs(overview({ games: LIBRARY }), { hidden: [], collections: [{ name: 'Empty', games: [] }] })));
    const search = page.getByRole('searchbox', { name: t.lib_search });
    await search.fill('pokemon');
    expect(await tileNames(page)).toEqual([`Pokémon Vale — ${t.st_not_owned}`]);
    expect(await page.locator('.spot').count()).toBe(0);
    await search.fill('harbor-l');
    expect(await tileNames(page)).toEqual([`Harbor Lights — ${t.st_update}`]);
    await search.fill('zzz');
    expect(await page.locator('.none p').textContent()).toBe(t.lib_no_match);

    await page.getByRole('combobox', { name: t.lib_sort }).selectOption('nome');
    await page.getByRole('button', { name: t.lib_clear_filters }).click();
    expect(await search.inputValue()).toBe('');
    expect(await page.getByRole('combobox', { name: t.lib_sort }).inputValue()).toBe('nome');
    expect((await tileNames(page))[0]).toBe(`Harbor Lights — ${t.st_update}`);
    expect(await page.locator('.spot').count()).toBe(1);

    await page.getByRole('button', { name: 'Empty' }).click();
    expect(await page.locator('.none p').textContent()).toBe(t.collection_empty);
    await search.fill('lumen');
    expect(await page.locator('.none p').textContent()).toBe(t.lib_no_match);
  });

  it('creates, renames and deletes a collection', async () => {
    const page = (s.page = await openLibrary(overview({ games: LIBRARY })));
    await page.getByRole('button', { name: t.collection_new }).click();
    const field = page.getByRole('textbox', { name: t.collection_name });
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    expect(await field.getAttribute('maxlength')).toBe('40');
    const create = page.getByRole('button', { name: t.collection_create });
    expect(await create.isDisabled()).toBe(true);
    await field.fill('  Late   night\tgames ');
    await s.h.shot(page, 'library-namer');
    await page.keyboard.press('Enter');

    // Sent with single spaces, then selected once it exists.
    await page.getByRole('button', { name: 'Late night games' }).waitFor();
    expect(await calls(page, 'set_library_prefs')).toEqual([
      { prefs: { hidden: [], collections: [{ name: 'Late night games', games: [] }] } },
    ]);
    await page.waitForFunction(() => document.querySelector('.chips [aria-pressed="true"]')?.textContent?.startsWith('Late'));
    expect(await page.locator('.none p').textContent()).toBe(t.collection_empty);

    // Renaming opens with the old name selected whole.
    await page.getByRole('button', { name: t.collection_rename }).click();
    await page.waitForFunction(() => {
      const el = document.activeElement as HTMLInputElement | null;
      return el?.tagName === 'INPUT' && el.selectionStart === 0 && el.selectionEnd === el.value.length && el.value !== '';
    });
    await page.keyboard.type('Cozy');
    await page.getByRole('button', { name: t.collection_rename }).click();
    await page.waitForFunction(() => document.querySelector('.chips [aria-pressed="true"]')?.textContent?.startsWith('Cozy'));

    // Deleting asks first; the safe button has the focus, Escape closes
    // only the dialog.
    await page.getByRole('button', { name: t.collection_delete }).click();
    const dialog = page.getByRole('dialog', { name: t.collection_delete });
    await dialog.waitFor();
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await dialog.textContent()).toContain(t.collection_delete_confirm('Cozy'));
    await page.waitForFunction((c) => document.activeElement?.textContent === c, t.cancel);
    await s.h.shot(page, 'library-delete');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await current(page)).toBe(t.nav_library);
    expect((await calls(page, 'set_library_prefs')).length).toBe(2);

    // A click beside the panel closes it too.
    await page.getByRole('button', { name: t.collection_delete }).click();
    await dialog.waitFor();
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: t.collection_delete }).click();
    await dialog.getByRole('button', { name: t.collection_delete }).click();
    await page.getByRole('button', { name: 'Cozy' }).waitFor({ state: 'detached' });
    const sent = await calls(page, 'set_library_prefs');
    expect(sent.slice(1)).toEqual([
      { prefs: { hidden: [], collections: [{ name: 'Cozy', games: [] }] } },
      { prefs: { hidden: [], collections: [] } },
    ]);
    expect(await page.getByRole('button', { name: t.lib_all_games }).getAttribute('aria-pressed')).toBe('true');
  });

  it('refuses duplicate and overlong names, and a fifty-first collection', async () => {
    const fifty = Array.from({ length: 50 }, (_, i) => ({ name: i === 0 ? 'cafe' : `c${i}`, games: [] }));
    const page = (s.page = await openLibrary(withPrefs(overview({ games: LIBRARY }), { hidden: [], collections: fifty.slice(0, 1) })));
    await page.getByRole('button', { name: t.collection_new }).click();
    const field = page.getByRole('textbox', { name: t.collection_name });
    const create = page.getByRole('button', { name: t.collection_create });
    const cases = [
      { name: 'Café', refused: true },
      { name: 'Cafe au lait', refused: false },
      { name: 'é'.repeat(41), refused: true },
      { name: 'é'.repeat(40), refused: false },
      { name: 'ok\u0007', refused: true },
    ];
    for (const c of cases) {
      // Set as typed, past the field's own length limit.
      await field.evaluate((el: HTMLInputElement, v) => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, c.name);
      expect(await create.isDisabled(), c.name).toBe(c.refused);
    }
    await page.evaluate((o) => window.__fake.emit('overview', o), withPrefs(overview({ games: LIBRARY }), { hidden: [], collections: fifty }));
    await page.getByRole('group', { name: t.collections }).getByRole('button', { name: t.cancel }).click();
    const add = page.getByRole('button', { name: t.collection_new });
    expect(await add.isDisabled()).toBe(true);
    expect(await add.getAttribute('title')).toBe(t.collection_full);
    expect(await calls(page, 'set_library_prefs')).toEqual([]);
  });

  it('closes the namer on Escape and stays in the library', async () => {
    const page = (s.page = await openLibrary(overview({ games: LIBRARY })));
    // Come from the store, so that going back would show.
    await page.locator('.side .item').filter({ hasText: t.nav_store }).click();
    await page.locator('.side .item').filter({ hasText: t.nav_library }).click();
    await page.getByRole('button', { name: t.collection_new }).waitFor();
    await page.getByRole('button', { name: t.collection_new }).click();
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    await page.keyboard.press('Escape');
    await page.getByRole('textbox', { name: t.collection_name }).waitFor({ state: 'detached' });
    expect(await current(page)).toBe(t.nav_library);
    expect(await page.evaluate(() => document.activeElement?.classList.contains('add'))).toBe(true);
  });

  it('offers the store to an empty library', async () => {
    const page = (s.page = await openLibrary(overview({ games: [] })));
    const open = page.getByRole('button', { name: t.open_store });
    await page.waitForFunction((n) => document.activeElement?.textContent?.trim() === n, t.open_store);
    expect(await page.locator('.empty img').getAttribute('src')).toBe('/brand/vestrilo-mark-on-dark.svg');
    expect(await page.locator('.empty p').textContent()).toBe(t.library_empty);
    expect(await page.getByRole('searchbox').count()).toBe(0);
    expect(await page.getByRole('group', { name: t.collections }).count()).toBe(0);
    await s.h.shot(page, 'library-empty');
    await open.click();
    expect(await current(page)).toBe(t.nav_store);
  });

  it('says when it is offline and retries', async () => {
    const page = (s.page = await s.h.open({ overview: overview({ games: LIBRARY, state: 'offline', online: false }), replies: { refresh: { hang: true } } }));
    await waitForView(page, 'library');
    const note = page.getByRole('status').filter({ hasText: t.signed_offline });
    const retry = note.getByRole('button', { name: t.retry });
    await retry.click();
    expect(await retry.isDisabled()).toBe(true);
    expect((await calls(page, 'refresh')).length).toBe(1);
  });

  it('shows a failed save as a toast and falls back to all games', async () => {
    const page = (s.page = await s.h.open({
      overview: overview({ games: LIBRARY }),
      replies: { set_library_prefs: { err: { code: 'offline', message: 'libreria non confermata' } } },
    }));
    await waitForView(page, 'library');
    await page.getByRole('button', { name: t.collection_new }).click();
    await page.getByRole('textbox', { name: t.collection_name }).fill('Cozy');
    await page.getByRole('button', { name: t.collection_create }).click();
    await page.locator('.toast').waitFor();
    expect(await page.locator('.toast p').textContent()).toBe(t.err_offline);
    expect(await page.getByRole('button', { name: t.lib_all_games }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByRole('button', { name: 'Cozy' }).count()).toBe(0);
  });
});

describe('library at every size and language', () => {
  const langs = [
    { code: 'de', ui: de.ui },
    { code: 'fr', ui: fr.ui },
  ];
  for (const size of SIZES) {
    for (const lang of langs) {
      it(`${lang.code} at ${size.width} by ${size.height}: nothing cut`, async () => {
        const ov = withPrefs(overview({ games: LIBRARY, lang: lang.code, state: 'offline', online: false }), {
          hidden: ['pokemon-vale'],
          collections: [{ name: 'Abenteuer für lange Winterabende', games: ['lumen-drift'] }],
        });
        const page = (s.page = await openLibrary(ov, size));
        await page.getByRole('button', { name: 'Abenteuer für lange Winterabende' }).click();
        await page.waitForFunction((n) => document.documentElement.lang === n, lang.code);
        // Tile titles end in an ellipsis by design; nothing else may be cut.
        expect(await clipped(page, '.library', '.tile .title')).toEqual([]);
        // The view is never wider than its area.
        expect(await page.locator('main').evaluate((m) => m.scrollWidth <= m.clientWidth)).toBe(true);
        await s.h.shot(page, `library-${lang.code}-${size.name}`);
      });
    }
  }
});

describe('library navigation', () => {
  it('moves across the tiles with the arrow keys and opens a game', async () => {
    const page = (s.page = await openLibrary(overview({ games: LIBRARY })));
    await page.locator('.tile').first().focus();
    const first = await focusedName(page);
    await page.keyboard.press('ArrowRight');
    const second = await focusedName(page);
    expect(second).not.toBe(first);
    const names = await tileNames(page);
    expect([first, second]).toEqual(names.slice(0, 2));
    await page.keyboard.press('ArrowDown');
    // Three columns at 1280: down from the second tile is the fifth.
    expect(await focusedName(page)).toBe(names[4]);
    await page.keyboard.press('Enter');
    await page.locator('main .library').waitFor({ state: 'detached' });
  });
});

describe('a large library', () => {
  // By name, so the order is known: "Gioco 000" to "Gioco 199", three to a row at 1280.
  const many = Array.from({ length: 200 }, (_, i) => game(`gioco-${i}`, `Gioco ${String(i).padStart(3, '0')}`));
  const tiles = (p: Page) => p.locator('.grid .tile').count();
  const gridHeight = (p: Page) => p.locator('.grid').evaluate((g) => Math.round(g.getBoundingClientRect().height));
  const focusedTile = (p: Page) =>
    p.evaluate(() => (document.activeElement?.classList.contains('tile') ? document.activeElement.getAttribute('aria-label') : null));
  const byName = async (p: Page) => {
    await p.getByRole('combobox', { name: t.lib_sort }).selectOption('nome');
    await p.waitForFunction(() => document.querySelector('.grid .tile')?.getAttribute('aria-label')?.startsWith('Gioco 000'));
  };
  const settled = (p: Page) => p.waitForFunction(() => document.querySelectorAll('.grid .tile').length < 60);

  it('holds the rows near the view in the page, at the height of the whole grid', async () => {
    const page = (s.page = await openLibrary(overview({ games: many })));
    await byName(page);
    await settled(page);
    const height = await gridHeight(page);
    expect(height).toBeGreaterThan(60 * 200);
    expect(await tiles(page)).toBeGreaterThan(6);

    // At the bottom the last tiles are there and in view, and the grid is as tall as before.
    await page.locator('main').evaluate((m) => m.scrollTo({ top: m.scrollHeight, behavior: 'instant' }));
    const last = page.locator('.tile').filter({ hasText: 'Gioco 199' });
    await last.waitFor();
    await settled(page);
    expect(await last.isVisible()).toBe(true);
    expect(await last.evaluate((el) => el.getBoundingClientRect().bottom <= window.innerHeight)).toBe(true);
    expect(await gridHeight(page)).toBe(height);
    expect(await page.locator('.tile').filter({ hasText: 'Gioco 000' }).count()).toBe(0);
    await s.h.shot(page, 'library-200-bottom');

    // And back at the top.
    await page.locator('main').evaluate((m) => m.scrollTo({ top: 0, behavior: 'instant' }));
    await page.locator('.tile').filter({ hasText: 'Gioco 000' }).waitFor();
    await settled(page);
    expect(await gridHeight(page)).toBe(height);
  });

  it('walks down the whole grid by keyboard, and keeps the focused tile while the view scrolls away', async () => {
    const page = (s.page = await openLibrary(overview({ games: many })));
    await byName(page);
    await page.locator('.tile').first().focus();
    for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
    expect(await focusedTile(page)).toBe(`Gioco 120 — ${t.st_up_to_date}`);
    await page.keyboard.press('ArrowRight');
    expect(await focusedTile(page)).toBe(`Gioco 121 — ${t.st_up_to_date}`);

    // The mouse wheel takes the view back to the top: the focused tile stays, and so does the focus.
    await page.locator('main').evaluate((m) => m.scrollTo({ top: 0, behavior: 'instant' }));
    await page.locator('.tile').filter({ hasText: 'Gioco 000' }).waitFor();
    await frames(page);
    expect(await focusedTile(page)).toBe(`Gioco 121 — ${t.st_up_to_date}`);
    await page.keyboard.press('ArrowDown');
    expect(await focusedTile(page)).toBe(`Gioco 124 — ${t.st_up_to_date}`);
    await settled(page);

    for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowUp');
    expect(await focusedTile(page)).toBe(`Gioco 034 — ${t.st_up_to_date}`);
  });

  it('walks the grid by gamepad and opens the game', async () => {
    const page = await s.h.open({ overview: overview({ games: many }) }, { before: fakePad });
    s.page = page;
    await waitForView(page, 'library');
    await byName(page);
    await page.locator('.tile').first().focus();
    for (let i = 0; i < 12; i++) await pressPad(page, 13); // down
    await pressPad(page, 15); // right
    expect(await focusedTile(page)).toBe(`Gioco 037 — ${t.st_up_to_date}`);
    await pressPad(page, 0); // A
    await waitForView(page, 'game');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Gioco 037');
  });
});
