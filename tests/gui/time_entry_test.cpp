/*
 * Tests how stored time entries become priced rows. rate_for_reference picks a rate from the
 * reference, and time_entry_cost prices a row's duration. build_time_entry_row joins an entry with
 * its work package through the store, and collect_time_entry_rows does this for each entry of a
 * range. The reference comes from custom field 4 of the work package the href finds relative to
 * the store's api_base; a link that finds nothing gives the empty reference, still priced. The
 * tests check which duration kinds convert and that collecting matches building each row alone.
 */
#include "gui/time_entry.hpp"
#include "gui/open_project_store.hpp"
#include "tests/gui/store_fixtures.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

using namespace testing_fixtures;

struct RateCase {
    const char* reference;
    std::optional<int64_t> hourly_rate;  // none: no rate
    // Whether the rate carries the Winterdienst tag.
    bool winter_service;
};

class RateForReferenceTest : public testing::TestWithParam<RateCase> {};

TEST_P(RateForReferenceTest, PicksTheRateByteForByte) {
    TimeEntry row;
    row.reference = GetParam().reference;
    // Default RateRules are expected to hold the rates listed below.
    const auto rate = rate_for_reference(RateRules{}, row);
    if (!GetParam().hourly_rate) {
        EXPECT_FALSE(rate);
        return;
    }
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->role, "Bauhofmitarbeiter");
    EXPECT_TRUE(rate->hourly_rate.identical(Decimal::from_integer(*GetParam().hourly_rate)));
    EXPECT_EQ(rate->tags, GetParam().winter_service ? std::vector<std::string>{"Winterdienst"}
                                                    : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    References, RateForReferenceTest,
    testing::Values(RateCase{"intern", std::nullopt, false}, RateCase{"Intern", 46, false},
                    RateCase{"intern ", 46, false}, RateCase{"67510.51000", 56, true},
                    RateCase{"67510.51000/", 56, true}, RateCase{"67510.51000/12", 56, true},
                    RateCase{"67510.510001", 46, false}, RateCase{"67510.51000 x", 46, false},
                    RateCase{"", 46, false}, RateCase{"12345.67890/1", 46, false}));

struct CostCase {
    int64_t seconds;
    int64_t rate;
    const char* cost;
};

class TimeEntryCostTest : public testing::TestWithParam<CostCase> {};

// Seconds are divided by 3600 before the rate is applied, and the result keeps the quotient's
// digits: 2700 s give 0.75 times 56, which is 42.00.
TEST_P(TimeEntryCostTest, DividesFirstThenMultiplies) {
    TimeEntry row;
    row.duration = {GetParam().seconds, 0};
    row.rate = BillingRate{"Bauhofmitarbeiter", {}, Decimal::from_integer(GetParam().rate)};
    const auto cost = time_entry_cost(row);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->to_string(), GetParam().cost);
}

// 60 s give 60/3600, rounded, times 46; the trailing 82 comes from that rounding. 1800 s at 46
// give 23.0, and 7200 s give 92 with no fraction.
INSTANTIATE_TEST_SUITE_P(Durations, TimeEntryCostTest,
                         testing::Values(CostCase{60, 46, "0.7666666666666666666666666682"},
                                         CostCase{1800, 46, "23.0"}, CostCase{2700, 56, "42.00"},
                                         CostCase{27000, 46, "345.0"}, CostCase{27000, 56, "420.0"},
                                         CostCase{7200, 46, "92"}, CostCase{0, 46, "0"}));

// Without a rate there is no cost. With a rate, the half second of 30.5 s is ignored, so it costs
// what 30 s costs.
TEST(TimeEntryCostTest, NoRateNoCostAndFractionsOfASecondDoNotCount) {
    TimeEntry row;
    row.duration = {30, 500'000'000};
    EXPECT_FALSE(time_entry_cost(row));
    row.rate = BillingRate{"Bauhofmitarbeiter", {}, Decimal::from_integer(46)};
    TimeEntry whole = row;
    whole.duration = {30, 0};
    EXPECT_EQ(time_entry_cost(row)->to_string(), time_entry_cost(whole)->to_string());
}

class RowBuildingTest : public testing::Test {
protected:
    // create_store supplies custom field 4 and the rate rules.
    void SetUp() override { store_ = create_store(); }
    OpenProjectStore& store() { return store_->store; }
    SharedStore store_;
};

