#pragma once
// Strict reading of parsed TOML values into typed records: records by key or by position, lists,
// and the leaf kinds text, path, URL and calendar date. The first failure ends the reading with
// one message, the position of the offending value and the keys that lead to it.

#include "support/calendar.hpp"
#include "support/expected.hpp"
#include "support/url.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferndocket {

// Why a TOML value could not be read: the message, where the value stands in the document, and
// the keys from the root table down to it.
struct TomlDecodeError {
    std::string message;
    std::optional<toml::source_region> region;
    std::vector<std::string> key_path;
};

template <class T>
using TomlResult = Expected<T, TomlDecodeError>;
using TomlStatus = Expected<void, TomlDecodeError>;

// How messages describe a value they did not expect, e.g. "integer `5`", "sequence" or "map"
// (dates and times count as maps).
[[nodiscard]] std::string describe_toml_value(const toml::node& value);

// "invalid type: {found}, expected {expected}", positioned at the value.
[[nodiscard]] TomlDecodeError toml_invalid_type(const toml::node& value, std::string_view expected);

// Any other message, positioned at the value.
[[nodiscard]] TomlDecodeError toml_value_error(const toml::node& value, std::string message);

// Leaf values: each must be a TOML string.
[[nodiscard]] TomlResult<std::string> read_toml_text(const toml::node& value);
[[nodiscard]] TomlResult<std::filesystem::path> read_toml_path(const toml::node& value);
// An absolute URL; a failure reads "<parser's description>: <quoted text>".
[[nodiscard]] TomlResult<Url> read_toml_url(const toml::node& value);
// A calendar date YYYY-MM-DD; a failure carries the date parser's message unchanged.
[[nodiscard]] TomlResult<CivilDate> read_toml_date(const toml::node& value);

// A list of records or values: the value must be an array (inline or of tables); the elements
// are read in order and the first failure ends the reading.
template <class T, class ReadElement>
[[nodiscard]] TomlResult<std::vector<T>> read_toml_list(const toml::node& value,
                                                        ReadElement&& read_element) {
    const toml::array* array = value.as_array();
    if (array == nullptr) return Unexpected(toml_invalid_type(value, "a sequence"));
    std::vector<T> list;
    list.reserve(array->size());
    for (const toml::node& element : *array) {
        TomlResult<T> read = read_element(element);
        if (!read) return Unexpected(std::move(read).error());
        list.push_back(std::move(read).value());
    }
    return list;
}

// One field of a record, listed in declaration order.
struct TomlField {
    std::string_view key;
    bool required = true;
    // In the positional form a missing element leaves this field unset instead of failing.
    bool may_be_missing_in_sequence = false;
};

// What the record reader needs to know of a record: its name and its fields.
struct TomlRecordShape {
    std::string_view name;
    std::span<const TomlField> fields;
};

// Reads one present field's value; called with the field's index in the shape.
using TomlFieldReader = std::function<TomlStatus(std::size_t field, const toml::node& value)>;

// Reads a record from a value by its kind: a table by key (keys visited in ascending byte order,
// unknown keys skipped unchecked, then the first missing required field reported at the table);
// an array by position; a date or time as a table without any field of the record; any other
// value fails with "invalid type: ..., expected struct <name>". Present fields go to
// `read_field`; a failure below a key gets that key put in front of its key path.
[[nodiscard]] TomlStatus read_toml_record(const toml::node& value, const TomlRecordShape& shape,
                                          const TomlFieldReader& read_field);

// Moves a successful result into `slot`, passing a failure on.
template <class T>
[[nodiscard]] TomlStatus store_into(std::optional<T>& slot, TomlResult<T> result) {
    if (!result) return Unexpected(std::move(result).error());
    slot.emplace(std::move(result).value());
    return {};
}

}  // namespace ferndocket
