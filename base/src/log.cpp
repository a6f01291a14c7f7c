#include "vestrilo/base/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace vestrilo::base::log {
namespace {

struct Installed {
    Config config;
    std::shared_ptr<spdlog::logger> logger;
};

// The installed logger never changes once set, so readers take the pointer
// without a lock after the release store.
std::atomic<const Installed*> g_installed{nullptr};
std::mutex g_install_mutex;

// Detached threads may log while the process exits, after static destructors
// have run, so the capture registry is never destroyed.
struct CaptureRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Capture::State>> captures;
};
CaptureRegistry& captures() {
    static auto* registry = new CaptureRegistry;
    return *registry;
}
std::atomic<bool> g_any_capture{false};

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "off") return Level::off;
    if (lower == "error") return Level::error;
    if (lower == "warn") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug") return Level::debug;
    if (lower == "trace") return Level::trace;
    return std::nullopt;
}

bool is_target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view padded_level(Level level) {
    switch (level) {
        case Level::error:
            return "ERROR";
        case Level::warn:
            return " WARN";
        case Level::info:
            return " INFO";
        case Level::debug:
            return "DEBUG";
        case Level::trace:
            return "TRACE";
        case Level::off:
            break;
    }
    return "  OFF";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::error:
            return "\x1b[31m";
        case Level::warn:
            return "\x1b[33m";
        case Level::info:
            return "\x1b[32m";
        case Level::debug:
            return "\x1b[34m";
        case Level::trace:
            return "\x1b[35m";
        case Level::off:
            break;
    }
    return "";
}

std::string timestamp_now() {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                       hms.subseconds().count());
}

}  // namespace

struct Capture::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Record> records;
};

std::string_view level_name(Level level) {
    return trim_ascii(padded_level(level));
}

std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter filter;
    while (true) {
        const auto comma = directives.find(',');
        const auto piece = trim_ascii(directives.substr(0, comma));
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            Directive d;
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(piece)) {
                    d = Directive{"", *level};
                } else if (std::all_of(piece.begin(), piece.end(), is_target_char)) {
                    d = Directive{std::string(piece), Level::trace};
                } else {
                    return std::nullopt;
                }
            } else {
                const auto target = trim_ascii(piece.substr(0, eq));
                const auto level = parse_level(trim_ascii(piece.substr(eq + 1)));
                if (target.empty() || !level ||
                    !std::all_of(target.begin(), target.end(), is_target_char)) {
                    return std::nullopt;
                }
                d = Directive{std::string(target), *level};
            }
            filter.directives_.push_back(std::move(d));
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    if (filter.directives_.empty()) return std::nullopt;
    return filter;
}

Filter Filter::default_filter() {
    return *parse("info,vestrilo=info");
}

bool Filter::enabled(Level level, std::string_view target) const {
    if (level == Level::off) return false;
    // Without a default directive, targets that no directive names stay silent.
    Level limit = Level::off;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : directives_) {
        if (d.target.empty()) {
            if (!matched) limit = d.level;
            continue;
        }
        if (target.starts_with(d.target) && (!matched || d.target.size() >= best)) {
            best = d.target.size();
            limit = d.level;
            matched = true;
        }
    }
    return level <= limit && limit != Level::off;
}

Config config_from(std::optional<std::string_view> vl_log,
                   std::optional<std::string_view> no_color) {
    Config config;
    if (vl_log) {
        if (auto parsed = Filter::parse(*vl_log)) config.filter = std::move(*parsed);
    }
    config.colour = !(no_color && !no_color->empty());
    return config;
}

Config config_from_env() {
    auto get = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    };
    return config_from(get("VL_LOG"), get("NO_COLOR"));
}

tl::expected<void, std::string> install(const Config& config) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load(std::memory_order_acquire) != nullptr) {
        return tl::make_unexpected(std::string("a global default logger has already been set"));
    }
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("vestrilo", std::move(sink));
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    // Leaked on purpose: background threads may still log while the process exits.
    g_installed.store(new Installed{config, std::move(logger)}, std::memory_order_release);
    return {};
}

bool enabled(Level level, std::string_view target) {
    if (g_any_capture.load(std::memory_order_relaxed)) return true;
    const auto* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr && installed->config.filter.enabled(level, target);
}

std::string format_body(std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields) {
    std::string out;
    out.reserve(target.size() + message.size() + 16 * fields.size() + 2);
    out.append(target).append(": ").append(message);
    for (const auto& f : fields) {
        out.push_back(' ');
        out.append(f.key).push_back('=');
        out.append(f.value);
    }
    return out;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    if (level == Level::off) return;
    if (g_any_capture.load(std::memory_order_relaxed)) {
        Record record{level, std::string(target), std::string(message), {}};
        for (const auto& f : fields)
            record.fields.emplace_back(std::string(f.key), f.value);
        auto& registry = captures();
        std::lock_guard lock(registry.mutex);
        for (const auto& capture : registry.captures) {
            {
                std::lock_guard capture_lock(capture->mutex);
                capture->records.push_back(record);
            }
            capture->changed.notify_all();
        }
    }
    const auto* installed = g_installed.load(std::memory_order_acquire);
    if (installed == nullptr || !installed->config.filter.enabled(level, target)) return;
    const auto body = format_body(target, message, fields);
    try {
        if (installed->config.colour) {
            installed->logger->info("\x1b[2m{}\x1b[0m {}{}\x1b[0m {}", timestamp_now(),
                                    level_colour(level), padded_level(level), body);
        } else {
            installed->logger->info("{} {} {}", timestamp_now(), padded_level(level), body);
        }
    } catch (...) {
        // A log line that cannot be written is dropped; logging never fails its caller.
    }
}

Capture::Capture() : state_(std::make_shared<State>()) {
    auto& registry = captures();
    std::lock_guard lock(registry.mutex);
    registry.captures.push_back(state_);
    g_any_capture.store(true, std::memory_order_relaxed);
}

Capture::~Capture() {
    auto& registry = captures();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.captures, state_);
    g_any_capture.store(!registry.captures.empty(), std::memory_order_relaxed);
}

std::optional<Record> Capture::wait_for(const std::function<bool(const Record&)>& matches,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    std::optional<Record> found;
    state_->changed.wait_for(lock, timeout, [&] {
        for (const auto& r : state_->records) {
            if (matches(r)) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string Record::text() const {
    std::string out = target + ": " + message;
    for (const auto& [k, v] : fields)
        out += " " + k + "=" + v;
    return out;
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

bool Capture::contains(Level level, std::string_view message) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->records.begin(), state_->records.end(),
                       [&](const Record& r) { return r.level == level && r.message == message; });
}

std::optional<std::string> Capture::field_of(std::string_view message, std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& r : state_->records) {
        if (r.message != message) continue;
        for (const auto& [k, v] : r.fields) {
            if (k == key) return v;
        }
    }
    return std::nullopt;
}

}  // namespace vestrilo::base::log
