// The store API's replies as the store views read them. The native store
// commands pass the API's JSON on unchanged, so every field may be missing
// or of another type than promised; the views read through the helpers of
// rules.ts and product.ts, which treat such a field as absent.

import type { Media } from '../../lib/types';

export interface Category {
  slug: string;
  kind?: string;
  name: string;
  icon?: string | null;
  count?: number;
  primary?: boolean;
}

export interface ProductCardData {
  slug: string;
  title: string;
  tagline?: string | null;
  cover?: Media | null;
  capsule?: Media | null;
  hero?: Media | null;
  logo?: Media | null;
  background?: { url?: string | null } | null;
  accent_color?: string | null;
  status?: string | null;
  is_new?: boolean;
  is_free?: boolean;
  release_date?: string | null;
  primary_genre?: { name?: string | null; slug?: string; icon?: string | null } | null;
  categories?: string[];
}

export interface NewsEntry {
  slug: string;
  kind?: string;
  title: string;
  summary?: string | null;
  published_at?: string | null;
  cover_url?: string | null;
}

export interface StoreHomeReply {
  featured?: ProductCardData[] | null;
  new_releases: ProductCardData[];
  coming_soon: ProductCardData[];
  genres?: Category[] | null;
  news: NewsEntry[];
}

export interface CatalogReply {
  items: ProductCardData[];
  total: number;
}

export interface SuggestItem {
  slug: string;
  title: string;
  kind?: string | null;
  parent?: string | null;
  thumb?: Media | null;
  primary_genre?: { name?: string | null } | null;
  tagline?: string | null;
  status?: string | null;
  is_free?: boolean;
  accent_color?: string | null;
}

export interface SuggestReply {
  items: SuggestItem[];
  categories: Category[];
}

export interface Trailer {
  sources?: { mime?: string; url?: string }[] | null;
  poster_url?: string | null;
  captions_url?: string | null;
}

export interface Requirement {
  platform: string;
  tier: string;
  os?: string | null;
  cpu?: string | null;
  gpu?: string | null;
  memory_mb?: number | null;
  storage_mb?: number | null;
  notes?: string | null;
}

export interface ReleaseHere {
  version?: string;
  size?: number;
  updated_at?: string | null;
  notes_md?: string | null;
}

export interface ProductReply {
  slug: string;
  title: string;
  tagline?: string | null;
  kind?: string | null;
  accent_color?: string | null;
  is_free?: boolean;
  is_new?: boolean;
  status?: string | null;
  release_date?: string | null;
  developer?: string | null;
  publisher?: string | null;
  hero?: Media | null;
  capsule?: Media | null;
  logo?: Media | null;
  screenshots?: Media[];
  trailers?: Trailer[] | null;
  trailer?: Trailer | null;
  parent?: { slug: string; title: string } | null;
  categories_full?: Category[];
  description_md?: string | null;
  requirements?: Requirement[];
  releases?: { platform: string }[];
  release_here?: ReleaseHere | null;
  platform?: string;
  age_rating?: string | null;
  age_descriptors?: string[];
  players_local_max?: number | null;
  players_online_max?: number | null;
  controller_support?: string | null;
  languages?: { lang: string; interface?: boolean; audio?: boolean; subtitles?: boolean }[];
  dlc?: ProductCardData[];
  news?: NewsEntry[];
  website_url?: string | null;
  discord_url?: string | null;
}

export interface NewsReply {
  kind?: string;
  title: string;
  summary?: string | null;
  published_at?: string | null;
  cover_url?: string | null;
  pinned?: boolean;
  body_md?: string | null;
  product?: { slug: string; title: string } | null;
}
