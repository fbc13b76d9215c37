// The three table models, driven directly on the test's thread: the requests they send are taken
// out of the worker channel, and the answers are posted back through the requests' handles.

#include "gui/ui/export_ranges_model.hpp"
#include "gui/ui/invoices_model.hpp"
#include "gui/ui/time_entries_model.hpp"

#include "gui/configuration.hpp"
#include "gui/model_updates.hpp"
#include "gui/worker_request.hpp"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QMetaProperty>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferndocket {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds a calendar date from year, month and day through std::chrono, so day(2024, 2, 29) names
// the leap day used by the bare time entry below.
constexpr CivilDate day(int y, unsigned m, unsigned d) {
    return CivilDate{year{y} / month{m} / d};
}

// Midnight of the date plus the given hours, minutes and seconds, with the second field of
// UtcTimestamp set to 0; at(day(2024, 6, 19), 15, 22, 45) is shown by the time-entries model as
// 2024-06-19T15:22:45+00:00[UTC].
UtcTimestamp at(CivilDate date, int h, int m, int s) {
    return UtcTimestamp{sys_seconds{sys_days{date}} + hours{h} + minutes{m} + seconds{s}, 0};
}

// The configured ranges that setQuery indexes into: 0 and 1 are the first two quarters, 2 is a
// single day inside the second, and any index outside 0 to 2 names no range.
const std::vector<ExportRange> kRanges = {
    {day(2024, 1, 1), day(2024, 3, 31)},
    {day(2024, 4, 1), day(2024, 6, 30)},
    {day(2024, 5, 2), day(2024, 5, 2)},
};

// A complete party record with fixed address and contact data; set_configuration uses it for both
// parties of the export section, which differ only in legal name.
PartyData party(const std::string& name) {
    PartyData data;
    data.legal_name = name;
    data.leitweg_id = "04011000-1234512345-06";
    data.address.line_1 = "Rathausplatz 1";
    data.address.city = "Beispielhausen";
    data.address.post_code = "12345";
    data.address.country_code = "DE";
    data.contact.name = "Erika Mustermann";
    data.contact.telephone_number = "+49 1234 5678";
    data.contact.email = "kasse@beispielhausen.example";
    return data;
}

// Replaces the whole global configuration, so anything not set here goes back to its default; the
// export section exists only when a base path is given. Models read this at construction, so call
// it before make_model.
void set_configuration(std::vector<ExportRange> ranges,
                       std::optional<std::filesystem::path> export_base_path) {
    MainConfiguration configuration;
    configuration.export_range = std::move(ranges);
    if (export_base_path) {
        configuration.export_ =
            ExportConfig{*export_base_path, party("Stadt Beispielhausen, Schulamt"),
                         party("Stadt Beispielhausen, Bauhof")};
    }
    // The assignment happens under CONFIG.lock, the lock that guards CONFIG.value.
    std::unique_lock lock(CONFIG.lock);
    CONFIG.value = std::move(configuration);
}

// --- Requests sent to the worker ------------------------------------------------------------

// A request that no model sends: no model's query holds this range.
const ExportRange kMarkerRange = {day(1, 1, 1), day(1, 1, 1)};

// The receiver is taken once, on the first call, and kept in a function static, so every test
// drains the same channel end for the whole process.
ChannelReceiver<WorkerRequest>& worker_receiver() {
    static ChannelReceiver<WorkerRequest> receiver = *take_worker_receiver();
    return receiver;
}

// Everything sent to the worker since the last call, oldest first. A marker request goes in
// behind them, so this never waits for a request that was not sent.
std::vector<WorkerRequest> take_sent_requests() {
    // The marker's handle points at a fresh guarded pointer that no model owns, so nothing ever
    // answers it.
    auto marker_target = std::make_shared<GuardedModelPointer<TimeEntriesReceiver>>();
    send_worker_request(TimeEntriesRequest{kMarkerRange, TimeEntriesModelHandle(marker_target),
                                           CancellationToken()});
    std::vector<WorkerRequest> requests;
    for (;;) {
        // An empty optional also ends the loop, returning whatever was received before it.
        std::optional<WorkerRequest> request = worker_receiver().receive();
        if (!request) break;
        // Only a time-entries request carrying kMarkerRange stops the loop; any other request,
        // including time-entries requests with a real or empty range, is kept.
        if (const auto* entries = std::get_if<TimeEntriesRequest>(&*request);
            entries != nullptr && entries->range == kMarkerRange) {
            break;
        }
        requests.push_back(std::move(*request));
    }
    return requests;
}

