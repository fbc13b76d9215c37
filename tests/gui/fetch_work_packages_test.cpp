// Fetching the work packages that the stored time entries point to and the store lacks: the scan,
// the recheck before each fetch, cancellation, failures, path prefixes and hrefs that name no work
// package of the server.

#include "gui/open_project_store.hpp"
#include "tests/gui/worker_test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using test::OutputCapture;
using test::StandinProcess;

// Builds one time entry of project 1. An empty href leaves out the workPackage link altogether, so
// that entry points to no work package.
std::string entry_json(uint64_t id, const char* spent_on, const std::string& href) {
    const std::string link =
        href.empty() ? "" : R"(,"workPackage":{"href":")" + href + R"(","title":"x"})";
    return R"({"id":)" + std::to_string(id) + R"(,"spentOn":")" + spent_on +
           R"(","hours":"PT1H","createdAt":"2024-03-01T10:00:00Z","updatedAt":"2024-03-01T10:00:00Z",)"
           R"("_links":{"project":{"href":"/api/v3/projects/1","title":"Bauhof"})" +
           link + "}}";
}

// Builds a work package whose customField4 title carries the reference text. A title such as
// "67510.51000/12 Winterdienst Nord" ends up in the store split into a reference and its
// description.
std::string work_package_json(uint64_t id, const std::string& reference_title) {
    return R"({"id":)" + std::to_string(id) + R"(,"subject":"Arbeitspaket )" + std::to_string(id) +
           R"(","laborCosts":"0,00 EUR","materialCosts":"0,00 EUR","overallCosts":"0,00 EUR",)"
           R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
           R"("_links":{"type":{"title":"Aufgabe"},"status":{"title":"Neu"},)"
           R"("priority":{"title":"Normal"},"customField4":{"href":"/api/v3/custom_options/1",)"
           R"("title":")" +
           reference_title + R"("}}})";
}

// Joins the given JSON objects, already encoded, into the fixture document that the server process
// loads with --fixture.
std::string fixture_json(const std::vector<std::string>& entries,
                         const std::vector<std::string>& work_packages) {
    std::string text = R"({"time_entries":[)";
    // The separating comma goes before every element except the first.
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    text += R"(],"work_packages":[)";
    for (size_t i = 0; i < work_packages.size(); ++i) text += (i ? "," : "") + work_packages[i];
    return text + "]}";
}

std::vector<std::string> paths_of(const std::vector<test::StandinRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& request : requests) paths.push_back(request.path);
    return paths;
}

// A stand-in serving a fixture, and a store that already holds all its time entries.
class FetchWorkPackagesTest : public testing::Test {
protected:
    // Writes the fixture to a file held in fixture_ and starts the server process on it, placing
    // any extra arguments after --fixture.
    void serve(const std::string& fixture, std::vector<std::string> more_arguments = {}) {
        fixture_.emplace(fixture);
        std::vector<std::string> arguments{"--fixture", fixture_->path()};
        arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
        serve_arguments(std::move(arguments));
    }
    // Starting a new server process replaces any earlier one. The time entries are fetched into
    // the store first and the request log is then cleared, so each test sees only the requests
    // made by its work-package fetches.
    void serve_arguments(std::vector<std::string> arguments) {
        standin_.emplace(std::move(arguments));
        handle_.emplace(test::handle_for(*standin_));
        ASSERT_TRUE(test::run_blocking(
            fetch_time_entries(store_, *handle_, CancellationToken(), std::nullopt)));
        standin_->clear_requests();
    }
    Expected<void, OpenProjectError> fetch(std::optional<ExportRange> range = std::nullopt,
                                           CancellationToken cancel = CancellationToken()) {
        return test::run_blocking(
            fetch_missing_work_packages(store_, *handle_, std::move(cancel), range));
    }
    // Work packages are keyed by their href path, so this set names the work packages stored so
    // far.
    std::set<std::string> stored_keys() const {
        std::set<std::string> keys;
        for (const auto& [key, package] : store_->store.work_packages) keys.insert(key);
        return keys;
    }

