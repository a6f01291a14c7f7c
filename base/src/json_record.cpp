#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <vestrilo/base/json_record.hpp>

namespace vestrilo::base::json::detail {
namespace {

// A number of the right kind but outside the width, or of the wrong kind (a float is a type
// error, not a range error, so that 1e2 is refused even where 100 would fit).
Error out_of_range(const Reader& reader, const Number& number, std::string_view expected) {
    return reader.invalid_value(number.describe(), expected);
}

Error not_an_integer(const Reader& reader, const Number& number, std::string_view expected) {
    return reader.error("invalid type: " + number.describe() + ", expected " +
                        std::string(expected));
}

}  // namespace

Result<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected) {
    const auto number = reader.read_number(expected);
    if (!number) return tl::unexpected(number.error());
    switch (number->form) {
        case Number::Form::unsigned_integer:
            if (number->unsigned_value > max) {
                return tl::unexpected(out_of_range(reader, *number, expected));
            }
            return number->unsigned_value;
        case Number::Form::signed_integer:
            return tl::unexpected(out_of_range(reader, *number, expected));
        case Number::Form::floating:
            break;
    }
    return tl::unexpected(not_an_integer(reader, *number, expected));
}

Result<std::int64_t> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
    const auto number = reader.read_number(expected);
    if (!number) return tl::unexpected(number.error());
    switch (number->form) {
        case Number::Form::unsigned_integer:
            if (number->unsigned_value > static_cast<std::uint64_t>(max)) {
                return tl::unexpected(out_of_range(reader, *number, expected));
            }
            return static_cast<std::int64_t>(number->unsigned_value);
        case Number::Form::signed_integer:
            if (number->signed_value < min) {
                return tl::unexpected(out_of_range(reader, *number, expected));
            }
            return number->signed_value;
        case Number::Form::floating:
            break;
    }
    return tl::unexpected(not_an_integer(reader, *number, expected));
}

Result<double> read_double(Reader& reader, std::string_view expected) {
    const auto number = reader.read_number(expected);
    if (!number) return tl::unexpected(number.error());
    switch (number->form) {
        case Number::Form::unsigned_integer:
            return static_cast<double>(number->unsigned_value);
        case Number::Form::signed_integer:
            return static_cast<double>(number->signed_value);
        case Number::Form::floating:
            break;
    }
    return number->floating_value;
}

float narrow_to_float(double value) noexcept {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
    // fmt rather than operator+: g++ 12 at -O3 raises a false -Wrestrict on
    // `"literal" + std::string(...)` (GCC bug 105329).
    std::string message = fmt::format("unknown variant `{}`, ", found);
    const auto quoted = [](std::string_view text) {
        return fmt::format("`{}`", text);
    };
    switch (variants.size()) {
        case 0:
            return message + "there are no variants";
        case 1:
            return message + "expected " + quoted(variants[0]);
        case 2:
            return message + "expected " + quoted(variants[0]) + " or " + quoted(variants[1]);
        default:
            break;
    }
    message += "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) message += ", ";
        message += quoted(variants[i]);
    }
    return message;
}

}  // namespace vestrilo::base::json::detail
