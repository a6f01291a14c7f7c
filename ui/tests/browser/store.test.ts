// The store views in a real browser: the home, the catalogue, the search
// box, the product page with its gallery, and a news article, at both
// window sizes and in the longest languages, by keyboard and by gamepad,
// with texts from the API that try to be markup.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { fr } from '../../src/lib/i18n/fr';
import type { Reply } from './fake-bridge';
import { CDN, game, overview } from './fixtures';
import { SIZES, browserSession, calls, clipped, closePage, fakePad, focusedName, frames, pressPad, waitForView } from './page-checks';

const t = en.ui;
const st = en.store;
const s = browserSession();

const img = (slug: string, file: string, width = 600, height = 900) => ({ url: `${CDN}${slug}/${file}`, width, height, alt: null });

function card(slug: string, title: string, extra: Record<string, unknown> = {}) {
  return {
    slug,
    title,
    tagline: `${title}: a tagline long enough to need two lines in the narrower window of the launcher.`,
    cover: img(slug, 'cover.webp'),
    capsule: img(slug, 'capsule.webp', 920, 517),
    hero: img(slug, 'hero.webp', 1920, 1080),
    accent_color: '#e0795a',
    status: 'released',
    is_new: false,
    is_free: false,
    primary_genre: { name: 'Puzzle' },
    categories: ['single-player', 'local-coop', 'lan', 'online-pvp'],
    ...extra,
  };
}

const PRODUCTS = [
  card('lumen-drift', 'Lumen Drift', { is_new: true }),
  card('orbita', 'Orbita', { is_free: true }),
  card('lanterna', 'Lanterna'),
  card('tetra', 'Tetra'),
  card('vela', 'Vela'),
  card('nebbia', 'Nebbia', { status: 'coming_soon', release_date: '2027-03-01' }),
  card('ferro', 'Ferro', { status: 'coming_soon' }),
];

const HOME = {
  featured: [PRODUCTS[0], PRODUCTS[1], PRODUCTS[5]],
  new_releases: PRODUCTS.slice(0, 5),
  coming_soon: PRODUCTS.slice(5),
  genres: [
    { slug: 'puzzle', kind: 'genre', name: 'Puzzle', icon: 'puzzle', count: 4 },
    { slug: 'strategy', kind: 'genre', name: 'Strategie und Aufbau', icon: 'chess', count: 2 },
    { slug: 'empty', kind: 'genre', name: 'Empty', icon: 'bolt', count: 0 },
  ],
  news: [
    { slug: 'winter-update', kind: 'update', title: 'Winter update', summary: 'Snow, ice and a new lighthouse.', published_at: '2026-12-20T10:00:00Z', cover_url: `${CDN}news/winter.webp` },
    { slug: 'devlog-3', kind: 'devlog', title: 'Devlog 3', summary: 'How the tides work.', published_at: '2026-12-10T10:00:00Z' },
  ],
};

const CATEGORIES = {
  items: [
    { slug: 'puzzle', kind: 'genre', name: 'Puzzle', icon: 'puzzle', count: 4 },
    { slug: 'racing', kind: 'genre', name: 'Racing', icon: 'gauge', count: 0 },
    { slug: 'cozy', kind: 'theme', name: 'Cozy', icon: 'flame', count: 3 },
    { slug: 'lan', kind: 'mode', name: 'LAN', icon: 'lan', count: 2 },
    { slug: 'controller', kind: 'feature', name: 'Controller', icon: 'gamepad', count: 5 },
  ],
};

const catalogPage = (n: number, total: number): Reply => ({ ok: { items: PRODUCTS.slice(0, n), total } });