    // Members are destroyed in reverse order, so the server process is destroyed before the
    // fixture file object whose path it was given.
    std::optional<test::FixtureFile> fixture_;
    std::optional<StandinProcess> standin_;
    std::optional<OpenProjectHandle> handle_;
    SharedStore store_ = create_store();
};

TEST_F(FetchWorkPackagesTest, FetchesAWorkPackageSharedByTwoEntriesOnce) {
    // Entries 1 and 2 share work package 7, so three entries are missing only two distinct
    // packages.
    serve(fixture_json(
        {entry_json(1, "2024-03-04", "/api/v3/work_packages/7"),
         entry_json(2, "2024-03-05", "/api/v3/work_packages/7"),
         entry_json(3, "2024-03-06", "/api/v3/work_packages/8")},
        {work_package_json(7, "67510.51000/12 Winterdienst Nord"), work_package_json(8, "4711")}));

    OutputCapture capture;
    const auto fetched = fetch();
    const auto output = capture.stop();

    ASSERT_TRUE(fetched) << format_open_project_error(fetched.error());
    const auto requested = paths_of(standin_->requests());
    // Comparing as multisets catches a duplicate request for package 7, which a set would hide,
    // while ignoring the order of the two fetches.
    EXPECT_EQ(std::multiset<std::string>(requested.begin(), requested.end()),
              (std::multiset<std::string>{"/api/v3/work_packages/7", "/api/v3/work_packages/8"}));
    EXPECT_EQ(test::count_of(output.out, "Requesting missing /api/v3/work_packages/7 ...\n"), 1u);
    EXPECT_EQ(test::count_of(output.out, "Requesting missing /api/v3/work_packages/8 ...\n"), 1u);
    // Each fetch writes two lines, first the request and then the package data, so two fetches
    // give four lines alternating in that order.
    const auto lines = test::lines_of(output.out);
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(lines[i].starts_with("Requesting missing /api/v3/work_packages/")) << lines[i];
        EXPECT_TRUE(lines[i + 1].starts_with("Work package data: OpenProjectWorkPackage { id: "))
            << lines[i + 1];
    }
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(stored_keys(),
              (std::set<std::string>{"/api/v3/work_packages/7", "/api/v3/work_packages/8"}));
    // Here the reference title is split at its first space: the part before it becomes the key and
    // the rest becomes its description.
    EXPECT_EQ(store_->store.reference_descriptions.at("67510.51000/12"), "Winterdienst Nord");

    // Everything is cached now: nothing more is asked for.
    standin_->clear_requests();
    OutputCapture second_capture;
    ASSERT_TRUE(fetch());
    EXPECT_EQ(second_capture.stop().out, "");
    EXPECT_TRUE(standin_->requests().empty());
}

TEST_F(FetchWorkPackagesTest, ConsidersOnlyTheEntriesOfTheRange) {
    // The entries fall on the day before the range, on both range bounds and on the day after, so
    // only packages 7 and 8 belong to March.
    serve(fixture_json({entry_json(1, "2024-02-29", "/api/v3/work_packages/6"),
                        entry_json(2, "2024-03-01", "/api/v3/work_packages/7"),
                        entry_json(3, "2024-03-31", "/api/v3/work_packages/8"),
                        entry_json(4, "2024-04-01", "/api/v3/work_packages/9")},
                       {work_package_json(6, "a"), work_package_json(7, "b"),
                        work_package_json(8, "c"), work_package_json(9, "d")}));

    OutputCapture capture;
    ASSERT_TRUE(fetch(test::range("2024-03-01", "2024-03-31")));
    EXPECT_EQ(stored_keys(),
              (std::set<std::string>{"/api/v3/work_packages/7", "/api/v3/work_packages/8"}));

    // Without a range every stored entry counts.
    ASSERT_TRUE(fetch());
    capture.stop();
    // Packages 6 and 9 join the two stored by the call with a range.
    EXPECT_EQ(stored_keys().size(), 4u);
}

