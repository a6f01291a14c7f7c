import { describe, expect, it } from 'vitest';
import { LANGS, type Lang } from './languages';
import { FriendsTexts, NotificationTexts, StoreTexts, UiTexts, WelcomeTexts, errorText, loginTexts } from './tables';

// The keys of the interface, friends and notification tables, in the order
// the system lists them; the store and welcome tables carry only the entries
// the launcher shows (and the store's one French plural example besides).
const UI_KEYS = [
  'motto', 'nav_library', 'nav_store', 'nav_downloads', 'nav_settings', 'back', 'signin', 'signup_hint',
  'signin_body', 'signin_browser', 'signin_waiting', 'signin_cancel', 'session_expired', 'signout',
  'signed_offline', 'login_ok_title', 'login_ok_body', 'login_error_title', 'login_error_body',
  'library_title', 'library_empty', 'library_installed_only', 'library_all', 'open_store', 'details', 'play',
  'playing', 'install', 'update', 'get', 'in_library', 'go_to_game', 'search_recent', 'search_clear',
  'search_all', 'search_none', 'search_genres', 'search_titles', 'carousel_prev', 'carousel_next',
  'search_shortcut', 'search_remove', 'search_offline', 'search_count', 'dl_limit', 'dl_limit_body',
  'dl_no_limit', 'update_hours', 'update_hours_body', 'hours_from', 'hours_to', 'notifications',
  'notifications_body', 'news_notifications', 'news_notifications_body', 'lib_search', 'lib_sort',
  'sort_recent', 'sort_name', 'sort_size', 'lib_all_games', 'lib_hidden', 'lib_no_match', 'lib_clear_filters',
  'collections', 'collection_new', 'collection_full', 'collection_empty', 'collection_name',
  'collection_create', 'collection_rename', 'collection_delete', 'collection_delete_confirm',
  'collection_count', 'hide_game', 'show_game', 'hidden_note', 'store_search', 'see_all', 'all_catalog',
  'web_games', 'web_games_lead', 'play_in_browser', 'daily_challenge', 'opens_browser', 'load_more',
  'kind_all', 'kind_game', 'kind_app', 'kind_dlc', 'store_offline_title', 'store_offline_body', 'unmute',
  'mute', 'available_for', 'in_store', 'read', 'dlc_of', 'store_home', 'age_violence', 'age_bad_language',
  'age_fear', 'age_gambling', 'age_sex', 'age_drugs', 'age_discrimination', 'age_in_game_purchases', 'shown',
  'no_results_cta', 'open_lightbox', 'news_back', 'only_here', 'about_app', 'not_yet', 'not_in_library',
  'add_to_library', 'view_in_store', 'cancel', 'retry', 'uninstall', 'uninstall_confirm', 'uninstall_yes',
  'keep', 'open_folder', 'store_page', 'verify_files', 'st_not_installed', 'st_up_to_date', 'st_not_owned',
  'st_update', 'st_pending', 'st_unknown', 'ph_preparing', 'ph_queued', 'pause', 'resume', 'paused',
  'paused_hint', 'cancel_confirm', 'cancel_hint', 'dl_active', 'dl_queue', 'dl_paused', 'dl_updates',
  'dl_errors', 'pause_all', 'resume_all', 'queue_pos', 'ph_downloading', 'ph_verifying', 'ph_installing',
  'remaining', 'version', 'installed_version', 'play_time', 'last_played', 'ach_title', 'ach_summary',
  'ach_signin', 'ach_hidden', 'ach_hidden_desc', 'ach_percent', 'ach_all', 'ach_less', 'latest_version',
  'size', 'download_size', 'folder', 'source_cdn', 'update_note', 'about_game', 'gallery', 'downloads_title',
  'downloads_empty', 'downloads_auto', 'settings_title', 'language', 'language_system', 'auto_updates',
  'auto_updates_body', 'library_folder', 'library_folder_body', 'change', 'telemetry', 'telemetry_body',
  'account', 'manage_account', 'privacy', 'about', 'launcher_version', 'launcher_new', 'launcher_new_body',
  'launcher_manual_body', 'launcher_download', 'launcher_old_title', 'launcher_old_body', 'launcher_store',
  'launcher_update', 'launcher_updating', 'keychain_missing', 'err_launcher_update', 'consent_title',
  'consent_body', 'consent_what', 'consent_items', 'consent_never', 'consent_keep', 'consent_yes',
  'consent_no', 'consent_on', 'consent_off', 'err_offline', 'err_unauthorized', 'err_email_unverified',
  'err_forbidden', 'err_not_owned', 'err_not_found', 'err_too_many_requests', 'err_verification',
  'err_rollback', 'err_no_space', 'cloud_saves', 'cloud_saves_body', 'saves_off', 'saves_off_note',
  'saves_enable', 'saves_synced', 'saves_to_upload', 'saves_to_download', 'saves_empty', 'saves_offline',
  'saves_conflict', 'saves_too_big', 'saves_full', 'saves_pending', 'saves_here', 'saves_cloud', 'saves_files',
  'saves_none', 'saves_choose', 'saves_use_cloud', 'saves_keep_local', 'saves_later', 'saves_conflict_title',
  'saves_conflict_body', 'saves_conflict_safe', 'saves_previous', 'saves_delete', 'saves_delete_confirm',
  'err_saves', 'err_saves_conflict', 'err_running', 'err_busy', 'err_cancelled', 'err_generic', 'err_io',
  'err_server', 'dismiss', 'hint_select', 'hint_back', 'hint_sections',
];
const FRIENDS_KEYS = [
  'title', 'seo_description', 'intro_out', 'signin', 'your_code', 'code_hint', 'copy', 'copied', 'new_code',
  'new_code_confirm', 'add_title', 'add_label', 'add_button', 'add_requested', 'add_friends', 'add_not_found',
  'add_self', 'add_full', 'error', 'incoming', 'outgoing', 'accept', 'decline', 'cancel', 'friends',
  'friends_empty', 'status', 'playing_at', 'message', 'challenge', 'more', 'remove', 'remove_confirm', 'block',
  'block_confirm', 'report', 'report_title', 'report_reasons', 'report_done', 'unblock', 'blocked', 'msgs',
  'sent', 'messages', 'messages_empty', 'you', 'challenge_title', 'challenge_hint', 'challenge_sent',
  'challenges', 'challenges_empty', 'challenge_from', 'challenge_to', 'play_now', 'not_played', 'win', 'lose',
  'tie', 'points', 'activity', 'activity_empty', 'activity_line', 'settings', 'avatar', 'presence',
  'presence_opts', 'presence_hint', 'share', 'new_badge', 'nav_label', 'ago_min', 'ago_h', 'ago_d',
  'launcher_hint',
];
const NOTIFICATION_KEYS = [
  'title', 'open', 'empty', 'all_read', 'more', 'error', 'request', 'accepted', 'message', 'messages',
  'challenge', 'achievement', 'news', 'nickname', 'email', 'someone', 'system_title', 'system_hint', 'kinds',
];
const STORE_SHOWN_KEYS = [
  'free', 'new_badge', 'coming_badge', 'discover', 'pause_video', 'play_video', 'home_new', 'home_coming',
  'home_news', 'home_genres', 'catalog_title', 'catalog_description', 'filters', 'kind_genre', 'kind_theme',
  'kind_mode', 'kind_feature', 'free_only', 'sort', 'sort_featured', 'sort_new', 'sort_name', 'results',
  'empty_title', 'empty_body', 'clear_filters', 'version', 'platform', 'updated', 'release_date', 'developer',
  'publisher', 'players', 'players_local', 'players_online', 'players_single', 'mode_single', 'mode_local',
  'mode_lan', 'mode_online', 'controller', 'controller_full', 'controller_partial', 'controller_none',
  'languages', 'lang_interface', 'lang_audio', 'lang_subtitles', 'requirements', 'minimum', 'recommended',
  'req_os', 'req_cpu', 'req_gpu', 'req_memory', 'req_storage', 'latest_update', 'about', 'features', 'dlc',
  'game_news', 'age', 'gallery', 'image_n', 'close', 'previous', 'next', 'not_available', 'download_hint',
  'official_site', 'community', 'coming_on', 'news_kind_announcement', 'news_kind_update', 'news_kind_event',
  'news_kind_devlog', 'news_kind_release', 'pinned', 'category_games',
];
const WELCOME_SHOWN_KEYS = [
  'title', 'lead', 'nick_label', 'nick_rules', 'nick_checking', 'nick_free', 'nick_taken', 'nick_invalid',
  'nick_reserved', 'nick_blocked', 'nick_save', 'saving', 'save_error',
];