// Expects exactly one request and that it is a time-entries request. Otherwise the failure is
// recorded and a request with no range and an unowned handle is returned, so the test goes on and
// fails on its own checks instead of crashing.
TimeEntriesRequest take_time_entries_request() {
    auto requests = take_sent_requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1 || !std::holds_alternative<TimeEntriesRequest>(requests[0])) {
        ADD_FAILURE() << "expected one time-entries request";
        auto dummy = std::make_shared<GuardedModelPointer<TimeEntriesReceiver>>();
        return TimeEntriesRequest{std::nullopt, TimeEntriesModelHandle(dummy), CancellationToken()};
    }
    return std::get<TimeEntriesRequest>(std::move(requests[0]));
}

// Same as above for proto-invoice requests; the fallback carries kMarkerRange, so it cannot equal
// any range a test expects.
ProtoInvoicesRequest take_proto_invoices_request() {
    auto requests = take_sent_requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1 || !std::holds_alternative<ProtoInvoicesRequest>(requests[0])) {
        ADD_FAILURE() << "expected one proto-invoices request";
        auto dummy = std::make_shared<GuardedModelPointer<ProtoInvoicesReceiver>>();
        return ProtoInvoicesRequest{ProtoInvoicesModelHandle(dummy), kMarkerRange,
                                    CancellationToken()};
    }
    return std::get<ProtoInvoicesRequest>(std::move(requests[0]));
}

// Answers a request as the worker does, then lets the answer run on this thread. Returns what
// was written to standard output meanwhile.
std::string answer(const TimeEntriesRequest& request, std::vector<TimeEntry> rows) {
    // Posting only queues the update for the model; nothing reaches the model until events are
    // processed below.
    EXPECT_EQ(post_time_entries(request.model, TimeEntriesUpdate{std::move(rows), request.cancel}),
              PostStatus::Queued);
    // Capturing only around processEvents means the returned text is what handling the queued
    // answer printed, which tests compare with kDoneLine.
    testing::internal::CaptureStdout();
    QCoreApplication::processEvents();
    return testing::internal::GetCapturedStdout();
}

std::string answer(const ProtoInvoicesRequest& request, std::vector<ProtoInvoice> rows) {
    EXPECT_EQ(
        post_proto_invoices(request.model, ProtoInvoicesUpdate{std::move(rows), request.cancel}),
        PostStatus::Queued);
    testing::internal::CaptureStdout();
    QCoreApplication::processEvents();
    return testing::internal::GetCapturedStdout();
}

// Printed once for each answer handled, including answers to cancelled requests, as
// AppliesOnlyTheAnswersOfTheNewestRequest shows.
constexpr const char* kDoneLine = "Done reloading, updating model.\n";

// --- Rows -----------------------------------------------------------------------------------

TimeEntry entry_with_reference(std::string reference, int64_t seconds = 3600) {
    // Every field but reference and duration is fixed, so the filter tests can tell rows apart by
    // their reference column alone; the default duration is one hour.
    TimeEntry entry;
    entry.reference = std::move(reference);
    entry.duration = SignedDuration{seconds, 0};
    entry.spent_on = day(2024, 2, 1);
    entry.created_at = at(day(2024, 2, 1), 8, 0, 0);
    entry.updated_at = entry.created_at;
    return entry;
}

// One entry per reference, in the given order, which is also the order the model shows them in.
std::vector<TimeEntry> entries_with_references(const std::vector<std::string>& references) {
    std::vector<TimeEntry> entries;
    for (const auto& reference : references) entries.push_back(entry_with_reference(reference));
    return entries;
}

// The cost text must parse, since the result of Decimal::parse is dereferenced; every row gets the
// first range, and unpriced marks the row with a warning sign in the model's first column.
ProtoInvoice proto_invoice(std::string reference, std::string description, int64_t seconds,
                           const char* cost, uint32_t count, bool unpriced = false) {
    ProtoInvoice row;
    row.reference = std::move(reference);
    row.description = std::move(description);
    row.duration = SignedDuration{seconds, 0};
    row.cost = *Decimal::parse(cost);
    row.range = kRanges[0];
    row.entry_count = count;
    row.has_unpriced_entries = unpriced;
    return row;
}