TEST_F(FetchWorkPackagesTest, ACancelledTokenFetchesNothing) {
    serve(fixture_json({entry_json(1, "2024-03-04", "/api/v3/work_packages/7")},
                       {work_package_json(7, "a")}));
    CancellationToken cancel;
    // A token cancelled before the call stops the scan before its first fetch: no request, no
    // output and no package, yet the result is still a success.
    cancel.cancel();

    OutputCapture capture;
    const auto fetched = fetch(std::nullopt, cancel);
    const auto output = capture.stop();

    EXPECT_TRUE(fetched);
    EXPECT_TRUE(standin_->requests().empty());
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(store_->store.work_packages.empty());
}

TEST_F(FetchWorkPackagesTest, CancellationIsSeenBeforeEachFetch) {
    serve(fixture_json(
              {entry_json(1, "2024-03-04", "/api/v3/work_packages/7"),
               entry_json(2, "2024-03-05", "/api/v3/work_packages/8"),
               entry_json(3, "2024-03-06", "/api/v3/work_packages/9")},
              {work_package_json(7, "a"), work_package_json(8, "b"), work_package_json(9, "c")}),
          {"--fault", "work_packages:delay-ms=300"});
    CancellationToken cancel;

    OutputCapture capture;
    std::thread canceller([&] {
        // Cancels once the first work-package request has reached the server process, while its
        // 300 ms delay keeps that request pending.
        test::poll_until([&] { return !standin_->requests().empty(); });
        cancel.cancel();
    });
    const auto fetched = fetch(std::nullopt, cancel);
    canceller.join();
    capture.stop();

    EXPECT_TRUE(fetched);
    // The fetch on its way when the token was cancelled completes and is stored.
    ASSERT_EQ(standin_->requests().size(), 1u);
    // Which package is fetched first is not fixed here, so the stored key is compared with
    // whatever path was actually requested.
    EXPECT_EQ(stored_keys(), std::set<std::string>{standin_->requests()[0].path});
}

TEST_F(FetchWorkPackagesTest, AFailureKeepsTheWorkPackagesFetchedBefore) {
    // The fault answers only package 9 with status 500; the other three packages are served
    // normally.
    serve(fixture_json({entry_json(1, "2024-03-04", "/api/v3/work_packages/7"),
                        entry_json(2, "2024-03-05", "/api/v3/work_packages/8"),
                        entry_json(3, "2024-03-06", "/api/v3/work_packages/9"),
                        entry_json(4, "2024-03-07", "/api/v3/work_packages/10")},
                       {work_package_json(7, "a"), work_package_json(8, "b"),
                        work_package_json(9, "c"), work_package_json(10, "d")}),
          {"--fault", "work_packages/9$:status=500"});

    OutputCapture capture;
    const auto fetched = fetch();
    const auto output = capture.stop();

    ASSERT_FALSE(fetched);
    const auto* status =
        std::get_if<OpenProjectError::UnexpectedStatusCode>(&fetched.error().variant);
    ASSERT_NE(status, nullptr) << format_open_project_error(fetched.error());
    EXPECT_EQ(status->status, 500);
    // The scan's order is the map's: whatever came before the failing work package is stored,
    // nothing after it was asked for.
    auto requested = paths_of(standin_->requests());
    // The last request must be the failing one, since the scan stops at the first failure.
    ASSERT_FALSE(requested.empty());
    EXPECT_EQ(requested.back(), "/api/v3/work_packages/9");
    requested.pop_back();
    EXPECT_EQ(stored_keys(), std::set<std::string>(requested.begin(), requested.end()));
    // Each request, the failing one included, first prints its "Requesting missing" line.
    EXPECT_EQ(test::count_of(output.out, "Requesting missing "), requested.size() + 1);

    // Nothing is retried, but a later fetch asks for what is still missing.
    standin_->clear_faults();
    standin_->clear_requests();
    OutputCapture second_capture;
    ASSERT_TRUE(fetch());
    second_capture.stop();
    EXPECT_EQ(stored_keys().size(), 4u);
    // Only the packages that the failed run left out are requested now, one request each.
    EXPECT_EQ(standin_->requests().size(), 4u - requested.size());
}

