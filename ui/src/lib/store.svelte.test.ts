import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from './bridge';
import { FakeBridge } from './bridge.fake';
import { bareGame } from './fixtures';
import { StoreTexts, UiTexts, loginTexts } from './i18n';
import { HISTORY_MAX, UiStore } from './store.svelte';
import type { GameView, LibraryPrefs, Overview, ViewRef } from './types';

/** Lets every pending promise callback run; no clock is involved. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function game(slug: string, extra: Partial<GameView> = {}): GameView {
  return bareGame(slug, slug, extra);
}

function overview(extra: Partial<Overview> = {}, settings: Overview['settings'] = { lang: 'en' }): Overview {
  return {
    version: '0.8.0',
    platform: 'linux-x64',
    online: true,
    sign_in: { state: 'online', name: 'Mia', email: null, expired: false },
    settings,
    library_dir: '/home/mia/Vestrilo Games',
    games: [game('tetra'), game('orbita')],
    launcher_update: null,
    launcher_obsoleto: null,
    keychain_ok: true,
    library_prefs: { hidden: [], collections: [] },
    news_unread: 0,
    sessione: { steam_deck: false, game_mode: false },
    ...extra,
  };
}

let bridge: FakeBridge;
let report: ReturnType<typeof vi.fn<(probeGpu: boolean) => Promise<void>>>;
let store: UiStore;

// The store talks through the page's own bridge module, with the fake in
// place of what the shell injects.
beforeEach(() => {
  bridge = new FakeBridge();
  setBridge(bridge);
  report = vi.fn<(probeGpu: boolean) => Promise<void>>(() => Promise.resolve());
  store = new UiStore({ detectLanguage: () => 'de', reportHardware: report });
});

afterEach(() => setBridge(null));

describe('init', () => {
  it('registers the four listeners one after the other, each completed before the overview is asked for', async () => {
    bridge.reply('overview', overview()).reply('take_deep_link', null);
    bridge.holdListens();
    const started = store.init();
    const events = ['overview', 'progress', 'amici', 'open-game'];
    for (const [i, event] of events.entries()) {
      await settle();
      // The next registration waits for this one, and nothing is invoked yet.
      expect(bridge.log.at(-1)).toBe(`listen:${event}`);
      expect(bridge.log.filter((l) => l.startsWith('listen:'))).toHaveLength(i + 1);
      expect(bridge.calls).toEqual([]);
      bridge.releaseListen();
    }
    await started;
    expect(bridge.log).toEqual([
      'listen:overview',
      'listened:overview',
      'listen:progress',
      'listened:progress',
      'listen:amici',
      'listened:amici',
      'listen:open-game',
      'listened:open-game',
      'invoke:overview',
      'invoke:take_deep_link',
    ]);
    expect(store.ov?.version).toBe('0.8.0');
    expect(report).toHaveBeenCalledOnce();
  });

  it('stops after a failed overview, keeping the listeners for the next event', async () => {
    bridge.fail('overview', { code: 'lock', message: 'lock' });
    await store.init();
    expect(store.ov).toBeNull();
    expect(bridge.invoked('take_deep_link')).toEqual([]);
    expect(report).not.toHaveBeenCalled();
    expect(store.toast).toBeNull();
    bridge.emit('overview', overview());
    expect(store.ov?.platform).toBe('linux-x64');
  });

  it('an "overview" that comes after the registration is taken at once', async () => {
    const answer = deferred<Overview>();
    bridge.reply('overview', () => answer.promise).reply('take_deep_link', null);
    const started = store.init();
    await settle();
    bridge.emit('overview', overview({ order: 2, version: 'event' }));
    expect(store.ov?.version).toBe('event');
    answer.resolve(overview({ order: 3, version: 'answer' }));
    await started;
    expect(store.ov?.version).toBe('answer');
  });

  it.each<[string, unknown, boolean, ViewRef]>([
    ['a deep link opens its game', 'tetra', false, { name: 'game', slug: 'tetra' }],
    ['no deep link stays in the library', null, false, { name: 'library' }],
    ['an empty deep link stays in the library', '', false, { name: 'library' }],
    ['a failed deep link counts as none', null, true, { name: 'library' }],
  ])('%s', async (_, link, fails, view) => {
    bridge.reply('overview', overview());
    if (fails) bridge.fail('take_deep_link', 'comando sconosciuto');
    else bridge.reply('take_deep_link', link);
    await store.init();
    expect(store.view).toEqual(view);
    expect(store.history).toEqual(view.name === 'game' ? [{ name: 'library' }] : []);
  });

  it.each([
    ['null', null],
    ['empty', ''],
    ['absent', undefined],
  ])('stores the detected language once when the stored one is %s', async (_, lang) => {
    bridge
      .reply('overview', overview({}, lang === undefined ? {} : { lang }))
      .reply('take_deep_link', null)
      .reply('set_settings', (args: { patch: { lang: string } }) => overview({}, { lang: args.patch.lang }));
    report.mockImplementation(() => {
      bridge.log.push('report');
      return Promise.resolve();
    });
    await store.init();
    expect(bridge.invoked('set_settings')).toEqual([{ patch: { lang: 'de' } }]);
    expect(store.lang).toBe('de');
    // The language is stored, and waited for, before the hardware report goes out.
    expect(bridge.log.slice(-3)).toEqual(['invoke:take_deep_link', 'invoke:set_settings', 'report']);
  });

  it('uses a stored language as it is', async () => {
    bridge.reply('overview', overview({}, { lang: 'fr' })).reply('take_deep_link', null);
    await store.init();
    expect(bridge.invoked('set_settings')).toEqual([]);
    expect(store.lang).toBe('fr');
  });

  // The renderer's name costs the web process a WebGL context: it is asked
  // for only when a report can be made, under the consent of this notice.
  it.each<[string, Overview['settings'], boolean]>([
    ['consent given', { lang: 'en', telemetry: true, telemetry_version: 'privacy-2026-11-06' }, true],
    ['consent refused', { lang: 'en', telemetry: false, telemetry_version: 'privacy-2026-11-06' }, false],
    ['consent given under an older notice', { lang: 'en', telemetry: true, telemetry_version: 'privacy-2025-01-01' }, false],
    ['no answer yet', { lang: 'en', telemetry: null, telemetry_version: null }, false],
  ])('sends the hardware report with the renderer probe only with consent: %s', async (_, settings, probe) => {
    bridge.reply('overview', overview({}, settings)).reply('take_deep_link', null);
    await store.init();
    expect(report.mock.calls).toEqual([[probe]]);
  });

  it('goes on when the hardware report throws', async () => {
    bridge.reply('overview', overview()).reply('take_deep_link', null);
    report.mockImplementation(() => {
      throw new Error('no WebGL');
    });
    await expect(store.init()).resolves.toBeUndefined();
  });
});

describe('languages and texts', () => {
  it.each([
    ['no overview', null, 'de'],
    ['a stored language', 'fr', 'fr'],
    ['no stored language', null, 'de'],
    ['a stored language the launcher does not speak', 'pt', 'de'],
  ] as const)('%s', (_, lang, expected) => {
    if (_ !== 'no overview') store.ov = overview({}, { lang });
    expect(store.lang).toBe(expected);
    expect(store.t).toBe(UiTexts[expected]);
    expect(store.s).toBe(StoreTexts[expected]);
  });

  it('follows a change of the stored language at once', () => {
    store.ov = overview({}, { lang: 'it' });
    expect(store.t.play).toBe('Gioca');
    store.ov = overview({}, { lang: 'es' });
    expect(store.t.play).toBe('Jugar');
  });
});

describe('history', () => {
  it('keeps the last 30 views: a 31st go drops the oldest', () => {
    for (let i = 1; i <= HISTORY_MAX + 1; i++) store.go({ name: 'game', slug: `g${i}` });
    expect(store.history).toHaveLength(HISTORY_MAX);
    for (let i = HISTORY_MAX; i >= 1; i--) {
      expect(store.back()).toBe(true);
      expect(store.view).toEqual({ name: 'game', slug: `g${i}` });
    }
    // The library, where it all started, was the entry dropped.
    expect(store.back()).toBe(false);
    expect(store.view).toEqual({ name: 'game', slug: 'g1' });
  });

  it('back without history leaves the view', () => {
    store.view = { name: 'settings' };
    expect(store.back()).toBe(false);
    expect(store.view).toEqual({ name: 'settings' });
  });
});

describe('events', () => {
  beforeEach(async () => {
    bridge.fail('overview', 'no');
    await store.init();
  });

  it('"overview" replaces the whole overview', () => {
    bridge.emit('overview', overview({ version: '0.9.0' }));
    expect(store.ov?.version).toBe('0.9.0');
  });

  it('an overview numbered at or below the one shown is ignored, from an event or a reply', async () => {
    bridge.emit('overview', overview({ order: 5, version: 'five' }));
    bridge.reply('refresh', overview({ order: 4, version: 'four, built before five' }));
    await store.refresh();
    expect(store.ov?.version).toBe('five');
    bridge.emit('overview', overview({ order: 5, version: 'five again' }));
    expect(store.ov?.version).toBe('five');
    bridge.reply('set_settings', overview({ order: 7, version: 'seven' }));
    await store.setSettings({ auto_update: true });
    bridge.emit('overview', overview({ order: 6, version: 'six' }));
    expect(store.ov?.version).toBe('seven');
    bridge.emit('overview', overview({ version: 'without a number' }));
    expect(store.ov?.version).toBe('without a number');
  });

  it('"progress" writes the job of its game in place', () => {
    bridge.emit('overview', overview());
    const before = store.game('tetra');
    bridge.emit('progress', { slug: 'tetra', phase: 'downloading', done: 10, total: 40 });
    expect(store.game('tetra')).toBe(before);
    expect(store.game('tetra')?.job).toEqual({ phase: 'downloading', done: 10, total: 40 });
    expect(store.game('orbita')?.job).toBeNull();
  });

  it('keeps the overview as it came: the same objects, the same JSON, only a game\'s live fields observed', () => {
    const info = { slug: 'tetra', title: 'Tetra', capsule: { url: 'https://cdn.example/t.png', width: 8, height: 5 } };
    const sent = overview({ games: [game('tetra', { info: info as unknown as GameView['info'] })] });
    const json = JSON.stringify(sent);
    bridge.emit('overview', sent);
    expect(store.ov).toBe(sent);
    expect(store.ov?.games[0]).toBe(sent.games[0]);
    expect(store.ov?.games[0].info).toBe(info);
    expect(store.ov?.games[0].info?.capsule).toBe(info.capsule);
    expect(JSON.stringify(store.ov)).toBe(json);
    expect(Object.keys(store.ov!.games[0])).toEqual(Object.keys(JSON.parse(json).games[0]));
  });

  it('"progress" for an unknown game, or before any overview, changes nothing', () => {
    bridge.emit('progress', { slug: 'tetra', phase: 'queued', done: 0, total: 0 });
    expect(store.ov).toBeNull();
    bridge.emit('overview', overview());
    bridge.emit('progress', { slug: 'nessuno', phase: 'queued', done: 0, total: 0 });
    expect(store.ov?.games.map((g) => g.job)).toEqual([null, null]);
  });

  it.each([
    ['all three lists', { requests: [1, 2], messages: [1], challenges: [1, 2, 3] }, 6],
    ['missing lists', { requests: [1] }, 1],
    ['lists that are not lists', { requests: 'x', messages: 3, challenges: null }, 0],
    ['nothing', {}, 0],
  ])('"amici" counts %s', (_, payload, count) => {
    bridge.emit('amici', payload);
    expect(store.amici).toBe(count);
  });

  it('"amici" takes the notification counters only when it carries them', () => {
    bridge.emit('amici', { requests: [], notifications: { unread: 4, latest: 1700000000123 } });
    expect([store.notifiche, store.notificheUltima]).toEqual([4, 1700000000123]);
    bridge.emit('amici', { requests: [1] });
    expect([store.amici, store.notifiche, store.notificheUltima]).toEqual([1, 4, 1700000000123]);
    bridge.emit('amici', { notifications: { unread: '7' } });
    expect([store.notifiche, store.notificheUltima]).toEqual([0, 0]);
  });

  it.each<[string, unknown, boolean]>([
    ['two lower-case letters', 'ab', true],
    ['63 characters', 'a'.repeat(63), true],
    ['letters, digits and hyphens', 'tetra-2', true],
    ['one character', 'a', false],
    ['64 characters', 'a'.repeat(64), false],
    ['an upper-case letter', 'Tetra', false],
    ['a line feed at the end', 'ab\n', false],
    ['a path', '../x', false],
    ['not a text', 42, false],
  ])('"open-game" with %s opens the game: %s', (_, slug, opens) => {
    bridge.emit('open-game', slug);
    expect(store.view).toEqual(opens ? { name: 'game', slug } : { name: 'library' });
  });
});

describe('run and the toast', () => {
  it.each<[string, unknown, string | null]>([
    ['a command error', { code: 'offline', message: 'x' }, 'offline'],
    ['a code without a text of its own', { code: 'auth', message: 'x' }, 'auth'],
    ['a bridge failure without code', 'comando sconosciuto', 'generic'],
    ['an Error', new Error('boom'), 'generic'],
  ])('a failure with %s sets the toast and gives no result', async (_, failure, toast) => {
    bridge.fail('refresh', failure);
    await expect(store.run('refresh')).resolves.toBeUndefined();
    expect(store.toast).toBe(toast);
  });

  it('"cancelled" leaves the toast as it was', async () => {
    store.toast = 'offline';
    bridge.fail('sign_in', { code: 'cancelled', message: 'annullato' });
    await expect(store.run('sign_in')).resolves.toBeUndefined();
    expect(store.toast).toBe('offline');
  });

  it('a newer failure replaces the older toast', async () => {
    bridge.fail('a', { code: 'offline' }).fail('b', { code: 'busy' });
    await store.run('a');
    await store.run('b');
    expect(store.toast).toBe('busy');
  });

  it('succeeds with the reply, an empty argument object by default', async () => {
    bridge.reply('open_link', null).reply('saves_status', (args: object) => ({ echo: args }));
    await expect(store.run('open_link')).resolves.toBeNull();
    await expect(store.run('saves_status', { slug: 'tetra' })).resolves.toEqual({ echo: { slug: 'tetra' } });
    expect(bridge.calls[0]).toEqual({ cmd: 'open_link', args: {} });
    expect(store.toast).toBeNull();
  });

  it('invokeQuiet hands the failure to the caller without a toast', async () => {
    const failure = { code: 'not_owned', message: 'x' };
    bridge.fail('saves_status', failure);
    await expect(store.invokeQuiet('saves_status', { slug: 'tetra' })).rejects.toBe(failure);
    expect(store.toast).toBeNull();
  });

  it('sends plain JSON even when the arguments come from the observable overview', async () => {
    store.ov = overview();
    bridge.reply('set_library_prefs', null);
    await store.run('set_library_prefs', { prefs: store.ov.library_prefs });
    expect(bridge.invoked('set_library_prefs')).toEqual([{ prefs: { hidden: [], collections: [] } }]);
    expect(bridge.calls[0].args.prefs).not.toBe(store.ov.library_prefs);
  });
});

describe('play', () => {
  it.each([
    [false, { slug: 'tetra', senzaSalvataggi: false }],
    [true, { slug: 'tetra', senzaSalvataggi: true }],
  ])('sends the saves check choice (%s)', async (without, args) => {
    bridge.reply('play', null);
    await store.play('tetra', without);
    expect(bridge.invoked('play')).toEqual([args]);
  });

  it('opens the saves dialog on "saves_conflict", without a toast', async () => {
    bridge.fail('play', { code: 'saves_conflict', message: 'salvataggi diversi' });
    await store.play('tetra');
    expect(store.savesConflict).toEqual({ slug: 'tetra', play: true });
    expect(store.toast).toBeNull();
  });

  it.each<[unknown, string | null]>([
    [{ code: 'busy', message: 'aggiornamento in corso' }, 'busy'],
    [{ code: 'running' }, 'running'],
    [{ code: 'not_owned' }, 'not_owned'],
    [{ code: 'cancelled' }, null],
    ['no bridge', 'generic'],
  ])('shows other failures as run does: %j', async (failure, toast) => {
    bridge.fail('play', failure);
    await store.play('tetra');
    expect(store.toast).toBe(toast);
    expect(store.savesConflict).toBeNull();
  });
});

describe('commands whose reply becomes the overview', () => {
  it.each([
    ['refresh', (s: UiStore) => s.refresh(), 'refresh', {}],
    ['setSettings', (s: UiStore) => s.setSettings({ auto_update: false }), 'set_settings', { patch: { auto_update: false } }],
    ['setTelemetry', (s: UiStore) => s.setTelemetry(true), 'set_telemetry', { granted: true }],
  ] as const)('%s', async (_, call, cmd, args) => {
    store.ov = overview({ version: 'old' });
    bridge.reply(cmd, overview({ version: 'new' }));
    await call(store);
    expect(bridge.invoked(cmd)).toEqual([args]);
    expect(store.ov?.version).toBe('new');

    bridge.fail(cmd, { code: 'offline', message: 'x' });
    await call(store);
    expect(store.ov?.version).toBe('new');
    expect(store.toast).toBe('offline');
  });

  it('a consent granted first hands the native side the report with the renderer, and waits for it', async () => {
    const taken = deferred<void>();
    report.mockImplementation(() => taken.promise);
    bridge.reply('set_telemetry', overview());
    const granting = store.setTelemetry(true);
    await settle();
    expect(report.mock.calls).toEqual([[true]]);
    expect(bridge.invoked('set_telemetry')).toEqual([]);
    taken.resolve();
    await granting;
    expect(bridge.invoked('set_telemetry')).toEqual([{ granted: true }]);

    report.mockImplementation(() => Promise.reject(new Error('no bridge')));
    await store.setTelemetry(true);
    expect(bridge.invoked('set_telemetry')).toHaveLength(2);
  });

  it('a consent refused sends no report', async () => {
    bridge.reply('set_telemetry', overview());
    await store.setTelemetry(false);
    expect(report).not.toHaveBeenCalled();
    expect(bridge.invoked('set_telemetry')).toEqual([{ granted: false }]);
  });

  it('updateLauncher shows its failure', async () => {
    bridge.fail('update_launcher', { code: 'running', message: 'x' });
    await store.updateLauncher();
    expect(store.toast).toBe('running');
  });
});

describe('sign-in and sign-out', () => {
  it('signIn waits with signingIn set, sends the page texts and takes the reply', async () => {
    store.ov = overview({ sign_in: { state: 'signed_out', name: null, email: null, expired: false } }, { lang: 'it' });
    const reply = deferred<Overview>();
    bridge.reply('sign_in', () => reply.promise);
    const signing = store.signIn();
    expect(store.signingIn).toBe(true);
    expect(bridge.invoked('sign_in')).toEqual([{ texts: loginTexts(UiTexts.it) }]);
    reply.resolve(overview());
    await signing;
    expect(store.signingIn).toBe(false);
    expect(store.ov?.sign_in.state).toBe('online');
  });

  it('a cancelled sign-in ends quietly', async () => {
    store.ov = overview({ version: 'before' });
    const reply = deferred<Overview>();
    bridge.reply('sign_in', () => reply.promise).reply('cancel_sign_in', null);
    const signing = store.signIn();
    await store.cancelSignIn();
    expect(store.signingIn).toBe(false);
    reply.reject({ code: 'cancelled', message: 'annullato' });
    await signing;
    expect(store.toast).toBeNull();
    expect(store.ov?.version).toBe('before');
  });

  it('cancelSignIn ignores its own failure', async () => {
    store.signingIn = true;
    bridge.fail('cancel_sign_in', 'no');
    await store.cancelSignIn();
    expect(store.signingIn).toBe(false);
    expect(store.toast).toBeNull();
  });

  it.each([
    ['succeeds', true],
    ['fails', false],
  ])('signOut %s and still returns to the library with no history', async (_, ok) => {
    store.ov = overview({ version: 'signed-in' });
    store.go({ name: 'store' });
    store.go({ name: 'product', slug: 'tetra' });
    if (ok) bridge.reply('sign_out', overview({ version: 'signed-out' }));
    else bridge.fail('sign_out', { code: 'offline', message: 'x' });
    await store.signOut();
    expect(store.view).toEqual({ name: 'library' });
    expect(store.history).toEqual([]);
    expect(store.ov?.version).toBe(ok ? 'signed-out' : 'signed-in');
    expect(store.toast).toBe(ok ? null : 'offline');
  });
});

describe('updateLibraryPrefs', () => {
  const withHidden = (slug: string) => (p: LibraryPrefs): LibraryPrefs => ({ ...p, hidden: [...p.hidden, slug].sort() });

  beforeEach(() => {
    store.ov = overview();
  });

  it('runs changes one after another, each on what the one before stored', async () => {
    const first = deferred<Overview>();
    bridge.reply('set_library_prefs', (args: { prefs: LibraryPrefs }) =>
      bridge.invoked('set_library_prefs').length === 1 ? first.promise : overview({ library_prefs: args.prefs }),
    );
    const second = vi.fn(withHidden('orbita'));
    const a = store.updateLibraryPrefs(withHidden('tetra'));
    const b = store.updateLibraryPrefs(second);
    await settle();
    expect(second).not.toHaveBeenCalled();
    first.resolve(overview({ library_prefs: { hidden: ['tetra'], collections: [] } }));
    await Promise.all([a, b]);
    expect(second).toHaveBeenCalledWith(expect.objectContaining({ hidden: ['tetra'] }));
    expect(bridge.invoked('set_library_prefs').map((x) => x.prefs)).toEqual([
      { hidden: ['tetra'], collections: [] },
      { hidden: ['orbita', 'tetra'], collections: [] },
    ]);
    expect(store.ov?.library_prefs.hidden).toEqual(['orbita', 'tetra']);
  });

  it('sends nothing for a change that returns its argument, and finishes after the steps before it', async () => {
    const first = deferred<Overview>();
    bridge.reply('set_library_prefs', () => first.promise);
    const order: string[] = [];
    const a = store.updateLibraryPrefs(withHidden('tetra')).then(() => order.push('a'));
    const b = store.updateLibraryPrefs((p) => p).then(() => order.push('b'));
    await settle();
    expect(order).toEqual([]);
    first.resolve(overview());
    await Promise.all([a, b]);
    expect(order).toEqual(['a', 'b']);
    expect(bridge.invoked('set_library_prefs')).toHaveLength(1);
  });

  it('starts from empty preferences without an overview', async () => {
    store.ov = null;
    const change = vi.fn((p: LibraryPrefs) => p);
    await store.updateLibraryPrefs(change);
    expect(change).toHaveBeenCalledWith({ hidden: [], collections: [] });
    expect(bridge.calls).toEqual([]);
  });

  it('a failed step shows its toast, keeps the preferences, and the chain goes on', async () => {
    bridge.fail('set_library_prefs', { code: 'offline', message: 'libreria non confermata' });
    await store.updateLibraryPrefs(withHidden('tetra'));
    expect(store.toast).toBe('offline');
    expect(store.ov?.library_prefs.hidden).toEqual([]);
    bridge.reply('set_library_prefs', (args: { prefs: LibraryPrefs }) => overview({ library_prefs: args.prefs }));
    await store.updateLibraryPrefs(withHidden('orbita'));
    expect(store.ov?.library_prefs.hidden).toEqual(['orbita']);
  });

  it('a change that throws fails its own step only', async () => {
    bridge.reply('set_library_prefs', (args: { prefs: LibraryPrefs }) => overview({ library_prefs: args.prefs }));
    const broken = store.updateLibraryPrefs(() => {
      throw new Error('bad rule');
    });
    const next = store.updateLibraryPrefs(withHidden('tetra'));
    await expect(broken).rejects.toThrow('bad rule');
    await expect(next).resolves.toBeUndefined();
    expect(store.ov?.library_prefs.hidden).toEqual(['tetra']);
  });
});

describe('reactivity', () => {
  it('a progress event redraws what reads that game, and nothing that reads another', async () => {
    bridge.fail('overview', 'no');
    await store.init();
    bridge.emit('overview', overview());
    const seen = { tetra: 0, orbita: 0 };
    const stop = $effect.root(() => {
      $effect(() => {
        void store.game('tetra')?.job?.done;
        seen.tetra++;
      });
      $effect(() => {
        void store.game('orbita')?.job;
        seen.orbita++;
      });
    });
    flushSync();
    expect(seen).toEqual({ tetra: 1, orbita: 1 });
    bridge.emit('progress', { slug: 'tetra', phase: 'downloading', done: 5, total: 9 });
    flushSync();
    expect(seen).toEqual({ tetra: 2, orbita: 1 });
    bridge.emit('overview', overview());
    flushSync();
    expect(seen).toEqual({ tetra: 3, orbita: 2 });
    stop();
  });

  it('history is not observable', () => {
    let runs = 0;
    const stop = $effect.root(() => {
      $effect(() => {
        void store.history.length;
        runs++;
      });
    });
    flushSync();
    store.history.push({ name: 'store' });
    flushSync();
    expect(runs).toBe(1);
    stop();
  });
});
