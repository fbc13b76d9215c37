// One proto-invoices request for a year of 10,000 time entries (pages of 100) over 1,000 work
// packages, served by the OpenProject stand-in, against the same requests sent by a bare libcurl
// loop over one reused connection: the transport floor. Target: the request takes at most 1.3
// times the floor. The request's progress lines go to /dev/null while it runs.

#include "bench/recording_reporter.hpp"
#include "gui/configuration.hpp"
#include "gui/model_updates.hpp"
#include "gui/open_project_worker.hpp"
#include "tests/common/standin_process.hpp"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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
    std::unique_ptr<test::StandinProcess> standin;
    std::unique_ptr<CountingModel> model;
    std::vector<std::string> targets;  // what one request asked for, in order
    size_t pages = 0;
};
Setup* g_setup = nullptr;

const ExportRange kYear{
    CivilDate{std::chrono::year(2024), std::chrono::January, std::chrono::day(1)},
    CivilDate{std::chrono::year(2024), std::chrono::December, std::chrono::day(31)}};

// Runs one request on `store`, its standard output sent to /dev/null.
void run_request(SharedStore store) {
    static const int null_fd = ::open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    handle_proto_invoices_request(std::move(store), g_setup->model->thread_handle(), kYear,
                                  CancellationToken());
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
}

void BM_ProtoInvoicesRequest(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh store, so that every work package is fetched; made and freed outside the
        // measurement, since the worker's store lives as long as the program.
        state.PauseTiming();
        SharedStore store = create_store();
        state.ResumeTiming();
        run_request(store);
        state.PauseTiming();
        store.reset();
        QCoreApplication::sendPostedEvents();
        const size_t entries = g_setup->model->entries;
        state.ResumeTiming();
        if (entries != 10'000) {
            state.SkipWithError("the request did not deliver its 10,000 entries");
            break;
        }
    }
    state.counters["requests"] = static_cast<double>(g_setup->targets.size());
}
BENCHMARK(BM_ProtoInvoicesRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

size_t append_body(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same URLs, one after another over one connection, each body read in full and dropped.
void BM_BareCurlLoop(benchmark::State& state) {
    const std::string origin = g_setup->standin->origin();
    const std::string credentials = "apikey:" + g_setup->standin->api_key();
    for (auto _ : state) {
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
                 curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                 status == 200;
            if (!ok) break;
            benchmark::DoNotOptimize(body);
        }
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("a request of the bare loop failed");
            break;
        }
    }
    state.counters["requests"] = static_cast<double>(g_setup->targets.size());
}
BENCHMARK(BM_BareCurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);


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
    {
        std::unique_lock lock(CONFIG.lock);
        auto base = Url::parse(setup.standin->base_url());
        CONFIG.value = MainConfiguration{
            OpenProjectConfig{*base, std::nullopt, setup.standin->api_key()}, {}, std::nullopt};
    }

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

    ferndocket::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto request = reporter.seconds.find("BM_ProtoInvoicesRequest");
    const auto floor = reporter.seconds.find("BM_BareCurlLoop");
    if (request != reporter.seconds.end() && floor != reporter.seconds.end()) {
        const double ratio = request->second / floor->second;
        std::printf(
            "request %.1f ms, bare libcurl loop %.1f ms: %.2fx the floor; target at most "
            "1.3x: %s\n",
            request->second * 1e3, floor->second * 1e3, ratio, ratio <= 1.3 ? "held" : "MISSED");
    }
    setup.model.reset();
    setup.standin.reset();
    curl_global_cleanup();
    return 0;
}
