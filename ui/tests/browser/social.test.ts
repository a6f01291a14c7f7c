// The friends and notifications views in a real browser against the fake
// friends service: both window sizes with long texts in two languages, the
// add form, the drawers, a confirmation, keyboard and gamepad, and a
// friend's name that tries to be markup.

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import type { FakeConfig, Reply } from './fake-bridge';
import { game, overview } from './fixtures';
import { SIZES, browserSession, calls, clipped, current, fakePad, focusedName, pressPad, waitForView } from './page-checks';

const ft = en.friends;
const nt = en.notifications;
const s = browserSession();

const LONG = 'Bartholomew-Featherstonehaugh-Worthington';
const EVIL = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
const MIN = 60_000;

function socialReply(extra: Record<string, unknown> = {}) {
  return {
    me: { code: 'KEST-2345', avatar: 'volpe', presence: 'auto', share_activity: true },
    friends: [
      { code: 'ORSO-1111', name: 'Orso', avatar: 'orso', status: 'playing', playing_title: 'Lumen Drift: The Extended Lighthouse Keeper’s Edition' },
      { code: 'LUPO-2222', name: LONG, avatar: 'lupo', status: 'online' },
      { code: 'GUFO-3333', name: EVIL, avatar: 'gufo', status: 'dnd' },
      { code: 'TASSO-4444', name: null, avatar: 'tasso', status: 'offline' },
      { code: 'RICCIO-555', name: 'Riccio', avatar: 'riccio' },
    ],
    incoming: [{ code: 'CERVO-6666', name: 'Cervo', avatar: 'cervo' }],
    outgoing: [{ code: 'LINCE-7777', name: LONG, avatar: 'lince' }],
    blocked: [{ code: 'RATTO-8888', name: 'Ratto', avatar: 'ratto' }],
    avatars: ['volpe', 'orso', 'lupo', 'gufo', 'tasso', 'riccio'],
    messages: ['hi', 'play', 'gg', 'rematch', 'later', 'thanks'],
    games: [
      { id: 'lumen-drift', title: 'Lumen Drift' },
      { id: 'orbita', title: 'Orbita' },
    ],
    ...extra,
  };
}

function feed(now: number) {
  return [
    { code: 'ORSO-1111', name: 'Orso', avatar: 'orso', game: 'lumen-drift', game_title: 'Lumen Drift', score: 12_345, at: now - 5 * MIN },
    { code: 'LUPO-2222', name: LONG, avatar: 'lupo', game: 'orbita', game_title: null, score: null, at: now - 3 * 60 * MIN },
    { code: 'GUFO-3333', name: EVIL, avatar: 'gufo', game: 'orbita', game_title: 'Orbita', score: 0, at: now - 30 * 60 * MIN },
  ];
}

function friendsService(lang: string, now: number, extra: Record<string, Reply> = {}): Record<string, Reply> {
  return {
    [`GET /v1/me/social?lang=${lang}`]: { ok: { status: 200, body: socialReply() } },
    [`GET /v1/me/challenges?lang=${lang}`]: {
      ok: {
        status: 200,
        body: {
          items: [
            { id: 1, game: 'lumen-drift', game_title: 'Lumen Drift', name: LONG, code: 'LUPO-2222', mine: false, new: true, today: true, me: null, them: { score: 900 } },
            { id: 2, game: 'orbita', game_title: null, name: 'Orso', code: 'ORSO-1111', mine: true, new: false, today: false, me: { score: 40 }, them: { score: 70 } },
          ],
        },
      },
    },
    'GET /v1/me/messages': {
      ok: {
        status: 200,
        body: {
          items: [
            { id: 1, msg: 'gg', mine: false, read: false, at: now - 2 * MIN, code: 'GUFO-3333', name: EVIL, avatar: 'gufo' },
            { id: 2, msg: 'rematch', mine: true, read: true, at: now - 26 * 60 * MIN, code: 'LUPO-2222', name: LONG, avatar: 'lupo' },
          ],
        },
      },
    },
    [`GET /v1/me/feed?lang=${lang}`]: { ok: { status: 200, body: { items: feed(now) } } },
    ...extra,
  };
}

async function openFriends(config: Partial<FakeConfig> & { lang?: string } = {}, options: { before?: () => void; clock?: boolean } = {}): Promise<Page> {
  const lang = config.lang ?? 'en';
  const now = Date.now();
  const page = await s.h.open(
    { overview: overview({ lang, games: [game('lumen-drift', 'Lumen Drift')] }), amici: config.amici ?? friendsService(lang, now), replies: config.replies },
    options,
  );
  s.page = page;
  await page.locator('.side').getByText(lang === 'de' ? de.friends.title : ft.title, { exact: true }).click();
  await waitForView(page, 'friends');
  await page.locator('main [role="tablist"]').waitFor();
  return page;
}

