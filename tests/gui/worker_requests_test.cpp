// The worker's request tasks against the stand-in, driven through `run_worker` on a channel and
// runtime of the test's own: what each request kind posts, in which order, what it writes, and
// how it ends on every kind of failure.

#include "gui/open_project_worker.hpp"
#include "openproject/callback_failure.hpp"
#include "tests/common/process_threads.hpp"
#include "tests/gui/worker_test_support.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using test::OutputCapture;
using test::RecordingProtoInvoicesModel;
using test::RecordingTimeEntriesModel;
using test::StandinProcess;
using test::WorkerHarness;

std::vector<std::string>* g_qt_messages = nullptr;

void record_qt_message(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_qt_messages != nullptr) g_qt_messages->push_back(message.toStdString());
}

const ExportRange kMarch = test::range("2024-03-01", "2024-03-31");
const ExportRange kWholeYear = test::range("2024-01-01", "2024-12-31");

// A report line cut into its text and its location, "gui/open_project_worker.cpp:L:C": where
// the request handler wrapped the error. None when the line does not end in such a location.
struct LocatedLine {
    std::string text;
    std::string location;
};

std::optional<LocatedLine> cut_location(const std::string& line) {
    const size_t at = line.rfind(", at ");
    if (at == std::string::npos) return std::nullopt;
    const std::string location = line.substr(at + 5);
    static constexpr std::string_view kFile = "gui/open_project_worker.cpp:";
    if (!location.starts_with(kFile)) return std::nullopt;
    const std::string_view numbers = std::string_view(location).substr(kFile.size());
    const size_t colon = numbers.find(':');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (colon == std::string_view::npos || !digits(numbers.substr(0, colon)) ||
        !digits(numbers.substr(colon + 1))) {
        return std::nullopt;
    }
    return LocatedLine{line.substr(0, at), location};
}

class WorkerRequestsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::ensure_core_application(); }
    void SetUp() override {
        g_qt_messages = &qt_messages_;
        previous_handler_ = qInstallMessageHandler(record_qt_message);
    }
    void TearDown() override {
        worker_.reset();
        qInstallMessageHandler(previous_handler_);
        g_qt_messages = nullptr;
    }

    // A stand-in with these arguments, CONFIG pointing at it, and the worker.
    void start(std::vector<std::string> standin_arguments, size_t runtime_threads = 4,
               bool start_loop = true) {
        standin_.emplace(std::move(standin_arguments));
        configuration_.emplace(test::config_for(*standin_));
        start_worker(runtime_threads, start_loop);
    }

    // Starts capturing standard output and error, then the worker.
    void start_worker(size_t runtime_threads, bool start_loop = true) {
        capture_.emplace();
        worker_.emplace(runtime_threads, start_loop);
    }

    // Closes the channel, waits for every task, delivers what they posted, and returns what was
    // written meanwhile, without the lines with which the loop started and ended: when these come
    // among the tasks' lines depends on the threads.
    OutputCapture::Text finish() {
        worker_->finish();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        OutputCapture::Text text = capture_->stop();
        remove_line(text.out, "Open project worker started.\n");
        remove_line(text.err, "Open Project worker exited, no longer taking requests.\n");
        return text;
    }

    static void remove_line(std::string& text, std::string_view line) {
        EXPECT_EQ(test::count_of(text, line), 1u) << text;
        if (const size_t at = text.find(line); at != std::string::npos) text.erase(at, line.size());
    }

    TimeEntriesRequest time_entries_request(const RecordingTimeEntriesModel& model,
                                            std::optional<ExportRange> range,
                                            CancellationToken cancel = CancellationToken()) {
        return TimeEntriesRequest{range, model.thread_handle(), std::move(cancel)};
    }
    ProtoInvoicesRequest proto_invoices_request(const RecordingProtoInvoicesModel& model,
                                                ExportRange range,
                                                CancellationToken cancel = CancellationToken()) {
        return ProtoInvoicesRequest{model.thread_handle(), range, std::move(cancel)};
    }

    // How many time entries the stand-in has in `range`.
    size_t entries_in(const ExportRange& range) {
        const SharedStore store = create_store();
        EXPECT_TRUE(test::run_blocking(
            fetch_time_entries(store, test::handle_for(*standin_), CancellationToken(), range)));
        standin_->clear_requests();
        return store->store.time_entries.size();
    }

    std::vector<std::string> qt_messages_;
    QtMessageHandler previous_handler_ = nullptr;
    std::optional<StandinProcess> standin_;
    std::optional<test::ConfigurationScope> configuration_;
    std::optional<OutputCapture> capture_;
    std::optional<WorkerHarness> worker_;
};

