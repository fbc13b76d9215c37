/*
 * Tests for building the request URL parameters: the compact JSON text that write_filter_sets and
 * set_filters make from FilterSet lists, the operator text of every operator family, and how
 * apply_url_parameters appends offset and filters to a parsed Url as form-encoded pairs. Concepts
 * checked by static_assert show at compile time which operator family each FilterSet key accepts.
 * The table tests take case structs whose name field becomes the gtest case name. set_filters
 * returns parameters whose filters are replaced, with offset kept.
 */
#include "openproject/url_parameters.hpp"
#include "tests/common/case_name_printer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

using test::PrintTo;

// A key takes only the operators of its own family, even where the texts agree.
template <class Operator>
concept SpentOnAccepts = requires(FilterSet set, Filter<Operator> filter) {
    // The requires-expression only has to compile, so the concept is true exactly when this
    // assignment is well-formed and nothing runs.
    set.spent_on = filter;
};
template <class Operator>
concept OverriddenCostsAccepts = requires(FilterSet set, Filter<Operator> filter) {
    set.overridden_costs = filter;
};
template <class Operator>
concept FurtherFilterAccepts = requires(FilterSet set, Filter<Operator> filter) {
    set.further_filters["x"] = filter;
};
static_assert(SpentOnAccepts<DateOperator>);
static_assert(!SpentOnAccepts<NumberOperator>);
static_assert(!SpentOnAccepts<AnyOperator>);
static_assert(OverriddenCostsAccepts<NumberOperator>);
static_assert(!OverriddenCostsAccepts<ListOperator>);
static_assert(FurtherFilterAccepts<AnyOperator>);
static_assert(!FurtherFilterAccepts<DateOperator>);
// With no implicit conversion from the number enum to the date enum, a Filter<NumberOperator>
// cannot reach a date key by converting its operator, even though families share texts such as
// "=".
static_assert(!std::is_convertible_v<NumberOperator, DateOperator>);

// Written as operator "<>d" with both dates as values, first date first.
Filter<DateOperator> between(std::string first, std::string last) {
    return {DateOperator::BetweenDates, {std::move(first), std::move(last)}};
}

TEST(FilterTextTest, DateRangeOfTimeEntryPages) {
    FilterSet set;
    set.spent_on = between("2024-01-01", "2024-01-31");
    // The offset is set and filters left empty, so the next line shows that set_filters fills
    // filters and keeps offset 1.
    UrlParameters parameters{.offset = 1, .filters = std::nullopt};
    parameters = set_filters(parameters, {set});
    EXPECT_EQ(parameters.filters,
              R"([{"spent_on":{"operator":"<>d","values":["2024-01-01","2024-01-31"]}}])");

    // Dereferenced without a check, so this literal URL must parse.
    auto url = *Url::parse("http://op.example.org/api/v3/time_entries");
    // Offset comes before filters, and the JSON is percent-encoded: "[" to %5B, "{" to %7B, quote
    // to %22, ":" to %3A, "<" to %3C, ">" to %3E, "," to %2C, while digits and hyphens in the
    // dates stay.
    apply_url_parameters(parameters, url);
    EXPECT_EQ(url.text(),
              "http://op.example.org/api/v3/"
              "time_entries?offset=1&filters=%5B%7B%22spent_on%22%3A%7B%22operator%22%3A%22%3C%3Ed%"
              "22%2C%22values%22%3A%5B%222024-01-01%22%2C%222024-01-31%22%5D%7D%7D%5D");
}

// name becomes the gtest case name, so it must be unique and valid as a test name.
struct FilterTextCase {
    const char* name;
    std::vector<FilterSet> sets;
    const char* expected;
};

class FilterTextTableTest : public testing::TestWithParam<FilterTextCase> {};

TEST_P(FilterTextTableTest, WritesCompactJson) {
    // The expected text has no spaces, so any whitespace in the writer's output fails the case.
    EXPECT_EQ(write_filter_sets(GetParam().sets), GetParam().expected);
}