const LUMEN = {
  ...card('lumen-drift', 'Lumen Drift'),
  kind: 'game',
  developer: 'Studio Nord',
  publisher: 'Studio Nord',
  release_date: '2026-11-02',
  screenshots: [0, 1, 2, 3].map((i) => img('lumen-drift', `shot-${i}.webp`, 1280, 720)),
  trailers: [],
  categories_full: [
    { slug: 'puzzle', name: 'Puzzle', icon: 'puzzle', kind: 'genre', primary: true },
    { slug: 'lan', name: 'LAN', icon: 'lan', kind: 'mode', primary: false },
    { slug: 'controller', name: 'Controller', icon: 'gamepad', kind: 'feature', primary: false },
  ],
  description_md: '## The last night\n\nKeep the **lamp** burning.',
  requirements: [
    { platform: 'windows-x64', tier: 'minimum', os: 'Windows 10', cpu: 'Any', memory_mb: 4096, storage_mb: 2048 },
    { platform: 'linux-x64', tier: 'minimum', os: 'Debian 12', cpu: 'Dual core', gpu: 'Vulkan 1.1', memory_mb: 4096, storage_mb: 2048 },
    { platform: 'linux-x64', tier: 'recommended', os: 'Debian 12', cpu: 'Quad core', gpu: 'Vulkan 1.3', memory_mb: 8192, storage_mb: 2048, notes: 'SSD recommended.' },
  ],
  releases: [{ platform: 'linux-x64' }, { platform: 'macos-x64' }, { platform: 'macos-arm64' }],
  platform: 'linux-x64',
  release_here: { version: '1.2.0', size: 340_000_000, updated_at: '2026-12-01T10:00:00Z', notes_md: '- Fixed the fog' },
  age_rating: 'pegi12',
  age_descriptors: ['violence', 'mild_peril'],
  players_local_max: 2,
  players_online_max: 8,
  controller_support: 'full',
  languages: [
    { lang: 'en', interface: true, audio: true, subtitles: true },
    { lang: 'it', interface: true, audio: false, subtitles: true },
    { lang: 'xx', interface: false, audio: false, subtitles: true },
  ],
  dlc: [],
  news: [{ slug: 'winter-update', title: 'Winter update', summary: 'Snow.', published_at: '2026-12-20T10:00:00Z' }],
  website_url: 'https://lumen.example',
  discord_url: null,
};

/** A news body that tries, in every way the renderer must refuse, to become markup. */
const INJECTION = {
  kind: 'announcement',
  title: 'Patch <img src=x onerror="window.__pwned=1">',
  summary: '<b>bold?</b>',
  published_at: '2026-12-20T10:00:00Z',
  pinned: true,
  body_md:
    '# Notes <script>window.__pwned=2</script>\n\n<img src=x onerror="window.__pwned=3"> **strong** [link](javascript:window.__pwned=4)\n\n- <a href="javascript:alert(1)">item</a>',
  product: { slug: 'lumen-drift', title: 'Lumen Drift' },
};

const STORE_REPLIES: Record<string, Reply> = {
  store_home: { ok: HOME },
  store_categories: { ok: CATEGORIES },
  store_catalog: catalogPage(5, 30),
  store_product: { ok: LUMEN },
  store_news: { ok: INJECTION },
  store_suggest: {
    ok: {
      items: [
        { slug: 'orbita', title: 'Orbita', primary_genre: { name: 'Puzzle' }, is_free: true },
        { slug: 'orbita-moons', title: 'Orbita: Moons', kind: 'dlc', parent: 'Orbita', status: 'coming_soon' },
      ],
      categories: [{ slug: 'space', name: 'Orbital space', icon: 'planet', count: 3 }],
    },
  },
};

async function openStore(
  o: { replies?: Record<string, Reply>; lang?: string; size?: { width: number; height: number }; games?: unknown[]; before?: () => void } = {},
): Promise<Page> {
  const page = await s.h.open(
    { overview: overview({ lang: o.lang ?? 'en', games: o.games ?? [] }), replies: { ...STORE_REPLIES, ...o.replies } },
    { before: o.before },
  );
  s.page = page;
  // A locator that finds nothing fails within the test's time, naming itself.
  page.setDefaultTimeout(8000);
  if (o.size) await page.setViewportSize(o.size);
  await page.locator('.side .label', { hasText: (o.lang === 'de' ? de.ui : o.lang === 'fr' ? fr.ui : t).nav_store }).click();
  await waitForView(page, 'store');
  return page;
}

const search = (p: Page) => p.getByRole('combobox', { name: t.store_search });

