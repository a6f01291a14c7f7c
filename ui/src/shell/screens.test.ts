import { describe, expect, it } from 'vitest';
import {
  CONSENT_NOTICE,
  SECTIONS,
  chooseDialog,
  consentAnswered,
  screenFor,
  sectionOf,
  stepSection,
} from './screens';

describe('screenFor', () => {
  it('maps the sign-in state to a screen', () => {
    expect(screenFor('online')).toBe('app');
    expect(screenFor('offline')).toBe('app');
    expect(screenFor('checking')).toBe('avvio');
    expect(screenFor(null)).toBe('avvio');
    expect(screenFor(undefined)).toBe('avvio');
    expect(screenFor('signed_out')).toBe('accesso');
    expect(screenFor('something new')).toBe('accesso');
  });
});

describe('sections', () => {
  it('walks the ring in both directions', () => {
    expect(stepSection('settings', 1)).toBe('library');
    expect(stepSection('library', -1)).toBe('settings');
    expect(stepSection('store', 1)).toBe('friends');
    expect(SECTIONS.map((s) => stepSection(s, 1))).toEqual([...SECTIONS.slice(1), SECTIONS[0]]);
  });

  it('puts pages into the section they are opened from', () => {
    expect(sectionOf('game')).toBe('library');
    expect(sectionOf('catalog')).toBe('store');
    expect(sectionOf('product')).toBe('store');
    expect(sectionOf('news')).toBe('store');
    expect(sectionOf('downloads')).toBe('downloads');
    expect(sectionOf('nonsense')).toBe('settings');
    // From a game page the previous section is the settings.
    expect(stepSection(sectionOf('game'), -1)).toBe('settings');
  });
});

describe('consent rule', () => {
  it('counts only an answer given under the current notice', () => {
    expect(consentAnswered({ telemetry: true, telemetry_version: CONSENT_NOTICE })).toBe(true);
    expect(consentAnswered({ telemetry: false, telemetry_version: CONSENT_NOTICE })).toBe(true);
    expect(consentAnswered({ telemetry: null, telemetry_version: CONSENT_NOTICE })).toBe(false);
    expect(consentAnswered({ telemetry: true, telemetry_version: 'privacy-2025-01-01' })).toBe(false);
    expect(consentAnswered({ telemetry: false, telemetry_version: null })).toBe(false);
    expect(consentAnswered({})).toBe(false);
    expect(consentAnswered(null)).toBe(false);
  });
});

describe('chooseDialog', () => {
  const answered = { telemetry: true, telemetry_version: CONSENT_NOTICE };
  const ov = (state: string | null, settings: object = answered) => ({ sign_in: { state }, settings });

  it('asks for consent over the sign-in screen and the application', () => {
    expect(chooseDialog(ov('signed_out', { telemetry: null }))).toBe('consent');
    expect(chooseDialog(ov('online', { telemetry: null }))).toBe('consent');
    expect(chooseDialog(ov('offline', { telemetry: null }))).toBe('consent');
  });

  it('asks again after the privacy notice changed', () => {
    expect(chooseDialog(ov('online', { telemetry: false, telemetry_version: 'privacy-2024-05-01' }))).toBe('consent');
    expect(chooseDialog(ov('signed_out', { telemetry: true, telemetry_version: null }))).toBe('consent');
  });

  it('never shows a dialog over the boot splash', () => {
    expect(chooseDialog(null)).toBe(null);
    expect(chooseDialog(ov('checking', { telemetry: null }))).toBe(null);
    expect(chooseDialog(ov(null, { telemetry: null }))).toBe(null);
  });

  it('asks for a nickname only online and only once consent is settled', () => {
    expect(chooseDialog(ov('online'))).toBe('nickname');
    expect(chooseDialog(ov('offline'))).toBe(null);
    expect(chooseDialog(ov('signed_out'))).toBe(null);
  });
});
