#include "tests/gui/worker_test_support.hpp"

#include <QCoreApplication>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace ferndocket::test {
namespace {

// Proxies of the machine running the tests must not divert requests to 127.0.0.1. Cleared before
// main, while the process has no other thread, since the worker reads the environment.
[[maybe_unused]] const bool kProxiesCleared = [] {
    // Each name is removed whether or not it is set; unsetenv on an absent name is not an error.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
        ::unsetenv(name);
    }
    return true;
}();

// Reads without moving the file's offset: the captured descriptor shares it, and a write that
// comes while the file is read must still land at the end, not where the reading left it.
std::string read_all(std::FILE* file) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t read =
            ::pread(::fileno(file), buffer, sizeof buffer, static_cast<off_t>(text.size()));
        // A read interrupted by a signal is retried at the same offset rather than taken as the
        // end.
        if (read < 0 && errno == EINTR) continue;
        // Zero means the end of the file; any other error also ends the read with what was
        // gathered so far.
        if (read <= 0) return text;
        text.append(buffer, static_cast<size_t>(read));
    }
}

}  // namespace

OutputCapture::OutputCapture() {
    // Flushing first sends text already buffered in stdio to the original destinations instead of
    // into the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    out_file_ = std::tmpfile();
    err_file_ = std::tmpfile();
    // On failure nothing has been redirected yet, so the process output stays untouched.
    if (out_file_ == nullptr || err_file_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(out_file_), STDOUT_FILENO);
    ::dup2(::fileno(err_file_), STDERR_FILENO);
}

OutputCapture::~OutputCapture() {
    // A negative saved descriptor means stop already ran, so the descriptors are not restored or
    // closed twice.
    if (saved_out_ >= 0) (void)stop();
    std::fclose(out_file_);
    std::fclose(err_file_);
}

OutputCapture::Text OutputCapture::stop() {
    // Flushing before the descriptors are switched back makes buffered stdout text land in the
    // file rather than on the terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    // Marking both descriptors as -1 is what lets the destructor tell that the capture has ended.
    saved_out_ = saved_err_ = -1;
    return Text{read_all(out_file_), read_all(err_file_)};
}

std::string OutputCapture::err_so_far() const {
    std::fflush(stderr);
    return read_all(err_file_);
}

