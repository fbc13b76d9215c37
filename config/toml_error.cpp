/*
 * Turns parser positions and record-reading failures into TomlError values and renders them as
 * text. Parser positions (line, code-point column) become byte offsets into the kept text through
 * toml_position_offset, and format_toml_report turns those offsets back into a line number, a
 * column and the source line. The positions only make sense against the text they were parsed
 * from, so that text must be the one stored in the error.
 */
#include "config/toml_error.hpp"

#include <algorithm>
#include <string_view>

namespace ferndocket {
namespace {

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The parser skips a byte order mark without counting it as a column; so does the report.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

size_t first_line_start(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

TomlSpan span_of(std::string_view text, const toml::source_region& region) {
    const size_t begin = toml_position_offset(text, region.begin);
    const size_t end = toml_position_offset(text, region.end);
    // An end before the begin is raised to the begin, so a span never has a negative length.
    return TomlSpan{begin, std::max(begin, end)};
}

}  // namespace

size_t toml_position_offset(std::string_view text, const toml::source_position& position) {
    size_t offset = first_line_start(text);
    for (toml::source_index line = 1; line < position.line; ++line) {
        const size_t newline = text.find('\n', offset);
        // A line past the last one maps to the end of the text.
        if (newline == std::string_view::npos) return text.size();
        offset = newline + 1;
    }
    // Each column step moves past one lead byte and its continuation bytes, so "é" counts once:
    // for `a = "é"`, column 7 lands on byte 7, the closing quote. Stopping at a newline clamps
    // columns past the line's end.
    for (toml::source_index column = 1; column < position.column; ++column) {
        if (offset >= text.size() || text[offset] == '\n') break;
        ++offset;
        while (offset < text.size() && is_continuation_byte(text[offset])) ++offset;
    }
    return offset;
}

TomlError attach_toml_text(TomlDecodeError error, std::string text) {
    std::optional<TomlSpan> span;
    // Without a region the error has no span, and the report shows the key path instead of a
    // source line.
    if (error.region) span = span_of(text, *error.region);
    return TomlError{std::move(error.message), span, std::move(error.key_path), std::move(text)};
}

TomlError toml_syntax_error(std::string message, const toml::source_region& region,
                            std::string text) {
    const TomlSpan span = span_of(text, region);
    return TomlError{std::move(message), span, {}, std::move(text)};
}

std::string format_toml_report(const TomlError& error) {
    std::string report;
    if (error.span) {
        const std::string_view text = error.text;
        const size_t begin =
            std::max(std::min(error.span->begin, text.size()), first_line_start(text));
        // When no newline comes before `begin`, rfind yields npos, and npos + 1 wraps to 0, the
        // first line.
        size_t line_start = begin == 0 ? 0 : text.rfind('\n', begin - 1) + 1;
        if (line_start == 0) line_start = first_line_start(text);
        const size_t line_number =
            static_cast<size_t>(std::count(text.begin(), text.begin() + line_start, '\n')) + 1;
        // Zero-based column in code points, counted as the lead bytes between the line start and
        // `begin`.
        const size_t column =
            static_cast<size_t>(std::count_if(text.begin() + line_start, text.begin() + begin,
                                              [](char c) { return !is_continuation_byte(c); }));
        const size_t line_end = std::min(text.find('\n', line_start), text.size());
        std::string_view line = text.substr(line_start, line_end - line_start);
        // The carriage return of a CRLF line is left out of the shown line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::string number = std::to_string(line_number);
        const std::string gutter(number.size() + 1, ' ');
        const size_t span_length = error.span->end - error.span->begin;
        const size_t room = line.size() > column ? line.size() - column : 0;
        // Always at least one caret, so an empty span still marks its place.
        const size_t carets = std::max<size_t>(1, std::min(span_length, room));

        report +=
            "TOML parse error at line " + number + ", column " + std::to_string(column + 1) + "\n";
        report += gutter + "|\n";
        report += number + " | ";
        report += line;
        report += "\n";
        // "|" followed by column + 1 spaces lines up with the "L | " prefix, so the carets start
        // beneath the offending character.
        report += gutter + "|" + std::string(column + 1, ' ') + std::string(carets, '^') + "\n";
        report += error.message + "\n";
        return report;
    }
    report += error.message + "\n";
    if (!error.key_path.empty()) {
        std::string path;
        for (const std::string& key : error.key_path) {
            if (!path.empty()) path += '.';
            path += key;
        }
        // For example, the key path {"server", "url"} gives "in `server.url`".
        report += "in `" + path + "`\n";
    }
    return report;
}

}  // namespace ferndocket
