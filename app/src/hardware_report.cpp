/*
 * Describes the machine and records that description as a telemetry event, spaced out by the
 * modification time of a marker file. Facts come from system text files and from what the
 * interface supplied, and are trimmed, rounded or capped into one JSON object. Sending passes
 * three gates in order: interface data present, consent given, marker old enough. Only then does
 * the probe run, the event get recorded and the marker get rewritten. A system file that cannot be
 * read leaves its facts at their defaults.
 */
#include "vestrilo/app/hardware_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/telemetry.hpp>

#include "vestrilo/app/telemetry.hpp"

namespace vestrilo::app {

namespace {

constexpr std::string_view kEventName = "launcher.hardware";
constexpr std::size_t kSystemFileLimit = std::size_t{4} << 20;
constexpr std::uint32_t kMaxGamepads = 8;

std::optional<std::string> read_text(const std::filesystem::path& path) {
    // /etc/os-release is a link nearly everywhere.
    auto bytes = base::files::read_file(path, kSystemFileLimit, base::files::Links::follow);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// "key: value" and "KEY=value" lines alike: the value of the line's first separator.
struct Line {
    std::string_view key;
    std::string_view value;
};

// Only the first separator splits, so A=b=c gives key A and value b=c. A line without one, such as
// a blank line, gives nothing and is skipped by the callers.
std::optional<Line> split_line(std::string_view line, char separator) {
    const auto at = line.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return Line{base::text::trim(line.substr(0, at)), base::text::trim(line.substr(at + 1))};
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        // The last line may lack its newline. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The value of KEY in a shell-style assignment file, quotes removed.
std::optional<std::string> assignment(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        const auto parts = split_line(line, '=');
        if (!parts || parts->key != key) return;
        std::string_view value = parts->value;
        // Quotes go only when both ends carry the same one. The size test keeps a lone quote from
        // being matched with itself.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // The last non-empty assignment wins; an empty one does not erase an earlier value.
        if (!value.empty()) found = std::string(value);
    });
    return found;
}

// Reads the leading digits of the MemTotal value as KiB and returns bytes: 16384000 kB becomes
// 16384000 * 1024 = 16,777,216,000. A missing line, or a value that does not start with a digit,
// gives 0.
std::uint64_t memory_total(std::string_view meminfo) {
    std::uint64_t bytes = 0;
    for_each_line(meminfo, [&](std::string_view line) {
        const auto parts = split_line(line, ':');
        if (!parts || parts->key != "MemTotal") return;
        std::uint64_t kib = 0;
        for (const char c : parts->value) {
            if (c < '0' || c > '9') break;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, because unsigned arithmetic would wrap silently: kib * 10
            // + digit fits exactly when kib is at most (max - digit) / 10.
            if (kib > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                kib = std::numeric_limits<std::uint64_t>::max();
                break;
            }
            kib = kib * 10 + digit;
        }
        constexpr std::uint64_t kKib = 1024;
        bytes = kib > std::numeric_limits<std::uint64_t>::max() / kKib
                    ? std::numeric_limits<std::uint64_t>::max()
                    : kib * kKib;
    });
    return bytes;
}

// Each processor line opens a block for one hardware thread, and distinct (physical id, core id)
// pairs count the cores. Two threads that both report (0, 0) are one core, while (0, 0) and (1, 0)
// are two. The thread count in facts must start at zero, since the brand and vendor are taken only
// while it is 1.
void read_cpus(std::string_view cpuinfo, SystemFacts& facts) {
    std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
    std::string physical;
    bool every_core_named = true;
    bool in_cpu = false;
    bool has_core = false;
    const auto close_cpu = [&] {
        // One thread without a core id makes the pair count unreliable, so cpu_cores is then left
        // unset.
        if (in_cpu && !has_core) every_core_named = false;
    };
    for_each_line(cpuinfo, [&](std::string_view line) {
        const auto parts = split_line(line, ':');
        if (!parts) return;
        if (parts->key == "processor") {
            close_cpu();
            ++facts.cpu_threads;
            in_cpu = true;
            has_core = false;
            // Otherwise a block without a physical id would inherit the one before it.
            physical.clear();
        } else if (facts.cpu_threads == 1 && parts->key == "model name") {
            facts.cpu_brand = std::string(parts->value);
        } else if (facts.cpu_threads == 1 && parts->key == "vendor_id") {
            facts.cpu_vendor = std::string(parts->value);
        } else if (parts->key == "physical id") {
            physical = std::string(parts->value);
        } else if (parts->key == "core id") {
            // The pair is stored at once, so the physical id has to come before the core id within
            // a block.
            cores.emplace(physical, std::string(parts->value));
            has_core = true;
        }
    });
    close_cpu();
    if (facts.cpu_threads > 0 && every_core_named) facts.cpu_cores = cores.size();
}

// The next code point of well-formed UTF-8 at `at`, which moves past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // Continuation bytes are read without a bounds test, hence the need for well-formed input. For
    // C3 A9 the lead gives length 2 and value 3, and 3 << 6 | 0x29 is 0xE9.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    return value;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Keeps two decimals: 1.3333 becomes 133 / 100 = 1.33. NaN and infinity become null, as JSON has
// no number for them.
base::json::Value rounded_scale(float scale) {
    const float rounded = std::round(scale * 100.0F) / 100.0F;
    if (!std::isfinite(rounded)) return nullptr;
    return static_cast<double>(rounded);
}

// Rounds to the nearest whole GiB: 16,777,216,000 bytes are 15.625 and give 16, and less than half
// a GiB gives 0.
std::uint64_t gibibytes(std::uint64_t bytes) {
    const double value = std::round(static_cast<double>(bytes) * std::ldexp(1.0, -30));
    if (std::isnan(value) || value < 0) return 0;
    return static_cast<std::uint64_t>(value);
}

// Due when the marker's time cannot be read, lies in the future or is a week old or more.
bool report_due(const std::filesystem::path& marker, std::chrono::system_clock::time_point now) {
    struct stat info {};
    if (::stat(marker.c_str(), &info) != 0) return true;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A marker dated ahead, as after the clock was set back, would give a negative age and hold
    // reports off until the clock caught up.
    return modified > now || now - modified >= kHardwareReportInterval;
}

// Written plainly: a marker cut short by a crash only makes the next report due sooner. Its
// time is the application clock's, so the due test reads back the same clock it compares with.
void write_marker(const std::filesystem::path& marker, const base::time::Clock& clock) {
    const auto now = clock.wall_now();
    const std::string text = base::time::now_rfc3339(clock);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const bool written = base::files::write_all(fd, text).has_value();
    ::close(fd);
    if (!written) return;
    const auto since_epoch = now.time_since_epoch();
    // floor keeps the nanosecond part between 0 and 999,999,999 even before 1970: -0.25 s splits
    // into -1 s and 750,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = static_cast<time_t>(seconds.count()),
         .tv_nsec = static_cast<long>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())}};
    (void)::utimensat(AT_FDCWD, marker.c_str(), times, 0);
}

}  // namespace

