// The real window (main.qml from the module's resources), offscreen, against the OpenProject
// stand-in with a running worker: choosing a range, selecting proto invoices with plain, Ctrl and
// Shift clicks, showing their time entries, and exporting them.

#include "gui/ui/invoices_model.hpp"
#include "gui/ui/time_entries_model.hpp"

#include "fallback/kirigami/kirigami_fallback.hpp"
#include "gui/configuration.hpp"
#include "gui/open_project_worker.hpp"
#include "tests/common/standin_process.hpp"

#include <QtQuickTest/quicktest.h>
#include <QColor>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ferndocket {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// URL of main.qml in the module's resources; each MainWindow test loads it into a fresh engine.
constexpr const char* kMainDocument = "qrc:/qt/qml/de/oskelbrunn/ferndocket/gui/qml/main.qml";

// --- Server data ----------------------------------------------------------------------------

struct WorkPackageData {
    // Matched against TimeEntryData::work_package by reference_of and fixture_json.
    int id;
    const char* reference_title;  // the title of its accounting-reference link
};

// One fixture time entry: the first seven characters of spent_on, such as "2024-03", give the
// month that fixture_references_in compares, and hours is an ISO 8601 duration such as "PT1H15M".
struct TimeEntryData {
    int id;
    int work_package;
    const char* spent_on;
    const char* hours;
};

// Whole quarter hours, so that hours, costs and prices of the exported invoices are short
// decimals.
constexpr WorkPackageData kWorkPackages[] = {
    {101, "67510.51000/1 Straßenreinigung Innenstadt"},
    {102, "67510.51000/2 Grünpflege Stadtpark"},
    {103, "67510.51000 Winterdienst"},
    {104, "53100.52100/1 Hausmeisterdienst Rathaus"},
    {105, "intern Interne Arbeiten"},
    {106, "12345.67890/3 Grünpflege Süd"},
    {107, "36600.54100/2 Spielplatzprüfung Ost"},
};

// Twelve entries fall in March 2024 and two in February; the February entries touch only packages
// 101 and 103, which gives the two February proto invoices.
constexpr TimeEntryData kTimeEntries[] = {
    {1, 101, "2024-03-04", "PT1H15M"}, {2, 101, "2024-03-05", "PT2H30M"},
    {3, 102, "2024-03-06", "PT45M"},   {4, 102, "2024-03-07", "PT3H"},
    {5, 102, "2024-03-08", "PT30M"},   {6, 103, "2024-03-11", "PT4H"},
    {7, 104, "2024-03-12", "PT1H45M"}, {8, 105, "2024-03-13", "PT2H"},
    {9, 106, "2024-03-14", "PT15M"},   {10, 106, "2024-03-15", "PT6H"},
    {11, 107, "2024-03-18", "PT1H"},   {12, 107, "2024-03-19", "PT1H30M"},
    {13, 101, "2024-02-20", "PT2H"},   {14, 103, "2024-02-21", "PT1H"},
};

// Derived from kTimeEntries: twelve March entries spread over the seven work packages 101 to 107,
// whose references all differ, so seven proto invoices; these constants must change with the
// table.
constexpr size_t kMarchEntries = 12;
constexpr size_t kMarchProtoInvoices = 7;
// Indices into configuration.export_range as Backend::SetUp orders it: February first, March
// second.
constexpr int kMarchRangeIndex = 1;
constexpr size_t kFebruaryProtoInvoices = 2;
constexpr int kFebruaryRangeIndex = 0;

// The reference is the title up to its first space: "67510.51000/1 Straßenreinigung Innenstadt"
// gives "67510.51000/1", and "intern Interne Arbeiten" gives "intern". An unknown id gives an
// empty string. A title without a space comes back whole, since find gives npos and substr(0,
// npos) takes everything.
std::string reference_of(int work_package) {
    for (const auto& package : kWorkPackages) {
        if (package.id == work_package) {
            const std::string title = package.reference_title;
            return title.substr(0, title.find(' '));
        }
    }
    return {};
}

std::string fixture_json() {
    std::string json = R"({"time_entries": [)";
    for (const auto& entry : kTimeEntries) {
        // A comma goes before every element except the first; the first element is recognised by
        // comparing its address with the start of the array.
        if (&entry != kTimeEntries) json += ",";
        const std::string id = std::to_string(entry.id);
        const std::string package = std::to_string(entry.work_package);
        json +=
            R"({"_type": "TimeEntry", "id": )" + id + R"(, "spentOn": ")" + entry.spent_on +
            R"(", "hours": ")" + entry.hours + R"(", "createdAt": ")" + entry.spent_on +
            R"(T16:00:00Z", "updatedAt": ")" + entry.spent_on +
            R"(T16:05:00Z", "_links": {"self": {"href": "/api/v3/time_entries/)" + id +
            R"("}, "project": {"href": "/api/v3/projects/3", "title": "Bauhof"},)"
            R"( "workPackage": {"href": "/api/v3/work_packages/)" +
            package +
            R"("}, "user": {"href": "/api/v3/users/12", "title": "Jürgen Weiß"},)"
            R"( "activity": {"href": "/api/v3/time_entries/activities/1", "title": "Pflege"}}})";
    }
    json += R"(], "work_packages": [)";
    for (const auto& package : kWorkPackages) {
        if (&package != kWorkPackages) json += ",";
        const std::string id = std::to_string(package.id);
        json += R"({"_type": "WorkPackage", "id": )" + id + R"(, "subject": "Auftrag )" + id +
                R"(", "laborCosts": "0,00 EUR", "materialCosts": "0,00 EUR",)"
                R"( "overallCosts": "0,00 EUR", "createdAt": "2024-01-02T08:00:00Z",)"
                R"( "updatedAt": "2024-01-02T08:00:00Z", "_links": {)"
                R"("self": {"href": "/api/v3/work_packages/)" +
                id +
                R"("},)"
                R"( "type": {"href": "/api/v3/types/6", "title": "Auftrag"},)"
                R"( "status": {"href": "/api/v3/statuses/7", "title": "In Bearbeitung"},)"
                R"( "priority": {"href": "/api/v3/priorities/8", "title": "Normal"},)"
                R"( "project": {"href": "/api/v3/projects/3", "title": "Bauhof"},)"
                R"( "customField4": {"href": "/api/v3/custom_options/)" +
                id + R"(", "title": ")" + package.reference_title + R"("}}})";
    }
    json += "]}";
    return json;
}

