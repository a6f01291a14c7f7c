// The hardware report.
//
// The native side can read the processor, memory and operating system by
// itself, but only the page knows the graphics renderer the web view draws
// with, the screen in physical pixels and the pads that are plugged in. The
// page tells it once per start; the native side keeps the record for the
// weekly report and sends it only with the user's consent. Every probe here
// may fail on an odd driver or a locked-down web view: a failed probe gives
// an empty or neutral value, and the report never delays or breaks start-up.

import { invoke } from '../lib/bridge';

/** The `info` argument of `report_hardware`, keys in the order it is sent. */
export interface FromUi {
  gpu: string;
  screen_w: number;
  screen_h: number;
  scale: number;
  refresh_hz: number;
  gamepads: number;
  locale: string;
}

export function gpuName(doc: Document = document): string {
  try {
    const canvas = doc.createElement('canvas');
    const gl = (canvas.getContext('webgl') ?? canvas.getContext('experimental-webgl')) as WebGLRenderingContext | null;
    if (!gl) return '';
    try {
      const ext = gl.getExtension('WEBGL_debug_renderer_info');
      if (!ext) return '';
      const name: unknown = gl.getParameter(ext.UNMASKED_RENDERER_WEBGL);
      return typeof name === 'string' ? name : name == null ? '' : String(name);
    } finally {
      // The context is made only for its name: let the web process drop its GL
      // resources now rather than when the canvas is collected.
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    return '';
  }
}

export function countGamepads(nav: Navigator = navigator): number {
  if (typeof nav.getGamepads !== 'function') return 0;
  try {
    return Array.from(nav.getGamepads()).filter((p) => p != null).length;
  } catch {
    return 0;
  }
}

/** `probeGpu` false leaves the renderer's name empty without making a WebGL context. */
export function hardwareInfo(win: Window = window, probeGpu = true): FromUi {
  const scale = win.devicePixelRatio || 1;
  return {
    gpu: probeGpu ? gpuName(win.document) : '',
    screen_w: Math.round(win.screen.width * scale),
    screen_h: Math.round(win.screen.height * scale),
    scale,
    // The page has no reliable way to measure the refresh rate.
    refresh_hz: 0,
    gamepads: countGamepads(win.navigator),
    locale: win.navigator.language,
  };
}

/**
 * Sends the report. The returned promise settles, never rejecting, once the
 * native side has taken the record (its reply and failure are ignored);
 * start-up does not wait for it.
 */
export function reportHardware(probeGpu: boolean): Promise<void> {
  let info: FromUi;
  try {
    info = hardwareInfo(window, probeGpu);
  } catch {
    return Promise.resolve();
  }
  return invoke('report_hardware', { info }).then(
    () => undefined,
    () => undefined,
  );
}
