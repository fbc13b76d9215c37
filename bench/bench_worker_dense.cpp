// What reading an answer costs whatever its shape: the OpenProject stand-in answers the first
// page of time entries with a body of 63 MiB, just under the client's bound, made of the
// smallest pieces of one shape (the stand-in's dense fault): collections whose elements are
// dense with numbers, empty strings, arrays, objects or nulls, one long string, one object of
// empty keys, arrays nested to the limit, all with status 200 and application/hal+json; and
// with status 500 a body of control characters and one of malformed bytes, whose report quotes
// the text. The request runs as a task of the worker's runtime and must fail. Figure, for each
// shape: the peak resident set while the request runs, less the resident set before, as a
// multiple of the body; the largest of three requests. Target: at most 3x, the received body
// included.

#include "bench/worker_bench_support.hpp"
#include "openproject/http_client.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace ferndocket;

constexpr size_t kBodyBytes = kMaxResponseBodyBytes - (size_t{1} << 20);
constexpr double kTargetMultiple = 3;

struct Shape {
    const char* name;
    const char* fault;  // the keys of the stand-in's fault
};

constexpr Shape kShapes[] = {
    {"numbers", "dense=numbers"},
    {"empty strings", "dense=strings"},
    {"arrays", "dense=arrays"},
    {"objects", "dense=objects"},
    {"nulls", "dense=nulls"},
    {"one long string", "dense=string"},
    {"empty keys", "dense=keys"},
    {"nesting to the limit", "dense=nesting"},
    {"500, control characters", "status=500,dense=controls"},
    {"500, malformed bytes", "status=500,dense=malformed"},
};
constexpr size_t kShapeCount = std::size(kShapes);

// By shape, the growth of each request as a multiple of the body.
std::vector<double> g_multiples[kShapeCount];

void BM_DenseAnswer(benchmark::State& state) {
    const auto shape = static_cast<size_t>(state.range(0));
    state.SetLabel(kShapes[shape].name);
    test::StandinProcess& standin = *bench::one_request_setup()->standin;
    standin.clear_faults();
    standin.add_fault("time_entries:" + std::string(kShapes[shape].fault) +
                      ",dense-bytes=" + std::to_string(kBodyBytes));
    for (const long growth : bench::growths_of_failing_requests(state)) {
        g_multiples[shape].push_back(static_cast<double>(growth) * 1024 / kBodyBytes);
    }
    if (!g_multiples[shape].empty()) {
        state.counters["multiple"] =
            *std::max_element(g_multiples[shape].begin(), g_multiples[shape].end());
    }
}
BENCHMARK(BM_DenseAnswer)
    ->DenseRange(0, static_cast<int>(kShapeCount) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (const int code = bench::run_one_request_benchmarks(argc, argv); code != 0) return code;

    for (size_t shape = 0; shape < kShapeCount; ++shape) {
        const std::vector<double>& multiples = g_multiples[shape];
        if (multiples.empty()) continue;
        const double multiple = *std::max_element(multiples.begin(), multiples.end());
        std::printf(
            "answer of %.0f MiB, %s: the resident set grew by at most %.2fx the body while the "
            "request ran (%zu requests); target at most %.0fx: %s\n",
            static_cast<double>(kBodyBytes) / (1 << 20), kShapes[shape].name, multiple,
            multiples.size(), kTargetMultiple, multiple <= kTargetMultiple ? "held" : "MISSED");
    }
    return 0;
}
