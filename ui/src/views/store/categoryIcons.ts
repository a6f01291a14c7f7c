// The store's category glyphs, by the icon key the API sends: outline paths
// in a 24 by 24 box, drawn at a 1.75 px stroke. A key the table does not
// know draws the pinball.

export const CATEGORY_GLYPHS: Readonly<Record<string, string>> = {
  bolt: 'M13 3L5 14h6l-1 7 8-11h-6z',
  crosshair: 'M12 4a8 8 0 1 0 0 16a8 8 0 1 0 0-16zM12 2v5M12 17v5M2 12h5M17 12h5',
  joystick: 'M12 4a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5zM12 9v6M5 15h14a1 1 0 0 1 1 1v3a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1v-3a1 1 0 0 1 1-1z',
  chess: 'M4 8l4 4 4-7 4 7 4-4-2 10H6zM6 21h12',
  gauge: 'M4 16a8 8 0 1 1 16 0M12 16l4-5M4 16h2M18 16h2',
  flame: 'M12 3c1 4 6 6 6 11a6 6 0 0 1-12 0c0-3 2-4 2-7 2 1 3 3 3 5 1-2 1-6 1-9z',
  dice: 'M3 9h8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1v-8a1 1 0 0 1 1-1zM12.5 5.5l5.8-1.6a1 1 0 0 1 1.2.7l2 7.3a1 1 0 0 1-.7 1.2L15 14.6M7 14h.01M17 8h.01',
  pinball: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM12 11a1 1 0 1 0 0 2a1 1 0 1 0 0-2z',
  ball: 'M8 4h8v5a4 4 0 0 1-8 0zM8 6H5a3 3 0 0 0 3 4M16 6h3a3 3 0 0 1-3 4M12 13v4M8.5 20.5h7',
  compass: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM15.5 8.5l-2 5-5 2 2-5z',
  puzzle: 'M5 8h3a2 2 0 1 1 4 0h3v3a2 2 0 1 1 0 4v3h-3a2 2 0 1 0-4 0H5v-3a2 2 0 1 0 0-4z',
  wrench: 'M15 4a5 5 0 0 0-4.6 6.9L4 17.3 6.7 20l6.4-6.4A5 5 0 0 0 20 9l-3 1-2-2 1-3a5 5 0 0 0-1-1z',
  scroll: 'M7 4h11a2 2 0 0 1 0 4h-1v10a2 2 0 0 1-2 2H6a2 2 0 0 1 0-4h1zM10 9h4M10 13h4',
  plane: 'M2 13l8-2 4-8h2l-2 8 6 1 2-2h1l-1 4 1 4h-1l-2-2-6 1 2 8h-2l-4-8-8-2z',
  shield: 'M12 3l8 3v6c0 4.5-3.4 8-8 9-4.6-1-8-4.5-8-9V6z',
  gear: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1',
  planet: 'M12 7a5 5 0 1 0 0 10a5 5 0 1 0 0-10zM7.5 14.5C3.5 17 2 19 3 20s4-.5 8.5-3.5 8-6.5 9.5-8.5-1-2.5-4-.5',
  pixel: 'M4 4h4v4H4zM10 4h4v4h-4zM16 4h4v4h-4zM4 10h4v4H4zM10 10h4v4h-4zM16 10h4v4h-4zM4 16h4v4H4zM10 16h4v4h-4zM16 16h4v4h-4z',
  person: 'M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8zM4.5 21a7.5 7.5 0 0 1 15 0',
  people: 'M9 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7zM2.5 20a6.5 6.5 0 0 1 13 0M16 4.3a3.5 3.5 0 0 1 0 6.4M18.5 14a6.5 6.5 0 0 1 3.5 6',
  versus: 'M4 4l10 10M4 4h4M4 4v4M20 4L10 14M20 4h-4M20 4v4M7 14l3 3-3 3-3-3zM17 14l-3 3 3 3 3-3z',
  lan: 'M9 3h6v5H9zM3 16h6v5H3zM15 16h6v5h-6zM12 8v4M6 16v-4h12v4',
  'globe-people': 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9M12 3c-2.5 2.5-3.5 5.5-3.5 9s1 6.5 3.5 9',
  'globe-versus': 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9M12 3c-2.5 2.5-3.5 5.5-3.5 9s1 6.5 3.5 9',
  gamepad: 'M7 8h10a5 5 0 0 1 4.9 6l-.6 3a2.5 2.5 0 0 1-4.3 1.2L15 16H9l-2 2.2A2.5 2.5 0 0 1 2.7 17l-.6-3A5 5 0 0 1 7 8zM7 11v3M5.5 12.5h3M15.5 12h.01M17.5 13.5h.01',
  split: 'M4 4h7v16H4zM13 4h7v16h-7z',
  trophy: 'M8 4h8v5a4 4 0 0 1-8 0zM8 6H5a3 3 0 0 0 3 4M16 6h3a3 3 0 0 1-3 4M12 13v4M8.5 20.5h7M10 17h4v3.5h-4z',
  cloud: 'M7 18a4 4 0 0 1-.5-8 6 6 0 0 1 11.5 1.5A3.5 3.5 0 0 1 17.5 18z',
  'puzzle-plus': 'M4 14h7v7H4zM13 14h7v7h-7zM8.5 6h7v7h-7z',
  unlock: 'M5 11h14v10H5zM8 11V7a4 4 0 0 1 7.7-1.5M12 15v2',
  plug: 'M9 2v5M15 2v5M6 7h12v4a6 6 0 0 1-12 0zM12 17v5',
  cards: 'M12 3c3 4 7 6 7 10a3.5 3.5 0 0 1-6 2.5l1 4.5h-4l1-4.5A3.5 3.5 0 0 1 5 13c0-4 4-6 7-10z',
  browser: 'M4 4h16a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1zM3 9h18M6 6.5h.01M9 6.5h.01',
  castle: 'M4 21V8h3v2h2V8h2v2h2V8h2v2h2V8h3v13zM10 21v-4a2 2 0 0 1 4 0v4M3 21h18',
};

export function categoryGlyph(name: string | null | undefined): string {
  return (name && Object.hasOwn(CATEGORY_GLYPHS, name) ? CATEGORY_GLYPHS[name] : CATEGORY_GLYPHS.pinball) as string;
}