SystemFacts probe_system(const std::filesystem::path& root) {
    SystemFacts facts;
    if (const auto meminfo = read_text(root / "proc/meminfo")) {
        facts.memory_bytes = memory_total(*meminfo);
    }
    if (const auto cpuinfo = read_text(root / "proc/cpuinfo")) read_cpus(*cpuinfo, facts);
    const auto os_release = read_text(root / "etc/os-release");
    const auto lsb_release = read_text(root / "etc/lsb-release");
    facts.os_name =
        long_os_name(os_release ? std::optional<std::string_view>(*os_release) : std::nullopt,
                     lsb_release ? std::optional<std::string_view>(*lsb_release) : std::nullopt);
    return facts;
}

// The second file is consulted only when the first gave neither name nor version, so the two are
// not mixed. Results look like Linux (Foo 12), Linux (Foo), Linux (unknown 12) or plain Linux.
std::string long_os_name(std::optional<std::string_view> os_release,
                         std::optional<std::string_view> lsb_release) {
    std::optional<std::string> name;
    std::optional<std::string> version;
    if (os_release) {
        name = assignment(*os_release, "NAME");
        version = assignment(*os_release, "VERSION_ID");
    }
    if (!name && !version && lsb_release) {
        name = assignment(*lsb_release, "DISTRIB_ID");
        version = assignment(*lsb_release, "DISTRIB_RELEASE");
    }
    std::string out = "Linux";
    if (version) {
        out += " (" + name.value_or("unknown") + " " + *version + ")";
    } else if (name) {
        out += " (" + *name + ")";
    }
    return out;
}

