#!/usr/bin/env node
// Draws the launcher's brand pictures into src/assets/static/brand/.
//
//   npm --prefix ui run assets
//
// The pictures are committed: the build only copies them, so nobody needs
// this script to build the launcher. Run it again after changing the artwork
// here; it is deterministic (seeded noise), so an unchanged script gives
// pictures that differ at most by encoder versions.
//
// The SVG files wrap raster pictures (WebP with alpha in a data address), so
// the mark keeps its soft glow and gradients wherever it is drawn, and the
// horizontal logo adds the product name as one vector outline of Manrope at
// weight 800, drawn from the very font the interface uses.
//
// Tools: sharp (librsvg to rasterise our own SVG drawings, libwebp and libaom
// to encode), wawoff2 and fontkit to read the variable font's outlines.

import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import sharp from 'sharp';
import * as fontkit from 'fontkit';
import wawoff2 from 'wawoff2';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..');
const out = join(ui, 'src/assets/static/brand');

const NIGHT = '#0a1528';
const TEXT = '#F4F7FB';

// ---------------------------------------------------------------------------
// Seeded noise: mulberry32, so every run draws the same sky.

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const f1 = (n) => Number(n.toFixed(1));
const f2 = (n) => Number(n.toFixed(2));

// ---------------------------------------------------------------------------
// The mark: a folded "V" of two ribbons, teal over blue, holding an amber
// four-pointed star in its opening: the store that brings the games home.
// Drawn on a 512 by 482 canvas with room around it for the glow.

