// The record codec: one generic reader and writer for every type that has a Codec. See json.hpp
// for the rules and for how to declare records, enums and codecs of one's own.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vestrilo/base/json_reader.hpp>
#include <vestrilo/base/json_writer.hpp>
#include <vestrilo/base/shared_value.hpp>

namespace vestrilo::base::json {

// How a type is read and written. A specialisation provides
//     static Result<T> read(Reader&);          // consumes exactly one value
//     static void write(Writer&, const T&);    // writes exactly one value
// The library supplies them for the member types of json.hpp; records and enums get theirs
// from Record<T> and Enum<T>.
template <class T>
struct Codec;

// Specialise with `name` (a std::string_view, as in "struct {name}") and `fields` (a tuple of
// field()/required()/optional() in declaration order, which is the written order and the array
// form).
template <class T>
struct Record;

// Specialise with `name` (as in "enum {name}") and `variants` (an array of variant()).
template <class T>
struct Enum;

template <class Owner, class Member>
struct Field {
    std::string_view key;
    Member Owner::*member;
    bool required;    // the object form must name the key
    bool positional;  // the array form must give the value, even where the object may omit it
};

// A key that may be absent: the member then keeps the value of a default-constructed record.
// The array form may leave it off the end as well.
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
    return {key, member, false, false};
}

// A key that must be present (for a std::optional member: present, possibly null), and a value
// the array form must give.
template <class Owner, class Member>
constexpr Field<Owner, Member> required(std::string_view key, Member Owner::*member) {
    return {key, member, true, true};
}

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

// A std::optional member that the object form may leave out (absent: the member keeps its
// initial value, none unless the record gives one; null: none) but whose
// place the array form must fill, null for none. It is for records that are sent as partial
// updates: every key is optional, yet an array of such a record has a fixed length, because a
// value left off the end could just as well be a value the sender forgot.
template <class Owner, class Member>
constexpr Field<Owner, Member> optional(std::string_view key, Member Owner::*member) {
    static_assert(detail::is_optional<Member>, "json::optional is for std::optional members");
    return {key, member, false, true};
}

template <class E>
struct Variant {
    E value;
    std::string_view text;
};

template <class E>
constexpr Variant<E> variant(E value, std::string_view text) {
    return {value, text};
}

template <class T>
concept DeclaredRecord = requires {
    Record<T>::name;
    Record<T>::fields;
};

template <class T>
concept DeclaredEnum = requires {
    Enum<T>::name;
    Enum<T>::variants;
};

// ---- Entry points --------------------------------------------------------------------------

// One value of type T from a reader positioned before it; the reader then stands after it.
template <class T>
[[nodiscard]] Result<T> read(Reader& reader) {
    return Codec<T>::read(reader);
}

// A whole document holding one T; anything but white space after it fails.
template <class T>
[[nodiscard]] Result<T> read(std::string_view document) {
    Reader reader(document);
    auto value = Codec<T>::read(reader);
    if (!value) return value;
    if (auto end = reader.finish(); !end) return tl::unexpected(std::move(end.error()));
    return value;
}

// A T from a value that was already parsed elsewhere, under the same rules. Its objects can
// hold each key once only, so "duplicate field" cannot arise; errors carry no position.
template <class T>
[[nodiscard]] Result<T> from_value(const Value& value) {
    std::string text;
    Writer(text).value(value);
    auto result = read<T>(std::string_view(text));
    if (!result) {
        result.error().line = 0;
        result.error().column = 0;
    }
    return result;
}

template <class T>
void write(Writer& writer, const T& value) {
    Codec<T>::write(writer, value);
}

template <class T>
[[nodiscard]] std::string write_compact(const T& value) {
    std::string out;
    Writer writer(out, Style::compact);
    Codec<T>::write(writer, value);
    return out;
}

template <class T>
[[nodiscard]] std::string write_pretty(const T& value) {
    std::string out;
    Writer writer(out, Style::pretty);
    Codec<T>::write(writer, value);
    return out;
}

// ---- Codecs for the supported member types --------------------------------------------------

namespace detail {

[[nodiscard]] Result<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max,
                                                  std::string_view expected);
[[nodiscard]] Result<std::int64_t> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                               std::string_view expected);
[[nodiscard]] Result<double> read_double(Reader& reader, std::string_view expected = "f64");
[[nodiscard]] std::string unknown_variant(std::string_view found,
                                          std::span<const std::string_view> variants);