// Counts code points, not bytes, and dropped control characters do not use up the limit: a, tab,
// b, c, d with n = 3 gives abc. Trimming comes last, so the result can hold fewer than n.
std::string printable_prefix(std::string_view text, std::size_t n) {
    const std::string valid = base::text::to_valid_utf8(text);
    std::string kept;
    std::size_t count = 0;
    for (std::size_t at = 0; at < valid.size() && count < n;) {
        const std::size_t start = at;
        if (is_control(next_code_point(valid, at))) continue;
        kept.append(valid, start, at - start);
        ++count;
    }
    return std::string(base::text::trim(kept));
}

base::json::Value hardware_props(const SystemFacts& facts, const FromUi& info) {
    base::json::Value props = base::json::Value::object();
    props["os"] = "linux";
    props["os_version"] = printable_prefix(facts.os_name, 64);
    props["arch"] = "x86_64";
    props["cpu"] = printable_prefix(facts.cpu_brand, 64);
    props["cpu_vendor"] = printable_prefix(facts.cpu_vendor, 24);
    props["cpu_threads"] = facts.cpu_threads;
    props["cpu_cores"] =
        facts.cpu_cores ? base::json::Value(*facts.cpu_cores) : base::json::Value(nullptr);
    props["ram_gb"] = gibibytes(facts.memory_bytes);
    // A non-empty native renderer name wins over the interface's, which is blanked when it equals
    // the masked one.
    std::string_view gpu = info.gpu == kMaskedRenderer ? std::string_view() : info.gpu;
    if (facts.gl_renderer && !facts.gl_renderer->empty()) gpu = *facts.gl_renderer;
    props["gpu"] = printable_prefix(gpu, 80);
    props["screen"] = std::to_string(info.screen_w) + "x" + std::to_string(info.screen_h);
    props["scale"] = rounded_scale(info.scale);
    props["refresh_hz"] = info.refresh_hz;
    props["gamepads"] = std::min(info.gamepads, kMaxGamepads);
    props["locale"] = printable_prefix(info.locale, 16);
    return props;
}

std::filesystem::path hardware_marker_path(const App& app) {
    return app.paths.state_file.parent_path() / kHardwareMarker;
}

void send_hardware_report(App& app) {
    send_hardware_report(app, [] {
        SystemFacts facts = probe_system();
        facts.gl_renderer = native_gl_renderer();
        return facts;
    });
}

void send_hardware_report(App& app, const std::function<SystemFacts()>& probe) {
    const auto info = app.hardware.with([](const std::optional<FromUi>& kept) { return kept; });
    if (!info) return;
    // Consent is tested before the marker is touched, so a refusal leaves nothing behind that
    // would delay a later report.
    const bool consent = app.state.with(
        [](const core::State& state) { return core::has_telemetry_consent(state.settings); });
    if (!consent) return;
    const auto marker = hardware_marker_path(app);
    if (!report_due(marker, app.links.clock->wall_now())) return;
    record_event(
        app, core::new_event(*app.links.clock, kEventName, std::nullopt,
                             std::string(core::kLauncherVersion), hardware_props(probe(), *info)));
    // Written after the event is recorded: a stop in between leads to a repeated report, not a
    // lost one.
    write_marker(marker, *app.links.clock);
}

}  // namespace vestrilo::app