// The two parties share the address and the contact; only the legal name and the Leitweg-ID
// differ.
PartyData party(const std::string& name, const std::string& leitweg_id) {
    PartyData data;
    data.legal_name = name;
    data.leitweg_id = leitweg_id;
    data.address.line_1 = "Rathausplatz 1";
    data.address.city = "Beispielhausen";
    data.address.post_code = "12345";
    data.address.country_code = "DE";
    data.contact.name = "Erika Mustermann";
    data.contact.telephone_number = "+49 1234 5678-0";
    data.contact.email = "kasse@beispielhausen.example";
    return data;
}

// --- Process-wide setting -------------------------------------------------------------------

std::mutex messages_mutex;
// Filled by collect_message under messages_mutex from whichever thread logs, and emptied only
// through take_warnings and take_reference_lines.
std::vector<std::string> warnings;
std::vector<std::string> reference_lines;

// Debug lines starting with "new references: " are kept in reference_lines, which the tests count
// per change of the selection. Other debug and info messages are dropped. Warnings, critical and
// fatal messages are kept for MainWindow::TearDown, which requires that there are none.
void collect_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::lock_guard lock(messages_mutex);
    if (type == QtDebugMsg && message.startsWith(QLatin1String("new references: "))) {
        reference_lines.push_back(message.toStdString());
    } else if (type != QtDebugMsg && type != QtInfoMsg) {
        warnings.push_back(message.toStdString());
    }
}

std::vector<std::string> take_warnings() {
    const std::lock_guard lock(messages_mutex);
    // std::exchange returns what was collected and leaves the list empty, so each call sees only
    // the messages logged since the previous call.
    return std::exchange(warnings, {});
}

std::vector<std::string> take_reference_lines() {
    const std::lock_guard lock(messages_mutex);
    return std::exchange(reference_lines, {});
}

