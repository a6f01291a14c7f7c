// The launcher's outline icons: one stroked path each in a 24 by 24 box,
// drawn for a 2 px round-capped stroke in the current text colour. Kept as
// path data rather than files so that an icon costs no request and takes
// its colour from the text around it.

export const ICONS = {
  library: 'M3 4h4v16H3zM9 4h4v16H9zM14.4 5.4l3.8-1.2 4.4 14.3-3.8 1.2z',
  compass: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM15.5 8.5l-2 5-5 2 2-5z',
  download: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  settings:
    'M19.13 10.03L21.67 10.44L21.67 13.56L19.13 13.97L18.44 15.65L19.95 17.74L17.74 19.95L15.65 18.44L13.97 19.13L13.56 21.67L10.44 21.67L10.03 19.13L8.35 18.44L6.26 19.95L4.05 17.74L5.56 15.65L4.87 13.97L2.33 13.56L2.33 10.44L4.87 10.03L5.56 8.35L4.05 6.26L6.26 4.05L8.35 5.56L10.03 4.87L10.44 2.33L13.56 2.33L13.97 4.87L15.65 5.56L17.74 4.05L19.95 6.26L18.44 8.35ZM12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
  play: 'M7.5 4.8v14.4a.8.8 0 0 0 1.2.7l11.4-7.2a.8.8 0 0 0 0-1.4L8.7 4.1a.8.8 0 0 0-1.2.7z',
  pause: 'M8 5v14M16 5v14',
  search: 'M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM16 16l4.5 4.5',
  grid: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z',
  volume: 'M4 9h4l5-4v14l-5-4H4zM16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12',
  mute: 'M4 9h4l5-4v14l-5-4H4zM16.5 9.5l5 5M21.5 9.5l-5 5',
  expand: 'M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5',
  filter: 'M4 5h16l-6 7.5V19l-4 2v-8.5z',
  chevron: 'M9 5l7 7-7 7',
  calendar: 'M5 6h14a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1zM4 10h16M8 3v5M16 3v5',
  clock: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM12 7v5l3.5 2',
  link: 'M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1.2 1.2M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1.2-1.2',
  bell: 'M6 16v-5a6 6 0 0 1 12 0v5l1.5 2h-15zM10 20.5a2.2 2.2 0 0 0 4 0',
  users: 'M9 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7zM2.5 20a6.5 6.5 0 0 1 13 0M16 4.3a3.5 3.5 0 0 1 0 6.4M18.5 14a6.5 6.5 0 0 1 3.5 6',
  user_plus: 'M10 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7zM3.5 20a6.5 6.5 0 0 1 13 0M19 8v6M16 11h6',
  copy: 'M9 9h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V10a1 1 0 0 1 1-1zM5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1',
  trophy: 'M8 4h8v5a4 4 0 0 1-8 0zM8 6H5a3 3 0 0 0 3 4M16 6h3a3 3 0 0 1-3 4M12 13v4M8.5 20.5h7M10 17h4v3.5h-4z',
  chat: 'M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-8l-5 4v-4H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z',
  x: 'M6 6l12 12M18 6L6 18',
  folder: 'M3 7a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z',
  external: 'M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5',
  swords: 'M4 4l11 11M13.5 16.5l3-3M15 15l5 5M20 4L9 15M10.5 16.5l-3-3M9 15l-5 5',
  globe: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM3 12h18M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9M12 3c-2.5 2.5-3.8 5.5-3.8 9s1.3 6.5 3.8 9',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  cloud: 'M7 19a4.5 4.5 0 0 1-.6-9A6 6 0 0 1 18 9.5a4.8 4.8 0 0 1-.5 9.5z',
  alert: 'M10.3 4.9a2 2 0 0 1 3.4 0l7.4 12.6a2 2 0 0 1-1.7 3H4.6a2 2 0 0 1-1.7-3zM12 9.5v4.5M12 17.2v.3',
  back: 'M19 12H5M11 6l-6 6 6 6',
  refresh: 'M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5',
  user: 'M12 12a4 4 0 1 0 0-8a4 4 0 1 0 0 8zM4.5 20.5a7.5 7.5 0 0 1 15 0',
  trash: 'M4 7h16M9 7V4.5h6V7M6 7l1 13h10l1-13M10 11v5.5M14 11v5.5',
  shield: 'M12 3l8 3v6c0 4.5-3.4 8-8 9-4.6-1-8-4.5-8-9V6zM8.5 12l2.5 2.5 4.5-4.5',
  wifi_off:
    'M3 3l18 18M8.5 16a5 5 0 0 1 7 0M5 12.5a10 10 0 0 1 4-2.3M14.5 10.3a10 10 0 0 1 4.5 2.2M2 9a15 15 0 0 1 4.5-2.8M10.5 5.1A15 15 0 0 1 22 9M12 19.5v.5',
  more: 'M5 12h1M11.5 12h1M18 12h1',
  gamepad:
    'M7 8h10a4.5 4.5 0 0 1 4.4 5.4l-.9 4.3a2.3 2.3 0 0 1-4 1L14.5 16h-5l-2 2.7a2.3 2.3 0 0 1-4-1l-.9-4.3A4.5 4.5 0 0 1 7 8zM8 11v3M6.5 12.5h3M15 12h.5M17.5 13.5h.5',
} as const satisfies Record<string, string>;

export type IconName = keyof typeof ICONS;

/** The path of a named icon; an unknown name draws nothing. */
export function iconPath(name: string): string {
  return Object.hasOwn(ICONS, name) ? ICONS[name as IconName] : '';
}
