#pragma once
// Parsing a TOML document's text and handing its root table to a record reader; every failure
// comes back with the text attached.

#include "config/toml_error.hpp"
#include "config/toml_record_reader.hpp"
#include "support/expected.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace ferndocket {

// The parser walks nested tables recursively, so a document with tens of thousands of dotted key
// parts would exhaust the stack. Deeper key nesting than this is refused before parsing.
inline constexpr std::size_t kMaxTomlKeyDepth = 512;

using TomlRootReader = std::function<TomlStatus(const toml::table& root)>;

// Parses `text` (valid UTF-8) and reads the root table with `read_root`.
[[nodiscard]] Expected<void, TomlError> read_toml_document(std::string text,
                                                           const TomlRootReader& read_root);

// The same for a reader that returns the record.
template <class Record>
[[nodiscard]] Expected<Record, TomlError> read_toml_document_as(
    std::string text, TomlResult<Record> (*read_root)(const toml::table&)) {
    std::optional<Record> record;
    Expected<void, TomlError> status = read_toml_document(
        std::move(text),
        [&](const toml::table& root) -> TomlStatus { return store_into(record, read_root(root)); });
    if (!status) return Unexpected(std::move(status).error());
    return *std::move(record);
}

}  // namespace ferndocket
