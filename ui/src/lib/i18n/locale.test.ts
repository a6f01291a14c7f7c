import { afterEach, describe, expect, it } from 'vitest';
import { formatDate, formatMegabytes, languageName, platformLabel } from './locale';

const NNB = '\u202f';

describe('formatDate', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ['it', '1 marzo 2026'],
    ['en', '1 March 2026'],
    ['de', '1. März 2026'],
    ['fr', '1 mars 2026'],
    ['es', '1 de marzo de 2026'],
  ])('shows the calendar date 2026-03-01 in %s as %s', (lang, text) => {
    expect(formatDate(lang, '2026-03-01')).toBe(text);
  });

  it.each(['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/Los_Angeles', 'Europe/Rome', 'Asia/Tokyo'])(
    'shows a calendar date on its own day in %s',
    (tz) => {
      process.env.TZ = tz;
      expect(formatDate('en', '2026-03-01')).toBe('1 March 2026');
    },
  );

  it('reads a date and time as such, with the options given', () => {
    const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' };
    expect(formatDate('en', '2026-03-01T23:30:00Z', options)).toBe('1 March 2026');
    expect(formatDate('it', '2026-12-31T12:00:00+01:00', { month: 'long', timeZone: 'UTC' })).toBe('dicembre');
  });

  it.each([[''], [null], [undefined], ['yesterday'], ['2026-13-45'], ['2026/03/01'], ['not a date at all']])(
    'gives an empty text for %s',
    (text) => {
      expect(formatDate('en', text)).toBe('');
    },
  );
});

describe('formatMegabytes', () => {
  it.each([
    ['en', 0, '0 MB'],
    ['en', 512, '512 MB'],
    ['en', 1023, '1,023 MB'],
    ['de', 1023, '1.023 MB'],
    ['fr', 1023, `1${NNB}023${NNB}Mo`],
    ['en', 1024, '1 GB'],
    ['en', 1536, '1.5 GB'],
    ['it', 1536, '1,5 GB'],
    ['en', 16384, '16 GB'],
    ['en', 20000, '19.5 GB'],
    ['en', null, ''],
    ['en', undefined, ''],
  ] as const)('%s %s is "%s"', (lang, mb, text) => {
    expect(formatMegabytes(lang, mb)).toBe(text);
  });
});

describe('languageName', () => {
  it.each([
    ['it', 'en', 'Inglese'],
    ['en', 'it', 'Italian'],
    ['de', 'fr', 'Französisch'],
    ['fr', 'de', 'Allemand'],
    ['es', 'pt', 'Portugués'],
    ['en', 'qaa', 'qaa'],
    ['en', 'zz', 'zz'],
    ['en', 'not a code!', 'not a code!'],
    ['en', '', ''],
  ])('in %s, %s is "%s"', (lang, code, name) => {
    expect(languageName(lang, code)).toBe(name);
  });
});

describe('platformLabel', () => {
  it.each([
    ['windows-x64', 'Windows'],
    ['windows-arm64', 'Windows ARM'],
    ['linux-x64', 'Linux'],
    ['linux-arm64', 'Linux ARM'],
    ['macos-x64', 'macOS'],
    ['macos-arm64', 'macOS'],
    ['macos-universal', 'macOS'],
    ['linux-riscv64', 'linux-riscv64'],
    ['toString', 'toString'],
  ])('%s is %s', (platform, label) => {
    expect(platformLabel(platform)).toBe(label);
  });
});

