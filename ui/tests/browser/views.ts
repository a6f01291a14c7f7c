// What the view tests share: reading the fake's calls, which section and
// control the page shows, and finding text that does not fit its box.

import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

export interface BrowserSession {
  h: Harness;
  /** The page of the running test; closed and checked after it. */
  page?: Page;
}

/**
 * One browser for the file, one page per test. After each test the page
 * must have tripped nothing of its policy but the one refusal the asset set
 * is built to meet (the extended-Cyrillic font subset carried as a data
 * address, which font-src 'self' turns away), and thrown nothing.
 */
export function browserSession(): BrowserSession {
  const s = {} as BrowserSession;
  beforeAll(async () => {
    s.h = await startHarness();
  });
  afterAll(async () => {
    await s.h?.close();
  });
  afterEach(async () => {
    if (s.page) {
      const violations = await s.page.evaluate(() => window.__fake.violations);
      expect(violations.filter((v) => v !== 'font-src data')).toEqual([]);
      await s.page.context().close();
      s.page = undefined;
    }
    expect(s.h.errors).toEqual([]);
  });
  return s;
}

export const calls = (p: Page, cmd: string) =>
  p.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

/** The label of the Sidebar's current section. */
export const current = (p: Page) => p.locator('.side [aria-current="page"] .label').textContent();

/** Waits for the root element of a view: `.library`, `.game`. */
export const waitForView = (p: Page, root: string) => p.locator(`main .${root}`).first().waitFor();

/** The focused element's accessible label, else its text with white space folded. */
export const focusedName = (p: Page) =>
  p.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.getAttribute('aria-label') ?? (el.textContent ?? '').replace(/\s+/g, ' ').trim();
  });

/**
 * Elements under `root` whose text is cut or spills: wider than their box,
 * taller than it while their overflow is not visible, or reaching past the
 * window's right edge. Elements matching `allowed` are meant to end in an ellipsis.
 */
export const clipped = (p: Page, root: string, allowed = '') =>
  p.evaluate(
    ([r, a]) => {
      const out: string[] = [];
      const width = document.documentElement.clientWidth;
      for (const el of document.querySelectorAll<HTMLElement>(`${r}, ${r} *`)) {
        if (el.matches('.sr-only') || (a && el.matches(a))) continue;
        if (!el.childNodes.length || !Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent?.trim())) continue;
        const style = getComputedStyle(el);
        const box = el.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        // Cut by its box, or spilling sideways out of it (a button that does
        // not wrap); accents and descenders may reach below a tight line.
        const hides = style.overflowX !== 'visible' || style.overflowY !== 'visible';
        const wide = el.scrollWidth > el.clientWidth + 1;
        const cut = wide || (hides && el.scrollHeight > el.clientHeight + 1);
        if (cut || box.right > width + 0.5) out.push(`${el.tagName.toLowerCase()}.${el.className}: ${el.textContent?.trim().slice(0, 40)}`);
      }
      return out;
    },
    [root, allowed],
  );

/** The window's size and its minimum. */
export const SIZES = [
  { name: '1280', width: 1280, height: 800 },
  { name: '960', width: 960, height: 600 },
] as const;

/** Replaces the Gamepad API with one standard pad that the test drives
 * (an init script: it runs in the page before the page's own scripts). */
export function fakePad(): void {
  const pad = {
    id: 'test pad',
    index: 0,
    connected: true,
    mapping: 'standard',
    timestamp: 0,
    buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
    axes: [0, 0, 0, 0],
  };
  Object.defineProperty(window, '__pad', { value: pad });
  Object.defineProperty(navigator, 'getGamepads', { value: () => [pad, null, null, null] });
}

/** Holds or releases a button of the fake pad. */
export const holdPad = (p: Page, button: number, on: boolean) =>
  p.evaluate(
    ([b, v]) => {
      (window as unknown as { __pad: { buttons: { pressed: boolean }[] } }).__pad.buttons[b as number].pressed = v as boolean;
    },
    [button, on],
  );

/** Lets the page run two animation frames, so the pad loop has seen the pad. */
export const padFrames = (p: Page) =>
  p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Presses a pad button and lets it go, a frame pair each, so the loop acts once. */
export async function pressPad(p: Page, button: number): Promise<void> {
  await holdPad(p, button, true);
  await padFrames(p);
  await holdPad(p, button, false);
  await padFrames(p);
}
