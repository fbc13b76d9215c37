#pragma once
// A small text template engine for the program's fixed output files.
//
// Syntax, and nothing more:
//   {{ a.b.c }}                         prints the value at a dotted path, escaped for markup
//   {{ a.b | default(value="text") }}   prints "text" when the path is absent or null
//   {% if a.b %} ... {% endif %}        no else; null, false, 0, "", empty lists and maps and
//                                       paths missing from the context are false
//   {% for x in a.list %} ... {% endfor %}
//                                       binds x and loop.index (one-based) in the body
//   {# ... #}                           a comment
// A "-" directly inside "{{" or "{%" removes the spaces, tabs and line breaks just before the tag;
// one directly inside "}}" or "%}" removes those just after it.
// Printed strings have & < > " ' / replaced by entities; integers print in decimal.

#include "support/expected.hpp"
#include "support/template_value.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket {

// Why a template could not be parsed or rendered, and where (line and column count from 1,
// columns in characters).
struct TemplateError {
    enum class Kind {
        Syntax,        // the template text does not parse
        MissingValue,  // a printed or iterated path is not in the context
        NotPrintable,  // a printed value is null, a flag, a list or a map
        NotIterable,   // a for loop over something that is not a list
    };
    Kind kind = Kind::Syntax;
    size_t line = 0;
    size_t column = 0;
    std::string detail;

    [[nodiscard]] std::string message() const;
};

// What a printed string may hold in the output at hand. Escaping cannot help a character that
// the output format cannot carry at all, so such a value fails the rendering (NotPrintable)
// instead of producing a broken file.
enum class PrintableText {
    Any,         // every byte
    Xml,         // well-formed UTF-8 of characters that XML 1.0 allows
    SingleLine,  // as Xml, without line feed or carriage return: one value per line of a key file
};

// A parsed template; render it as often as needed.
class TextTemplate {
public:
    [[nodiscard]] static Expected<TextTemplate, TemplateError> parse(std::string_view source);

    [[nodiscard]] Expected<std::string, TemplateError> render(
        const TemplateValue::Map& context, PrintableText printable = PrintableText::Any) const;

    struct Node;

private:
    TextTemplate() = default;

    std::string source_;  // kept for the positions in error messages
    std::shared_ptr<const std::vector<Node>> nodes_;
};

// Parses and renders in one step.
[[nodiscard]] Expected<std::string, TemplateError> render_template(
    std::string_view source, const TemplateValue::Map& context,
    PrintableText printable = PrintableText::Any);

// The markup escape applied to every printed string.
[[nodiscard]] std::string escape_markup(std::string_view text);

}  // namespace ferndocket