// One stand-in, one configuration, one worker and one application for the whole process: the
// worker thread is never stopped, and its store would mix the data of several servers.
class Backend : public ::testing::Environment {
public:
    void SetUp() override {
        // The scratch directory is named after the process id, so concurrent runs do not share it;
        // remove_all clears whatever an earlier process with the same id left behind.
        const auto scratch = std::filesystem::temp_directory_path() /
                             ("ui-window-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch / "export");
        scratch_ = scratch;
        export_base_ = scratch / "export";
        std::ofstream(scratch / "fixture.json") << fixture_json();
        standin_ = std::make_unique<test::StandinProcess>(std::vector<std::string>{
            "--fixture", (scratch / "fixture.json").string(), "--page-size", "5"});

        MainConfiguration configuration;
        configuration.openproject =
            OpenProjectConfig{*Url::parse(standin_->base_url()), std::nullopt, standin_->api_key()};
        // Two export ranges: all of February 2024, a leap year, so it ends on the 29th, and all of
        // March. Their order fixes kFebruaryRangeIndex and kMarchRangeIndex.
        configuration.export_range = {
            {CivilDate{std::chrono::year{2024} / 2 / 1},
             CivilDate{std::chrono::year{2024} / 2 / 29}},
            {CivilDate{std::chrono::year{2024} / 3 / 1},
             CivilDate{std::chrono::year{2024} / 3 / 31}},
        };
        configuration.export_ = ExportConfig{
            export_base_, party("Stadt Beispielhausen, Schulamt", "04011000-1234512345-06"),
            party("Stadt Beispielhausen, Bauhof", "04011000-1234512345-07")};
        {
            std::unique_lock lock(CONFIG.lock);
            CONFIG.value = std::move(configuration);
        }
        ::setenv("USER", "tester", 1);

        // Detached and never joined, as the class comment says, so the worker runs until the
        // process ends.
        std::thread(run_worker_thread).detach();

        // Qt requires that argc and argv outlive the application object, which is why they are
        // members and not locals.
        application_ = std::make_unique<QGuiApplication>(argc_, argv_);
        ensure_icon_theme();
    }

    void TearDown() override {
        application_.reset();
        standin_.reset();
        std::filesystem::remove_all(scratch_);
    }

    static std::filesystem::path export_base() { return export_base_; }

private:
    int argc_ = 1;
    // A writable array, because argv holds char* and a string literal may not be bound to it.
    char name_[16] = "ui_window_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> application_;
    std::unique_ptr<test::StandinProcess> standin_;
    std::filesystem::path scratch_;
    // Static, so the tests reach the export directory through export_base() without a handle to
    // the environment object.
    static inline std::filesystem::path export_base_;
};

// gtest takes ownership of the environment; it runs SetUp once before the first test and TearDown
// once after the last.
[[maybe_unused]] auto* const backend = ::testing::AddGlobalTestEnvironment(new Backend);

// --- Looking at the window ------------------------------------------------------------------

QPointF scene_centre(const QQuickItem* item) {
    // The centre in scene coordinates, which for a QQuickWindow are the window coordinates that
    // the QTest mouse functions take.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// An item counts as a cell when it has both a "row" and a "selected" property. The search does not
// descend into cells, and it leaves out cells that are not visible. Any other item is searched
// recursively.
void collect_cells(QQuickItem* item, int row, std::vector<QQuickItem*>& cells) {
    for (QQuickItem* child : item->childItems()) {
        const QVariant cell_row = child->property("row");
        if (cell_row.isValid() && child->property("selected").isValid()) {
            if (cell_row.toInt() == row && child->isVisible()) cells.push_back(child);
        } else {
            collect_cells(child, row, cells);
        }
    }
}

// The cells of one row of a table, left to right.
std::vector<QQuickItem*> row_cells(QQuickItem* table, int row) {
    std::vector<QQuickItem*> cells;
    collect_cells(table, row, cells);
    // Sorting by x makes index 0 the leftmost column, since the cells of one row differ only in x.
    std::sort(cells.begin(), cells.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    return cells;
}

// The first item of that class below `root`.
QQuickItem* find_item(QQuickItem* root, const char* class_name) {
    // Depth-first: a child is tested before its own descendants, and then the next sibling is
    // tested.
    for (QQuickItem* child : root->childItems()) {
        if (child->inherits(class_name)) return child;
        if (QQuickItem* found = find_item(child, class_name)) return found;
    }
    return nullptr;
}

// Each test loads a fresh window and finds its models, page stack, page, table, selection model
// and range selector; the helpers below drive them with real key presses and mouse clicks.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages left over from earlier tests are dropped. The handler is installed before
        // loading, so that warnings raised by the load fail the test in TearDown.
        take_warnings();
        take_reference_lines();
        previous_handler_ = qInstallMessageHandler(collect_message);
        // The export directory is emptied so that the export test sees only the directories of its
        // own invoices.
        for (const auto& entry : std::filesystem::directory_iterator(Backend::export_base())) {
            std::filesystem::remove_all(entry.path());
        }

        engine_ = std::make_unique<QQmlApplicationEngine>();
        prepare_qml_engine(*engine_);
        engine_->load(QUrl(QString::fromLatin1(kMainDocument)));
        // main.qml must yield exactly one root object, and that object must be a QQuickWindow.
        ASSERT_EQ(engine_->rootObjects().size(), 1);
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().front());
        ASSERT_NE(window_, nullptr);
        // Key and mouse events are sent only after the window is exposed, so that they reach the
        // scene.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));

        QQmlContext* context = qmlContext(window_);
        // The models, the page stack and the page are looked up by their QML ids in the window's
        // context.
        invoices_ = qobject_cast<InvoicesModel*>(context->objectForName("invoicesTableModel"));
        time_entries_ =
            qobject_cast<TimeEntriesModel*>(context->objectForName("timeEntriesTableModel"));
        pages_ = qobject_cast<QQuickItem*>(context->objectForName("mainPages"));
        page_ = qobject_cast<QQuickItem*>(context->objectForName("protoInvoicesPage"));
        ASSERT_NE(invoices_, nullptr);
        ASSERT_NE(time_entries_, nullptr);
        ASSERT_NE(pages_, nullptr);
        ASSERT_NE(page_, nullptr);
        // The table and the range selector are the first TableView and ComboBox below the page,
        // found depth-first by class name.
        table_ = find_item(page_, "QQuickTableView");
        range_select_ = find_item(page_, "QQuickComboBox");
        ASSERT_NE(table_, nullptr);
        // The tests read and check the selection through the table's own selection model.
        selection_ = table_->property("selectionModel").value<QItemSelectionModel*>();
        ASSERT_NE(table_, nullptr);
        ASSERT_NE(selection_, nullptr);
        ASSERT_NE(range_select_, nullptr);
    }

    // The engine goes first. Deferred deletions and pending events are then processed, so that
    // warnings raised on the way out are still collected before the previous handler is restored
    // and the test requires that there were none.
    void TearDown() override {
        engine_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        qInstallMessageHandler(previous_handler_);
        EXPECT_THAT(take_warnings(), IsEmpty());
    }

    // Chooses the range as the user does: the range selector gets the focus and the arrow keys
    // move to the entry.
    void choose_range(int index) {
        // Focus comes first so that the key clicks reach the selector. At most one loop runs: from
        // index 0 to 1, one Down key; from 1 to 0, one Up key; from an index to itself, no key at
        // all.
        range_select_->forceActiveFocus();
        const int current = range_select_->property("currentIndex").toInt();
        for (int i = current; i < index; ++i) QTest::keyClick(window_, Qt::Key_Down);
        for (int i = current; i > index; --i) QTest::keyClick(window_, Qt::Key_Up);
        ASSERT_EQ(range_select_->property("currentIndex").toInt(), index);
    }

