import { describe, expect, it } from 'vitest';
import type { Lang } from '../../lib/i18n';
import { NotificationsList, kindName, notificationText, openActionOf, readBodyOf, type NotificationItem } from './notifications.svelte';
import type { AmiciReply, SocialCall } from './social';

function note(kind: string, extra: Partial<NotificationItem> = {}): NotificationItem {
  return { id: 1, kind, read: false, count: 1, at: 1000, actor: { code: 'VOLPE-1234', name: 'Volpe', avatar: 'volpe' }, params: {}, ...extra };
}

describe('notificationText', () => {
  it.each([
    ['a request', 'en', note('friend_request'), 'Volpe sent you a friend request'],
    ['an accepted request', 'it', note('friend_accepted'), "Volpe ha accettato la tua richiesta d'amicizia"],
    ['one message with its text', 'en', note('friend_message', { params: { msg: 'gg' } }), 'Volpe: “Good game!”'],
    ['three messages', 'en', note('friend_message', { count: 3, params: { msg: 'gg' } }), 'Volpe sent you 3 messages'],
    ['one message without a known text', 'en', note('friend_message', { params: { msg: 'zzz' } }), 'Volpe sent you 1 messages'],
    ['a message key of the object prototype', 'en', note('friend_message', { params: { msg: 'toString' } }), 'Volpe sent you 1 messages'],
    ['an actor known by code only', 'en', note('friend_request', { actor: { code: 'ABCD-2345' } }), 'ABCD-2345 sent you a friend request'],
    ['no actor', 'en', note('friend_request', { actor: null }), 'A friend sent you a friend request'],
    ['an actor with neither name nor code', 'de', note('friend_request', { actor: {} as never }), 'Ein Freund hat dir eine Freundschaftsanfrage geschickt'],
    ['a challenge named by title', 'en', note('challenge', { params: { game: 'orbita', game_title: 'Orbita' } }), 'Volpe challenged you to Orbita'],
    ['a challenge named by slug', 'en', note('challenge', { params: { game: 'orbita', game_title: '' } }), 'Volpe challenged you to orbita'],
    ['one achievement', 'en', note('achievement', { params: { game_title: 'Orbita' } }), 'New achievement in Orbita'],
    ['two achievements', 'fr', note('achievement', { count: 2, params: { game_title: 'Orbita' } }), '2 nouveaux succès dans Orbita'],
    ['news by title', 'en', note('news', { params: { title: 'Winter sale', slug: 'winter' } }), 'News: Winter sale'],
    ['news by slug when the title is not a text', 'en', note('news', { params: { title: 7, slug: 'winter' } }), 'News: winter'],
    ['the nickname notice', 'en', note('account', { params: { code: 'nickname' } }), 'Choose your nickname to use friends and leaderboards'],
    ['the email notice', 'en', note('account', { params: { code: 'email' } }), 'Confirm your email: the code is in your inbox'],
    ['another account notice', 'en', note('account', { params: { code: 'password' } }), null],
    ['a kind of the future', 'en', note('tournament'), null],
  ] as const)('%s', (_name, lang, item, line) => {
    expect(notificationText(lang, item)).toBe(line);
  });

  it('falls back to English for a language without a table', () => {
    expect(notificationText('pt', note('friend_request'))).toBe('Volpe sent you a friend request');
  });

  it('keeps markup from another user as plain text', () => {
    expect(notificationText('en', note('friend_request', { actor: { code: 'X', name: '<img src=x onerror=alert(1)>' } }))).toBe(
      '<img src=x onerror=alert(1)> sent you a friend request',
    );
  });
});

describe('kindName', () => {
  it.each([
    ['it', 'news', 'Novità dello store'],
    ['en', 'friend_request', 'Friend requests'],
    ['en', 'tournament', 'tournament'],
    ['en', 'toString', 'toString'],
  ])('%s %s is "%s"', (lang, kind, name) => {
    expect(kindName(lang, kind)).toBe(name);
  });
});

