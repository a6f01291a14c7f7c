// The account's notifications: the line each one reads as, what opening one
// does, and the rules of the notifications view (pages, read marks, the
// desktop preferences). The view itself only draws `NotificationsList`.

import { friendsTexts, notificationTexts, type Lang } from '../../lib/i18n';
import type { ViewRef } from '../../lib/types';
import { isObject, shownName, slugOf, type SocialCall, type Person } from './social';

export interface NotificationItem {
  id: string | number;
  kind: string;
  read: boolean;
  /** How many events this one groups. */
  count: number;
  /** Milliseconds since the epoch. */
  at: number;
  actor?: Person | null;
  params: Record<string, unknown>;
}

/** A parameter as a text: anything that is not a non-empty text is missing. */
function param(item: NotificationItem, key: string): string | null {
  const value = isObject(item.params) ? item.params[key] : undefined;
  return typeof value === 'string' && value !== '' ? value : null;
}

/**
 * The line of a notification in the language, or null for a kind the
 * launcher does not show (a kind newer than this launcher, an account
 * notice it has no words for). Names and titles come from other users and
 * the API: the line is a plain text and is shown only as one.
 */
export function notificationText(lang: string, item: NotificationItem): string | null {
  const n = notificationTexts(lang);
  const actor = shownName(item.actor) || n.someone;
  const game = param(item, 'game_title') ?? param(item, 'game') ?? '';
  switch (item.kind) {
    case 'friend_request':
      return n.request(actor);
    case 'friend_accepted':
      return n.accepted(actor);
    case 'friend_message': {
      const key = param(item, 'msg');
      const msgs = friendsTexts(lang).msgs as Record<string, string>;
      const text = key !== null && Object.hasOwn(msgs, key) ? msgs[key] : '';
      return !(item.count > 1) && text !== '' ? n.message(actor, text) : n.messages(actor, item.count);
    }
    case 'challenge':
      return n.challenge(actor, game);
    case 'achievement':
      return n.achievement(game, item.count);
    case 'news':
      return n.news(param(item, 'title') ?? param(item, 'slug') ?? '');
    case 'account': {
      const code = param(item, 'code');
      if (code === 'nickname') return n.nickname;
      if (code === 'email') return n.email;
      return null;
    }
    default:
      return null;
  }
}

/** What opening a notification leads to. */
export type OpenAction =
  | { kind: 'view'; ref: ViewRef }
  | { kind: 'link'; args: Record<string, unknown> }
  | { kind: 'none' };

/** Where a notification leads; `inLibrary` tells whether the overview lists a game. */
export function openActionOf(item: NotificationItem, inLibrary: (slug: string) => boolean): OpenAction {
  const game = slugOf(isObject(item.params) ? item.params.game : undefined);
  switch (item.kind) {
    case 'challenge':
      return game ? { kind: 'link', args: { kind: 'play_game', slug: game } } : { kind: 'view', ref: { name: 'friends' } };
    case 'achievement':
      if (!game) return { kind: 'none' };
      return { kind: 'view', ref: { name: inLibrary(game) ? 'game' : 'product', slug: game } };
    case 'news': {
      const slug = slugOf(isObject(item.params) ? item.params.slug : undefined);
      return slug ? { kind: 'view', ref: { name: 'news', slug } } : { kind: 'none' };
    }
    case 'account':
      return param(item, 'code') === 'email' ? { kind: 'link', args: { kind: 'account' } } : { kind: 'none' };
    default:
      return { kind: 'view', ref: { name: 'friends' } };
  }
}

/** The name of a preference kind: its text, else the kind itself. */
export function kindName(lang: string, kind: string): string {
  const kinds = notificationTexts(lang).kinds as Record<string, string>;
  return Object.hasOwn(kinds, kind) ? kinds[kind] : kind;
}

/** The body that marks one opened notification read; null when it needs none. */
export function readBodyOf(item: NotificationItem): Record<string, unknown> | null {
  if (item.read || item.kind === 'account') return null;
  return item.kind === 'news' ? { news_until: item.at } : { ids: [item.id] };
}