function markSvg() {
  const w = 512;
  const h = 482;
  // Centre lines of the two arms; the stroke gives them their width and
  // rounded ends, the joint at the bottom is where they fold.
  const top = 96;
  const tip = 404;
  const lx = 100;
  const rx = 412;
  const cx = 256;
  const arm = 92;
  const star = (x, y, r, k) => {
    // Four points with concave sides: quadratic curves through the centre
    // region give the sparkle its pinched waist.
    const q = r * k;
    return `M${x} ${y - r} Q${x + q} ${y - q} ${x + r} ${y} Q${x + q} ${y + q} ${x} ${y + r} Q${x - q} ${y + q} ${x - r} ${y} Q${x - q} ${y - q} ${x} ${y - r}Z`;
  };
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
  <defs>
    <linearGradient id="left" x1="0" y1="0" x2="0.55" y2="1">
      <stop offset="0" stop-color="#7ff5e3"/>
      <stop offset="0.45" stop-color="#2fd0c0"/>
      <stop offset="1" stop-color="#138f98"/>
    </linearGradient>
    <linearGradient id="right" x1="1" y1="0" x2="0.4" y2="1">
      <stop offset="0" stop-color="#3aa9f0"/>
      <stop offset="0.55" stop-color="#2272d4"/>
      <stop offset="1" stop-color="#17469e"/>
    </linearGradient>
    <linearGradient id="shine" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.42"/>
      <stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/>
    </linearGradient>
    <radialGradient id="starfill" cx="0.5" cy="0.42" r="0.6">
      <stop offset="0" stop-color="#fff4d6"/>
      <stop offset="0.35" stop-color="#ffd27a"/>
      <stop offset="1" stop-color="#ff9b3d"/>
    </radialGradient>
    <radialGradient id="halo" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#ffb547" stop-opacity="0.55"/>
      <stop offset="0.45" stop-color="#ffb547" stop-opacity="0.16"/>
      <stop offset="1" stop-color="#ffb547" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="pool" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#25bdb2" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#25bdb2" stop-opacity="0"/>
    </radialGradient>
    <filter id="soft" x="-30%" y="-30%" width="160%" height="160%">
      <feGaussianBlur stdDeviation="10"/>
    </filter>
    <filter id="drop" x="-20%" y="-20%" width="140%" height="150%">
      <feGaussianBlur in="SourceAlpha" stdDeviation="9"/>
      <feOffset dy="10"/>
      <feComponentTransfer><feFuncA type="linear" slope="0.45"/></feComponentTransfer>
      <feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>
    </filter>
    <clipPath id="leftHalf"><rect x="0" y="0" width="${cx}" height="${h}"/></clipPath>
  </defs>
  <ellipse cx="${cx}" cy="${tip + 22}" rx="170" ry="34" fill="url(#pool)"/>
  <g filter="url(#drop)">
    <path d="M${rx} ${top} L${cx} ${tip}" stroke="url(#right)" stroke-width="${arm}" stroke-linecap="round" fill="none"/>
    <path d="M${lx} ${top} L${cx} ${tip}" stroke="${NIGHT}" stroke-opacity="0.55" stroke-width="${arm + 10}" stroke-linecap="round" fill="none" clip-path="url(#leftHalf)" transform="translate(3 0)"/>
    <path d="M${lx} ${top} L${cx} ${tip}" stroke="url(#left)" stroke-width="${arm}" stroke-linecap="round" fill="none"/>
    <path d="M${lx} ${top} L${cx} ${tip}" stroke="url(#shine)" stroke-width="${arm - 34}" stroke-linecap="round" fill="none" transform="translate(-9 -4)"/>
    <path d="M${rx} ${top} L${f1(rx + (cx - rx) * 0.42)} ${f1(top + (tip - top) * 0.42)}" stroke="url(#shine)" stroke-width="${arm - 40}" stroke-linecap="round" fill="none" opacity="0.6" transform="translate(9 -4)"/>
  </g>
  <circle cx="${cx}" cy="150" r="120" fill="url(#halo)"/>
  <path d="${star(cx, 150, 70, 0.18)}" fill="#ffb547" filter="url(#soft)" opacity="0.8"/>
  <path d="${star(cx, 150, 66, 0.16)}" fill="url(#starfill)"/>
  <path d="${star(cx + 70, 64, 16, 0.2)}" fill="#ffe2a6" opacity="0.9"/>
  <circle cx="${cx - 62}" cy="58" r="4" fill="#ffe2a6" opacity="0.7"/>
</svg>`;
}

async function webpOf(svg, width, height, quality = 90) {
  return sharp(Buffer.from(svg), { density: 72 })
    .resize(width, height, { fit: 'fill' })
    .webp({ quality, alphaQuality: 100, effort: 6, smartSubsample: true })
    .toBuffer();
}

const dataUri = (bytes) => `data:image/webp;base64,${bytes.toString('base64')}`;

function brandSvg({ viewBox, body }) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}" role="img" aria-label="Vestrilo"><title>Vestrilo</title>${body}</svg>\n`;
}

function image(x, y, w, h, bytes) {
  return `<image x="${x}" y="${y}" width="${w}" height="${h}" preserveAspectRatio="xMidYMid meet" href="${dataUri(bytes)}"/>`;
}

// ---------------------------------------------------------------------------
// The word mark: "Vestrilo" in Manrope 800 with a little tracking, as one
// outline path in font units (y pointing down), placed by the caller.

const WORD_SCALE = 0.02833;
const WORD_X = 144.23;
const WORD_BASELINE = 85.2;
const TRACKING = 60; // font units between letters

async function wordPath() {
  const woff2 = await readFile(join(ui, 'node_modules/@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2'));
  const ttf = Buffer.from(await wawoff2.decompress(woff2));
  const font = fontkit.create(ttf).getVariation({ wght: 800 });
  const run = font.layout('Vestrilo');
  let pen = 0;
  const parts = [];
  run.glyphs.forEach((glyph, i) => {
    const x0 = pen + (run.positions[i]?.xOffset ?? 0);
    let d = '';
    for (const c of glyph.path.commands) {
      const a = c.args;
      const pt = (j) => `${f1(a[j] + x0)} ${f1(-a[j + 1])}`;
      switch (c.command) {
        case 'moveTo': d += `M${pt(0)}`; break;
        case 'lineTo': d += `L${pt(0)}`; break;
        case 'quadraticCurveTo': d += `Q${pt(0)} ${pt(2)}`; break;
        case 'bezierCurveTo': d += `C${pt(0)} ${pt(2)} ${pt(4)}`; break;
        case 'closePath': d += 'Z'; break;
      }
    }
    parts.push(d);
    pen += (run.positions[i]?.xAdvance ?? glyph.advanceWidth) + TRACKING;
  });
  const width = pen - TRACKING;
  return { d: parts.join(''), width };
}

