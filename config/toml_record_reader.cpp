/*
 * Leaf readers check that a node is a TOML string and convert it; on failure they return a
 * TomlDecodeError positioned at that node. read_toml_record dispatches a record by the node's kind
 * and hands each present field to the caller's field reader. Messages describe unexpected values
 * through describe_toml_value, which formats floats with describe_float. Key paths grow from the
 * inside out: each table level puts its key in front as a failure passes up, and the first
 * position set is kept.
 */
#include "config/toml_record_reader.hpp"

#include "support/quoted.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ferndocket {
namespace {

// The shortest decimal text that reads back as `value`, always in positional notation (1e300 is
// written with all its zeros), with ".0" when it has no decimal point.
std::string describe_float(double value) {
    // NaN and the infinities have no digits to rebuild, so they get fixed names.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    char buffer[64];
    const auto [end, code] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
    // d[.ddd]e±XX
    const size_t e = scientific.find('e');
    std::string digits;
    bool negative = false;
    for (const char c : scientific.substr(0, e)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    std::string_view written = scientific.substr(e + 1);
    // from_chars takes a leading minus but not a plus, so "+02" must lose its sign first.
    if (written.starts_with('+')) written.remove_prefix(1);
    int exponent = 0;
    std::from_chars(written.data(), written.data() + written.size(), exponent);

    std::string text = negative ? "-" : "";
    const auto count = static_cast<int>(digits.size());
    // Examples: 1e+02 has digits "1" and exponent 2, which gives "100"; 1.25e+01 splits into
    // "12.5"; 1e-03 becomes "0." plus two zeros plus "1", that is "0.001".
    if (exponent >= count - 1) {
        text += digits;
        text.append(static_cast<size_t>(exponent - (count - 1)), '0');
    } else if (exponent >= 0) {
        text += digits.substr(0, static_cast<size_t>(exponent) + 1);
        text += '.';
        text += digits.substr(static_cast<size_t>(exponent) + 1);
    } else {
        text += "0.";
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text += digits;
    }
    // Whole numbers such as "100" or "-0" get ".0" here, so "100.0" and "-0.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_toml_value(const toml::node& value) {
    switch (value.type()) {
        case toml::node_type::string:
            return "string " + quoted(value.as_string()->get());
        case toml::node_type::integer:
            return "integer `" + std::to_string(value.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + describe_float(value.as_floating_point()->get()) + "`";
        case toml::node_type::boolean:
            return std::string("boolean `") + (value.as_boolean()->get() ? "true" : "false") + "`";
        case toml::node_type::array:
            return "sequence";
        default:  // tables, and dates and times, which read as tables
            return "map";
    }
}

TomlDecodeError toml_invalid_type(const toml::node& value, std::string_view expected) {
    return toml_value_error(value, "invalid type: " + describe_toml_value(value) + ", expected " +
                                       std::string(expected));
}

TomlDecodeError toml_value_error(const toml::node& value, std::string message) {
    return TomlDecodeError{std::move(message), value.source(), {}};
}

TomlResult<std::string> read_toml_text(const toml::node& value) {
    const auto* string = value.as_string();
    if (string == nullptr) return Unexpected(toml_invalid_type(value, "a string"));
    return string->get();
}

TomlResult<std::filesystem::path> read_toml_path(const toml::node& value) {
    const auto* string = value.as_string();
    if (string == nullptr) return Unexpected(toml_invalid_type(value, "path string"));
    return std::filesystem::path(string->get());
}

TomlResult<Url> read_toml_url(const toml::node& value) {
    const auto* string = value.as_string();
    if (string == nullptr) {
        return Unexpected(toml_invalid_type(value, "a string representing an URL"));
    }
    auto url = Url::parse(string->get());
    if (!url) {
        // The message puts the URL parser's description before the quoted text.
        return Unexpected(toml_value_error(value, url.error() + ": " + quoted(string->get())));
    }
    return std::move(url).value();
}

TomlResult<CivilDate> read_toml_date(const toml::node& value) {
    const auto* string = value.as_string();
    if (string == nullptr) return Unexpected(toml_invalid_type(value, "a date string"));
    auto date = parse_civil_date(string->get());
    if (!date) return Unexpected(toml_value_error(value, std::move(date).error()));
    return *date;
}

TomlStatus read_toml_record(const toml::node& value, const TomlRecordShape& shape,
                            const TomlFieldReader& read_field) {
    const auto missing_field = [&](std::string_view key) {
        return Unexpected(toml_value_error(value, "missing field `" + std::string(key) + "`"));
    };

    if (const toml::table* table = value.as_table()) {
        // Marks which fields were present, so that required ones can be checked once every entry
        // is read.
        std::vector<bool> seen(shape.fields.size(), false);
        // toml++ keeps a table's entries ordered by key, byte by byte.
        for (const auto& [key, entry] : *table) {
            // Each entry is matched against the fields by a linear scan; a key that names no field
            // is skipped without being read.
            for (size_t field = 0; field < shape.fields.size(); ++field) {
                if (key.str() != shape.fields[field].key) continue;
                seen[field] = true;
                TomlStatus status = read_field(field, entry);
                if (!status) {
                    TomlDecodeError error = std::move(status).error();
                    // Prefixing at each level builds the full path as the failure returns through
                    // nested records. A position set deeper down is kept; only when there is none
                    // is the entry's own position used.
                    error.key_path.insert(error.key_path.begin(), std::string(key.str()));
                    if (!error.region) error.region = entry.source();
                    return Unexpected(std::move(error));
                }
                break;
            }
        }
        // Missing fields are checked only after every present field read successfully, so a
        // failing present field is reported first. Among missing fields, the first required one in
        // declaration order is reported, positioned at the table.
        for (size_t field = 0; field < shape.fields.size(); ++field) {
            if (shape.fields[field].required && !seen[field]) {
                return missing_field(shape.fields[field].key);
            }
        }
        return {};
    }

    if (const toml::array* array = value.as_array()) {
        for (size_t field = 0; field < shape.fields.size(); ++field) {
            // Field i reads element i, and `required` plays no part here. For a 2-element array
            // and a 3-field record "Job" whose last field may not be missing, the message is
            // "invalid length 2, expected struct Job with 3 elements": the number is the index of
            // the first absent field that may not be missing.
            if (field >= array->size()) {
                if (shape.fields[field].may_be_missing_in_sequence) continue;
                return Unexpected(toml_value_error(
                    value, "invalid length " + std::to_string(field) + ", expected struct " +
                               std::string(shape.name) + " with " +
                               std::to_string(shape.fields.size()) + " elements"));
            }
            const toml::node& element = *array->get(field);
            TomlStatus status = read_field(field, element);
            if (!status) {
                TomlDecodeError error = std::move(status).error();
                // Positional elements get no key added to the path; only a missing position is
                // filled in.
                if (!error.region) error.region = element.source();
                return Unexpected(std::move(error));
            }
        }
        return {};  // elements past the last field are not looked at
    }

    if (value.is_date() || value.is_time() || value.is_date_time()) {
        // Read like a table whose single key names no field: the first required field is missing.
        for (const TomlField& field : shape.fields) {
            // A record with no required field reads successfully from a date or time, and no field
            // is read.
            if (field.required) return missing_field(field.key);
        }
        return {};
    }

    // Strings, numbers and booleans cannot hold a record.
    return Unexpected(toml_invalid_type(value, "struct " + std::string(shape.name)));
}

}  // namespace ferndocket
