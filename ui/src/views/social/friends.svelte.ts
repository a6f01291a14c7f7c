// The rules of the friends view: its four loads, the change requests and
// what they answer, the drawers under a friend's row, the tabs and the
// profile controls. `FriendsState` holds everything the view draws; the
// view adds only the confirmation dialog, the clipboard and the timers.

import type { FriendsTextSet, Lang } from '../../lib/i18n';
import { agreed, isObject, itemsOf, shownName, type Person, type SocialCall } from './social';

export type Presence = 'auto' | 'dnd' | 'invisible';
export const PRESENCE_OPTS: readonly Presence[] = ['auto', 'dnd', 'invisible'];
export const REPORT_REASONS = ['name', 'spam', 'cheating', 'other'] as const;
export type ReportReason = (typeof REPORT_REASONS)[number];

/** The most activity items the view shows. */
export const FEED_MAX = 15;
/** How often an open friends view loads again. */
export const RELOAD_MS = 60_000;
/** How long the copy button shows its check mark. */
export const COPIED_MS = 2000;

export interface Friend extends Person {
  status?: 'online' | 'playing' | 'dnd' | 'offline' | null;
  playing_title?: string | null;
}

export interface Me {
  code: string;
  avatar: string;
  presence: Presence;
  share_activity: boolean;
}

export interface SocialReply {
  me: Me;
  friends: Friend[];
  incoming: Person[];
  outgoing: Person[];
  blocked: Person[];
  avatars: string[];
  messages: string[];
  games: { id: string; title: string }[];
}

export interface Score {
  score: number;
}

export interface Challenge {
  id: string | number;
  game: string;
  game_title?: string | null;
  name?: string | null;
  code: string;
  mine: boolean;
  new: boolean;
  today: boolean;
  me?: Score | null;
  them?: Score | null;
}

export interface Message extends Person {
  id: string | number;
  msg: string;
  mine: boolean;
  read: boolean;
  at: number;
}

export interface FeedItem extends Person {
  game: string;
  game_title?: string | null;
  score: number | null;
  at: number;
}

const LISTS = ['friends', 'incoming', 'outgoing', 'blocked', 'avatars', 'messages', 'games'] as const;

/**
 * The social reply as the view reads it, or null when the body is not one
 * (no `me` with a code): a list the service left out reads as empty, and an
 * element of a list that is not a record is dropped, so that nothing the
 * view draws can meet a hole.
 */
export function socialOf(body: unknown): SocialReply | null {
  if (!isObject(body) || !isObject(body.me) || typeof body.me.code !== 'string') return null;
  const reply: Record<string, unknown> = { ...body };
  for (const key of LISTS) {
    const list = Array.isArray(body[key]) ? (body[key] as unknown[]) : [];
    reply[key] = key === 'avatars' || key === 'messages' ? list.filter((v) => typeof v === 'string') : list.filter(isObject);
  }
  return reply as unknown as SocialReply;
}

export type Tab = 'amici' | 'sfide' | 'messaggi' | 'profilo';
export const TABS: readonly Tab[] = ['amici', 'sfide', 'messaggi', 'profilo'];

/** The drawers under a friend's row: quick messages, challenge, more actions, report reasons. */
export type DrawerKind = 'msg' | 'sfida' | 'altro' | 'segnala';

export type AddResult = '' | 'error' | 'add_friends' | 'add_requested' | 'add_not_found' | 'add_self' | 'add_full';

/** The line under a friend after a message, a challenge or a report. */
export interface Flash {
  code: string;
  kind: 'sent' | 'challenge_sent' | 'report_done' | 'error';
  /** The quick-message key of a sent message. */
  msg?: string;
}

/** The text of a quick-message key; "" for a key this launcher has no words for. */
export function msgText(texts: FriendsTextSet, key: unknown): string {
  const msgs = texts.msgs as Record<string, string>;
  return typeof key === 'string' && Object.hasOwn(msgs, key) ? msgs[key] : '';
}

export function flashText(texts: FriendsTextSet, flash: Flash): string {
  if (flash.kind === 'sent') return `${texts.sent}: ${msgText(texts, flash.msg)}`;
  return texts[flash.kind];
}

/** The text under a friend's name. */
export function statusText(texts: FriendsTextSet, f: Friend): string {
  if (f.status === 'playing' && typeof f.playing_title === 'string' && f.playing_title !== '') {
    return texts.playing_at(f.playing_title);
  }
  const names = texts.status as Record<string, string>;
  const status = f.status ?? 'offline';
  return Object.hasOwn(names, status) ? names[status] : texts.status.offline;
}

/** Friends whose presence is set and not offline. */
export function onlineCount(friends: Friend[]): number {
  return friends.filter((f) => f.status != null && f.status !== 'offline').length;
}

export type MatchResult = { kind: 'win' } | { kind: 'lose'; name: string } | { kind: 'tie' } | null;

/** The outcome of a challenge both players have played; null before. */
export function matchResult(c: Challenge): MatchResult {
  if (!c.me || !c.them) return null;
  if (c.me.score > c.them.score) return { kind: 'win' };
  if (c.me.score < c.them.score) return { kind: 'lose', name: shownName(c) };
  return { kind: 'tie' };
}

/** The add form's result for the reply of POST /v1/me/friends. */
export function addResultOf(reply: { status: number; body: unknown } | null): AddResult {
  if (reply === null) return 'error';
  switch (reply.status) {
    case 200:
      return isObject(reply.body) && reply.body.status === 'friends' ? 'add_friends' : 'add_requested';
    case 404:
      return 'add_not_found';
    case 400:
      return 'add_self';
    case 409:
      return 'add_full';
    default:
      return 'error';
  }
}