const TABLES = [
  ['UiTexts', UiTexts],
  ['StoreTexts', StoreTexts],
  ['FriendsTexts', FriendsTexts],
  ['NotificationTexts', NotificationTexts],
  ['WelcomeTexts', WelcomeTexts],
] as const;

type Entry = string | readonly string[] | ((...args: never[]) => string) | { readonly [key: string]: string };

/** Every entry of a record as "path:kind", in order: text, list/n, fn/arity, nested keys. */
function shape(record: Record<string, Entry>, prefix = ''): string[] {
  return Object.entries(record).flatMap(([key, value]) => {
    const path = prefix + key;
    if (typeof value === 'string') return [`${path}:text`];
    if (typeof value === 'function') return [`${path}:fn/${value.length}`];
    if (Array.isArray(value)) return [`${path}:list/${value.length}`];
    return shape(value as Record<string, Entry>, `${path}.`);
  });
}

/** Every text a record can show, function entries called with sample numbers and a sample name. */
function texts(record: Record<string, Entry>): [string, string][] {
  return Object.entries(record).flatMap(([key, value]): [string, string][] => {
    if (typeof value === 'string') return [[key, value]];
    if (Array.isArray(value)) return value.map((t, i): [string, string] => [`${key}[${i}]`, t]);
    if (typeof value === 'function') {
      const call = value as (...args: unknown[]) => string;
      return [0, 1, 2, 5, 'Tetra'].map((sample): [string, string] => {
        const args = Array.from({ length: call.length }, () => sample);
        return [`${key}(${args.join(',')})`, call(...args)];
      });
    }
    return texts(value as Record<string, Entry>).map(([k, t]): [string, string] => [`${key}.${k}`, t]);
  });
}

