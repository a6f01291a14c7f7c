#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <vestrilo/base/json_reader.hpp>
#include <vestrilo/base/text.hpp>

#include "json_detail.hpp"

namespace vestrilo::base::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kBadCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence starting at `at` (lead byte >= 0x80), 0 if there is
// none: overlongs, encoded surrogates and anything above U+10FFFF are refused, as they would
// be by any consumer that later treats the text as Unicode.
std::size_t utf8_sequence(std::string_view in, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) -> unsigned {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : 0U;
    };
    const unsigned lead = byte(at);
    const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        const unsigned b = byte(at + i);
        return at + i < in.size() && b >= lo && b <= hi;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (lead == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decimal magnitude of a lexeme that std::from_chars found out of range: positive means it
// overflowed, otherwise it underflowed towards zero.
long long decimal_magnitude(std::string_view lexeme) noexcept {
    std::size_t i = lexeme.starts_with('-') ? 1 : 0;
    long long magnitude = 0;
    if (lexeme[i] != '0') {
        while (i < lexeme.size() && is_digit(lexeme[i]))
            ++magnitude, ++i;
    } else {
        ++i;
        if (i < lexeme.size() && lexeme[i] == '.') {
            ++i;
            while (i < lexeme.size() && lexeme[i] == '0')
                --magnitude, ++i;
        }
    }
    while (i < lexeme.size() && lexeme[i] != 'e' && lexeme[i] != 'E')
        ++i;
    if (i < lexeme.size()) {
        ++i;
        bool negative = false;
        if (lexeme[i] == '+' || lexeme[i] == '-') negative = lexeme[i++] == '-';
        long long exponent = 0;
        constexpr long long kCap = 1'000'000'000;
        for (; i < lexeme.size(); ++i)
            exponent = std::min(kCap, exponent * 10 + (lexeme[i] - '0'));
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

std::string Error::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Number::describe() const {
    switch (form) {
        case Form::unsigned_integer:
            return "integer `" + std::to_string(unsigned_value) + "`";
        case Form::signed_integer:
            return "integer `" + std::to_string(signed_value) + "`";
        case Form::floating:
            break;
    }
    return "floating point `" + detail::float_text(floating_value) + "`";
}

Error Reader::error_at(std::size_t end, std::string message) const {
    end = std::min(end, input_.size());
    Error e{std::move(message), 1, 0};
    for (std::size_t i = 0; i < end; ++i) {
        if (input_[i] == '\n') {
            ++e.line;
            e.column = 0;
        } else {
            ++e.column;
        }
    }
    return e;
}

Error Reader::error(std::string message) const {
    return error_at(pos_, std::move(message));
}

Error Reader::error_at_next(std::string message) {
    skip_white();
    if (colon_pending_ && pos_ < input_.size() && input_[pos_] == ':') {
        ++pos_;
        skip_white();
    }
    return error_at(pos_ + 1, std::move(message));
}

Error Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
    return error("invalid value: " + std::string(unexpected) + ", expected " +
                 std::string(expected));
}

Error Reader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) return kind.error();
    std::string found;
    switch (*kind) {
        case Kind::null:
            if (auto r = read_literal("null"); !r) return r.error();
            found = "null";
            break;
        case Kind::boolean: {
            const bool value = input_[pos_] == 't';
            if (auto r = read_literal(value ? "true" : "false"); !r) return r.error();
            found = value ? "boolean `true`" : "boolean `false`";
            break;
        }
        case Kind::number: {
            auto number = scan_number();
            if (!number) return number.error();
            found = number->describe();
            break;
        }
        case Kind::string: {
            auto text = scan_string(true);
            if (!text) return text.error();
            found = "string " + text::debug_quote(*text);
            break;
        }
        case Kind::array:
        case Kind::object:
            // Pointing at the bracket says more than wherever a skip of the container would end.
            return error_at(pos_ + 1, std::string("invalid type: ") +
                                          (*kind == Kind::array ? "sequence" : "map") +
                                          ", expected " + std::string(expected));
    }
    return error("invalid type: " + found + ", expected " + std::string(expected));
}

