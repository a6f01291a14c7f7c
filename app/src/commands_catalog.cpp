// The catalogue: the store's first page of products, each card marked with whether the store
// has a build of it for this launcher's platform.
//
// The mark costs one request per product. They run at the same time, one thread per product
// joined before the answer, so that the command takes about as long as the slowest check
// rather than the sum of them all; the HTTP client drives every transfer from its own thread,
// so these threads only wait. Each check writes only its own slot of the result, by position,
// which is how the answer keeps the API's order whatever order the checks finish in. A check
// that fails leaves its card's mark null and does not fail the command. Should the system
// refuse a thread, that check runs on the command's own thread instead, later but not lost.
//
// The command changes nothing: no state, no file, no event.
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/models.hpp>
#include <vestrilo/core/store.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

// What each product's check found: true or false, or none when the check failed.
std::vector<std::optional<bool>> platform_builds(const core::ApiClient& api,
                                                 const std::vector<core::ProductInfo>& products,
                                                 const std::string& platform) {
    std::vector<std::optional<bool>> found(products.size());
    const auto check = [&](std::size_t index) noexcept {
        try {
            auto has = core::has_platform_build(api, products[index].slug, platform);
            if (has) found[index] = *has;
        } catch (...) {
            // Out of memory inside one check: that card stays unmarked, like any failed check.
        }
    };
    std::vector<std::jthread> checks;
    checks.reserve(products.size());
    for (std::size_t index = 0; index < products.size(); ++index) {
        try {
            checks.emplace_back(check, index);
        } catch (const std::system_error&) {
            check(index);
        }
    }
    for (auto& running : checks)
        running.join();
    return found;
}

}  // namespace

CommandResult catalog(CommandContext& context) {
    App& app = *context.app;
    if (auto signed_in = require_signed_in(app); !signed_in) {
        return tl::unexpected(std::move(signed_in.error()));
    }
    // The stored language goes as it is, unchecked, but form-encoded like every other value of
    // a query, so that no stored text can add parameters of its own.
    const std::string lang = ui_language(app);
    const std::string path =
        "/v1/catalog?" + base::encoding::form_encode_pairs({{"lang", lang}, {"limit", "48"}});
    auto reply = core::api_get_json<core::CatalogReply>(app.api, core::http::Method::get, path,
                                                        std::nullopt, std::nullopt);
    if (!reply) return tl::unexpected(core::command_error_from(std::move(reply.error())));

    auto& products = reply->items;
    const auto available = platform_builds(app.api, products, app.config.platform);
    for (std::size_t index = 0; index < products.size(); ++index)
        products[index].available = available[index];
    return JsonText{base::json::write_compact(products)};
}

}  // namespace vestrilo::app
