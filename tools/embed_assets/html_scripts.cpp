/*
 * Finds the script elements of an HTML text in one pass from left to right, with a single position
 * that moves from "<" to "<". Comments are stepped over whole; a script start tag has its
 * attributes read, and its text is then taken up to the end tag. Anything left unclosed ends the
 * scan with `error` set, and the scripts found before it stay in the result, so callers check
 * `error` first.
 */
#include "html_scripts.hpp"

#include <cctype>
#include <cstddef>
#include <utility>

namespace vestrilo::tools::embed {

namespace {

char lower(char c) {
    // tolower is undefined for negative values other than EOF, which bytes above 0x7f would be
    // where char is signed.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

// Whether `html` holds `word` at `at`, in any case.
bool has_word_at(std::string_view html, std::size_t at, std::string_view word) {
    // `at` must not exceed the size, or the unsigned subtraction wraps; callers pass the position
    // just after a "<", which is the size at most. Only the HTML side is lowered, so `word` must
    // be in lower case.
    if (html.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(html[at + i]) != word[i]) return false;
    }
    return true;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Reads the attributes of a start tag from `at` (just after its name) to its ">", filling `src`
// and `type`. Returns the position after the ">", or npos when the tag never closes.
std::size_t read_attributes(std::string_view html, std::size_t at, ScriptElement& script) {
    while (at < html.size()) {
        // A "/" counts as a separator, so "/>" ends the tag just as ">" does and the element still
        // needs its end tag.
        while (at < html.size() && (is_space(html[at]) || html[at] == '/'))
            ++at;
        if (at >= html.size()) break;
        if (html[at] == '>') return at + 1;
        const std::size_t name_start = at;
        while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' &&
               html[at] != '/') {
            ++at;
        }
        const std::string name = lowered(html.substr(name_start, at - name_start));
        while (at < html.size() && is_space(html[at]))
            ++at;
        std::string value;
        // Spaces may stand on both sides of "=". With no "=", the value stays empty, so a bare
        // `src` still counts as present.
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && is_space(html[at]))
                ++at;
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                const char quote = html[at++];
                // Inside quotes a ">" is part of the value and does not end the tag.
                const std::size_t end = html.find(quote, at);
                if (end == std::string_view::npos) return std::string_view::npos;
                value = html.substr(at, end - at);
                at = end + 1;
            } else {
                const std::size_t value_start = at;
                // A bare value may contain "/", so src=/app.js is read whole.
                while (at < html.size() && !is_space(html[at]) && html[at] != '>')
                    ++at;
                value = html.substr(value_start, at - value_start);
            }
        }
        if (name == "src") script.src = value;
        // Lowered so that "Module" compares equal to "module"; `src` keeps its case because it
        // names a file.
        if (name == "type") script.type = lowered(trimmed(value));
    }
    return std::string_view::npos;
}

}  // namespace

HtmlScripts find_scripts(std::string_view html) {
    HtmlScripts found;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.substr(at, 4) == "<!--") {
            const std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos) {
                found.error = "a comment is never closed";
                return found;
            }
            at = end + 3;
            continue;
        }
        // "<script" is 7 characters. The character after it must end the name, so "<scripts>" is
        // passed over; a text that stops right there counts as a tag and is reported as unclosed.
        const std::size_t after_name = at + 7;
        const bool script_tag = has_word_at(html, at + 1, "script") &&
                                (after_name >= html.size() || is_space(html[after_name]) ||
                                 html[after_name] == '>' || html[after_name] == '/');
        if (!script_tag) {
            ++at;
            continue;
        }
        ScriptElement script;
        const std::size_t body = read_attributes(html, after_name, script);
        if (body == std::string_view::npos) {
            found.error = "a <script> start tag is never closed";
            return found;
        }
        // The element's text runs to the first "</script", whatever it contains.
        std::size_t end = body;
        while (end < html.size() && !(html[end] == '<' && has_word_at(html, end + 1, "/script"))) {
            ++end;
        }
        if (end >= html.size()) {
            found.error = "a <script> element is never closed";
            return found;
        }
        script.text = html.substr(body, end - body);
        found.scripts.push_back(std::move(script));
        // Steps over the 8 characters of "</script"; the next search passes the rest of the end
        // tag. For `<script src="a.js"></script>` at 0, `body` and `end` are both 19, the text is
        // empty and the scan resumes at 27.
        at = end + 8;
    }
    return found;
}

}  // namespace vestrilo::tools::embed
