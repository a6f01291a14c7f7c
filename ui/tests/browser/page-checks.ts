// Checks and drivers the browser tests share: the end of a test's page,
// whether anything on the page is cut or spills out of its box, and a
// standard gamepad the test holds.

import { expect } from 'vitest';
import type { Page } from 'playwright-core';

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
 * Each is named by its tag, class and the start of its text.
 */
export function clipped(page: Page, root: string): Promise<string[]> {
  return page.evaluate((selector) => {
    const out: string[] = [];
    const scope = document.querySelector(selector);
    if (!scope) return [`no ${selector}`];
    for (const el of [scope, ...scope.querySelectorAll('*')] as HTMLElement[]) {
      if (el.classList.contains('sr-only') || el.closest('svg')) continue;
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
  }, root);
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
