// The views the application screen can show, by the name in UiStore.view.
//
// Each view is its own component under src/views/ and registers here when
// it lands; the Shell shows whatever is registered and leaves the area empty
// for a name that has no component yet. A registered view receives the
// current ViewRef as its `view` prop, and must follow a new `slug` without
// being re-created: the Shell keeps a view mounted while only its slug
// changes. The catalogue is the exception: it starts afresh for every
// ViewRef, from that ViewRef's query.
//
// A name that is none of the nine others shows the settings view.

import type { Component } from 'svelte';
import type { ViewName, ViewRef } from '../lib/types';
import DownloadsView from '../views/downloads/DownloadsView.svelte';
import GamePage from '../views/game/GamePage.svelte';
import LibraryView from '../views/library/LibraryView.svelte';
import SettingsView from '../views/settings/SettingsView.svelte';
import SavesConflictDialog from '../views/saves/SavesConflictDialog.svelte';
import FriendsView from '../views/social/FriendsView.svelte';
import NotificationsView from '../views/social/NotificationsView.svelte';
import CatalogView from '../views/store/CatalogView.svelte';
import NewsArticle from '../views/store/NewsArticle.svelte';
import ProductPage from '../views/store/ProductPage.svelte';
import StoreHome from '../views/store/StoreHome.svelte';

export const VIEW_NAMES: readonly ViewName[] = [
  'library',
  'game',
  'store',
  'catalog',
  'product',
  'news',
  'friends',
  'notifications',
  'downloads',
  'settings',
];

/** Every view's props: the ViewRef it shows. */
export interface ViewProps {
  view: ViewRef;
}

export type ViewComponent = Component<ViewProps>;

export const views: Partial<Record<ViewName, ViewComponent>> = {
  library: LibraryView,
  game: GamePage,
  store: StoreHome,
  catalog: CatalogView,
  product: ProductPage,
  news: NewsArticle,
  downloads: DownloadsView,
  settings: SettingsView,
  friends: FriendsView,
  notifications: NotificationsView,
};

/** Layers the application screen mounts over everything else while it
 * shows (the saves conflict dialog); each renders nothing while idle. */
export const overlays: Component[] = [SavesConflictDialog];

export function viewFor(name: string): ViewComponent | undefined {
  const known = (VIEW_NAMES as readonly string[]).includes(name) ? (name as ViewName) : 'settings';
  return views[known];
}