// Rounds to the nearest float; outside float's range, an infinity of the same sign (a plain
// cast would be undefined there).
[[nodiscard]] float narrow_to_float(double value) noexcept;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <class T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return is_signed ? "i8" : "u8";
        case 2:
            return is_signed ? "i16" : "u16";
        case 4:
            return is_signed ? "i32" : "u32";
        default:
            return is_signed ? "i64" : "u64";
    }
}

// Maps and sets are written in iteration order, which must be the byte order of the keys.
template <class Compare>
concept ByteOrder =
    std::same_as<Compare, std::less<std::string>> || std::same_as<Compare, std::less<>>;

}  // namespace detail

template <>
struct Codec<bool> {
    static Result<bool> read(Reader& reader) { return reader.read_bool(); }
    static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <detail::Integer T>
struct Codec<T> {
    static Result<T> read(Reader& reader) {
        constexpr std::string_view name = detail::integer_name<T>();
        if constexpr (std::is_unsigned_v<T>) {
            return detail::read_unsigned(reader, std::numeric_limits<T>::max(), name)
                .map([](std::uint64_t v) { return static_cast<T>(v); });
        } else {
            return detail::read_signed(reader, std::numeric_limits<T>::min(),
                                       std::numeric_limits<T>::max(), name)
                .map([](std::int64_t v) { return static_cast<T>(v); });
        }
    }
    static void write(Writer& writer, T value) {
        if constexpr (std::is_unsigned_v<T>) {
            writer.unsigned_integer(value);
        } else {
            writer.signed_integer(value);
        }
    }
};

// Any JSON number, the way an "f64" member takes it.
template <>
struct Codec<double> {
    static Result<double> read(Reader& reader) { return detail::read_double(reader); }
    static void write(Writer& writer, double value) { writer.floating(value); }
};

// Any JSON number rounded to float, the way an "f32" member takes it. A number beyond float's
// range becomes an infinity of its sign rather than a refusal: the members of this kind are
// measurements, and their users treat a value that is not finite as unknown.
template <>
struct Codec<float> {
    static Result<float> read(Reader& reader) {
        return detail::read_double(reader, "f32").map(detail::narrow_to_float);
    }
    static void write(Writer& writer, float value) { writer.floating(static_cast<double>(value)); }
};

template <>
struct Codec<std::string> {
    static Result<std::string> read(Reader& reader) { return reader.read_string(); }
    static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct Codec<Value> {
    static Result<Value> read(Reader& reader) { return reader.read_value(); }
    static void write(Writer& writer, const Value& value) { writer.value(value); }
};

// null means absent; any other value is read as T, with T's own wording in its errors.
template <class T>
struct Codec<std::optional<T>> {
    static Result<std::optional<T>> read(Reader& reader) {
        const auto kind = reader.peek();
        if (!kind) return tl::unexpected(kind.error());
        if (*kind == Kind::null) {
            return reader.read_null().map([] { return std::optional<T>(); });
        }
        return Codec<T>::read(reader).map([](T v) { return std::optional<T>(std::move(v)); });
    }
    static void write(Writer& writer, const std::optional<T>& value) {
        if (value) {
            Codec<T>::write(writer, *value);
        } else {
            writer.null();
        }
    }
};

// As std::optional<T>: null means none.
template <class T>
struct Codec<Shared<T>> {
    static Result<Shared<T>> read(Reader& reader) {
        return Codec<std::optional<T>>::read(reader).map(
            [](std::optional<T> v) { return Shared<T>(std::move(v)); });
    }
    static void write(Writer& writer, const Shared<T>& value) {
        if (value) {
            Codec<T>::write(writer, *value);
        } else {
            writer.null();
        }
    }
};

// A list: order kept as written.
template <class T, class Alloc>
struct Codec<std::vector<T, Alloc>> {
    static Result<std::vector<T, Alloc>> read(Reader& reader) {
        if (auto open = reader.begin_array(); !open) return tl::unexpected(open.error());
        std::vector<T, Alloc> out;
        while (true) {
            const auto more = reader.next_element();
            if (!more) return tl::unexpected(more.error());
            if (!*more) return out;
            auto element = Codec<T>::read(reader);
            if (!element) return tl::unexpected(std::move(element.error()));
            out.push_back(std::move(*element));
        }
    }
    static void write(Writer& writer, const std::vector<T, Alloc>& value) {
        writer.begin_array();
        for (const auto& element : value)
            Codec<T>::write(writer, element);
        writer.end_array();
    }
};

// A map: a JSON object whose keys are data, never checked; a repeated key replaces the earlier
// value, because that is what a plain object reader elsewhere would do with it.
template <class T, detail::ByteOrder Compare, class Alloc>
struct Codec<std::map<std::string, T, Compare, Alloc>> {
    using Map = std::map<std::string, T, Compare, Alloc>;
    static Result<Map> read(Reader& reader) {
        if (auto open = reader.begin_object(); !open) return tl::unexpected(open.error());
        Map out;
        while (true) {
            const auto key = reader.next_key();
            if (!key) return tl::unexpected(key.error());
            if (!*key) return out;
            std::string name(**key);  // the view dies with the next read
            auto member = Codec<T>::read(reader);
            if (!member) return tl::unexpected(std::move(member.error()));
            out.insert_or_assign(std::move(name), std::move(*member));
        }
    }
    static void write(Writer& writer, const Map& value) {
        writer.begin_object();
        for (const auto& [name, member] : value) {
            writer.key(name);
            Codec<T>::write(writer, member);
        }
        writer.end_object();
    }
};

// A set: a JSON array in which a repeated element counts once.
template <class T, detail::ByteOrder Compare, class Alloc>
struct Codec<std::set<T, Compare, Alloc>> {
    using Set = std::set<T, Compare, Alloc>;
    static Result<Set> read(Reader& reader) {
        if (auto open = reader.begin_array(); !open) return tl::unexpected(open.error());
        Set out;
        while (true) {
            const auto more = reader.next_element();
            if (!more) return tl::unexpected(more.error());
            if (!*more) return out;
            auto element = Codec<T>::read(reader);
            if (!element) return tl::unexpected(std::move(element.error()));
            out.insert(std::move(*element));
        }
    }
    static void write(Writer& writer, const Set& value) {
        writer.begin_array();
        for (const auto& element : value)
            Codec<T>::write(writer, element);
        writer.end_array();
    }
};

// ---- Records --------------------------------------------------------------------------------

namespace detail {

template <class T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T, std::size_t I>
using member_type =
    std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(Record<T>::fields).member))>;

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_keys(std::index_sequence<I...>) {
    return {std::get<I>(Record<T>::fields).key...};
}

template <class T, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> field_required(std::index_sequence<I...>) {
    return {std::get<I>(Record<T>::fields).required...};
}

template <class T, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> field_positional(std::index_sequence<I...>) {
    return {std::get<I>(Record<T>::fields).positional...};
}

template <class T>
constexpr bool keys_are_unique() {
    constexpr auto keys = field_keys<T>(std::make_index_sequence<field_count<T>>{});
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) return false;
        }
    }
    return true;
}