TEST_F(FetchWorkPackagesTest, FindsTheWorkPackagesOfAServerUnderAPathPrefix) {
    // Generated entries under the /pm prefix; for rows to find the stored packages, their keys
    // must match the links in the entries.
    serve_arguments({"--generate", "40:5", "--prefix", "/pm"});

    OutputCapture capture;
    ASSERT_TRUE(fetch());
    const auto output = capture.stop();

    const auto first_round = standin_->requests();
    ASSERT_FALSE(first_round.empty());
    for (const auto& request : first_round) {
        EXPECT_TRUE(request.path.starts_with("/pm/api/v3/work_packages/")) << request.path;
        // Each requested path is announced exactly once, and the stored keys match the requests in
        // number, so no package was fetched twice.
        EXPECT_EQ(test::count_of(output.out, "Requesting missing " + request.path + " ...\n"), 1u);
    }
    EXPECT_EQ(stored_keys().size(), first_round.size());

    // The stored work packages are found again: nothing is fetched twice, and the rows carry them.
    standin_->clear_requests();
    ASSERT_TRUE(fetch());
    EXPECT_TRUE(standin_->requests().empty());
    // Rows are built from the store for all of 2024, and each of the 40 generated entries must
    // find its stored package through its prefixed link.
    const auto rows =
        collect_time_entry_rows(store_->store, test::range("2024-01-01", "2024-12-31"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 40u);
    for (const TimeEntry& row : *rows) EXPECT_TRUE(row.work_package_id.has_value());
}

TEST_F(FetchWorkPackagesTest, SkipsHrefsThatNameNoWorkPackageOfTheServer) {
    // Two entries share a urn link, one points at an absolute URL with another host and port, and
    // one has no link. Only the relative path of package 7 names a package of this server.
    serve(fixture_json({entry_json(1, "2024-03-04", "urn:openproject-org:api:v3:undisclosed"),
                        entry_json(2, "2024-03-05", "urn:openproject-org:api:v3:undisclosed"),
                        entry_json(3, "2024-03-06", "/api/v3/work_packages/7"),
                        entry_json(4, "2024-03-07", "https://127.0.0.1:1/api/v3/work_packages/8"),
                        entry_json(5, "2024-03-08", "")},
                       {work_package_json(7, "a"), work_package_json(8, "b")}));

    OutputCapture capture;
    const auto fetched = fetch();
    const auto output = capture.stop();

    ASSERT_TRUE(fetched) << format_open_project_error(fetched.error());
    EXPECT_EQ(paths_of(standin_->requests()), std::vector<std::string>{"/api/v3/work_packages/7"});
    // Each skipped href is reported once even when two entries share it, and an entry with no link
    // is not reported at all.
    EXPECT_EQ(output.err,
              "Skipping the work package link \"https://127.0.0.1:1/api/v3/work_packages/8\": it "
              "names no work package of this OpenProject server\n"
              "Skipping the work package link \"urn:openproject-org:api:v3:undisclosed\": it "
              "names no work package of this OpenProject server\n");

    // Their entries are rows without work-package data.
    const auto rows =
        collect_time_entry_rows(store_->store, test::range("2024-03-01", "2024-03-31"));
    ASSERT_TRUE(rows);
    size_t with_work_package = 0;
    // The bool from has_value() adds 0 or 1, so this counts the rows that carry a work-package id.
    for (const TimeEntry& row : *rows) with_work_package += row.work_package_id.has_value();
    EXPECT_EQ(rows->size(), 5u);
    EXPECT_EQ(with_work_package, 1u);
}

}  // namespace
}  // namespace ferndocket