// 7 h 30 min is 27000 s; at 56 an hour for a 67510.51000 reference, the cost is 420.0. A created
// time of 10:15:00.750 at +02:00 becomes 08:15:00Z.
TEST_F(RowBuildingTest, JoinsTheEntryWithItsWorkPackage) {
    insert_work_package(store(), work_package(7, titled_link("67510.51000/12 Winterdienst Nord")));
    const auto row = build_time_entry_row(
        time_entry(1, date(2024, 6, 19), hours_minutes(7, 30), "/api/v3/work_packages/7"), store());
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->reference, "67510.51000/12");
    EXPECT_EQ(row->work_package_id, 7u);
    EXPECT_EQ(row->work_package_subject, "Arbeitspaket 7");
    EXPECT_EQ(row->project, "Bauhof");
    EXPECT_EQ(row->user, "Jana Beispiel");
    EXPECT_EQ(row->activity, "Arbeit");
    EXPECT_EQ(row->duration, (SignedDuration{27000, 0}));
    EXPECT_EQ(row->spent_on, date(2024, 6, 19));
    // Cut to whole seconds in UTC.
    EXPECT_EQ(format_utc_timestamp(row->created_at), "2024-05-02T08:15:00Z");
    ASSERT_TRUE(row->rate);
    EXPECT_EQ(row->rate->tags, std::vector<std::string>{"Winterdienst"});
    EXPECT_EQ(time_entry_cost(*row)->to_string(), "420.0");
}

// With api_base under /pm, three hrefs all find work package 7: a prefixed relative href, the full
// absolute href, and an unprefixed href with leading zeros.
TEST_F(RowBuildingTest, FindsWorkPackagesOfAServerUnderAPathPrefix) {
    store().api_base = *Url::parse("https://op.example.org/pm/api/v3/");
    insert_work_package(store(), work_package(7, titled_link("4711")));
    for (const char* href :
         {"/pm/api/v3/work_packages/7", "https://op.example.org/pm/api/v3/work_packages/7",
          "/api/v3/work_packages/007"}) {
        const auto row =
            build_time_entry_row(time_entry(1, date(2024, 1, 1), hours_minutes(1), href), store());
        ASSERT_TRUE(row) << row.error();
        EXPECT_EQ(row->reference, "4711") << href;
        EXPECT_EQ(row->work_package_id, 7u) << href;
    }
}

struct ReferenceCase {
    const char* name;
    std::optional<OpenProjectLinkOrLinks> custom_field;
    const char* reference;
};

TEST_F(RowBuildingTest, TakesTheReferenceUpToTheFirstSpace) {
    // Only a space ends the reference, so a tab stays inside it and a leading space leaves it
    // empty. A list of links, an untitled link, a plain JSON value and a missing field all give
    // the empty reference.
    const ReferenceCase cases[] = {
        {"title with space", titled_link("67510.51000/12 Winterdienst Nord"), "67510.51000/12"},
        {"title without space", titled_link("4711"), "4711"},
        {"tab does not end it", titled_link("a\tb c"), "a\tb"},
        {"leading space", titled_link(" x"), ""},
        {"list of links", std::vector<OpenProjectLink>{OpenProjectLink{}}, ""},
        {"link without title", OpenProjectLink{}, ""},
        {"other value", JsonValue{std::string("67510.51000")}, ""},
        {"no custom field", std::nullopt, ""},
    };
    uint64_t id = 100;
    for (const auto& c : cases) {
        ++id;
        insert_work_package(store(), work_package(id, c.custom_field));
        // The href comes from format_work_package_href of a package with the same id, so each
        // entry links to the package just inserted.
        const auto row =
            build_time_entry_row(time_entry(id, date(2024, 1, 1), hours_minutes(1),
                                            format_work_package_href(work_package(id, {}))),
                                 store());
        ASSERT_TRUE(row) << c.name;
        EXPECT_EQ(row->reference, c.reference) << c.name;
    }
}