template <class T, std::size_t I>
Result<void> read_member(Reader& reader, T& out) {
    auto value = Codec<member_type<T, I>>::read(reader);
    if (!value) return tl::unexpected(std::move(value.error()));
    out.*(std::get<I>(Record<T>::fields).member) = std::move(*value);
    return {};
}

template <class T, std::size_t... I>
Result<void> read_member_at(Reader& reader, T& out, std::size_t index, std::index_sequence<I...>) {
    Result<void> status;
    (void)((index == I ? (status = read_member<T, I>(reader, out), true) : false) || ...);
    return status;
}

template <class T>
std::string record_expectation() {
    return "struct " + std::string(Record<T>::name);
}

template <class T>
Result<T> read_record_object(Reader& reader) {
    constexpr std::size_t n = field_count<T>;
    constexpr auto keys = field_keys<T>(std::make_index_sequence<n>{});
    constexpr auto required = field_required<T>(std::make_index_sequence<n>{});
    if (auto open = reader.begin_object(); !open) return tl::unexpected(open.error());
    T out{};
    std::array<bool, n> seen{};
    while (true) {
        const auto key = reader.next_key();
        if (!key) return tl::unexpected(key.error());
        if (!*key) break;
        std::size_t index = 0;
        while (index < n && keys[index] != **key)
            ++index;
        if (index == n) {
            if (auto skipped = reader.skip_value(); !skipped) {
                return tl::unexpected(skipped.error());
            }
            continue;
        }
        if (seen[index]) {
            return tl::unexpected(reader.error("duplicate field `" + std::string(**key) + "`"));
        }
        seen[index] = true;
        if (auto member = read_member_at(reader, out, index, std::make_index_sequence<n>{});
            !member) {
            return tl::unexpected(std::move(member.error()));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (required[i] && !seen[i]) {
            return tl::unexpected(reader.error("missing field `" + std::string(keys[i]) + "`"));
        }
    }
    return out;
}

template <class T, std::size_t... I>
Result<T> read_record_array(Reader& reader, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    constexpr auto positional = field_positional<T>(std::index_sequence<I...>{});
    if (auto open = reader.begin_array(); !open) return tl::unexpected(open.error());
    T out{};
    std::size_t count = 0;
    bool ended = false;
    std::optional<Error> failure;
    const auto element = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        auto more = reader.next_element();
        if (!more) {
            failure = std::move(more.error());
            return false;
        }
        if (!*more) {
            ended = true;
            return false;
        }
        if (auto member = read_member<T, J>(reader, out); !member) {
            failure = std::move(member.error());
            return false;
        }
        ++count;
        return true;
    };
    (void)(element(std::integral_constant<std::size_t, I>{}) && ...);
    if (failure) return tl::unexpected(std::move(*failure));
    if (ended) {
        for (std::size_t i = count; i < n; ++i) {
            if (!positional[i]) continue;
            return tl::unexpected(reader.error("invalid length " + std::to_string(count) +
                                               ", expected " + record_expectation<T>() + " with " +
                                               std::to_string(n) + " elements"));
        }
        return out;
    }
    const auto more = reader.next_element();
    if (!more) return tl::unexpected(more.error());
    if (*more) return tl::unexpected(reader.error_at_next("trailing characters"));
    return out;
}

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
    static_assert(detail::keys_are_unique<T>(), "a record declares the same key twice");

    static Result<T> read(Reader& reader) {
        const auto kind = reader.peek();
        if (!kind) return tl::unexpected(kind.error());
        if (*kind == Kind::object) return detail::read_record_object<T>(reader);
        if (*kind == Kind::array) {
            return detail::read_record_array<T>(reader,
                                                std::make_index_sequence<detail::field_count<T>>{});
        }
        return tl::unexpected(reader.invalid_type(detail::record_expectation<T>()));
    }

    static void write(Writer& writer, const T& value) {
        writer.begin_object();
        std::apply(
            [&](const auto&... field) {
                ((writer.key(field.key),
                  Codec<std::remove_cvref_t<decltype(value.*(field.member))>>::write(
                      writer, value.*(field.member))),
                 ...);
            },
            Record<T>::fields);
        writer.end_object();
    }
};

