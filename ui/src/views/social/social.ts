// What the friends and notifications views share of the friends service.
//
// Every social request goes through the native `amici` (friends) command,
// which checks the route against its allow-list, adds the account's token
// and hands back the API's status and parsed body. A failure of the command
// itself (not signed in, a refused route, offline, a 401, 426 or 5xx) is
// no reply at all here: the views say so in their own words, never with a
// toast, and every other status is an answer they read.

import { invoke } from '../../lib/bridge';
import type { AmiciReply } from '../../shell/nickname';

export type { AmiciReply };

export type SocialMethod = 'GET' | 'PUT' | 'POST' | 'DELETE';

/** One social request: its reply, or null when the command failed. */
export type SocialCall = (method: SocialMethod, path: string, body?: unknown) => Promise<AmiciReply | null>;

export const amiciCall: SocialCall = async (method, path, body = null) => {
  try {
    const reply = await invoke<AmiciReply>('amici', { method, path, body });
    return typeof reply?.status === 'number' ? reply : null;
  } catch {
    return null;
  }
};

/** A player as the service names one: friend code, optional display name, avatar id. */
export interface Person {
  code: string;
  name?: string | null;
  avatar?: string | null;
}

/** The name to show: the display name, else the friend code. */
export function shownName(p: { name?: unknown; code?: unknown } | null | undefined): string {
  if (typeof p?.name === 'string' && p.name !== '') return p.name;
  return typeof p?.code === 'string' ? p.code : '';
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The `items` list of a reply body, or null when there is none. */
export function itemsOf<T>(reply: AmiciReply | null): T[] | null {
  if (reply?.status !== 200 || !isObject(reply.body) || !Array.isArray(reply.body.items)) return null;
  return reply.body.items.filter(isObject) as T[];
}

/** Whether a change went through: a reply below 300. */
export function agreed(reply: AmiciReply | null): boolean {
  return reply !== null && reply.status < 300;
}

/**
 * A product slug taken from a notification or a challenge: 2 to 100
 * characters of lower-case letters, digits and "-", starting and ending
 * with a letter or a digit. Anything else names no page to open.
 */
const SLUG = /^[a-z0-9](?:[a-z0-9-]{0,98}[a-z0-9])$/;

export function slugOf(value: unknown): string | null {
  return typeof value === 'string' && SLUG.test(value) ? value : null;
}
