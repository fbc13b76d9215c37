#pragma once
// Helpers of the fetch and worker tests: capturing what the code under test writes to standard
// output and standard error, fixture files for the stand-in, handles and configurations that
// point at it, Qt set-up, and small models that record what the worker posts to them.

#include "gui/model_updates.hpp"
#include "gui/open_project_worker.hpp"
#include "openproject/handle.hpp"
#include "tests/common/blocking_runner.hpp"
#include "tests/common/poll_until.hpp"
#include "tests/common/standin_process.hpp"

#include <QObject>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket::test {

// Redirects file descriptors 1 and 2 into temporary files from construction until `stop`.
class OutputCapture {
public:
    struct Text {
        std::string out;
        std::string err;
    };

    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restores both descriptors and returns what was written meanwhile.
    Text stop();
    // What was written to standard error so far, while the capture goes on.
    [[nodiscard]] std::string err_so_far() const;

private:
    std::FILE* out_file_ = nullptr;
    std::FILE* err_file_ = nullptr;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// A fixture file for the stand-in's --fixture, removed with the object.
class FixtureFile {
public:
    explicit FixtureFile(const std::string& content);
    ~FixtureFile();
    FixtureFile(const FixtureFile&) = delete;
    FixtureFile& operator=(const FixtureFile&) = delete;
    [[nodiscard]] std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

[[nodiscard]] OpenProjectConfig config_for(const StandinProcess& standin);
// A handle whose requests run on the shared blocking runner (run_blocking).
[[nodiscard]] OpenProjectHandle handle_for(const StandinProcess& standin);

// The stand-in's log entries whose path ends in `path_ending`, oldest first.
[[nodiscard]] std::vector<StandinRequest> requests_to(const StandinProcess& standin,
                                                      std::string_view path_ending);

[[nodiscard]] CivilDate day(const char* text);
[[nodiscard]] ExportRange range(const char* first_day, const char* last_day);

// The lines of `text`; a last line without a line break counts too.
[[nodiscard]] std::vector<std::string> lines_of(const std::string& text);
[[nodiscard]] size_t count_of(const std::string& text, std::string_view part);

// The application object of the test process, created once.
void ensure_core_application();

// Processes Qt events until `done` holds or `timeout` has passed; returns whether it holds.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A model on the test's thread that keeps every update it receives. `arrivals`, when set,
// records the model's tag for each update, to see the order across models.
class RecordingTimeEntriesModel : public QObject, public TimeEntriesReceiver {
public:
    explicit RecordingTimeEntriesModel(int tag = 0, std::vector<int>* arrivals = nullptr);
    ~RecordingTimeEntriesModel() override;
    void finish_reload(TimeEntriesUpdate update) override;
    [[nodiscard]] TimeEntriesModelHandle thread_handle() const { return guard_.thread_handle(); }

    std::vector<TimeEntriesUpdate> updates;

private:
    int tag_;
    std::vector<int>* arrivals_;
    ModelGuard<TimeEntriesReceiver> guard_;
};

class RecordingProtoInvoicesModel : public QObject, public ProtoInvoicesReceiver {
public:
    explicit RecordingProtoInvoicesModel(int tag = 0, std::vector<int>* arrivals = nullptr);
    ~RecordingProtoInvoicesModel() override;
    void finish_reload(ProtoInvoicesUpdate update) override;
    [[nodiscard]] ProtoInvoicesModelHandle thread_handle() const { return guard_.thread_handle(); }

    std::vector<ProtoInvoicesUpdate> updates;

private:
    int tag_;
    std::vector<int>* arrivals_;
    ModelGuard<ProtoInvoicesReceiver> guard_;
};

// `run_worker` on a channel and runtime of the test's own, so that a test can send requests,
// close the channel and wait until every task has ended.
class WorkerHarness {
public:
    explicit WorkerHarness(size_t runtime_threads, bool start_loop = true);
    ~WorkerHarness();
    WorkerHarness(const WorkerHarness&) = delete;
    WorkerHarness& operator=(const WorkerHarness&) = delete;

    void start_loop();
    // Blocks while the channel is full, like the models' sends.
    void send(WorkerRequest request);
    // Closes the channel and waits for the loop and for every task it started.
    void finish();

private:
    std::optional<ChannelSender<WorkerRequest>> sender_;
    std::optional<ChannelReceiver<WorkerRequest>> receiver_;
    std::unique_ptr<WorkerRuntime> runtime_;
    std::thread loop_;
};

// Sets CONFIG for one test and empties it again afterwards.
class ConfigurationScope {
public:
    explicit ConfigurationScope(std::optional<OpenProjectConfig> openproject);
    ~ConfigurationScope();
    ConfigurationScope(const ConfigurationScope&) = delete;
    ConfigurationScope& operator=(const ConfigurationScope&) = delete;
};

}  // namespace ferndocket::test
