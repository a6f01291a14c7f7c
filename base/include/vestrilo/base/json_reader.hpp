// The strict pull reader under every JSON document the launcher reads. See json.hpp for the
// rules it enforces and why; this header is the token-level interface for code that walks a
// document itself (the command dispatcher, the manifest envelope) instead of declaring a record.
//
// The protocol is strictly nested: begin_object() is followed by next_key() calls, each key by
// exactly one value read (any read_*, skip_value, capture_value, or a record decoded through
// json::read), until next_key() reports the end; arrays alike with next_element(). A call out of
// that order yields an error, never undefined behaviour: every access is bounds-checked. After
// the first error the reader's state is unspecified and it should be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vestrilo::base::json {

// Generic value for data the launcher passes through without a record of its own. Objects are
// std::map based, so their keys come out in ascending byte order, which is the order our
// writers promise.
using Value = nlohmann::json;

// Arrays and objects nested deeper than this fail, skipped values included: a hostile document
// must not be able to exhaust the stack of a recursive reader.
inline constexpr int kMaxDepth = 127;

struct Error {
    std::string message;
    // 1-based line; the column counts bytes, 0 when nothing of the line had been read yet.
    // Both are 0 for errors that have no document position (see from_value in json_record.hpp).
    std::size_t line = 0;
    std::size_t column = 0;

    // "{message} at line {line} column {column}", or the bare message without a position.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

enum class Kind { null, boolean, number, string, array, object };

// A number as written, already classified the way a strict typed reader sees it: an integer
// lexeme that fits u64 is unsigned, a negative one that fits i64 is signed, anything else
// (fraction, exponent, too many digits, or "-0", whose sign an integer cannot keep) is floating.
struct Number {
    enum class Form { unsigned_integer, signed_integer, floating };

    Form form = Form::unsigned_integer;
    std::uint64_t unsigned_value = 0;  // meaningful for unsigned_integer
    std::int64_t signed_value = 0;     // meaningful for signed_integer (always negative)
    double floating_value = 0.0;       // meaningful for floating
    std::string_view lexeme;           // the bytes as written, a view into the document

    // "integer `5`", "integer `-1`" or "floating point `100.0`": the wording of type errors.
    [[nodiscard]] std::string describe() const;
};

class Reader {
  public:
    // The reader only views the bytes; they must outlive it and every view it hands out.
    explicit Reader(std::string_view document) noexcept : input_(document) {}
    explicit Reader(const char* document) noexcept : input_(document) {}
    Reader(std::string&&) = delete;  // would dangle at the end of the full expression

    // Kind of the next value without consuming it. Fails on end of input, on a byte that cannot
    // start a value, and on a missing `:` after a key.
    [[nodiscard]] Result<Kind> peek();

    // Each read_* consumes one value of its kind. A value of another kind fails with
    // "invalid type: {what was found}, expected {expected}", so a codec passes its own wording.
    [[nodiscard]] Result<void> read_null();
    [[nodiscard]] Result<bool> read_bool(std::string_view expected = "a boolean");
    [[nodiscard]] Result<std::string> read_string(std::string_view expected = "a string");
    [[nodiscard]] Result<Number> read_number(std::string_view expected = "a number");

    // Opens an object; then next_key() yields each key (the view lives until the next call on
    // this reader) and std::nullopt once the closing brace has been consumed.
    [[nodiscard]] Result<void> begin_object(std::string_view expected = "a map");
    [[nodiscard]] Result<std::optional<std::string_view>> next_key();
    // Instead of next_key(): requires the object to close now ("expected `}`" otherwise).
    [[nodiscard]] Result<void> end_object();

    // Opens an array; then next_element() is true while a value follows (read it) and false once
    // the closing bracket has been consumed.
    [[nodiscard]] Result<void> begin_array(std::string_view expected = "a sequence");
    [[nodiscard]] Result<bool> next_element();

    // Consumes the next value with the full strictness of reading it (UTF-8, escapes, numbers,
    // depth) and keeps nothing.
    [[nodiscard]] Result<void> skip_value();
    // Like skip_value, and returns the value's exact bytes (no surrounding white space), for
    // callers that must keep text byte for byte, such as a signed payload.
    [[nodiscard]] Result<std::string_view> capture_value();
    // The next value as a generic Value; in its objects a repeated key keeps the last value.
    [[nodiscard]] Result<Value> read_value();

    // Succeeds when only white space is left: a document is exactly one value.
    [[nodiscard]] Result<void> finish();

    // Errors for codecs built on this reader. error() is positioned where reading stopped (the
    // last byte consumed); invalid_type() consumes the next scalar to name what it is ("string
    // \"abc\"", "integer `5`") and is placed after it, or names a container ("sequence",
    // "map") placed at its opening bracket; it may instead return the syntax error met first.
    [[nodiscard]] Error error(std::string message) const;
    [[nodiscard]] Error invalid_type(std::string_view expected);
    [[nodiscard]] Error invalid_value(std::string_view unexpected, std::string_view expected) const;
    // Positioned at the first byte of the next token, for complaints about what comes next.
    [[nodiscard]] Error error_at_next(std::string message);

    // Byte offset of the next unread byte.
    [[nodiscard]] std::size_t offset() const noexcept { return pos_; }

  private:
    Result<void> prepare_value();
    Result<void> read_literal(std::string_view word);
    // With decode, the view is into the document when the string has no escapes and into
    // scratch_ otherwise; without, it is empty and nothing is copied.
    Result<std::string_view> scan_string(bool decode);
    Result<Number> scan_number();
    Result<void> enter();
    void leave() noexcept;
    void skip_white() noexcept;
    [[nodiscard]] Error error_at(std::size_t end, std::string message) const;

    std::string_view input_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // A container was just opened: no separator is due before its first member.
    bool first_ = false;
    // next_key() has read a key; the `:` is consumed by the read of its value, so that errors
    // about the key itself (a duplicate) point at the key.
    bool colon_pending_ = false;
    std::string scratch_;
};

// A whole document as a generic Value, trailing text refused.
[[nodiscard]] Result<Value> read_value(std::string_view document);

}  // namespace vestrilo::base::json
