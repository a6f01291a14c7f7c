import { describe, expect, it } from 'vitest';
import { FriendsTexts } from '../../lib/i18n';
import {
  FriendsState,
  addResultOf,
  flashText,
  matchResult,
  onlineCount,
  socialOf,
  statusText,
  type Challenge,
  type ConfirmQuestion,
  type Friend,
} from './friends.svelte';
import type { AmiciReply, SocialCall } from './social';

const en = FriendsTexts.en;

const SOCIAL = {
  me: { code: 'KEST-2345', avatar: 'volpe', presence: 'auto', share_activity: true },
  friends: [
    { code: 'ORSO-1111', name: 'Orso', avatar: 'orso', status: 'online' },
    { code: 'LUPO-2222', name: null, avatar: 'lupo', status: 'offline' },
  ],
  incoming: [{ code: 'GUFO-3333', name: 'Gufo', avatar: 'gufo' }],
  outgoing: [],
  blocked: [],
  avatars: ['volpe', 'orso'],
  messages: ['hi', 'gg'],
  games: [{ id: 'lumen-drift', title: 'Lumen Drift' }],
};

type Replies = Record<string, AmiciReply | null>;

function friends(replies: Replies, answers: boolean[] = []) {
  const sent: Array<[string, string, unknown]> = [];
  const asked: ConfirmQuestion[] = [];
  const call: SocialCall = async (method, path, body) => {
    sent.push([method, path, body ?? null]);
    return replies[`${method} ${path}`] ?? null;
  };
  const state = new FriendsState({
    call,
    lang: () => 'it',
    confirm: async (q) => {
      asked.push(q);
      return answers.shift() ?? false;
    },
  });
  return { state, sent, asked, replies };
}

const LOADS: Replies = {
  'GET /v1/me/social?lang=it': { status: 200, body: SOCIAL },
  'GET /v1/me/challenges?lang=it': { status: 200, body: { items: [{ id: 1, new: true }, { id: 2, new: false }] } },
  'GET /v1/me/messages': { status: 200, body: { items: [{ id: 1, read: false }, { id: 2, read: true }] } },
  'GET /v1/me/feed?lang=it': { status: 200, body: { items: [{ code: 'ORSO-1111' }] } },
};

describe('FriendsState load', () => {
  it('asks the four lists in the interface language and takes them', async () => {
    const { state, sent } = friends(LOADS);
    await state.load();
    expect(sent.map(([m, p]) => `${m} ${p}`)).toEqual(Object.keys(LOADS));
    expect(state.social?.me.code).toBe('KEST-2345');
    expect(state.failed).toBe(false);
    expect([state.incomingCount, state.newChallenges, state.unreadMessages, state.feed.length]).toEqual([1, 1, 1, 1]);
  });

  it('keeps everything it had when the social reply fails, and a list whose own load failed', async () => {
    const f = friends({ ...LOADS });
    await f.state.load();
    f.replies['GET /v1/me/social?lang=it'] = { status: 503, body: null };
    f.replies['GET /v1/me/feed?lang=it'] = { status: 200, body: { items: [] } };
    await f.state.load();
    expect(f.state.failed).toBe(true);
    expect(f.state.feed.length).toBe(1);
    f.replies['GET /v1/me/social?lang=it'] = { status: 200, body: SOCIAL };
    f.replies['GET /v1/me/messages'] = { status: 404, body: null };
    await f.state.load();
    expect(f.state.failed).toBe(false);
    expect(f.state.feed.length).toBe(0);
    expect(f.state.messages.length).toBe(2);
  });
});

describe('socialOf', () => {
  it('takes a reply with its lists, and reads missing lists and stray elements as nothing', () => {
    expect(socialOf(SOCIAL)).toEqual(SOCIAL);
    const bare = socialOf({ me: SOCIAL.me, friends: [null, 3, SOCIAL.friends[0]], messages: ['hi', 7] });
    expect(bare?.friends).toEqual([SOCIAL.friends[0]]);
    expect(bare?.messages).toEqual(['hi']);
    expect(bare?.incoming).toEqual([]);
    expect(bare?.games).toEqual([]);
  });

  it.each([
    ['no body', null],
    ['a body without me', { name: 'kestrel' }],
    ['me without a code', { me: { avatar: 'x' } }],
  ])('refuses %s', (_name, body) => {
    expect(socialOf(body)).toBeNull();
  });

  it('counts a malformed social reply as a failed load', async () => {
    const { state } = friends({ ...LOADS, 'GET /v1/me/social?lang=it': { status: 200, body: { name: 'kestrel' } } });
    await state.load();
    expect(state.failed).toBe(true);
    expect(state.social).toBeNull();
  });
});