FilterSet with_spent_on(Filter<DateOperator> filter) {
    FilterSet set;
    set.spent_on = std::move(filter);
    return set;
}

// std::map sorts its keys, and a nullopt entry is written as JSON null rather than left out.
FilterSet with_further(std::map<std::string, std::optional<Filter<AnyOperator>>> further) {
    FilterSet set;
    set.further_filters = std::move(further);
    return set;
}

// Every named key set, each with a distinct value, to show the written order.
FilterSet every_key() {
    FilterSet set;
    set.version_id = Filter<ListOperator>{ListOperator::Equal, {"22"}};
    set.responsible_id = Filter<ListOperator>{ListOperator::Equal, {"21"}};
    set.type_id = Filter<ListOperator>{ListOperator::Equal, {"20"}};
    set.subject = Filter<TextOperator>{TextOperator::Contains, {"19"}};
    set.status_id = Filter<StatusOperator>{StatusOperator::Open, {}};
    set.priority_id = Filter<ListOperator>{ListOperator::NotEqual, {"17"}};
    set.logged_by_id = Filter<ListOperator>{ListOperator::Any, {}};
    set.due_date = Filter<DateOperator>{DateOperator::Today, {}};
    set.created_on = Filter<DateOperator>{DateOperator::OnDate, {"2024-02-29"}};
    set.budget_id = Filter<ListOperator>{ListOperator::None, {}};
    set.user_id = Filter<ListOperator>{ListOperator::EqualAll, {"12", "13"}};
    set.author_id = Filter<ListOperator>{ListOperator::Equal, {"11"}};
    set.start_date = Filter<DateOperator>{DateOperator::ThisWeek, {}};
    set.updated_on = Filter<DateOperator>{DateOperator::DaysAgo, {"9"}};
    set.overridden_costs = Filter<NumberOperator>{NumberOperator::GreaterOrEqual, {"8"}};
    set.assigned_to_id = Filter<ListOperator>{ListOperator::Equal, {"7"}};
    set.category_id = Filter<ListOperator>{ListOperator::Equal, {"6"}};
    set.project_id = Filter<ListOperator>{ListOperator::Equal, {"5"}};
    // LessThanDaysAhead is written as "<t+".
    set.spent_on = Filter<DateOperator>{DateOperator::LessThanDaysAhead, {"4"}};
    set.activity_id = Filter<ListOperator>{ListOperator::Equal, {"3"}};
    set.entity_id = Filter<ListOperator>{ListOperator::Equal, {"2"}};
    set.entity_type = Filter<ListOperator>{ListOperator::Equal, {"1"}};
    // "zzz" is inserted before "aaa", but the map sorts them, so "aaa" is written first, after
    // every named key.
    set.further_filters["zzz"] = std::nullopt;
    set.further_filters["aaa"] = Filter<AnyOperator>{AnyOperator::True, {}};
    return set;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTextTableTest,
    testing::Values(
        FilterTextCase{"EmptyList", {}, "[]"}, FilterTextCase{"EmptySet", {FilterSet{}}, "[{}]"},
        FilterTextCase{"TwoSetsInListOrder",
                       {with_spent_on(between("2024-01-01", "2024-01-31")),
                        with_spent_on({DateOperator::OnDate, {"2023-12-24"}})},
                       R"([{"spent_on":{"operator":"<>d","values":["2024-01-01","2024-01-31"]}},)"
                       R"({"spent_on":{"operator":"=d","values":["2023-12-24"]}}])"},
        FilterTextCase{"EmptyValues",
                       {with_spent_on({DateOperator::Today, {}})},
                       R"([{"spent_on":{"operator":"t","values":[]}}])"},
        FilterTextCase{"QuoteBackslashAndShortEscapes",
                       {with_spent_on({DateOperator::OnDate, {"a\"b\\c", "\b\f\n\r\t"}})},
                       R"([{"spent_on":{"operator":"=d","values":["a\"b\\c","\b\f\n\r\t"]}}])"},
        FilterTextCase{"OtherControlCharactersAsUnicodeEscapes",
                       {with_spent_on({DateOperator::OnDate, {std::string("\x00\x01\x1f", 3)}})},
                       R"([{"spent_on":{"operator":"=d","values":["\u0000\u0001\u001f"]}}])"},
        FilterTextCase{"SlashDeleteAndNonAsciiUnchanged",
                       {with_spent_on({DateOperator::OnDate, {"a/b\x7f\xC3\xA4\xE2\x82\xAC"}})},
                       "[{\"spent_on\":{\"operator\":\"=d\",\"values\":[\"a/"
                       "b\x7f\xC3\xA4\xE2\x82\xAC\"]}}]"},
        FilterTextCase{"FurtherFiltersWithNull",
                       {with_further({{"b\"x", std::nullopt},
                                      {"a", Filter<AnyOperator>{AnyOperator::Equal, {"1"}}}})},
                       R"([{"a":{"operator":"=","values":["1"]},"b\"x":null}])"},
        FilterTextCase{"EveryKeyInTableOrder",
                       {every_key()},
                       R"([{"entity_type":{"operator":"=","values":["1"]},)"
                       R"("entity_id":{"operator":"=","values":["2"]},)"
                       R"("activity_id":{"operator":"=","values":["3"]},)"
                       R"("spent_on":{"operator":"<t+","values":["4"]},)"
                       R"("project_id":{"operator":"=","values":["5"]},)"
                       R"("category_id":{"operator":"=","values":["6"]},)"
                       R"("assigned_to_id":{"operator":"=","values":["7"]},)"
                       R"("overridden_costs":{"operator":">=","values":["8"]},)"
                       R"("updated_on":{"operator":"t-","values":["9"]},)"
                       R"("start_date":{"operator":"w","values":[]},)"
                       R"("author_id":{"operator":"=","values":["11"]},)"
                       R"("user_id":{"operator":"&=","values":["12","13"]},)"
                       R"("budget_id":{"operator":"!*","values":[]},)"
                       R"("created_on":{"operator":"=d","values":["2024-02-29"]},)"
                       R"("due_date":{"operator":"t","values":[]},)"
                       R"("logged_by_id":{"operator":"*","values":[]},)"
                       R"("priority_id":{"operator":"!","values":["17"]},)"
                       R"("status_id":{"operator":"o","values":[]},)"
                       R"("subject":{"operator":"~","values":["19"]},)"
                       R"("type_id":{"operator":"=","values":["20"]},)"
                       R"("responsible_id":{"operator":"=","values":["21"]},)"
                       R"("version_id":{"operator":"=","values":["22"]},)"
                       R"("aaa":{"operator":"t","values":[]},"zzz":null}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// The operator texts of each family, in the order of the family's values.
template <class Operator>
std::vector<std::string> texts_of(size_t count) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        // The cast assumes each family's values run 0 to count-1 in declaration order, so count
        // must match the family's size.
        texts.emplace_back(operator_text(static_cast<Operator>(i)));
    }
    return texts;
}

