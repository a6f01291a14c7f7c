// The JSON texts of the commands' replies, written by the launcher's one writer so that a
// reply and the same value in "state.json" or an event cannot differ by a byte.
#include <stdexcept>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>

#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/commands.hpp"

namespace vestrilo::app {

JsonText json_null() {
    return {"null"};
}

JsonText json_bool(bool value) {
    return {value ? "true" : "false"};
}

JsonText json_string(std::string_view text) {
    JsonText out;
    base::json::write_string(out.text, text);
    return out;
}

// The overview's one failure, a settings folder that is not UTF-8, cannot be answered with an
// overview; it leaves the command as an exception, which the dispatcher answers with its text.
JsonText answer_overview(App& app) {
    auto page = PageOverview::build(app, PageOverview::Use::answer);
    if (!page) throw std::runtime_error(page.error());
    return {page->answer()};
}

JsonText json_value(const base::json::Value& value) {
    JsonText out;
    base::json::Writer(out.text, base::json::Style::compact).value(value);
    return out;
}

}  // namespace vestrilo::app
