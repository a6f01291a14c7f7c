import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Read as files: the test runner does not process style sheets.
const styles = join(dirname(fileURLToPath(import.meta.url)), '..', 'styles');
const tokens = readFileSync(join(styles, 'tokens.css'), 'utf8');
const global = readFileSync(join(styles, 'global.css'), 'utf8');

/** The custom properties declared in a rule block, in order. */
function declared(css: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const [, name, value] of css.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)) out.set(name, value.trim());
  return out;
}

/** The declarations of the first rule whose selector list is exactly `selector`. */
function rule(css: string, selector: string): string {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const match = css.match(new RegExp(`(?:^|\\n|\\})\\s*${escaped}\\s*\\{([^}]*)\\}`));
  if (!match) throw new Error(`no rule ${selector}`);
  return match[1];
}

describe('style tokens', () => {
  it.each([
    ['--night', '#0a1528'],
    ['--night-2', '#0c1a31'],
    ['--deep', '#10284a'],
    ['--deep-2', '#15325a'],
    ['--line', '#c9d6e81f'],
    ['--line-strong', '#c9d6e842'],
    ['--text', '#f4f7fb'],
    ['--muted', '#a9b8cd'],
    ['--faint', '#8e9fb7'],
    ['--teal', '#25bdb2'],
    ['--teal-soft', '#25bdb224'],
    ['--amber', '#ffb547'],
    ['--amber-ink', '#241500'],
    ['--amber-hover', '#ffc56d'],
    ['--danger', '#ff8a7a'],
    ['--danger-soft', '#ff8a7a1f'],
    ['--font', "'Manrope Variable', 'Manrope', system-ui, 'Segoe UI', sans-serif"],
    ['--radius', '12px'],
    ['--radius-sm', '8px'],
    ['--focus', '0 0 0 2px var(--night), 0 0 0 4px var(--amber)'],
    ['--ease', 'cubic-bezier(0.2, 0.7, 0.2, 1)'],
  ])('%s is %s', (name, value) => {
    expect(declared(rule(tokens, ':root')).get(name)).toBe(value);
  });

  it('declares the dark colour scheme and nothing beyond the tokens', () => {
    expect(rule(tokens, ':root')).toMatch(/color-scheme:\s*dark;/);
    expect(declared(tokens).size).toBe(21);
  });
});

/** WCAG relative luminance of an opaque #rrggbb colour. */
function luminance(hex: string): number {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('text contrast', () => {
  const tokens_ = declared(rule(tokens, ':root'));
  it.each(
    ['--text', '--muted', '--faint', '--teal', '--amber', '--danger'].flatMap((text) =>
      ['--night', '--night-2', '--deep', '--deep-2'].map((bg) => [text, bg]),
    ),
  )('%s on %s reads at 4.5:1 at least', (text, bg) => {
    expect(contrast(tokens_.get(text)!, tokens_.get(bg)!)).toBeGreaterThanOrEqual(4.5);
  });

  it('measures as the guidelines do', () => {
    expect(contrast('#ffffff', '#000000')).toBeCloseTo(21, 5);
    expect(contrast('#7d8ea8', '#15325a')).toBeLessThan(4.5);
  });
});

describe('global style sheet', () => {
  it('pulls in the tokens', () => {
    expect(global).toMatch(/@import '\.\/tokens\.css';/);
  });

  it.each([
    ['html,\nbody', /background:\s*var\(--night\);/],
    ['html,\nbody', /overflow:\s*hidden;/],
    ['html,\nbody', /font-size:\s*15px;/],
    ['html,\nbody', /line-height:\s*1\.55;/],
    ['html,\nbody', /font-family:\s*var\(--font\);/],
    ['html,\nbody', /user-select:\s*none;/],
    ['html,\nbody', /font-feature-settings:\s*'ss01' 1;/],
    ['*,\n*::before,\n*::after', /box-sizing:\s*border-box;/],
    ['#app', /height:\s*100%;/],
    [':focus', /outline:\s*none;/],
    [':focus-visible', /box-shadow:\s*var\(--focus\);/],
    ['.btn', /height:\s*44px;/],
    ['.btn', /border-radius:\s*var\(--radius-sm\);/],
    ['.btn.primary', /background:\s*var\(--amber\);/],
    ['.btn.primary', /color:\s*var\(--amber-ink\);/],
    ['.btn.primary:hover', /background:\s*var\(--amber-hover\);/],
    ['.btn.big', /min-width:\s*200px;/],
    ['.btn.ghost', /border-color:\s*transparent;/],
    ['.btn.danger', /color:\s*var\(--danger\);/],
    ['.btn:disabled', /opacity:\s*0\.5;/],
    ['.eyebrow', /color:\s*var\(--teal\);/],
    ['.muted', /color:\s*var\(--muted\);/],
    ['.scroll', /overflow-y:\s*auto;/],
    ['.sr-only', /clip:\s*rect\(0, 0, 0, 0\);/],
  ])('%s has %s', (selector, declaration) => {
    expect(rule(global, selector)).toMatch(declaration);
  });

  it('settles every motion at once for reduced motion', () => {
    const block = global.slice(global.indexOf('@media (prefers-reduced-motion: reduce)'));
    expect(block).toMatch(/transition-duration:\s*1ms !important;/);
    expect(block).toMatch(/animation-duration:\s*1ms !important;/);
    expect(block).toMatch(/scroll-behavior:\s*auto !important;/);
  });
});
