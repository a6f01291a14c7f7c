// The JSON form of `FromUi` (app.hpp), the facts about the display, the renderer, the gamepads
// and the locale that the page gathers and hands to `report_hardware`.
//
// Read under the record codec's rules (base/json.hpp). Every key is a `json::field`: it may be
// absent and then keeps its default (empty text, 0), and the array form may leave values off
// its end. No member is a std::optional, so null is refused, since none of the facts is
// optional once the page names it. The counts and sizes are u32, so a refresh rate of 59.94 is
// not taken; `scale` is f32. In messages it is "struct FromUi".
#pragma once

#include <string_view>
#include <tuple>

#include <vestrilo/base/json.hpp>

#include "vestrilo/app/app.hpp"

template <>
struct vestrilo::base::json::Record<vestrilo::app::FromUi> {
    using T = vestrilo::app::FromUi;
    static constexpr std::string_view name = "FromUi";
    static constexpr auto fields =
        std::make_tuple(json::field("gpu", &T::gpu), json::field("screen_w", &T::screen_w),
                        json::field("screen_h", &T::screen_h), json::field("scale", &T::scale),
                        json::field("refresh_hz", &T::refresh_hz),
                        json::field("gamepads", &T::gamepads), json::field("locale", &T::locale));
};