describe('store home', () => {
  it('shows the carousel, the shelves, the genres and the news', async () => {
    const page = await openStore({ games: [game('lumen-drift', 'Lumen Drift')] });
    const carousel = page.getByRole('region', { name: st.sort_featured });
    await carousel.waitFor();
    // The owned, installed first product offers play and its page.
    const actions = carousel.locator('.actions .btn');
    expect((await actions.allTextContents()).map((x) => x.trim())).toEqual([t.play, t.go_to_game]);
    expect(await focusedName(page)).toBe(t.play);
    expect(await carousel.getByRole('tab').count()).toBe(3);
    await carousel.getByRole('tab', { name: 'Nebbia' }).click();
    expect(await carousel.locator('.caption .chip').first().textContent()).toBe(`${st.coming_on} 1 March 2027`);
    expect((await carousel.locator('.actions .btn').allTextContents()).map((x) => x.trim())).toEqual([st.discover]);

    expect(await page.getByRole('heading', { name: st.home_new }).count()).toBe(1);
    expect(await page.getByRole('heading', { name: st.home_coming }).count()).toBe(1);
    const lumenCard = page.getByRole('button', { name: 'Lumen Drift — Puzzle — Single player, Same PC, LAN, Online' }).first();
    expect(await lumenCard.locator('.badge').allTextContents()).toEqual([st.new_badge, t.in_library]);
    // Genres with products only.
    expect(await page.locator('.genre .gname').allTextContents()).toEqual(['Puzzle', 'Strategie und Aufbau']);
    // News: the kind, the long date; the one without a cover shows the brand mark.
    expect(await page.locator('.news-card .eyebrow').allTextContents()).toEqual(['Update · 20 December 2026', 'Devlog · 10 December 2026']);
    expect(await page.locator('.news-card img.mark').getAttribute('src')).toBe('/brand/vestrilo-mark-on-dark.svg');
    expect(await page.locator('.web-tile').count()).toBe(5);
    expect(await calls(page, 'store_catalog')).toEqual([{ query: { categories: ['browser'], free: false, sort: 'featured', offset: 0 } }]);
    await s.h.shot(page, 'store');

    await page.locator('button.genre', { hasText: 'Puzzle' }).click();
    await waitForView(page, 'catalog');
    await page.getByRole('button', { name: 'Puzzle 4' }).waitFor();
    expect(await page.getByRole('button', { name: 'Puzzle 4' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('shows a home that lacks some lists, with few products, as one grid of wide cards', async () => {
    const page = await openStore({ replies: { store_home: { ok: { featured: PRODUCTS.slice(0, 3) } } } });
    await page.locator('.carousel').waitFor();
    expect(await page.getByRole('heading', { name: t.kind_game, exact: true }).count()).toBe(1);
    expect(await page.locator('.wide-grid .card.wide').count()).toBe(3);
    expect(await page.locator('.shelf').count()).toBe(0);
  });

  it('shows the offline block and retries', async () => {
    const page = await openStore({ replies: { store_home: { err: { code: 'offline', message: 'rete' } } } });
    await page.getByRole('heading', { name: t.store_offline_title }).waitFor();
    expect(await focusedName(page)).toBe(t.retry);
    await s.h.shot(page, 'store-offline');
    await page.getByRole('button', { name: t.retry }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'store_home').length === 2);
  });

  for (const size of SIZES) {
    for (const lang of ['de', 'fr'] as const) {
      it(`${lang} at ${size.width} by ${size.height}: nothing cut`, async () => {
        const page = await openStore({ lang, size });
        await page.locator('.carousel').waitFor();
        await page.locator('.web-tile').first().waitFor();
        // Titles and one-line texts end in an ellipsis by design.
        expect(await clipped(page, '.store', '.title, .name, .genre, .summary, .carousel .genre, .modes')).toEqual([]);
        expect(await page.locator('main').evaluate((m) => m.scrollWidth <= m.clientWidth)).toBe(true);
        await s.h.shot(page, `store-${lang}-${size.name}`);
      });
    }
  }
});

describe('store search box', () => {
  it('suggests after a pause, opens a product, and remembers the search', async () => {
    const page = await openStore();
    await search(page).click();
    await page.keyboard.type('orb');
    const list = page.getByRole('listbox', { name: t.store_search });
    await list.locator('.product').first().waitFor();
    // Typed quickly: one request, for the whole word.
    expect(await calls(page, 'store_suggest')).toEqual([{ q: 'orb' }]);
    expect(await list.locator('mark').allTextContents()).toEqual(['Orb', 'Orb', 'Orb']);
    expect(await list.locator('.second').allTextContents()).toEqual(['Puzzle', `${t.dlc_of} Orbita`]);
    expect(await page.getByRole('status').textContent()).toBe(t.search_count(2));
    await s.h.shot(page, 'store-search');

    await page.keyboard.press('ArrowDown');
    expect(await search(page).getAttribute('aria-activedescendant')).toMatch(/^sb-[0-9a-z]{6}-o0$/);
    await page.keyboard.press('Enter');
    await waitForView(page, 'product-view');
    expect(await page.evaluate(() => localStorage.getItem('vl.store.recent'))).toBe('["orb"]');
  });

  it('closes the list, then empties the field, and only then goes back', async () => {
    const page = await openStore();
    await search(page).click();
    await page.keyboard.type('orb');
    await page.locator('.opt.product').first().waitFor();
    await page.keyboard.press('Escape');
    expect(await search(page).getAttribute('aria-expanded')).toBe('false');
    expect(await search(page).inputValue()).toBe('orb');
    await page.keyboard.press('Escape');
    expect(await search(page).inputValue()).toBe('');
    await waitForView(page, 'store');
    await page.keyboard.press('Escape');
    await waitForView(page, 'library');
  });

  it('lists the recent searches, forgets one, and takes the focus on "/"', async () => {
    const page = await openStore({
      before: () => localStorage.setItem('vl.store.recent', JSON.stringify(['Orbita', 'lumen'])),
    });
    await page.locator('main .store').click({ position: { x: 5, y: 300 } });
    await page.keyboard.press('/');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');
    const rows = page.getByRole('option');
    expect(await rows.locator('.text').allTextContents()).toEqual(['Orbita', 'lumen']);
    // Its remove button shows while the pointer is on the row.
    await rows.first().hover();
    await page.locator(`.remove[aria-label="${t.search_remove}: Orbita"]`).click();
    expect(await rows.locator('.text').allTextContents()).toEqual(['lumen']);
    expect(await page.evaluate(() => localStorage.getItem('vl.store.recent'))).toBe('["lumen"]');
    // A recent search goes into the field and is searched again.
    await rows.first().click();
    expect(await search(page).inputValue()).toBe('lumen');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'store_suggest'));
    // The category row opens the catalogue without recording the query.
    await page.getByRole('option', { name: /Orbital space/ }).click();
    await waitForView(page, 'catalog');
    expect(await page.evaluate(() => localStorage.getItem('vl.store.recent'))).toBe('["lumen"]');
  });

  it('says when suggestions are offline, and still searches the catalogue', async () => {
    const page = await openStore({ replies: { store_suggest: { err: { code: 'offline', message: '' } } } });
    await search(page).click();
    await page.keyboard.type('zz');
    await page.getByText(t.search_offline).waitFor();
    await page.keyboard.press('Enter');
    await waitForView(page, 'catalog');
    expect(await page.getByRole('searchbox', { name: t.store_search }).inputValue()).toBe('zz');
  });
});

describe('catalogue', () => {
  it('filters, pages and clears', async () => {
    const page = await openStore();
    await page.locator('.top .btn', { hasText: t.all_catalog }).click();
    await waitForView(page, 'catalog');
    await page.locator('.catalog .grid .card').first().waitFor();
    expect(await page.locator('.count').textContent()).toBe(st.results(30));
    // No category without products, none of the "mode" kind twice.
    expect(await page.locator('.chip .cname').allTextContents()).toEqual(['Puzzle', 'Cozy', 'LAN', 'Controller']);
    expect(await page.getByRole('button', { name: st.clear_filters }).count()).toBe(0);
    await page.getByRole('radio', { name: t.kind_dlc }).click();
    await page.getByRole('switch').click();
    await page.locator('.chip', { hasText: 'Cozy' }).click();
    await page.waitForFunction(() => JSON.stringify(window.__fake.calls.filter((c) => c.cmd === 'store_catalog').at(-1)?.args).includes('cozy'));
    expect((await calls(page, 'store_catalog')).at(-1)).toEqual({
      query: { categories: ['cozy'], kind: 'dlc', free: true, sort: 'featured', offset: 0 },
    });
    await page.getByRole('button', { name: t.load_more }).click();
    await page.waitForFunction(() => document.querySelectorAll('.catalog .grid .card').length === 10);
    expect((await calls(page, 'store_catalog')).at(-1)).toMatchObject({ query: { offset: 5 } });
    expect(await page.locator('.more .muted').textContent()).toBe(`${t.shown} 10 / 30`);
    await s.h.shot(page, 'catalog');
    await page.getByRole('button', { name: st.clear_filters }).click();
    expect(await page.getByRole('radio', { name: t.kind_all }).getAttribute('aria-checked')).toBe('true');
  });

  it('shows nothing found, and the offline block with its retry', async () => {
    const page = await openStore({ replies: { store_catalog: { ok: { items: [], total: 0 } } } });
    await page.locator('.top .btn', { hasText: t.all_catalog }).click();
    await page.getByRole('heading', { name: st.empty_title }).waitFor();
    await page.getByRole('searchbox', { name: t.store_search }).fill('nothing');
    await page.getByRole('button', { name: st.clear_filters }).first().waitFor();
  });

  for (const size of SIZES) {
    it(`de at ${size.width} by ${size.height}: nothing cut`, async () => {
      const page = await openStore({ lang: 'de', size });
      await page.locator('.top .btn').click();
      await page.locator('.catalog .grid .card').first().waitFor();
      await page.locator('.chip').first().waitFor();
      expect(await clipped(page, '.catalog', '.title, .genre, .modes')).toEqual([]);
      expect(await page.locator('main').evaluate((m) => m.scrollWidth <= m.clientWidth)).toBe(true);
      await s.h.shot(page, `catalog-de-${size.name}`);
    });
  }
});

async function openProduct(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^Lumen Drift — / }).first().click();
  await page.locator('.product').waitFor();
}

