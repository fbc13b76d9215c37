/*
 * Parses a small template language and renders it against a map of TemplateValues. Parser makes
 * one pass over the source for {{ }}, {% %} and {# #} tags and builds a tree of Nodes. It keeps
 * unclosed if and for blocks on a stack, so every new node goes into the innermost open block, and
 * the first error stops it. TextTemplate keeps the source beside the tree so that errors found
 * during rendering can still be placed by line and column. Renderer walks the tree depth-first and
 * resolves dotted paths through loop bindings and then the context. It checks and markup-escapes
 * each printed string, and it stops at the first failure.
 */
#include "support/template_engine.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace ferndocket {

// A dotted path as written in a tag, and where it starts in the source.
struct TemplatePath {
    std::vector<std::string> segments;
    // The offset is where the first name starts, after any leading space; errors about the path
    // point there.
    size_t offset = 0;

    // Joins the segments with dots for messages; for example, {"a", "b"} gives "a.b".
    [[nodiscard]] std::string text() const {
        std::string joined;
        for (const auto& segment : segments) {
            if (!joined.empty()) joined += '.';
            joined += segment;
        }
        return joined;
    }
};

// One element of the parsed tree. Which fields matter depends on kind, as the field comments say,
// and offset is used to place errors.
struct TextTemplate::Node {
    enum class Kind { Text, Print, If, For };
    Kind kind = Kind::Text;
    size_t offset = 0;                         // where the tag starts
    std::string text;                          // Text: the text; For: the loop variable
    TemplatePath path;                         // Print, If, For
    // Present only when the tag has a default filter. An empty string here still counts as a
    // default.
    std::optional<std::string> default_value;  // Print
    std::vector<Node> body;                    // If, For
};

namespace {

using Node = TextTemplate::Node;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_identifier_char(char c) {
    return is_identifier_start(c) || (c >= '0' && c <= '9');
}

TemplateError make_error(TemplateError::Kind kind, std::string_view source, size_t offset,
                         std::string detail) {
    TemplateError error;
    error.kind = kind;
    error.line = 1;
    error.column = 1;
    for (size_t i = 0; i < offset && i < source.size(); ++i) {
        const auto byte = static_cast<unsigned char>(source[i]);
        if (byte == '\n') {
            ++error.line;
            error.column = 1;
        } else if ((byte & 0xC0) != 0x80) {  // count characters, not UTF-8 continuation bytes
            ++error.column;
        }
    }
    error.detail = std::move(detail);
    return error;
}

// A name or piece of source as the messages quote it. Appended rather than written as
// "`" + std::string: that inserts at the front, which g++ 12 at -O3 flags with -Wrestrict.
std::string backquoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '`';
    out += text;
    out += '`';
    return out;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// pos_ moves forward through source_. error_ keeps only the first failure, and open_ holds the If
// and For nodes whose bodies are still being filled.
class Parser {
public:
    explicit Parser(std::string_view source) : source_(source) {}

    std::optional<TemplateError> parse(std::vector<Node>& root) {
        size_t text_start = 0;
        bool trim_next_text = false;
        while (!error_) {
            const size_t tag = find_tag(text_start);
            const bool at_end = tag == std::string_view::npos;
            const size_t text_end = at_end ? source_.size() : tag;
            std::string_view text = source_.substr(text_start, text_end - text_start);
            // A "-" before the previous tag's closer strips leading whitespace from this text.
            if (trim_next_text) text = trim_start(text);
            // A "-" right after this tag's opener strips trailing whitespace; for example, "a  {{-
            // x }}" leaves the text "a". A comment's "-" trims nothing, because parse_comment
            // never reads it.
            if (!at_end && source_.size() > tag + 2 && source_[tag + 2] == '-' &&
                source_[tag + 1] != '#') {
                text = trim_end(text);
            }
            // Text that is empty, or that trimming made empty, produces no node.
            if (!text.empty()) {
                Node node;
                node.kind = Node::Kind::Text;
                node.offset = text_start;
                node.text = std::string(text);
                current_body(root).push_back(std::move(node));
            }
            if (at_end) break;
            // Each tag parser starts at the "{". trim_next_text is reset so that only this tag's
            // closing "-" can trim the text that follows.
            pos_ = tag;
            trim_next_text = false;
            // find_tag returns only positions followed by '{', '%' or '#', so the default case is
            // always a comment.
            switch (source_[tag + 1]) {
                case '{':
                    parse_print(root, trim_next_text);
                    break;
                case '%':
                    parse_statement(root, trim_next_text);
                    break;
                default:
                    parse_comment();
                    break;
            }
            // After an error, pos_ may point inside a tag, but the loop test ends parsing before
            // that position is used.
            text_start = pos_;
        }
        // Only the innermost unclosed block is reported, at the offset of its opening tag.
        if (!error_ && !open_.empty()) {
            const Node& block = open_.back();
            const bool is_if = block.kind == Node::Kind::If;
            fail(block.offset, std::string("`") + (is_if ? "if" : "for") +
                                   "` is never closed by `" + (is_if ? "endif" : "endfor") + "`");
        }
        return error_;
    }

private:
    size_t find_tag(size_t from) const {
        // Stopping at i + 1 < size means a lone '{' as the last byte is never read past; it stays
        // text.
        for (size_t i = from; i + 1 < source_.size(); ++i) {
            if (source_[i] == '{' &&
                (source_[i + 1] == '{' || source_[i + 1] == '%' || source_[i + 1] == '#')) {
                return i;
            }
        }
        return std::string_view::npos;
    }

