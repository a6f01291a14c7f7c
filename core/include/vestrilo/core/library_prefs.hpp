// The limits on library view preferences sent by the page.
//
// The page sends the whole `LibraryPrefs` record on every change. Before it replaces the
// stored one it is checked and tidied here, so that what the state holds is bounded and
// displayable: at most 1000 hidden products, at most 50 collections, each named by 1 to 40
// characters (code points, not bytes) without control characters and different from every
// earlier name, each holding at most 1000 products; every product a valid slug. Collection
// names are tidied first (Unicode white space trimmed at the ends and each inner run made one
// space), and a collection's repeated products are dropped, keeping first occurrences in order.
//
// The answer is the first violation met, checking hidden products, then the number of
// collections, then each collection in list order completely before the next. A refusal is one
// plain Italian text; the command reports it as a `Config` error. Pure: no locks, no I/O.
//
// The file reader does not apply these limits: a state written by an older build is taken as it
// is, and only a new record from the page must pass.
#pragma once

#include <string>
#include <tl/expected.hpp>

#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

inline constexpr std::size_t kMaxHiddenGames = 1000;
inline constexpr std::size_t kMaxCollections = 50;
inline constexpr std::size_t kMaxCollectionName = 40;
inline constexpr std::size_t kMaxCollectionGames = 1000;

// The record to store, or the refusal text: "giochi nascosti non validi", "al massimo 50
// collezioni", "nome della collezione non valido", "collezione ripetuta: {tidied name}",
// "giochi della collezione non validi".
[[nodiscard]] tl::expected<LibraryPrefs, std::string> validate_library_prefs(LibraryPrefs prefs);

}  // namespace vestrilo::core