/** The counter the view lowers and sets: the store's `notifiche` (notifications). */
export interface UnreadCounter {
  notifiche: number;
}

export type LoadStatus = 'loading' | 'error' | 'idle';

export interface NotificationsDeps {
  call: SocialCall;
  lang: () => Lang;
  counter: UnreadCounter;
}

/**
 * The state of the notifications view: the items shown, the next page's
 * cursor, the load status, the desktop preferences. Each instance lives as
 * long as the view that shows it.
 */
export class NotificationsList {
  items = $state<NotificationItem[]>([]);
  next = $state<number | null>(null);
  status = $state<LoadStatus>('loading');
  kinds = $state<string[]>([]);
  systemOff = $state<string[]>([]);
  /** The newest-notification marker last seen; 0 until the first one. */
  #seen = 0;

  constructor(private readonly deps: NotificationsDeps) {}

  /** Whether a mark-all-read would change anything. */
  get anyUnread(): boolean {
    return this.items.some((i) => !i.read && i.kind !== 'account');
  }

  /** Opening the view: the first page and, beside it, the preferences. */
  async open(latest: number): Promise<void> {
    this.#seen = latest;
    await Promise.all([this.loadPage(null), this.#loadPrefs()]);
  }

  async loadPage(cursor: number | null): Promise<void> {
    this.status = 'loading';
    const lang = this.deps.lang();
    const path = `/v1/me/notifications?lang=${lang}` + (cursor === null ? '' : `&before=${cursor}`);
    const reply = await this.deps.call('GET', path);
    if (reply?.status !== 200 || !isObject(reply.body)) {
      this.status = 'error';
      return;
    }
    const body = reply.body;
    const list = Array.isArray(body.items) ? (body.items as NotificationItem[]) : [];
    const shown = list.filter((i) => isObject(i) && notificationText(lang, i) !== null);
    this.items = cursor === null ? shown : [...this.items, ...shown];
    this.next = typeof body.next === 'number' ? body.next : null;
    if (typeof body.unread === 'number') this.deps.counter.notifiche = body.unread;
    this.status = 'idle';
  }

  async #loadPrefs(): Promise<void> {
    const reply = await this.deps.call('GET', '/v1/me/notifications/prefs');
    if (reply?.status !== 200 || !isObject(reply.body)) return;
    const { kinds, system_off } = reply.body;
    this.kinds = Array.isArray(kinds) ? kinds.filter((k): k is string => typeof k === 'string') : [];
    this.systemOff = Array.isArray(system_off) ? system_off.filter((k): k is string => typeof k === 'string') : [];
  }

  /**
   * A new newest-notification marker from the friends pulse. The first one
   * (and the one after a 0) is only remembered; a change reloads the first
   * page unless a load runs.
   */
  follow(latest: number): void {
    const before = this.#seen;
    this.#seen = latest;
    if (before !== 0 && latest !== before && this.status !== 'loading') void this.loadPage(null);
  }

  /** Opens an item: marks it read (without waiting) and says where it leads. */
  openItem(item: NotificationItem, inLibrary: (slug: string) => boolean): OpenAction {
    const body = readBodyOf(item);
    if (body !== null) {
      item.read = true;
      this.deps.counter.notifiche = Math.max(0, this.deps.counter.notifiche - 1);
      void this.deps.call('POST', '/v1/me/notifications/read', body);
    }
    return openActionOf(item, inLibrary);
  }

  markAllRead(): void {
    for (const item of this.items) if (item.kind !== 'account') item.read = true;
    this.deps.counter.notifiche = this.items.filter((i) => !i.read).length;
    void this.deps.call('POST', '/v1/me/notifications/read', { all: true });
  }

  /** Turns a kind's desktop notifications on or off; a refusal puts the list back. */
  async toggleKind(kind: string): Promise<void> {
    const before = this.systemOff;
    const after = before.includes(kind) ? before.filter((k) => k !== kind) : [...before, kind];
    this.systemOff = after;
    const reply = await this.deps.call('PUT', '/v1/me/notifications/prefs', { system_off: after });
    if (reply === null || reply.status >= 300) this.systemOff = before;
  }
}
