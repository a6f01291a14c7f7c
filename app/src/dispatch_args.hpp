// How the dispatcher reads a command's arguments out of the payload of a call.
//
// The page calls a command with one JSON object whose keys are the argument names. Each
// argument is read from its key by its kind (text, boolean, an optional of either, any JSON
// value, or a record with its own codec), in the order the command declares them; the first
// that fails ends the call with the page's failure text
//     "invalid args `{key}` for command `{command}`: {detail}"
// where the detail is "command {command} missing required key {key}" for a key that is absent
// (or a payload that is no object at all), "command {command} expected a value for key {key}
// but the IPC call used a bytes payload" for a raw-bytes payload, and otherwise the JSON
// reader's own message about the value. Optional kinds take an absent key or null as none.
//
// Every value goes through the strict reader from its own bytes, so a record repeating a key
// is refused ("duplicate field"). The argument object itself is a map of names: a repeated
// argument name keeps its last value, as any other reader of the page's object would. The
// detail carries no position: positions inside one argument's value would only mislead.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <vestrilo/base/json.hpp>
#include <vestrilo/shell/shell.hpp>

namespace vestrilo::app::dispatch {

// The failure is the whole text the call is rejected with.
template <class T>
using Decoded = tl::expected<T, std::string>;

using Payload = std::variant<shell::JsonPayload, shell::BytesPayload>;

class Arguments {
  public:
    // Takes the payload apart once: a JSON text that is not one well-formed object counts as
    // no object, whose keys are all absent.
    Arguments(std::string_view command, Payload payload);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // `key` read as T. With `may_be_absent` (T is then a std::optional), an absent key gives
    // none; otherwise it fails as a missing key.
    template <class T>
    [[nodiscard]] Decoded<T> read(std::string_view key, bool may_be_absent) const {
        auto raw = value_text(key, may_be_absent);
        if (!raw) return tl::unexpected(std::move(raw.error()));
        if (!*raw) return T{};  // an absent key that may be absent: T is a std::optional
        auto value = base::json::read<T>(**raw);
        if (!value) return tl::unexpected(invalid(key, value.error().message));
        return std::move(*value);
    }

  private:
    enum class Form { object, no_object, bytes };

    // The value's bytes; none for an absent key that may be absent.
    [[nodiscard]] Decoded<std::optional<std::string_view>> value_text(std::string_view key,
                                                                      bool may_be_absent) const;
    [[nodiscard]] std::string invalid(std::string_view key, std::string_view detail) const;
    [[nodiscard]] std::string missing(std::string_view key) const;

    std::string command_;
    std::string text_;  // the payload's JSON text; `values_` views into it
    Form form_ = Form::no_object;
    std::map<std::string, std::string_view, std::less<>> values_;
};

// The kinds of argument, each naming its key.
struct Text {
    using type = std::string;
    static constexpr bool may_be_absent = false;
    std::string_view key;
};
struct OptionalText {
    using type = std::optional<std::string>;
    static constexpr bool may_be_absent = true;
    std::string_view key;
};
struct Boolean {
    using type = bool;
    static constexpr bool may_be_absent = false;
    std::string_view key;
};
struct OptionalBoolean {
    using type = std::optional<bool>;
    static constexpr bool may_be_absent = true;
    std::string_view key;
};
// Any JSON value, kept as it came (the body of a request the page forwards).
struct OptionalValue {
    using type = std::optional<base::json::Value>;
    static constexpr bool may_be_absent = true;
    std::string_view key;
};
// A record read by its own codec (`base::json::Record<R>`).
template <class R>
struct RecordOf {
    using type = R;
    static constexpr bool may_be_absent = false;
    std::string_view key;
};

// Decodes every argument in order, then calls `body` with `context` and the values; or the first
// failure, without reading the arguments after it and without calling `body`.
template <class Context, class Body, class... Kinds>
auto decode_then(const Arguments& arguments, Context& context, Body&& body, const Kinds&... kinds)
    -> Decoded<std::invoke_result_t<Body&, Context&, const typename Kinds::type&...>> {
    std::tuple<std::optional<typename Kinds::type>...> values;
    std::string failure;
    const auto decode = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        using Kind = std::tuple_element_t<I, std::tuple<Kinds...>>;
        const Kind& kind = std::get<I>(std::tie(kinds...));
        auto value = arguments.read<typename Kind::type>(kind.key, Kind::may_be_absent);
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    };
    const bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (decode(std::integral_constant<std::size_t, I>{}) && ...);
    }
    (std::index_sequence_for<Kinds...>{});
    if (!decoded) return tl::unexpected(std::move(failure));
    return std::apply([&](const auto&... value) { return std::invoke(body, context, *value...); },
                      values);
}

}  // namespace vestrilo::app::dispatch
