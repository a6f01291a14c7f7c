import { describe, expect, it } from 'vitest';
import { LANGUAGES, LANGS, detectLanguage, isLang, localeOf, type LanguagePrefs } from './languages';

describe('detectLanguage', () => {
  it.each<[string, LanguagePrefs | null | undefined, string]>([
    ['the first spoken language of the list', { languages: ['pt-BR', 'fr-CA'] }, 'fr'],
    ['English when none is spoken', { languages: ['zh-TW'] }, 'en'],
    ['any letter case', { languages: ['EN-us'] }, 'en'],
    ['a bare code', { languages: ['it'] }, 'it'],
    ['the single language without a list', { language: 'de-AT' }, 'de'],
    ['the single language with an empty list', { languages: [], language: 'es-MX' }, 'es'],
    ['the list before the single language', { languages: ['it-CH'], language: 'fr-FR' }, 'it'],
    ['English without preferences', null, 'en'],
    ['English for an empty tag', { language: '' }, 'en'],
    ['English for a one-letter tag', { languages: ['f'] }, 'en'],
  ])('%s', (_, prefs, lang) => {
    expect(detectLanguage(prefs)).toBe(lang);
  });
});

describe('languages', () => {
  it('come in the order of every chooser, with their own names and locales', () => {
    expect(LANGUAGES).toEqual([
      { code: 'it', name: 'Italiano', locale: 'it-IT' },
      { code: 'en', name: 'English', locale: 'en-GB' },
      { code: 'de', name: 'Deutsch', locale: 'de-DE' },
      { code: 'fr', name: 'Français', locale: 'fr-FR' },
      { code: 'es', name: 'Español', locale: 'es-ES' },
    ]);
    expect(LANGUAGES.map((l) => l.code)).toEqual([...LANGS]);
  });

  it.each([
    ['en', 'en-GB'],
    ['fr', 'fr-FR'],
    ['pt', 'pt'],
  ])('localeOf(%s) is %s', (lang, locale) => {
    expect(localeOf(lang)).toBe(locale);
  });

  it.each([
    ['it', true],
    ['es', true],
    ['EN', false],
    ['pt', false],
    [null, false],
    [3, false],
  ])('isLang(%s) is %s', (value, ok) => {
    expect(isLang(value)).toBe(ok);
  });
});
