import { describe, expect, it } from 'vitest';
import { en } from '../../lib/i18n/en';
import { it as itTexts } from '../../lib/i18n/it';
import type { Settings } from '../../lib/types';
import { CONSENT_NOTICE } from '../../shell/screens';
import {
  HOURS,
  accountLine,
  bandwidthChoices,
  bandwidthLabel,
  fromHourPatch,
  hourLabel,
  hoursSwitchPatch,
  shownSettings,
  telemetryGrant,
  toHourPatch,
} from './settings';

describe('the settings shown', () => {
  it('uses the defaults of settings not stored', () => {
    expect(shownSettings({})).toEqual({
      autoUpdate: true,
      window: null,
      kbps: 0,
      notifications: true,
      news: true,
      cloudSaves: false,
      telemetry: false,
    });
    expect(shownSettings(null).autoUpdate).toBe(true);
  });

  it.each([
    [{ notifications: true, news_notifications: true }, true],
    [{ notifications: true, news_notifications: false }, false],
    [{ notifications: false, news_notifications: true }, false],
    [{ notifications: false }, false],
    [{ news_notifications: false }, false],
  ] as [Settings, boolean][])('news with %o shows %s', (s, news) => {
    expect(shownSettings(s).news).toBe(news);
  });

  it.each([
    ['never asked', null, null, false, true],
    ['yes under this notice', true, CONSENT_NOTICE, true, false],
    ['no under this notice', false, CONSENT_NOTICE, false, true],
    ['yes under an older notice', true, 'privacy-2025-03-01', false, true],
    ['no under an older notice', false, 'privacy-2025-03-01', false, true],
    ['yes with no notice recorded', true, null, false, true],
  ] as [string, boolean | null, string | null, boolean, boolean][])(
    'usage data %s: checked %s, a press grants %s',
    (_name, telemetry, version, checked, grants) => {
      const s: Settings = { telemetry, telemetry_version: version };
      expect(shownSettings(s).telemetry).toBe(checked);
      expect(telemetryGrant(s)).toBe(grants);
    },
  );
});

describe('the bandwidth list', () => {
  it('offers the fixed limits', () => {
    expect(bandwidthChoices(null)).toEqual([0, 1000, 2000, 5000, 10000, 20000, 50000]);
    expect(bandwidthChoices(5000)).toEqual([0, 1000, 2000, 5000, 10000, 20000, 50000]);
  });

  it.each([
    [3000, [0, 1000, 2000, 3000, 5000, 10000, 20000, 50000]],
    [256, [0, 256, 1000, 2000, 5000, 10000, 20000, 50000]],
    [1_000_000, [0, 1000, 2000, 5000, 10000, 20000, 50000, 1_000_000]],
  ])('adds a stored %s in its place', (stored, list) => {
    expect(bandwidthChoices(stored)).toEqual(list);
  });

  it.each([
    [0, 'en', en.ui.dl_no_limit],
    [0, 'it', itTexts.ui.dl_no_limit],
    [3000, 'en', '3 MB/s'],
    [1500, 'en', '1.5 MB/s'],
    [1500, 'it', '1,5 MB/s'],
    [256, 'en', '0.3 MB/s'],
    [50000, 'de', '50 MB/s'],
    [1_000_000, 'en', '1,000 MB/s'],
    [1_000_000, 'fr', '1\u202f000 MB/s'],
  ])('%s kB/s in %s reads %s', (kbps, lang, label) => {
    const t = lang === 'it' ? itTexts.ui : en.ui;
    expect(bandwidthLabel(kbps, t, lang)).toBe(label);
  });
});

describe('the update hours', () => {
  it('labels the 24 hours with two digits', () => {
    expect(HOURS.map(hourLabel)).toHaveLength(24);
    expect(hourLabel(0)).toBe('00:00');
    expect(hourLabel(7)).toBe('07:00');
    expect(hourLabel(23)).toBe('23:00');
  });

  it('switches the window on at night and off with equal hours', () => {
    expect(hoursSwitchPatch(null)).toEqual({ update_window: { dalle: 1, alle: 7 } });
    expect(hoursSwitchPatch({ dalle: 22, alle: 6 })).toEqual({ update_window: { dalle: 0, alle: 0 } });
  });

  it.each([
    ['a from-hour inside', 'from', { dalle: 1, alle: 7 }, 3, { dalle: 3, alle: 7 }],
    ['a from-hour on the end', 'from', { dalle: 1, alle: 7 }, 7, { dalle: 7, alle: 8 }],
    ['a from-hour on an end at 23', 'from', { dalle: 1, alle: 23 }, 23, { dalle: 23, alle: 0 }],
    ['a to-hour inside', 'to', { dalle: 1, alle: 7 }, 5, { dalle: 1, alle: 5 }],
    ['a to-hour on the start', 'to', { dalle: 23, alle: 7 }, 23, { dalle: 23, alle: 0 }],
    ['a to-hour on a start at 4', 'to', { dalle: 4, alle: 7 }, 4, { dalle: 4, alle: 5 }],
    ['a to-hour wrapping past midnight', 'to', { dalle: 22, alle: 7 }, 2, { dalle: 22, alle: 2 }],
  ] as const)('%s', (_name, which, window, hour, sent) => {
    const patch = which === 'from' ? fromHourPatch(window, hour) : toHourPatch(window, hour);
    expect(patch).toEqual({ update_window: sent });
  });
});

describe('the account line', () => {
  it.each([
    [{ email: 'giulia@example.org', name: 'Giulia' }, 'giulia@example.org'],
    [{ email: null, name: 'Giulia' }, 'Giulia'],
    [{ email: '', name: '' }, ''],
    [null, ''],
  ])('%o reads %s', (signIn, line) => {
    expect(accountLine(signIn)).toBe(line);
  });
});