// ---------------------------------------------------------------------------
// The sign-in background: night over a range of mountains, the sky still
// lit at the horizon in the launcher's teal with a warm glow where the
// valley's lights are. Layered ridges with haze between them give the depth
// of a long-lens photograph; grain and a slight softness take away the
// drawn look. The focal band sits at 70 % of the height, where the screen
// anchors the picture.

function ridge(rand, w, base, amp, rough, steps = 9) {
  // Midpoint displacement over 2^steps segments.
  const n = 1 << steps;
  const ys = new Array(n + 1).fill(0);
  ys[0] = base + (rand() - 0.5) * amp;
  ys[n] = base + (rand() - 0.5) * amp;
  for (let size = n, a = amp; size > 1; size >>= 1, a *= rough) {
    for (let i = size >> 1; i < n; i += size) {
      ys[i] = (ys[i - (size >> 1)] + ys[i + (size >> 1)]) / 2 + (rand() - 0.5) * a;
    }
  }
  return ys.map((y, i) => [(i / n) * w, y]);
}

function heroSvg(W, H) {
  const rand = rng(20261106);
  const horizon = H * 0.72;
  const parts = [];

  parts.push(`<defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#030812"/>
      <stop offset="0.32" stop-color="#071427"/>
      <stop offset="0.56" stop-color="#0d2644"/>
      <stop offset="0.68" stop-color="#174766"/>
      <stop offset="0.74" stop-color="#2a6f7e"/>
      <stop offset="1" stop-color="#0a1528"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.64" cy="${0.73}" r="0.5" gradientTransform="translate(0.64 0.73) scale(1 0.45) translate(-0.64 -0.73)">
      <stop offset="0" stop-color="#ffc46b" stop-opacity="0.95"/>
      <stop offset="0.16" stop-color="#ff9f52" stop-opacity="0.5"/>
      <stop offset="0.45" stop-color="#c9706a" stop-opacity="0.16"/>
      <stop offset="1" stop-color="#c9706a" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="aurora" cx="0.3" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#25bdb2" stop-opacity="0.30"/>
      <stop offset="1" stop-color="#25bdb2" stop-opacity="0"/>
    </radialGradient>
    <filter id="nebula" x="0" y="0" width="100%" height="100%">
      <feTurbulence type="fractalNoise" baseFrequency="0.0035 0.009" numOctaves="5" seed="7"/>
      <feColorMatrix type="matrix" values="0 0 0 0 0.45  0 0 0 0 0.72  0 0 0 0 0.95  0 0 0 1.6 -0.72"/>
      <feGaussianBlur stdDeviation="2"/>
    </filter>
    <filter id="haze"><feGaussianBlur stdDeviation="${f1(W / 140)}"/></filter>
    <filter id="blur1"><feGaussianBlur stdDeviation="1.1"/></filter>
    <filter id="starglow" x="-200%" y="-200%" width="500%" height="500%"><feGaussianBlur stdDeviation="2.4"/></filter>
    <linearGradient id="band" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#000" stop-opacity="0"/>
      <stop offset="0.35" stop-color="#fff" stop-opacity="1"/>
      <stop offset="0.7" stop-color="#fff" stop-opacity="0.8"/>
      <stop offset="1" stop-color="#000" stop-opacity="0"/>
    </linearGradient>
    <mask id="milky"><rect width="${W}" height="${H}" fill="black"/>
      <ellipse cx="${W * 0.46}" cy="${H * 0.3}" rx="${W * 0.62}" ry="${H * 0.14}" fill="url(#band)" transform="rotate(-17 ${W * 0.46} ${H * 0.3})" filter="url(#haze)"/>
    </mask>
  </defs>`);

  parts.push(`<rect width="${W}" height="${H}" fill="url(#sky)"/>`);
  parts.push(`<g mask="url(#milky)" opacity="0.4"><rect width="${W}" height="${H}" filter="url(#nebula)"/></g>`);
  parts.push(`<ellipse cx="${W * 0.26}" cy="${H * 0.5}" rx="${W * 0.5}" ry="${H * 0.26}" fill="url(#aurora)"/>`);

  // Stars: many faint ones, denser along the band, a few bright with halos.
  const stars = [];
  const bright = [];
  for (let i = 0; i < Math.round((W * H) / 1900); i++) {
    const x = rand() * W;
    const y = Math.pow(rand(), 1.35) * horizon * 0.92;
    const m = rand();
    const r = f2(0.35 + Math.pow(m, 6) * 1.6);
    const fade = 1 - y / horizon;
    const o = f2(Math.min(1, 0.15 + m * 0.75) * (0.35 + fade * 0.65));
    const tint = m > 0.92 ? (rand() > 0.5 ? '#ffe7c2' : '#cfe9ff') : '#eaf2ff';
    stars.push(`<circle cx="${f1(x)}" cy="${f1(y)}" r="${r}" fill="${tint}" opacity="${o}"/>`);
    if (m > 0.993) bright.push(`<circle cx="${f1(x)}" cy="${f1(y)}" r="${f2(r * 2.2)}" fill="${tint}" opacity="0.35"/>`);
  }
  parts.push(`<g filter="url(#starglow)">${bright.join('')}</g>`);
  parts.push(`<g>${stars.join('')}</g>`);

  // The warm glow on the horizon, behind the far ridges.
  parts.push(`<rect width="${W}" height="${H}" fill="url(#glow)"/>`);

  // Ridges from far to near: lighter and bluer far away, darker near by.
  const layers = [
    { base: horizon - H * 0.035, amp: H * 0.16, rough: 0.55, crest: '#3a7386', fill: '#1f4d66', haze: 0.55 },
    { base: horizon + H * 0.01, amp: H * 0.2, rough: 0.56, crest: '#2b5d73', fill: '#153650', haze: 0.42 },
    { base: horizon + H * 0.06, amp: H * 0.19, rough: 0.58, crest: '#1d4760', fill: '#0d253d', haze: 0.3 },
    { base: horizon + H * 0.13, amp: H * 0.22, rough: 0.6, crest: '#143352', fill: '#08182c', haze: 0.2 },
    { base: horizon + H * 0.22, amp: H * 0.18, rough: 0.62, crest: '#0b1d33', fill: '#040b17', haze: 0 },
  ];
  layers.forEach((layer, k) => {
    const pts = ridge(rand, W, layer.base, layer.amp, layer.rough);
    const d = `M0 ${H}L${pts.map(([x, y]) => `${f1(x)} ${f1(y)}`).join('L')}L${W} ${H}Z`;
    // Lit from the glow above: each ridge is lighter along its crest and
    // sinks into shadow towards its foot.
    const top = f1(layer.base - layer.amp * 0.6);
    const foot = f1(Math.min(H, layer.base + layer.amp * 1.2));
    parts.push(`<linearGradient id="ridge${k}" gradientUnits="userSpaceOnUse" x1="0" y1="${top}" x2="0" y2="${foot}">
      <stop offset="0" stop-color="${layer.crest}"/><stop offset="1" stop-color="${layer.fill}"/></linearGradient>`);
    parts.push(`<path d="${d}" fill="url(#ridge${k})"/>`);
    if (layer.haze > 0) {
      // Mist pooling in the valley in front of the ridge.
      const y = layer.base + layer.amp * 0.35;
      parts.push(`<ellipse cx="${f1(W * (0.3 + rand() * 0.4))}" cy="${f1(y)}" rx="${f1(W * 0.55)}" ry="${f1(H * 0.035)}" fill="#8fd3d0" opacity="${f2(layer.haze * 0.22)}" filter="url(#haze)"/>`);
    }
    if (k === 2) {
      // Lights of a few villages in the valley, below the glow.
      const lights = [];
      for (let i = 0; i < 90; i++) {
        const x = W * (0.5 + (rand() - 0.5) * 0.34 + (rand() - 0.5) * 0.1);
        const y = layer.base + H * (0.03 + rand() * 0.05);
        lights.push(`<circle cx="${f1(x)}" cy="${f1(y)}" r="${f2(0.5 + rand() * 1.1)}" fill="${rand() > 0.3 ? '#ffcf7a' : '#fff1d0'}" opacity="${f2(0.35 + rand() * 0.6)}"/>`);
      }
      parts.push(`<g filter="url(#blur1)">${lights.join('')}</g>`);
    }
  });

  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">${parts.join('\n')}</svg>`;
}

