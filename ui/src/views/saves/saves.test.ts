import { describe, expect, it } from 'vitest';
import { UiTexts } from '../../lib/i18n';
import type { SavesConflict } from '../../lib/store.svelte';
import {
  dialogChoices,
  filesLine,
  panelActions,
  playLater,
  resolveConflict,
  saveTime,
  savesLine,
  savesPlatform,
  type ConflictStore,
  type SaveStatus,
} from './saves';

const CLOUD = { files: 2, size: 2_400_000, saved_at: 1_766_750_400, platform: 'windows-x64', previous: null };

function status(extra: Partial<SaveStatus> = {}): SaveStatus {
  return { declared: true, state: 'synced', alert: null, cloud: CLOUD, local_files: 3, local_bytes: 1_500_000, local_modified: 1_766_750_000, ...extra };
}

describe('the status line', () => {
  it.each([
    ['in step', status(), null, 'saves_synced', false, 'check'],
    ['cloud full while in step', status({ alert: 'full' }), null, 'saves_full', true, 'check'],
    ['too big by the alert', status({ state: 'to_upload', alert: 'too_big' }), null, 'saves_too_big', true, 'alert'],
    ['pending by the game’s alert', status({ state: 'to_upload' }), 'pending', 'saves_pending', false, null],
    ['the status’ alert before the game’s', status({ state: 'to_upload', alert: 'pending' }), 'full', 'saves_pending', false, null],
    ['full by the game’s alert', status({ state: 'to_upload' }), 'full', 'saves_full', true, 'alert'],
    ['off', status({ state: 'off' }), null, 'saves_off', false, null],
    ['offline', status({ state: 'offline' }), null, 'saves_offline', false, null],
    ['too big by the state', status({ state: 'too_big' }), null, 'saves_too_big', true, 'alert'],
    ['empty', status({ state: 'empty', cloud: null }), null, 'saves_empty', false, null],
    ['to upload', status({ state: 'to_upload' }), null, 'saves_to_upload', false, null],
    ['to download', status({ state: 'to_download' }), null, 'saves_to_download', false, null],
    ['a conflict, whose alert has no line of its own', status({ state: 'conflict', alert: 'conflict' }), null, 'saves_conflict', true, 'alert'],
    ['a state of the future', status({ state: 'zipping' }), null, 'saves_synced', false, null],
  ] as const)('%s', (_name, s, gameAlert, key, warning, icon) => {
    expect(savesLine(s, gameAlert)).toEqual({ key, warning, icon });
  });
});

describe('the panel’s actions', () => {
  it.each([
    ['off', status({ state: 'off' }), false, false, 'enable'],
    ['a conflict', status({ state: 'conflict' }), false, false, 'choose'],
    ['a conflict while running (its button disabled)', status({ state: 'conflict' }), true, false, 'choose'],
    ['a cloud save', status(), false, false, 'cloud'],
    ['a cloud save, confirming', status(), false, true, 'confirm_delete'],
    ['a cloud save while running', status(), true, false, 'none'],
    ['no cloud save', status({ state: 'to_upload', cloud: null }), false, false, 'none'],
  ] as const)('%s', (_name, s, running, confirming, actions) => {
    expect(panelActions(s, running, confirming)).toBe(actions);
  });
});

describe('formatting', () => {
  it.each([
    ['windows-x64', 'Windows'],
    ['windows-arm64', 'Windows'],
    ['linux-x64', 'Linux'],
    ['macos-universal', 'macOS'],
    ['haiku-x64', 'haiku-x64'],
    [null, ''],
  ] as const)('platform %s is "%s"', (platform, label) => {
    expect(savesPlatform(platform)).toBe(label);
  });

  it('shows a save time as a medium date and a short time, in the language', () => {
    const at = Date.UTC(2026, 2, 1, 12, 0) / 1000;
    const local = new Date(at * 1000);
    expect(saveTime(at, 'en')).toBe(new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' }).format(local));
    expect(saveTime(at, 'de')).toContain('2026');
    expect(saveTime(null, 'en')).toBe('');
  });

  it('counts files and bytes', () => {
    expect(filesLine(UiTexts.en, 1, 1_500_000, 'en')).toBe('1 file · 1.5 MB');
    expect(filesLine(UiTexts.it, 3, 1_500_000, 'it')).toBe('3 file · 1,5 MB');
  });
});

describe('the conflict dialog’s choices', () => {
  it.each([
    ['loading', null, false, { slug: 'a', play: true }, { keepLocal: false, useCloud: false, later: true }],
    ['both sides', status(), false, { slug: 'a', play: true }, { keepLocal: true, useCloud: true, later: true }],
    ['from the panel', status(), false, { slug: 'a', play: false }, { keepLocal: true, useCloud: true, later: false }],
    ['busy', status(), true, { slug: 'a', play: true }, { keepLocal: false, useCloud: false, later: true }],
    ['no local files', status({ local_files: 0 }), false, { slug: 'a', play: false }, { keepLocal: false, useCloud: true, later: false }],
    ['no cloud save', status({ cloud: null }), false, { slug: 'a', play: false }, { keepLocal: true, useCloud: false, later: false }],
  ] as const)('%s', (_name, s, busy, conflict, choices) => {
    expect(dialogChoices(s, busy, conflict)).toEqual(choices);
  });

  function store(conflict: SavesConflict | null, reply: unknown) {
    const log: string[] = [];
    const s: ConflictStore = {
      savesConflict: conflict,
      async run(cmd, args) {
        log.push(`${cmd} ${JSON.stringify(args)}`);
        return reply as never;
      },
      async play(slug, senza = false) {
        log.push(`play ${slug} ${senza}`);
      },
    };
    return { s, log };
  }

  it.each([
    ['keep local after a refused launch', 'local', true, ['saves_resolve {"slug":"orbita","choice":"local"}', 'play orbita false']],
    ['use the cloud after a refused launch', 'cloud', true, ['saves_resolve {"slug":"orbita","choice":"cloud"}', 'play orbita false']],
    ['use the cloud from the panel: only restores', 'cloud', false, ['saves_resolve {"slug":"orbita","choice":"cloud"}']],
  ] as const)('%s', async (_name, choice, play, log) => {
    const t = store({ slug: 'orbita', play }, status());
    expect(await resolveConflict(t.s, choice)).toBe(true);
    expect(t.log).toEqual(log);
    expect(t.s.savesConflict).toBeNull();
  });

  it('stays open when the choice fails, and does nothing without a conflict', async () => {
    const t = store({ slug: 'orbita', play: true }, undefined);
    expect(await resolveConflict(t.s, 'local')).toBe(false);
    expect(t.s.savesConflict).toEqual({ slug: 'orbita', play: true });
    expect(t.log).toEqual(['saves_resolve {"slug":"orbita","choice":"local"}']);
    const none = store(null, status());
    expect(await resolveConflict(none.s, 'local')).toBe(false);
    expect(none.log).toEqual([]);
  });

  it('plays now without the saves check and closes', async () => {
    const t = store({ slug: 'orbita', play: true }, null);
    await playLater(t.s);
    expect(t.log).toEqual(['play orbita true']);
    expect(t.s.savesConflict).toBeNull();
  });
});