    // Chooses the range that the selector shows, again, as the user does: the space key opens
    // the list and the return key takes its highlighted entry, the one shown.
    void choose_shown_range() {
        // This path serves to choose the current range again, which choose_range cannot do because
        // it sends no key when the index is already right.
        range_select_->forceActiveFocus();
        const int current = range_select_->property("currentIndex").toInt();
        QTest::keyClick(window_, Qt::Key_Space);
        QObject* popup = range_select_->property("popup").value<QObject*>();
        ASSERT_NE(popup, nullptr);
        // The wait is for "opened", not only for visible, because the popup may still be opening
        // when Return is pressed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
        QTest::keyClick(window_, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }));
        // The index is unchanged, which shows that the shown range was chosen again rather than
        // another one.
        ASSERT_EQ(range_select_->property("currentIndex").toInt(), current);
    }

    // Chooses March and waits until both models hold the answers of the worker.
    void load_march() {
        // The row count alone is not enough: each of the twelve entries must also carry its work
        // package id. The final wait for polish lets the table lay out its delegates before any
        // click. Each wait gives up after 20 seconds.
        choose_range(kMarchRangeIndex);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return invoices_->rowCount() == static_cast<int>(kMarchProtoInvoices); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& entries = time_entries_->state().entries;
                return entries.size() == kMarchEntries &&
                       std::all_of(entries.begin(), entries.end(), [](const TimeEntry& e) {
                           return e.work_package_id.has_value();
                       });
            },
            20000));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window_));
    }

    // The row of the proto-invoices table that shows `reference`; -1 when none does.
    int row_of(const std::string& reference) const {
        // A linear search over the model's rows; it relies on state().rows having at least
        // rowCount() entries.
        for (int row = 0; row < invoices_->rowCount(); ++row) {
            if (invoices_->state().rows[static_cast<size_t>(row)].reference == reference)
                return row;
        }
        return -1;
    }

    QPoint cell_position(int row) {
        // After the polish, the code waits for exactly kColumnCount visible cells. The result of
        // that wait is ignored, because the EXPECT below reports a mismatch. A row without cells
        // gives the point (0, 0).
        EXPECT_TRUE(QQuickTest::qWaitForPolish(window_));
        // After a reset the delegates of the rows before linger until their deferred deletion.
        (void)QTest::qWaitFor([&] {
            return row_cells(table_, row).size() == static_cast<size_t>(InvoicesModel::kColumnCount);
        });
        const auto cells = row_cells(table_, row);
        EXPECT_EQ(cells.size(), static_cast<size_t>(InvoicesModel::kColumnCount)) << "row " << row;
        if (cells.empty()) return {};
        // The click goes to the centre of the second cell from the left.
        return scene_centre(cells[1]).toPoint();
    }

    void click_row(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(window_, Qt::LeftButton, modifiers, cell_position(row));
    }

    void double_click_row(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The position is taken once, so both clicks land on the same spot.
        const QPoint position = cell_position(row);
        // The first click of a double click is a click of its own.
        QTest::mouseClick(window_, Qt::LeftButton, modifiers, position);
        QTest::mouseDClick(window_, Qt::LeftButton, modifiers, position);
    }

    std::vector<int> selected_rows() const {
        std::vector<int> rows;
        // selectedRows() returns one index per fully selected row in no fixed order; sorting
        // allows comparison with the ascending lists of the steps.
        for (const QModelIndex& index : selection_->selectedRows()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::vector<std::string> references_of_rows(const std::vector<int>& rows) const {
        std::vector<std::string> references;
        for (const int row : rows) {
            // The rows must be valid indices into state().rows.
            references.push_back(invoices_->state().rows[static_cast<size_t>(row)].reference);
        }
        return references;
    }

    std::vector<std::string> selected_references() const {
        std::vector<std::string> references;
        // These are the references that the page hands on from its selection, not ones computed
        // from the selection model.
        for (const QString& text : page_->property("selectedReferences").toStringList()) {
            references.push_back(text.toStdString());
        }
        return references;
    }

    // The references of the time entries that the time-entries model shows.
    std::multiset<std::string> shown_time_entry_references() const {
        // A multiset, because one reference appears once per time entry: selecting "67510.51000/2"
        // in March gives three copies, from entries 3, 4 and 5.
        std::multiset<std::string> references;
        for (const TimeEntry& entry : time_entries_->state().rows)
            references.insert(entry.reference);
        return references;
    }

    // The references of the fixture's time entries of a month ("2024-03") that carry one of `of`.
    static std::multiset<std::string> fixture_references_in(std::string_view month,
                                                            const std::vector<std::string>& of) {
        // For month "2024-03" and of = {"67510.51000"}, the result is a single copy from entry 6;
        // entry 14 shares the reference but falls in February.
        std::multiset<std::string> references;
        for (const auto& entry : kTimeEntries) {
            const std::string reference = reference_of(entry.work_package);
            if (std::string_view(entry.spent_on).substr(0, 7) == month &&
                std::find(of.begin(), of.end(), reference) != of.end()) {
                references.insert(reference);
            }
        }
        return references;
    }

    static std::multiset<std::string> fixture_references_in_march(
        const std::vector<std::string>& of) {
        return fixture_references_in("2024-03", of);
    }

    QObject* page_action(QQuickItem* page, int index) {
        // Index 0 is the action that shows or hides the time entries and index 1 is the export, as
        // the tests below use them.
        QQmlListReference actions(page, "actions");
        return actions.at(index);
    }

    int grid_unit() const {
        // The expression is evaluated in the page's context, so it gives the same grid unit that
        // the QML sizes the cells with.
        QQmlExpression expression(qmlContext(page_), page_, "Kirigami.Units.gridUnit");
        return expression.evaluate().toInt();
    }

    // The text of a cell's label.
    static std::string shown_text(QQuickItem* cell) {
        // Only direct children are searched, unlike find_item; a cell without a text child records
        // a failure and yields an empty string.
        for (QQuickItem* child : cell->childItems()) {
            if (child->inherits("QQuickText"))
                return child->property("text").toString().toStdString();
        }
        ADD_FAILURE() << "a cell without a label";
        return {};
    }

    QColor theme_color(const char* name) const {
        // Evaluated in the page's context, so it gives the theme colour that applies to the page's
        // cells.
        QQmlExpression expression(qmlContext(page_), page_,
                                  QStringLiteral("Kirigami.Theme.") + QLatin1String(name));
        return expression.evaluate().value<QColor>();
    }

    static QObject* find_tool_tip(QQuickItem* cell) {
        // The search goes through children() rather than childItems(), because a ToolTip is a
        // popup object and not a visual child item.
        for (QObject* child : cell->children()) {
            if (child->inherits("QQuickToolTip")) return child;
        }
        return nullptr;
    }

    bool time_entries_shown() const { return pages_->property("isTimeEntryPagePushed").toBool(); }
    int depth() const { return pages_->property("depth").toInt(); }

    // engine_ owns the window and every object behind the raw pointers below; those pointers
    // dangle once TearDown has reset it.
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    InvoicesModel* invoices_ = nullptr;
    TimeEntriesModel* time_entries_ = nullptr;
    QQuickItem* pages_ = nullptr;
    QQuickItem* page_ = nullptr;
    QQuickItem* table_ = nullptr;
    QItemSelectionModel* selection_ = nullptr;
    QQuickItem* range_select_ = nullptr;
    QtMessageHandler previous_handler_ = nullptr;
};

TEST_F(MainWindow, OpensWithTheRangesAndNothingLoaded) {
    EXPECT_EQ(window_->width(), 1280);
    EXPECT_EQ(window_->height(), 720);
    EXPECT_EQ(window_->minimumSize(), QSize(900, 500));
    EXPECT_EQ(window_->title(), QStringLiteral("Ferndocket"));
    EXPECT_EQ(page_->property("title").toString(), QStringLiteral("Ferndocket"));
    EXPECT_EQ(depth(), 1);
    EXPECT_FALSE(time_entries_shown());

    EXPECT_EQ(range_select_->property("count").toInt(), 2);
    EXPECT_EQ(range_select_->property("currentIndex").toInt(), 0);
    // The two dates are separated by an en dash (U+2013), not a hyphen.
    EXPECT_EQ(range_select_->property("displayText").toString(),
              QString::fromUtf8("2024-02-01 \u2013 2024-02-29"));

    // The time entries are filtered from the start: with the empty list, so nothing shows.
    ASSERT_TRUE(time_entries_->state().references_filter.has_value());
    EXPECT_THAT(*time_entries_->state().references_filter, IsEmpty());
    // Although the first range is shown, nothing has been loaded yet, so the table has no rows.
    EXPECT_EQ(invoices_->rowCount(), 0);
    EXPECT_TRUE(invoices_->hasExportConfig());
}

TEST_F(MainWindow, ChoosingARangeFillsTheProtoInvoiceTable) {
    load_march();
    std::set<std::string> references;
    for (const ProtoInvoice& row : invoices_->state().rows) references.insert(row.reference);
    EXPECT_EQ(references,
              (std::set<std::string>{"67510.51000/1", "67510.51000/2", "67510.51000",
                                     "53100.52100/1", "intern", "12345.67890/3", "36600.54100/2"}));
    // The table shows the model's six columns at the height of one and a half grid units.
    const int row = row_of("67510.51000/2");
    const auto cells = row_cells(table_, row);
    ASSERT_EQ(cells.size(), 6u);
    std::vector<std::string> texts;
    for (QQuickItem* cell : cells) {
        EXPECT_DOUBLE_EQ(cell->height(), grid_unit() * 1.5);
        texts.push_back(shown_text(cell));
    }
    // The row covers entries 3, 4 and 5: 45m + 3h + 30m = 4h 15m, and "3" is their count. The
    // first column is empty, the title follows its reference, and 238.00 EUR for 4.25 hours is 56
    // EUR per hour.
    EXPECT_THAT(texts, ElementsAre("", "4h 15m", "Grünpflege Stadtpark", "67510.51000/2", "3",
                                   "238.00 EUR"));

    // Nothing is selected yet, so the time-entries table stays empty.
    EXPECT_EQ(time_entries_->rowCount(), 0);
    // Loading alone logs no reference line, because the selection has not changed.
    EXPECT_THAT(take_reference_lines(), IsEmpty());
}

TEST_F(MainWindow, ClicksSelectRowsAndFilterTheTimeEntries) {
    load_march();
    take_reference_lines();

    struct Step {
        int row;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> selected;
        int current;
        size_t console_lines;  // one per change of the selection
    };
    // The counts of lines follow the spans: Shift from 2 to 5 gives one line for the clearing plus
    // four rows, five in all; Shift+Ctrl on 3 with current row 1 gives one plus rows 1 to 3, four
    // in all.
    const Step steps[] = {
        // A plain click selects the row alone and makes it current.
        {2, Qt::NoModifier, {2}, 2, 1},
        // Clicking the only selected row again changes nothing.
        {2, Qt::NoModifier, {2}, 2, 0},
        // Shift spans from the current row, which stays the anchor: one change for clearing the
        // selection, one per row.
        {5, Qt::ShiftModifier, {2, 3, 4, 5}, 2, 5},
        {0, Qt::ShiftModifier, {0, 1, 2}, 2, 4},
        // Ctrl toggles one row and keeps the others; the row becomes current either way.
        {6, Qt::ControlModifier, {0, 1, 2, 6}, 6, 1},
        {1, Qt::ControlModifier, {0, 2, 6}, 1, 1},
        // Shift counts before Ctrl.
        {3, Qt::ShiftModifier | Qt::ControlModifier, {1, 2, 3}, 1, 4},
        // A plain click replaces the whole selection.
        {4, Qt::NoModifier, {4}, 4, 1},
        {4, Qt::ControlModifier, {}, 4, 1},
    };
    // Each click is checked five ways: the selected rows, the current row, the references handed
    // to the model, the entries the model shows, and the number of console lines.
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "click on row " << step.row << " with modifiers "
                                        << step.modifiers.toInt());
        click_row(step.row, step.modifiers);
        EXPECT_EQ(selected_rows(), step.selected);
        EXPECT_EQ(selection_->currentIndex().row(), step.current);

        // The page hands the references of the selected rows to the time-entries model, which
        // then shows exactly their entries.
        EXPECT_THAT(selected_references(),
                    UnorderedElementsAreArray(references_of_rows(step.selected)));
        EXPECT_EQ(shown_time_entry_references(),
                  fixture_references_in_march(references_of_rows(step.selected)));

        const auto lines = take_reference_lines();
        EXPECT_EQ(lines.size(), step.console_lines);
        if (!lines.empty()) {
            for (const std::string& reference : selected_references()) {
                // The last line, written after the final change, must name every reference that is
                // selected now.
                EXPECT_THAT(lines.back(), testing::HasSubstr(reference));
            }
        }
    }
    // The last step empties the selection, so the table has no rows.
    EXPECT_EQ(time_entries_->rowCount(), 0);
}

