#pragma once
// What the worker benchmarks share: the year they ask for, a model that counts its updates, the
// process's memory figures, their configuration, quiet while the worker prints its progress, and
// the set-up of benchmarks that run one request at a time.

#include "gui/configuration.hpp"
#include "gui/model_updates.hpp"
#include "gui/open_project_worker.hpp"
#include "tests/common/poll_until.hpp"
#include "tests/common/standin_process.hpp"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferndocket::bench {

inline const ExportRange kYear{
    CivilDate{std::chrono::year(2024), std::chrono::January, std::chrono::day(1)},
    CivilDate{std::chrono::year(2024), std::chrono::December, std::chrono::day(31)}};

// Receives posted proto invoices; only counts them.
class CountingModel : public QObject, public ProtoInvoicesReceiver {
public:
    CountingModel() : guard_(static_cast<ProtoInvoicesReceiver*>(this), this) {}
    ~CountingModel() override { guard_.clear(); }
    void finish_reload(ProtoInvoicesUpdate) override { ++updates; }
    [[nodiscard]] ProtoInvoicesModelHandle thread_handle() const { return guard_.thread_handle(); }
    std::size_t updates = 0;

private:
    ModelGuard<ProtoInvoicesReceiver> guard_;
};

// A line of /proc/self/status in kilobytes, such as "VmRSS" or "VmHWM"; -1 when it is missing.
inline long status_kilobytes(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return -1;
}

// Lets the peak resident set (VmHWM) start again from the resident set of now.
inline void reset_peak_resident_set() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CONFIG pointing at the stand-in, without export ranges or export settings.
inline void configure_for(const test::StandinProcess& standin) {
    std::unique_lock lock(CONFIG.lock);
    auto base = Url::parse(standin.base_url());
    CONFIG.value = MainConfiguration{
        OpenProjectConfig{*base, std::nullopt, standin.api_key()}, {}, std::nullopt};
}

// Sends standard output, and standard error too when asked, to /dev/null while it lives.
class Silenced {
public:
    explicit Silenced(bool standard_error) : standard_error_(standard_error) {
        static const int null_fd = ::open("/dev/null", O_WRONLY);
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(STDOUT_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        if (standard_error_) {
            saved_err_ = ::dup(STDERR_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
    }
    ~Silenced() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::close(saved_out_);
        if (standard_error_) {
            ::dup2(saved_err_, STDERR_FILENO);
            ::close(saved_err_);
        }
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    bool standard_error_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// What the benchmarks of one request at a time share: the stand-in with a little data, CONFIG
// pointing at it, the worker's runtime, a store and a model that counts its updates.
struct OneRequestAtATime {
    std::unique_ptr<test::StandinProcess> standin;
    std::unique_ptr<WorkerRuntime> runtime;
    CountingModel model;
    SharedStore store = create_store();

    // Starts the stand-in and the runtime and runs one whole request, so that what is made once
    // (libcurl, the runtime's caches, the store) is not counted later. False, with a message on
    // standard error, when that failed.
    bool start() {
        standin = std::make_unique<test::StandinProcess>(
            std::vector<std::string>{"--generate", "30:4", "--log-limit", "10"});
        configure_for(*standin);
        auto started = WorkerRuntime::start(worker_runtime_threads());
        if (!started) {
            std::fprintf(stderr, "the worker's runtime cannot start: %s\n",
                         started.error().c_str());
            return false;
        }
        runtime = std::move(*started);
        bool delivered = false;
        {
            const Silenced quiet(true);
            delivered = run_request() && model.updates == 1;
        }
        if (!delivered) std::fprintf(stderr, "the first request did not deliver\n");
        return delivered;
    }

    // One proto-invoices request for kYear as the worker runs it, a task of the runtime, waited
    // for to its end; false when it did not end within a minute. What it posted is delivered
    // after.
    bool run_request() {
        // Shared with the task, which may outlive the wait.
        const auto ended = std::make_shared<std::atomic<bool>>(false);
        runtime->spawn([](SharedStore store, ProtoInvoicesModelHandle model,
                          std::shared_ptr<std::atomic<bool>> ended) -> asio::awaitable<void> {
            co_await handle_proto_invoices_request(std::move(store), std::move(model), kYear,
                                                   CancellationToken());
            *ended = true;
        }(store, model.thread_handle(), ended));
        const bool done = test::poll_until([&] { return ended->load(); }, std::chrono::seconds(60));
        QCoreApplication::sendPostedEvents();
        return done;
    }

    // Runs one request that must fail, with its output sent to /dev/null, and gives by how many
    // KiB the peak resident set while it ran exceeded the resident set before; none when the
    // request did not end or posted rows.
    std::optional<long> growth_of_failing_request() {
        const Silenced quiet(true);
        const long before = status_kilobytes("VmRSS");
        reset_peak_resident_set();
        const std::size_t updates_before = model.updates;
        if (!run_request() || model.updates != updates_before) return std::nullopt;
        return status_kilobytes("VmHWM") - before;
    }

    // The runtime ends before the stand-in, which its requests may still be talking to.
    ~OneRequestAtATime() {
        runtime.reset();
        standin.reset();
    }
};

// The set-up that the benchmarks of one request at a time run against, while they run.
inline OneRequestAtATime*& one_request_setup() {
    static OneRequestAtATime* setup = nullptr;
    return setup;
}

// The main of a program of benchmarks of one request at a time: starts their set-up, gives the
// stand-in `fault` when there is one, and runs the benchmarks. The program's exit code.
inline int run_one_request_benchmarks(int argc, char** argv, const char* fault = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication application(argc, argv);
    OneRequestAtATime setup;
    if (!setup.start()) return 1;
    if (fault != nullptr) setup.standin->add_fault(fault);
    one_request_setup() = &setup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    one_request_setup() = nullptr;
    return 0;
}

// Runs `state`'s loop, a request that must fail each turn, and gives the growth of each (see
// growth_of_failing_request); skips the benchmark at a request that did not fail as it should.
inline std::vector<long> growths_of_failing_requests(benchmark::State& state) {
    std::vector<long> growths;
    for (auto _ : state) {
        const std::optional<long> growth = one_request_setup()->growth_of_failing_request();
        if (!growth) {
            state.SkipWithError("the request did not end, or it posted rows");
            break;
        }
        growths.push_back(*growth);
    }
    return growths;
}

}  // namespace ferndocket::bench
