// Paging through the time entries of the stand-in into the store: when paging goes on and when it
// stops, the filter of every page, cancellation and request failures.

#include "gui/open_project_store.hpp"
#include "tests/gui/store_fixtures.hpp"
#include "tests/gui/worker_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferndocket {
namespace {

using test::OutputCapture;
using test::StandinProcess;

// One paging scenario: the arguments for the server process, how many time-entry requests should
// reach it and how many entries should end up in the store.
struct PagingCase {
    const char* name;
    std::vector<std::string> standin_arguments;
    size_t expected_requests;
    size_t expected_stored;
    // The one line on standard error when paging stops on an anomaly; empty for a normal end.
    std::string expected_err;
};

// Lets gtest print a case by its name instead of its raw bytes when it fails.
void PrintTo(const PagingCase& c, std::ostream* out) {
    *out << c.name;
}

class FetchTimeEntriesPagingTest : public testing::TestWithParam<PagingCase> {};

TEST_P(FetchTimeEntriesPagingTest, StopsWhereItShould) {
    const PagingCase& c = GetParam();
    // Each case starts its own server process and a fresh store, so the requests and entries
    // counted below belong to this case alone.
    StandinProcess standin(c.standin_arguments);
    const auto handle = test::handle_for(standin);
    const SharedStore store = create_store();

    // Captures standard output and error around the fetch only; stop() returns what was written,
    // which the case then compares with its expected lines.
    OutputCapture capture;
    const auto fetched =
        test::run_blocking(fetch_time_entries(store, handle, CancellationToken(), std::nullopt));
    const auto output = capture.stop();

    ASSERT_TRUE(fetched) << format_open_project_error(fetched.error());
    const auto pages = test::requests_to(standin, "/api/v3/time_entries");
    ASSERT_EQ(pages.size(), c.expected_requests);
    for (size_t i = 0; i < pages.size(); ++i) {
        // The page counter, not what the server said, and no filter without a range.
        EXPECT_EQ(pages[i].query, "offset=" + std::to_string(i + 1));
    }
    EXPECT_EQ(store->store.time_entries.size(), c.expected_stored);
    EXPECT_EQ(output.err, c.expected_err);
    EXPECT_EQ(output.out, "");
}

// The stand-in's own page size is 20 unless --page-size says otherwise; --report-* override only
// the numbers that it reports.
const PagingCase kPagingCases[] = {
    {"Total120PageSize50", {"--generate", "120:5", "--page-size", "50"}, 3, 120, ""},
    {"Total100PageSize50", {"--generate", "100:5", "--page-size", "50"}, 2, 100, ""},
    {"TotalZero", {"--generate", "0:0"}, 1, 0, ""},
    {"OnePartialPage", {"--generate", "7:2"}, 1, 7, ""},
    // 2^63 × 2 wraps to 0, which is below the reported total, so paging goes on; only the empty
    // fourth page ends it.
    {"ProductWrapsModulo2To64",
     {"--generate", "60:5", "--report-page-size", "9223372036854775808", "--report-total",
      "9223372036854775809"},
     4,
     60,
     "Stopped fetching time entries after page 4: the page is empty although the server reports "
     "9223372036854775809 time entries in total\n"},
    {"ReportedPageSizeZero",
     {"--generate", "30:5", "--report-page-size", "0"},
     1,
     20,
     "Stopped fetching time entries after page 1: the server reports a page size of 0\n"},
    {"ReportedTotalBeyondTheEntries",
     {"--generate", "30:5", "--report-total", "1000"},
     3,
     30,
     "Stopped fetching time entries after page 3: the page is empty although the server reports "
     "1000 time entries in total\n"},
};

// Names each instantiation after its case, for example
// Paging/FetchTimeEntriesPagingTest.StopsWhereItShould/Total120PageSize50. With 120 entries and
// pages of 50, the pages bring 50, 50 and 20, and paging stops once 3 × 50 reaches the total. With
// 100 entries, 2 × 50 already reaches it, so no third page is requested. A reported page size of 0
// stops paging after page 1, which still stores the 20 entries served. A reported total of 1000
// over 30 entries leads to an empty third page.
INSTANTIATE_TEST_SUITE_P(Paging, FetchTimeEntriesPagingTest, testing::ValuesIn(kPagingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that ignores the offset answers every page with the same entries.
TEST(FetchTimeEntriesTest, StopsWhenAPageBringsNothingNew) {
    // Every response carries entries 1 and 2 with a total of 500 and a page size of 2, so the
    // reported numbers never end paging. The second page repeats both ids, and the store keeps
    // only two entries because entries are keyed by id.
    const std::string page =
        R"({"_type":"Collection","total":500,"count":2,"pageSize":2,"offset":1,)"
        R"("_embedded":{"elements":[)"
        R"({"id":1,"spentOn":"2024-03-01","hours":"PT1H","createdAt":"2024-03-01T10:00:00Z",)"
        R"("updatedAt":"2024-03-01T10:00:00Z","_links":{"project":{"href":"/api/v3/projects/1"}}},)"
        R"({"id":2,"spentOn":"2024-03-02","hours":"PT2H","createdAt":"2024-03-02T10:00:00Z",)"
        R"("updatedAt":"2024-03-02T10:00:00Z","_links":{"project":{"href":"/api/v3/projects/1"}}})"
        R"(]}})";
    // No entries are generated; the fault replaces the body of each time-entry response with the
    // fixed page above.
    StandinProcess standin({"--generate", "0:0", "--fault", "time_entries:body=" + page});
    const auto handle = test::handle_for(standin);
    const SharedStore store = create_store();

    OutputCapture capture;
    const auto fetched =
        test::run_blocking(fetch_time_entries(store, handle, CancellationToken(), std::nullopt));
    const auto output = capture.stop();

    ASSERT_TRUE(fetched) << format_open_project_error(fetched.error());
    EXPECT_EQ(test::requests_to(standin, "/api/v3/time_entries").size(), 2u);
    EXPECT_EQ(store->store.time_entries.size(), 2u);
    EXPECT_EQ(output.err,
              "Stopped fetching time entries after page 2: it brought no time entry that earlier "
              "pages had not brought\n");
}

TEST(FetchTimeEntriesTest, SendsTheRangeFilterWithEveryPage) {
    // About 17 of the 200 entries of the year fall into March: several pages of 5.
    StandinProcess standin({"--generate", "200:10", "--page-size", "5"});
    const auto handle = test::handle_for(standin);
    const SharedStore store = create_store();
    const ExportRange march = test::range("2024-03-01", "2024-03-31");

    const auto fetched =
        test::run_blocking(fetch_time_entries(store, handle, CancellationToken(), march));

    ASSERT_TRUE(fetched) << format_open_project_error(fetched.error());
    const auto pages = test::requests_to(standin, "/api/v3/time_entries");
    ASSERT_GE(pages.size(), 2u);
    // The range is sent to the server as a form-encoded JSON filter on spent_on, appended after
    // the page offset on every page.
    const std::string filters =
        "filters=" + form_urlencode(R"([{"spent_on":{"operator":"<>d","values":)"
                                    R"(["2024-03-01","2024-03-31"]}}])");
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].query, "offset=" + std::to_string(i + 1) + "&" + filters);
    }
    ASSERT_FALSE(store->store.time_entries.empty());
    // Every stored entry must fall within the range, with both bounds included.
    for (const auto& [id, entry] : store->store.time_entries) {
        EXPECT_TRUE(march.first_day <= entry.spent_on && entry.spent_on <= march.last_day) << id;
    }
}

