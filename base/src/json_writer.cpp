#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <vestrilo/base/json_writer.hpp>

#include "json_detail.hpp"

namespace vestrilo::base::json {
namespace {

// Escape for each byte below 0x20 and for the two that always need one; 0 means copy as is.
constexpr std::array<char, 256> make_short_escapes() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}

constexpr std::array<char, 256> kEscape = make_short_escapes();

template <class Int>
void append_integer(std::string& out, Int value) {
    std::array<char, 24> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape = kEscape[byte];
        if (escape == 0) continue;
        out.append(text.substr(run, i - run));
        out.push_back('\\');
        out.push_back(escape);
        if (escape == 'u') {
            out.append("00");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
        run = i + 1;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

void Writer::newline_indent(std::size_t level) {
    out_.push_back('\n');
    out_.append(2 * level, ' ');
}

void Writer::separator() {
    Frame& frame = frames_.back();
    if (frame.members++ > 0) out_.push_back(',');
    if (style_ == Style::pretty) newline_indent(frames_.size());
}

void Writer::before_value() {
    // Inside an object the key has already placed the value; only array elements need a
    // separator of their own.
    if (!frames_.empty() && frames_.back().array) separator();
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    append_integer(out_, value);
}

void Writer::signed_integer(std::int64_t value) {
    before_value();
    append_integer(out_, value);
}

void Writer::floating(double value) {
    before_value();
    detail::append_float(out_, value);
}

void Writer::string(std::string_view text) {
    before_value();
    write_string(out_, text);
}

void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    frames_.push_back(Frame{false, 0});
}

void Writer::key(std::string_view name) {
    if (frames_.empty()) return;
    separator();
    write_string(out_, name);
    out_.append(style_ == Style::pretty ? ": " : ":");
}

void Writer::close(char bracket) {
    if (frames_.empty()) return;
    const bool had_members = frames_.back().members > 0;
    frames_.pop_back();
    if (style_ == Style::pretty && had_members) newline_indent(frames_.size());
    out_.push_back(bracket);
}

void Writer::end_object() {
    close('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    frames_.push_back(Frame{true, 0});
}

void Writer::end_array() {
    close(']');
}

void Writer::value(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            null();
            return;
        case Value::value_t::boolean:
            boolean(value.get<bool>());
            return;
        case Value::value_t::number_unsigned:
            unsigned_integer(value.get<std::uint64_t>());
            return;
        case Value::value_t::number_integer:
            signed_integer(value.get<std::int64_t>());
            return;
        case Value::value_t::number_float:
            floating(value.get<double>());
            return;
        case Value::value_t::string:
            string(value.get_ref<const Value::string_t&>());
            return;
        case Value::value_t::array:
            begin_array();
            for (const Value& element : value.get_ref<const Value::array_t&>())
                this->value(element);
            end_array();
            return;
        case Value::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.get_ref<const Value::object_t&>()) {
                key(name);
                this->value(member);
            }
            end_object();
            return;
        case Value::value_t::binary:
            // Our reader never makes binary values; write the bytes as the array they came from.
            begin_array();
            for (const std::uint8_t byte : value.get_ref<const Value::binary_t&>()) {
                unsigned_integer(byte);
            }
            end_array();
            return;
    }
}

}  // namespace vestrilo::base::json