// Choosing a range while proto invoices are selected: the answer replaces the rows of the table,
// and with them the selection goes, through the selection model, so that the page hears of it.
struct RangeAfterSelectionCase {
    const char* name;
    int range;  // kMarchRangeIndex: March again
    const char* month;
    // The number of proto invoices expected once the answer for the range is in.
    size_t proto_invoices;
};

// Gives gtest the name of the case for its messages, instead of a dump of the struct's bytes.
void PrintTo(const RangeAfterSelectionCase& c, std::ostream* out) {
    *out << c.name;
}

class RangeAfterSelection : public MainWindow,
                            public testing::WithParamInterface<RangeAfterSelectionCase> {};

TEST_P(RangeAfterSelection, AnswerClearsTheSelectionItsFilterAndTheExport) {
    const RangeAfterSelectionCase& c = GetParam();
    load_march();
    // Taken from the page before the range changes, so that one action object is checked before
    // and after.
    QObject* export_action = page_action(page_, 1);
    click_row(2);
    click_row(4, Qt::ControlModifier);
    ASSERT_EQ(selected_rows(), (std::vector<int>{2, 4}));
    ASSERT_TRUE(export_action->property("enabled").toBool());
    ASSERT_THAT(shown_time_entry_references(), testing::Not(IsEmpty()));
    take_reference_lines();

    // The spies are created after the selection is made, so they count only the resets caused by
    // choosing the range.
    QSignalSpy invoices_resets(invoices_, &QAbstractItemModel::modelReset);
    QSignalSpy time_entries_resets(time_entries_, &QAbstractItemModel::modelReset);
    // choose_range sends no key when the index is already the requested one, so March is chosen
    // again through the popup.
    if (c.range == kMarchRangeIndex) {
        choose_shown_range();
    } else {
        choose_range(c.range);
    }
    // One reset of the proto invoices; two answers of two resets each for the time entries, and
    // at most one more when their filter changes, so that four means both answers are in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return invoices_resets.count() == 1 && time_entries_resets.count() >= 4; }, 20000));
    // Seven rows when March is chosen again; two for February, from packages 101 and 103.
    EXPECT_EQ(static_cast<size_t>(invoices_->rowCount()), c.proto_invoices);

    EXPECT_THAT(selected_rows(), IsEmpty());
    EXPECT_FALSE(export_action->property("enabled").toBool());
    EXPECT_THAT(selected_references(), IsEmpty());
    ASSERT_TRUE(time_entries_->state().references_filter.has_value());
    EXPECT_THAT(*time_entries_->state().references_filter, IsEmpty());
    EXPECT_EQ(time_entries_->rowCount(), 0);
    // One change of the selection, reported once.
    EXPECT_EQ(take_reference_lines().size(), 1u);

    // The new rows select as before.
    click_row(0);
    EXPECT_TRUE(export_action->property("enabled").toBool());
    EXPECT_THAT(selected_references(), ElementsAreArray(references_of_rows({0})));
    EXPECT_EQ(shown_time_entry_references(),
              fixture_references_in(c.month, references_of_rows({0})));
    EXPECT_THAT(shown_time_entry_references(), testing::Not(IsEmpty()));
    EXPECT_EQ(take_reference_lines().size(), 1u);
}