const asRecord = (value: unknown) => value as Record<string, Entry>;

describe('text tables', () => {
  it.each(TABLES)('%s has the same entries, in the same order, with the same arities in every language', (_, table) => {
    const reference = shape(asRecord(table.it));
    for (const lang of LANGS) expect(shape(asRecord(table[lang])), lang).toEqual(reference);
  });

  it.each([
    ['UiTexts', UiTexts, UI_KEYS],
    ['StoreTexts', StoreTexts, ['players_month', ...STORE_SHOWN_KEYS]],
    ['FriendsTexts', FriendsTexts, FRIENDS_KEYS],
    ['NotificationTexts', NotificationTexts, NOTIFICATION_KEYS],
    ['WelcomeTexts', WelcomeTexts, WELCOME_SHOWN_KEYS],
  ] as const)('%s carries exactly the listed keys in their order', (_, table, keys) => {
    expect(Object.keys(table.it)).toEqual(keys);
  });

  it('UiTexts holds 245 texts, 15 functions and one list of four', () => {
    const kinds = shape(asRecord(UiTexts.it)).map((s) => s.split(':')[1].split('/')[0]);
    expect(kinds.filter((k) => k === 'text')).toHaveLength(245);
    expect(kinds.filter((k) => k === 'fn')).toHaveLength(15);
    expect(shape(asRecord(UiTexts.it)).filter((s) => s.includes(':list'))).toEqual(['consent_items:list/4']);
  });

  it.each([
    ['FriendsTexts', FriendsTexts.it, 'status', ['online', 'playing', 'dnd', 'offline']],
    ['FriendsTexts', FriendsTexts.it, 'report_reasons', ['name', 'spam', 'cheating', 'other']],
    ['FriendsTexts', FriendsTexts.it, 'msgs', ['hi', 'play', 'gg', 'rematch', 'later', 'thanks']],
    ['FriendsTexts', FriendsTexts.it, 'presence_opts', ['auto', 'dnd', 'invisible']],
    [
      'NotificationTexts',
      NotificationTexts.it,
      'kinds',
      ['friend_request', 'friend_accepted', 'friend_message', 'challenge', 'achievement', 'news'],
    ],
  ] as const)('%s.%s is keyed by the codes of the API', (_, record, key, codes) => {
    expect(Object.keys(asRecord(record)[key] as object)).toEqual(codes);
  });

  it.each([
    ['FriendsTexts', FriendsTexts, 12],
    ['NotificationTexts', NotificationTexts, 8],
  ] as const)('%s has %i function entries', (_, table, count) => {
    expect(shape(asRecord(table.it)).filter((s) => s.includes(':fn/'))).toHaveLength(count);
  });

  it.each(TABLES.flatMap(([name, table]) => LANGS.map((lang) => [name, lang, table] as const)))(
    '%s in %s: every text is filled in and trimmed',
    (_, lang, table) => {
      for (const [key, text] of texts(asRecord(table[lang]))) {
        expect(text, key).not.toBe('');
        expect(text, key).toBe(text.trim());
        expect(text, key).not.toMatch(/undefined|NaN|\{\d\}/);
      }
    },
  );

  it.each(TABLES)('%s in French keeps no-break spaces before : ; ? ! and inside « »', (_, table) => {
    for (const [key, text] of texts(asRecord(table.fr))) {
      expect(text, key).not.toMatch(/ [:;?!»]|« /);
    }
  });

  it.each(TABLES)('%s in Spanish opens every question and exclamation', (_, table) => {
    for (const [key, text] of texts(asRecord(table.es))) {
      if (text.includes('?')) expect(text, key).toContain('¿');
      if (text.includes('!')) expect(text, key).toContain('¡');
    }
  });
});

