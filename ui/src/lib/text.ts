// Matching texts the way people type them: without accents and without case.
//
// Someone looking for "Pokémon" types "pokemon"; someone naming a collection
// "Café" should be told that "cafe" exists. Folding takes the canonical
// decomposition, drops every combining mark and lower-cases what is left, so
// both sides compare equal. Highlighting folds the title one code point at a
// time and remembers where each folded unit came from, so the match can be
// marked on the title as it is written, accents included.

/** NFD, combining marks removed, lower case. */
export function foldText(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export interface Segment {
  t: string;
  on: boolean;
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

/** Whether the folded text has a word start at unit index `i`. */
function startsWord(folded: string, i: number): boolean {
  if (i === 0) return true;
  let start = i - 1;
  const low = folded.charCodeAt(start);
  if (low >= 0xdc00 && low <= 0xdfff && start > 0) start--;
  return !WORD_CHAR.test(folded.slice(start, i));
}

/**
 * The text in segments with the match of `query` marked. A match at a word
 * start wins over an earlier one inside a word ("ring" in "Bring the Ring"
 * marks the second); with no word start, the first match counts.
 */
export function highlight(text: string, query: string): Segment[] {
  const whole: Segment[] = [{ t: text, on: false }];
  const q = foldText(query.trim());
  if (q === '') return whole;

  const points = Array.from(text);
  const folds = points.map(foldText);
  let folded = '';
  const origin: number[] = [];
  folds.forEach((f, index) => {
    folded += f;
    for (let k = 0; k < f.length; k++) origin.push(index);
  });

  let match = -1;
  for (let at = folded.indexOf(q); at !== -1; at = folded.indexOf(q, at + 1)) {
    if (match === -1) match = at;
    if (startsWord(folded, at)) {
      match = at;
      break;
    }
  }
  if (match === -1) return whole;

  const first = origin[match];
  let last = origin[match + q.length - 1];
  // Combining marks written apart from their letter fold to nothing; they
  // stay with the letter they sit on instead of falling outside the mark.
  while (last + 1 < points.length && folds[last + 1] === '') last++;

  return [
    { t: points.slice(0, first).join(''), on: false },
    { t: points.slice(first, last + 1).join(''), on: true },
    { t: points.slice(last + 1).join(''), on: false },
  ].filter((s) => s.t !== '');
}