const std::vector<std::string> kMarchAndApril = {"--generate", "60:6", "--from",
                                                 "2024-03-01", "--to", "2024-04-30"};

TEST_F(WorkerRequestsTest, ATimeEntriesRequestPostsItsRowsBeforeAndAfterTheWorkPackages) {
    start(kMarchAndApril);
    const size_t in_march = entries_in(kMarch);
    ASSERT_GT(in_march, 0u);
    RecordingTimeEntriesModel model;
    CancellationToken cancel;

    worker_->send(time_entries_request(model, kMarch, cancel));
    const auto output = finish();

    ASSERT_EQ(model.updates.size(), 2u);
    const auto& before = model.updates[0].rows;
    const auto& after = model.updates[1].rows;
    ASSERT_EQ(before.size(), in_march);
    ASSERT_EQ(after.size(), in_march);
    for (const TimeEntry& row : before) {
        EXPECT_FALSE(row.work_package_id);
        EXPECT_EQ(row.reference, "");
    }
    for (const TimeEntry& row : after) {
        EXPECT_TRUE(row.work_package_id);
        EXPECT_TRUE(row.work_package_subject);
    }
    // Both updates carry copies of the request's token.
    cancel.cancel();
    EXPECT_TRUE(model.updates[0].cancel_token.is_cancelled());
    EXPECT_TRUE(model.updates[1].cancel_token.is_cancelled());

    const size_t fetched = test::requests_to(*standin_, "").size() -
                           test::requests_to(*standin_, "/time_entries").size();
    EXPECT_TRUE(
        output.out.starts_with("Got timeframe request!Requesting missing /api/v3/work_packages/"))
        << output.out;
    EXPECT_EQ(test::count_of(output.out, "Requesting missing "), fetched);
    EXPECT_EQ(test::count_of(output.out, "\nWork package data: OpenProjectWorkPackage {"), fetched);
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(qt_messages_.empty());
}

TEST_F(WorkerRequestsTest, AProtoInvoicesRequestPostsOneUpdate) {
    start(kMarchAndApril);
    const size_t in_march = entries_in(kMarch);
    RecordingProtoInvoicesModel model;
    CancellationToken cancel;

    worker_->send(proto_invoices_request(model, kMarch, cancel));
    const auto output = finish();

    ASSERT_EQ(model.updates.size(), 1u);
    const auto& groups = model.updates[0].rows;
    ASSERT_FALSE(groups.empty());
    size_t entries = 0;
    std::set<std::string> references;
    for (const ProtoInvoice& group : groups) {
        entries += group.entry_count;
        references.insert(group.reference);
        EXPECT_EQ(group.range, kMarch);
    }
    EXPECT_EQ(entries, in_march);
    EXPECT_EQ(references.size(), groups.size());
    EXPECT_FALSE(references.contains("") && references.size() == 1)
        << "the work packages did not reach the proto invoices";
    cancel.cancel();
    EXPECT_TRUE(model.updates[0].cancel_token.is_cancelled());
    EXPECT_TRUE(output.out.starts_with("Got proto invoice timeframe request!Requesting missing "))
        << output.out;
    EXPECT_EQ(output.err, "");
}

