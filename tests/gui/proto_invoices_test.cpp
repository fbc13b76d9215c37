/*
 * Tests compute_proto_invoices, which groups the time entries of a range by reference. For each
 * group it sums the entry count, duration and cost, marks unpriced entries, and carries the
 * description and the requested range. The fixture store comes from create_store, so rates apply,
 * and work packages get titles that begin with the reference. One test compares the groups with
 * grouping collect_time_entry_rows output row by row over random data. Another checks that
 * failures report the same error as building the rows.
 */
#include "gui/proto_invoices.hpp"
#include "tests/gui/store_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

namespace ferndocket {
namespace {

using namespace testing_fixtures;

class ProtoInvoicesTest : public testing::Test {
protected:
    void SetUp() override { store_ = create_store(); }
    OpenProjectStore& store() { return store_->store; }

    // The title goes into custom field 4, the number create_store sets for the reference.
    void add_work_package(uint64_t id, const char* title) {
        insert_work_package(store(), work_package(id, titled_link(title)));
    }
    // Durations are given in seconds, and the entry links by a plain href to a work package that
    // need not be stored.
    void add_entry(uint64_t id, CivilDate day, uint32_t seconds, uint64_t work_package_id) {
        insert_time_entry(store(), time_entry(id, day, hours_minutes(0, 0, seconds),
                                              "/api/v3/work_packages/" + std::to_string(work_package_id)));
    }
    // Keys the groups by reference and flags any reference listed twice, so each test sees every
    // group at most once.
    std::map<std::string, ProtoInvoice> groups(const ExportRange& range) {
        auto invoices = compute_proto_invoices(store(), range);
        EXPECT_TRUE(invoices) << invoices.error();
        std::map<std::string, ProtoInvoice> by_reference;
        for (auto& invoice : *invoices) {
            EXPECT_TRUE(by_reference.emplace(invoice.reference, invoice).second) << "listed twice";
        }
        return by_reference;
    }

