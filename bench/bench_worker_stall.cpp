// What a request costs while its server accepts the connection and then never answers: 1,000
// requests stall on the OpenProject stand-in, each a task of the worker's runtime with its own
// client and connection. Figure: the peak resident set while they wait, less the resident set
// before, divided by 1,000. Target: at most 64 KB a waiting request. The threads of the runtime
// are counted too: a waiting request must not hold one.

#include "bench/worker_bench_support.hpp"
#include "gui/model_updates.hpp"
#include "gui/open_project_worker.hpp"
#include "tests/common/poll_until.hpp"
#include "tests/common/process_threads.hpp"
#include "tests/common/standin_process.hpp"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ferndocket;
using bench::CountingModel;
using bench::kYear;
using bench::status_kilobytes;

constexpr size_t kStalled = 1000;
constexpr double kTargetKilobytes = 64;

struct Figures {
    double kilobytes_per_request = 0;
    size_t threads_before = 0;
    size_t threads_waiting = 0;
    size_t pool = 0;
};

// The request task as the worker runs it, then counting its end.
asio::awaitable<void> request_task(SharedStore store, ProtoInvoicesModelHandle model,
                                   ExportRange range, std::atomic<size_t>& ended) {
    co_await handle_proto_invoices_request(std::move(store), std::move(model), range,
                                           CancellationToken());
    ++ended;
}

std::optional<Figures> measure(test::StandinProcess& standin, WorkerRuntime& runtime) {
    Figures figures;
    figures.pool = worker_runtime_threads();
    std::vector<std::unique_ptr<CountingModel>> models;
    for (size_t i = 0; i <= kStalled; ++i) models.push_back(std::make_unique<CountingModel>());
    std::vector<ProtoInvoicesModelHandle> handles;
    for (const auto& model : models) handles.push_back(model->thread_handle());
    const SharedStore store = create_store();
    std::atomic<size_t> ended{0};

    // One whole request first, so that what is made once (libcurl, OpenSSL, the runtime's
    // caches) is not counted.
    runtime.spawn(request_task(store, handles[kStalled], kYear, ended));
    if (!test::poll_until([&] { return ended == 1; }, std::chrono::seconds(60)))
        return std::nullopt;

    figures.threads_before = test::thread_count();
    const long before = status_kilobytes("VmRSS");
    bench::reset_peak_resident_set();
    standin.add_fault("time_entries:stall");
    for (size_t i = 0; i < kStalled; ++i) {
        runtime.spawn(request_task(store, handles[i], kYear, ended));
    }
    if (!test::poll_until([&] { return standin.held_connections() == kStalled; },
                          std::chrono::seconds(120))) {
        return std::nullopt;
    }
    figures.threads_waiting = test::thread_count();
    const long peak = status_kilobytes("VmHWM");
    figures.kilobytes_per_request = static_cast<double>(peak - before) / kStalled;

    standin.clear_faults();
    if (!test::poll_until([&] { return ended == kStalled + 1; }, std::chrono::seconds(120))) {
        return std::nullopt;
    }
    QCoreApplication::sendPostedEvents();
    return figures;
}

Figures g_figures;
test::StandinProcess* g_standin = nullptr;
WorkerRuntime* g_runtime = nullptr;

void BM_StalledRequests(benchmark::State& state) {
    for (auto _ : state) {
        const auto figures = [] {
            const bench::Silenced quiet(true);
            return measure(*g_standin, *g_runtime);
        }();
        if (!figures) {
            state.SkipWithError("the requests did not stall, or did not end once let go");
            break;
        }
        g_figures = *figures;
    }
    state.counters["kb_per_request"] = g_figures.kilobytes_per_request;
    state.counters["threads_waiting"] = static_cast<double>(g_figures.threads_waiting);
}
BENCHMARK(BM_StalledRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Each waiting request holds a socket; a thousand of them may pass a low default limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication application(argc, argv);

    auto standin = std::make_unique<test::StandinProcess>(
        std::vector<std::string>{"--generate", "30:4", "--log-limit", "10"});
    g_standin = standin.get();
    bench::configure_for(*standin);
    auto runtime = WorkerRuntime::start(worker_runtime_threads());
    if (!runtime) {
        std::fprintf(stderr, "the worker's runtime cannot start: %s\n", runtime.error().c_str());
        return 1;
    }
    g_runtime = runtime->get();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_figures.threads_waiting != 0) {
        const double kilobytes = g_figures.kilobytes_per_request;
        std::printf(
            "%zu stalled requests: %.1f KB each (peak resident set while they wait, less before); "
            "threads %zu before, %zu while they wait (pool of %zu); target at most %.0f KB: %s\n",
            kStalled, kilobytes, g_figures.threads_before, g_figures.threads_waiting,
            g_figures.pool, kTargetKilobytes, kilobytes <= kTargetKilobytes ? "held" : "MISSED");
    }
    runtime->reset();
    standin.reset();
    return 0;
}
