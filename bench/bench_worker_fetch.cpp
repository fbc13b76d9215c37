// One proto-invoices request for a year of 10,000 time entries (pages of 100) over 1,000 work
// packages, run as a task on the worker's runtime and served by the OpenProject stand-in, against
// the same requests sent by a bare libcurl loop over one reused connection: the transport floor.
// Target: the request takes at most 1.3 times the floor, compared as the median of the ratios of
// pairs run back to back. The request's progress lines go to /dev/null while it runs.

#include "bench/worker_bench_support.hpp"
#include "gui/model_updates.hpp"
#include "gui/open_project_worker.hpp"
#include "tests/common/standin_process.hpp"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ferndocket;

// Receives the posted proto invoices; only counts them.
class CountingModel : public QObject, public ProtoInvoicesReceiver {
public:
    CountingModel() : guard_(static_cast<ProtoInvoicesReceiver*>(this), this) {}
    ~CountingModel() override { guard_.clear(); }
    void finish_reload(ProtoInvoicesUpdate update) override {
        entries = 0;
        for (const ProtoInvoice& group : update.rows) entries += group.entry_count;
    }
    [[nodiscard]] ProtoInvoicesModelHandle thread_handle() const { return guard_.thread_handle(); }
    size_t entries = 0;

private:
    ModelGuard<ProtoInvoicesReceiver> guard_;
};

struct Setup {
    std::unique_ptr<WorkerRuntime> runtime;
    std::unique_ptr<test::StandinProcess> standin;
    std::unique_ptr<CountingModel> model;
    std::vector<std::string> targets;  // what one request asked for, in order
    size_t pages = 0;
};
Setup* g_setup = nullptr;

// The request task as the worker runs it, then telling the waiting thread that it has ended.
asio::awaitable<void> request_task(SharedStore store, ProtoInvoicesModelHandle model,
                                   std::promise<void>& ended) {
    co_await handle_proto_invoices_request(std::move(store), std::move(model), bench::kYear,
                                           CancellationToken());
    ended.set_value();
}

// Runs one request on `store` on the worker's runtime, its standard output sent to /dev/null.
void run_request(SharedStore store) {
    const bench::Silenced quiet(false);
    std::promise<void> ended;
    g_setup->runtime->spawn(request_task(std::move(store), g_setup->model->thread_handle(), ended));
    ended.get_future().wait();
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One proto-invoices request on a fresh store, so that every work package is fetched; the store
// is made and freed outside the measurement, since the worker's store lives as long as the
// program. Returns the seconds the request took, or none when it did not deliver.
std::optional<double> time_request() {
    SharedStore store = create_store();
    const auto start = Clock::now();
    run_request(store);
    const double seconds = seconds_since(start);
    store.reset();
    QCoreApplication::sendPostedEvents();
    if (g_setup->model->entries != 10'000) return std::nullopt;
    g_setup->model->entries = 0;
    return seconds;
}

size_t append_body(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same URLs, one after another over one connection, each body read in full and dropped.
std::optional<double> time_bare_loop() {
    const std::string origin = g_setup->standin->origin();
    const std::string credentials = "apikey:" + g_setup->standin->api_key();
    const auto start = Clock::now();
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    bool ok = true;
    for (const std::string& target : g_setup->targets) {
        const std::string url = origin + target;
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        long status = 0;
        ok = curl_easy_perform(curl) == CURLE_OK &&
             curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        if (!ok) break;
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(curl);
    if (!ok) return std::nullopt;
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Comparison {
    std::vector<double> request;
    std::vector<double> floor;
    std::vector<double> ratio;  // of each pair
};
Comparison g_comparison;

// The request and the floor in pairs, taking turns which goes first: both then meet the same
// state of the machine, which a shared or busy machine changes from one second to the next.
// The time reported per iteration is the request's.
void BM_RequestAgainstFloor(benchmark::State& state) {
    for (auto _ : state) {
        const bool floor_first = state.iterations() % 2 == 0;
        std::optional<double> floor = floor_first ? time_bare_loop() : std::nullopt;
        const std::optional<double> request = time_request();
        if (!floor_first) floor = time_bare_loop();
        if (!request) {
            state.SkipWithError("the request did not deliver its 10,000 entries");
            break;
        }
        if (!floor) {
            state.SkipWithError("a request of the bare loop failed");
            break;
        }
        state.SetIterationTime(*request);
        g_comparison.request.push_back(*request);
        g_comparison.floor.push_back(*floor);
        g_comparison.ratio.push_back(*request / *floor);
    }
    if (!g_comparison.ratio.empty()) {
        state.counters["requests"] = static_cast<double>(g_setup->targets.size());
        state.counters["floor_ms"] = median(g_comparison.floor) * 1e3;
        state.counters["ratio"] = median(g_comparison.ratio);
    }
}
BENCHMARK(BM_RequestAgainstFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(11);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication application(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    Setup setup;
    g_setup = &setup;
    setup.standin = std::make_unique<test::StandinProcess>(std::vector<std::string>{
        "--generate", "10000:1000", "--page-size", "100", "--log-limit", "1000000"});
    setup.model = std::make_unique<CountingModel>();
    auto runtime = WorkerRuntime::start(worker_runtime_threads());
    if (!runtime) {
        std::fprintf(stderr, "the worker's runtime cannot start: %s\n", runtime.error().c_str());
        return 1;
    }
    setup.runtime = std::move(*runtime);
    bench::configure_for(*setup.standin);

    // One request first, to learn its URLs and to warm up both sides.
    setup.standin->clear_requests();
    run_request(create_store());
    for (const test::StandinRequest& request : setup.standin->requests()) {
        setup.targets.push_back(request.target);
        if (request.path.ends_with("/time_entries")) ++setup.pages;
    }
    setup.standin->clear_requests();
    std::printf("one request: %zu pages of time entries, %zu work packages\n", setup.pages,
                setup.targets.size() - setup.pages);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!g_comparison.ratio.empty()) {
        const double ratio = median(g_comparison.ratio);
        const auto [lowest, highest] =
            std::minmax_element(g_comparison.ratio.begin(), g_comparison.ratio.end());
        std::printf(
            "request %.1f ms, bare libcurl loop %.1f ms (medians of %zu pairs): %.2fx the floor "
            "(pairs %.2fx to %.2fx); target at most 1.3x: %s\n",
            median(g_comparison.request) * 1e3, median(g_comparison.floor) * 1e3,
            g_comparison.ratio.size(), ratio, *lowest, *highest, ratio <= 1.3 ? "held" : "MISSED");
    }
    setup.runtime.reset();
    setup.model.reset();
    setup.standin.reset();
    curl_global_cleanup();
    return 0;
}
