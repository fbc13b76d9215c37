// What an answer without end costs while a request reads it: the OpenProject stand-in answers
// the first page of time entries with status 200, application/hal+json and a chunked body that
// never ends, as a stream, a broken proxy or a hostile server might. The request runs as a task
// of the worker's runtime and must fail once the body passes the client's bound. Figure: the
// peak resident set while the request runs, less the resident set before, the largest of five
// requests. Target: at most twice the bound on a response body.

#include "bench/worker_bench_support.hpp"
#include "openproject/http_client.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace ferndocket;

constexpr double kBoundMebibytes = static_cast<double>(kMaxResponseBodyBytes) / (1 << 20);
constexpr double kTargetMebibytes = 2 * kBoundMebibytes;

std::vector<double> g_growth_mebibytes;

void BM_EndlessAnswer(benchmark::State& state) {
    for (const long growth : bench::growths_of_failing_requests(state)) {
        g_growth_mebibytes.push_back(static_cast<double>(growth) / 1024);
    }
    if (!g_growth_mebibytes.empty()) {
        state.counters["growth_mib"] =
            *std::max_element(g_growth_mebibytes.begin(), g_growth_mebibytes.end());
    }
}
BENCHMARK(BM_EndlessAnswer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (const int code = bench::run_one_request_benchmarks(argc, argv, "time_entries:endless");
        code != 0) {
        return code;
    }

    if (!g_growth_mebibytes.empty()) {
        const double growth =
            *std::max_element(g_growth_mebibytes.begin(), g_growth_mebibytes.end());
        std::printf(
            "answer without end: the resident set grew by at most %.1f MiB while the request ran "
            "(%zu requests; bound on a body %.0f MiB); target at most %.0f MiB: %s\n",
            growth, g_growth_mebibytes.size(), kBoundMebibytes, kTargetMebibytes,
            growth <= kTargetMebibytes ? "held" : "MISSED");
    }
    return 0;
}
