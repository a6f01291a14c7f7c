// `SettingsPatch`: the partial update of the user's settings that `set_settings` takes. Every
// key is optional; absent or null leaves that setting as it is.
//
// Decoding takes the value as the page sent it and only checks its form, under the record
// codec's rules (base/json.hpp): `download_kbps` is a u32 (0 is a value), `update_window` a
// `Finestra` of two u8. What the values mean (the languages accepted, the clamping of the limit,
// a window that is no window) is `set_settings`' business, which ignores rather than refuses.
// Every key is `json::optional`, so the array form has exactly its seven values, null for a
// setting left alone. In messages it is "struct SettingsPatch".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/state.hpp>

namespace vestrilo::app {

struct SettingsPatch {
    std::optional<std::string> lang;
    std::optional<bool> auto_update;
    std::optional<std::uint32_t> download_kbps;
    std::optional<core::Finestra> update_window;
    std::optional<bool> notifications;
    std::optional<bool> news_notifications;
    std::optional<bool> cloud_saves;

    friend bool operator==(const SettingsPatch&, const SettingsPatch&) = default;
};

}  // namespace vestrilo::app

template <>
struct vestrilo::base::json::Record<vestrilo::app::SettingsPatch> {
    using T = vestrilo::app::SettingsPatch;
    static constexpr std::string_view name = "SettingsPatch";
    static constexpr auto fields = std::make_tuple(
        json::optional("lang", &T::lang), json::optional("auto_update", &T::auto_update),
        json::optional("download_kbps", &T::download_kbps),
        json::optional("update_window", &T::update_window),
        json::optional("notifications", &T::notifications),
        json::optional("news_notifications", &T::news_notifications),
        json::optional("cloud_saves", &T::cloud_saves));
};
