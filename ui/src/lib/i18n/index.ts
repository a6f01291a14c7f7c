// Everything the views need of the texts and languages, from one place.

export { LANGS, LANGUAGES, detectLanguage, isLang, localeOf, type Lang, type Language, type LanguagePrefs } from './languages';
export { isOne } from './plural';
export {
  FriendsTexts,
  NotificationTexts,
  StoreTexts,
  UiTexts,
  WelcomeTexts,
  errorText,
  friendsTexts,
  loginTexts,
  notificationTexts,
  storeTexts,
  uiTexts,
  welcomeTexts,
  type FriendsTextSet,
  type LoginTexts,
  type NotificationTextSet,
  type StoreTextSet,
  type UiTextSet,
  type WelcomeTextSet,
} from './tables';
export { formatDate, formatMegabytes, languageName, platformLabel } from './locale';