// Reads each column of one row with role 0 and requires a QString every time, so empty optional
// fields must come out as "" rather than as an invalid variant.
std::vector<std::string> column_texts(const QAbstractItemModel& model, int row) {
    std::vector<std::string> texts;
    for (int column = 0; column < model.columnCount(); ++column) {
        const QVariant value = model.data(model.index(row, column), 0);
        EXPECT_EQ(value.typeId(), QMetaType::QString) << "row " << row << ", column " << column;
        texts.push_back(value.toString().toStdString());
    }
    return texts;
}

// Column 2 holds the reference, as the column layout in ShowsEachFieldInItsColumn shows.
std::vector<std::string> shown_references(const TimeEntriesModel& model) {
    std::vector<std::string> references;
    for (int row = 0; row < model.rowCount(); ++row) {
        references.push_back(model.data(model.index(row, 2), 0).toString().toStdString());
    }
    return references;
}

// --- Fixture --------------------------------------------------------------------------------

std::vector<std::string>* g_warnings = nullptr;

// The table models answer every role with the cell's text, which is all that the QML tables ask
// for; the tester's one objection to that, a text where a widget view would want a size hint, is
// not a fault of these models.
bool is_size_hint_objection(const QString& message) {
    // Recognises that objection by the condition text the tester puts in its message.
    return message.contains(QLatin1String("variant.canConvert<QSize>()"));
}

// Debug and info messages are ignored; every other message is recorded while a test runs and
// dropped outside one, and is not passed on to the previous handler.
void record_warning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || is_size_hint_objection(message)) return;
    if (g_warnings != nullptr) g_warnings->push_back(message.toStdString());
}

// Every model gets a QAbstractItemModelTester before its first update; whatever it or Qt warns
// about fails the test.
class ModelTest : public testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv, so they are statics that live as long as
    // the process; the application object is created once and never deleted.
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "ui_model_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    // The configuration is set first so models built in the test see kRanges and no export
    // section; draining then discards requests left by earlier tests before the warning handler
    // goes in.
    void SetUp() override {
        set_configuration(kRanges, std::nullopt);
        (void)take_sent_requests();
        g_warnings = &warnings_;
        previous_handler_ = qInstallMessageHandler(record_warning);
    }

    // Testers go while the handler is still installed, so anything they log on the way out lands
    // in warnings_; then the handler is restored before the check.
    void TearDown() override {
        testers_.clear();
        qInstallMessageHandler(previous_handler_);
        g_warnings = nullptr;
        EXPECT_THAT(warnings_, IsEmpty());
    }

    // Warning mode makes the tester report its findings through Qt's message log, where
    // record_warning turns them into test failures. Models built directly, such as IndexProbe, get
    // no tester.
    template <class Model>
    std::unique_ptr<Model> make_model() {
        auto model = std::make_unique<Model>();
        testers_.push_back(std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Warning));
        return model;
    }

    // Messages recorded by record_warning during the current test; TearDown expects it empty.
    std::vector<std::string> warnings_;
    // Owns one tester per model made through make_model; cleared in TearDown or earlier when a
    // test destroys its model.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
    // The handler that qInstallMessageHandler replaced in SetUp, put back in TearDown.
    QtMessageHandler previous_handler_ = nullptr;
};

// --- All three ------------------------------------------------------------------------------

// The QML type name travels in the class info, which tools that read the meta-object see.
TEST(ModelClassInfo, NamesTheQmlElementAfterTheClass) {
    // Each meta-object paired with the element name it must declare.
    const std::pair<const QMetaObject*, const char*> models[] = {
        {&TimeEntriesModel::staticMetaObject, "TimeEntriesModel"},
        {&InvoicesModel::staticMetaObject, "InvoicesModel"},
        {&ExportRangesModel::staticMetaObject, "ExportRangesModel"},
    };
    for (const auto& [meta, name] : models) {
        // indexOfClassInfo gives -1 when the key is absent, which the assertion turns into a
        // failure before classInfo is read.
        const int index = meta->indexOfClassInfo("QML.Element");
        ASSERT_GE(index, 0) << name;
        EXPECT_STREQ(meta->classInfo(index).value(), name) << name;
    }
}

// --- TimeEntriesModel -----------------------------------------------------------------------

using TimeEntriesModelTest = ModelTest;