    std::vector<Node>& current_body(std::vector<Node>& root) {
        return open_.empty() ? root : open_.back().body;
    }

    void fail(size_t offset, std::string detail) {
        // Only the first error is kept, so later failures caused by the same broken tag cannot
        // replace its message.
        if (!error_) {
            error_ = make_error(TemplateError::Kind::Syntax, source_, offset, std::move(detail));
        }
    }

    void skip_space() {
        while (pos_ < source_.size() && is_space(source_[pos_])) ++pos_;
    }

    bool starts_with(std::string_view text) const {
        return source_.substr(pos_, text.size()) == text;
    }

    // Reads the opening delimiter and its "-"; returns whether the "-" was there.
    bool open_delimiter() {
        // Skips the two-character opener that find_tag already recognised.
        pos_ += 2;
        if (pos_ < source_.size() && source_[pos_] == '-') {
            ++pos_;
            return true;
        }
        return false;
    }

    // Expects the closing delimiter (with an optional "-" right before it) after optional space.
    bool close_delimiter(std::string_view close, bool& trim_after) {
        skip_space();
        // Tries "-" plus the closer first, then the plain closer. Space may come before the "-"
        // but not between it and the closer, so "- }}" is reported as found `-`.
        if (source_.substr(pos_, 1 + close.size()) == std::string("-") + std::string(close)) {
            trim_after = true;
            pos_ += 1 + close.size();
            return true;
        }
        if (starts_with(close)) {
            pos_ += close.size();
            return true;
        }
        if (pos_ >= source_.size()) {
            fail(pos_, "the tag is not closed by `" + std::string(close) + "`");
        } else {
            fail(pos_, "expected `" + std::string(close) + "`, found " + describe_here());
        }
        return false;
    }

    std::string describe_here() const {
        if (pos_ >= source_.size()) return "the end of the template";
        // Takes the byte at pos_ plus the continuation bytes after it, so the message quotes a
        // whole character rather than part of one.
        size_t length = 1;
        while (pos_ + length < source_.size() &&
               (static_cast<unsigned char>(source_[pos_ + length]) & 0xC0) == 0x80) {
            ++length;
        }
        return backquoted(source_.substr(pos_, length));
    }

    std::optional<std::string> identifier(std::string_view what) {
        skip_space();
        // A name starts with an ASCII letter or '_' and continues with letters, digits or '_'.
        if (pos_ >= source_.size() || !is_identifier_start(source_[pos_])) {
            fail(pos_, "expected " + std::string(what) + ", found " + describe_here());
            return std::nullopt;
        }
        const size_t start = pos_;
        while (pos_ < source_.size() && is_identifier_char(source_[pos_])) ++pos_;
        return std::string(source_.substr(start, pos_ - start));
    }

    std::optional<TemplatePath> path() {
        skip_space();
        TemplatePath result;
        result.offset = pos_;
        auto first = identifier("a variable name");
        if (!first) return std::nullopt;
        result.segments.push_back(std::move(*first));
        // No space is allowed before the '.'. In "a . b" the path ends after "a", and the caller
        // then reports the '.'.
        while (pos_ < source_.size() && source_[pos_] == '.') {
            ++pos_;
            // Checked here rather than in identifier, which skips space first and would accept "a.
            // b".
            if (pos_ >= source_.size() || !is_identifier_start(source_[pos_])) {
                fail(pos_, "expected a name after `.`, found " + describe_here());
                return std::nullopt;
            }
            auto segment = identifier("a name after `.`");
            if (!segment) return std::nullopt;
            result.segments.push_back(std::move(*segment));
        }
        return result;
    }

