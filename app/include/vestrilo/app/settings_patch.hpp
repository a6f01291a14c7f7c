// `SettingsPatch`: the partial update of the user's settings that `set_settings` takes. Every
// key is optional; absent or null leaves that setting as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
