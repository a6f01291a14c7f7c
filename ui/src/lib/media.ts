// Content-network pictures and videos, as the web view can load them.
//
// The page may not reach the content network itself (its content security
// policy allows no such origin); the native side serves the same files
// through the `media` scheme from its disk cache. An address is rewritten
// only when it lies under the content-network root, compared exactly, letter
// case included: anything else (another host, a look-alike) gives an empty
// text, and the caller shows its placeholder. That keeps the scheme from
// becoming a way to fetch arbitrary addresses.
//
// The root must be the native side's: the shell announces the one the
// launcher runs with on the bridge as `cdnBase`. Without a bridge that says
// (the dev server, the tests) the root written into the bundle serves: the
// build (cmake/Ui.cmake) passes VESTRILO_CDN_BASE as VITE_VESTRILO_CDN_BASE,
// and without it the default of the native build is used.

import { currentBridge } from './bridge';

const DEFAULT_CDN_ROOT = 'https://cdn.vestrilo.invalid/';

/** The root a build setting gives: itself when it ends with "/", else the default. */
export function rootFromSetting(value: string | undefined): string {
  return value && value.endsWith('/') ? value : DEFAULT_CDN_ROOT;
}

/** The base address of the content network written into the bundle, ending in "/". */
export const CDN_ROOT: string = rootFromSetting(import.meta.env.VITE_VESTRILO_CDN_BASE);

/** The content network's root: the one the bridge announces, else the bundle's. */
export function contentRoot(): string {
  const announced = currentBridge()?.cdnBase;
  return typeof announced === 'string' && announced.endsWith('/') ? announced : CDN_ROOT;
}

export const MEDIA_PREFIX = 'media://localhost/';

/**
 * The path under the root, percent-encoded as one URI component ("/" included),
 * or null; "" for the root itself.
 */
function encodedRest(address: string | null | undefined, root: string): string | null {
  if (typeof address !== 'string' || !address.startsWith(root)) return null;
  const rest = address.slice(root.length);
  try {
    return encodeURIComponent(rest);
  } catch {
    // A lone surrogate cannot be encoded; such an address names no file.
    return null;
  }
}

/**
 * "media://localhost/{slug}%2F{file}" for a content-network address (the bare
 * root gives "media://localhost/"); "" for anything else.
 */
export function mediaUrl(address: string | null | undefined, root: string = contentRoot()): string {
  const rest = encodedRest(address, root);
  return rest === null ? '' : MEDIA_PREFIX + rest;
}

/**
 * The address a `<video>` plays a content-network file from. Video elements
 * cannot read a custom scheme, so the shell serves videos from a loopback
 * address of its own, which it announces on the bridge as `videoBase`; the
 * media scheme is the fallback when it announces none.
 */
export function videoUrl(address: string | null | undefined, root: string = contentRoot()): string {
  const rest = encodedRest(address, root);
  // The root itself names no video.
  if (!rest) return '';
  const base = currentBridge()?.videoBase;
  return typeof base === 'string' && base.endsWith('/') ? base + rest : MEDIA_PREFIX + rest;
}

/**
 * The content-network address of an avatar's or a game's icon: avatar ids
 * and product slugs share one form on the content network, "{id}/icona.webp"
 * (icona: icon). Views show it through `mediaUrl`. Anything but a non-empty
 * text gives "", so a record without an avatar shows its placeholder.
 */
export function avatarUrl(id: unknown, root: string = contentRoot()): string {
  return typeof id === 'string' && id !== '' ? `${root}${id}/icona.webp` : '';
}
