import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setBridge } from '../../lib/bridge';
import { FakeBridge } from '../../lib/bridge.fake';
import { en } from '../../lib/i18n/en';
import { gameView } from '../../lib/fixtures';
import { ui } from '../../lib/store.svelte';
import type { GameView, Overview } from '../../lib/types';
import GameActionBlock from './GameActionBlock.svelte';

const t = en.ui;

const game = gameView;

let bridge: FakeBridge;
let shown: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  bridge = new FakeBridge();
  for (const cmd of ['install', 'play', 'pause', 'resume', 'cancel']) bridge.reply(cmd, null);
  setBridge(bridge);
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = undefined;
  setBridge(null);
  ui.ov = null;
  ui.view = { name: 'library' };
  document.body.innerHTML = '';
});

/** Shows the block for a game of the overview, as the views do. */
function show(g: GameView, props: { big?: boolean; autofocus?: boolean } = {}): HTMLElement {
  ui.ov = { settings: { lang: 'en' }, games: [g] } as unknown as Overview;
  const target = document.createElement('div');
  document.body.append(target);
  shown = mount(GameActionBlock, { target, props: { game: ui.ov.games[0], ...props } });
  flushSync();
  return target;
}

const buttons = (root: HTMLElement) =>
  Array.from(root.querySelectorAll('button')).map((b) => ({
    text: b.textContent?.replace(/\s+/g, ' ').trim(),
    primary: b.classList.contains('primary'),
    big: b.classList.contains('big'),
    disabled: b.disabled,
    autofocus: b.hasAttribute('data-autofocus'),
  }));

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('GameActionBlock', () => {
  const update = { state: 'update_available', installed: '1.0.0', version: '1.1.0', download_bytes: 2_400_000_000 } as const;

  it.each([
    ['play', {}, [{ text: t.play, primary: true }], 'play'],
    ['install with its size', { installed_version: null, status: { state: 'not_installed', version: '1.0.0', size: 3_400_000_000 } }, [{ text: `${t.install}3.4 GB`, primary: true }], 'install'],
    ['install without a size', { installed_version: null, status: { state: 'not_installed', version: '1.0.0', size: 0 } }, [{ text: t.install, primary: true }], 'install'],
    ['the update pair', { status: update }, [{ text: `${t.update}2.4 GB`, primary: true }, { text: t.play, primary: false }], 'install'],
    ['running', { running: true }, [{ text: t.playing, primary: false, disabled: true }], null],
    ['add to the library', { owned: false }, [{ text: t.add_to_library, primary: true }], 'get_game'],
    ['view in the store', { owned: false, info: { is_free: false } }, [{ text: t.view_in_store, primary: false }], null],
  ] as [string, Partial<GameView>, Record<string, unknown>[], string | null][])(
    '%s',
    async (_name, extra, expected, command) => {
      bridge.reply('get_game', null);
      const root = show(game(extra));
      const got = buttons(root);
      expect(got).toHaveLength(expected.length);
      expected.forEach((want, i) => expect(got[i]).toMatchObject(want));
      root.querySelector('button')!.click();
      await settle();
      expect(bridge.calls.map((c) => c.cmd)).toEqual(command ? [command] : []);
      if (command) expect(bridge.calls[0].args).toMatchObject({ slug: 'lumen-drift' });
    },
  );

  it('says why a game is not in the library and opens its store page when it is not free', () => {
    const root = show(game({ owned: false, info: { is_free: false } }));
    expect(root.querySelector('.note')?.textContent).toBe(t.not_in_library);
    root.querySelector('button')!.click();
    expect(ui.view).toEqual({ name: 'product', slug: 'lumen-drift' });
  });

  it('keeps the add button disabled while the game is being added', async () => {
    let finish: (v: unknown) => void = () => undefined;
    bridge.reply('get_game', () => new Promise((r) => (finish = r)));
    const root = show(game({ owned: false }));
    root.querySelector('button')!.click();
    flushSync();
    expect(root.querySelector('button')!.disabled).toBe(true);
    finish(null);
    await settle();
    flushSync();
    expect(root.querySelector('button')!.disabled).toBe(false);
  });

  it('makes the buttons big on the game page, but not the play button beside an update', () => {
    const root = show(game({ status: update }), { big: true, autofocus: true });
    expect(buttons(root).map((b) => [b.big, b.autofocus])).toEqual([
      [true, true],
      [false, false],
    ]);
  });

  it.each([
    ['progress', { job: { phase: 'downloading', done: 1, total: 2 } }, t.pause],
    ['paused', { paused: { done: 1, total: 2 } }, t.resume],
    ['play', {}, t.play],
  ] as [string, Partial<GameView>, string][])('marks the %s block main button for the first focus', (_name, extra, text) => {
    const root = show(game(extra), { autofocus: true });
    const marked = Array.from(root.querySelectorAll('[data-autofocus]'));
    expect(marked.map((b) => b.textContent?.trim())).toEqual([text]);
    const big = root.querySelector('.progress');
    if (big) expect(big.classList.contains('big')).toBe(false);
  });

  it('plays a game whose update waits for the switch', async () => {
    const root = show(game({ status: { state: 'pending_switch', installed: '1.0.0' } }));
    root.querySelector('button')!.click();
    await settle();
    expect(bridge.invoked('play')).toEqual([{ slug: 'lumen-drift', senzaSalvataggi: false }]);
  });

  it('follows the game in place: a job replaces the play button, a pause the job', () => {
    const root = show(game());
    const g = ui.ov!.games[0];
    g.job = { phase: 'queued', done: 0, total: 0 };
    flushSync();
    expect(root.querySelector('.progress')?.getAttribute('aria-label')).toBe(t.ph_queued);
    g.job = null;
    g.paused = { done: 5, total: 10 };
    flushSync();
    expect(root.querySelector('.progress')?.getAttribute('aria-label')).toBe(t.paused);
    expect(root.querySelector('.amount')?.textContent).toBe('5 B / 10 B');
    g.paused = null;
    flushSync();
    expect(buttons(root).map((b) => b.text)).toEqual([t.play]);
  });
});
