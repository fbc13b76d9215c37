/*
 * Checks how updates posted through a model's thread handle reach the model. Updates are queued in
 * posting order and run only when the event loop processes events on the model's thread. If the
 * guard's pointer is cleared before delivery, Qt logs a warning; if the model itself is destroyed,
 * posting reports ObjectDestroyed or whatever was queued is dropped silently along with its
 * captures. A message handler installed for each test collects Qt messages, so each test can
 * assert whether any were logged.
 */
#include "gui/model_updates.hpp"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

// Qt's message handler is a plain function pointer and cannot capture, so the collected messages
// are reached through this global. Outside a test it is null, and record_message then drops the
// message.
std::vector<std::string>* g_messages = nullptr;

void record_message(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_messages != nullptr) g_messages->push_back(message.toStdString());
}

// A stand-in model: a QObject on the test's thread that records what reaches it.
class RecordingModel : public QObject, public TimeEntriesReceiver {
public:
    // The guard receives both the receiver and the QObject. The destructor clears it before the
    // QObject base is destroyed, and the tests show that this path drops queued updates without
    // the warning that clearing the guard alone produces.
    RecordingModel() : guard_(static_cast<TimeEntriesReceiver*>(this), this) {}
    ~RecordingModel() override { guard_.clear(); }

    void finish_reload(TimeEntriesUpdate update) override {
        // Records only the row count, which is enough to tell the posted updates apart and check
        // their order.
        received.push_back(update.rows.size());
    }
    TimeEntriesModelHandle thread_handle() const { return guard_.thread_handle(); }
    void clear_guard() { guard_.clear(); }

    std::vector<size_t> received;

private:
    ModelGuard<TimeEntriesReceiver> guard_;
};

class ModelThreadHandleTest : public testing::Test {
protected:
    // One QCoreApplication serves every test and is never deleted. argc and argv are static
    // because Qt keeps referring to them for the application's whole lifetime.
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "gui_core_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    void SetUp() override {
        g_messages = &messages_;
        // Saves the handler that was in place so TearDown can restore it before g_messages is
        // reset to null.
        previous_handler_ = qInstallMessageHandler(record_message);
    }
    void TearDown() override {
        qInstallMessageHandler(previous_handler_);
        g_messages = nullptr;
    }

    static TimeEntriesUpdate update_with_rows(size_t count) {
        TimeEntriesUpdate update;
        update.rows.resize(count);
        return update;
    }

    std::vector<std::string> messages_;
    QtMessageHandler previous_handler_ = nullptr;
};

TEST_F(ModelThreadHandleTest, DeliversUpdatesInPostingOrderOnTheModelsThread) {
    RecordingModel model;
    const TimeEntriesModelHandle handle = model.thread_handle();
    EXPECT_EQ(post_time_entries(handle, update_with_rows(1)), PostStatus::Queued);
    EXPECT_EQ(post_time_entries(handle, update_with_rows(2)), PostStatus::Queued);
    EXPECT_TRUE(model.received.empty());  // nothing runs before the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(model.received, (std::vector<size_t>{1, 2}));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ModelThreadHandleTest, ModelDestroyedBeforePostingIsReportedSilently) {
    std::optional<TimeEntriesModelHandle> handle;
    {
        RecordingModel model;
        handle = model.thread_handle();
    }
    EXPECT_EQ(post_time_entries(*handle, update_with_rows(3)), PostStatus::ObjectDestroyed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ModelThreadHandleTest, ModelDestroyedWithAnUpdateQueuedDropsItSilently) {
    auto model = std::make_unique<RecordingModel>();
    const TimeEntriesModelHandle handle = model->thread_handle();
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watch = witness;
    bool ran = false;
    EXPECT_EQ(handle.queue([&ran, witness = std::move(witness)](TimeEntriesReceiver&) { ran = true; }),
              PostStatus::Queued);
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());  // the posted function and what it captured are gone
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ModelThreadHandleTest, DeliveryToAClearedPointerWarns) {
    RecordingModel model;
    const TimeEntriesModelHandle handle = model.thread_handle();
    EXPECT_EQ(post_time_entries(handle, update_with_rows(1)), PostStatus::Queued);
    model.clear_guard();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.received.empty());
    EXPECT_EQ(messages_,
              (std::vector<std::string>{"Could not call the function pointer as object has been destroyed"}));
}

}  // namespace
}  // namespace ferndocket