/** Film grain and a vignette, applied to raw pixels. */
function grade(raw, W, H, seed) {
  const rand = rng(seed);
  const px = Buffer.from(raw);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 3;
      const dx = x / W - 0.55;
      const dy = y / H - 0.62;
      const v = 1 - Math.min(0.55, (dx * dx * 1.1 + dy * dy * 1.6) * 0.9);
      const g = (rand() + rand() + rand() - 1.5) * 3.5;
      for (let c = 0; c < 3; c++) {
        px[i + c] = Math.max(0, Math.min(255, Math.round(px[i + c] * v + g)));
      }
    }
  }
  return px;
}

async function hero() {
  const W = 1664;
  const H = 928;
  const drawn = await sharp(Buffer.from(heroSvg(W, H))).removeAlpha().blur(0.6).raw().toBuffer();
  const graded = sharp(grade(drawn, W, H, 99), { raw: { width: W, height: H, channels: 3 } });
  const wide = await graded.png().toBuffer();
  const narrow = await sharp(wide).resize(960, 535, { fit: 'fill', kernel: 'lanczos3' }).png().toBuffer();
  return {
    'hero-1664.webp': await sharp(wide).webp({ quality: 84, preset: 'photo', smartSubsample: true, effort: 6 }).toBuffer(),
    'hero-960.webp': await sharp(narrow).webp({ quality: 84, preset: 'photo', smartSubsample: true, effort: 6 }).toBuffer(),
    'hero-1664.avif': await sharp(wide).avif({ quality: 62, effort: 6 }).toBuffer(),
    'hero-960.avif': await sharp(narrow).avif({ quality: 62, effort: 6 }).toBuffer(),
  };
}