void Reader::skip_white() noexcept {
    while (pos_ < input_.size()) {
        const char c = input_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

Result<void> Reader::prepare_value() {
    skip_white();
    if (colon_pending_) {
        if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofObject)));
        if (input_[pos_] != ':') return tl::unexpected(error_at(pos_ + 1, "expected `:`"));
        ++pos_;
        colon_pending_ = false;
        skip_white();
    }
    if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofValue)));
    return {};
}

Result<Kind> Reader::peek() {
    if (auto r = prepare_value(); !r) return tl::unexpected(std::move(r.error()));
    switch (input_[pos_]) {
        case 'n':
            return Kind::null;
        case 't':
        case 'f':
            return Kind::boolean;
        case '"':
            return Kind::string;
        case '[':
            return Kind::array;
        case '{':
            return Kind::object;
        default:
            if (input_[pos_] == '-' || is_digit(input_[pos_])) return Kind::number;
            // A byte-order mark lands here too: documents are plain UTF-8 without one.
            return tl::unexpected(error_at(pos_ + 1, "expected value"));
    }
}

Result<void> Reader::read_literal(std::string_view word) {
    for (const char c : word) {
        if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofValue)));
        if (input_[pos_] != c) return tl::unexpected(error_at(pos_ + 1, "expected ident"));
        ++pos_;
    }
    return {};
}

Result<std::string_view> Reader::scan_string(bool decode) {
    ++pos_;  // opening quote
    const std::size_t content = pos_;
    bool escaped = false;
    std::size_t run = pos_;
    const auto flush = [&] {
        if (escaped && decode) scratch_.append(input_.substr(run, pos_ - run));
    };
    const auto read_hex = [&]() -> Result<std::uint32_t> {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= input_.size()) {
                return tl::unexpected(error_at(pos_, std::string(kEofString)));
            }
            const int digit = hex_value(input_[pos_]);
            if (digit < 0) return tl::unexpected(error_at(pos_ + 1, "invalid escape"));
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return value;
    };
    while (pos_ < input_.size()) {
        const auto c = static_cast<unsigned char>(input_[pos_]);
        if (c == '"') {
            flush();
            ++pos_;
            if (!escaped) return input_.substr(content, pos_ - 1 - content);
            return std::string_view(scratch_);
        }
        if (c == '\\') {
            if (!escaped && decode) scratch_.assign(input_.substr(content, pos_ - content));
            if (escaped) flush();
            escaped = true;
            ++pos_;
            if (pos_ >= input_.size()) {
                return tl::unexpected(error_at(pos_, std::string(kEofString)));
            }
            char plain = 0;
            switch (input_[pos_]) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u':
                    break;
                default:
                    return tl::unexpected(error_at(pos_ + 1, "invalid escape"));
            }
            ++pos_;
            if (plain != 0) {
                if (decode) scratch_.push_back(plain);
                run = pos_;
                continue;
            }
            auto unit = read_hex();
            if (!unit) return tl::unexpected(std::move(unit.error()));
            std::uint32_t cp = *unit;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return tl::unexpected(error_at(pos_, std::string(kLoneSurrogate)));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (pos_ >= input_.size()) {
                    return tl::unexpected(error_at(pos_, std::string(kEofString)));
                }
                if (input_[pos_] != '\\' || pos_ + 1 >= input_.size() || input_[pos_ + 1] != 'u') {
                    return tl::unexpected(error_at(pos_, std::string(kLoneSurrogate)));
                }
                pos_ += 2;
                auto low = read_hex();
                if (!low) return tl::unexpected(std::move(low.error()));
                if (*low < 0xDC00 || *low > 0xDFFF) {
                    return tl::unexpected(error_at(pos_, std::string(kLoneSurrogate)));
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            }
            if (decode) append_utf8(scratch_, cp);
            run = pos_;
            continue;
        }
        if (c < 0x20) return tl::unexpected(error_at(pos_ + 1, std::string(kControl)));
        if (c < 0x80) {
            ++pos_;
            continue;
        }
        const std::size_t length = utf8_sequence(input_, pos_);
        if (length == 0) return tl::unexpected(error_at(pos_ + 1, std::string(kBadCodePoint)));
        pos_ += length;
    }
    return tl::unexpected(error_at(pos_, std::string(kEofString)));
}

