import { describe, expect, it, vi } from 'vitest';

vi.mock('../lib/bridge', () => ({ invoke: vi.fn(() => Promise.reject('no bridge')) }));

import { invoke } from '../lib/bridge';
import { hardwareInfo, reportHardware } from './hardware';

function fakeWindow(opts: { dpr?: number; gl?: unknown; pads?: unknown[] | null; language?: string }) {
  return {
    devicePixelRatio: opts.dpr ?? 1,
    screen: { width: 1280, height: 800 },
    navigator: {
      language: opts.language ?? 'it-IT',
      ...(opts.pads === null ? {} : { getGamepads: () => opts.pads ?? [] }),
    },
    document: { createElement: () => ({ getContext: () => opts.gl ?? null }) },
  } as unknown as Window;
}

const renderer = (name: unknown) => ({
  getExtension: (n: string) => (n === 'WEBGL_debug_renderer_info' ? { UNMASKED_RENDERER_WEBGL: 0x9246 } : null),
  getParameter: (p: number) => (p === 0x9246 ? name : null),
});

describe('hardwareInfo', () => {
  it('reports the screen in physical pixels, in the order the native side reads', () => {
    const info = hardwareInfo(fakeWindow({ dpr: 1.5, gl: renderer('Mesa Intel(R) Graphics'), pads: [null, {}, null, {}] }));
    expect(info).toEqual({
      gpu: 'Mesa Intel(R) Graphics',
      screen_w: 1920,
      screen_h: 1200,
      scale: 1.5,
      refresh_hz: 0,
      gamepads: 2,
      locale: 'it-IT',
    });
    expect(Object.keys(info)).toEqual(['gpu', 'screen_w', 'screen_h', 'scale', 'refresh_hz', 'gamepads', 'locale']);
  });

  it('falls back to neutral values where a probe gives nothing', () => {
    const info = hardwareInfo(fakeWindow({ dpr: 0, pads: null, language: 'en-GB' }));
    expect(info.gpu).toBe('');
    expect(info.scale).toBe(1);
    expect(info.screen_w).toBe(1280);
    expect(info.gamepads).toBe(0);
    const noExt = hardwareInfo(fakeWindow({ gl: { getExtension: () => null, getParameter: () => 'x' } }));
    expect(noExt.gpu).toBe('');
    const broken = hardwareInfo(
      fakeWindow({
        gl: {
          getExtension: () => {
            throw new Error('lost context');
          },
        },
      }),
    );
    expect(broken.gpu).toBe('');
  });

  it('releases the probe context once the name is read, or found missing', () => {
    for (const hasRenderer of [true, false]) {
      const lost = vi.fn();
      const gl = {
        getExtension: (n: string) =>
          n === 'WEBGL_lose_context'
            ? { loseContext: lost }
            : n === 'WEBGL_debug_renderer_info' && hasRenderer
              ? { UNMASKED_RENDERER_WEBGL: 0x9246 }
              : null,
        getParameter: () => 'llvmpipe',
      };
      expect(hardwareInfo(fakeWindow({ gl })).gpu).toBe(hasRenderer ? 'llvmpipe' : '');
      expect(lost).toHaveBeenCalledOnce();
    }
  });
});

describe('reportHardware', () => {
  it('sends report_hardware and swallows its failure', async () => {
    vi.stubGlobal('window', fakeWindow({}));
    await expect(reportHardware(true)).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledWith('report_hardware', { info: expect.objectContaining({ locale: 'it-IT' }) });
    vi.unstubAllGlobals();
  });

  it('without the probe makes no WebGL context and sends an empty name', async () => {
    const getContext = vi.fn(() => renderer('llvmpipe'));
    const win = fakeWindow({});
    (win as unknown as { document: unknown }).document = { createElement: () => ({ getContext }) };
    vi.stubGlobal('window', win);
    vi.mocked(invoke).mockClear();
    await reportHardware(false);
    expect(getContext).not.toHaveBeenCalled();
    expect(invoke).toHaveBeenCalledWith('report_hardware', {
      info: { gpu: '', screen_w: 1280, screen_h: 800, scale: 1, refresh_hz: 0, gamepads: 0, locale: 'it-IT' },
    });
    await reportHardware(true);
    expect(getContext).toHaveBeenCalledOnce();
    expect(vi.mocked(invoke).mock.calls.at(-1)?.[1]).toEqual({ info: expect.objectContaining({ gpu: 'llvmpipe' }) });
    vi.unstubAllGlobals();
  });
});
