// The five interface languages.
//
// Their order is the order of every language chooser in the launcher, and the
// locale beside each code is the one every date, number and language-name
// formatter uses for that language, so that an Italian interface never shows
// an American date. Nothing here is fetched: a language is only a key into
// constant tables.

export const LANGS = ['it', 'en', 'de', 'fr', 'es'] as const;
export type Lang = (typeof LANGS)[number];

export interface Language {
  code: Lang;
  /** The language's name in itself, as the choosers show it. */
  name: string;
  locale: string;
}

export const LANGUAGES: readonly Language[] = [
  { code: 'it', name: 'Italiano', locale: 'it-IT' },
  { code: 'en', name: 'English', locale: 'en-GB' },
  { code: 'de', name: 'Deutsch', locale: 'de-DE' },
  { code: 'fr', name: 'Français', locale: 'fr-FR' },
  { code: 'es', name: 'Español', locale: 'es-ES' },
];

export function isLang(value: unknown): value is Lang {
  return typeof value === 'string' && (LANGS as readonly string[]).includes(value);
}

/**
 * The locale for an interface language. Anything that is not one of the five
 * is handed to the locale data as it is, which copes with any tag and falls
 * back to its own default for nonsense.
 */
export function localeOf(lang: string): string {
  return LANGUAGES.find((l) => l.code === lang)?.locale ?? lang;
}

/** What `detectLanguage` reads of the browser. */
export interface LanguagePrefs {
  readonly languages?: readonly string[] | null;
  readonly language?: string | null;
}

/**
 * The first of the browser's preferred languages that the launcher speaks,
 * judged by its first two letters (so "fr-CA" is French and "EN-us" English);
 * English when it speaks none of them. Only the first run uses this: from then
 * on the stored setting decides.
 */
export function detectLanguage(prefs: LanguagePrefs | null | undefined = globalThis.navigator): Lang {
  const list = prefs?.languages;
  const wanted = list != null && list.length > 0 ? list : [prefs?.language];
  for (const entry of wanted) {
    if (typeof entry !== 'string') continue;
    const code = entry.slice(0, 2).toLowerCase();
    if (isLang(code)) return code;
  }
  return 'en';
}
