// Checks and drivers the browser tests share: the end of a test's page,
// whether anything on the page is cut or spills out of its box, a standard
// gamepad the test holds, and what the view tests read of the page.

import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

/**
 * Ends a test's page. Nothing the page did may trip the policy it runs
 * under, except the one refusal the asset set is built to meet: the
 * extended-Cyrillic font subset that the style sheet carries as a data
 * address, which font-src 'self' turns away (the browser then draws those
 * few characters with a fallback font).
 */
export async function closePage(page: Page): Promise<void> {
  const violations = await page.evaluate(() => window.__fake.violations);
  expect(violations.filter((v) => v !== 'font-src data')).toEqual([]);
  await page.context().close();
}

/**
 * The elements under `root` whose content is wider (or, with hidden
 * overflow, taller) than their box: a text cut by an ellipsis, a label that
 * spills out of its button. Boxes that scroll on purpose are left out.
 * Each is named by its tag, class and the start of its text. Elements
 * matching `allowed` end in an ellipsis by design.
 */
export function clipped(page: Page, root: string, allowed = ''): Promise<string[]> {
  return page.evaluate(([selector, ellipsis]) => {
    const out: string[] = [];
    const scope = document.querySelector(selector);
    if (!scope) return [`no ${selector}`];
    for (const el of [scope, ...scope.querySelectorAll('*')] as HTMLElement[]) {
      if (el.classList.contains('sr-only') || el.closest('svg')) continue;
      if (ellipsis && el.matches(ellipsis)) continue;
      const style = getComputedStyle(el);
      if (style.display === 'none' || style.display === 'inline' || el.clientWidth === 0) continue;
      const scrolls = (o: string) => o === 'auto' || o === 'scroll';
      const wide = !scrolls(style.overflowX) && el.scrollWidth > el.clientWidth + 1;
      const tall = style.overflowY === 'hidden' && el.scrollHeight > el.clientHeight + 1;
      if (wide || tall) {
        const text = (el.textContent ?? '').trim().slice(0, 40);
        out.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${text}"`);
      }
    }
    return out;
  }, [root, allowed] as const);
}

/** Replaces the Gamepad API with one standard pad that the test drives. Runs in the page. */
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

export const holdButton = (p: Page, button: number, on: boolean) =>
  p.evaluate(
    ([b, v]) => {
      (window as unknown as { __pad: { buttons: { pressed: boolean }[] } }).__pad.buttons[b as number].pressed = v as boolean;
    },
    [button, on],
  );

/** Lets the page run two animation frames, so the loop has seen the pad. */
export const frames = (p: Page) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Presses a pad button and lets it go, a frame pair each, so the loop acts once. */
export async function pressPad(p: Page, button: number): Promise<void> {
  await holdButton(p, button, true);
  await frames(p);
  await holdButton(p, button, false);
  await frames(p);
}

export interface BrowserSession {
  h: Harness;
  /** The page of the running test; closed (with `closePage`) after it. */
  page?: Page;
}

/** One browser for the file, one page per test, and no uncaught error on any. */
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
      await closePage(s.page);
      s.page = undefined;
    }
    expect(s.h.errors).toEqual([]);
  });
  return s;
}

/** The window's size and its minimum. */
export const SIZES = [
  { name: '1280', width: 1280, height: 800 },
  { name: '960', width: 960, height: 600 },
] as const;

/** The arguments of every call of `cmd` so far. */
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