Result<Number> Reader::scan_number() {
    const std::size_t start = pos_;
    const auto need_digit = [&]() -> Result<void> {
        if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofValue)));
        if (!is_digit(input_[pos_])) return tl::unexpected(error_at(pos_ + 1, "invalid number"));
        return {};
    };
    const auto digits = [&] {
        while (pos_ < input_.size() && is_digit(input_[pos_]))
            ++pos_;
    };
    const bool negative = input_[pos_] == '-';
    if (negative) ++pos_;
    if (auto r = need_digit(); !r) return tl::unexpected(std::move(r.error()));
    if (input_[pos_] == '0') {
        ++pos_;
        if (pos_ < input_.size() && is_digit(input_[pos_])) {
            return tl::unexpected(error_at(pos_ + 1, "invalid number"));
        }
    } else {
        digits();
    }
    const std::size_t integer_end = pos_;
    bool integral = true;
    if (pos_ < input_.size() && input_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (auto r = need_digit(); !r) return tl::unexpected(std::move(r.error()));
        digits();
    }
    if (pos_ < input_.size() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
        if (auto r = need_digit(); !r) return tl::unexpected(std::move(r.error()));
        digits();
    }

    Number number;
    number.lexeme = input_.substr(start, pos_ - start);
    if (integral) {
        const char* first = input_.data() + start + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(first, input_.data() + integer_end, magnitude);
        if (ec == std::errc{} && end == input_.data() + integer_end) {
            constexpr std::uint64_t kMinMagnitude =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (!negative) {
                number.form = Number::Form::unsigned_integer;
                number.unsigned_value = magnitude;
                return number;
            }
            if (magnitude != 0 && magnitude <= kMinMagnitude) {
                number.form = Number::Form::signed_integer;
                number.signed_value = magnitude == kMinMagnitude
                                          ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude);
                return number;
            }
        }
    }
    number.form = Number::Form::floating;
    const auto [end, ec] =
        std::from_chars(number.lexeme.data(), number.lexeme.data() + number.lexeme.size(),
                        number.floating_value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        if (decimal_magnitude(number.lexeme) > 0) {
            return tl::unexpected(error("number out of range"));
        }
        number.floating_value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != number.lexeme.data() + number.lexeme.size()) {
        return tl::unexpected(error("invalid number"));
    }
    return number;
}

Result<void> Reader::read_null() {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::null) return tl::unexpected(invalid_type("null"));
    if (auto r = read_literal("null"); !r) return r;
    first_ = false;
    return {};
}

Result<bool> Reader::read_bool(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::boolean) return tl::unexpected(invalid_type(expected));
    const bool value = input_[pos_] == 't';
    if (auto r = read_literal(value ? "true" : "false"); !r) {
        return tl::unexpected(std::move(r.error()));
    }
    first_ = false;
    return value;
}

Result<std::string> Reader::read_string(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::string) return tl::unexpected(invalid_type(expected));
    auto text = scan_string(true);
    if (!text) return tl::unexpected(std::move(text.error()));
    first_ = false;
    return std::string(*text);
}

Result<Number> Reader::read_number(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::number) return tl::unexpected(invalid_type(expected));
    auto number = scan_number();
    if (number) first_ = false;
    return number;
}

Result<void> Reader::enter() {
    if (depth_ >= kMaxDepth) return tl::unexpected(error_at(pos_ + 1, "recursion limit exceeded"));
    ++depth_;
    ++pos_;
    first_ = true;
    return {};
}

void Reader::leave() noexcept {
    ++pos_;
    --depth_;
    first_ = false;
}

Result<void> Reader::begin_object(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::object) return tl::unexpected(invalid_type(expected));
    return enter();
}

Result<std::optional<std::string_view>> Reader::next_key() {
    skip_white();
    if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofObject)));
    if (input_[pos_] == '}') {
        leave();
        return std::nullopt;
    }
    if (!first_) {
        if (input_[pos_] != ',') return tl::unexpected(error_at(pos_ + 1, "expected `,` or `}`"));
        ++pos_;
        skip_white();
        if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofValue)));
        if (input_[pos_] == '}') return tl::unexpected(error_at(pos_ + 1, "trailing comma"));
    }
    if (input_[pos_] != '"') return tl::unexpected(error_at(pos_ + 1, "key must be a string"));
    first_ = false;
    auto key = scan_string(true);
    if (!key) return tl::unexpected(std::move(key.error()));
    colon_pending_ = true;
    return std::optional<std::string_view>(*key);
}