// Unlike the invoices model, this model sends a request as soon as it is constructed, with no
// range and a live cancellation token.
TEST_F(TimeEntriesModelTest, StartsEmptyAndAsksForTimeEntriesWithoutRange) {
    auto model = make_model<TimeEntriesModel>();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 12);
    const TimeEntriesRequest request = take_time_entries_request();
    EXPECT_EQ(request.range, std::nullopt);
    EXPECT_FALSE(request.cancel.is_cancelled());

    // The worker answers a request without range twice, with no rows.
    EXPECT_EQ(answer(request, {}), kDoneLine);
    // A second answer to the same request still prints the line and leaves the table empty.
    EXPECT_EQ(answer(request, {}), kDoneLine);
    EXPECT_EQ(model->rowCount(), 0);
    // A single role, 0, named display.
    EXPECT_EQ(model->roleNames(), (QHash<int, QByteArray>{{0, "display"}}));
}

// The first row fills every field and the second leaves every optional one empty, so each column
// is checked both with and without a value.
TEST_F(TimeEntriesModelTest, ShowsEachFieldInItsColumn) {
    auto model = make_model<TimeEntriesModel>();
    const TimeEntriesRequest request = take_time_entries_request();

    TimeEntry priced;
    priced.work_package_id = 1234;
    priced.reference = "67510.51000";
    priced.project = "Bauhof";
    priced.work_package_subject = "Winterdienst Nord";
    priced.user = "Erika Mustermann";
    priced.activity = "Winterdienst";
    priced.rate = BillingRate{"Bauhofmitarbeiter", {"Winterdienst"}, Decimal::from_integer(56)};
    // 27000 seconds is shown as 7h 30m, and at the rate of 56 the last column shows 7.5 × 56 =
    // 420.00 EUR.
    priced.duration = SignedDuration{7 * 3600 + 30 * 60, 0};
    priced.spent_on = day(2024, 6, 19);
    priced.created_at = at(day(2024, 6, 19), 15, 22, 45);
    priced.updated_at = at(day(2024, 6, 20), 8, 1, 2);

    // 90 seconds is shown as 1m 30s; the work package, rate and cost columns stay empty.
    TimeEntry bare;  // no work package, no rate, no optional texts
    bare.duration = SignedDuration{90, 0};
    bare.spent_on = day(2024, 2, 29);
    bare.created_at = at(day(2024, 3, 1), 0, 0, 0);
    bare.updated_at = at(day(2024, 3, 2), 23, 59, 59);

    // The printed line is not checked here.
    answer(request, {priced, bare});
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_THAT(column_texts(*model, 0),
                ElementsAre("7h 30m", "Bauhof", "67510.51000", "2024-06-19",
                            "2024-06-19T15:22:45+00:00[UTC]", "2024-06-20T08:01:02+00:00[UTC]",
                            "Winterdienst Nord", "#1234", "Erika Mustermann", "Winterdienst",
                            "56.00 EUR", "420.00 EUR"));
    EXPECT_THAT(column_texts(*model, 1),
                ElementsAre("1m 30s", "", "", "2024-02-29", "2024-03-01T00:00:00+00:00[UTC]",
                            "2024-03-02T23:59:59+00:00[UTC]", "", "", "", "", "", ""));

    // The role is not looked at: every role gives the cell's text.
    for (const int role : {0, 1, int{Qt::EditRole}, int{Qt::UserRole}, 4711}) {
        // Column 7 shows the work package id with a leading #.
        EXPECT_EQ(model->data(model->index(0, 7), role).toString(), QStringLiteral("#1234"))
            << "role " << role;
    }
}

// A model whose indexes can point anywhere, as a foreign or stale index may.
template <class Model>
struct IndexProbe : Model {
    using Model::createIndex;
};

// Built directly rather than through make_model, so no tester watches the hand-made indexes.
TEST_F(TimeEntriesModelTest, AnswersNothingOutsideTheTable) {
    IndexProbe<TimeEntriesModel> model;
    const TimeEntriesRequest request = take_time_entries_request();
    answer(request, entries_with_references({"a", "b"}));
    ASSERT_EQ(model.rowCount(), 2);
    // Row 2 and column 12 equal rowCount and columnCount, the first positions past the end.
    const std::pair<int, int> outside[] = {{-1, 0}, {2, 0},  {0, -1},
                                           {0, 12}, {1, 12}, {INT_MAX, 0}};
    for (const auto& [row, column] : outside) {
        EXPECT_FALSE(model.data(model.createIndex(row, column), 0).isValid())
            << "row " << row << ", column " << column;
    }
    // An invalid QModelIndex gets an invalid variant too.
    EXPECT_FALSE(model.data(QModelIndex(), 0).isValid());
    // The last real cell, row 1 and column 11, still answers.
    EXPECT_TRUE(model.data(model.createIndex(1, 11), 0).isValid());
}

