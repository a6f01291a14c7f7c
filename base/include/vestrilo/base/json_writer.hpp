// The token-level writer behind write_compact and write_pretty (json_record.hpp), for codecs
// and for code that assembles a document by hand. See json.hpp for the layout it produces.
//
// The writer trusts its caller: it appends bytes and never fails, so a call sequence that
// does not describe one well-formed value (a key outside an object, an unclosed array) gives
// bytes the reader will refuse rather than an error here. Strings are written as given; text
// that must be valid UTF-8 is the caller's to check before writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json_reader.hpp>

namespace vestrilo::base::json {

enum class Style {
    compact,  // no white space at all: wire formats, signed envelopes
    pretty,   // the layout of "state.json": two blanks per level, one member per line
};

// Appends `text` as a JSON string, quotes included. Only `"` and `\` get a backslash; control
// characters below U+0020 use \b \t \n \f \r where JSON has one and \u00XX (lowercase hex)
// otherwise; every other byte, "/" and all of UTF-8 included, is copied unchanged. Signed
// payloads are written through here, so this wording is part of the file formats.
void write_string(std::string& out, std::string_view text);

class Writer {
  public:
    // Appends to `out`, which must outlive the writer.
    explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    // Shortest text that reads back to the same double, always with a fraction or an exponent
    // so that it reads back as a float; non-finite values are written as null.
    void floating(double value);
    void string(std::string_view text);
    // Any generic value; object members come out in ascending byte order of their keys.
    void value(const Value& value);
    // `json`, one whole value written earlier by a compact writer, as the next value: for
    // texts kept between documents. Only for the compact style, whose values read the same
    // at any depth.
    void raw(std::string_view json);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

  private:
    struct Frame {
        bool array = false;
        std::size_t members = 0;
    };

    void before_value();
    void separator();
    void newline_indent(std::size_t level);
    void close(char bracket);

    std::string& out_;
    Style style_;
    std::vector<Frame> frames_;
};

}  // namespace vestrilo::base::json