Result<void> Reader::end_object() {
    skip_white();
    if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofObject)));
    if (input_[pos_] != '}') return tl::unexpected(error_at(pos_ + 1, "expected `}`"));
    leave();
    return {};
}

Result<void> Reader::begin_array(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::array) return tl::unexpected(invalid_type(expected));
    return enter();
}

Result<bool> Reader::next_element() {
    skip_white();
    if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofList)));
    if (input_[pos_] == ']') {
        leave();
        return false;
    }
    if (first_) {
        first_ = false;
        return true;
    }
    if (input_[pos_] != ',') return tl::unexpected(error_at(pos_ + 1, "expected `,` or `]`"));
    ++pos_;
    skip_white();
    if (pos_ >= input_.size()) return tl::unexpected(error_at(pos_, std::string(kEofValue)));
    if (input_[pos_] == ']') return tl::unexpected(error_at(pos_ + 1, "trailing comma"));
    return true;
}

Result<void> Reader::skip_value() {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    switch (*kind) {
        case Kind::null:
            return read_null();
        case Kind::boolean:
            return read_bool().map([](bool) {});
        case Kind::number:
            return read_number().map([](const Number&) {});
        case Kind::string: {
            auto text = scan_string(false);
            if (!text) return tl::unexpected(std::move(text.error()));
            first_ = false;
            return {};
        }
        case Kind::array: {
            if (auto r = enter(); !r) return r;
            while (true) {
                auto more = next_element();
                if (!more) return tl::unexpected(std::move(more.error()));
                if (!*more) return {};
                if (auto r = skip_value(); !r) return r;
            }
        }
        case Kind::object: {
            if (auto r = enter(); !r) return r;
            while (true) {
                auto key = next_key();
                if (!key) return tl::unexpected(std::move(key.error()));
                if (!*key) return {};
                if (auto r = skip_value(); !r) return r;
            }
        }
    }
    return {};
}

Result<std::string_view> Reader::capture_value() {
    if (auto r = prepare_value(); !r) return tl::unexpected(std::move(r.error()));
    const std::size_t start = pos_;
    if (auto r = skip_value(); !r) return tl::unexpected(std::move(r.error()));
    return input_.substr(start, pos_ - start);
}

Result<Value> Reader::read_value() {
    auto kind = peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    switch (*kind) {
        case Kind::null:
            return read_null().map([] { return Value(nullptr); });
        case Kind::boolean:
            return read_bool().map([](bool b) { return Value(b); });
        case Kind::number:
            return read_number().map([](const Number& n) {
                switch (n.form) {
                    case Number::Form::unsigned_integer:
                        return Value(n.unsigned_value);
                    case Number::Form::signed_integer:
                        return Value(n.signed_value);
                    case Number::Form::floating:
                        break;
                }
                return Value(n.floating_value);
            });
        case Kind::string:
            return read_string().map([](std::string s) { return Value(std::move(s)); });
        case Kind::array: {
            if (auto r = enter(); !r) return tl::unexpected(std::move(r.error()));
            Value array = Value::array();
            auto& elements = array.get_ref<Value::array_t&>();
            while (true) {
                auto more = next_element();
                if (!more) return tl::unexpected(std::move(more.error()));
                if (!*more) return array;
                auto element = read_value();
                if (!element) return element;
                elements.push_back(std::move(*element));
            }
        }
        case Kind::object: {
            if (auto r = enter(); !r) return tl::unexpected(std::move(r.error()));
            Value object = Value::object();
            auto& members = object.get_ref<Value::object_t&>();
            while (true) {
                auto key = next_key();
                if (!key) return tl::unexpected(std::move(key.error()));
                if (!*key) return object;
                std::string name(**key);  // the view dies with the next read
                auto member = read_value();
                if (!member) return member;
                members.insert_or_assign(std::move(name), std::move(*member));
            }
        }
    }
    return Value();
}

Result<void> Reader::finish() {
    skip_white();
    if (pos_ < input_.size()) return tl::unexpected(error_at(pos_ + 1, "trailing characters"));
    return {};
}

Result<Value> read_value(std::string_view document) {
    Reader reader(document);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return tl::unexpected(std::move(end.error()));
    return value;
}

}  // namespace vestrilo::base::json