// One filter case, named after its name field in test output.
struct FilterCase {
    const char* name;
    std::optional<std::vector<QString>> filter;  // none: setReferencesFilter is never called
    std::vector<std::string> shown;
};

// Lets gtest print a case by its name.
void PrintTo(const FilterCase& filter_case, std::ostream* out) {
    *out << filter_case.name;
}

class TimeEntriesFilterTest : public ModelTest, public testing::WithParamInterface<FilterCase> {};

// The filter is set before the answer arrives, so it must apply to rows that come later.
TEST_P(TimeEntriesFilterTest, ShowsTheEntriesOfTheFilteredReferences) {
    auto model = make_model<TimeEntriesModel>();
    const TimeEntriesRequest request = take_time_entries_request();
    if (const auto& filter = GetParam().filter) {
        model->setReferencesFilter(QList<QString>(filter->begin(), filter->end()));
    }
    // The references differ only by a suffix, a trailing space, emptiness and a repeat. Matching
    // is exact, so "67510.51000" shows both of its rows, "67510" shows none, and matching rows
    // keep the answer's order, not the filter's.
    answer(request, entries_with_references({"67510.51000", "67510.51000/1", "67510.51000 ",
                                             "intern", "", "67510.51000"}));
    EXPECT_EQ(shown_references(*model), GetParam().shown);
    EXPECT_THAT(take_sent_requests(), IsEmpty());  // filtering asks the worker for nothing
}