// ---------------------------------------------------------------------------

async function main() {
  await mkdir(out, { recursive: true });
  const mark = markSvg();
  const files = {};

  files['vestrilo-mark-on-dark.svg'] = brandSvg({
    viewBox: '0 0 512 482',
    body: image(0, 0, 512, 482, await webpOf(mark, 512, 482, 92)),
  });

  files['favicon.svg'] = brandSvg({
    viewBox: '0 0 128 128',
    body: image(0, 4, 128, 120, await webpOf(mark, 128, 120, 90)),
  });

  const word = await wordPath();
  const wordRight = WORD_X + word.width * WORD_SCALE;
  const viewW = f2(wordRight + 4);
  files['vestrilo-horizontal-dark.svg'] = brandSvg({
    viewBox: `0 0 ${viewW} 120`,
    body:
      image(0, 0, 127.43, 120, await webpOf(mark, 360, 339, 90)) +
      `<path fill="${TEXT}" transform="translate(${WORD_X} ${WORD_BASELINE.toFixed(2)}) scale(${WORD_SCALE})" d="${word.d}"/>`,
  });

  Object.assign(files, await hero());

  for (const [name, bytes] of Object.entries(files)) {
    await writeFile(join(out, name), bytes);
    console.log(`${name.padEnd(30)} ${String(Buffer.byteLength(bytes)).padStart(7)} bytes`);
  }
}

await main();