    bool expect_char(char c) {
        skip_space();
        if (pos_ < source_.size() && source_[pos_] == c) {
            ++pos_;
            return true;
        }
        fail(pos_, std::string("expected `") + c + "`, found " + describe_here());
        return false;
    }

    std::optional<std::string> string_literal() {
        skip_space();
        if (pos_ >= source_.size() || source_[pos_] != '"') {
            fail(pos_, "expected a string in double quotes, found " + describe_here());
            return std::nullopt;
        }
        const size_t start = pos_;
        // There are no escapes: the string ends at the next double quote, so a default value
        // cannot contain one. It may span lines.
        const size_t end = source_.find('"', start + 1);
        if (end == std::string_view::npos) {
            fail(start, "the string is not closed by `\"`");
            return std::nullopt;
        }
        pos_ = end + 1;
        return std::string(source_.substr(start + 1, end - start - 1));
    }

    void parse_print(std::vector<Node>& root, bool& trim_after) {
        Node node;
        node.kind = Node::Kind::Print;
        node.offset = pos_;
        // parse already applied the opener's "-" when it trimmed the preceding text, so here it
        // only needs to be skipped.
        open_delimiter();
        auto printed = path();
        if (!printed) return;
        node.path = std::move(*printed);
        skip_space();
        // The only filter form accepted is | default(value="..."), with space allowed between its
        // parts.
        if (pos_ < source_.size() && source_[pos_] == '|') {
            ++pos_;
            skip_space();
            const size_t filter_offset = pos_;
            auto filter = identifier("a filter name");
            if (!filter) return;
            if (*filter != "default") {
                fail(filter_offset, "unknown filter `" + *filter + "`");
                return;
            }
            if (!expect_char('(')) return;
            skip_space();
            const size_t argument_offset = pos_;
            auto argument = identifier("the argument `value`");
            if (!argument) return;
            if (*argument != "value") {
                fail(argument_offset,
                     "the filter `default` takes only the argument `value`, not `" + *argument +
                         "`");
                return;
            }
            if (!expect_char('=')) return;
            auto value = string_literal();
            if (!value) return;
            if (!expect_char(')')) return;
            node.default_value = std::move(*value);
        }
        if (!close_delimiter("}}", trim_after)) return;
        // The node is added only after the whole tag has been read. On any failure the node is
        // dropped, error_ is set and parse stops.
        current_body(root).push_back(std::move(node));
    }

    void parse_statement(std::vector<Node>& root, bool& trim_after) {
        const size_t tag_offset = pos_;
        open_delimiter();
        skip_space();
        const size_t keyword_offset = pos_;
        auto keyword = identifier("a tag name");
        if (!keyword) return;
        if (*keyword == "if") {
            Node node;
            node.kind = Node::Kind::If;
            node.offset = tag_offset;
            auto condition = path();
            if (!condition) return;
            node.path = std::move(*condition);
            if (!close_delimiter("%}", trim_after)) return;
            // The block goes onto open_ rather than into a body, so the nodes that follow go into
            // its own body until its end tag.
            open_.push_back(std::move(node));
        } else if (*keyword == "for") {
            Node node;
            node.kind = Node::Kind::For;
            node.offset = tag_offset;
            auto variable = identifier("a loop variable name");
            if (!variable) return;
            node.text = std::move(*variable);
            skip_space();
            const size_t in_offset = pos_;
            auto in = identifier("`in`");
            if (!in) return;
            if (*in != "in") {
                fail(in_offset, "expected `in`, found `" + *in + "`");
                return;
            }
            auto list = path();
            if (!list) return;
            node.path = std::move(*list);
            if (!close_delimiter("%}", trim_after)) return;
            open_.push_back(std::move(node));
        } else if (*keyword == "endif" || *keyword == "endfor") {
            const bool closes_if = *keyword == "endif";
            if (!close_delimiter("%}", trim_after)) return;
            const auto expected = closes_if ? Node::Kind::If : Node::Kind::For;
            // An end tag must close the innermost block. An endfor inside an unclosed if fails
            // even when a for is open further out.
            if (open_.empty() || open_.back().kind != expected) {
                fail(tag_offset,
                     "`" + *keyword + "` without an open `" + (closes_if ? "if" : "for") + "`");
                return;
            }
            Node block = std::move(open_.back());
            open_.pop_back();
            // The finished block joins the body of the enclosing block, or the root when none is
            // open.
            current_body(root).push_back(std::move(block));
        } else {
            fail(keyword_offset, "unknown tag `" + *keyword + "`");
        }
    }