// An empty filter list shows no rows, while never setting a filter shows them all.
INSTANTIATE_TEST_SUITE_P(
    Filters, TimeEntriesFilterTest,
    testing::Values(
        FilterCase{"Absent",
                   std::nullopt,
                   {"67510.51000", "67510.51000/1", "67510.51000 ", "intern", "", "67510.51000"}},
        FilterCase{"EmptyList", std::vector<QString>{}, {}},
        FilterCase{
            "OneReference", std::vector<QString>{"67510.51000"}, {"67510.51000", "67510.51000"}},
        FilterCase{"NoTrimmingNoPrefix", std::vector<QString>{"67510.51000 "}, {"67510.51000 "}},
        FilterCase{"EmptyReference", std::vector<QString>{"", "intern"}, {"intern", ""}},
        FilterCase{"Unknown", std::vector<QString>{"67510"}, {}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// setQuery(0) sends the first configured range; the filter set earlier stays in force for its
// answers.
TEST_F(TimeEntriesModelTest, FilterChangesApplyToEntriesShownAndStillToCome) {
    auto model = make_model<TimeEntriesModel>();
    (void)take_sent_requests();
    model->setReferencesFilter({QStringLiteral("A")});
    model->setQuery(0);
    const TimeEntriesRequest request = take_time_entries_request();
    EXPECT_EQ(request.range, kRanges[0]);

    // The first answer lacks the work packages, so its rows have no reference yet.
    answer(request, entries_with_references({"", ""}));
    EXPECT_EQ(model->rowCount(), 0);
    // Widening the filter before the next answer lets A and B through, and C stays hidden.
    model->setReferencesFilter({QStringLiteral("A"), QStringLiteral("B")});
    answer(request, entries_with_references({"A", "B", "C"}));
    EXPECT_EQ(shown_references(*model), (std::vector<std::string>{"A", "B"}));

    // Refiltering works on the entries kept from the last answer, without a new request.
    model->setReferencesFilter({QStringLiteral("C")});
    EXPECT_EQ(shown_references(*model), (std::vector<std::string>{"C"}));
    // An empty list hides every row, as in the EmptyList case.
    model->setReferencesFilter({});
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_THAT(take_sent_requests(), IsEmpty());
}

// Each setQuery cancels the token of the request before it; only the last request, for range 1,
// stays live.
TEST_F(TimeEntriesModelTest, AppliesOnlyTheAnswersOfTheNewestRequest) {
    auto model = make_model<TimeEntriesModel>();
    const TimeEntriesRequest first_request = take_time_entries_request();
    model->setQuery(0);
    const TimeEntriesRequest second = take_time_entries_request();
    model->setQuery(1);
    const TimeEntriesRequest third = take_time_entries_request();
    EXPECT_TRUE(first_request.cancel.is_cancelled());
    EXPECT_TRUE(second.cancel.is_cancelled());
    EXPECT_FALSE(third.cancel.is_cancelled());
    EXPECT_EQ(third.range, kRanges[1]);

    // Every answer prints its line; the stale ones change nothing, whenever they arrive.
    EXPECT_EQ(answer(third, entries_with_references({"new", ""})), kDoneLine);
    EXPECT_EQ(answer(second, entries_with_references({"old"})), kDoneLine);
    EXPECT_EQ(shown_references(*model), (std::vector<std::string>{"new", ""}));
    EXPECT_EQ(answer(third, entries_with_references({"new", "newer"})), kDoneLine);
    EXPECT_EQ(answer(second, entries_with_references({"old", "old"})), kDoneLine);
    EXPECT_EQ(answer(first_request, entries_with_references({"oldest"})), kDoneLine);
    EXPECT_EQ(shown_references(*model), (std::vector<std::string>{"new", "newer"}));
}

// Index 3 equals the number of ranges, so it and every negative or huge index name no range.
TEST_F(TimeEntriesModelTest, IndexNamingNoRangeAsksForNoRangeAndEmptiesTheTable) {
    for (const int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        auto model = make_model<TimeEntriesModel>();
        (void)take_sent_requests();
        model->setQuery(1);
        const TimeEntriesRequest earlier = take_time_entries_request();
        answer(earlier, entries_with_references({"a"}));
        ASSERT_EQ(model->rowCount(), 1);

        // An index naming no range still sends a request, with no range, and cancels the previous
        // one; its empty answer clears the table.
        model->setQuery(index);
        const TimeEntriesRequest request = take_time_entries_request();
        EXPECT_EQ(request.range, std::nullopt);
        EXPECT_TRUE(earlier.cancel.is_cancelled());
        answer(request, {});
        EXPECT_EQ(model->rowCount(), 0);
    }
}

// The answer is queued while the model exists, and the model is destroyed before the event loop
// runs.
TEST_F(TimeEntriesModelTest, AnswerWaitingForADestroyedModelIsDroppedSilently) {
    auto model = make_model<TimeEntriesModel>();
    const TimeEntriesRequest request = take_time_entries_request();
    EXPECT_EQ(post_time_entries(request.model,
                                TimeEntriesUpdate{entries_with_references({"a"}), request.cancel}),
              PostStatus::Queued);
    // The tester goes first so that it does not outlive the model it watches.
    testers_.clear();
    model.reset();
    testing::internal::CaptureStdout();
    QCoreApplication::processEvents();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Posting after the model is gone is refused.
    EXPECT_EQ(post_time_entries(request.model, TimeEntriesUpdate{{}, request.cancel}),
              PostStatus::ObjectDestroyed);
}

// --- InvoicesModel --------------------------------------------------------------------------

using InvoicesModelTest = ModelTest;

// 45000 seconds gives 12h 30m, 5400 gives 1h 30m and 900 gives 15m; the cost "11.5" is shown as
// 11.50 EUR, and the second row is unpriced.
std::vector<ProtoInvoice> three_proto_invoices() {
    return {proto_invoice("67510.51000", "Winterdienst", 12 * 3600 + 30 * 60, "700", 9),
            proto_invoice("intern", "Interne Arbeiten", 5400, "0", 2, true),
            proto_invoice("53100.52100", "Hausmeisterdienst Rathaus", 900, "11.5", 1)};
}

// Unlike the time-entries model, construction sends nothing; requests start with setQuery.
TEST_F(InvoicesModelTest, SendsNothingBeforeARangeIsChosen) {
    auto model = make_model<InvoicesModel>();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 6);
    EXPECT_THAT(take_sent_requests(), IsEmpty());
    EXPECT_EQ(model->roleNames(), (QHash<int, QByteArray>{{0, "display"}}));
}

// setQuery(1) asks for the second range. The columns are: warning, duration, description,
// reference, entry count, cost.
TEST_F(InvoicesModelTest, ShowsTheProtoInvoicesOfTheChosenRange) {
    auto model = make_model<InvoicesModel>();
    model->setQuery(1);
    const ProtoInvoicesRequest request = take_proto_invoices_request();
    EXPECT_EQ(request.range, kRanges[1]);
    EXPECT_EQ(answer(request, three_proto_invoices()), kDoneLine);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_THAT(column_texts(*model, 0),
                ElementsAre("", "12h 30m", "Winterdienst", "67510.51000", "9", "700.00 EUR"));
    // The unpriced row shows a warning sign in its first column.
    EXPECT_THAT(column_texts(*model, 1), ElementsAre("\u26a0\ufe0f", "1h 30m", "Interne Arbeiten",
                                                     "intern", "2", "0.00 EUR"));
    EXPECT_THAT(column_texts(*model, 2), ElementsAre("", "15m", "Hausmeisterdienst Rathaus",
                                                     "53100.52100", "1", "11.50 EUR"));
    // Any role gives the same text here as well.
    for (const int role : {1, int{Qt::ToolTipRole}, int{Qt::UserRole}}) {
        EXPECT_EQ(model->data(model->index(2, 3), role).toString(), QStringLiteral("53100.52100"));
    }
}

// Before any answer, even cell (0, 0) answers nothing.
TEST_F(InvoicesModelTest, AnswersNothingOutsideTheTable) {
    IndexProbe<InvoicesModel> model;
    EXPECT_FALSE(model.data(model.createIndex(0, 0), 0).isValid());  // no rows yet
    model.setQuery(0);
    answer(take_proto_invoices_request(), three_proto_invoices());
    const std::pair<int, int> outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 6}, {2, 6}, {-1, -1}};
    for (const auto& [row, column] : outside) {
        EXPECT_FALSE(model.data(model.createIndex(row, column), 0).isValid())
            << "row " << row << ", column " << column;
    }
    // The last real cell, row 2 and column 5, still answers.
    EXPECT_TRUE(model.data(model.createIndex(2, 5), 0).isValid());
}

