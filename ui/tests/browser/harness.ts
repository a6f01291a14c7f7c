// One headless Chromium per test file, one fresh page per test: the built
// front end served with the window's policy, 1280 by 800 like the launcher's
// window, with the fake native side installed before the page loads.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { BRIDGE_GLOBAL, installFake, type FakeConfig } from './fake-bridge';
import { serveDist, type DistServer } from './server';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.VESTRILO_UI_DIST ?? resolve(here, '../../dist');
export const SHOTS = join(here, 'screenshots');

/** Debian's Chromium, or whatever CHROMIUM names. The browser that a test
 * tool would download is never used: it cannot be fetched here. */
export function chromiumPath(): string {
  const named = process.env.CHROMIUM;
  if (named) return named;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch {
      // not on PATH
    }
  }
  throw new Error('no chromium on PATH: run scripts/setup');
}

export interface Harness {
  browser: Browser;
  /** Uncaught errors of every page so far. */
  errors: string[];
  server: DistServer;
  /** `before` runs in the page before its scripts, after the fake bridge;
   * `clock` gives the page a clock the test moves (page.clock) from the start. */
  open(config: FakeConfig, options?: { wait?: boolean; before?: () => void; clock?: boolean }): Promise<Page>;
  shot(page: Page, name: string): Promise<void>;
  close(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  const server = await serveDist(DIST);
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--lang=en-GB',
    ],
  });
  mkdirSync(SHOTS, { recursive: true });
  const pages: Page[] = [];
  const errors: string[] = [];

  return {
    browser,
    server,
    errors,
    async open(config, options = {}) {
      const context = await browser.newContext({
        viewport: { width: 1280, height: 800 },
        deviceScaleFactor: 1,
        locale: 'en-GB',
        reducedMotion: 'reduce',
      });
      const page = await context.newPage();
      pages.push(page);
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.addInitScript(installFake, { config, global: BRIDGE_GLOBAL });
      if (options.before) await page.addInitScript(options.before);
      if (options.clock) await page.clock.install({ time: 0 });
      await page.goto(server.url + '/');
      if (options.wait !== false) await page.waitForFunction(() => window.__fake?.listening('overview'));
      // Pictures and the font must be in before anything is compared or
      // photographed.
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      return page;
    },
    async shot(page, name) {
      await page.evaluate(async () => {
        await document.fonts.ready;
        // A lazy picture far outside the window is not fetched until it is
        // scrolled near, so its decode would never settle: only the ones
        // in sight are waited for.
        const inSight = (img: HTMLImageElement) => {
          const r = img.getBoundingClientRect();
          return r.bottom >= 0 && r.top <= innerHeight && r.right >= 0 && r.left <= innerWidth;
        };
        await Promise.all(
          Array.from(document.images)
            .filter((img) => !img.complete && (img.loading !== 'lazy' || inSight(img)))
            .map((img) => img.decode().catch(() => undefined)),
        );
        // Entrance animations run to their end; endless ones (a spinner)
        // are photographed as they are.
        await Promise.all(
          document
            .getAnimations()
            .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
            .map((a) => a.finished.catch(() => undefined)),
        );
      });
      await page.screenshot({ path: join(SHOTS, `${name}.png`) });
    },
    async close() {
      for (const p of pages) await p.context().close().catch(() => undefined);
      await browser.close();
      await server.close();
    },
  };
}

export function distExists(): boolean {
  return existsSync(join(DIST, 'index.html'));
}
