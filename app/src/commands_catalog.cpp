// The catalogue: the store's first page of products, each card marked with whether the store
// has a build of it for this launcher's platform.
//
// The mark costs one request per product. They run at the same time on the runtime's workers,
// and the command waits for all of them, so that it takes about as long as the slowest check
// rather than the sum of them all; the HTTP client drives every transfer from its own thread,
// so the workers only wait. Each check writes only its own slot of the result, by position,
// which is how the answer keeps the API's order whatever order the checks finish in. A check
// that fails leaves its card's mark null and does not fail the command; so does a card whose
// slug breaks the slug rule, which is never sent (core/store.hpp): nothing is known of it. A check
// the pool will not take (it refuses only while it shuts down) runs on the command's own thread
// instead.
//
// The command changes nothing: no state, no file, no event.
#include <cstddef>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/models.hpp>
#include <vestrilo/core/store.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

// What each product's check found: true or false, or none when the check failed.
std::vector<std::optional<bool>> platform_builds(base::runtime::Runtime& runtime,
                                                 const core::ApiClient& api,
                                                 std::vector<std::string> slugs,
                                                 const std::string& platform) {
    // Shared with the checks rather than borrowed: a pool task owns what it touches.
    struct Checks {
        Checks(const core::ApiClient& client, std::vector<std::string> products, std::string on)
            : api(client),
              slugs(std::move(products)),
              platform(std::move(on)),
              found(slugs.size()),
              left(static_cast<std::ptrdiff_t>(slugs.size())) {}
        const core::ApiClient api;
        const std::vector<std::string> slugs;
        const std::string platform;
        std::vector<std::optional<bool>> found;
        std::latch left;

        void check(std::size_t index) noexcept {
            try {
                auto has = core::has_platform_build(api, slugs[index], platform);
                if (has) found[index] = *has;
            } catch (...) {
                // Out of memory inside one check: that card stays unmarked, like any failed one.
            }
            left.count_down();
        }
    };
    auto checks = std::make_shared<Checks>(api, std::move(slugs), platform);
    for (std::size_t index = 0; index < checks->slugs.size(); ++index) {
        const bool queued = runtime.workers().spawn([checks, index] { checks->check(index); });
        if (!queued) checks->check(index);
    }
    checks->left.wait();
    return std::move(checks->found);
}

}  // namespace

CommandResult catalog(CommandContext& context) {
    App& app = *context.app;
    // The stored language goes as it is, unchecked, but form-encoded like every other value of
    // a query, so that no stored text can add parameters of its own.
    const std::string lang = ui_language(app);
    const std::string path =
        "/v1/catalog?" + base::encoding::form_encode_pairs({{"lang", lang}, {"limit", "48"}});
    auto reply = core::api_get_json<core::CatalogReply>(app.api, core::http::Method::get, path,
                                                        std::nullopt, std::nullopt);
    if (!reply) return tl::unexpected(core::command_error_from(std::move(reply.error())));

    auto& products = reply->items;
    std::vector<std::string> slugs;
    slugs.reserve(products.size());
    for (const auto& product : products)
        slugs.push_back(product.slug);
    const auto available =
        platform_builds(context.runtime, app.api, std::move(slugs), app.config.platform);
    for (std::size_t index = 0; index < products.size(); ++index)
        products[index].available = available[index];
    return JsonText{base::json::write_compact(products)};
}

}  // namespace vestrilo::app