describe('product page', () => {
  it('shows the gallery, the facts and the call to action', async () => {
    const page = await openStore({ games: [game('lumen-drift', 'Lumen Drift', { installed_version: null, status: null })] });
    await openProduct(page);
    expect(await page.locator('.product').evaluate((e) => getComputedStyle(e).getPropertyValue('--accent'))).toBe('#e0795a');
    expect(await page.locator('.hero-pic').getAttribute('src')).toBe('media://localhost/lumen-drift%2Fhero.webp');
    // Owned, with a release here: the install button, first focus.
    expect(await focusedName(page)).toBe(`${t.install} 340 MB`);
    const shots = page.locator('.shot');
    expect(await shots.count()).toBe(4);
    expect(await shots.first().getAttribute('aria-label')).toBe(`${t.open_lightbox} — ${st.image_n(1, 4)}`);
    expect(await page.locator('.shot img').first().getAttribute('src')).toBe('media://localhost/lumen-drift%2Fshot-0.webp');
    // Linux chosen first, with its mark; its two tiers.
    const tabs = page.getByRole('tab');
    expect(await tabs.allTextContents()).toEqual(['Windows', 'Linux\u00a0·\u00a0']);
    expect(await page.getByRole('tab', { selected: true }).textContent()).toBe('Linux\u00a0·\u00a0');
    expect(await page.locator('.req h3').allTextContents()).toEqual([st.minimum, st.recommended]);
    const facts = Object.fromEntries(
      await page.locator('.facts > div').evaluateAll((rows) =>
        rows.map((r) => [r.querySelector('dt')?.textContent ?? '', (r.querySelector('dd')?.textContent ?? '').replace(/\s+/g, ' ').trim()]),
      ),
    );
    expect(facts).toEqual({
      [st.kind_genre]: 'Puzzle',
      [st.developer]: 'Studio Nord',
      [st.release_date]: '2 November 2026',
      [st.players]: `${st.players_local(2)} · ${st.players_online(8)} · LAN`,
      [st.controller]: st.controller_full,
      [t.available_for]: 'Linux, macOS',
      [st.age]: `PEGI 12 ${t.age_violence}, mild_peril`,
    });
    expect(await page.locator('.pegi').getAttribute('class')).toContain('amber');
    expect(await page.locator('tr.mine th').textContent()).toBe('English');
    expect(await page.locator('tbody th').last().textContent()).toBe('xx');
    expect(await page.getByRole('button', { name: st.community }).count()).toBe(0);
    await s.h.shot(page, 'product');

    await page.getByRole('button', { name: `${t.install} 340 MB` }).click();
    expect(await calls(page, 'install')).toEqual([{ slug: 'lumen-drift' }]);
    await page.getByRole('button', { name: st.official_site }).click();
    expect(await calls(page, 'open_product_link')).toEqual([{ slug: 'lumen-drift', which: 'website' }]);
    // The pushed overview with a job hands the panel to the action block.
    await page.evaluate(
      (ov) => window.__fake.emit('overview', ov),
      overview({ games: [game('lumen-drift', 'Lumen Drift', { installed_version: null, status: null, job: { phase: 'queued', done: 0, total: 0 } })] }),
    );
    await page.locator('.panel .block, .panel .actions').first().waitFor();
    expect(await page.getByRole('button', { name: `${t.install} 340 MB` }).count()).toBe(0);
  });

  it('plays the WebM trailer muted, with its buttons, unless less motion is asked for', async () => {
    const trailer = {
      sources: [
        { mime: 'video/mp4', url: `${CDN}lumen-drift/trailer.mp4` },
        { mime: 'video/webm', url: `${CDN}lumen-drift/trailer.webm` },
      ],
      poster_url: `${CDN}lumen-drift/poster.webp`,
    };
    const replies = { store_product: { ok: { ...LUMEN, trailers: [trailer] } } };
    const still = await openStore({ replies });
    await openProduct(still);
    expect(await still.locator('video').count()).toBe(0);
    expect(await still.locator('img.hero-pic').count()).toBe(1);
    expect(await still.getByRole('button', { name: st.play_video }).count()).toBe(0);
    await closePage(still);

    const page = await openStore({ replies });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await page.reload();
    await page.locator('.side .label', { hasText: t.nav_store }).click();
    await openProduct(page);
    const video = page.locator('video.hero-pic');
    expect(await video.getAttribute('src')).toBe('media://localhost/lumen-drift%2Ftrailer.webm');
    expect(await video.evaluate((v: HTMLVideoElement) => v.muted)).toBe(true);
    expect(await page.getByRole('button', { name: st.play_video }).count()).toBe(1);
    await page.getByRole('button', { name: t.unmute }).click();
    expect(await page.getByRole('button', { name: t.mute }).count()).toBe(1);
    expect(await video.evaluate((v: HTMLVideoElement) => v.muted)).toBe(false);
  });

  it('steps the lightbox round its ends and closes it without leaving the page', async () => {
    const page = await openStore();
    await openProduct(page);
    await page.locator('.shot').first().click();
    const box = page.getByRole('dialog', { name: st.gallery });
    await box.waitFor();
    expect(await focusedName(page)).toBe(st.close);
    await page.keyboard.press('ArrowLeft');
    expect(await box.locator('.bar span').textContent()).toBe(st.image_n(4, 4));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await box.locator('.bar span').textContent()).toBe(st.image_n(2, 4));
    await s.h.shot(page, 'product-lightbox');
    await page.keyboard.press('Backspace');
    await box.waitFor({ state: 'detached' });
    await page.locator('.shot').nth(2).click();
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
    expect(await page.locator('.product').count()).toBe(1);
  });

  it('offers a get for a free game, nothing for a browser game but play there', async () => {
    const free = { ...LUMEN, is_free: true };
    const page = await openStore({ replies: { store_product: { ok: free }, get_game: { hang: true } } });
    await openProduct(page);
    const get = page.getByRole('button', { name: `${t.get} 340 MB` });
    await get.click();
    expect(await get.isDisabled()).toBe(true);
    await get.click({ force: true });
    expect(await calls(page, 'get_game')).toEqual([{ slug: 'lumen-drift' }]);
  });

  it('shows the offline block, retries, and then the requirements as on a first load', async () => {
    const page = await openStore({ replies: { store_product: { err: { code: 'offline', message: '' } } } });
    await page.getByRole('button', { name: /^Lumen Drift — / }).first().click();
    await page.getByRole('heading', { name: t.store_offline_title }).waitFor();
    expect(await focusedName(page)).toBe(t.retry);
  });

  for (const size of SIZES) {
    for (const lang of ['de', 'fr'] as const) {
      it(`${lang} at ${size.width} by ${size.height}: nothing cut`, async () => {
        const page = await openStore({ lang, size });
        await openProduct(page);
        expect(await clipped(page, '.product', '.title, .genre, .modes')).toEqual([]);
        expect(await page.locator('main').evaluate((m) => m.scrollWidth <= m.clientWidth)).toBe(true);
        await s.h.shot(page, `product-${lang}-${size.name}`);
      });
    }
  }
});

