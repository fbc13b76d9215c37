#pragma once
// The OpenProject API records that the program reads: one page of the time-entries collection
// and one work package, with the HAL links inside them. Plain values: a copy is a deep copy, or
// shares only what nobody can change (the links of a time entry).

#include "support/calendar.hpp"
#include "support/shared_value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ferndocket {

// A JSON number as it was written in the answer.
struct JsonNumber {
    std::string text;
    friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

// Any JSON value, for the parts of a work package that the program keeps without reading them.
// Objects are ordered by key; a key given twice keeps its last value.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    std::variant<std::nullptr_t, bool, JsonNumber, std::string, Array, Object> value;
    friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// A money amount in whole euro cents, read from texts such as "1.234,56 EUR".
struct EuroCent {
    uint64_t cent = 0;
    friend bool operator==(const EuroCent&, const EuroCent&) = default;
};

// An ISO 8601 duration: either components (PnYnMnDTnHnMnS) or weeks (PnW).
struct IsoDurationComponents {
    uint32_t years = 0;
    uint32_t months = 0;
    uint32_t days = 0;
    uint32_t hours = 0;
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    uint16_t milliseconds = 0;  // 0 to 999
    friend bool operator==(const IsoDurationComponents&, const IsoDurationComponents&) = default;
};
struct IsoDurationWeeks {
    uint32_t weeks = 0;
    friend bool operator==(const IsoDurationWeeks&, const IsoDurationWeeks&) = default;
};
using IsoDuration = std::variant<IsoDurationComponents, IsoDurationWeeks>;

// One HAL link; every field is optional, so {} is a valid link.
struct OpenProjectLink {
    std::optional<std::string> href;
    std::optional<std::string> link_type;  // JSON "type"
    std::optional<std::string> title;
    std::optional<bool> templated;
    std::optional<std::string> method;
    std::optional<std::string> payload;
    std::optional<std::string> identifier;
    friend bool operator==(const OpenProjectLink&, const OpenProjectLink&) = default;
};

// Hashes all seven fields, for sets of links compared with ==.
struct OpenProjectLinkHash {
    [[nodiscard]] size_t operator()(const OpenProjectLink& link) const noexcept;
};

// An entry of a work package's links that the program does not name: tried as one link, then as
// a list of links, else kept as it was.
using OpenProjectLinkOrLinks = std::variant<OpenProjectLink, std::vector<OpenProjectLink>, JsonValue>;

enum class TextFormat { Plain, Markdown, Html };

struct FormattableText {
    TextFormat format = TextFormat::Plain;
    std::string raw;
    std::optional<std::string> html;
    friend bool operator==(const FormattableText&, const FormattableText&) = default;
};

// The same project, user, activity and work package come back in entry after entry, and a store
// keeps every entry it is given, so the links of a time entry are immutable values that equal
// links may share (the store lets them, see insert_time_entry).
struct OpenProjectTimeEntryLinks {
    SharedValue<OpenProjectLink> project;
    std::optional<SharedValue<OpenProjectLink>> work_package;  // JSON "workPackage"
    std::optional<SharedValue<OpenProjectLink>> entity;
    std::optional<SharedValue<OpenProjectLink>> user;
    std::optional<SharedValue<OpenProjectLink>> activity;
    friend bool operator==(const OpenProjectTimeEntryLinks&, const OpenProjectTimeEntryLinks&) = default;
};

struct OpenProjectTimeEntry {
    uint64_t id = 0;
    CivilDate spent_on;                     // JSON "spentOn"
    IsoDuration hours;                      // JSON "hours"
    std::optional<UtcTimestamp> start_time; // JSON "startTime"
    std::optional<UtcTimestamp> end_time;   // JSON "endTime"
    UtcTimestamp created_at;                // JSON "createdAt"
    UtcTimestamp updated_at;                // JSON "updatedAt"
    OpenProjectTimeEntryLinks _links;
    friend bool operator==(const OpenProjectTimeEntry&, const OpenProjectTimeEntry&) = default;
};

struct OpenProjectCollectionEmbedded {
    std::vector<OpenProjectTimeEntry> elements;
    friend bool operator==(const OpenProjectCollectionEmbedded&, const OpenProjectCollectionEmbedded&) = default;
};

// One page of the time-entries collection.
struct OpenProjectCollection {
    uint64_t total = 0;
    uint64_t page_size = 0;  // JSON "pageSize"
    uint64_t count = 0;
    uint64_t offset = 0;     // the number of this page
    OpenProjectCollectionEmbedded _embedded;
    friend bool operator==(const OpenProjectCollection&, const OpenProjectCollection&) = default;
};

struct OpenProjectWorkPackageLinks {
    OpenProjectLink package_type;  // JSON "type"
    OpenProjectLink status;
    OpenProjectLink priority;
    std::optional<OpenProjectLink> project;
    // Every other link of the work package, custom-field links such as "customField4" among them.
    std::unordered_map<std::string, OpenProjectLinkOrLinks> custom_fields;
    friend bool operator==(const OpenProjectWorkPackageLinks&, const OpenProjectWorkPackageLinks&) = default;
};

struct OpenProjectWorkPackage {
    uint64_t id = 0;
    std::string subject;
    std::optional<FormattableText> description;
    EuroCent labor_costs;     // JSON "laborCosts"
    EuroCent material_costs;  // JSON "materialCosts"
    EuroCent overall_costs;   // JSON "overallCosts"
    UtcTimestamp created_at;  // JSON "createdAt"
    UtcTimestamp updated_at;  // JSON "updatedAt"
    OpenProjectWorkPackageLinks _links;
    // Every other key of the work package, "_embedded" and custom-field values among them.
    std::unordered_map<std::string, JsonValue> extra;
    friend bool operator==(const OpenProjectWorkPackage&, const OpenProjectWorkPackage&) = default;
};

// "customField" and the number: the key of a custom-field link.
[[nodiscard]] std::string format_custom_field_key(int64_t number);

// "/api/v3/work_packages/" and the id: the key under which the store files a work package.
[[nodiscard]] std::string format_work_package_href(const OpenProjectWorkPackage& work_package);

}  // namespace ferndocket