TEST(OperatorTextTest, EveryFamilyInOrder) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts_of<ListOperator>(5), (Texts{"=", "&=", "!", "*", "!*"}));
    // DaysAgo is "t-", and its "more than" and "less than" forms are ">t-" and "<t-". The "t+"
    // texts are the same forms counted ahead.
    EXPECT_EQ(texts_of<DateOperator>(10),
              (Texts{"t-", ">t-", "<t-", "t+", ">t+", "<t+", "=d", "<>d", "t", "w"}));
    EXPECT_EQ(texts_of<NumberOperator>(6), (Texts{"=", "!", ">=", "<=", "*", "!*"}));
    EXPECT_EQ(texts_of<StatusOperator>(4), (Texts{"=", "!", "o", "c"}));
    EXPECT_EQ(texts_of<TextOperator>(2), (Texts{"~", "!~"}));
    // This family holds "t" and "f" first, then texts shared with the other families, each only
    // once, for 20 values.
    EXPECT_EQ(texts_of<AnyOperator>(20),
              (Texts{"t",  "f",  "=",   "&=",  "!",  "*",   "!*",  ">=", "<=",  "~",
                     "!~", "t-", ">t-", "<t-", "t+", ">t+", "<t+", "=d", "<>d", "w"}));
}

// parameters is applied to the parsed url, and expected is the whole text that should result.
struct QueryCase {
    const char* name;
    const char* url;
    UrlParameters parameters;
    const char* expected;
};