describe('adding a friend', () => {
  it.each([
    ['already friends', { status: 200, body: { status: 'friends' } }, 'add_friends', ''],
    ['a request sent', { status: 200, body: { status: 'pending' } }, 'add_requested', ''],
    ['nobody has the code', { status: 404, body: null }, 'add_not_found', 'ABCD-2345'],
    ['one’s own code', { status: 400, body: null }, 'add_self', 'ABCD-2345'],
    ['a full list', { status: 409, body: null }, 'add_full', 'ABCD-2345'],
    ['too many requests', { status: 429, body: null }, 'error', 'ABCD-2345'],
    ['no reply', null, 'error', 'ABCD-2345'],
  ] as const)('%s', async (_name, reply, result, field) => {
    const { state, sent } = friends({ ...LOADS, 'POST /v1/me/friends': reply });
    state.addText = '  ABCD-2345 ';
    await state.add();
    expect(sent[0]).toEqual(['POST', '/v1/me/friends', { code: 'ABCD-2345' }]);
    expect(state.addResult).toBe(result);
    expect(state.addText.trim()).toBe(field);
    expect(addResultOf(reply)).toBe(result);
    // An accepted add loads again at once.
    expect(sent.length).toBe(reply && reply.status < 300 ? 5 : 1);
  });

  it('sends nothing for a blank field, and cannot while busy', async () => {
    const { state, sent } = friends(LOADS);
    state.addText = '   ';
    expect(state.canAdd).toBe(false);
    await state.add();
    expect(sent).toEqual([]);
    state.addText = 'x';
    state.busy = true;
    expect(state.canAdd).toBe(false);
  });
});

describe('change requests', () => {
  const orso = SOCIAL.friends[0];
  it.each([
    ['accept', (s: FriendsState) => s.accept(orso), ['POST', '/v1/me/friends/ORSO-1111/accept', null]],
    ['decline', (s: FriendsState) => s.drop(orso), ['DELETE', '/v1/me/friends/ORSO-1111', null]],
    ['unblock', (s: FriendsState) => s.unblock(orso), ['DELETE', '/v1/me/blocks/ORSO-1111', null]],
  ] as const)('%s sends its request and loads again', async (_name, act, request) => {
    const { state, sent } = friends({ ...LOADS, [`${request[0]} ${request[1]}`]: { status: 204, body: null } });
    state.toggleDrawer('ORSO-1111', 'altro');
    await act(state);
    expect(sent[0]).toEqual(request);
    expect(sent.length).toBe(5);
    expect(state.drawer).toBeNull();
    expect(state.busy).toBe(false);
  });

  it.each([
    ['remove', (s: FriendsState, q: ConfirmQuestion) => s.drop(orso, q), ['DELETE', '/v1/me/friends/ORSO-1111', null]],
    ['block', (s: FriendsState, q: ConfirmQuestion) => s.block(orso, q), ['PUT', '/v1/me/blocks/ORSO-1111', null]],
    ['new code', (s: FriendsState, q: ConfirmQuestion) => s.newCode(q), ['POST', '/v1/me/social/code', null]],
  ] as const)('%s asks first: a "no" sends nothing and keeps the drawer, a "yes" sends', async (_name, act, request) => {
    const q: ConfirmQuestion = { action: 'remove', text: 'Sure?' };
    const { state, sent, asked } = friends({ ...LOADS, [`${request[0]} ${request[1]}`]: { status: 200, body: null } }, [false, true]);
    state.toggleDrawer('ORSO-1111', 'altro');
    expect(await act(state, q)).toBeNull();
    expect(sent).toEqual([]);
    expect(state.drawer).toEqual({ code: 'ORSO-1111', kind: 'altro' });
    await act(state, q);
    expect(asked).toEqual([q, q]);
    expect(sent[0]).toEqual(request);
    expect(state.drawer).toBeNull();
  });

  it.each([
    ['a message', (s: FriendsState) => s.sendMessage(orso, 'gg'), 'POST /v1/me/messages', { to: 'ORSO-1111', msg: 'gg' }, 'Inviato: Bella partita!'],
    ['a challenge', (s: FriendsState) => s.challenge(orso, 'lumen-drift'), 'POST /v1/me/challenges', { to: 'ORSO-1111', game: 'lumen-drift' }, null],
    ['a report', (s: FriendsState) => s.report(orso, 'spam'), 'POST /v1/me/reports', { code: 'ORSO-1111', reason: 'spam' }, null],
  ] as const)('%s flashes its line under the friend, or the error', async (_name, act, route, body, itLine) => {
    for (const status of [201, 403]) {
      const { state, sent } = friends({ ...LOADS, [route]: { status, body: null } });
      await act(state);
      expect(sent[0]).toEqual([...route.split(' '), body]);
      expect(state.flash?.code).toBe('ORSO-1111');
      if (status === 403) expect(state.flash?.kind).toBe('error');
      else if (itLine) expect(flashText(FriendsTexts.it, state.flash!)).toBe(itLine);
      else expect(state.flash?.kind).not.toBe('error');
    }
  });
});