// The third argument names each instance after its case, giving names such as
// Ranges/RangeAfterSelection.AnswerClearsTheSelectionItsFilterAndTheExport/SameRange.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeAfterSelection,
    testing::Values(RangeAfterSelectionCase{"SameRange", kMarchRangeIndex, "2024-03",
                                            kMarchProtoInvoices},
                    RangeAfterSelectionCase{"OtherRange", kFebruaryRangeIndex, "2024-02",
                                            kFebruaryProtoInvoices}),
    [](const testing::TestParamInfo<RangeAfterSelectionCase>& info) { return info.param.name; });

TEST_F(MainWindow, CellsShowSelectionParityAndCutTexts) {
    load_march();
    click_row(1);
    const QColor background = theme_color("backgroundColor");
    const QColor alternate = theme_color("alternateBackgroundColor");
    const QColor highlight = theme_color("highlightColor");
    // The two backgrounds must differ, or the parity check below could not tell the rows apart.
    ASSERT_NE(background, alternate);
    // After the click on row 1, the even rows 0 and 2 show the background, row 1 shows the
    // highlight, and the odd, unselected row 3 shows the alternate background.
    const QColor expected[] = {background, highlight, background, alternate};
    for (int row = 0; row < 4; ++row) {
        for (QQuickItem* cell : row_cells(table_, row)) {
            EXPECT_EQ(cell->property("color").value<QColor>(), expected[row]) << "row " << row;
        }
    }

    // A hovered cell shows its whole text as a tool tip only when the text is cut.
    QQuickItem* cut = nullptr;
    QQuickItem* whole = nullptr;
    QQuickItem* empty = nullptr;
    // The row must contain at least one cut cell, one whole cell and one empty cell; a later cell
    // of the same kind replaces an earlier one.
    for (QQuickItem* cell : row_cells(table_, row_of("53100.52100/1"))) {
        const std::string text = shown_text(cell);
        QQuickItem* label = find_item(cell, "QQuickText");
        if (text.empty()) {
            empty = cell;
        } else if (label->property("truncated").toBool()) {
            cut = cell;
        } else {
            whole = cell;
        }
    }
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(empty, nullptr);
    // The order matters: the cut cell comes between the two others, so the test shows that its tip
    // appears and that moving to the empty cell leaves that cell's tip hidden.
    const std::pair<QQuickItem*, bool> hovers[] = {{whole, false}, {cut, true}, {empty, false}};
    for (const auto& [cell, shown] : hovers) {
        QTest::mouseMove(window_, scene_centre(cell).toPoint());
        // Every cell, the empty one included, owns a tool tip object; only whether it is visible
        // differs.
        QObject* tool_tip = find_tool_tip(cell);
        ASSERT_NE(tool_tip, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return tool_tip->property("visible").toBool() == shown;
        })) << shown_text(cell);
        if (shown) {
            EXPECT_EQ(tool_tip->property("text").toString().toStdString(), shown_text(cell));
        }
    }
}

