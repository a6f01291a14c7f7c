#include "vestrilo/app/build_overview.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <vestrilo/core/config.hpp>
#include <vestrilo/core/overview_build.hpp>

namespace vestrilo::app {

namespace {

// Takes the number out of the undecided ones, and gives the order's lock to the caller, who
// hands the overview over or forgets it while holding it.
std::unique_lock<std::mutex> decide(OverviewOrder& order, std::uint64_t number) {
    std::unique_lock hold(order.lock);
    order.undecided.erase(number);
    return hold;
}

// The next number, undecided until its overview is handed over or forgotten.
std::uint64_t take_number(OverviewOrder& order, PageOverview::Use use) {
    const std::lock_guard hold(order.lock);
    const std::uint64_t number = ++order.next;
    if (use == PageOverview::Use::answer && order.asked_at == 0) order.asked_at = number;
    order.undecided.insert(number);
    return number;
}

// The page's text: the number first, then the overview's own keys.
std::string numbered(std::uint64_t order, std::string_view body) {
    std::string text = "{\"order\":" + std::to_string(order) + ",";
    text.reserve(text.size() + body.size());
    text.append(body.substr(1));
    return text;
}

}  // namespace

core::Overview build_overview(App& app) {
    core::OverviewFrame frame;
    frame.platform = app.config.platform;
    frame.online = app.online.load();
    frame.sign_in = *app.sign_in.lock();
    frame.launcher_update = *app.launcher_update.lock();
    frame.launcher_obsoleto = core::min_launcher_version();
    frame.keychain_ok = app.session->keychain_ok();
    frame.sessione = app.links.sessione;

    const std::function<bool(std::string_view)> is_running = [&app](std::string_view slug) {
        return app.running_games.is_running(slug);
    };
    const std::function<std::optional<core::SaveAlert>(std::string_view)> save_alert =
        [&app](std::string_view slug) {
            return app.save_alerts.with([slug](const core::SlugMap<core::SaveAlert>& alerts)
                                            -> std::optional<core::SaveAlert> {
                if (const auto* alert = core::find_slug(alerts, slug)) return *alert;
                return std::nullopt;
            });
        };

    // The state is read in place rather than copied, and the locks are held only while nothing
    // is read from the disk: what the games still need from it is read once they are free.
    core::PendingReads pending;
    core::Overview overview = [&] {
        const auto state = app.state.lock();
        const auto jobs = app.jobs.lock();
        const auto releases = app.latest_releases.lock();
        const auto errors = app.job_errors.lock();
        std::vector<core::GameView> games = core::overview_games(
            {*state, app.paths.games_dir, *jobs, *releases, *errors, is_running, save_alert},
            pending);
        return core::complete_overview(*state, app.paths.games_dir, std::move(games), frame);
    }();
    core::read_pending(overview.games, pending);

    // Taken without the state: marking the news read holds the news while it takes the state.
    const auto news = app.news.lock();
    overview.news_unread = core::unread_news_count(*news, overview.settings.news_read_at);
    return overview;
}

tl::expected<std::string, std::string> overview_text(App& app) {
    return app.overview_texts.serialize(build_overview(app));
}

tl::expected<PageOverview, std::string> PageOverview::build(App& app, Use use) {
    // Numbered before anything is read, so that an overview numbered after a change sees it:
    // every change is followed by an overview of its own, and the page keeps the highest. The
    // page overview forgets its number should the assembly fail.
    PageOverview page(app, take_number(app.overview_order, use));
    const core::Overview overview = build_overview(app);
    auto body = app.overview_texts.serialize(overview);
    if (!body) return tl::unexpected(std::move(body.error()));
    if (auto digest = base::crypto::sha256(base::crypto::bytes_of(*body))) page.body_ = *digest;
    page.text_ = numbered(page.order_, *body);
    return page;
}

PageOverview::PageOverview(PageOverview&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)),
      order_(other.order_),
      text_(std::move(other.text_)),
      body_(other.body_) {}

PageOverview::~PageOverview() {
    if (app_ != nullptr) (void)decide(app_->overview_order, order_);
}

bool PageOverview::emit(EventSink& events) {
    if (app_ == nullptr) return false;
    OverviewOrder& order = std::exchange(app_, nullptr)->overview_order;
    const auto hold = decide(order, order_);
    if (order.asked_at == 0 || order_ < order.asked_at || order_ <= order.shown) return false;
    const bool older_on_its_way = !order.undecided.empty() && *order.undecided.begin() < order_;
    if (!older_on_its_way && body_ && body_ == order.shown_body) {
        order.shown = order_;
        return false;
    }
    order.shown = order_;
    order.shown_body = body_;
    events.emit("overview", text_);
    return true;
}

std::string PageOverview::answer() {
    if (app_ != nullptr) {
        OverviewOrder& order = std::exchange(app_, nullptr)->overview_order;
        const auto hold = decide(order, order_);
        if (order_ > order.shown) {
            order.shown = order_;
            order.shown_body = body_;
        }
    }
    return std::move(text_);
}

}  // namespace vestrilo::app