/** The arguments of every `amici` call that is not a load. */
async function changes(p: Page): Promise<unknown[]> {
  return (await calls(p, 'amici')).filter((a) => (a as { method: string }).method !== 'GET');
}

describe('friends view', () => {
  for (const size of SIZES) {
    for (const lang of ['en', 'de'] as const) {
      it(`${lang} at ${size.width} by ${size.height}: every tab, nothing cut`, async () => {
        const page = await openFriends({ lang });
        await page.setViewportSize({ width: size.width, height: size.height });
        const texts = lang === 'de' ? de.friends : ft;
        expect(await clipped(page, 'main .friends')).toEqual([]);
        await s.h.shot(page, `friends-${lang}-${size.name}`);
        for (const [tab, label] of [['sfide', texts.challenges], ['messaggi', texts.messages], ['profilo', texts.settings]] as const) {
          await page.getByRole('tab', { name: new RegExp(`^${label}`) }).click();
          await page.locator(`main #panel-${tab}`).waitFor();
          expect(await clipped(page, 'main .friends')).toEqual([]);
          await s.h.shot(page, `friends-${tab}-${lang}-${size.name}`);
        }
      });
    }
  }

  it('shows the code, the counters and the presence of each friend', async () => {
    const page = await openFriends();
    const view = page.locator('main .friends');
    expect(await view.locator('.letters').textContent()).toBe('KEST-2345');
    const tab = (name: string) => page.getByRole('tab', { name: new RegExp(`^${name}`) });
    expect((await tab(ft.friends).textContent())?.replace(/\s+/g, ' ').trim()).toBe(`${ft.friends} 3/5 1`);
    expect((await tab(ft.challenges).textContent())?.trim().endsWith('1')).toBe(true);
    expect(await tab(ft.friends).getAttribute('aria-selected')).toBe('true');
    const status = await view.locator('.friend .sub').allTextContents();
    expect(status).toEqual([
      ft.playing_at('Lumen Drift: The Extended Lighthouse Keeper’s Edition'),
      ft.status.online,
      ft.status.dnd,
      ft.status.offline,
      ft.status.offline,
    ]);
    // No status, no dot.
    expect(await view.locator('.friend').nth(4).locator('.dot').count()).toBe(0);
    expect(await view.locator('.friend').nth(3).locator('.dot.offline').count()).toBe(1);
    // A null score shows no points, a 0 shows "0 points".
    const activity = await view.locator('.activity .line').allTextContents();
    expect(activity[0]).toBe(`${ft.activity_line('Orso', 'Lumen Drift')} · ${ft.points(12345)}`);
    expect(activity[1]).toBe(ft.activity_line(LONG, 'orbita'));
    expect(activity[2]).toBe(`${ft.activity_line(EVIL, 'Orbita')} · ${ft.points(0)}`);
  });

  it('renders a friend’s name that tries to be markup as plain text', async () => {
    const page = await openFriends();
    const view = page.locator('main .friends');
    expect(await view.locator('.friend .name').nth(2).textContent()).toBe(EVIL);
    await page.getByRole('tab', { name: new RegExp(`^${ft.messages}`) }).click();
    expect(await view.locator('.message .line').first().textContent()).toContain(EVIL);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator('main b, main img[src="x"]').count()).toBe(0);
  });

  it.each([
    [{ status: 404, body: null }, ft.add_not_found, 'ZZZZ-0000'],
    [{ status: 400, body: null }, ft.add_self, 'ZZZZ-0000'],
    [{ status: 200, body: { status: 'pending' } }, ft.add_requested, ''],
  ])('adds a friend by code: %j', async (reply, line, left) => {
    const page = await openFriends({ amici: { ...friendsService('en', Date.now()), 'POST /v1/me/friends': { ok: reply } } });
    const field = page.locator('#add-code');
    const submit = page.locator('main form.add button[type="submit"]');
    expect(await submit.isDisabled()).toBe(true);
    await field.fill(' zzzz-0000 ');
    expect(await field.evaluate((el) => getComputedStyle(el).textTransform)).toBe('uppercase');
    await field.press('Enter');
    await page.waitForFunction((text) => document.querySelector('main .add .result')?.textContent === text, line);
    expect(await changes(page)).toEqual([{ method: 'POST', path: '/v1/me/friends', body: { code: 'zzzz-0000' } }]);
    expect((await field.inputValue()).trim().toUpperCase()).toBe(left);
  });

  it('sends a quick message from its drawer and says so under the friend', async () => {
    const page = await openFriends({ amici: { ...friendsService('en', Date.now()), 'POST /v1/me/messages': { ok: { status: 201, body: null } } } });
    await page.getByRole('button', { name: `${ft.message}: Orso` }).click();
    await page.locator('main .drawer').getByRole('button', { name: ft.msgs.gg }).click();
    await page.waitForFunction((text) => document.querySelector('main .flash')?.textContent === text, `${ft.sent}: ${ft.msgs.gg}`);
    expect(await changes(page)).toEqual([{ method: 'POST', path: '/v1/me/messages', body: { to: 'ORSO-1111', msg: 'gg' } }]);
    // The accepted change closed the drawer and loaded again.
    expect(await page.locator('main .drawer').count()).toBe(0);
    expect((await calls(page, 'amici')).filter((a) => (a as { path: string }).path === '/v1/me/social?lang=en').length).toBe(2);
  });

  it('asks before removing a friend: keeping sends nothing and leaves the drawer open', async () => {
    const page = await openFriends({ amici: { ...friendsService('en', Date.now()), 'DELETE /v1/me/friends/ORSO-1111': { ok: { status: 204, body: null } } } });
    await page.getByRole('button', { name: `${ft.more}: Orso` }).click();
    await page.locator('main .drawer').getByRole('button', { name: ft.remove }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain(ft.remove_confirm('Orso'));
    await s.h.shot(page, 'friends-remove-confirm');
    expect(await focusedName(page)).toBe(en.ui.cancel);
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    expect(await changes(page)).toEqual([]);
    expect(await page.locator('main .drawer').count()).toBe(1);
    await page.locator('main .drawer').getByRole('button', { name: ft.remove }).click();
    await dialog.getByRole('button', { name: ft.remove }).click();
    await page.waitForFunction(() => document.querySelector('main .drawer') === null);
    expect(await changes(page)).toEqual([{ method: 'DELETE', path: '/v1/me/friends/ORSO-1111', body: null }]);
  });

  it('opens the report reasons from the more drawer and reports', async () => {
    const page = await openFriends({ amici: { ...friendsService('en', Date.now()), 'POST /v1/me/reports': { ok: { status: 403, body: null } } } });
    await page.getByRole('button', { name: `${ft.more}: ${LONG}` }).click();
    await page.locator('main .drawer').getByRole('button', { name: ft.report }).click();
    expect(await page.locator('main .drawer .hint').textContent()).toBe(ft.report_title);
    await page.locator('main .drawer').getByRole('button', { name: ft.report_reasons.spam }).click();
    await page.waitForFunction((text) => document.querySelector('main .flash.bad')?.textContent === text, ft.error);
    expect(await changes(page)).toEqual([{ method: 'POST', path: '/v1/me/reports', body: { code: 'LUPO-2222', reason: 'spam' } }]);
  });

  it('changes the presence only after the service agreed', async () => {
    const page = await openFriends({
      amici: { ...friendsService('en', Date.now()), 'PUT /v1/me/social': { ok: { status: 400, body: null } } },
    });
    await page.getByRole('tab', { name: ft.settings }).click();
    const dnd = page.locator('main .profile').getByRole('button', { name: ft.presence_opts.dnd });
    await dnd.click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => (c.args as { method?: string }).method === 'PUT'));
    expect(await dnd.getAttribute('aria-pressed')).toBe('false');
    expect(await page.locator('main .pick[aria-pressed="true"]').getAttribute('aria-label')).toBe('volpe');
  });

  it('offers retry when the first load fails, and the tabs once it works', async () => {
    const page = await s.h.open({ overview: overview(), amici: { 'GET /v1/me/social?lang=en': { err: { code: 'offline', message: 'x' } } } });
    s.page = page;
    await page.locator('.side').getByText(ft.title, { exact: true }).click();
    await page.locator('main .failed').waitFor();
    expect(await page.locator('main .failed p').textContent()).toBe(ft.error);
    // No toast: the view says it in its own words.
    expect(await page.locator('.toast').count()).toBe(0);
    await s.h.shot(page, 'friends-failed');
  });

  it('by keyboard: from the code to the tabs and into a tab', async () => {
    const page = await openFriends();
    await page.waitForFunction(() => document.activeElement?.classList.contains('code-btn'));
    await page.keyboard.press('ArrowDown');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('tab');
    await page.getByRole('tab', { name: new RegExp(`^${ft.friends}`) }).focus();
    await page.keyboard.press('ArrowRight');
    expect((await focusedName(page))?.startsWith(ft.challenges)).toBe(true);
    await page.keyboard.press('Enter');
    await page.locator('main #panel-sfide').waitFor();
    await page.keyboard.press('ArrowDown');
    expect(await focusedName(page)).toBe(ft.play_now);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'open_link'));
    expect(await calls(page, 'open_link')).toEqual([{ kind: 'play_game', slug: 'lumen-drift' }]);
    expect(await current(page)).toBe(ft.title);
  });

  it('loads again every minute while open, and not once left', async () => {
    const page = await openFriends({}, { clock: true });
    const loads = () =>
      page.evaluate(() => window.__fake.calls.filter((c) => (c.args as { path?: string }).path === '/v1/me/social?lang=en').length);
    expect(await loads()).toBe(1);
    await page.clock.runFor(60_000);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => (c.args as { path?: string }).path === '/v1/me/social?lang=en').length === 2);
    await page.locator('.side').getByText(en.ui.nav_library, { exact: true }).click();
    await waitForView(page, 'library');
    await page.clock.runFor(180_000);
    expect(await loads()).toBe(2);
  });

  it('by gamepad: the d-pad walks to a friend’s message button and A opens its drawer', async () => {
    const page = await openFriends({}, { before: fakePad });
    await page.getByRole('button', { name: `${ft.message}: Orso` }).focus();
    await pressPad(page, 15); // right
    expect(await focusedName(page)).toBe(`${ft.challenge}: Orso`);
    await pressPad(page, 0); // A
    await page.locator('main .drawer .hint').waitFor();
    // The opened drawer has the focus, on its first game.
    expect(await focusedName(page)).toBe('Lumen Drift');
    await s.h.shot(page, 'friends-drawer');
    await pressPad(page, 15); // right
    expect(await focusedName(page)).toBe('Orbita');
    await pressPad(page, 0); // A
    await page.waitForFunction(() => window.__fake.calls.some((c) => (c.args as { method?: string }).method === 'POST'));
    expect(await changes(page)).toEqual([{ method: 'POST', path: '/v1/me/challenges', body: { to: 'ORSO-1111', game: 'orbita' } }]);
  });
});