// The codes with an entry of their own, as the native side sends them.
const OWN_ERROR_CODES = [
  'offline', 'unauthorized', 'email_unverified', 'forbidden', 'not_owned', 'not_found', 'too_many_requests',
  'server', 'verification', 'rollback', 'no_space', 'running', 'busy', 'cancelled', 'saves', 'saves_conflict',
  'io', 'launcher_update', 'generic',
];

describe('errorText', () => {
  it.each(LANGS.flatMap((lang) => OWN_ERROR_CODES.map((code) => [lang, code] as const)))(
    'in %s, "%s" has its own text',
    (lang, code) => {
      const texts = UiTexts[lang];
      expect(errorText(texts, code)).toBe((texts as unknown as Record<string, string>)[`err_${code}`]);
    },
  );

  it.each([
    ['auth'],
    ['launcher_obsoleto'],
    ['config'],
    ['lock'],
    [''],
    [null],
    [undefined],
    ['__proto__'],
    // Keys that exist but are not error texts.
    ['title'],
  ] as const)('"%s" falls back to the generic text', (code) => {
    for (const lang of LANGS) expect(errorText(UiTexts[lang], code)).toBe(UiTexts[lang].err_generic);
  });

  it('gives "cancelled" its own text (the store shows no toast for it)', () => {
    expect(errorText(UiTexts.en, 'cancelled')).toBe('Cancelled.');
    expect(errorText(UiTexts.it, 'cancelled')).toBe('Annullato.');
  });
});

describe('loginTexts', () => {
  it.each(LANGS)('in %s, carries the four sign-in page texts', (lang: Lang) => {
    const t = UiTexts[lang];
    expect(loginTexts(t)).toEqual({
      title_ok: t.login_ok_title,
      body_ok: t.login_ok_body,
      title_error: t.login_error_title,
      body_error: t.login_error_body,
    });
  });
});
