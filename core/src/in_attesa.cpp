#include "vestrilo/core/in_attesa.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>

#include "vestrilo/core/atomic_file.hpp"

namespace json = vestrilo::base::json;
using vestrilo::core::Biglietto;
using vestrilo::core::InAttesa;
using vestrilo::core::Progressi;
using vestrilo::core::Voce;

template <>
struct vestrilo::base::json::Record<Progressi> {
    static constexpr std::string_view name = "Progressi";
    static constexpr auto fields = std::make_tuple(
        json::field("achievements", &Progressi::achievements),
        json::field("scores", &Progressi::scores), json::field("progress", &Progressi::progress));
};

template <>
struct vestrilo::base::json::Record<Biglietto> {
    static constexpr std::string_view name = "Biglietto";
    static constexpr auto fields = std::make_tuple(json::required("id", &Biglietto::id),
                                                   json::required("preso", &Biglietto::preso));
};

// The current layout as read; writing leaves "biglietti" out when empty, so it is done by hand.
template <>
struct vestrilo::base::json::Record<InAttesa> {
    static constexpr std::string_view name = "InAttesa";
    static constexpr auto fields =
        std::make_tuple(json::required("per_account", &InAttesa::per_account),
                        json::field("biglietti", &InAttesa::biglietti));
};

// A product entry: always the two-element array [version, progress].
template <>
struct vestrilo::base::json::Codec<Voce> {
    static Result<Voce> read(Reader& reader) {
        if (auto open = reader.begin_array("a tuple of size 2"); !open) {
            return tl::unexpected(open.error());
        }
        Voce out;
        auto more = reader.next_element();
        if (!more) return tl::unexpected(more.error());
        if (!*more)
            return tl::unexpected(reader.error("invalid length 0, expected a tuple of size 2"));
        auto version = Codec<std::optional<std::string>>::read(reader);
        if (!version) return tl::unexpected(version.error());
        out.version = std::move(*version);
        more = reader.next_element();
        if (!more) return tl::unexpected(more.error());
        if (!*more)
            return tl::unexpected(reader.error("invalid length 1, expected a tuple of size 2"));
        auto progressi = Codec<Progressi>::read(reader);
        if (!progressi) return tl::unexpected(progressi.error());
        out.progressi = std::move(*progressi);
        more = reader.next_element();
        if (!more) return tl::unexpected(more.error());
        if (*more) return tl::unexpected(reader.error("trailing characters"));
        return out;
    }
    static void write(Writer& writer, const Voce& value) {
        writer.begin_array();
        Codec<std::optional<std::string>>::write(writer, value.version);
        Codec<Progressi>::write(writer, value.progressi);
        writer.end_array();
    }
};

namespace vestrilo::core {
namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::in_attesa";

// Far beyond any honest file (a thousand games with full progress is well under a megabyte),
// and a bound on what one start reads.
constexpr std::size_t kPendingFileLimit = std::size_t{16} << 20;

template <class Map>
void drop_empty_account(Map& map, std::string_view account) {
    if (auto found = map.find(account); found != map.end() && found->second.empty()) {
        map.erase(found);
    }
}

void set_aside(const std::filesystem::path& file, const std::string& reason) {
    log::warn(kTarget, "progressi.json illeggibile: riparto da zero",
              {log::field("error", reason)});
    // Best effort, as for "state.json": a refused rename leaves the file where it is.
    (void)::rename(file.c_str(), pending_aside_path(file).c_str());
}

}  // namespace

void merge_progress(Progressi& target, const Progressi& delta) {
    target.achievements.insert(delta.achievements.begin(), delta.achievements.end());
    for (const auto& [key, value] : delta.progress) {
        auto [slot, inserted] = target.progress.try_emplace(key, value);
        if (!inserted && value > slot->second) slot->second = value;
    }
    for (const auto& [board, values] : delta.scores) {
        auto& list = target.scores[board];
        list.insert(list.end(), values.begin(), values.end());
        if (list.size() > kScoresPerBoard) {
            list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kScoresPerBoard));
        }
    }
}

namespace {

const Biglietto* kept_ticket(const InAttesa& record, std::string_view account,
                             std::string_view product) {
    const auto acc = record.biglietti.find(account);
    if (acc == record.biglietti.end()) return nullptr;
    const auto kept = acc->second.find(product);
    return kept == acc->second.end() ? nullptr : &kept->second;
}

// Written so that no subtraction can overflow: a ticket dated after now is expired too.
bool expired(const Biglietto& ticket, std::int64_t now) {
    return ticket.preso > now || now - ticket.preso >= kTicketLifeSeconds;
}

}  // namespace