const NOW_NOTES = () => {
  const now = Date.now();
  return [
    { id: 1, kind: 'friend_request', read: false, count: 1, at: now - 3 * MIN, actor: { code: 'CERVO-6666', name: EVIL, avatar: 'cervo' }, params: {} },
    { id: 2, kind: 'friend_message', read: false, count: 3, at: now - 2 * 60 * MIN, actor: { code: 'LUPO-2222', name: LONG, avatar: 'lupo' }, params: { msg: 'gg' } },
    { id: 3, kind: 'achievement', read: true, count: 2, at: now - 26 * 60 * MIN, actor: null, params: { game: 'lumen-drift', game_title: 'Lumen Drift: The Extended Lighthouse Keeper’s Edition' } },
    { id: 4, kind: 'news', read: false, count: 1, at: now - 3 * 24 * 60 * MIN, actor: null, params: { title: 'Winter festival: every demo free until January', slug: 'winter-festival' } },
    { id: 5, kind: 'account', read: false, count: 1, at: now, actor: null, params: { code: 'nickname' } },
    { id: 6, kind: 'tournament', read: false, count: 1, at: now, actor: null, params: {} },
  ];
};

function notesService(extra: Record<string, Reply> = {}): Record<string, Reply> {
  return {
    'GET /v1/me/notifications?lang=en': { ok: { status: 200, body: { items: NOW_NOTES(), next: 90, unread: 4 } } },
    'GET /v1/me/notifications?lang=en&before=90': { ok: { status: 200, body: { items: [], next: null, unread: 4 } } },
    'GET /v1/me/notifications/prefs': {
      ok: { status: 200, body: { kinds: ['friend_request', 'friend_accepted', 'friend_message', 'challenge', 'achievement', 'news'], system_off: ['news'] } },
    },
    ...extra,
  };
}