    void parse_comment() {
        const size_t start = pos_;
        // The search starts past "{#", so "{#}" does not count as closed by its own '#'.
        const size_t end = source_.find("#}", start + 2);
        if (end == std::string_view::npos) {
            fail(start, "the comment is not closed by `#}`");
            return;
        }
        pos_ = end + 2;
    }

    std::string_view source_;
    size_t pos_ = 0;
    std::vector<Node> open_;  // the blocks not yet closed, innermost last
    std::optional<TemplateError> error_;
};

// Why `text` cannot be printed under `printable`, or nullopt when it can.
std::optional<std::string> unprintable_content(std::string_view text, PrintableText printable) {
    // Any skips every check, including UTF-8 validity.
    if (printable == PrintableText::Any) return std::nullopt;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t c = lead;
        uint32_t minimum = 0;
        // The decoding is done by hand. Leads C2–DF, E0–EF and F0–F4 start 2-, 3- and 4-byte
        // sequences. C0, C1, F5–FF and stray continuation bytes fall to the >= 0x80 branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else if (lead >= 0x80) {
            return "bytes that are not UTF-8";
        }
        if (i + length > text.size()) return "bytes that are not UTF-8";
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return "bytes that are not UTF-8";
            c = (c << 6) | (next & 0x3F);
        }
        // Rejects overlong forms and values above U+10FFFF or in the surrogate range. For example,
        // E0 80 80 decodes to 0, which is below the minimum of 0x800.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return "bytes that are not UTF-8";
        }
        if ((c == '\n' || c == '\r') && printable == PrintableText::SingleLine) {
            return "a line break";
        }
        // The code point must also be an XML character: tab, LF, CR, or U+0020 onward without
        // surrogates, U+FFFE and U+FFFF. For example, U+0001 is reported as "the character
        // U+0001".
        const bool xml_char = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
                              (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!xml_char) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            return std::string("the character ") + code;
        }
        i += length;
    }
    return std::nullopt;
}

// Accumulates output and the first error. scopes_ is a stack of loop bindings whose pointers are
// valid only while the loop that pushed them runs.
class Renderer {
public:
    Renderer(std::string_view source, const TemplateValue::Map& context, PrintableText printable)
        : source_(source), context_(context), printable_(printable) {}

    // Rendering stops at the first failing node. The partial out_ is then abandoned, because
    // callers return the error instead.
    std::optional<TemplateError> render(const std::vector<Node>& nodes) {
        for (const Node& node : nodes) {
            if (!render(node)) return error_;
        }
        return std::nullopt;
    }

    std::string take_output() { return std::move(out_); }

private:
    struct Binding {
        // The name views the For node's loop variable or the literal "loop". The value points into
        // a context list or at a loop-local map.
        std::string_view name;
        const TemplateValue* value;
    };