class ApplyUrlParametersTest : public testing::TestWithParam<QueryCase> {};

TEST_P(ApplyUrlParametersTest, AppendsFormEncodedPairs) {
    auto url = Url::parse(GetParam().url);
    // The test stops here if parsing fails and prints the parse error, so the dereference below is
    // never reached for a bad URL.
    ASSERT_TRUE(url) << url.error();
    apply_url_parameters(GetParam().parameters, *url);
    EXPECT_EQ(url->text(), GetParam().expected);
}

// Empty parameters add no "?". Offset 0 is still written, so an unset offset differs from zero,
// and the uint64 maximum prints in full decimal. An existing query is kept and new pairs are
// joined with "&". A bare "?" is filled without a leading "&". Space becomes "+". Only * - . _
// stay as they are, while "~", "+" and the others become upper-case %XX. UTF-8 bytes are escaped
// byte by byte, and the fragment stays after the query.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyUrlParametersTest,
    testing::Values(
        QueryCase{"NothingSetLeavesUrlAlone",
                  "http://h/api/v3/time_entries",
                  {},
                  "http://h/api/v3/time_entries"},
        QueryCase{"OffsetOnly",
                  "http://h/api/v3/time_entries",
                  {.offset = 3},
                  "http://h/api/v3/time_entries?offset=3"},
        QueryCase{"OffsetZero", "http://h/t", {.offset = 0}, "http://h/t?offset=0"},
        QueryCase{"LargestOffset",
                  "http://h/t",
                  {.offset = std::numeric_limits<uint64_t>::max()},
                  "http://h/t?offset=18446744073709551615"},
        QueryCase{"FiltersOnly", "http://h/t", {.filters = "[]"}, "http://h/t?filters=%5B%5D"},
        QueryCase{"ExistingQueryKept",
                  "http://h/t?keep=yes",
                  {.offset = 2, .filters = "[]"},
                  "http://h/t?keep=yes&offset=2&filters=%5B%5D"},
        QueryCase{"EmptyQueryFilledDirectly", "http://h/t?", {.offset = 2}, "http://h/t?offset=2"},
        QueryCase{"SpaceBecomesPlus", "http://h/t", {.filters = "a b"}, "http://h/t?filters=a+b"},
        QueryCase{"UnreservedStayOthersEscapedUpperCase",
                  "http://h/t",
                  {.filters = "*-._~+&=%/:?#\x7f"},
                  "http://h/t?filters=*-._%7E%2B%26%3D%25%2F%3A%3F%23%7F"},
        QueryCase{"NonAsciiAsUtf8Bytes",
                  "http://h/t",
                  {.filters = "\xC3\xA4"},
                  "http://h/t?filters=%C3%A4"},
        QueryCase{
            "FragmentStaysLast", "http://h/t#frag", {.offset = 1}, "http://h/t?offset=1#frag"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetFiltersTest, ReplacesFiltersAndKeepsOffset) {
    // The old filters text differs from anything set_filters writes, so the check below shows it
    // was replaced.
    const UrlParameters old{.offset = 7, .filters = "[{\"old\":null}]"};
    const auto parameters = set_filters(old, {with_spent_on(between("2024-03-01", "2024-03-31"))});
    // The offset is taken from the old parameters unchanged.
    EXPECT_EQ(parameters.offset, 7u);
    EXPECT_EQ(parameters.filters,
              R"([{"spent_on":{"operator":"<>d","values":["2024-03-01","2024-03-31"]}}])");
    // An empty list still sets filters to "[]" rather than leaving it empty, and an unset offset
    // stays unset.
    EXPECT_EQ(set_filters(UrlParameters{}, {}), (UrlParameters{.offset = {}, .filters = "[]"}));
}

}  // namespace
}  // namespace ferndocket