TEST(FetchTimeEntriesTest, ACancelledTokenStillFetchesTheFirstPage) {
    StandinProcess standin({"--generate", "60:5"});
    const auto handle = test::handle_for(standin);
    const SharedStore store = create_store();
    CancellationToken cancel;
    // A token cancelled before the call still lets the first page through: one request, and its 20
    // entries are stored, so the token is checked only before later pages.
    cancel.cancel();

    const auto fetched =
        test::run_blocking(fetch_time_entries(store, handle, cancel, std::nullopt));

    ASSERT_TRUE(fetched);
    EXPECT_EQ(test::requests_to(standin, "/api/v3/time_entries").size(), 1u);
    EXPECT_EQ(store->store.time_entries.size(), 20u);
}

TEST(FetchTimeEntriesTest, CancellationIsSeenBetweenPages) {
    // Each page takes a while, so the token is cancelled while the first one is on its way.
    StandinProcess standin({"--generate", "100:5", "--fault", "time_entries:delay-ms=300"});
    const auto handle = test::handle_for(standin);
    const SharedStore store = create_store();
    CancellationToken cancel;

    // Waits until the first time-entry request has reached the server process, then cancels while
    // that page is still delayed. The join below keeps the captured references alive until the
    // thread ends.
    std::thread canceller([&] {
        test::poll_until([&] { return !test::requests_to(standin, "time_entries").empty(); });
        cancel.cancel();
    });
    const auto fetched =
        test::run_blocking(fetch_time_entries(store, handle, cancel, std::nullopt));
    canceller.join();

    ASSERT_TRUE(fetched);
    EXPECT_EQ(test::requests_to(standin, "/api/v3/time_entries").size(), 1u);
    // The page already on its way is stored in full, but no second page is requested.
    EXPECT_EQ(store->store.time_entries.size(), 20u);
}

TEST(FetchTimeEntriesTest, ARefusedPageIsReturnedAndKeepsWhatWasStored) {
    StandinProcess standin({"--generate", "30:5", "--fault", "time_entries:status=401"});
    const auto handle = test::handle_for(standin);
    const SharedStore store = create_store();
    // An entry stored before the fetch must survive the failed page.
    insert_time_entry(store->store, testing_fixtures::time_entry(99, test::day("2024-01-02"),
                                                                 testing_fixtures::hours_minutes(1),
                                                                 std::nullopt));

    const auto fetched =
        test::run_blocking(fetch_time_entries(store, handle, CancellationToken(), std::nullopt));

    ASSERT_FALSE(fetched);
    // The 401 must arrive as an unexpected-status error that carries the code, not as some other
    // kind of failure.
    const auto* status =
        std::get_if<OpenProjectError::UnexpectedStatusCode>(&fetched.error().variant);
    ASSERT_NE(status, nullptr) << format_open_project_error(fetched.error());
    EXPECT_EQ(status->status, 401);
    EXPECT_EQ(test::requests_to(standin, "/api/v3/time_entries").size(), 1u);
    // The failed first page adds nothing and removes nothing, so entry 99 is still the only entry.
    EXPECT_EQ(store->store.time_entries.size(), 1u);
    EXPECT_TRUE(store->store.time_entries.contains(99));
}

}  // namespace
}  // namespace ferndocket