TEST_F(WorkerRequestsTest, ARequestWithoutRangeFetchesEverythingAndPostsTwoEmptyLists) {
    start({"--generate", "45:6"});
    RecordingTimeEntriesModel model;

    worker_->send(time_entries_request(model, std::nullopt));
    ASSERT_TRUE(test::wait_until([&] { return model.updates.size() == 2; }));
    const auto pages = test::requests_to(*standin_, "/api/v3/time_entries");
    const size_t work_packages = standin_->requests().size() - pages.size();

    // Every work package of every entry is cached now: a request for the whole year fetches its
    // time entries again, but no work package.
    standin_->clear_requests();
    RecordingProtoInvoicesModel year;
    worker_->send(proto_invoices_request(year, kWholeYear));
    const auto output = finish();

    EXPECT_TRUE(model.updates[0].rows.empty());
    EXPECT_TRUE(model.updates[1].rows.empty());
    ASSERT_EQ(pages.size(), 3u);  // 45 entries in pages of 20
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].query, "offset=" + std::to_string(i + 1));  // no filter
    }
    EXPECT_GT(work_packages, 0u);
    EXPECT_EQ(test::count_of(output.out, "Requesting missing "), work_packages);
    EXPECT_EQ(standin_->requests().size(), test::requests_to(*standin_, "/time_entries").size());
    ASSERT_EQ(year.updates.size(), 1u);
    size_t entries = 0;
    for (const ProtoInvoice& group : year.updates[0].rows) entries += group.entry_count;
    EXPECT_EQ(entries, 45u);
}

TEST_F(WorkerRequestsTest, ACancelledRequestStillPostsItsUpdates) {
    start(kMarchAndApril);
    RecordingTimeEntriesModel time_entries;
    RecordingProtoInvoicesModel proto_invoices;
    CancellationToken cancel;
    cancel.cancel();

    worker_->send(time_entries_request(time_entries, kMarch, cancel));
    worker_->send(proto_invoices_request(proto_invoices, kMarch, cancel));
    finish();

    // Each task asked for its first page and no work package.
    EXPECT_EQ(test::requests_to(*standin_, "/api/v3/time_entries").size(), 2u);
    EXPECT_EQ(standin_->requests().size(), 2u);
    ASSERT_EQ(time_entries.updates.size(), 2u);
    EXPECT_TRUE(time_entries.updates[0].cancel_token.is_cancelled());
    EXPECT_TRUE(time_entries.updates[1].cancel_token.is_cancelled());
    ASSERT_EQ(proto_invoices.updates.size(), 1u);
    EXPECT_TRUE(proto_invoices.updates[0].cancel_token.is_cancelled());
}

TEST_F(WorkerRequestsTest, AFailedTimeEntriesFetchPostsNothingAndTheWorkerGoesOn) {
    // One runtime thread, so that the two refused tasks write their notices in the order sent;
    // the third request goes out once both have failed.
    start({"--generate", "30:4", "--fault", "time_entries:status=401,times=2"}, 1);
    RecordingTimeEntriesModel refused_time_entries;
    RecordingProtoInvoicesModel refused_proto_invoices;
    RecordingTimeEntriesModel served;

    worker_->send(time_entries_request(refused_time_entries, kWholeYear));
    worker_->send(proto_invoices_request(refused_proto_invoices, kWholeYear));
    ASSERT_TRUE(test::poll_until([&] {
        return test::count_of(capture_->err_so_far(), "Problem while fetching time entries") == 2;
    }));
    worker_->send(time_entries_request(served, kWholeYear));
    const auto output = finish();

    EXPECT_TRUE(refused_time_entries.updates.empty());
    EXPECT_TRUE(refused_proto_invoices.updates.empty());
    ASSERT_EQ(served.updates.size(), 2u);
    EXPECT_EQ(served.updates[1].rows.size(), 30u);

    // The answer's body is the page the stand-in would have sent.
    const std::string refused_start =
        "Problem while fetching time entries: Unexpected HTTP status 401 Unauthorized while "
        "interacting with OpenProject on URL " +
        standin_->origin() + "/api/v3/time_entries?offset=1&filters=";
    const auto lines = test::lines_of(output.err);
    ASSERT_EQ(lines.size(), 2u) << output.err;
    std::set<std::string> locations;
    for (const std::string& line : lines) {
        const auto located = cut_location(line);
        ASSERT_TRUE(located) << line;
        EXPECT_TRUE(located->text.starts_with(refused_start)) << line;
        EXPECT_NE(located->text.find(", got text: Some(\"{\\\"_type\\\":\\\"Collection\\\""),
                  std::string::npos)
            << line;
        EXPECT_TRUE(located->text.ends_with("\")")) << line;
        locations.insert(located->location);
    }
    // The two request kinds report from places of their own.
    EXPECT_EQ(locations.size(), 2u);
    EXPECT_TRUE(
        output.out.starts_with("Got timeframe request!Got proto invoice timeframe request!"
                               "Got timeframe request!Requesting missing "))
        << output.out;
}

