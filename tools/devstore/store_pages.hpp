// The store's public pages under "/v1/", asked without a token, in the language of `lang`
// (English for none or another than it, en, de, fr, es):
//   GET /v1/home                  {"featured": [cards], "new": [cards]}: the catalogue's order,
//                                 and the newest releases first
//   GET /v1/categories            {"items": [{"slug", "name", "count"}]}
//   GET /v1/catalog               {"items": [cards], "total", "offset", "limit"}, filtered by
//                                 q (in the title, letter case ignored), categories (any of the
//                                 comma-separated slugs), kind and free; sorted by sort
//                                 ("featured", "name", "new"); a page of limit (24 unless
//                                 given, at most 48) from offset
//   GET /v1/suggest               {"items": [{"slug", "title", "kind"}]}: titles holding q,
//                                 at most limit (6 unless given)
//   GET /v1/news                  {"items": [...]}: newest first, one product's with product=
//   GET /v1/news/{slug}           one entry, with its body_md; 404 when there is none
// A card is the product card of catalogue.hpp. The launcher passes these replies on to its
// page, which reads them; the forms are the store's own beyond the card and the news entry's
// keys the launcher reads itself (slug, title, kind, published_at, product: {slug, title} or
// null).
//
// A bad parameter is answered as a real store would: a limit or offset that is not a number
// is 400 with the API's error body, an unknown category or kind simply matches nothing.
#pragma once

#include <httplib.h>

#include "api_reply.hpp"
#include "catalogue.hpp"

namespace vestrilo::devstore {

// Adds the pages above; the catalogue must outlive the server.
void mount_store_pages(httplib::Server& server, const Catalogue& catalogue);

}  // namespace vestrilo::devstore