    const ExportRange march_{date(2024, 3, 1), date(2024, 3, 31)};
    SharedStore store_;
};

// The reference does not start with 67510.51000, so both entries are priced at 46 an hour.
TEST_F(ProtoInvoicesTest, SumsDurationsAndCostsPerReference) {
    add_work_package(1, "12345.67890/1 Grünpflege Süd");
    add_entry(1, date(2024, 3, 4), 1800, 1);
    add_entry(2, date(2024, 3, 5), 2700, 1);
    auto by_reference = groups(march_);
    ASSERT_EQ(by_reference.size(), 1u);
    const ProtoInvoice& invoice = by_reference.at("12345.67890/1");
    EXPECT_EQ(invoice.description, "Grünpflege Süd");
    EXPECT_EQ(invoice.entry_count, 2u);
    // 1800 s plus 2700 s give 4500 s with no fraction.
    EXPECT_EQ(invoice.duration, (SignedDuration{4500, 0}));
    EXPECT_EQ(invoice.cost.to_string(), "57.50");  // 23.0 + 34.50
    EXPECT_FALSE(invoice.has_unpriced_entries);
    EXPECT_EQ(invoice.range, march_);
}

// References differ by any byte. The two 67510.51000 sub-references form two groups priced at 56,
// and abc and ABC stay apart; one hour at 46 gives 46.
TEST_F(ProtoInvoicesTest, SeparatesReferencesByteForByte) {
    add_work_package(1, "67510.51000/1 Nord");
    add_work_package(2, "67510.51000/2 Süd");
    add_work_package(3, "abc Kleinschreibung");
    add_work_package(4, "ABC Großschreibung");
    add_entry(1, date(2024, 3, 1), 3600, 1);
    add_entry(2, date(2024, 3, 1), 3600, 2);
    add_entry(3, date(2024, 3, 1), 3600, 3);
    add_entry(4, date(2024, 3, 1), 3600, 4);
    auto by_reference = groups(march_);
    ASSERT_EQ(by_reference.size(), 4u);
    EXPECT_EQ(by_reference.at("67510.51000/1").cost.to_string(), "56");
    EXPECT_EQ(by_reference.at("67510.51000/2").cost.to_string(), "56");
    EXPECT_EQ(by_reference.at("abc").cost.to_string(), "46");
    EXPECT_EQ(by_reference.at("ABC").description, "Großschreibung");
}

// The reference intern has no rate, so the group is marked unpriced and its cost stays zero, while
// its description is still recorded.
TEST_F(ProtoInvoicesTest, InternalWorkIsUnpriced) {
    add_work_package(1, "intern Interne Arbeiten");
    add_entry(1, date(2024, 3, 1), 3600, 1);
    auto by_reference = groups(march_);
    const ProtoInvoice& invoice = by_reference.at("intern");
    EXPECT_TRUE(invoice.has_unpriced_entries);
    EXPECT_EQ(invoice.cost.to_string(), "0");
    EXPECT_EQ(invoice.description, "Interne Arbeiten");
}

// A link to a work package missing from the store and no link at all both give the empty
// reference, which has no description and is priced at 46.
TEST_F(ProtoInvoicesTest, EntriesWithoutWorkPackageFormTheEmptyReference) {
    add_entry(1, date(2024, 3, 1), 3600, 42);  // work package not in the store
    insert_time_entry(store(), time_entry(2, date(2024, 3, 2), hours_minutes(0, 30), std::nullopt));
    auto by_reference = groups(march_);
    ASSERT_EQ(by_reference.size(), 1u);
    const ProtoInvoice& invoice = by_reference.at("");
    EXPECT_EQ(invoice.description, "");
    EXPECT_EQ(invoice.entry_count, 2u);
    EXPECT_EQ(invoice.cost.to_string(), "69.0");  // 46 + 23.0
}

// 29 February and 1 April lie just outside March, so no group exists until the entry on 31 March
// is added.
TEST_F(ProtoInvoicesTest, OnlyTheRangeCountsAndEmptyRangesGiveNoGroups) {
    add_work_package(1, "4711 Beschreibung");
    add_entry(1, date(2024, 2, 29), 3600, 1);
    add_entry(2, date(2024, 4, 1), 3600, 1);
    EXPECT_TRUE(groups(march_).empty());
    add_entry(3, date(2024, 3, 31), 60, 1);
    auto by_reference = groups(march_);
    EXPECT_EQ(by_reference.at("4711").entry_count, 1u);
    EXPECT_EQ(by_reference.at("4711").range, march_);  // the requested range, not the rows' span
}

// A duration in weeks cannot be turned into a row, and that one row makes the whole result an
// error.
TEST_F(ProtoInvoicesTest, AnUnbuildableRowFailsTheComputation) {
    insert_time_entry(store(), time_entry(1, date(2024, 3, 1), IsoDurationWeeks{1}, std::nullopt));
    EXPECT_FALSE(compute_proto_invoices(store(), march_));
}

// The groups are computed without building the rows; they must be exactly those that grouping
// the rows one by one gives, in the same order, with the same digits.
TEST_F(ProtoInvoicesTest, MatchesGroupingTheRowsOneByOne) {
    // A fixed seed makes the random data, and so any failure, the same on each run.
    std::mt19937 random(7);
    // Two titles share the reference 67510.51000/1 with different descriptions, and 4711 appears
    // with and without a trailing space, so later inserts replace descriptions.
    const char* titles[] = {"67510.51000/1 Nord", "67510.51000 Winterdienst", "intern Interne",
                            "12345.67890/3 Grünpflege Süd", "4711", "4711 ", "67510.51000/1 Süd"};
    for (uint64_t id = 1; id <= 60; ++id) {
        // Every 13th work package has no custom field and so yields the empty reference.
        if (id % 13 == 0) {
            insert_work_package(store(), work_package(id, std::nullopt));
        } else {
            add_work_package(id, titles[random() % std::size(titles)]);
        }
    }
    for (uint64_t id = 1; id <= 3000; ++id) {
        // Days fall from February to April, with the day at most 28, so some entries lie outside
        // each range; extra seconds appear in about a quarter of entries.
        const CivilDate day = date(2024, 2 + random() % 3, 1 + random() % 28);
        const auto duration =
            hours_minutes(random() % 10, random() % 60, random() % 4 == 0 ? random() % 60 : 0);
        std::optional<std::string> href;
        // One in ten entries has no link, one in ten uses a prefixed path, and one in ten points
        // at ids 100 to 104, which are not stored.
        switch (random() % 10) {
            case 0: break;  // no work-package link
            case 1: href = "/pm/api/v3/work_packages/" + std::to_string(1 + random() % 60); break;
            case 2: href = "/api/v3/work_packages/" + std::to_string(100 + random() % 5); break;
            default: href = "/api/v3/work_packages/" + std::to_string(1 + random() % 60); break;
        }
        if (id % 7 == 0) {
            // Links of its own, equal to links that other entries share.
            store().time_entries.emplace(id, time_entry(id, day, duration, href));
        } else {
            insert_time_entry(store(), time_entry(id, day, duration, href));
        }
    }
    // March, the whole year and a single February day cover a month, every entry and a one-day
    // range.
    for (const ExportRange& range :
         {march_, ExportRange{date(2024, 1, 1), date(2024, 12, 31)},
          ExportRange{date(2024, 2, 10), date(2024, 2, 10)}}) {
        auto rows = collect_time_entry_rows(store(), range);
        ASSERT_TRUE(rows) << rows.error();
        // The first row of a reference creates its group with the description and the requested
        // range. Each row then adds its count, its duration and, when priced, its cost.
        std::unordered_map<std::string, ProtoInvoice> expected;
        for (const TimeEntry& row : *rows) {
            auto [group, created] = expected.try_emplace(row.reference);
            ProtoInvoice& invoice = group->second;
            if (created) {
                const auto description = store().reference_descriptions.find(row.reference);
                if (description != store().reference_descriptions.end()) {
                    invoice.description = description->second;
                }
                invoice.reference = row.reference;
                invoice.range = range;
            }
            invoice.entry_count += 1;
            invoice.duration = *checked_add(invoice.duration, row.duration);
            // A row without a cost marks the group instead of adding zero.
            if (const auto cost = time_entry_cost(row)) {
                invoice.cost = invoice.cost + *cost;
            } else {
                invoice.has_unpriced_entries = true;
            }
        }
        const auto computed = compute_proto_invoices(store(), range);
        ASSERT_TRUE(computed) << computed.error();
        ASSERT_EQ(computed->size(), expected.size());
        // Groups are compared in the iteration order of this unordered_map, filled in row order,
        // so the computed list must come in that order. Costs are compared as text, so digits and
        // scale must match.
        auto want = expected.begin();
        for (const ProtoInvoice& got : *computed) {
            const ProtoInvoice& invoice = (want++)->second;
            EXPECT_EQ(got.reference, invoice.reference);
            EXPECT_EQ(got.description, invoice.description) << got.reference;
            EXPECT_EQ(got.entry_count, invoice.entry_count) << got.reference;
            EXPECT_EQ(got.duration, invoice.duration) << got.reference;
            EXPECT_EQ(got.cost.to_string(), invoice.cost.to_string()) << got.reference;
            EXPECT_EQ(got.has_unpriced_entries, invoice.has_unpriced_entries) << got.reference;
            EXPECT_EQ(got.range, invoice.range) << got.reference;
        }
    }
}

// Row errors are those of the first unbuildable row, as when the rows are built first.
TEST_F(ProtoInvoicesTest, ReportsTheErrorOfTheFirstUnbuildableRow) {
    // Entry 2 has a work package link with no href, and entry 3 has a duration in weeks. Both are
    // unbuildable, and entry 2 comes first by id and by day.
    add_work_package(1, "4711 Beschreibung");
    add_entry(1, date(2024, 3, 1), 3600, 1);
    OpenProjectTimeEntry no_href = time_entry(2, date(2024, 3, 2), hours_minutes(1), std::nullopt);
    no_href._links.work_package = OpenProjectLink{};
    insert_time_entry(store(), no_href);
    insert_time_entry(store(), time_entry(3, date(2024, 3, 3), IsoDurationWeeks{1}, std::nullopt));
    const auto rows = collect_time_entry_rows(store(), march_);
    ASSERT_FALSE(rows);
    const auto invoices = compute_proto_invoices(store(), march_);
    ASSERT_FALSE(invoices);
    // The computation must report the same first error that collecting the rows does.
    EXPECT_EQ(invoices.error(), rows.error());
    EXPECT_EQ(invoices.error(), "time entry 2: its work package link has no href");
}

}  // namespace
}  // namespace ferndocket
