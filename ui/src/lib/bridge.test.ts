import { afterEach, describe, expect, it } from 'vitest';
import { NO_BRIDGE, errorCode, invoke, isCommandError, listen, setBridge, type Bridge } from './bridge';
import { FakeBridge } from './bridge.fake';

afterEach(() => {
  setBridge(null);
  delete (globalThis as { __VESTRILO__?: Bridge }).__VESTRILO__;
});

describe('invoke', () => {
  it('fails with a text, and no code, when there is no bridge', async () => {
    const failure = await invoke('overview').catch((e: unknown) => e);
    expect(failure).toBe(NO_BRIDGE);
    expect(errorCode(failure)).toBeNull();
  });

  it('uses the bridge the shell injects, looked up at each call', async () => {
    const bridge = new FakeBridge().reply('overview', { version: '0.8.0' });
    (globalThis as { __VESTRILO__?: Bridge }).__VESTRILO__ = bridge;
    await expect(invoke('overview')).resolves.toEqual({ version: '0.8.0' });
    expect(bridge.calls).toEqual([{ cmd: 'overview', args: {} }]);
  });

  it('prefers a bridge set by a test or harness', async () => {
    (globalThis as { __VESTRILO__?: Bridge }).__VESTRILO__ = new FakeBridge().reply('x', 'injected');
    setBridge(new FakeBridge().reply('x', 'set'));
    await expect(invoke('x')).resolves.toBe('set');
  });

  it('sends plain JSON, whatever wraps the arguments', async () => {
    const bridge = new FakeBridge().reply('set_library_prefs', null);
    setBridge(bridge);
    const prefs = new Proxy({ hidden: ['b', 'a'], collections: [], gone: undefined }, {});
    await invoke('set_library_prefs', { prefs });
    const sent = bridge.calls[0].args.prefs;
    expect(sent).toEqual({ hidden: ['b', 'a'], collections: [] });
    expect(sent).not.toBe(prefs);
    expect(Object.keys(sent as object)).toEqual(['hidden', 'collections']);
  });

  it('passes the failure value on unchanged', async () => {
    const error = { code: 'offline', message: 'store non raggiungibile' };
    setBridge(new FakeBridge().fail('refresh', error));
    await expect(invoke('refresh')).rejects.toBe(error);
  });

  it('turns a bridge that throws into a rejection', async () => {
    setBridge({
      invoke: () => {
        throw new Error('boom');
      },
      listen: () => Promise.resolve(),
    });
    await expect(invoke('overview')).rejects.toThrow('boom');
  });
});

describe('listen', () => {
  it('resolves once the registration has completed', async () => {
    const bridge = new FakeBridge();
    bridge.holdListens();
    setBridge(bridge);
    let done = false;
    const registered = listen('overview', () => undefined).then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(false);
    bridge.releaseListen();
    await registered;
    expect(bridge.listening('overview')).toBe(true);
  });

  it('hands the payloads to the handler', async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    const seen: unknown[] = [];
    await listen('progress', (p) => seen.push(p));
    bridge.emit('progress', { slug: 'tetra', done: 1 });
    expect(seen).toEqual([{ slug: 'tetra', done: 1 }]);
  });

  it('gives back the unsubscribe function of the bridge, or a harmless one', async () => {
    let stopped = false;
    setBridge({ invoke: () => Promise.resolve(), listen: () => Promise.resolve(() => (stopped = true)) });
    (await listen('amici', () => undefined))();
    expect(stopped).toBe(true);
    setBridge(null);
    await expect(listen('amici', () => undefined).then((stop) => stop())).resolves.toBeUndefined();
  });
});

describe('errorCode', () => {
  it.each<[string, unknown, string | null]>([
    ['a command error', { code: 'offline', message: 'x' }, 'offline'],
    ['a command error without message', { code: 'busy' }, 'busy'],
    ['a plain text', 'comando sconosciuto', null],
    ['an empty code', { code: '', message: 'x' }, null],
    ['a code that is not a text', { code: 404 }, null],
    ['an Error', new Error('x'), null],
    ['null', null, null],
    ['undefined', undefined, null],
  ])('%s', (_, failure, code) => {
    expect(errorCode(failure)).toBe(code);
    expect(isCommandError(failure)).toBe(typeof (failure as { code?: unknown } | null)?.code === 'string');
  });
});