TEST_F(MainWindow, ShiftClickWithoutCurrentRowSelectsTheClickedRow) {
    load_march();
    // With no current row there is nothing to span from, so Shift selects just the row clicked.
    click_row(3, Qt::ShiftModifier);
    EXPECT_EQ(selected_rows(), (std::vector<int>{3}));
}

TEST_F(MainWindow, PlainDoubleClickShowsTheTimeEntriesPageOnce) {
    load_march();
    // Double clicks with Ctrl or with Shift do not push the time-entries page.
    double_click_row(1, Qt::ControlModifier);
    double_click_row(1, Qt::ShiftModifier);
    EXPECT_FALSE(time_entries_shown());
    EXPECT_EQ(depth(), 1);

    QObject* show_action = page_action(page_, 0);
    EXPECT_TRUE(show_action->property("visible").toBool());
    double_click_row(4);
    EXPECT_EQ(selected_rows(), (std::vector<int>{4}));
    EXPECT_TRUE(time_entries_shown());
    EXPECT_EQ(depth(), 2);
    EXPECT_FALSE(show_action->property("visible").toBool());
    // A second plain double click does not push the page again.
    double_click_row(4);
    EXPECT_EQ(depth(), 2);

    // The page shows the entries of the selected proto invoice.
    auto* time_entries_page = pages_->property("currentItem").value<QQuickItem*>();
    ASSERT_NE(time_entries_page, nullptr);
    EXPECT_EQ(time_entries_page->property("title").toString(), QStringLiteral("Zeitbuchungen"));
    // The number of March time entries for the reference in row 4; the model and the page's table
    // must both show that many.
    const size_t shown = fixture_references_in_march(references_of_rows({4})).size();
    EXPECT_EQ(static_cast<size_t>(time_entries_->rowCount()), shown);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window_));
    QQuickItem* time_entries_table = find_item(time_entries_page, "QQuickTableView");
    ASSERT_NE(time_entries_table, nullptr);
    EXPECT_EQ(time_entries_table->property("rows").toInt(), static_cast<int>(shown));
    EXPECT_EQ(time_entries_table->property("columns").toInt(), TimeEntriesModel::kColumnCount);

    // Its cells select nothing.
    take_reference_lines();
    std::vector<QQuickItem*> entry_cells;
    // The same cell test as for the proto-invoice table finds row 0 of the time-entries table.
    collect_cells(time_entries_table, 0, entry_cells);
    ASSERT_FALSE(entry_cells.empty());
    const QPoint entry_cell = scene_centre(entry_cells.front()).toPoint();
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, entry_cell);
    QTest::mouseDClick(window_, Qt::LeftButton, Qt::NoModifier, entry_cell);
    // Clicks on time-entry cells neither change the proto-invoice selection nor push another page.
    EXPECT_EQ(selected_rows(), (std::vector<int>{4}));
    EXPECT_EQ(depth(), 2);
    EXPECT_THAT(take_reference_lines(), IsEmpty());

    // Hiding it brings back the action that shows it.
    QObject* hide_action = page_action(time_entries_page, 0);
    EXPECT_EQ(hide_action->property("text").toString(), QStringLiteral("Zeitbuchungen ausblenden"));
    // The action is triggered by name through the meta-object, just as when QML triggers it.
    QMetaObject::invokeMethod(hide_action, "trigger");
    EXPECT_FALSE(time_entries_shown());
    EXPECT_EQ(depth(), 1);
    EXPECT_TRUE(show_action->property("visible").toBool());
    QMetaObject::invokeMethod(show_action, "trigger");
    EXPECT_EQ(depth(), 2);
    EXPECT_EQ(static_cast<size_t>(time_entries_->rowCount()), shown);
}

