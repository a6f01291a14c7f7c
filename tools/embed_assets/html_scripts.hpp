// The script elements of an HTML document, as far as the embedder needs them: which scripts a
// page loads from a file, and whether it carries any script text of its own.
//
// This is not an HTML parser. It reads the documents our own front-end build writes, and it has
// to be right about one thing only: every `<script` start tag outside a comment is found, so an
// inline script cannot slip into the table unnoticed (the window's policy would refuse it and
// the page would break at run time, far from its cause). Tag and attribute names are matched
// without regard to case; attribute values may be quoted with " or ' or left bare.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::tools::embed {

struct ScriptElement {
    std::optional<std::string> src;  // the value of `src`, when present
    std::string type;                // the value of `type`, trimmed and lower-cased
    std::string text;                // what stands between the start and the end tag
};

struct HtmlScripts {
    std::vector<ScriptElement> scripts;  // in document order
    std::string error;                   // why the document could not be read; empty when it could
};

[[nodiscard]] HtmlScripts find_scripts(std::string_view html);

}  // namespace vestrilo::tools::embed
