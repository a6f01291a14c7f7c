import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHECK_DELAY_MS, NickForm, isNickname, needsNickname, type Amici, type AmiciReply } from './nickname';

function service(answer: (method: string, path: string, body: unknown) => AmiciReply | Error) {
  const calls: Array<[string, string, unknown]> = [];
  const amici: Amici = async (method, path, body) => {
    calls.push([method, path, body]);
    const a = answer(method, path, body);
    if (a instanceof Error) throw a;
    return a;
  };
  return { amici, calls };
}

describe('needsNickname', () => {
  it('opens only for a 200 reply whose name is null', async () => {
    expect(await needsNickname(service(() => ({ status: 200, body: { name: null } })).amici)).toBe(true);
    expect(await needsNickname(service(() => ({ status: 200, body: { name: 'kestrel' } })).amici)).toBe(false);
    expect(await needsNickname(service(() => ({ status: 200, body: {} })).amici)).toBe(false);
    expect(await needsNickname(service(() => ({ status: 200, body: null })).amici)).toBe(false);
    expect(await needsNickname(service(() => ({ status: 401, body: { name: null } })).amici)).toBe(false);
    expect(await needsNickname(service(() => new Error('offline')).amici)).toBe(false);
  });

  it('asks the nickname route', async () => {
    const s = service(() => ({ status: 200, body: { name: null } }));
    await needsNickname(s.amici);
    expect(s.calls).toEqual([['GET', '/v1/me/nickname', null]]);
  });
});

describe('isNickname', () => {
  it.each([
    ['abc', true],
    ['a'.repeat(24), true],
    ['a'.repeat(25), false],
    ['ab', false],
    ['k.e-s_t', true],
    ['9lives', true],
    ['_abc', false],
    ['.abc', false],
    ['ab..c', false],
    ['abc..', false],
    ['a.b.c', true],
    ['ab/c', false],
    ['ab?c=1', false],
    ['ab c', false],
    ['ab%2e', false],
    ['àbc', false],
  ] as const)('%s: %s', (name, ok) => {
    expect(isNickname(name)).toBe(ok);
  });
});

describe('NickForm', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('rejects a short name at once without asking', async () => {
    const s = service(() => ({ status: 200, body: { ok: true } }));
    const form = new NickForm(s.amici);
    form.input('ab');
    expect(form.status).toBe('invalid');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.calls).toEqual([]);
  });

  it('refuses two dots in a row before asking, since the check could never be sent', async () => {
    const s = service(() => ({ status: 200, body: { ok: true } }));
    const form = new NickForm(s.amici);
    form.input('kes..trel');
    expect(form.status).toBe('invalid');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.calls).toEqual([]);
    expect(form.canSave).toBe(false);
  });

  it('checks 350 ms after the last keystroke, once per pause', async () => {
    const s = service(() => ({ status: 200, body: { ok: true } }));
    const form = new NickForm(s.amici);
    form.input('abc');
    expect(form.status).toBe('checking');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    form.input(' abcd ');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    expect(s.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.calls).toEqual([['GET', '/v1/me/nickname/check?name=abcd', null]]);
    expect(form.status).toBe('free');
    expect(form.canSave).toBe(true);
  });

  it('maps the reasons of a taken name', async () => {
    for (const [reason, status] of [
      ['taken', 'taken'],
      ['reserved', 'reserved'],
      ['blocked', 'blocked'],
      ['invalid', 'invalid'],
      ['cooldown', 'error'],
    ]) {
      const form = new NickForm(service(() => ({ status: 200, body: { ok: false, reason } })).amici);
      form.input('kestrel');
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
      expect(form.status).toBe(status);
    }
  });

  it('clears the status when the check fails', async () => {
    const form = new NickForm(service(() => new Error('offline')).amici);
    form.input('kestrel');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(form.status).toBe('');
    const other = new NickForm(service(() => ({ status: 500, body: null })).amici);
    other.input('kestrel');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(other.status).toBe('');
  });

  it('drops the answer of a check that typing has overtaken', async () => {
    let release: (r: AmiciReply) => void = () => undefined;
    const amici: Amici = (_m, path) =>
      path.endsWith('=kestrel')
        ? new Promise((r) => (release = r))
        : Promise.resolve({ status: 200, body: { ok: false, reason: 'taken' } });
    const form = new NickForm(amici);
    form.input('kestrel');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    form.input('ke');
    release({ status: 200, body: { ok: true } });
    await vi.advanceTimersByTimeAsync(0);
    expect(form.status).toBe('invalid');
  });

  it('saves a free name and reports a conflict', async () => {
    let put = 0;
    const s = service((method) => {
      if (method === 'GET') return { status: 200, body: { ok: true } };
      put++;
      return put === 1 ? { status: 409, body: { reason: 'taken' } } : { status: 204, body: null };
    });
    const form = new NickForm(s.amici);
    form.input('kestrel');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(await form.save()).toBe(false);
    expect(form.status).toBe('taken');
    expect(form.canSave).toBe(false);
    form.input('kestrel');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(await form.save()).toBe(true);
    expect(s.calls.filter((c) => c[0] === 'PUT')).toEqual([
      ['PUT', '/v1/me/nickname', { name: 'kestrel' }],
      ['PUT', '/v1/me/nickname', { name: 'kestrel' }],
    ]);
  });

  it('shows the save error for any other reply or a failed call', async () => {
    const form = new NickForm(
      service((method) => (method === 'GET' ? { status: 200, body: { ok: true } } : new Error('x'))).amici,
    );
    form.input('kestrel');
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(await form.save()).toBe(false);
    expect(form.status).toBe('error');
  });
});
