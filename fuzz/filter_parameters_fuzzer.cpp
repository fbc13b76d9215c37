// The filters text and the query parameters of collection requests: filter sets with operators
// and values from the input are written, parsed back as JSON and compared, and the query that
// carries them is decoded back to the same texts.

#include "config/utf8_text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "openproject/url_parameters.hpp"
#include "support/url.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace ferndocket;

namespace {

// How many operators each family has.
template <class Operator>
constexpr size_t kOperatorCount = 0;
// Each specialization gives how many operator values below() may pick for the family, and the cast
// to the enum needs every value from 0 to count - 1 to be an operator; a family left at zero would
// break the nonzero-count rule of below().
template <>
constexpr size_t kOperatorCount<ListOperator> = 5;
template <>
constexpr size_t kOperatorCount<DateOperator> = 10;
template <>
constexpr size_t kOperatorCount<NumberOperator> = 6;
template <>
constexpr size_t kOperatorCount<StatusOperator> = 4;
template <>
constexpr size_t kOperatorCount<TextOperator> = 2;
template <>
constexpr size_t kOperatorCount<AnyOperator> = 20;

// One written member, as it must come back: key, then null or operator and values.
struct ExpectedMember {
    // The member name as it must appear in the written object.
    std::string key;
    // Empty when a further filter name holds no filter and must be written as JSON null; otherwise
    // the operator text and the values in order.
    std::optional<std::pair<std::string, std::vector<std::string>>> filter;
};

// Draws filter sets from the input and records, in drawing order, the members each written set
// must contain.
class Builder {
public:
    explicit Builder(fuzzing::FuzzInput& input) : input_(input) {}

    template <class Operator>
    std::optional<Filter<Operator>> filter() {
        // A false flag leaves the slot empty; an empty named slot adds no expected member, so it
        // must not be written at all.
        if (!input_.flag()) return std::nullopt;
        Filter<Operator> made{static_cast<Operator>(input_.below(kOperatorCount<Operator>)), {}};
        // Zero to three values, each a text of at most 64 bytes, so an empty values array is also
        // covered.
        const size_t count = input_.byte() % 4;
        for (size_t i = 0; i < count; ++i) made.values.push_back(input_.text(64));
        return made;
    }

    template <class Operator>
    void named(std::optional<Filter<Operator>>& slot, std::string_view key,
               std::vector<ExpectedMember>& expected) {
        slot = filter<Operator>();
        if (slot) expected.push_back({std::string(key), described(*slot)});
    }

    template <class Operator>
    static std::pair<std::string, std::vector<std::string>> described(const Filter<Operator>& f) {
        // The written operator is compared with this text, so every operator the builder can pick
        // needs a non-empty text.
        const std::string_view text = operator_text(f.operator_);
        FUZZ_CHECK(!text.empty());
        return {std::string(text), f.values};
    }

