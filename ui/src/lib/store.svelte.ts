// The front end's one application store.
//
// The launcher's state lives on the native side; the page keeps only the last
// `Overview` it received, by a command's reply or by the "overview" event,
// whichever came last, and every view reads it here. Around it sit the few
// things that belong to the page alone: the view shown and the way back, the
// sign-in wait, the pending error toast, the gamepad mode, the social
// counters and a pending saves conflict.
//
// Everything public except `history` and `prefsInFila` is observable, and an
// object assigned to `ov` is observable all the way down: a "progress" event
// writes one game's `job` in place, so only what shows that game redraws,
// not the whole window, several times a second per download.
//
// Commands that change the launcher as a whole go through the methods below;
// views call their own commands with `run` (a failure becomes a toast),
// `invokeQuiet` (the failure is theirs), or the bridge directly. A failure
// never throws out of `run`: it gives no result and leaves one toast with its
// code, except "cancelled", which is the user's own doing and shows nothing.
//
// Library preference changes are the only writes that must not interleave: a
// change is a function of the preferences, and each one runs on what the
// previous one stored, in the order they were asked for (`prefsInFila`).

import { reportHardware } from '../input/hardware';
import { consentGranted } from '../shell/screens';
import { errorCode, ipc as defaultIpc, type Ipc } from './bridge';
import { detectLanguage, isLang, loginTexts, storeTexts, uiTexts, type Lang } from './i18n';
import type { GameView, JobProgress, LibraryPrefs, Overview, SettingsPatch, ViewRef } from './types';

/** The most views `back` can return through. */
export const HISTORY_MAX = 30;

/** A product slug as the "open-game" event may carry it. */
const GAME_SLUG = /^[a-z0-9-]{2,63}$/;

export interface SavesConflict {
  slug: string;
  /** Whether the game starts once the user has chosen. */
  play: boolean;
}

export interface UiStoreOptions {
  ipc?: Ipc;
  detectLanguage?: () => Lang;
  /** Sends the hardware report; `probeGpu` asks for the renderer's name too. */
  reportHardware?: (probeGpu: boolean) => Promise<void>;
}