/** A yes-or-no question asked before a request is sent. */
export type Confirm = (question: ConfirmQuestion) => Promise<boolean>;

export interface ConfirmQuestion {
  /** The action, as the title and the danger button of the question. */
  action: 'remove' | 'block' | 'new_code';
  /** The question's text. */
  text: string;
}

export interface FriendsDeps {
  call: SocialCall;
  lang: () => Lang;
  confirm: Confirm;
}

export class FriendsState {
  social = $state<SocialReply | null>(null);
  failed = $state(false);
  challenges = $state<Challenge[]>([]);
  messages = $state<Message[]>([]);
  feed = $state<FeedItem[]>([]);
  addText = $state('');
  addResult = $state<AddResult>('');
  drawer = $state<{ code: string; kind: DrawerKind } | null>(null);
  flash = $state<Flash | null>(null);
  busy = $state(false);
  tab = $state<Tab>('amici');

  constructor(private readonly deps: FriendsDeps) {}

  /** The four loads together; a failed social reply changes nothing but `failed`. */
  async load(): Promise<void> {
    const lang = this.deps.lang();
    const [social, challenges, messages, feed] = await Promise.all([
      this.deps.call('GET', `/v1/me/social?lang=${lang}`),
      this.deps.call('GET', `/v1/me/challenges?lang=${lang}`),
      this.deps.call('GET', '/v1/me/messages'),
      this.deps.call('GET', `/v1/me/feed?lang=${lang}`),
    ]);
    const reply = social?.status === 200 ? socialOf(social.body) : null;
    if (reply === null) {
      this.failed = true;
      return;
    }
    this.failed = false;
    this.social = reply;
    this.challenges = itemsOf<Challenge>(challenges) ?? this.challenges;
    this.messages = itemsOf<Message>(messages) ?? this.messages;
    this.feed = itemsOf<FeedItem>(feed) ?? this.feed;
  }

  /**
   * A change request: asked first when it has a question (a "no" sends
   * nothing and gives null), then sent while busy; an accepted change closes
   * the drawer and loads again before the reply is handed back.
   */
  async change(method: 'POST' | 'PUT' | 'DELETE', path: string, body?: unknown, question?: ConfirmQuestion) {
    if (question && !(await this.deps.confirm(question))) return null;
    this.busy = true;
    const reply = await this.deps.call(method, path, body);
    this.busy = false;
    if (agreed(reply)) {
      this.drawer = null;
      await this.load();
    }
    return reply;
  }

  get canAdd(): boolean {
    return !this.busy && this.addText.trim() !== '';
  }

  async add(): Promise<void> {
    const code = this.addText.trim();
    if (code === '') return;
    const reply = await this.change('POST', '/v1/me/friends', { code });
    this.addResult = addResultOf(reply);
    if (reply?.status === 200) this.addText = '';
  }

  accept(p: Person) {
    return this.change('POST', `/v1/me/friends/${p.code}/accept`);
  }

  /** Declines a request, withdraws one, or (with the question) removes a friend. */
  drop(p: Person, question?: ConfirmQuestion) {
    return this.change('DELETE', `/v1/me/friends/${p.code}`, undefined, question);
  }

  block(p: Person, question: ConfirmQuestion) {
    return this.change('PUT', `/v1/me/blocks/${p.code}`, undefined, question);
  }

  unblock(p: Person) {
    return this.change('DELETE', `/v1/me/blocks/${p.code}`);
  }

  newCode(question: ConfirmQuestion) {
    return this.change('POST', '/v1/me/social/code', undefined, question);
  }

  async sendMessage(p: Person, msg: string): Promise<void> {
    const reply = await this.change('POST', '/v1/me/messages', { to: p.code, msg });
    this.flash = agreed(reply) ? { code: p.code, kind: 'sent', msg } : { code: p.code, kind: 'error' };
  }

  async challenge(p: Person, game: string): Promise<void> {
    const reply = await this.change('POST', '/v1/me/challenges', { to: p.code, game });
    this.flash = { code: p.code, kind: agreed(reply) ? 'challenge_sent' : 'error' };
  }

  async report(p: Person, reason: ReportReason): Promise<void> {
    const reply = await this.change('POST', '/v1/me/reports', { code: p.code, reason });
    this.flash = { code: p.code, kind: agreed(reply) ? 'report_done' : 'error' };
  }

  /**
   * A profile control: sent directly (no busy state, no reload), and the
   * control changes only once the service has agreed.
   */
  async setProfile(patch: Partial<Pick<Me, 'avatar' | 'presence' | 'share_activity'>>): Promise<void> {
    if (!this.social) return;
    const reply = await this.deps.call('PUT', '/v1/me/social', patch);
    if (agreed(reply) && this.social) this.social.me = { ...this.social.me, ...patch };
  }

  toggleDrawer(code: string, kind: DrawerKind): void {
    const open = this.drawer?.code === code && this.drawer.kind === kind;
    this.drawer = open ? null : { code, kind };
    this.flash = null;
  }

  /** Shows a tab; opening the messages marks them read once the service has been told. */
  async chooseTab(tab: Tab): Promise<void> {
    this.tab = tab;
    if (tab !== 'messaggi' || !this.messages.some((m) => !m.read)) return;
    await this.deps.call('POST', '/v1/me/messages/read', {});
    for (const m of this.messages) m.read = true;
  }

  get incomingCount(): number {
    return this.social?.incoming?.length ?? 0;
  }

  get newChallenges(): number {
    return this.challenges.filter((c) => c.new).length;
  }

  get unreadMessages(): number {
    return this.messages.filter((m) => !m.read).length;
  }
}