TEST_F(RowBuildingTest, AnEntryWithoutItsWorkPackageGetsTheEmptyReference) {
    // Work package 9 of this server is stored; links to work packages of other servers must not
    // reach it.
    store().api_base = *Url::parse("https://op.example.org/pm/api/v3/");
    insert_work_package(store(), work_package(9, titled_link("67510.51000/9 Winterdienst")));
    // Each of these must miss work package 9: unknown id 99, no href, a urn, another host, a
    // scheme-relative path to another host, and the right host with another scheme or port.
    for (const std::optional<std::string>& href :
         {std::optional<std::string>("/api/v3/work_packages/99"), std::optional<std::string>(),
          std::optional<std::string>("urn:openproject-org:api:v3:undisclosed"),
          std::optional<std::string>("http://elsewhere.invalid/api/v3/work_packages/9"),
          std::optional<std::string>("//elsewhere.invalid/pm/api/v3/work_packages/9"),
          std::optional<std::string>("http://op.example.org/pm/api/v3/work_packages/9"),
          std::optional<std::string>("https://op.example.org:8443/pm/api/v3/work_packages/9")}) {
        const auto row =
            build_time_entry_row(time_entry(1, date(2024, 1, 1), hours_minutes(1), href), store());
        ASSERT_TRUE(row) << row.error();
        const std::string name = href.value_or("no href");
        EXPECT_EQ(row->reference, "") << name;
        EXPECT_FALSE(row->work_package_id) << name;
        EXPECT_FALSE(row->work_package_subject) << name;
        // Even with no work package the row is priced, at 46 for the empty reference.
        ASSERT_TRUE(row->rate) << name;
        EXPECT_TRUE(row->rate->hourly_rate.identical(Decimal::from_integer(46))) << name;
    }
}

// Milliseconds survive as nanoseconds in the row's duration, and an empty P0D gives zero with cost
// 0. A nonzero day count and any week duration, even zero weeks, fail.
TEST_F(RowBuildingTest, ConvertsDurationsOrFails) {
    IsoDurationComponents fraction;
    fraction.seconds = 30;
    fraction.milliseconds = 500;
    auto row =
        build_time_entry_row(time_entry(1, date(2024, 1, 1), fraction, std::nullopt), store());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->duration, (SignedDuration{30, 500'000'000}));

    IsoDurationComponents zero_days;  // P0D
    row = build_time_entry_row(time_entry(1, date(2024, 1, 1), zero_days, std::nullopt), store());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->duration, (SignedDuration{0, 0}));
    EXPECT_EQ(time_entry_cost(*row)->to_string(), "0");

    IsoDurationComponents one_day;
    one_day.days = 1;
    EXPECT_FALSE(
        build_time_entry_row(time_entry(1, date(2024, 1, 1), one_day, std::nullopt), store()));
    EXPECT_FALSE(build_time_entry_row(
        time_entry(1, date(2024, 1, 1), IsoDurationWeeks{0}, std::nullopt), store()));
    EXPECT_FALSE(build_time_entry_row(
        time_entry(1, date(2024, 1, 1), IsoDurationWeeks{1}, std::nullopt), store()));
}

// A work package link that exists but lacks an href fails, unlike an entry with no link, which
// gets the empty reference.
TEST_F(RowBuildingTest, AWorkPackageLinkWithoutHrefFails) {
    auto entry = time_entry(1, date(2024, 1, 1), hours_minutes(1), "/api/v3/work_packages/1");
    entry._links.work_package = titled("Arbeitspaket 1");
    EXPECT_FALSE(build_time_entry_row(entry, store()));
}

// Only the 1 March entry, two hours or 7200 s, falls in the one-day range. No range, or an empty
// store, gives an empty list rather than an error.
TEST_F(RowBuildingTest, CollectsOnlyTheEntriesOfTheRange) {
    insert_time_entry(store(), time_entry(1, date(2024, 2, 29), hours_minutes(1), std::nullopt));
    insert_time_entry(store(), time_entry(2, date(2024, 3, 1), hours_minutes(2), std::nullopt));
    insert_time_entry(store(), time_entry(3, date(2024, 3, 2), hours_minutes(3), std::nullopt));
    const ExportRange one_day{date(2024, 3, 1), date(2024, 3, 1)};
    auto rows = collect_time_entry_rows(store(), one_day);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].duration.seconds, 7200);
    EXPECT_TRUE(collect_time_entry_rows(store(), std::nullopt)->empty());
    EXPECT_TRUE(collect_time_entry_rows(OpenProjectStore{}, one_day)->empty());
}

