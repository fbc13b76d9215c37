#include "config/toml_document.hpp"

#include <string_view>
#include <vector>

static_assert(TOML_EXCEPTIONS, "parse failures are caught as toml::parse_error");

namespace ferndocket {
namespace {

// Where `text` nests tables more than `limit` levels deep through table headers and (possibly
// dotted) keys, also inside inline tables: the offset of the first key that goes too deep.
// A light scan that knows strings, comments, headers, arrays and inline tables; it never counts
// less than the parser would build. Arrays are not counted: the parser limits their nesting.
std::optional<size_t> find_excess_key_depth(std::string_view text, size_t limit) {
    enum class Mode { Key, Value };
    struct Container {
        bool is_inline_table;
        size_t depth;  // key depth of the container's own value
    };
    std::vector<Container> open;
    Mode mode = Mode::Key;
    size_t header_depth = 0;
    size_t value_depth = 0;
    size_t key_parts = 1;
    size_t key_start = 0;
    bool key_seen = false;  // the current key has begun

    const size_t n = text.size();
    const auto starts = [&](size_t i, std::string_view s) { return text.substr(i, s.size()) == s; };
    // Skips a string starting at `i` and returns the offset after it (a single-line string stops
    // before a line break, so that a broken string cannot swallow the rest of the document).
    const auto skip_string = [&](size_t i) {
        const char quote = text[i];
        const bool basic = quote == '"';
        const std::string_view triple = basic ? "\"\"\"" : "'''";
        if (starts(i, triple)) {
            i += 3;
            while (i < n && !starts(i, triple)) i += (basic && text[i] == '\\') ? 2 : 1;
            return std::min(n, i + 3);
        }
        ++i;
        while (i < n && text[i] != quote && text[i] != '\n')
            i += (basic && text[i] == '\\') ? 2 : 1;
        return std::min(n, i + 1);
    };
    const auto skip_comment = [&](size_t i) {
        const size_t newline = text.find('\n', i);
        return newline == std::string_view::npos ? n : newline;
    };

    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (mode == Mode::Key) {
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '#') {
                i = skip_comment(i);
            } else if (c == '\n') {
                if (open.empty()) {
                    key_seen = false;
                    key_parts = 1;
                }
                ++i;
            } else if (c == '[' && open.empty() && !key_seen) {
                // A table header: [a.b] or [[a.b]]; an array of tables adds one level.
                const size_t header_start = i;
                size_t depth = 1;
                if (starts(i, "[[")) {
                    ++depth;
                    ++i;
                }
                ++i;
                while (i < n && text[i] != ']' && text[i] != '\n') {
                    if (text[i] == '"' || text[i] == '\'') {
                        i = skip_string(i);
                    } else {
                        if (text[i] == '.') ++depth;
                        ++i;
                    }
                }
                if (depth > limit) return header_start;
                header_depth = depth;
                mode = Mode::Value;  // the rest of the line: a comment at most
                open.clear();
            } else if (c == '"' || c == '\'') {
                if (!key_seen) key_start = i;
                key_seen = true;
                i = skip_string(i);
            } else if (c == '.') {
                ++key_parts;
                ++i;
            } else if (c == '=') {
                const size_t base = open.empty() ? header_depth : open.back().depth;
                value_depth = base + key_parts;
                if (value_depth > limit) return key_start;
                key_parts = 1;
                key_seen = false;
                mode = Mode::Value;
                ++i;
            } else if (c == '}' && !open.empty() && open.back().is_inline_table) {
                open.pop_back();  // an empty inline table, or a trailing comma
                mode = Mode::Value;
                ++i;
            } else {
                if (!key_seen) key_start = i;
                key_seen = true;
                ++i;
            }
            continue;
        }

        // Mode::Value
        if (c == '"' || c == '\'') {
            i = skip_string(i);
        } else if (c == '#') {
            i = skip_comment(i);
        } else if (c == '\n') {
            if (open.empty()) {
                mode = Mode::Key;
                key_seen = false;
                key_parts = 1;
            }
            ++i;
        } else if (c == '[') {
            open.push_back({false, value_depth});
            ++i;
        } else if (c == '{') {
            open.push_back({true, value_depth});
            mode = Mode::Key;
            key_seen = false;
            key_parts = 1;
            ++i;
        } else if (c == ']' || c == '}') {
            if (!open.empty() && open.back().is_inline_table == (c == '}')) open.pop_back();
            ++i;
        } else if (c == ',') {
            if (!open.empty() && open.back().is_inline_table) {
                mode = Mode::Key;
                key_seen = false;
                key_parts = 1;
            } else if (!open.empty()) {
                value_depth = open.back().depth;
            }
            ++i;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace

Expected<void, TomlError> read_toml_document(std::string text, const TomlRootReader& read_root) {
    if (const auto offset = find_excess_key_depth(text, kMaxTomlKeyDepth)) {
        TomlError error{"tables nested deeper than " + std::to_string(kMaxTomlKeyDepth) +
                            " levels are not supported",
                        TomlSpan{*offset, *offset},
                        {},
                        std::move(text)};
        return Unexpected(std::move(error));
    }

    toml::table root;
    try {
        root = toml::parse(std::string_view(text));
    } catch (const toml::parse_error& error) {
        return Unexpected(
            toml_syntax_error(std::string(error.description()), error.source(), std::move(text)));
    }

    TomlStatus status = read_root(root);
    if (!status) return Unexpected(attach_toml_text(std::move(status).error(), std::move(text)));
    return {};
}

}  // namespace ferndocket
