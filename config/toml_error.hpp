#pragma once
// A TOML document that could not be read, with the document's text attached so that the report
// can show the offending line.

#include "config/toml_record_reader.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ferndocket {

// Byte offsets into the document text; `end` is one past the last byte.
struct TomlSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const TomlSpan&, const TomlSpan&) = default;
};

// A syntax error of the parser or a failure of the record reading, with the document's text.
struct TomlError {
    std::string message;
    std::optional<TomlSpan> span;
    std::vector<std::string> key_path;
    std::string text;
};

// Byte offset of a parser position (1-based line, 1-based column in code points) in `text`;
// positions past a line's end or the text's end are clamped to it.
[[nodiscard]] std::size_t toml_position_offset(std::string_view text,
                                               const toml::source_position& position);

// Attaches the document's text to a record-reading failure.
[[nodiscard]] TomlError attach_toml_text(TomlDecodeError error, std::string text);

// A syntax error of the parser, with the document's text.
[[nodiscard]] TomlError toml_syntax_error(std::string message, const toml::source_region& region,
                                          std::string text);

// The report, every line ended by a line break. With a position:
//   TOML parse error at line L, column C
//     |
//   L | <the line>
//     |      ^^^^
//   <message>
// Without one: the message, then "in `a.b`" when the failure lies under a key.
[[nodiscard]] std::string format_toml_report(const TomlError& error);

}  // namespace ferndocket