export function emptyLibraryPrefs(): LibraryPrefs {
  return { hidden: [], collections: [] };
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function lengthOf(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

function numberOr0(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** One field of a game, observable on its own. */
class Cell {
  value = $state.raw<unknown>(undefined);
}

/** What a download changes of its game between two overviews. */
const LIVE_FIELDS = ['job', 'paused'] as const;

/**
 * The overview as it came, plain data but for the fields of each game that a
 * download changes in place, each observable on its own: a "progress" event
 * rewrites a game's `job` many times a second, and only what reads that
 * game's job redraws. Everything else changes only when the next overview
 * replaces this one whole. Observing every nested object of a library of
 * hundreds of games, or every field of every game, cost the web process 6 to
 * 13 MiB (start-up benchmark, 200 games).
 */
function observableGames(ov: Overview): Overview {
  if (!Array.isArray(ov.games)) return ov;
  for (const game of ov.games as unknown[]) {
    if (!isObject(game)) continue;
    for (const key of LIVE_FIELDS) {
      const cell = new Cell();
      cell.value = game[key];
      Object.defineProperty(game, key, {
        get: () => cell.value,
        set: (value: unknown) => {
          cell.value = value;
        },
        enumerable: true,
        configurable: true,
      });
    }
  }
  return ov;
}

export class UiStore {
  #ov = $state.raw<Overview | null>(null);
  /** The `order` of the overview shown; 0 before any. */
  #order = 0;
  /** The last overview; replaced whole, while a game's fields change in place. */
  get ov(): Overview | null {
    return this.#ov;
  }
  set ov(value: Overview | null) {
    this.#ov = value ? observableGames(value) : value;
  }
  view = $state<ViewRef>({ name: 'library' });
  signingIn = $state(false);
  /** A `CommandError` code, or "generic"; the Shell shows its text and clears it. */
  toast = $state<string | null>(null);
  gamepad = $state(false);
  /** Friends (amici): pending friend requests, unread messages and open challenges. */
  amici = $state(0);
  /** Unread notifications (notifiche). */
  notifiche = $state(0);
  /** Marker of the newest (ultima) notification; a change tells an open list to reload. */
  notificheUltima = $state(0);
  savesConflict = $state<SavesConflict | null>(null);

  /** Views to go back to, oldest first. Nothing renders it. */
  history: ViewRef[] = [];
  /** The end of the chain of library preference changes. */
  prefsInFila: Promise<void> = Promise.resolve();

  /**
   * The stored language when there is one, else the browser's. A stored value
   * that is not one of the five (the native side stores no such thing) is
   * treated as unset rather than leaving the page without texts.
   */
  lang: Lang = $derived.by(() => {
    const stored = this.ov?.settings?.lang;
    return isLang(stored) ? stored : this.#detect();
  });
  t = $derived(uiTexts(this.lang));
  s = $derived(storeTexts(this.lang));

  readonly #ipc: Ipc;
  readonly #detect: () => Lang;
  readonly #report: (probeGpu: boolean) => Promise<void>;

  constructor(options: UiStoreOptions = {}) {
    this.#ipc = options.ipc ?? defaultIpc;
    this.#detect = options.detectLanguage ?? (() => detectLanguage());
    this.#report = options.reportHardware ?? reportHardware;
  }

  /** The game of the overview with this slug. */
  game(slug: string): GameView | undefined {
    return this.ov?.games?.find((g) => g.slug === slug);
  }

  go(ref: ViewRef): void {
    this.history.push(this.view);
    if (this.history.length > HISTORY_MAX) this.history.shift();
    this.view = ref;
  }

  /** Returns to the previous view; false, and no change, when there is none. */
  back(): boolean {
    const previous = this.history.pop();
    if (previous === undefined) return false;
    this.view = previous;
    return true;
  }

  /**
   * Start-up, called once by the Shell. The four listeners are registered one
   * after the other and each registration is awaited before the overview is
   * asked for, so that no change made after that answer can go unseen; the
   * launcher sends no "overview" event before the first such question. When
   * the overview cannot be had, the listeners stay and the splash waits for
   * the next "overview" event.
   */
  async init(): Promise<void> {
    await this.#follow('overview', (p) => this.adopt(p));
    await this.#follow('progress', (p) => this.#onProgress(p));
    await this.#follow('amici', (p) => this.#onAmici(p));
    await this.#follow('open-game', (p) => this.#onOpenGame(p));

    let first: unknown;
    try {
      first = await this.#ipc.invoke('overview', {});
    } catch {
      return;
    }
    if (!isObject(first)) return;
    this.adopt(first);

    let link: unknown = null;
    try {
      link = await this.#ipc.invoke('take_deep_link', {});
    } catch {
      link = null;
    }
    if (typeof link === 'string' && link !== '') this.go({ name: 'game', slug: link });

    if (!this.ov?.settings?.lang) await this.setSettings({ lang: this.#detect() });

    try {
      void this.#report(consentGranted(this.ov?.settings));
    } catch {
      // The report is a courtesy to the weekly hardware summary; it never
      // holds up or breaks start-up.
    }
  }

  /**
   * Invokes a command. Resolves with its reply, or with undefined after a
   * failure, which has then become the toast (nothing for "cancelled").
   */
  async run<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
    try {
      return await this.#ipc.invoke<T>(cmd, args);
    } catch (failure) {
      this.#toastFor(failure);
      return undefined;
    }
  }

  /** Invokes a command and hands its failure to the caller, without a toast. */
  invokeQuiet<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.#ipc.invoke<T>(cmd, args);
  }

  /**
   * Starts a game. Saves that differ here and in the cloud are not an error
   * to read but a choice to make: the conflict dialog opens instead of a
   * toast, and plays the game once the user has chosen. The game's `running`
   * flag arrives with the next overview, not with this reply.
   * `senzaSalvataggi`: without saves.
   */
  async play(slug: string, senzaSalvataggi = false): Promise<void> {
    try {
      await this.#ipc.invoke('play', { slug, senzaSalvataggi });
    } catch (failure) {
      if (errorCode(failure) === 'saves_conflict') {
        this.savesConflict = { slug, play: true };
        return;
      }
      this.#toastFor(failure);
    }
  }

  async refresh(): Promise<void> {
    this.adopt(await this.run('refresh'));
  }

  async signIn(): Promise<void> {
    this.signingIn = true;
    const texts = loginTexts(this.t);
    const reply = await this.run('sign_in', { texts });
    this.signingIn = false;
    this.adopt(reply);
  }

  /** Stops a sign-in that waits for the browser; the pending `signIn` then ends with "cancelled", silently. */
  async cancelSignIn(): Promise<void> {
    try {
      await this.#ipc.invoke('cancel_sign_in', {});
    } catch {
      // Nothing to tell: either no sign-in was running, or it ends by itself.
    }
    this.signingIn = false;
  }

  async updateLauncher(): Promise<void> {
    await this.run('update_launcher');
  }

  /**
   * Signs out and returns to the library with no way back, whatever the
   * outcome: the pages of the account that left must not stay reachable.
   */
  async signOut(): Promise<void> {
    this.adopt(await this.run('sign_out'));
    this.history = [];
    this.view = { name: 'library' };
  }

  async setSettings(patch: SettingsPatch): Promise<void> {
    this.adopt(await this.run('set_settings', { patch }));
  }

  /**
   * A consent granted makes the hardware report at once, from the record the
   * page sent last: the page sends it again first, now with the renderer's
   * name, and waits until the native side has it.
   */
  async setTelemetry(granted: boolean): Promise<void> {
    if (granted) {
      try {
        await this.#report(true);
      } catch {
        // The report never stands in the way of the answer.
      }
    }
    this.adopt(await this.run('set_telemetry', { granted }));
  }

  /**
   * Queues a change of the library preferences. It runs once every earlier
   * change has finished, on the preferences current then, so two quick
   * changes compose instead of the second undoing the first. A change that
   * returns the very object it was given sends nothing. The returned promise
   * settles when this change is done; it rejects only when `change` throws,
   * and even then the changes after it still run.
   */
  updateLibraryPrefs(change: (prefs: LibraryPrefs) => LibraryPrefs): Promise<void> {
    const step = this.prefsInFila.then(async () => {
      const current = this.ov?.library_prefs ?? emptyLibraryPrefs();
      const next = change(current);
      if (next === current) return;
      this.adopt(await this.run('set_library_prefs', { prefs: next }));
    });
    this.prefsInFila = step.catch(() => undefined);
    return step;
  }

  async #follow(event: string, handler: (payload: unknown) => void): Promise<void> {
    try {
      await this.#ipc.listen(event, handler);
    } catch {
      // A refused registration loses that event only; the rest of start-up,
      // and the overview it fetches, still work.
    }
  }

  #toastFor(failure: unknown): void {
    const code = errorCode(failure);
    if (code === 'cancelled') return;
    this.toast = code ?? 'generic';
  }

  /**
   * A command's reply, or an "overview" event, becomes the overview when it
   * is one and is newer than the one shown: the native side builds overviews
   * on several threads, so an answer built before a change can arrive after
   * the event that shows it. One without an `order` is always taken. A
   * failure (undefined) changes nothing.
   */
  adopt(reply: unknown): void {
    if (!isObject(reply)) return;
    const order = reply.order;
    if (typeof order === 'number') {
      if (order <= this.#order) return;
      this.#order = order;
    }
    this.ov = reply as unknown as Overview;
  }

  #onProgress(payload: unknown): void {
    if (!isObject(payload) || typeof payload.slug !== 'string') return;
    const game = this.game(payload.slug);
    if (!game) return;
    game.job = {
      phase: payload.phase as JobProgress['phase'],
      done: numberOr0(payload.done),
      total: numberOr0(payload.total),
    };
  }

  #onAmici(payload: unknown): void {
    if (!isObject(payload)) return;
    this.amici = lengthOf(payload.requests) + lengthOf(payload.messages) + lengthOf(payload.challenges);
    const notifications = payload.notifications;
    if (isObject(notifications)) {
      this.notifiche = numberOr0(notifications.unread);
      this.notificheUltima = numberOr0(notifications.latest);
    }
  }

  #onOpenGame(payload: unknown): void {
    if (typeof payload === 'string' && GAME_SLUG.test(payload)) this.go({ name: 'game', slug: payload });
  }
}

/** The store of the page, created before any component exists. */
export const ui = new UiStore();