// ---- Enums ----------------------------------------------------------------------------------

template <DeclaredEnum E>
struct Codec<E> {
    static Result<E> read(Reader& reader) {
        const auto kind = reader.peek();
        if (!kind) return tl::unexpected(kind.error());
        if (*kind == Kind::string) {
            const auto text = reader.read_string();
            if (!text) return tl::unexpected(text.error());
            return lookup(reader, *text);
        }
        if (*kind != Kind::object) {
            return tl::unexpected(reader.invalid_type("enum " + std::string(Enum<E>::name)));
        }
        // The externally tagged form of a variant without data: {"text": null}.
        if (auto open = reader.begin_object(); !open) return tl::unexpected(open.error());
        const auto key = reader.next_key();
        if (!key) return tl::unexpected(key.error());
        if (!*key) {
            return tl::unexpected(
                reader.error("invalid type: map, expected enum " + std::string(Enum<E>::name)));
        }
        auto value = lookup(reader, **key);
        if (!value) return value;
        if (auto null = reader.read_null(); !null) return tl::unexpected(null.error());
        if (auto close = reader.end_object(); !close) return tl::unexpected(close.error());
        return value;
    }

    static void write(Writer& writer, E value) {
        for (const auto& v : Enum<E>::variants) {
            if (v.value == value) {
                writer.string(v.text);
                return;
            }
        }
        writer.null();  // a value outside the declared list has no text to stand for it
    }

  private:
    static Result<E> lookup(const Reader& reader, std::string_view text) {
        for (const auto& v : Enum<E>::variants) {
            if (v.text == text) return v.value;
        }
        static constexpr auto texts = [] {
            std::array<std::string_view, std::size(Enum<E>::variants)> out{};
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = Enum<E>::variants[i].text;
            return out;
        }();
        return tl::unexpected(reader.error(detail::unknown_variant(text, texts)));
    }
};

}  // namespace vestrilo::base::json