describe('opening a notification', () => {
  const owned = (slug: string) => slug === 'lumen-drift';
  it.each([
    ['a challenge with a game', note('challenge', { params: { game: 'orbita' } }), { kind: 'link', args: { kind: 'play_game', slug: 'orbita' } }],
    ['a challenge without', note('challenge'), { kind: 'view', ref: { name: 'friends' } }],
    ['an achievement of the library', note('achievement', { params: { game: 'lumen-drift' } }), { kind: 'view', ref: { name: 'game', slug: 'lumen-drift' } }],
    ['an achievement of another game', note('achievement', { params: { game: 'orbita' } }), { kind: 'view', ref: { name: 'product', slug: 'orbita' } }],
    ['an achievement with a capital letter', note('achievement', { params: { game: 'Orbita' } }), { kind: 'none' }],
    ['an achievement with a leading "-"', note('achievement', { params: { game: '-orbita' } }), { kind: 'none' }],
    ['an achievement with a trailing "-"', note('achievement', { params: { game: 'orbita-' } }), { kind: 'none' }],
    ['an achievement of one letter', note('achievement', { params: { game: 'o' } }), { kind: 'none' }],
    ['an achievement of 101 letters', note('achievement', { params: { game: 'o'.repeat(101) } }), { kind: 'none' }],
    ['an achievement of 100 letters', note('achievement', { params: { game: 'o'.repeat(100) } }), { kind: 'view', ref: { name: 'product', slug: 'o'.repeat(100) } }],
    ['news', note('news', { params: { slug: 'winter-sale' } }), { kind: 'view', ref: { name: 'news', slug: 'winter-sale' } }],
    ['news with a bad slug', note('news', { params: { slug: '../x' } }), { kind: 'none' }],
    ['the email notice', note('account', { params: { code: 'email' } }), { kind: 'link', args: { kind: 'account' } }],
    ['the nickname notice', note('account', { params: { code: 'nickname' } }), { kind: 'none' }],
    ['a request', note('friend_request'), { kind: 'view', ref: { name: 'friends' } }],
    ['a message', note('friend_message'), { kind: 'view', ref: { name: 'friends' } }],
  ] as const)('%s', (_name, item, action) => {
    expect(openActionOf(item, owned)).toEqual(action);
  });

  it.each([
    ['unread news marks up to its time', note('news', { at: 77 }), { news_until: 77 }],
    ['an unread request marks its id', note('friend_request', { id: 'n9' }), { ids: ['n9'] }],
    ['a read item marks nothing', note('friend_request', { read: true }), null],
    ['an account notice is never marked', note('account', { params: { code: 'email' } }), null],
  ] as const)('%s', (_name, item, body) => {
    expect(readBodyOf(item)).toEqual(body);
  });
});

/** A scripted friends service: replies by "METHOD path", every call recorded. */
function service(replies: Record<string, AmiciReply | null | (() => Promise<AmiciReply | null>)>) {
  const sent: Array<[string, string, unknown]> = [];
  const call: SocialCall = async (method, path, body) => {
    sent.push([method, path, body ?? null]);
    const r = replies[`${method} ${path}`];
    return typeof r === 'function' ? r() : (r ?? null);
  };
  return { call, sent };
}

const PAGE1 = {
  status: 200,
  body: {
    items: [note('friend_request', { id: 1 }), note('tournament', { id: 2 }), note('account', { id: 3, params: { code: 'email' } }), note('news', { id: 4, read: true, params: { title: 'Sale' } })],
    next: 40,
    unread: 5,
  },
};
const PAGE2 = { status: 200, body: { items: [note('friend_accepted', { id: 5 })], next: null, unread: 4 } };
const PREFS = { status: 200, body: { kinds: ['friend_request', 'news'], system_off: ['news'] } };

function list(replies: Parameters<typeof service>[0], lang: Lang = 'en') {
  const s = service(replies);
  const counter = { notifiche: 0 };
  const l = new NotificationsList({ call: s.call, lang: () => lang, counter });
  return { ...s, counter, l };
}