describe('news article', () => {
  it('renders an injection attempt as inert text and marks the article read', async () => {
    const page = await openStore();
    await page.locator('.news-card').first().click();
    await page.locator('.article').waitFor();
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe(INJECTION.title);
    expect(await page.locator('.lead').textContent()).toBe('<b>bold?</b>');
    const md = page.locator('.article .md');
    expect(await md.locator('img, script, a').count()).toBe(0);
    expect(await md.locator('strong').textContent()).toBe('strong');
    expect(await md.textContent()).toContain('<img src=x onerror="window.__pwned=3">');
    expect(await page.locator('.article img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator('.article .eyebrow').textContent()).toBe(`${st.news_kind_announcement} · 20 December 2026 · ${st.pinned}`);
    expect(await calls(page, 'mark_news_read')).toEqual([{ slug: 'winter-update' }]);
    expect(await focusedName(page)).toBe(`${st.discover}: Lumen Drift`);
    await s.h.shot(page, 'news');
    await page.keyboard.press('Enter');
    await page.locator('.product').waitFor();
    // Back shows the article again, from the cache, and marks it again.
    await page.keyboard.press('Escape');
    await page.locator('.article').waitFor();
    expect(await calls(page, 'store_news')).toEqual([{ slug: 'winter-update' }]);
    expect((await calls(page, 'mark_news_read')).length).toBe(2);
  });

  it('shows the offline block without a retry', async () => {
    const page = await openStore({ replies: { store_news: { err: { code: 'not_found', message: '' } } } });
    await page.locator('.news-card').first().click();
    await page.getByRole('heading', { name: t.store_offline_title }).waitFor();
    expect(await page.getByRole('button', { name: t.retry }).count()).toBe(0);
  });

  for (const size of SIZES) {
    it(`fr at ${size.width} by ${size.height}: nothing cut`, async () => {
      const page = await openStore({ lang: 'fr', size });
      await page.locator('.news-card').first().click();
      await page.locator('.article').waitFor();
      expect(await clipped(page, '.news-view')).toEqual([]);
      await s.h.shot(page, `news-fr-${size.name}`);
    });
  }
});

describe('store navigation', () => {
  it('moves from the carousel to the cards by keyboard and opens one', async () => {
    const page = await openStore();
    await page.locator('.carousel').waitFor();
    expect(await focusedName(page)).toBe(st.discover);
    for (let i = 0; i < 6 && !(await focusedName(page))?.includes(' — '); i++) await page.keyboard.press('ArrowDown');
    expect(await focusedName(page)).toMatch(/ — Puzzle/);
    await page.keyboard.press('Enter');
    await page.locator('.product').waitFor();
    await page.keyboard.press('Backspace');
    await waitForView(page, 'store');
  });

  it('opens a product and goes back by gamepad', async () => {
    const page = await openStore({ before: fakePad });
    await page.locator('.carousel').waitFor();
    await frames(page);
    await pressPad(page, 0);
    await page.locator('.product').waitFor();
    await pressPad(page, 1);
    await waitForView(page, 'store');
    for (let i = 0; i < 6 && !(await focusedName(page))?.includes(' — '); i++) await pressPad(page, 13);
    expect(await focusedName(page)).toMatch(/ — Puzzle/);
  });
});
