// The reason phrases of HTTP statuses: the one table the launcher's texts and the test servers'
// status lines are written from.
//
// The phrases are those of HTTP/1.1 and of the RFCs that add statuses (WebDAV, RFC 6585,
// 103 "Early Hints" of RFC 8297, 425 "Too Early" of RFC 8470, 451 of RFC 7725), in their older
// wording where RFC 9110 renamed them: 203 is "Non Authoritative Information", 413 "Payload Too
// Large" and 422 "Unprocessable Entity", 418 keeps "I'm a teapot". Those texts reach the user
// inside error messages ("server 503 Service Unavailable"), so the wording is part of the
// launcher's texts and does not follow later renamings. 306 and every status not listed has
// no phrase.
#pragma once

#include <cstdint>
#include <string_view>

namespace vestrilo::base {

// The status's phrase; "" for a status without one.
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status) noexcept;

}  // namespace vestrilo::base