describe('NotificationsList', () => {
  const base = {
    'GET /v1/me/notifications?lang=en': PAGE1,
    'GET /v1/me/notifications?lang=en&before=40': PAGE2,
    'GET /v1/me/notifications/prefs': PREFS,
  };

  it('opens with the first page and the preferences, keeping only the kinds it has words for', async () => {
    const { l, counter, sent } = list(base);
    await l.open(12);
    expect(sent.map(([m, p]) => `${m} ${p}`).sort()).toEqual(['GET /v1/me/notifications/prefs', 'GET /v1/me/notifications?lang=en']);
    expect(l.items.map((i) => i.id)).toEqual([1, 3, 4]);
    expect(l.next).toBe(40);
    expect(l.status).toBe('idle');
    expect(counter.notifiche).toBe(5);
    expect(l.kinds).toEqual(['friend_request', 'news']);
    expect(l.systemOff).toEqual(['news']);
  });

  it('appends an older page and drops the cursor on the last one', async () => {
    const { l, counter } = list(base);
    await l.open(0);
    await l.loadPage(40);
    expect(l.items.map((i) => i.id)).toEqual([1, 3, 4, 5]);
    expect(l.next).toBeNull();
    expect(counter.notifiche).toBe(4);
  });

  it('keeps what it shows after a failed page, and shows no preferences without them', async () => {
    const { l } = list({ 'GET /v1/me/notifications?lang=en': PAGE1, 'GET /v1/me/notifications?lang=en&before=40': { status: 500, body: null } });
    await l.open(0);
    await l.loadPage(40);
    expect(l.status).toBe('error');
    expect(l.items.map((i) => i.id)).toEqual([1, 3, 4]);
    expect(l.next).toBe(40);
    expect(l.kinds).toEqual([]);
  });

  it('reloads on a new marker, but not on the first one after a 0, nor while loading', async () => {
    const { l, sent } = list(base);
    await l.open(0);
    const pages = () => sent.filter(([, p]) => p === '/v1/me/notifications?lang=en').length;
    l.follow(7);
    expect(pages()).toBe(1);
    l.follow(7);
    expect(pages()).toBe(1);
    l.follow(9);
    expect(pages()).toBe(2);
    expect(l.status).toBe('loading');
    l.follow(11);
    expect(pages()).toBe(2);
  });

  it('opening an unread item marks it, lowers the counter and sends one mark without waiting', async () => {
    const { l, counter, sent } = list({ ...base, 'POST /v1/me/notifications/read': () => new Promise(() => undefined) });
    await l.open(0);
    counter.notifiche = 1;
    const action = l.openItem(l.items[0], () => false);
    expect(action).toEqual({ kind: 'view', ref: { name: 'friends' } });
    expect(l.items[0].read).toBe(true);
    expect(counter.notifiche).toBe(0);
    l.openItem(l.items[0], () => false);
    expect(counter.notifiche).toBe(0);
    expect(sent.filter(([m]) => m === 'POST')).toEqual([['POST', '/v1/me/notifications/read', { ids: [1] }]]);
  });

  it('marks all read except the account notices, and counts those', async () => {
    const { l, counter, sent } = list(base);
    await l.open(0);
    expect(l.anyUnread).toBe(true);
    l.markAllRead();
    expect(l.anyUnread).toBe(false);
    expect(l.items.find((i) => i.kind === 'account')?.read).toBe(false);
    expect(counter.notifiche).toBe(1);
    expect(sent.at(-1)).toEqual(['POST', '/v1/me/notifications/read', { all: true }]);
  });

  it.each([
    ['agreed', { status: 204, body: null }, ['news', 'friend_request']],
    ['refused', { status: 400, body: null }, ['news']],
    ['without a reply', null, ['news']],
  ] as const)('a preference change %s', async (_name, reply, after) => {
    const { l, sent } = list({ ...base, 'PUT /v1/me/notifications/prefs': reply });
    await l.open(0);
    await l.toggleKind('friend_request');
    expect(sent.at(-1)).toEqual(['PUT', '/v1/me/notifications/prefs', { system_off: ['news', 'friend_request'] }]);
    expect(l.systemOff).toEqual(after);
  });

  it('ticking a kind again sends the list without it', async () => {
    const { l, sent } = list({ ...base, 'PUT /v1/me/notifications/prefs': { status: 204, body: null } });
    await l.open(0);
    await l.toggleKind('news');
    expect(sent.at(-1)).toEqual(['PUT', '/v1/me/notifications/prefs', { system_off: [] }]);
    expect(l.systemOff).toEqual([]);
  });
});
