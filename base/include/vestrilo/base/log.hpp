// Structured logging of the launcher.
//
// Every log line names a target, the module path of the code that writes it
// ("vestrilo_launcher_core::install", "vestrilo_launcher_lib::keychain"), so
// that one filter can raise the detail of one area without drowning the rest.
// The filter comes from the environment variable VL_LOG as a comma-separated
// list of directives: a bare level ("debug") sets the default, "target=level"
// sets the level of every target that begins with that text, and a bare
// target turns on every level of it. The longest matching target wins. When a
// single directive does not parse, the whole list is refused and the default
// "info,vestrilo=info" applies: a typo must not silence the log.
//
// Lines go to standard output through spdlog: an RFC 3339 UTC time stamp, the
// level, the target, the message and then the event's fields as key=value.
// Colour is on unless NO_COLOR holds a non-empty value.
//
// The logger is process-wide and installed once at start-up; a second install
// is refused, which start-up treats as fatal. Before install, lines reach only
// the capture hooks that tests attach (`Capture`); they are never buffered.
// Writing is thread safe and never fails the caller.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace vestrilo::base::log {

// Ordered from the most to the least severe, so that "enabled" is a comparison.
enum class Level : std::uint8_t { off, error, warn, info, debug, trace };

std::string_view level_name(Level level);

// A parsed VL_LOG directive list.
class Filter {
  public:
    // nullopt when any directive does not parse. Empty pieces between commas
    // are ignored; a text with no directive at all is refused too, so that an
    // empty VL_LOG behaves like an unset one.
    static std::optional<Filter> parse(std::string_view directives);
    static Filter default_filter();  // "info,vestrilo=info"

    bool enabled(Level level, std::string_view target) const;

  private:
    struct Directive {
        std::string target;  // empty: the default level
        Level level;
    };
    std::vector<Directive> directives_;
};

struct Config {
    Filter filter = Filter::default_filter();
    bool colour = true;
};

// Reads VL_LOG and NO_COLOR from the process environment.
Config config_from_env();
// The same rules over given values (nullopt: the variable is unset).
Config config_from(std::optional<std::string_view> vl_log,
                   std::optional<std::string_view> no_color);

// Installs the process-wide logger writing to standard output. Fails with a
// text when a logger is already installed.
tl::expected<void, std::string> install(const Config& config);

struct Field {
    std::string_view key;
    std::string value;
};

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    write(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    write(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    write(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    write(Level::debug, target, message, fields);
}

// Formats a field value the way the log shows it.
template <class T>
Field field(std::string_view key, const T& value) {
    return Field{key, fmt::format("{}", value)};
}

// A record as the capture hooks see it.
struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    // "target: message key=value ...", as the log line shows it after its level.
    std::string text() const;
};

// Collects every record written while it lives, whatever the filter says,
// so tests can assert on what the code logged. Several may live at once.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Whether a record of that level whose message equals `message` was seen.
    bool contains(Level level, std::string_view message) const;
    // The text of the first field `key` of the first record with `message`.
    std::optional<std::string> field_of(std::string_view message, std::string_view key) const;
    // Waits until a record matching `matches` has been seen (records written by other
    // threads included); nullopt when `timeout` passes first.
    std::optional<Record> wait_for(const std::function<bool(const Record&)>& matches,
                                   std::chrono::milliseconds timeout) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Formats one line as the installed logger writes it after its time stamp
// and level: "target: message key=value ...". Exposed for tests.
std::string format_body(std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields);

}  // namespace vestrilo::base::log
