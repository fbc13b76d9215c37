// Finding the stored time entries of a range through the store's index by day.

#include "gui/open_project_store.hpp"
#include "tests/gui/store_fixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ferndocket {
namespace {

using namespace testing_fixtures;

// Collects the ids that time_entries_in returns for a range and fails the test if an entry comes
// back twice, so duplicates in the day index show up.
std::set<uint64_t> ids_in(const OpenProjectStore& store, CivilDate first, CivilDate last) {
    std::set<uint64_t> ids;
    for (const OpenProjectTimeEntry* entry : time_entries_in(store, ExportRange{first, last})) {
        EXPECT_TRUE(ids.insert(entry->id).second) << "listed twice: " << entry->id;
    }
    return ids;
}

class TimeEntriesInTest : public testing::Test {
protected:
    // Two entries share 15 March, while 29 February and 1 April sit one day outside March, so both
    // range ends can be checked.
    void SetUp() override {
        insert(1, date(2024, 2, 29));
        insert(2, date(2024, 3, 1));
        insert(3, date(2024, 3, 15));
        insert(4, date(2024, 3, 15));
        insert(5, date(2024, 3, 31));
        insert(6, date(2024, 4, 1));
    }
    void insert(uint64_t id, CivilDate day) {
        insert_time_entry(store_, time_entry(id, day, hours_minutes(1), std::nullopt));
    }
    OpenProjectStore store_;
};

TEST_F(TimeEntriesInTest, FindsTheEntriesOfTheRangeWithBothEnds) {
    const struct {
        CivilDate first;
        CivilDate last;
        std::set<uint64_t> expected;
    } cases[] = {
        {date(2024, 3, 1), date(2024, 3, 31), {2, 3, 4, 5}},
        {date(2024, 3, 15), date(2024, 3, 15), {3, 4}},
        {date(2024, 3, 16), date(2024, 3, 30), {}},
        {date(2000, 1, 1), date(2099, 12, 31), {1, 2, 3, 4, 5, 6}},
        {date(2024, 3, 31), date(2024, 3, 1), {}},  // last day before the first
    };
    // The first and last day both count. A range that ends before it starts finds nothing rather
    // than failing.
    for (const auto& c : cases) {
        EXPECT_EQ(ids_in(store_, c.first, c.last), c.expected)
            << format_civil_date(c.first) << " to " << format_civil_date(c.last);
    }
}

// Reinserting entry 3 on 2 April must take it off 15 March in the index. Reinserting entry 4 on
// its own day must not list it twice.
TEST_F(TimeEntriesInTest, ANewerCopyOnAnotherDayMovesThere) {
    insert(3, date(2024, 4, 2));   // moved out of March
    insert(4, date(2024, 3, 15));  // same day again
    EXPECT_EQ(ids_in(store_, date(2024, 3, 1), date(2024, 3, 31)), (std::set<uint64_t>{2, 4, 5}));
    EXPECT_EQ(ids_in(store_, date(2024, 4, 1), date(2024, 4, 30)), (std::set<uint64_t>{3, 6}));
    EXPECT_EQ(store_.time_entries.at(3).spent_on, date(2024, 4, 2));
    EXPECT_EQ(store_.time_entries.size(), 6u);
}

// Entry 7 bypasses insert_time_entry, yet the range lookup must still find it.
TEST_F(TimeEntriesInTest, EntriesPutIntoTheMapDirectlyAreFoundToo) {
    store_.time_entries.emplace(7,
                                time_entry(7, date(2024, 3, 20), hours_minutes(1), std::nullopt));
    EXPECT_EQ(ids_in(store_, date(2024, 3, 16), date(2024, 3, 31)), (std::set<uint64_t>{5, 7}));
}

}  // namespace
}  // namespace ferndocket
