#include "vestrilo/app/pending_links.hpp"

namespace vestrilo::app {

SavesCheck NoCloudSaves::check_saves_before_launch(App& /*app*/, std::string_view /*slug*/) {
    return SavesGoOn{};
}

void NoCloudSaves::upload_saves_after_session(App& /*app*/, std::string_view /*slug*/,
                                              std::optional<std::string> /*installed_version*/) {}

}  // namespace vestrilo::app