// An answer to the cancelled first request prints its line but leaves the three rows of the newer
// answer.
TEST_F(InvoicesModelTest, AppliesOnlyTheAnswerOfTheNewestRequest) {
    auto model = make_model<InvoicesModel>();
    model->setQuery(0);
    const ProtoInvoicesRequest first_request = take_proto_invoices_request();
    // Even the same range sends a new request and cancels the old one.
    model->setQuery(0);  // the same range again is a new request
    const ProtoInvoicesRequest second = take_proto_invoices_request();
    EXPECT_TRUE(first_request.cancel.is_cancelled());
    EXPECT_FALSE(second.cancel.is_cancelled());

    EXPECT_EQ(answer(second, three_proto_invoices()), kDoneLine);
    EXPECT_EQ(answer(first_request, {proto_invoice("old", "", 60, "1", 1)}), kDoneLine);
    EXPECT_EQ(model->rowCount(), 3);
}

// Here an index naming no range neither sends nor cancels anything, so the answer to the request
// in flight still fills the table.
TEST_F(InvoicesModelTest, IndexNamingNoRangeSendsNothingAndKeepsTheRequestInFlight) {
    for (const int32_t index : {-1, 3, INT32_MIN}) {
        SCOPED_TRACE(index);
        auto model = make_model<InvoicesModel>();
        model->setQuery(2);
        const ProtoInvoicesRequest in_flight = take_proto_invoices_request();
        model->setQuery(index);
        EXPECT_THAT(take_sent_requests(), IsEmpty());
        EXPECT_FALSE(in_flight.cancel.is_cancelled());
        answer(in_flight, three_proto_invoices());
        EXPECT_EQ(model->rowCount(), 3);

        // With no range chosen a later reload sends nothing either, and the rows stay.
        model->setQuery(index);
        EXPECT_THAT(take_sent_requests(), IsEmpty());
        EXPECT_EQ(model->rowCount(), 3);
    }
}

// Row numbers are taken in the given order with repeats kept; 7 and -1 name no row and are
// skipped. With no rows, nothing is returned.
TEST_F(InvoicesModelTest, GivesTheReferencesOfExistingRowsInListOrder) {
    auto model = make_model<InvoicesModel>();
    EXPECT_THAT(model->getReferencesForRows({0, 1}), IsEmpty());
    model->setQuery(0);
    answer(take_proto_invoices_request(), three_proto_invoices());
    EXPECT_THAT(model->getReferencesForRows({2, 0, 2, 7, -1}),
                ElementsAre(QStringLiteral("53100.52100"), QStringLiteral("67510.51000"),
                            QStringLiteral("53100.52100")));
    EXPECT_THAT(model->getReferencesForRows({}), IsEmpty());
}

