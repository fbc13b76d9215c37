// Decoding a page of 1,000 time entries into typed records, against RapidJSON's own DOM parse of
// the same bytes. Target: the typed decoding takes at most 1.2 times as long as the DOM parse.

#include "bench/recording_reporter.hpp"
#include "openproject/record_readers.hpp"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// A page as the server sends it, with the links and members that a real time entry carries.
std::string generate_page(size_t count) {
    // The header counts only describe the page: for count 1000, total is 3000 and count and
    // pageSize are 1000. The reader gets the same envelope members a real collection has. Only the
    // elements array decides how many records come out.
    std::string page = R"({"_type":"Collection","total":)" + std::to_string(count * 3) +
                       R"(,"count":)" + std::to_string(count) + R"(,"pageSize":)" +
                       std::to_string(count) + R"(,"offset":2,"_embedded":{"elements":[)";
    // Entry i gets id 100000 + i, a day from 10 to 27 and a work package from 800 to 839. For i =
    // 25 that is id 100025, spentOn 2024-01-17 and work package 825.
    for (size_t i = 0; i < count; ++i) {
        const std::string id = std::to_string(100000 + i);
        const std::string day = std::to_string(10 + i % 18);
        const std::string package = std::to_string(800 + i % 40);
        // A comma goes before every element but the first, so the array stays valid JSON for any
        // count, including one.
        if (i > 0) page += ',';
        page +=
            R"({"_type":"TimeEntry","id":)" + id +
            R"(,"ongoing":false,"comment":{"format":"plain","raw":"Streudienst Parkplatz Süd )" +
            id +
            R"(","html":"<p class=\"op-uc-p\">Streudienst Parkplatz Süd</p>"},)"
            R"("spentOn":"2024-01-)" +
            day +
            R"(","hours":"PT7H30M","startTime":null,"endTime":null,)"
            R"("createdAt":"2024-01-)" +
            day + R"(T16:02:11.123Z","updatedAt":"2024-01-)" + day +
            R"(T17:00:00+01:00","_links":{)"
            R"("self":{"href":"/api/v3/time_entries/)" +
            id +
            R"("},)"
            R"("updateImmediately":{"href":"/api/v3/time_entries/)" +
            id + R"(","method":"patch"},"delete":{"href":"/api/v3/time_entries/)" + id +
            R"(","method":"delete"},"schema":{"href":"/api/v3/time_entries/schema"},)"
            R"("project":{"href":"/api/v3/projects/12","title":"Bauhof"},)"
            R"("workPackage":{"href":"/api/v3/work_packages/)" +
            package +
            R"(","title":"Winterdienst Nord"},)"
            R"("user":{"href":"/api/v3/users/5","title":"Erika Mustermann"},)"
            R"("activity":{"href":"/api/v3/time_entries/activities/3","title":"Winterdienst"},)"
            R"("customField2":{"href":null}}})";
    }
    page += R"(]},"_links":{"self":{"href":"/api/v3/time_entries?offset=2&pageSize=1000"}}})";
    return page;
}

const std::string& page() {
    // A function-local static builds the page once, on first use, outside any timed loop. Both
    // benchmarks and the size printed by main therefore see the very same bytes.
    static const std::string text = generate_page(1000);
    return text;
}

void BM_ReadCollection(benchmark::State& state) {
    const std::string& body = page();
    for (auto _ : state) {
        // Checking for exactly 1000 elements on every iteration keeps a read that drops or stops
        // early from passing as a fast one.
        auto collection = ferndocket::read_collection(body);
        if (!collection || collection->_embedded.elements.size() != 1000) {
            state.SkipWithError("the page did not read");
            break;
        }
        benchmark::DoNotOptimize(collection);
    }
    // Iterations times the body size lets the report show throughput in bytes per second next to
    // the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadCollection)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonDomParse(benchmark::State& state) {
    const std::string& body = page();
    for (auto _ : state) {
        // The document is declared inside the loop, so each iteration pays for building and
        // freeing the DOM, as the typed read pays for its fresh collection.
        rapidjson::Document document;
        document.Parse(body.data(), body.size());
        if (document.HasParseError()) {
            state.SkipWithError("the page did not parse");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RapidJsonDomParse)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("page of 1000 time entries: %zu bytes\n", page().size());
    ferndocket::bench::RecordingReporter reporter;
    // The reporter keeps each benchmark's time in seconds under its name, which main looks up
    // below.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto typed = reporter.seconds.find("BM_ReadCollection");
    const auto dom = reporter.seconds.find("BM_RapidJsonDomParse");
    // A benchmark left out by a filter, or skipped with an error, has no entry. Then no ratio is
    // printed and the exit code stays 0.
    if (typed == reporter.seconds.end() || dom == reporter.seconds.end()) return 0;
    // For example, 1.1 ms typed over 1.0 ms DOM gives 1.10, which holds the 1.2 target.
    const double ratio = typed->second / dom->second;
    std::printf(
        "typed decoding %.1f us, DOM parse %.1f us: %.2fx the DOM parse; target at most 1.2x: "
        "%s\n",
        typed->second * 1e6, dom->second * 1e6, ratio, ratio <= 1.2 ? "held" : "MISSED");
    return 0;
}