describe('profile, drawers and tabs', () => {
  it('changes a profile control only once the service agreed', async () => {
    const f = friends({ ...LOADS, 'PUT /v1/me/social': { status: 400, body: null } });
    await f.state.setProfile({ presence: 'dnd' });
    expect(f.sent).toEqual([]);
    await f.state.load();
    await f.state.setProfile({ presence: 'dnd' });
    expect(f.state.social?.me.presence).toBe('auto');
    f.replies['PUT /v1/me/social'] = { status: 204, body: null };
    await f.state.setProfile({ share_activity: false });
    expect(f.state.social?.me).toMatchObject({ presence: 'auto', share_activity: false });
    expect(f.sent.at(-1)).toEqual(['PUT', '/v1/me/social', { share_activity: false }]);
    // Directly: no reload after it.
    expect(f.sent.length).toBe(6);
  });

  it('toggles one drawer at a time and clears the flash', () => {
    const { state } = friends(LOADS);
    state.flash = { code: 'A', kind: 'report_done' };
    state.toggleDrawer('A', 'msg');
    expect(state.drawer).toEqual({ code: 'A', kind: 'msg' });
    expect(state.flash).toBeNull();
    state.toggleDrawer('B', 'sfida');
    expect(state.drawer).toEqual({ code: 'B', kind: 'sfida' });
    state.toggleDrawer('B', 'sfida');
    expect(state.drawer).toBeNull();
  });

  it('opening the messages marks them read even when the mark fails', async () => {
    const { state, sent } = friends({ ...LOADS, 'POST /v1/me/messages/read': null });
    await state.load();
    await state.chooseTab('messaggi');
    expect(sent.at(-1)).toEqual(['POST', '/v1/me/messages/read', {}]);
    expect(state.unreadMessages).toBe(0);
    await state.chooseTab('messaggi');
    expect(sent.filter(([, p]) => p === '/v1/me/messages/read').length).toBe(1);
  });
});

describe('the rules of a row', () => {
  it.each([
    ['online', { code: 'a', status: 'online' }, 'Online'],
    ['playing a game', { code: 'a', status: 'playing', playing_title: 'Orbita' }, 'Playing Orbita'],
    ['playing without a title', { code: 'a', status: 'playing' }, 'Playing'],
    ['no status', { code: 'a' }, 'Offline'],
    ['a status of the future', { code: 'a', status: 'constructor' }, 'Offline'],
  ] as const)('status %s', (_name, f, text) => {
    expect(statusText(en, f as Friend)).toBe(text);
  });

  it('counts friends with a status other than offline', () => {
    expect(onlineCount([{ code: 'a', status: 'online' }, { code: 'b', status: 'playing' }, { code: 'c', status: 'offline' }, { code: 'd' }])).toBe(2);
  });

  const c = (me: number | null, them: number | null): Challenge => ({
    id: 1, game: 'orbita', code: 'ORSO-1', name: 'Orso', mine: true, new: false, today: true,
    me: me === null ? null : { score: me }, them: them === null ? null : { score: them },
  });
  it.each([
    ['a win', c(10, 3), { kind: 'win' }],
    ['a loss', c(3, 10), { kind: 'lose', name: 'Orso' }],
    ['a tie', c(5, 5), { kind: 'tie' }],
    ['not played by the user', c(null, 5), null],
    ['not played by the other', c(5, null), null],
  ] as const)('%s', (_name, challenge, result) => {
    expect(matchResult(challenge)).toEqual(result);
  });
});