// xmllint's complaints about one invoice file, checked against the UBL invoice schema; empty
// when the file is valid.
std::string schema_errors(const std::filesystem::path& xml) {
    // The schema is read from the source tree and --nonet keeps xmllint offline; 2>&1 puts its
    // error messages, written to stderr, into the pipe.
    const std::string command = "xmllint --noout --nonet --schema '" FERNDOCKET_SOURCE_DIR
                                "/tests/data/xrechnung/xsd/maindoc/UBL-Invoice-2.1.xsd' '" +
                                xml.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "xmllint could not be started";
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, at the end of the output or on a read error.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives the wait status of the shell, and zero means that xmllint exited with 0; any
    // other status returns the collected output as the error text.
    return status == 0 ? std::string() : output;
}

TEST_F(MainWindow, ExportWritesOneValidInvoicePerSelectedRow) {
    load_march();
    QObject* export_action = page_action(page_, 1);
    EXPECT_EQ(export_action->property("text").toString(),
              QStringLiteral("Als Rechnung exportieren"));
    EXPECT_FALSE(export_action->property("enabled").toBool());

    const std::vector<std::string> chosen = {"67510.51000/2", "53100.52100/1", "intern"};
    click_row(row_of(chosen[0]));
    click_row(row_of(chosen[1]), Qt::ControlModifier);
    click_row(row_of(chosen[2]), Qt::ControlModifier);
    EXPECT_TRUE(export_action->property("enabled").toBool());
    QMetaObject::invokeMethod(export_action, "trigger");

    std::vector<std::string> exported;
    // Each selected row yields its own directory holding a ".directory" file and one XML invoice;
    // sorting puts ".directory" first.
    for (const auto& directory : std::filesystem::directory_iterator(Backend::export_base())) {
        std::vector<std::filesystem::path> files;
        for (const auto& file : std::filesystem::directory_iterator(directory)) {
            files.push_back(file.path());
        }
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), 2u) << directory.path();
        EXPECT_EQ(files[0].filename(), ".directory");
        EXPECT_EQ(files[1].extension(), ".xml");
        EXPECT_EQ(schema_errors(files[1]), "") << files[1];
        exported.push_back(directory.path().filename().string());
    }
    ASSERT_EQ(exported.size(), chosen.size());
    // In a directory name the reference appears between underscores with "/" replaced by "-", so
    // "67510.51000/2" is found as "_67510.51000-2_".
    std::vector<std::string> expected_parts = {"67510.51000-2", "53100.52100-1", "intern"};
    for (const auto& part : expected_parts) {
        EXPECT_EQ(std::count_if(exported.begin(), exported.end(),
                                [&](const std::string& name) {
                                    return name.find("_" + part + "_") != std::string::npos;
                                }),
                  1)
            << part;
    }
    // Exporting changes neither the table nor the selection.
    EXPECT_EQ(invoices_->rowCount(), static_cast<int>(kMarchProtoInvoices));
    EXPECT_EQ(selected_rows().size(), 3u);
}

}  // namespace
}  // namespace ferndocket
