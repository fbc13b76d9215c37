// The worker thread as the program starts it: requests that the models send through
// WORKER_CHANNEL before the worker thread exists wait there and are served once its loop runs.
// The thread never ends, so this file holds the one test that starts it.

#include "gui/open_project_worker.hpp"
#include "tests/gui/worker_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

TEST(WorkerThreadTest, ServesTheRequestsSentBeforeItStarted) {
    test::ensure_core_application();
    test::StandinProcess standin({"--generate", "30:4"});
    const test::ConfigurationScope configuration(test::config_for(standin));
    const ExportRange year = test::range("2024-01-01", "2024-12-31");
    std::vector<std::unique_ptr<test::RecordingProtoInvoicesModel>> models;
    for (int i = 0; i < 11; ++i)
        models.push_back(std::make_unique<test::RecordingProtoInvoicesModel>());

    test::OutputCapture capture;
    // The models' sends come from the GUI thread; here from a plain thread, since the eleventh
    // blocks until the worker's loop takes the first.
    std::atomic<int> sent{0};
    std::thread gui([&] {
        for (const auto& model : models) {
            send_worker_request(ProtoInvoicesRequest{model->thread_handle(), year, {}});
            ++sent;
        }
    });
    const bool ten_sent = test::poll_until([&] { return sent == 10; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int sent_before_worker = sent;

    std::thread(run_worker_thread).detach();
    gui.join();
    const bool all_served = test::wait_until([&] {
        for (const auto& model : models) {
            if (model->updates.size() != 1) return false;
        }
        return true;
    });
    const auto output = capture.stop();

    EXPECT_TRUE(ten_sent);
    EXPECT_EQ(sent_before_worker, 10);
    ASSERT_TRUE(all_served);
    for (const auto& model : models) {
        size_t entries = 0;
        for (const ProtoInvoice& group : model->updates[0].rows) entries += group.entry_count;
        EXPECT_EQ(entries, 30u);
    }
    EXPECT_TRUE(output.out.starts_with(
        "String open project worker thread ...\nOpen project worker started.\n"))
        << output.out;
    EXPECT_EQ(test::count_of(output.out, "Got proto invoice timeframe request!"), 11u);
    EXPECT_EQ(output.err, "");
    // The receiving side was taken once and for all.
    EXPECT_FALSE(take_worker_receiver());
}

}  // namespace
}  // namespace ferndocket
