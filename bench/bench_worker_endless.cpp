// What an answer without end costs while a request reads it: the OpenProject stand-in answers
// the first page of time entries with status 200, application/hal+json and a chunked body that
// never ends, as a stream, a broken proxy or a hostile server might. The request runs as a task
// of the worker's runtime and must fail once the body passes the client's bound. Figure: the
// peak resident set while the request runs, less the resident set before, the largest of five
// requests. Target: at most twice the bound on a response body.

#include "bench/worker_bench_support.hpp"
#include "gui/model_updates.hpp"
#include "gui/open_project_worker.hpp"
#include "openproject/http_client.hpp"
#include "tests/common/poll_until.hpp"
#include "tests/common/standin_process.hpp"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ferndocket;
using bench::CountingModel;

constexpr double kBoundMebibytes = static_cast<double>(kMaxResponseBodyBytes) / (1 << 20);
constexpr double kTargetMebibytes = 2 * kBoundMebibytes;

// The request task as the worker runs it, then counting its end.
asio::awaitable<void> request_task(SharedStore store, ProtoInvoicesModelHandle model,
                                   std::atomic<size_t>& ended) {
    co_await handle_proto_invoices_request(std::move(store), std::move(model), bench::kYear,
                                           CancellationToken());
    ++ended;
}

struct Setup {
    std::unique_ptr<test::StandinProcess> standin;
    std::unique_ptr<WorkerRuntime> runtime;
    CountingModel model;
    SharedStore store = create_store();
};
Setup* g_setup = nullptr;

std::vector<double> g_growth_mebibytes;

// Runs one request to its end; false when it did not end within a minute.
bool run_request() {
    std::atomic<size_t> ended{0};
    g_setup->runtime->spawn(request_task(g_setup->store, g_setup->model.thread_handle(), ended));
    const bool done = test::poll_until([&] { return ended == 1; }, std::chrono::seconds(60));
    QCoreApplication::sendPostedEvents();
    return done;
}

void BM_EndlessAnswer(benchmark::State& state) {
    for (auto _ : state) {
        const bench::Silenced quiet(true);
        const long before = bench::status_kilobytes("VmRSS");
        bench::reset_peak_resident_set();
        const size_t updates_before = g_setup->model.updates;
        if (!run_request() || g_setup->model.updates != updates_before) {
            state.SkipWithError("the request did not end, or it posted rows");
            break;
        }
        const long peak = bench::status_kilobytes("VmHWM");
        g_growth_mebibytes.push_back(static_cast<double>(peak - before) / 1024);
    }
    if (!g_growth_mebibytes.empty()) {
        state.counters["growth_mib"] =
            *std::max_element(g_growth_mebibytes.begin(), g_growth_mebibytes.end());
    }
}
BENCHMARK(BM_EndlessAnswer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication application(argc, argv);

    Setup setup;
    g_setup = &setup;
    setup.standin = std::make_unique<test::StandinProcess>(
        std::vector<std::string>{"--generate", "30:4", "--log-limit", "10"});
    bench::configure_for(*setup.standin);
    auto runtime = WorkerRuntime::start(worker_runtime_threads());
    if (!runtime) {
        std::fprintf(stderr, "the worker's runtime cannot start: %s\n", runtime.error().c_str());
        return 1;
    }
    setup.runtime = std::move(*runtime);

    // One whole request first, so that what is made once (libcurl, the runtime's caches, the
    // store) is not counted.
    bool warmed_up = false;
    {
        const bench::Silenced quiet(true);
        warmed_up = run_request() && setup.model.updates == 1;
    }
    if (!warmed_up) {
        std::fprintf(stderr, "the first request did not deliver\n");
        return 1;
    }
    setup.standin->add_fault("time_entries:endless");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!g_growth_mebibytes.empty()) {
        const double growth =
            *std::max_element(g_growth_mebibytes.begin(), g_growth_mebibytes.end());
        std::printf(
            "answer without end: the resident set grew by at most %.1f MiB while the request ran "
            "(%zu requests; bound on a body %.0f MiB); target at most %.0f MiB: %s\n",
            growth, g_growth_mebibytes.size(), kBoundMebibytes, kTargetMebibytes,
            growth <= kTargetMebibytes ? "held" : "MISSED");
    }
    setup.runtime.reset();
    setup.standin.reset();
    return 0;
}