FixtureFile::FixtureFile(const std::string& content) {
    static std::atomic<int> counter{0};
    // The process id and a per-process counter keep names distinct across concurrent test
    // processes and across objects in one process; for example, the third fixture in process 4242
    // is "ferndocket-worker-fixture-4242-2.json".
    path_ = std::filesystem::temp_directory_path() /
            ("ferndocket-worker-fixture-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter++) + ".json");
    std::ofstream(path_) << content;
}

FixtureFile::~FixtureFile() {
    std::filesystem::remove(path_);
}

OpenProjectConfig config_for(const StandinProcess& standin) {
    auto base = Url::parse(standin.base_url());
    if (!base) throw std::runtime_error("bad base URL " + standin.base_url());
    return OpenProjectConfig{*base, std::nullopt, standin.api_key()};
}

OpenProjectHandle handle_for(const StandinProcess& standin) {
    auto handle = create_handle(config_for(standin), blocking_runner().executor());
    if (!handle) throw std::runtime_error("create_handle: " + handle.error());
    return std::move(*handle);
}

std::vector<StandinRequest> requests_to(const StandinProcess& standin,
                                        std::string_view path_ending) {
    std::vector<StandinRequest> found;
    // Matching entries are moved out of the range that requests() yields, in that range's order.
    for (StandinRequest& request : standin.requests()) {
        if (request.path.ends_with(path_ending)) found.push_back(std::move(request));
    }
    return found;
}

CivilDate day(const char* text) {
    auto parsed = parse_civil_date(text);
    if (!parsed) throw std::runtime_error(std::string("bad date ") + text);
    return *parsed;
}

ExportRange range(const char* first_day, const char* last_day) {
    return ExportRange{day(first_day), day(last_day)};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // For example, "a\n\nb" gives {"a", "", "b"}, while "a\n" gives only {"a"}, since a final line
    // break opens no empty line; "" gives no lines.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

size_t count_of(const std::string& text, std::string_view part) {
    size_t count = 0;
    // The search resumes one past each match, so overlapping matches count: "aaa" holds "aa"
    // twice. An empty part matches at every position, counting size()+1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

void ensure_core_application() {
    if (QCoreApplication::instance() != nullptr) return;
    // Qt keeps references to argc and argv, so they are static to outlive the application object.
    static int argc = 1;
    static char name[] = "gui_worker_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives until the process ends
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is checked before the deadline each time, so a condition that holds right at the
    // timeout still returns true.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Events are handled for at most 10 ms per round, then a short sleep keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

RecordingTimeEntriesModel::RecordingTimeEntriesModel(int tag, std::vector<int>* arrivals)
    : tag_(tag), arrivals_(arrivals), guard_(static_cast<TimeEntriesReceiver*>(this), this) {}

RecordingTimeEntriesModel::~RecordingTimeEntriesModel() {
    guard_.clear();
}

void RecordingTimeEntriesModel::finish_reload(TimeEntriesUpdate update) {
    updates.push_back(std::move(update));
    // The tag is appended after the update is stored, so arrivals lists the models in the order
    // their updates came in.
    if (arrivals_ != nullptr) arrivals_->push_back(tag_);
}

RecordingProtoInvoicesModel::RecordingProtoInvoicesModel(int tag, std::vector<int>* arrivals)
    : tag_(tag), arrivals_(arrivals), guard_(static_cast<ProtoInvoicesReceiver*>(this), this) {}

RecordingProtoInvoicesModel::~RecordingProtoInvoicesModel() {
    guard_.clear();
}

void RecordingProtoInvoicesModel::finish_reload(ProtoInvoicesUpdate update) {
    updates.push_back(std::move(update));
    if (arrivals_ != nullptr) arrivals_->push_back(tag_);
}

WorkerHarness::WorkerHarness(size_t runtime_threads, bool start) {
    // With start set to false, requests queue in this channel, up to its capacity, until
    // start_loop runs.
    auto [sender, receiver] = make_bounded_channel<WorkerRequest>(WORKER_CHANNEL_CAPACITY);
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
    auto runtime = WorkerRuntime::start(runtime_threads);
    if (!runtime) throw std::runtime_error("runtime: " + runtime.error());
    runtime_ = std::move(*runtime);
    if (start) start_loop();
}

WorkerHarness::~WorkerHarness() {
    finish();
}

void WorkerHarness::start_loop() {
    // The receiver moves into the thread, and the emptied optional is reset, so start_loop needs
    // the receiver still held and runs once.
    loop_ = std::thread([this, receiver = std::move(*receiver_)]() mutable {
        run_worker(std::move(receiver), *runtime_);
    });
    receiver_.reset();
}

void WorkerHarness::send(WorkerRequest request) {
    // Any truthy result of the channel's send is treated as the worker having gone, and throws.
    if (sender_->send(std::move(request))) throw std::runtime_error("the worker is gone");
}

void WorkerHarness::finish() {
    // Dropping the sender closes the channel, which lets run_worker's loop end; the receiver is
    // dropped too, for a loop that never started.
    sender_.reset();
    receiver_.reset();
    if (loop_.joinable()) loop_.join();
    // The runtime is joined after the loop, so that tasks the loop started before it ended are
    // waited for.
    if (runtime_) runtime_->join();
}

ConfigurationScope::ConfigurationScope(std::optional<OpenProjectConfig> openproject) {
    // CONFIG is written under its lock in exclusive mode, both when set and when emptied.
    std::unique_lock lock(CONFIG.lock);
    CONFIG.value = MainConfiguration{std::move(openproject), {}, std::nullopt};
}

ConfigurationScope::~ConfigurationScope() {
    std::unique_lock lock(CONFIG.lock);
    CONFIG.value.reset();
}

}  // namespace ferndocket::test