// Collecting looks a work package's facts up once per link; its rows must be those that building
// each entry's row on its own gives, also for equal links that the entries do not share (put into
// the map directly) and for links that find no work package.
TEST_F(RowBuildingTest, CollectingGivesTheRowsOfEachEntry) {
    // Eight href forms get three entries each, on 1 to 3 March. The second copy goes straight into
    // the map with links of its own, and the third has another user.
    store().api_base = *Url::parse("https://op.example.org/api/v3/");
    insert_work_package(store(), work_package(1, titled_link("67510.51000/1 Nord")));
    insert_work_package(store(), work_package(2, titled_link("intern Teambesprechung")));
    insert_work_package(store(), work_package(3, std::nullopt));
    const std::optional<std::string> hrefs[] = {"/api/v3/work_packages/1",
                                                "/api/v3/work_packages/2",
                                                "/api/v3/work_packages/3",
                                                "/pm/api/v3/work_packages/1",
                                                "https://op.example.org/api/v3/work_packages/2",
                                                "/api/v3/work_packages/4",
                                                "http://elsewhere.invalid/api/v3/work_packages/1",
                                                std::nullopt};
    uint64_t id = 0;
    for (const auto& href : hrefs) {
        for (int copy = 0; copy < 3; ++copy) {
            ++id;
            auto entry = time_entry(id, date(2024, 3, 1 + copy), hours_minutes(id % 9, 15), href);
            if (copy == 2) entry._links.user = titled("Anna Müller");
            if (copy == 1) {
                store().time_entries.emplace(entry.id, entry);  // links of its own
            } else {
                insert_time_entry(store(), entry);
            }
        }
    }
    const auto rows =
        collect_time_entry_rows(store(), ExportRange{date(2024, 3, 1), date(2024, 3, 31)});
    ASSERT_TRUE(rows) << rows.error();
    // All entries lie in March, so there is one row per stored entry.
    ASSERT_EQ(rows->size(), store().time_entries.size());
    std::vector<TimeEntry> expected;
    for (const auto& [entry_id, entry] : store().time_entries) {
        expected.push_back(*build_time_entry_row(entry, store()));
    }
    // Rows are compared as text in multisets, so order does not matter. Absent fields print as a
    // dash and an absent id as 0.
    const auto text = [](const TimeEntry& row) {
        std::string out =
            row.reference + "|" + row.project.value_or("-") + "|" +
            row.work_package_subject.value_or("-") + "|" + row.user.value_or("-") + "|" +
            row.activity.value_or("-") + "|" + std::to_string(row.work_package_id.value_or(0)) +
            "|" + std::to_string(row.duration.seconds) + "|" + format_civil_date(row.spent_on) +
            "|" + format_utc_timestamp(row.created_at) + "|" + format_utc_timestamp(row.updated_at);
        if (row.rate) {
            out += "|" + row.rate->role + "|" + row.rate->hourly_rate.to_string();
            for (const std::string& tag : row.rate->tags) out += "|" + tag;
        }
        return out;
    };
    std::multiset<std::string> got;
    std::multiset<std::string> want;
    for (const TimeEntry& row : *rows) got.insert(text(row));
    for (const TimeEntry& row : expected) want.insert(text(row));
    EXPECT_EQ(got, want);
    // Entry 1 has 1 h 15 min, which is 4500 s, priced at 56 with the Winterdienst tag.
    EXPECT_TRUE(
        got.contains("67510.51000/1|Bauhof|Arbeitspaket 1|Jana Beispiel|Arbeit|1|4500|"
                     "2024-03-01|2024-05-02T08:15:00Z|2024-05-03T08:00:00Z|"
                     "Bauhofmitarbeiter|56|Winterdienst"));
}

// Entry 2's week duration fails only a range that includes its day, so rows are built only for
// entries inside the range.
TEST_F(RowBuildingTest, AnUnreadableEntryOutsideTheRangeDoesNotFailTheRange) {
    insert_time_entry(store(), time_entry(1, date(2024, 3, 1), hours_minutes(1), std::nullopt));
    insert_time_entry(store(), time_entry(2, date(2023, 1, 1), IsoDurationWeeks{1}, std::nullopt));
    EXPECT_TRUE(collect_time_entry_rows(store(), ExportRange{date(2024, 3, 1), date(2024, 3, 31)}));
    EXPECT_FALSE(
        collect_time_entry_rows(store(), ExportRange{date(2023, 1, 1), date(2023, 1, 31)}));
}

// Without rate rules the row still builds, but it carries no rate.
TEST_F(RowBuildingTest, WithoutRateRulesNoRowIsPriced) {
    store().rate_rules.reset();
    const auto row = build_time_entry_row(
        time_entry(1, date(2024, 1, 1), hours_minutes(1), std::nullopt), store());
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->rate);
}

}  // namespace
}  // namespace ferndocket
