// The settings view's rules: what each control shows of the stored settings
// and the patch each press sends.
//
// The view keeps nothing of its own: a control shows the stored value, and
// a press sends a change computed from the stored value, never from what a
// previous press hoped for. So two quick presses of a switch both send the
// same change, and a failed command leaves the control as it was.

import { localeOf, type UiTextSet } from '../../lib/i18n';
import type { Settings, SettingsPatch, UpdateWindow } from '../../lib/types';
import { consentGranted } from '../../shell/screens';

/** The bandwidth limits offered, in kilobytes (of 1000 bytes) per second; 0 is no limit. */
export const BANDWIDTH_CHOICES = [0, 1000, 2000, 5000, 10000, 20000, 50000] as const;

/** The hours 0 to 23. */
export const HOURS: readonly number[] = Array.from({ length: 24 }, (_, h) => h);

/** The values the view shows, with the defaults of settings not stored yet. */
export interface ShownSettings {
  autoUpdate: boolean;
  window: UpdateWindow | null;
  kbps: number;
  notifications: boolean;
  /** The news switch: checked only while notifications are on too. */
  news: boolean;
  cloudSaves: boolean;
  /** Usage data: checked only for a yes given under the current privacy notice. */
  telemetry: boolean;
}

export function shownSettings(s: Settings | null | undefined): ShownSettings {
  const notifications = s?.notifications ?? true;
  return {
    autoUpdate: s?.auto_update ?? true,
    window: s?.update_window ?? null,
    kbps: s?.download_kbps ?? 0,
    notifications,
    news: notifications && (s?.news_notifications ?? true),
    cloudSaves: s?.cloud_saves ?? false,
    telemetry: consentGranted(s),
  };
}

/** The limits to choose from: the offered ones, and a stored one that is none of them, in order. */
export function bandwidthChoices(stored: number | null | undefined): number[] {
  const list: number[] = [...BANDWIDTH_CHOICES];
  const value = stored ?? 0;
  if (!list.includes(value)) list.push(value);
  return list.sort((a, b) => a - b);
}

/** "No limit", else megabytes per second with at most one decimal: "1.5 MB/s". */
export function bandwidthLabel(kbps: number, t: UiTextSet, lang: string): string {
  if (kbps === 0) return t.dl_no_limit;
  const mb = new Intl.NumberFormat(localeOf(lang), { maximumFractionDigits: 1 }).format(kbps / 1000);
  return `${mb} MB/s`;
}

/** "07:00". */
export function hourLabel(hour: number): string {
  return `${String(hour).padStart(2, '0')}:00`;
}

/** The update-hours switch: on gives the night window, off sends equal hours, which clears it. */
export function hoursSwitchPatch(window: UpdateWindow | null): SettingsPatch {
  return { update_window: window ? { dalle: 0, alle: 0 } : { dalle: 1, alle: 7 } };
}

/** A new first hour; when it meets the last, the last moves on by one, so the window never closes up. */
export function fromHourPatch(window: UpdateWindow, hour: number): SettingsPatch {
  const alle = hour === window.alle ? (window.alle + 1) % 24 : window.alle;
  return { update_window: { dalle: hour, alle } };
}

/** A new last hour; when it meets the first, the window ends an hour after it. */
export function toHourPatch(window: UpdateWindow, hour: number): SettingsPatch {
  const alle = hour === window.dalle ? (hour + 1) % 24 : hour;
  return { update_window: { dalle: window.dalle, alle } };
}

/** The usage-data switch grants unless the stored answer is a yes under the current notice. */
export function telemetryGrant(s: Settings | null | undefined): boolean {
  return !shownSettings(s).telemetry;
}

/** The account line: its email, else its name, else nothing. */
export function accountLine(signIn: { email?: string | null; name?: string | null } | null | undefined): string {
  return signIn?.email || signIn?.name || '';
}