    const TemplateValue* lookup(const TemplatePath& path) const {
        // The parser always gives a path at least one segment.
        const std::string& first = path.segments.front();
        const TemplateValue* value = nullptr;
        // Bindings are searched innermost first, so a loop variable hides an outer one of the same
        // name and any context entry. Each later segment must be a key of a map; any miss gives
        // nullptr, for example "item.name" when item is a string.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (it->name == first) {
                value = it->value;
                break;
            }
        }
        if (!value) {
            const auto found = context_.find(first);
            if (found == context_.end()) return nullptr;
            value = &found->second;
        }
        for (size_t i = 1; i < path.segments.size(); ++i) {
            const auto* map = value->if_map();
            if (!map) return nullptr;
            const auto found = map->find(path.segments[i]);
            if (found == map->end()) return nullptr;
            value = &found->second;
        }
        return value;
    }

    bool fail(TemplateError::Kind kind, size_t offset, std::string detail) {
        // This overwrites error_, unlike the parser's fail, but it is reached at most once because
        // every caller stops on false.
        error_ = make_error(kind, source_, offset, std::move(detail));
        return false;
    }

    bool render(const Node& node) {
        switch (node.kind) {
            case Node::Kind::Text:
                out_ += node.text;
                return true;
            case Node::Kind::Print:
                return print(node);
            case Node::Kind::If: {
                const TemplateValue* condition = lookup(node.path);
                // A missing condition counts as false rather than an error; TemplateValue::is_true
                // decides which values are true.
                if (condition && condition->is_true()) {
                    for (const Node& child : node.body) {
                        if (!render(child)) return false;
                    }
                }
                return true;
            }
            case Node::Kind::For:
                return loop(node);
        }
        return true;
    }

    bool print_string(const Node& node, std::string_view text) {
        if (const auto reason = unprintable_content(text, printable_)) {
            return fail(TemplateError::Kind::NotPrintable, node.path.offset,
                        backquoted(node.path.text()) + " holds " + *reason +
                            ", which this output cannot carry");
        }
        // The check runs before escaping, so errors describe the raw content.
        out_ += escape_markup(text);
        return true;
    }

    bool print(const Node& node) {
        const TemplateValue* value = lookup(node.path);
        // The default covers both a missing value and null; for example, {{ x | default(value="-")
        // }} prints "-" in either case. The default text goes through the same check and escaping.
        if ((!value || value->is_null()) && node.default_value) {
            return print_string(node, *node.default_value);
        }
        const std::string name = backquoted(node.path.text());
        if (!value) {
            return fail(TemplateError::Kind::MissingValue, node.path.offset,
                        name + " is not in the context");
        }
        if (const auto* text = value->if_string()) return print_string(node, *text);
        if (const auto* integer = value->if_integer()) {
            // Integers are printed as decimal digits without the check or escaping that strings
            // get, because digits and '-' need neither.
            out_ += std::to_string(*integer);
            return true;
        }
        // Whatever is not null, a flag or a list is named a map.
        const char* what = value->is_null()   ? "null"
                           : value->if_bool() ? "a flag"
                           : value->if_list() ? "a list"
                                              : "a map";
        return fail(TemplateError::Kind::NotPrintable, node.path.offset,
                    name + " is " + what + " and cannot be printed");
    }

    bool loop(const Node& node) {
        const TemplateValue* value = lookup(node.path);
        const std::string name = backquoted(node.path.text());
        if (!value) {
            return fail(TemplateError::Kind::MissingValue, node.path.offset,
                        name + " is not in the context");
        }
        const auto* list = value->if_list();
        if (!list) {
            return fail(TemplateError::Kind::NotIterable, node.path.offset,
                        name + " is not a list");
        }
        for (size_t i = 0; i < list->size(); ++i) {
            // Each item binds the loop variable and a "loop" map whose "index" counts from 1, so
            // the third item sees loop.index as 3.
            const TemplateValue loop_value =
                TemplateValue::Map{{"index", static_cast<int64_t>(i + 1)}};
            scopes_.push_back({node.text, &(*list)[i]});
            scopes_.push_back({"loop", &loop_value});
            bool ok = true;
            for (const Node& child : node.body) {
                if (!render(child)) {
                    ok = false;
                    break;
                }
            }
            // Both bindings are popped even after a child fails, so scopes_ never keeps a pointer
            // to loop_value once it is destroyed.
            scopes_.pop_back();
            scopes_.pop_back();
            if (!ok) return false;
        }
        return true;
    }

    std::string_view source_;
    const TemplateValue::Map& context_;
    PrintableText printable_;
    std::vector<Binding> scopes_;
    std::string out_;
    std::optional<TemplateError> error_;
};

}  // namespace

std::string TemplateError::message() const {
    return "template error at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": " + detail;
}

Expected<TextTemplate, TemplateError> TextTemplate::parse(std::string_view source) {
    auto nodes = std::make_shared<std::vector<Node>>();
    if (auto error = Parser(source).parse(*nodes)) return Unexpected(std::move(*error));
    TextTemplate result;
    // The source is kept because errors found while rendering are placed by offsets into it.
    result.source_ = std::string(source);
    result.nodes_ = std::move(nodes);
    return result;
}

Expected<std::string, TemplateError> TextTemplate::render(const TemplateValue::Map& context,
                                                          PrintableText printable) const {
    // Each call uses a fresh Renderer, so no output, bindings or errors carry over from one render
    // to the next.
    Renderer renderer(source_, context, printable);
    if (auto error = renderer.render(*nodes_)) return Unexpected(std::move(*error));
    return renderer.take_output();
}

Expected<std::string, TemplateError> render_template(std::string_view source,
                                                     const TemplateValue::Map& context,
                                                     PrintableText printable) {
    // A parse error is returned as it is, before the context is looked at.
    auto parsed = TextTemplate::parse(source);
    if (!parsed) return Unexpected(std::move(parsed).error());
    return parsed->render(context, printable);
}

// Replaces the five HTML-special characters and '/' with entities one by one; for example, "a<b"
// becomes "a&lt;b". All other bytes, non-ASCII ones included, are copied unchanged.
std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            case '/':
                out += "&#x2F;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace ferndocket