// The value is read from the configuration when the model is built; the path only has to be set,
// since this test writes no files.
TEST_F(InvoicesModelTest, HasExportConfigFollowsTheConfigurationAtConstruction) {
    for (const bool with_export : {true, false}) {
        SCOPED_TRACE(with_export);
        set_configuration(kRanges, with_export
                                       ? std::optional<std::filesystem::path>("/nonexistent")
                                       : std::nullopt);
        auto model = make_model<InvoicesModel>();
        EXPECT_EQ(model->hasExportConfig(), with_export);
        EXPECT_EQ(model->property("hasExportConfig").toBool(), with_export);

        // The property as QML sees it: read-only, with its change signal.
        const QMetaObject* meta = model->metaObject();
        const QMetaProperty property = meta->property(meta->indexOfProperty("hasExportConfig"));
        EXPECT_FALSE(property.isWritable());
        EXPECT_FALSE(property.isConstant());
        EXPECT_EQ(property.notifySignal().name(), QByteArray("hasExportConfigChanged"));

        // Set once: a later configuration does not change it.
        set_configuration(kRanges, with_export
                                       ? std::nullopt
                                       : std::optional<std::filesystem::path>("/nonexistent"));
        // The configuration was changed above, and the model still gives the value it read when it
        // was built.
        EXPECT_EQ(model->hasExportConfig(), with_export);
    }
}

// Each run uses its own directory under the temporary path, named after the process id, and
// removes it before and after.
TEST_F(InvoicesModelTest, ExportsTheListedRowsOfTheModel) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() /
        ("ui-model-export-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    set_configuration(kRanges, base);
    ::setenv("USER", "tester", 1);

    // Rows 9 and -1 do not exist, so only row 2 is exported.
    auto model = make_model<InvoicesModel>();
    model->setQuery(0);
    answer(take_proto_invoices_request(), three_proto_invoices());
    model->exportRows({2, 9, -1});

    std::vector<std::string> written;
    // Every entry in the base directory is iterated as a directory, and the files one level down
    // are collected.
    for (const auto& directory : std::filesystem::directory_iterator(base)) {
        for (const auto& file : std::filesystem::directory_iterator(directory)) {
            written.push_back(file.path().filename().string());
        }
    }
    ASSERT_EQ(written.size(), 2u);
    // Sorted so that the checks do not depend on directory order, which the standard leaves
    // unspecified.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written[0], ".directory");
    EXPECT_THAT(written[1], testing::EndsWith("_53100.52100.xml"));
    EXPECT_EQ(model->rowCount(), 3);  // exporting leaves the rows as they are
    std::filesystem::remove_all(base);
}

// --- ExportRangesModel ----------------------------------------------------------------------

using ExportRangesModelTest = ModelTest;

// Each range is shown as start – end with an en dash, under role 1, which is named text; this
// model sends no request.
TEST_F(ExportRangesModelTest, ListsTheConfiguredRangesUnderRoleText) {
    auto model = make_model<ExportRangesModel>();
    ASSERT_EQ(model->rowCount(), 3);
    const char* const expected[] = {"2024-01-01 \u2013 2024-03-31", "2024-04-01 \u2013 2024-06-30",
                                    "2024-05-02 \u2013 2024-05-02"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model->data(model->index(row), 1).toString().toStdString(), expected[row]);
    }
    EXPECT_EQ(model->roleNames(), (QHash<int, QByteArray>{{1, "text"}}));
    EXPECT_THAT(take_sent_requests(), IsEmpty());

    // A snapshot: a later configuration does not change it.
    set_configuration({}, std::nullopt);
    EXPECT_EQ(model->rowCount(), 3);
}

// Only role 1 answers, for any column; every other role and every row outside 0 to 2 gives an
// invalid variant.
TEST_F(ExportRangesModelTest, AnswersOnlyRoleTextOfExistingRows) {
    IndexProbe<ExportRangesModel> model;
    const std::pair<int, int> cells[] = {{0, 0}, {2, 0}, {0, 3}};  // the column is not looked at
    for (const auto& [row, column] : cells) {
        EXPECT_TRUE(model.data(model.createIndex(row, column), 1).isValid());
        for (const int role : {0, int{Qt::EditRole}, 2, int{Qt::UserRole}}) {
            EXPECT_FALSE(model.data(model.createIndex(row, column), role).isValid()) << role;
        }
    }
    for (const int row : {-1, 3, INT_MAX}) {
        EXPECT_FALSE(model.data(model.createIndex(row, 0), 1).isValid()) << row;
    }
}

// With no configured ranges there is nothing to list.
TEST_F(ExportRangesModelTest, EmptyRangeListGivesNoRows) {
    set_configuration({}, std::nullopt);
    auto model = make_model<ExportRangesModel>();
    EXPECT_EQ(model->rowCount(), 0);
}

}  // namespace
}  // namespace ferndocket
