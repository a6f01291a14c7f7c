// What fills the window, and which dialog sits over it.
//
// Both follow the last overview alone: the Shell never keeps a screen or a
// dialog of its own, so a sign-out, an expired session or a finished sign-in
// switches the window by itself, and a dialog goes away as soon as the
// overview no longer asks for it.

/** The privacy notice the consent question is asked under. An answer given
 * under an older notice is no answer: the question comes back. */
export const CONSENT_NOTICE = 'privacy-2026-11-06';

/** 'avvio' (start-up): while the sign-in is checked; 'accesso' (sign-in): signed out. */
export type Screen = 'app' | 'avvio' | 'accesso';

export function screenFor(state: string | null | undefined): Screen {
  if (state === 'online' || state === 'offline') return 'app';
  if (state == null || state === 'checking') return 'avvio';
  return 'accesso';
}

/** The Sidebar's sections, in the order of the ring that q/e and the
 * shoulder buttons walk round. */
export const SECTIONS = ['library', 'store', 'friends', 'notifications', 'downloads', 'settings'] as const;
export type Section = (typeof SECTIONS)[number];

/** The section a view belongs to: pages opened from a section keep it lit.
 * A view name the launcher does not know shows the settings, so it counts
 * as the settings section too. */
export function sectionOf(view: string): Section {
  if (view === 'game') return 'library';
  if (view === 'catalog' || view === 'product' || view === 'news') return 'store';
  return (SECTIONS as readonly string[]).includes(view) ? (view as Section) : 'settings';
}

export function stepSection(from: Section, step: number): Section {
  const n = SECTIONS.length;
  const i = SECTIONS.indexOf(from);
  return SECTIONS[(((i + step) % n) + n) % n];
}

/** The consent fields of the overview's settings that the rule reads. */
export interface ConsentSettings {
  telemetry?: boolean | null;
  telemetry_version?: string | null;
}

/** Whether the user has answered the consent question under the current
 * notice. */
export function consentAnswered(settings: ConsentSettings | null | undefined): boolean {
  return settings?.telemetry != null && settings.telemetry_version === CONSENT_NOTICE;
}

/** Whether the user has said yes to usage data under the current notice. */
export function consentGranted(settings: ConsentSettings | null | undefined): boolean {
  return consentAnswered(settings) && settings?.telemetry === true;
}

export type DialogChoice = 'consent' | 'nickname' | null;

export interface DialogInputs {
  sign_in?: { state?: string | null } | null;
  settings?: ConsentSettings | null;
}

/**
 * The one dialog over the screen. The consent question comes first and also
 * shows over the sign-in screen; the nickname question only for an account
 * that is online, because it needs the friends service.
 */
export function chooseDialog(ov: DialogInputs | null | undefined): DialogChoice {
  if (!ov) return null;
  const screen = screenFor(ov.sign_in?.state);
  if (screen !== 'avvio' && !consentAnswered(ov.settings)) return 'consent';
  if (screen === 'app' && ov.sign_in?.state === 'online') return 'nickname';
  return null;
}