void store_ticket(InAttesa& record, std::string_view account, std::string_view product,
                  const Biglietto& ticket, std::int64_t now) {
    for (auto acc = record.biglietti.begin(); acc != record.biglietti.end();) {
        std::erase_if(acc->second, [now](const auto& item) { return expired(item.second, now); });
        acc = acc->second.empty() ? record.biglietti.erase(acc) : std::next(acc);
    }
    auto& products = record.biglietti[std::string(account)];
    if (auto kept = products.find(product); kept != products.end()) {
        if (now - kept->second.preso < kTicketReuseSeconds) return;
        kept->second = ticket;
        return;
    }
    products.emplace(std::string(product), ticket);
}

std::optional<Uuid> ticket_for(const InAttesa& record, std::string_view account,
                               std::string_view product) {
    const auto* kept = kept_ticket(record, account, product);
    if (kept == nullptr) return std::nullopt;
    return kept->id;
}

std::optional<Uuid> live_ticket_for(const InAttesa& record, std::string_view account,
                                    std::string_view product, std::int64_t now) {
    const auto* kept = kept_ticket(record, account, product);
    if (kept == nullptr || expired(*kept, now)) return std::nullopt;
    return kept->id;
}

void add_progress(InAttesa& record, const std::optional<std::string>& account,
                  std::string_view product, const std::optional<std::string>& version,
                  Progressi delta) {
    if (delta.empty()) return;
    auto& products = record.per_account[account.value_or(std::string())];
    auto& entry = products[std::string(product)];
    entry.version = version;
    merge_progress(entry.progressi, delta);
}

std::vector<PendingEntry> pending_for_account(const InAttesa& record, std::string_view account) {
    std::vector<PendingEntry> out;
    const auto visit = [&](std::string_view key) {
        const auto acc = record.per_account.find(key);
        if (acc == record.per_account.end()) return;
        for (const auto& [product, entry] : acc->second) {
            out.push_back({std::string(key), product, entry.version, entry.progressi});
        }
    };
    visit(account);
    if (!account.empty()) visit("");
    return out;
}

void remove_delivered(InAttesa& record, std::string_view account, std::string_view product) {
    if (auto acc = record.per_account.find(account); acc != record.per_account.end()) {
        if (auto found = acc->second.find(product); found != acc->second.end()) {
            acc->second.erase(found);
        }
        drop_empty_account(record.per_account, account);
    }
    if (auto acc = record.biglietti.find(account); acc != record.biglietti.end()) {
        if (auto found = acc->second.find(product); found != acc->second.end()) {
            acc->second.erase(found);
        }
        drop_empty_account(record.biglietti, account);
    }
}

std::string write_pending(const InAttesa& record) {
    std::string out;
    json::Writer writer(out, json::Style::compact);
    writer.begin_object();
    writer.key("per_account");
    json::Codec<PerAccount<Voce>>::write(writer, record.per_account);
    if (!record.biglietti.empty()) {
        writer.key("biglietti");
        json::Codec<PerAccount<Biglietto>>::write(writer, record.biglietti);
    }
    writer.end_object();
    return out;
}

json::Result<InAttesa> read_pending(std::string_view text) {
    // Syntax first, so that a broken document is reported as such rather than as a mismatch.
    if (auto syntax = json::read_value(text); !syntax) return tl::unexpected(syntax.error());
    if (auto current = json::read<InAttesa>(text)) return std::move(*current);
    using Older = std::map<std::string, Voce, std::less<>>;
    if (auto older = json::read<Older>(text)) {
        InAttesa record;
        if (!older->empty()) record.per_account.emplace("", std::move(*older));
        return record;
    }
    return tl::unexpected(json::Error{"data did not match any variant of untagged enum SuDisco"});
}

std::filesystem::path pending_aside_path(const std::filesystem::path& file) {
    auto aside = file;
    aside += ".rotto";
    return aside;
}

InAttesa load_pending(const std::filesystem::path& file) {
    // As for "state.json", a link is followed: one to a readable file is that file, and the
    // next save puts the file itself in the link's place.
    auto bytes = base::files::read_file(file, kPendingFileLimit, base::files::Links::follow);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory) {
            set_aside(file, IoFailure{bytes.error(), {}}.text());
        }
        return {};
    }
    auto record = read_pending(*bytes);
    if (record) return std::move(*record);
    set_aside(file, record.error().text());
    return {};
}

Result<void> save_pending(const InAttesa& record, const std::filesystem::path& file) {
    return write_atomic(file, write_pending(record));
}

}  // namespace vestrilo::core
