// JSON for everything the launcher reads and writes: "state.json", API replies, signed game
// manifests, command arguments from the page.
//
// One reader, one set of rules. All of these documents come from places we do not control (a
// file a crash may have cut short, a server, a web page), and the decision of what a document
// means must not depend on which caller happened to read it. So every byte goes through one
// strict pull reader (json_reader.hpp): white space is space, tab, LF and CR only; a byte-order
// mark is refused ("expected value" at line 1 column 1); strings must be valid UTF-8 with only
// the JSON escapes, no raw control characters and no lone surrogates; numbers follow the JSON
// grammar exactly and must fit a double ("number out of range"); true, false and null are
// spelt exactly ("expected ident"); a document is one value followed by nothing but white space
// ("trailing characters"); arrays and objects nest at most kMaxDepth (127) levels, also inside
// values that are skipped. Every failure is a value, never an exception: an Error whose text() is
// "{message} at line {line} column {column}", the position being where reading stopped. The
// messages are part of the launcher's behaviour (they reach logs and the page) and must not be
// reworded.
//
// Records are declared once. A record is a plain struct whose member initialisers are its
// defaults, plus a Record<T> specialisation naming its fields in order; that order is the
// written order and the order of the array form. One generic codec (json_record.hpp) then
// reads and writes every record, so the rules cannot drift between records:
//
//     namespace json = vestrilo::base::json;
//     struct Finestra { std::uint8_t dalle = 0; std::uint8_t alle = 0; };
//     struct Settings {
//         std::optional<std::string> lang;
//         bool auto_update = true;
//         std::optional<Finestra> update_window;
//     };
//     template <> struct vestrilo::base::json::Record<Finestra> {
//         static constexpr std::string_view name = "Finestra";  // "struct Finestra" in errors
//         static constexpr auto fields = std::make_tuple(
//             json::required("dalle", &Finestra::dalle),
//             json::required("alle", &Finestra::alle));
//     };
//     template <> struct vestrilo::base::json::Record<Settings> {
//         static constexpr std::string_view name = "Settings";
//         static constexpr auto fields = std::make_tuple(
//             json::field("lang", &Settings::lang),
//             json::field("auto_update", &Settings::auto_update),
//             json::field("update_window", &Settings::update_window));
//     };
//     auto settings = json::read<Settings>(bytes);        // Result<Settings>
//     std::string text = json::write_pretty(*settings);
//
// Three kinds of field. json::field: the key may be absent, and the array form may leave the
// value off the end. json::required: the key must be given, and so must the value in the array
// form. json::optional, for std::optional members only: the key may be absent or null, as in a
// record sent as a partial update, but the array form must give the value, null for none, since
// a value left off the end could as well be one the sender forgot.
//
// What a caller may rely on when reading a record:
//   - It is a JSON object, keys matched exactly and in any order. A key the record does not
//     declare is skipped with its value, at any depth, and not kept: the next save drops it.
//   - A declared key given twice fails with "duplicate field `{key}`". When the object ends,
//     the first required field not given, in declared order, fails "missing field `{key}`".
//     A field not given (json::field or json::optional) keeps the value of T{}.
//   - null is taken only by std::optional members, where it means absent; elsewhere it is a type
//     error. A required optional must be present but may be null.
//   - A value of the wrong kind, at any depth, fails the whole document: "invalid type:
//     {found}, expected {wanted}", found being null, boolean `true`, integer `5`, floating point
//     `7.5` (integral floats show ".0": 1e2 is floating point `100.0`), string "abc", sequence or
//     map; wanted being "a string", "a boolean", "u8".."u64", "i8".."i64", "f64", "f32",
//     "a sequence", "a map", "struct {Name}" or "enum {Name}". An integer of the right kind
//     outside the member's width fails "invalid value: integer `256`, expected u8". A number is
//     an integer only without fraction and exponent: 1.0 and 1e2 are never integers.
//   - The record may also be given as a JSON array of its values in declared order. An array
//     that ends before a required or optional value fails "invalid length {n}, expected struct
//     {Name} with {N} elements"; only json::field values after the last of those may be left
//     off the end; one value too many fails "trailing characters" at that value.
//   - Nothing of a failed document is returned: there is no partial record.
//
// These rules are stated here and in docs/json.md, and nowhere else: the header of a record
// names only what is its own (which keys are required, a check it makes after reading, a
// refusal it words itself) and points here.
//
// Member types: bool; std::uint8_t .. std::uint64_t and std::int8_t .. std::int64_t, checked
// against their width; double (any number); float (any number, rounded to the nearest float,
// an infinity of its sign beyond float's range); std::string; std::optional<T>; std::vector<T>
// (a list, order kept); std::map<std::string, T> (an object whose keys are data: a repeated key
// replaces the earlier value); std::set<T> (an array in which a repeat counts once); Value (any
// JSON, read as strictly, a repeated key keeping the last value); records; enums; and any type
// with a Codec of its own.
//
// Enums are declared by their texts. A variant reads from its exact text, or from the one-key
// object {"text": null}; another text fails "unknown variant `{s}`, expected one of `a`, `b`,
// `c`" ("expected `a`" for one variant, "expected `a` or `b`" for two):
//
//     enum class SaveRoot { data, config };
//     template <> struct vestrilo::base::json::Enum<SaveRoot> {
//         static constexpr std::string_view name = "SaveRoot";
//         static constexpr std::array variants{json::variant(SaveRoot::data, "data"),
//                                              json::variant(SaveRoot::config, "config")};
//     };
//
// Other modules add types with a Codec of their own, wording their refusals themselves and
// letting the reader place them:
//
//     template <> struct vestrilo::base::json::Codec<Uuid> {
//         static json::Result<Uuid> read(json::Reader& reader) {
//             auto text = reader.read_string();
//             if (!text) return tl::unexpected(text.error());
//             auto id = Uuid::parse(*text);
//             if (!id) return tl::unexpected(reader.error("UUID parsing failed: " + id.error()));
//             return *id;
//         }
//         static void write(json::Writer& writer, const Uuid& id) { writer.string(id.text()); }
//     };
//
// Writing (json_writer.hpp) never fails and never leaves anything out: every field in declared
// order, null for an absent optional, maps and sets in ascending byte order of their keys,
// lists in their order; a float as the double it widens to, a number that is not finite as
// null. write_compact has no white space at all; write_pretty is the layout of "state.json": two
// blanks per level, one member or element per line, `"key": value`, `{}` and `[]` for empty
// containers, no line feed at the end. Strings escape only `"`, `\` and control
// characters, so non-ASCII text and "/" are written as their own bytes; a signed payload
// written through write_string reads back identical to the byte.
//
// Error positions are for people reading a log, not for recovery: a document that fails is
// never partly applied, so nothing depends on where exactly the reader gave up. The one
// exception to "every byte through the reader" is from_value (json_record.hpp), for values
// that another layer has already parsed; it writes them out and reads them back under the same
// rules, so the rules still hold, minus positions.
#pragma once

#include <vestrilo/base/json_reader.hpp>
#include <vestrilo/base/json_record.hpp>
#include <vestrilo/base/json_writer.hpp>