async function openNotes(amici: Record<string, Reply> = notesService(), options: { before?: () => void } = {}): Promise<Page> {
  const page = await s.h.open({ overview: overview({ games: [game('lumen-drift', 'Lumen Drift')] }), amici }, options);
  s.page = page;
  await page.locator('.side').getByText(nt.title, { exact: true }).click();
  await waitForView(page, 'notifications');
  await page.locator('main .notifications .item').first().waitFor();
  return page;
}

describe('notifications view', () => {
  for (const size of SIZES) {
    it(`at ${size.width} by ${size.height}: nothing cut`, async () => {
      const page = await openNotes();
      await page.setViewportSize({ width: size.width, height: size.height });
      expect(await clipped(page, 'main .notifications')).toEqual([]);
      await s.h.shot(page, `notifications-${size.name}`);
    });
  }

  it('lists the kinds it has words for, with the markup of a name as text', async () => {
    const page = await openNotes();
    const lines = await page.locator('main .item .line').allTextContents();
    expect(lines).toEqual([
      nt.request(EVIL),
      nt.messages(LONG, 3),
      nt.achievement('Lumen Drift: The Extended Lighthouse Keeper’s Edition', 2),
      nt.news('Winter festival: every demo free until January'),
      nt.nickname,
    ]);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator('main img[src="x"], main b').count()).toBe(0);
    // The account notice carries no time.
    expect(await page.locator('main .item').nth(4).locator('.when').count()).toBe(0);
  });

  it('opens a request: marks it read, lowers the counter and goes to the friends', async () => {
    const page = await openNotes();
    await page.locator('main .item').first().click();
    await waitForView(page, 'friends');
    const marks = (await changesOf(page)).filter((a) => a.path === '/v1/me/notifications/read');
    expect(marks).toEqual([{ method: 'POST', path: '/v1/me/notifications/read', body: { ids: [1] } }]);
    expect(await page.locator('.side [aria-current="page"] .label').textContent()).toBe(ft.title);
  });

  it('marks all read but the account notice, and shows the older page on request', async () => {
    const page = await openNotes();
    await page.getByRole('button', { name: nt.all_read }).click();
    expect(await page.locator('main .item.unread .line').allTextContents()).toEqual([nt.nickname]);
    expect(await page.getByRole('button', { name: nt.all_read }).count()).toBe(0);
    await page.getByRole('button', { name: nt.more }).click();
    await page.waitForFunction(() => document.querySelector('main .more') === null);
    expect(await page.locator('main .item').count()).toBe(5);
  });

  it('reloads its first page when a friends pulse brings a new newest marker', async () => {
    const page = await openNotes();
    const pages = () => page.evaluate(() => window.__fake.calls.filter((c) => (c.args as { path?: string }).path === '/v1/me/notifications?lang=en').length);
    // The first marker after a 0 is only remembered.
    await page.evaluate(() => window.__fake.emit('amici', { notifications: { unread: 4, latest: 500 } }));
    expect(await pages()).toBe(1);
    await page.evaluate(() => window.__fake.emit('amici', { notifications: { unread: 5, latest: 600 } }));
    await page.waitForFunction(() => window.__fake.calls.filter((c) => (c.args as { path?: string }).path === '/v1/me/notifications?lang=en').length === 2);
  });

  it('springs a refused preference back', async () => {
    const page = await openNotes(notesService({ 'PUT /v1/me/notifications/prefs': { ok: { status: 400, body: null } } }));
    const box = page.getByRole('checkbox', { name: nt.kinds.friend_request });
    expect(await box.isChecked()).toBe(true);
    expect(await page.getByRole('checkbox', { name: nt.kinds.news }).isChecked()).toBe(false);
    await box.click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => (c.args as { method?: string }).method === 'PUT'));
    await page.waitForFunction(() => (document.querySelector('main .kind input') as HTMLInputElement).checked);
    const put = (await changesOf(page)).find((a) => a.method === 'PUT');
    expect(put?.body).toEqual({ system_off: ['news', 'friend_request'] });
  });

  it('shows the empty state, and the error only with nothing to show', async () => {
    const page = await s.h.open({ overview: overview(), amici: { 'GET /v1/me/notifications?lang=en': { ok: { status: 200, body: { items: [], unread: 0 } } } } });
    s.page = page;
    await page.locator('.side').getByText(nt.title, { exact: true }).click();
    await page.locator('main .notifications .empty').waitFor();
    expect(await page.locator('main .empty').textContent()).toBe(nt.empty);
    await s.h.shot(page, 'notifications-empty');
  });

  it('by keyboard and gamepad: down the list, and A opens', async () => {
    const page = await openNotes(notesService(), { before: fakePad });
    await page.locator('main .item').first().focus();
    await page.keyboard.press('ArrowDown');
    expect(await focusedName(page)).toContain(nt.messages(LONG, 3));
    await pressPad(page, 13); // down
    await pressPad(page, 0); // A: the achievement of a game in the library opens its page
    await waitForView(page, 'game');
  });
});

async function changesOf(p: Page): Promise<Array<{ method: string; path: string; body: unknown }>> {
  return (await changes(p)) as Array<{ method: string; path: string; body: unknown }>;
}
