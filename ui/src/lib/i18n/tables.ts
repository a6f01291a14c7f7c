// The five text tables, one record per language, and how each is looked up.
//
// The interface table has no fallback: the language in force is always one of
// the five (the native side stores no other, and detection yields no other),
// so a missing record would be a defect to see, not to paper over. The other
// four tables come from the store's web pages as well, where a language may
// lag behind; those fall back to English.

import { de } from './de';
import { en } from './en';
import { es } from './es';
import { fr } from './fr';
import {
  it,
  type FriendsTextSet,
  type LanguageTexts,
  type NotificationTextSet,
  type StoreTextSet,
  type UiTextSet,
  type WelcomeTextSet,
} from './it';
import { isLang, type Lang } from './languages';

export type { FriendsTextSet, NotificationTextSet, StoreTextSet, UiTextSet, WelcomeTextSet };

const byLang: Record<Lang, LanguageTexts> = { it, en, de, fr, es };

function table<K extends keyof LanguageTexts>(key: K): Record<Lang, LanguageTexts[K]> {
  return {
    it: byLang.it[key],
    en: byLang.en[key],
    de: byLang.de[key],
    fr: byLang.fr[key],
    es: byLang.es[key],
  };
}

export const UiTexts = table('ui');
export const StoreTexts = table('store');
export const FriendsTexts = table('friends');
export const NotificationTexts = table('notifications');
export const WelcomeTexts = table('welcome');

export function uiTexts(lang: Lang): UiTextSet {
  return UiTexts[lang];
}

export function storeTexts(lang: string): StoreTextSet {
  return isLang(lang) ? StoreTexts[lang] : StoreTexts.en;
}

export function friendsTexts(lang: string): FriendsTextSet {
  return isLang(lang) ? FriendsTexts[lang] : FriendsTexts.en;
}

export function notificationTexts(lang: string): NotificationTextSet {
  return isLang(lang) ? NotificationTexts[lang] : NotificationTexts.en;
}

export function welcomeTexts(lang: string): WelcomeTextSet {
  return isLang(lang) ? WelcomeTexts[lang] : WelcomeTexts.en;
}

/**
 * The text for a `CommandError` code: the entry "err_" + code when there is
 * one and it is a text, else the generic one. Every code the native side may
 * grow later therefore reads as "something went wrong" rather than as a raw
 * code. "cancelled" has a text of its own, but the store never raises a toast
 * for it: a cancel is the user's own doing.
 */
export function errorText(texts: UiTextSet, code: string | null | undefined): string {
  const entry: unknown = code ? (texts as Record<string, unknown>)[`err_${code}`] : undefined;
  return typeof entry === 'string' ? entry : texts.err_generic;
}

/** The four texts of the browser page that ends a sign-in, sent with `sign_in`. */
export interface LoginTexts {
  title_ok: string;
  body_ok: string;
  title_error: string;
  body_error: string;
}

export function loginTexts(texts: UiTextSet): LoginTexts {
  return {
    title_ok: texts.login_ok_title,
    body_ok: texts.login_ok_body,
    title_error: texts.login_error_title,
    body_error: texts.login_error_body,
  };
}
