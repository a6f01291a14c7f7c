// Which counts take the singular.
//
// Italian, English, German and Spanish use the singular for exactly one.
// French uses it for zero and one as well ("0 résultat", "1 résultat", and
// also for 1.5, which never comes up here but keeps the rule the CLDR one).
// The text tables call this instead of testing `n === 1` themselves, so a
// French sentence cannot slip into the English rule by copy and paste.

import type { Lang } from './languages';

export function isOne(lang: Lang, n: number): boolean {
  if (lang === 'fr') return Math.abs(n) < 2;
  return n === 1;
}
