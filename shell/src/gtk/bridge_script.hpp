// The page's half of the bridge: the two user scripts injected into the top frame at document
// start, and the texts the native side sends back through them.
//
// Why two scripts. The message handler that reaches the native side lives only in an isolated
// script world of our own (`kWorld`), never in the page's world, and only the relay script is
// injected there, and only into the top frame. No page script can run in that world, and no
// frame but the top one has the relay, so every call the native side receives comes from the
// top frame by construction: a sub-frame, whatever its origin, has neither the bridge object
// nor a handler to post to. The page script defines `window.__VESTRILO__` (invoke, listen) in
// the page's world and talks to the relay through DOM events on the shared document, whose
// detail is always a string (strings cross worlds; objects do not).
//
// Wire forms, all JSON text:
//   call, page -> relay:     [id, command, kind, data]   kind "json" (data: the arguments' JSON
//                                                        text) or "bytes" (data: Base64)
//   call, relay -> native:   [command, kind, data]       (the id stays in the relay)
//   answer, native -> relay: {"ok":true,"result":R} or {"ok":false,"error":E}
//   answer, relay -> page:   "<id> <answer>"
//   event, native -> page:   {"event":name,"payload":P}, handed to the relay's delivery function
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::shell::gtk::bridge {

inline constexpr const char* kWorld = "vestrilo-bridge";
inline constexpr const char* kHandler = "vestrilo_ipc";

// The script for the page's world (top frame, document start); the bridge object carries a
// non-empty `video_base` as `videoBase` and a non-empty `cdn_base` as `cdnBase`.
[[nodiscard]] std::string page_script(std::string_view video_base = {},
                                      std::string_view cdn_base = {});
// The script for `kWorld` (top frame, document start).
[[nodiscard]] std::string_view relay_script();

struct Event {
    std::string name;
    std::string payload;  // JSON text
};
// The function body, run in `kWorld`, that hands the strings of its argument `details`, an
// object keyed "0", "1", ..., in that order, to the page's listeners.
inline constexpr const char* kDeliveryBody =
    "for (let i = 0; Object.hasOwn(details, i); i++) __vestrilo_deliver(details[i]);";
// The `details` of `events`: each event's name and payload as one JSON text, which the page
// parses, so no text of theirs is ever run as code; a payload that is not JSON is dropped by the
// page. They travel as arguments, not inside a script: a script made for each delivery would
// have the web process compile and keep the text of every overview it was ever sent.
[[nodiscard]] std::vector<std::string> delivery_details(std::span<const Event> events);

// The answer texts. An empty `json` stands for null.
[[nodiscard]] std::string resolved(std::string_view json);
[[nodiscard]] std::string rejected(std::string_view json);

// `text` as a JSON string (also a valid JavaScript string literal). Invalid UTF-8 is replaced.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace vestrilo::shell::gtk::bridge
