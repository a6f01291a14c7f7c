import { describe, expect, it } from 'vitest';
import { en } from '../../lib/i18n/en';
import {
  achievementRows,
  orderAchievements,
  readAchievements,
  unlockedShare,
  type Achievement,
  type MyAchievements,
} from './achievements';

const t = en.ui;

const item = (id: string, extra: Partial<Achievement> = {}): Achievement => ({
  id,
  title: `Title ${id}`,
  description: `About ${id}`,
  hidden: false,
  icon_url: `https://cdn/${id}.png`,
  icon_locked_url: `https://cdn/${id}-locked.png`,
  percent: null,
  points: 10,
  ...extra,
});

const mine = (extra: Partial<MyAchievements> = {}): MyAchievements => ({ achievements: [], progress: [], points: 0, ...extra });

describe('readAchievements', () => {
  it('reads the reply and leaves out what it cannot use', () => {
    const data = readAchievements({
      all: { items: [item('a'), { title: 'no id' }, 7, item('b'), item('a', { title: 'again' })], points: 120 },
      mine: { achievements: [{ id: 'a', unlocked_at: '2026-12-01T10:00:00Z' }, { unlocked_at: 'x' }], progress: [{ id: 'b', value: '3', max: 10 }], points: 'many' },
    });
    expect(data.items.map((i) => i.id)).toEqual(['a', 'b']);
    expect(data.items[0].title).toBe('Title a');
    expect(data.points).toBe(120);
    expect(data.mine?.achievements.map((u) => u.id)).toEqual(['a']);
    expect(data.mine?.progress).toEqual([{ id: 'b', value: 0, max: 10 }]);
    expect(data.mine?.points).toBe(0);
  });

  it.each([null, 'x', {}, { all: null, mine: 5 }, { all: { items: {} } }])('copes with %j', (reply) => {
    expect(readAchievements(reply)).toEqual({ items: [], points: 0, mine: null });
  });
});

describe('orderAchievements', () => {
  it('puts the latest unlock first and keeps the store order after the unlocked ones', () => {
    const items = ['a', 'b', 'c', 'd', 'e'].map((id) => item(id));
    const my = mine({
      achievements: [
        { id: 'd', unlocked_at: '2026-12-01T10:00:00Z' },
        { id: 'b', unlocked_at: '2026-12-20T10:00:00Z' },
      ],
    });
    expect(orderAchievements(items, my).map((i) => i.id)).toEqual(['b', 'd', 'a', 'c', 'e']);
    expect(orderAchievements(items, null).map((i) => i.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('achievementRows', () => {
  const unlockedAt = '2026-12-20T10:00:00Z';
  const row = (it: Achievement, my: MyAchievements | null) => achievementRows([it], my, t, 'en')[0];

  it('keeps a secret until it is unlocked, then shows its own words', () => {
    const secret = item('s', { hidden: true, icon_locked_url: null });
    expect(row(secret, mine())).toMatchObject({ on: false, title: t.ach_hidden, description: t.ach_hidden_desc, icon: 'shield', iconUrl: null });
    const unlocked = row(secret, mine({ achievements: [{ id: 's', unlocked_at: unlockedAt, title: 'Night owl' }] }));
    expect(unlocked).toMatchObject({ on: true, title: 'Night owl', description: 'About s', icon: 'check', iconUrl: 'https://cdn/s.png' });
    expect(unlocked.when).toBe(new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric' }).format(new Date(unlockedAt)));
  });

  const cases: { name: string; item: Achievement; mine: MyAchievements | null; expected: Record<string, unknown> }[] = [
    { name: 'locked: the locked picture', item: item('a'), mine: null, expected: { iconUrl: 'https://cdn/a-locked.png', icon: 'gamepad', when: null } },
    {
      name: 'unlocked: the unlock’s own picture first',
      item: item('a'),
      mine: mine({ achievements: [{ id: 'a', unlocked_at: unlockedAt, icon_url: 'https://cdn/gold.png' }] }),
      expected: { iconUrl: 'https://cdn/gold.png', progress: null },
    },
    { name: 'the title falls back to the id', item: item('a', { title: '', description: null }), mine: null, expected: { title: 'a', description: '' } },
    {
      name: 'under way: a bar and value/max',
      item: item('a'),
      mine: mine({ progress: [{ id: 'a', value: 3, max: 12 }] }),
      expected: { progress: { label: '3/12', percent: 25 }, when: '3/12' },
    },
    {
      name: 'a progress of zero max draws an empty bar',
      item: item('a'),
      mine: mine({ progress: [{ id: 'a', value: 3, max: 0 }] }),
      expected: { progress: { label: '3/0', percent: 0 } },
    },
    {
      name: 'unlocked: no bar even with progress',
      item: item('a'),
      mine: mine({ achievements: [{ id: 'a', unlocked_at: unlockedAt }], progress: [{ id: 'a', value: 3, max: 12 }] }),
      expected: { progress: null },
    },
    { name: 'the share with one decimal at most', item: item('a', { percent: 12.345 }), mine: null, expected: { share: t.ach_percent('12.3') } },
    { name: 'a whole share', item: item('a', { percent: 50 }), mine: null, expected: { share: t.ach_percent('50') } },
  ];
  it.each(cases)('$name', ({ item: it, mine: my, expected }) => {
    expect(row(it, my)).toMatchObject(expected);
  });

  it('formats the share in the interface language', () => {
    expect(achievementRows([item('a', { percent: 12.5 })], null, t, 'de')[0].share).toBe(t.ach_percent('12,5'));
  });
});

describe('unlockedShare', () => {
  it('counts the unlocks of listed achievements', () => {
    const items = ['a', 'b', 'c', 'd'].map((id) => item(id));
    const my = mine({ achievements: [{ id: 'a', unlocked_at: 'x' }, { id: 'gone', unlocked_at: 'y' }] });
    expect(unlockedShare(items, my)).toEqual({ unlocked: 1, percent: 25 });
    expect(unlockedShare([], my)).toEqual({ unlocked: 0, percent: 0 });
  });
});
