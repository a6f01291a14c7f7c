import { describe, expect, it } from 'vitest';
import { ICONS, iconPath } from './icons';

describe('icons', () => {
  it('has the 38 named icons, each one path in the 24 box', () => {
    const names = Object.keys(ICONS);
    expect(names).toEqual([
      'library', 'compass', 'download', 'settings', 'play', 'pause', 'search', 'grid', 'volume', 'mute',
      'expand', 'filter', 'chevron', 'calendar', 'clock', 'link', 'bell', 'users', 'user_plus', 'copy',
      'trophy', 'chat', 'x', 'folder', 'external', 'swords', 'globe', 'check', 'cloud', 'alert', 'back',
      'refresh', 'user', 'trash', 'shield', 'wifi_off', 'more', 'gamepad',
    ]);
    for (const d of Object.values(ICONS)) expect(d).toMatch(/^M[-0-9.,a-zA-Z ]+$/);
  });

  it('draws nothing for an unknown name', () => {
    expect(iconPath('nope')).toBe('');
    expect(iconPath('toString')).toBe('');
    expect(iconPath('play')).toBe(ICONS.play);
  });
});
