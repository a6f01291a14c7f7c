import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from './bridge';
import { FakeBridge } from './bridge.fake';
import { CDN_ROOT, avatarUrl, contentRoot, mediaUrl, rootFromSetting, videoUrl } from './media';

const ROOT = 'https://cdn.example.test/';

describe('mediaUrl', () => {
  it.each([
    ['a file of a product', `${ROOT}tetra/hero.webp`, 'media://localhost/tetra%2Fhero.webp'],
    ['a deeper path', `${ROOT}tetra/shots/1.png`, 'media://localhost/tetra%2Fshots%2F1.png'],
    ['spaces, accents and reserved signs', `${ROOT}a b/ü (1)?.png`, 'media://localhost/a%20b%2F%C3%BC%20(1)%3F.png'],
    ["the unreserved marks - _ . ! ~ * ' ( )", `${ROOT}x/-_.!~*'()`, "media://localhost/x%2F-_.!~*'()"],
    ['another host', 'https://other.example/tetra/hero.webp', ''],
    ['a host that only starts like the root', 'https://cdn.example.test.evil.example/x.png', ''],
    ['the root in other letter case', 'HTTPS://CDN.EXAMPLE.TEST/tetra/hero.webp', ''],
    ['plain http', 'http://cdn.example.test/tetra/hero.webp', ''],
    ['the root alone', ROOT, 'media://localhost/'],
    ['an empty text', '', ''],
    ['null', null, ''],
    ['undefined', undefined, ''],
    ['a lone surrogate', `${ROOT}x\ud800.png`, ''],
  ] as const)('%s', (_, address, url) => {
    expect(mediaUrl(address, ROOT)).toBe(url);
  });

  it('uses the configured root, which ends with a slash', () => {
    expect(CDN_ROOT.endsWith('/')).toBe(true);
    expect(mediaUrl(`${CDN_ROOT}tetra/logo.svg`)).toBe('media://localhost/tetra%2Flogo.svg');
  });
});

describe('the content-network root of the build', () => {
  it.each([
    ['a root ending with a slash', 'https://cdn.deploy.test/media/', 'https://cdn.deploy.test/media/'],
    ['no setting', undefined, 'https://cdn.vestrilo.invalid/'],
    ['an empty setting', '', 'https://cdn.vestrilo.invalid/'],
    ['a root without its slash', 'https://cdn.deploy.test', 'https://cdn.vestrilo.invalid/'],
  ] as const)('%s', (_, setting, root) => {
    expect(rootFromSetting(setting)).toBe(root);
  });

  it('is the one the build was given', () => {
    expect(CDN_ROOT).toBe(rootFromSetting(import.meta.env.VITE_VESTRILO_CDN_BASE));
  });
});

describe('the root the launcher announces', () => {
  afterEach(() => setBridge(null));

  it.each([
    ['a root ending with a slash', 'http://127.0.0.1:8080/cdn/', 'http://127.0.0.1:8080/cdn/'],
    ['none', undefined, CDN_ROOT],
    ['a root without its slash', 'http://127.0.0.1:8080/cdn', CDN_ROOT],
  ] as const)('%s', (_, announced, root) => {
    const bridge = new FakeBridge();
    bridge.cdnBase = announced;
    setBridge(bridge);
    expect(contentRoot()).toBe(root);
  });

  it("is the one every address is taken under, the bundle's no longer", () => {
    const bridge = new FakeBridge();
    bridge.cdnBase = 'http://127.0.0.1:8080/cdn/';
    bridge.videoBase = 'http://127.0.0.1:41234/k3y/';
    setBridge(bridge);
    expect(mediaUrl('http://127.0.0.1:8080/cdn/orbita/hero.webp')).toBe('media://localhost/orbita%2Fhero.webp');
    expect(videoUrl('http://127.0.0.1:8080/cdn/orbita/trailer.webm')).toBe(
      'http://127.0.0.1:41234/k3y/orbita%2Ftrailer.webm',
    );
    expect(avatarUrl('volpe')).toBe('http://127.0.0.1:8080/cdn/volpe/icona.webp');
    expect(mediaUrl(`${CDN_ROOT}tetra/logo.svg`)).toBe('');
  });
});

describe('videoUrl', () => {
  afterEach(() => setBridge(null));

  it('plays from the loopback address the shell announces', () => {
    const bridge = new FakeBridge();
    bridge.videoBase = 'http://127.0.0.1:41234/k3y/';
    setBridge(bridge);
    expect(videoUrl(`${ROOT}tetra/trailer.webm`, ROOT)).toBe('http://127.0.0.1:41234/k3y/tetra%2Ftrailer.webm');
    expect(videoUrl('https://elsewhere.example/v.webm', ROOT)).toBe('');
    expect(videoUrl(ROOT, ROOT)).toBe('');
  });

  it('falls back to the media scheme without one', () => {
    setBridge(new FakeBridge());
    expect(videoUrl(`${ROOT}tetra/trailer.webm`, ROOT)).toBe('media://localhost/tetra%2Ftrailer.webm');
  });
});

describe('avatarUrl', () => {
  it.each([
    ['an avatar id', 'volpe', `${ROOT}volpe/icona.webp`, 'media://localhost/volpe%2Ficona.webp'],
    ['a game slug', 'lumen-drift', `${ROOT}lumen-drift/icona.webp`, 'media://localhost/lumen-drift%2Ficona.webp'],
    ['an empty id', '', '', ''],
    ['no id', null, '', ''],
    ['a number', 7, '', ''],
  ] as const)('%s', (_name, id, address, media) => {
    expect(avatarUrl(id, ROOT)).toBe(address);
    expect(mediaUrl(avatarUrl(id, ROOT), ROOT)).toBe(media);
  });

  it('uses the root that mediaUrl strips', () => {
    expect(mediaUrl(avatarUrl('volpe'))).toBe('media://localhost/volpe%2Ficona.webp');
  });
});
