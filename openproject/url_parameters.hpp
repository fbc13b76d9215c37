#pragma once
// Query parameters of collection requests: the page number ("offset") and the filter list
// ("filters"), with the filter keys of the time-entries collection and their operator families.

#include "support/url.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket {

// Each key of a filter set accepts the operators of one family only; the families are distinct
// types so that a key cannot be given an operator of another family. The comments give the text
// that each operator is sent as; what it means is up to the server.

enum class ListOperator {
    Equal,     // "="
    EqualAll,  // "&="
    NotEqual,  // "!"
    Any,       // "*"
    None,      // "!*"
};

enum class DateOperator {
    DaysAgo,               // "t-"
    GreaterThanDaysAgo,    // ">t-"
    LessThanDaysAgo,       // "<t-"
    DaysAhead,             // "t+"
    GreaterThanDaysAhead,  // ">t+"
    LessThanDaysAhead,     // "<t+"
    OnDate,                // "=d"
    BetweenDates,          // "<>d"
    Today,                 // "t"
    ThisWeek,              // "w"
};

enum class NumberOperator {
    Equal,           // "="
    NotEqual,        // "!"
    GreaterOrEqual,  // ">="
    LessOrEqual,     // "<="
    Any,             // "*"
    None,            // "!*"
};

enum class StatusOperator {
    Equal,     // "="
    NotEqual,  // "!"
    Open,      // "o"
    Closed,    // "c"
};

enum class TextOperator {
    Contains,     // "~"
    NotContains,  // "!~"
};

// For filters that the named keys do not cover: every operator text of the other families.
enum class AnyOperator {
    True,                  // "t"
    False,                 // "f"
    Equal,                 // "="
    EqualAll,              // "&="
    NotEqual,              // "!"
    Any,                   // "*"
    None,                  // "!*"
    GreaterOrEqual,        // ">="
    LessOrEqual,           // "<="
    Contains,              // "~"
    NotContains,           // "!~"
    DaysAgo,               // "t-"
    GreaterThanDaysAgo,    // ">t-"
    LessThanDaysAgo,       // "<t-"
    DaysAhead,             // "t+"
    GreaterThanDaysAhead,  // ">t+"
    LessThanDaysAhead,     // "<t+"
    OnDate,                // "=d"
    BetweenDates,          // "<>d"
    ThisWeek,              // "w"
};

// The text that an operator is sent as.
[[nodiscard]] std::string_view operator_text(ListOperator op);
[[nodiscard]] std::string_view operator_text(DateOperator op);
[[nodiscard]] std::string_view operator_text(NumberOperator op);
[[nodiscard]] std::string_view operator_text(StatusOperator op);
[[nodiscard]] std::string_view operator_text(TextOperator op);
[[nodiscard]] std::string_view operator_text(AnyOperator op);

// One filter condition: an operator of the key's family and its operands.
template <class Operator>
struct Filter {
    Operator operator_;  // `operator` is a keyword
    std::vector<std::string> values;
    friend bool operator==(const Filter&, const Filter&) = default;
};

// One object of the filters array. Keys are written in declaration order, absent ones left out.
struct FilterSet {
    std::optional<Filter<ListOperator>> entity_type;
    std::optional<Filter<ListOperator>> entity_id;
    std::optional<Filter<ListOperator>> activity_id;
    std::optional<Filter<DateOperator>> spent_on;
    std::optional<Filter<ListOperator>> project_id;
    std::optional<Filter<ListOperator>> category_id;
    std::optional<Filter<ListOperator>> assigned_to_id;
    std::optional<Filter<NumberOperator>> overridden_costs;
    std::optional<Filter<DateOperator>> updated_on;
    std::optional<Filter<DateOperator>> start_date;
    std::optional<Filter<ListOperator>> author_id;
    std::optional<Filter<ListOperator>> user_id;
    std::optional<Filter<ListOperator>> budget_id;
    std::optional<Filter<DateOperator>> created_on;
    std::optional<Filter<DateOperator>> due_date;
    std::optional<Filter<ListOperator>> logged_by_id;
    std::optional<Filter<ListOperator>> priority_id;
    std::optional<Filter<StatusOperator>> status_id;
    std::optional<Filter<TextOperator>> subject;
    std::optional<Filter<ListOperator>> type_id;
    std::optional<Filter<ListOperator>> responsible_id;
    std::optional<Filter<ListOperator>> version_id;
    // Filters by name; an absent filter is written as null. Written after the named keys, in
    // the map's order.
    std::map<std::string, std::optional<Filter<AnyOperator>>> further_filters;
    friend bool operator==(const FilterSet&, const FilterSet&) = default;
};

// The query parameters of one request.
struct UrlParameters {
    std::optional<uint64_t> offset{};      // the page number asked for
    std::optional<std::string> filters{};  // the filters JSON text, as `set_filters` writes it
    friend bool operator==(const UrlParameters&, const UrlParameters&) = default;
};

// The filters text of `filter_sets`: compact JSON, one object per set.
[[nodiscard]] std::string write_filter_sets(const std::vector<FilterSet>& filter_sets);

// `parameters` with its filters text replaced by that of `filter_sets`; the offset stays.
[[nodiscard]] UrlParameters set_filters(UrlParameters parameters,
                                        const std::vector<FilterSet>& filter_sets);

// Appends "offset" and then "filters", each only when present, as form-encoded query pairs
// behind whatever query `url` already has.
void apply_url_parameters(const UrlParameters& parameters, Url& url);

// application/x-www-form-urlencoded form of one name or value: ASCII letters, digits and
// * - . _ stay, a space becomes "+", every other byte becomes %XX with upper-case hex digits.
[[nodiscard]] std::string form_urlencode(std::string_view text);

}  // namespace ferndocket