TEST_F(WorkerRequestsTest, AFailedWorkPackageIsReportedAndTheRowsStillArrive) {
    start({"--generate", "30:4", "--fault", "work_packages:drop"}, 1);
    RecordingTimeEntriesModel time_entries;
    RecordingProtoInvoicesModel proto_invoices;

    worker_->send(time_entries_request(time_entries, kWholeYear));
    worker_->send(proto_invoices_request(proto_invoices, kWholeYear));
    const auto output = finish();

    // Each request stopped at its first work package and went on without work-package data.
    EXPECT_EQ(test::count_of(output.out, "Requesting missing "), 2u);
    ASSERT_EQ(time_entries.updates.size(), 2u);
    EXPECT_EQ(time_entries.updates[1].rows.size(), 30u);
    for (const TimeEntry& row : time_entries.updates[1].rows) EXPECT_FALSE(row.work_package_id);
    ASSERT_EQ(proto_invoices.updates.size(), 1u);
    ASSERT_EQ(proto_invoices.updates[0].rows.size(), 1u);
    EXPECT_EQ(proto_invoices.updates[0].rows[0].reference, "");
    EXPECT_EQ(proto_invoices.updates[0].rows[0].entry_count, 30u);

    // Two reports: the error, then its causes as branches, the last one closing the tree; every
    // line of a report at the same place, and the two kinds at different places.
    const auto lines = test::lines_of(output.err);
    std::vector<std::vector<LocatedLine>> reports;
    for (const std::string& line : lines) {
        auto located = cut_location(line);
        ASSERT_TRUE(located) << line;
        if (located->text.starts_with("Problem while fetching work packages: ")) {
            EXPECT_EQ(located->text,
                      "Problem while fetching work packages: Error while sending an HTTP request");
            reports.emplace_back();
        }
        ASSERT_FALSE(reports.empty()) << line;
        reports.back().push_back(std::move(*located));
    }
    ASSERT_EQ(reports.size(), 2u) << output.err;
    std::set<std::string> report_locations;
    for (const auto& report : reports) {
        ASSERT_GE(report.size(), 2u) << output.err;  // the client's error at least
        for (size_t i = 1; i < report.size(); ++i) {
            const char* branch = i + 1 < report.size() ? "|-- " : "`-- ";
            EXPECT_TRUE(report[i].text.starts_with(branch)) << report[i].text;
            EXPECT_EQ(report[i].location, report[0].location);
        }
        report_locations.insert(report[0].location);
    }
    EXPECT_EQ(report_locations.size(), 2u);
}

struct ConfigurationCase {
    const char* name;
    bool with_openproject;
    const char* base_url;
    const char* proxy_url;
    const char* expected_err_start;
};

void PrintTo(const ConfigurationCase& c, std::ostream* out) {
    *out << c.name;
}

class WorkerConfigurationTest : public WorkerRequestsTest,
                                public testing::WithParamInterface<ConfigurationCase> {};

TEST_P(WorkerConfigurationTest, EndsTheTaskAfterItsNoticeWithoutPosting) {
    const ConfigurationCase& c = GetParam();
    std::optional<OpenProjectConfig> openproject;
    if (c.with_openproject) {
        auto base = Url::parse(c.base_url);
        ASSERT_TRUE(base) << base.error();
        std::optional<Url> proxy;
        if (c.proxy_url != nullptr) proxy = *Url::parse(c.proxy_url);
        openproject = OpenProjectConfig{*base, proxy, "secret"};
    }
    configuration_.emplace(openproject);
    start_worker(2);
    RecordingTimeEntriesModel time_entries;
    RecordingProtoInvoicesModel proto_invoices;

    worker_->send(time_entries_request(time_entries, kMarch));
    worker_->send(proto_invoices_request(proto_invoices, kMarch));
    const auto output = finish();

    EXPECT_TRUE(time_entries.updates.empty());
    EXPECT_TRUE(proto_invoices.updates.empty());
    EXPECT_EQ(test::count_of(output.out, "Got timeframe request!"), 1u);
    EXPECT_EQ(test::count_of(output.out, "Got proto invoice timeframe request!"), 1u);
    const auto lines = test::lines_of(output.err);
    ASSERT_EQ(lines.size(), 2u) << output.err;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with(c.expected_err_start)) << line;
    }
}