    FilterSet set(std::vector<ExpectedMember>& expected) {
        FilterSet made;
        named(made.entity_type, "entity_type", expected);
        named(made.entity_id, "entity_id", expected);
        named(made.activity_id, "activity_id", expected);
        named(made.spent_on, "spent_on", expected);
        named(made.project_id, "project_id", expected);
        named(made.category_id, "category_id", expected);
        named(made.assigned_to_id, "assigned_to_id", expected);
        named(made.overridden_costs, "overridden_costs", expected);
        named(made.updated_on, "updated_on", expected);
        named(made.start_date, "start_date", expected);
        named(made.author_id, "author_id", expected);
        named(made.user_id, "user_id", expected);
        named(made.budget_id, "budget_id", expected);
        named(made.created_on, "created_on", expected);
        named(made.due_date, "due_date", expected);
        named(made.logged_by_id, "logged_by_id", expected);
        named(made.priority_id, "priority_id", expected);
        named(made.status_id, "status_id", expected);
        named(made.subject, "subject", expected);
        named(made.type_id, "type_id", expected);
        named(made.responsible_id, "responsible_id", expected);
        named(made.version_id, "version_id", expected);
        // Up to two further names; a repeated name overwrites the earlier filter, so only one
        // member per name is expected.
        const size_t further = input_.byte() % 3;
        for (size_t i = 0; i < further; ++i) {
            std::string name = input_.text(32);
            made.further_filters[std::move(name)] = filter<AnyOperator>();
        }
        // Further filters are expected after all named ones, in the container's own iteration
        // order, and a name without a filter is expected as null.
        for (const auto& [name, f] : made.further_filters) {
            expected.push_back({name, f ? std::optional(described(*f)) : std::nullopt});
        }
        return made;
    }

private:
    fuzzing::FuzzInput& input_;
};

// Any non-string value fails as a finding here instead of being read as a string.
std::string string_of(const rapidjson::Value& value) {
    FUZZ_CHECK(value.IsString());
    return std::string(value.GetString(), value.GetStringLength());
}

void check_filters_text(const std::string& text,
                        const std::vector<std::vector<ExpectedMember>>& expected, bool utf8) {
    rapidjson::Document document;
    // Valid UTF-8 in means valid UTF-8 out; other bytes pass through unchanged.
    if (utf8) {
        // Encoding validation is asked for only when every key and value was valid UTF-8; other
        // bytes are still required to give well-formed JSON.
        document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    } else {
        document.Parse(text.data(), text.size());
    }
    FUZZ_CHECK(!document.HasParseError(),
               std::string(rapidjson::GetParseError_En(document.GetParseError())) + " in " + text);
    // Members are matched by position, so the check fixes both their count and their order within
    // each set object.
    FUZZ_CHECK(document.IsArray() && document.Size() == expected.size(), text);
    for (size_t s = 0; s < expected.size(); ++s) {
        const rapidjson::Value& set = document[static_cast<rapidjson::SizeType>(s)];
        FUZZ_CHECK(set.IsObject() && set.MemberCount() == expected[s].size(), text);
        size_t m = 0;
        for (auto member = set.MemberBegin(); member != set.MemberEnd(); ++member, ++m) {
            const ExpectedMember& want = expected[s][m];
            FUZZ_CHECK(string_of(member->name) == want.key, text);
            if (!want.filter) {
                FUZZ_CHECK(member->value.IsNull(), text);
                continue;
            }
            const rapidjson::Value& filter = member->value;
            // A written filter is exactly an object with the two members operator and values,
            // nothing more.
            FUZZ_CHECK(filter.IsObject() && filter.MemberCount() == 2, text);
            FUZZ_CHECK(filter.HasMember("operator") && filter.HasMember("values"), text);
            FUZZ_CHECK(string_of(filter["operator"]) == want.filter->first, text);
            const rapidjson::Value& values = filter["values"];
            FUZZ_CHECK(values.IsArray() && values.Size() == want.filter->second.size(), text);
            for (rapidjson::SizeType v = 0; v < values.Size(); ++v) {
                FUZZ_CHECK(string_of(values[v]) == want.filter->second[v], text);
            }
        }
    }
}

// Undoes form encoding: a plus becomes a space and a percent sign with two hex digits in either
// case becomes one byte, so "a+b%2B" gives "a b+"; a short or malformed escape is a finding.
std::string form_decode(std::string_view encoded) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '+') {
            out.push_back(' ');
        } else if (encoded[i] == '%') {
            // The escape needs both digits inside the text: at i = size - 3 the indices i + 1 and
            // i + 2 are still in range.
            FUZZ_CHECK(i + 2 < encoded.size(), "a percent sign without two hex digits");
            const int high = hex(encoded[i + 1]);
            const int low = hex(encoded[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0, "a percent sign without two hex digits");
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(encoded[i]);
        }
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Applies the parameters to a fixed base URL, requires the resulting text to parse back to the
// same text, then decodes the query pairs against the expected ones.
void check_url(const UrlParameters& parameters, std::string_view base,
               std::optional<std::string_view> existing_query) {
    Url url = *Url::parse(base);
    apply_url_parameters(parameters, url);
    const std::string text = url.text();
    const auto parsed = Url::parse(text);
    FUZZ_CHECK(parsed.has_value(), text);
    FUZZ_CHECK(parsed->text() == text, text);

    // Offset is expected before filters, and only for the parameters that are set.
    std::vector<std::pair<std::string, std::string>> expected;
    if (parameters.offset) expected.emplace_back("offset", std::to_string(*parameters.offset));
    if (parameters.filters) expected.emplace_back("filters", *parameters.filters);

    const auto query = parsed->query();
    // A URL with no query at all is allowed only when nothing was added and the base had no query.
    if (!query) {
        FUZZ_CHECK(expected.empty() && !existing_query, text);
        return;
    }
    std::vector<std::string_view> pairs = split(*query, '&');
    size_t first = 0;
    // A query already in the base must stay first and unchanged, and the added pairs follow it.
    if (existing_query) {
        FUZZ_CHECK(!pairs.empty() && pairs.front() == *existing_query, text);
        first = 1;
    }
    FUZZ_CHECK(pairs.size() - first == expected.size(), text);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string_view pair = pairs[first + i];
        const size_t equals = pair.find('=');
        FUZZ_CHECK(equals != std::string_view::npos, text);
        // Both key and value are form-decoded before comparison, so any encoding of the characters
        // is accepted as long as it decodes back.
        FUZZ_CHECK(form_decode(pair.substr(0, equals)) == expected[i].first, text);
        FUZZ_CHECK(form_decode(pair.substr(equals + 1)) == expected[i].second, text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    Builder builder(input);
    std::vector<FilterSet> sets;
    std::vector<std::vector<ExpectedMember>> expected;
    // Zero to three sets; zero sets must still be written as an empty array.
    const size_t count = input.byte() % 4;
    for (size_t i = 0; i < count; ++i) {
        expected.emplace_back();
        sets.push_back(builder.set(expected.back()));
    }

    // Validation is decided over all texts at once, because one invalid key or value anywhere can
    // put its bytes into the single written text.
    bool utf8 = true;
    for (const auto& members : expected) {
        for (const ExpectedMember& member : members) {
            utf8 = utf8 && is_valid_utf8(member.key);
            if (!member.filter) continue;
            for (const std::string& value : member.filter->second)
                utf8 = utf8 && is_valid_utf8(value);
        }
    }
    const std::string text = write_filter_sets(sets);
    check_filters_text(text, expected, utf8);

    UrlParameters parameters;
    if (input.flag()) parameters.offset = input.unsigned_integer<uint64_t>();
    // The filters parameter must hold exactly the text that write_filter_sets gave for the same
    // sets.
    parameters = set_filters(parameters, sets);
    FUZZ_CHECK(parameters.filters == text);
    // Sometimes the filters are dropped, so queries with only an offset, or with no added pair at
    // all, are checked too.
    if (input.flag()) parameters.filters.reset();

    // Three bases: one with no query, one with a query to keep, and one with a host address, port,
    // path prefix and fragment, which must stay out of the decoded query.
    switch (input.byte() % 3) {
        case 0:
            check_url(parameters, "https://openproject.example/api/v3/time_entries", std::nullopt);
            break;
        case 1:
            check_url(parameters, "https://openproject.example/api/v3/time_entries?pageSize=100",
                      "pageSize=100");
            break;
        default:
            check_url(parameters, "http://127.0.0.1:8080/op/api/v3/time_entries#top", std::nullopt);
            break;
    }
    return 0;
}
