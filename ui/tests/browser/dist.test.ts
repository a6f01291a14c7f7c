// The build output that the launcher embeds: exactly fifteen files, an entry
// document that names the one script and the one style sheet, the font
// subsets, and the brand pictures in the shape the screens rely on.

import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import sharp from 'sharp';
import { beforeAll, describe, expect, it } from 'vitest';
import { DIST } from './harness';
import { scriptHash } from './server';
import { readdirSync, statSync } from 'node:fs';

function listFiles(dir: string, prefix = ''): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full, `${prefix}/${name}`) : [`${prefix}/${name}`];
  });
}

const SUBSETS = ['latin', 'latin-ext', 'cyrillic', 'greek', 'vietnamese'];
const tag = '[A-Za-z0-9_-]{8}';

let files: string[];
let html: string;
let css: string;

beforeAll(async () => {
  files = listFiles(DIST).sort();
  html = await readFile(join(DIST, 'index.html'), 'utf8');
  const cssPath = files.find((f) => /^\/assets\/index-.*\.css$/.test(f));
  css = cssPath ? await readFile(join(DIST, cssPath), 'utf8') : '';
});

describe('the asset set', () => {
  it('has exactly the fifteen files', () => {
    const patterns = [
      /^\/index\.html$/,
      new RegExp(`^/assets/index-${tag}\\.js$`),
      new RegExp(`^/assets/index-${tag}\\.css$`),
      ...SUBSETS.map((s) => new RegExp(`^/assets/manrope-${s}-wght-normal-${tag}\\.woff2$`)),
      /^\/brand\/favicon\.svg$/,
      /^\/brand\/vestrilo-horizontal-dark\.svg$/,
      /^\/brand\/vestrilo-mark-on-dark\.svg$/,
      /^\/brand\/hero-1664\.webp$/,
      /^\/brand\/hero-960\.webp$/,
      /^\/brand\/hero-1664\.avif$/,
      /^\/brand\/hero-960\.avif$/,
    ];
    expect(files).toHaveLength(15);
    for (const p of patterns) expect(files.filter((f) => p.test(f)), String(p)).toHaveLength(1);
  });

  it('has the entry document in its order, with no inline script or style', () => {
    const js = files.find((f) => f.endsWith('.js'));
    const sheet = files.find((f) => f.endsWith('.css'));
    const compact = html.replace(/>\s+</g, '><').trim();
    expect(compact).toBe(
      '<!doctype html><html lang="en"><head>' +
        '<meta charset="utf-8" />' +
        '<meta name="viewport" content="width=device-width, initial-scale=1" />' +
        '<meta name="color-scheme" content="dark" />' +
        '<link rel="icon" type="image/svg+xml" href="/brand/favicon.svg" />' +
        '<title>Vestrilo</title>' +
        `<script type="module" crossorigin src="${js}"></script>` +
        `<link rel="stylesheet" crossorigin href="${sheet}">` +
        '</head><body><div id="app"></div></body></html>',
    );
  });

  it('gives the script module a hash source of 53 characters', async () => {
    const hash = await scriptHash(DIST);
    expect(hash).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
    expect(hash).toHaveLength(53);
  });

  it('declares six Manrope faces: five files and the extended Cyrillic inline', () => {
    const faces = css.match(/@font-face\s*\{[^}]*\}/g) ?? [];
    const manrope = faces.filter((f) => /Manrope Variable/.test(f));
    expect(manrope).toHaveLength(6);
    for (const f of manrope) expect(f).toMatch(/font-weight:\s*200 800/);
    const urls = manrope.map((f) => /url\(([^)]+)\)/.exec(f)?.[1] ?? '');
    const fromFiles = urls.filter((u) => u.startsWith('/assets/'));
    expect(fromFiles.sort()).toEqual(files.filter((f) => f.endsWith('.woff2')).sort());
    expect(urls.filter((u) => /^"?data:font\/woff2;base64,/.test(u))).toHaveLength(1);
  });
});

describe('the brand pictures', () => {
  async function brand(name: string) {
    const svg = await readFile(join(DIST, 'brand', name), 'utf8');
    const images = [...svg.matchAll(/<image\b[^>]*>/g)].map((m) => m[0]);
    const data = /href="data:image\/webp;base64,([^"]+)"/.exec(svg)?.[1] ?? '';
    const meta = await sharp(Buffer.from(data, 'base64')).metadata();
    return { svg, images, meta };
  }

  it.each([
    ['vestrilo-mark-on-dark.svg', '0 0 512 482', [512, 482]],
    ['favicon.svg', '0 0 128 128', [128, 120]],
    ['vestrilo-horizontal-dark.svg', '0 0 ', [360, 339]],
  ] as const)('%s wraps one WebP picture with alpha', async (name, viewBox, size) => {
    const { svg, images, meta } = await brand(name);
    expect(svg).toMatch(/<svg [^>]*role="img"/);
    expect(svg).toMatch(/<svg [^>]*aria-label="Vestrilo"/);
    expect(svg).toContain('<title>Vestrilo</title>');
    expect(svg).toContain(`viewBox="${viewBox}`);
    expect(images).toHaveLength(1);
    expect(images[0]).toContain('preserveAspectRatio="xMidYMid meet"');
    expect(meta.format).toBe('webp');
    expect(meta.hasAlpha).toBe(true);
    expect([meta.width, meta.height]).toEqual(size);
  });

  it('places the mark and the name outline in the horizontal logo', async () => {
    const { svg, images } = await brand('vestrilo-horizontal-dark.svg');
    expect(images[0]).toMatch(/x="0" y="0" width="127.43" height="120"/);
    const paths = svg.match(/<path\b[^>]*>/g) ?? [];
    expect(paths).toHaveLength(1);
    expect(paths[0]).toContain('fill="#F4F7FB"');
    expect(paths[0]).toContain('transform="translate(144.23 85.20) scale(0.02833)"');
    const { images: fav } = await brand('favicon.svg');
    expect(fav[0]).toMatch(/x="0" y="4" width="128" height="120"/);
  });

  it.each([
    ['hero-1664', 1664, 928],
    ['hero-960', 960, 535],
  ] as const)('has the background %s as WebP and AVIF', async (name, width, height) => {
    const webp = await sharp(join(DIST, 'brand', `${name}.webp`)).metadata();
    expect([webp.format, webp.width, webp.height]).toEqual(['webp', width, height]);
    const avif = await sharp(join(DIST, 'brand', `${name}.avif`)).metadata();
    expect(avif.format).toBe('heif');
    expect([avif.width, avif.height]).toEqual([width, height]);
  });
});