const ConfigurationCase kConfigurationCases[] = {
    {"NoOpenProjectTable", false, nullptr, nullptr,
     "Unable to serve the request: the configuration has no openproject table"},
    {"ProxyOfAnUnknownScheme", true, "http://127.0.0.1:1/", "ftp://127.0.0.1:1",
     "Unable to serve the request: no OpenProject client can be made: "},
};

INSTANTIATE_TEST_SUITE_P(Configuration, WorkerConfigurationTest,
                         testing::ValuesIn(kConfigurationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerRequestsTest, AnEntryThatCannotBecomeARowEndsTheRequest) {
    const test::FixtureFile fixture(
        R"({"time_entries":[{"id":1,"spentOn":"2024-03-04","hours":"P1D",)"
        R"("createdAt":"2024-03-04T10:00:00Z","updatedAt":"2024-03-04T10:00:00Z",)"
        R"("_links":{"project":{"href":"/api/v3/projects/1"}}}],"work_packages":[]})");
    start({"--fixture", fixture.path()});
    RecordingTimeEntriesModel time_entries;
    RecordingProtoInvoicesModel proto_invoices;

    worker_->send(time_entries_request(time_entries, kMarch));
    worker_->send(proto_invoices_request(proto_invoices, kMarch));
    const auto output = finish();

    EXPECT_TRUE(time_entries.updates.empty());
    EXPECT_TRUE(proto_invoices.updates.empty());
    const auto lines = test::lines_of(output.err);
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              (std::multiset<std::string>{
                  "Unable to build the time-entry rows: time entry 1: a duration with years, "
                  "months or days cannot be converted to hours",
                  "Unable to build the proto invoices: time entry 1: a duration with years, "
                  "months or days cannot be converted to hours"}));
}

TEST_F(WorkerRequestsTest, TwoRequestsRunAtTheSameTime) {
    // Every page takes a while; run one after another, the second notice would come after the
    // first request's work packages.
    start({"--generate", "30:4", "--fault", "time_entries:delay-ms=300"});
    RecordingTimeEntriesModel time_entries;
    RecordingProtoInvoicesModel proto_invoices;

    worker_->send(proto_invoices_request(proto_invoices, kWholeYear));
    worker_->send(time_entries_request(time_entries, kWholeYear));
    const auto output = finish();

    const size_t first_work_package = output.out.find("Requesting missing ");
    ASSERT_NE(first_work_package, std::string::npos);
    EXPECT_LT(output.out.find("Got proto invoice timeframe request!"), first_work_package);
    EXPECT_LT(output.out.find("Got timeframe request!"), first_work_package);
    EXPECT_EQ(time_entries.updates.size(), 2u);
    EXPECT_EQ(proto_invoices.updates.size(), 1u);
}

TEST_F(WorkerRequestsTest, AModelDestroyedBeforePostingGetsNothingAndNothingIsPrinted) {
    start({"--generate", "30:4"});
    auto time_entries = std::make_unique<RecordingTimeEntriesModel>();
    auto proto_invoices = std::make_unique<RecordingProtoInvoicesModel>();
    TimeEntriesRequest first = time_entries_request(*time_entries, kWholeYear);
    ProtoInvoicesRequest second = proto_invoices_request(*proto_invoices, kWholeYear);
    time_entries.reset();
    proto_invoices.reset();

    worker_->send(std::move(first));
    worker_->send(std::move(second));
    const auto output = finish();

    // The tasks ran to their end; their updates were discarded without a word.
    EXPECT_EQ(test::count_of(output.out, "Got timeframe request!"), 1u);
    EXPECT_EQ(test::count_of(output.out, "Got proto invoice timeframe request!"), 1u);
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(qt_messages_.empty());
}

TEST_F(WorkerRequestsTest, AModelDestroyedWithAnUpdateQueuedDropsItSilently) {
    start({"--generate", "30:4"});
    auto time_entries = std::make_unique<RecordingTimeEntriesModel>();
    auto proto_invoices = std::make_unique<RecordingProtoInvoicesModel>();

    worker_->send(time_entries_request(*time_entries, kWholeYear));
    worker_->send(proto_invoices_request(*proto_invoices, kWholeYear));
    worker_->finish();  // every update is queued, none delivered
    EXPECT_TRUE(time_entries->updates.empty());
    time_entries.reset();
    proto_invoices.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const auto output = finish();

    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(qt_messages_.empty());
}

