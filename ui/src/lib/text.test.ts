import { describe, expect, it } from 'vitest';
import { foldText, highlight, type Segment } from './text';

describe('foldText', () => {
  it.each([
    ['Pokémon', 'pokemon'],
    ['ÉCOLE', 'ecole'],
    ['Ångström', 'angstrom'],
    ['Çà et là', 'ca et la'],
    ['e\u0301', 'e'],
    ['Straße', 'straße'],
    ['İstanbul', 'istanbul'],
    ['RPG', 'rpg'],
    ['', ''],
  ])('%s folds to %s', (text, folded) => {
    expect(foldText(text)).toBe(folded);
  });
});

const off = (t: string): Segment => ({ t, on: false });
const on = (t: string): Segment => ({ t, on: true });

describe('highlight', () => {
  it.each<[string, string, string, Segment[]]>([
    ['an accented title, a plain query', 'Pokémon Quest', 'pokemon', [on('Pokémon'), off(' Quest')]],
    ['an accent inside the match', 'Café Racer', 'cafe', [on('Café'), off(' Racer')]],
    ['a separate combining mark', 'Cafe\u0301 Noir', 'cafe', [on('Cafe\u0301'), off(' Noir')]],
    ['an accented first letter', 'Élan', 'e', [on('É'), off('lan')]],
    ['a later word start over an earlier inner match', 'Bring the Ring', 'ring', [off('Bring the '), on('Ring')]],
    ['no word start: the first match', 'Thunderstorm', 'storm', [off('Thunder'), on('storm')]],
    ['a hyphen starts a word', 'x-ray Ray', 'ray', [off('x-'), on('ray'), off(' Ray')]],
    ['a digit does not', '12 Monkeys', '2', [off('1'), on('2'), off(' Monkeys')]],
    ['the query trimmed and folded', 'Tetra', '  TET ', [on('Tet'), off('ra')]],
    ['after an emoji', '🎮 Play', 'play', [off('🎮 '), on('Play')]],
    ['the whole text', 'Tetra', 'tetra', [on('Tetra')]],
    ['an empty query', 'Tetra', '', [off('Tetra')]],
    ['a blank query', 'Tetra', '   ', [off('Tetra')]],
    ['no match', 'Tetra', 'zzz', [off('Tetra')]],
    ['an empty text', '', 'a', [off('')]],
  ])('%s', (_, text, query, segments) => {
    const result = highlight(text, query);
    expect(result).toEqual(segments);
    expect(result.map((s) => s.t).join('')).toBe(text);
  });
});