TEST_F(WorkerRequestsTest, ElevenRequestsSentBeforeTheLoopRunsAreAllServed) {
    start({"--generate", "30:4"}, 2, /*start_loop=*/false);
    std::vector<int> arrivals;
    std::vector<std::unique_ptr<RecordingProtoInvoicesModel>> models;
    std::vector<WorkerRequest> requests;
    for (int tag = 0; tag < 11; ++tag) {
        models.push_back(std::make_unique<RecordingProtoInvoicesModel>(tag, &arrivals));
        requests.emplace_back(proto_invoices_request(*models.back(), kWholeYear));
    }

    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (WorkerRequest& request : requests) {
            worker_->send(std::move(request));
            ++sent;
        }
    });
    EXPECT_TRUE(test::poll_until([&] { return sent == 10; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sent, 10);  // the eleventh waits for room in the channel

    worker_->start_loop();
    sender.join();
    finish();

    // The tasks run side by side, so their answers arrive in any order; each arrives once.
    std::sort(arrivals.begin(), arrivals.end());
    EXPECT_EQ(arrivals, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Sanitizers make everything slower; a bound on waiting scales with them.
constexpr int kSlowdown =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    10;
#else
    1;
#endif

enum class ExtraOutcome { Posted, Pending };

struct StallCase {
    const char* name;
    size_t stalled;  // requests whose first page never gets an answer
    bool lifted;     // whether the stall ends before one more request is sent
    ExtraOutcome extra;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

class WorkerStallTest : public WorkerRequestsTest, public testing::WithParamInterface<StallCase> {};

// A server that accepts connections and then never answers holds its requests, not the worker's
// threads: however many requests wait, the thread count stays put and a further request is
// served once the server answers again. A held request ends with its failure once the server
// lets it go, and not before.
TEST_P(WorkerStallTest, WaitingRequestsOccupyNoThread) {
    const StallCase& c = GetParam();
    // A waiting request holds a socket; five hundred of them may pass a low default limit.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    const size_t threads_before = test::thread_count();
    const size_t pool = worker_runtime_threads();
    start({"--generate", "30:4"}, pool);
    // The pool, the loop's thread and what a sanitizer may add of its own.
    const size_t threads_idle = test::thread_count();
    EXPECT_LE(threads_idle, threads_before + pool + 3);
    standin_->add_fault("time_entries:stall");
    std::vector<std::unique_ptr<RecordingProtoInvoicesModel>> proto_invoices;
    std::vector<std::unique_ptr<RecordingTimeEntriesModel>> time_entries;
    for (size_t i = 0; i < c.stalled; ++i) {
        if (i % 2 == 0) {
            proto_invoices.push_back(std::make_unique<RecordingProtoInvoicesModel>());
            worker_->send(proto_invoices_request(*proto_invoices.back(), kWholeYear));
        } else {
            time_entries.push_back(std::make_unique<RecordingTimeEntriesModel>());
            worker_->send(time_entries_request(*time_entries.back(), kWholeYear));
        }
    }
    ASSERT_TRUE(test::poll_until([&] { return standin_->held_connections() == c.stalled; }))
        << standin_->held_connections() << " of " << c.stalled << " requests held";
    // Nothing per waiting request.
    EXPECT_LE(test::thread_count(), threads_idle);
    EXPECT_EQ(capture_->err_so_far(), "");

    if (c.lifted) standin_->clear_faults();
    RecordingProtoInvoicesModel extra;
    worker_->send(proto_invoices_request(extra, kMarch));
    if (c.extra == ExtraOutcome::Posted) {
        EXPECT_TRUE(test::wait_until([&] { return extra.updates.size() == 1; },
                                     std::chrono::seconds(2 * kSlowdown)));
    } else {
        ASSERT_TRUE(
            test::poll_until([&] { return standin_->held_connections() == c.stalled + 1; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(extra.updates.empty());
        standin_->clear_faults();
    }
    const auto output = finish();

    // Every held request failed once let go, and none posted.
    EXPECT_EQ(test::count_of(output.err,
                             "Problem while fetching time entries: Error while sending "
                             "an HTTP request"),
              c.lifted ? c.stalled : c.stalled + 1)
        << output.err;
    for (const auto& model : proto_invoices) EXPECT_TRUE(model->updates.empty());
    for (const auto& model : time_entries) EXPECT_TRUE(model->updates.empty());
    EXPECT_EQ(extra.updates.size(), c.extra == ExtraOutcome::Posted ? 1u : 0u);
}

const StallCase kStallCases[] = {
    {"AFewWaiting", 3, true, ExtraOutcome::Posted},
    {"MoreThanThirtyTwoWaiting", 33, true, ExtraOutcome::Posted},
    {"FiveHundredWaiting", 500, true, ExtraOutcome::Posted},
    {"StallGoesOn", 40, false, ExtraOutcome::Pending},
};

INSTANTIATE_TEST_SUITE_P(Stall, WorkerStallTest, testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer that the client must not read to its end, or a failure inside the client's
// callbacks, ends the request it hit with its error on standard error, and the runtime serves
// the next request as before.
struct AnswerFaultCase {
    const char* name;
    std::optional<const char*> fault;      // of the stand-in, on the first page
    std::optional<CallbackSite> injected;  // an allocation that fails in the client
    std::string report_start;              // of the failed request
    std::string innermost_cause;
};

void PrintTo(const AnswerFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class WorkerAnswerFaultTest : public WorkerRequestsTest,
                              public testing::WithParamInterface<AnswerFaultCase> {};

TEST_P(WorkerAnswerFaultTest, EndsOnlyTheRequestItHit) {
    const AnswerFaultCase& c = GetParam();
    start({"--generate", "30:4"}, worker_runtime_threads());
    if (c.fault) standin_->add_fault(*c.fault);
    if (c.injected) inject_allocation_failure(*c.injected);
    RecordingProtoInvoicesModel failed;
    worker_->send(proto_invoices_request(failed, kWholeYear));
    ASSERT_TRUE(test::poll_until(
        [&] { return test::count_of(capture_->err_so_far(), "Problem while fetching") == 1; }));
    // The answer without end was cut off, not drained.
    EXPECT_TRUE(test::poll_until([&] { return standin_->streaming_connections() == 0; },
                                 std::chrono::seconds(10)));

    standin_->clear_faults();
    RecordingProtoInvoicesModel extra;
    worker_->send(proto_invoices_request(extra, kMarch));
    EXPECT_TRUE(test::wait_until([&] { return extra.updates.size() == 1; },
                                 std::chrono::seconds(2 * kSlowdown)));
    const auto output = finish();

    EXPECT_TRUE(failed.updates.empty());
    ASSERT_EQ(extra.updates.size(), 1u);
    EXPECT_FALSE(extra.updates[0].rows.empty());
    const auto lines = test::lines_of(output.err);
    ASSERT_FALSE(lines.empty()) << output.err;
    EXPECT_TRUE(lines.front().starts_with("Problem while fetching time entries: " + c.report_start))
        << output.err;
    const auto innermost = cut_location(lines.back());
    ASSERT_TRUE(innermost) << output.err;
    EXPECT_EQ(innermost->text, "`-- " + c.innermost_cause) << output.err;
}

const AnswerFaultCase kAnswerFaultCases[] = {
    {"EndlessBody", "time_entries:endless", std::nullopt, "Error parsing response, at ",
     "response body larger than the limit of 64 MiB"},
    {"HugeBody", "time_entries:huge", std::nullopt, "Error parsing response, at ",
     "response body of 1099511627776 bytes announced, larger than the limit of 64 MiB"},
    {"BodySinkOutOfMemory", std::nullopt, CallbackSite::body_sink, "Error parsing response, at ",
     "storing the response body failed: out of memory"},
    {"SocketWatchOutOfMemory", std::nullopt, CallbackSite::socket_watch,
     "Error while sending an HTTP request, at ", "watching a socket failed: out of memory"},
};

INSTANTIATE_TEST_SUITE_P(AnswerFault, WorkerAnswerFaultTest, testing::ValuesIn(kAnswerFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket
