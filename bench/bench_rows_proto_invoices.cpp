// Building the time-entry rows and the proto invoices of a one-month export range: 10,000 time
// entries in the range, out of a store of 100,000 entries over 1,000 work packages. Targets: rows
// in under 20 ms, proto invoices in under 25 ms, the process with the whole store under 200 MB
// resident (peak, as getrusage reports it).

#include "bench/recording_reporter.hpp"
#include "gui/open_project_store.hpp"
#include "gui/proto_invoices.hpp"
#include "gui/time_entry.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace ferndocket;

constexpr size_t kEntries = 100'000;
constexpr size_t kWorkPackages = 1'000;
constexpr unsigned kMonths = 10;  // 10,000 entries in each of January to October

constexpr std::array kUsers = {
    "Jana Beispiel", "Günter Groß",   "Anna Müller",   "Ömer Yıldız",    "Katrin Schröder",
    "Jürgen Weiß",   "Björn Schäfer", "Sabine Köhler", "Dietmar Rößler", "Erika Mustermann"};
constexpr std::array kActivities = {
    "Straßenunterhaltung",   "Grünpflege", "Winterdienst",   "Fahrdienst", "Verwaltung",
    "Reparatur und Wartung", "Reinigung",  "Rufbereitschaft"};
constexpr std::array kProjects = {"Bauhof", "Grünflächenamt", "Verwaltung Bauhof", "Straßenbau",
                                  "Friedhofsverwaltung"};
constexpr std::array kSubjects = {"Grünschnitt abfahren",
                                  "Materialtransport",
                                  "Schulung Arbeitssicherheit",
                                  "Bankettpflege Kreisstraßen",
                                  "Streudienst Parkplatz Süd",
                                  "Spielplatzkontrolle",
                                  "Umzug Bürgeramt",
                                  "Hecke schneiden Friedhof"};

long resident_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

OpenProjectLink link(std::string href, std::optional<std::string> title = std::nullopt) {
    OpenProjectLink result;
    result.href = std::move(href);
    result.title = std::move(title);
    return result;
}

// A work package as the server describes one, with the links and extra members a real one has.
OpenProjectWorkPackage make_work_package(uint64_t id) {
    OpenProjectWorkPackage package;
    package.id = id;
    package.subject = std::string(kSubjects[id % kSubjects.size()]) + " " + std::to_string(id);
    package.description = FormattableText{TextFormat::Markdown, "Auftrag vom Fachbereich",
                                          "<p>Auftrag vom Fachbereich</p>"};
    package.labor_costs = EuroCent{123456};
    package.overall_costs = EuroCent{123456};
    package.created_at = *parse_rfc3339_timestamp("2024-01-02T08:00:00Z");
    package.updated_at = *parse_rfc3339_timestamp("2024-06-02T08:00:00Z");
    package._links.package_type = link("/api/v3/types/1", "Aufgabe");
    package._links.status = link("/api/v3/statuses/7", "In Bearbeitung");
    package._links.priority = link("/api/v3/priorities/8", "Normal");
    package._links.project = link("/api/v3/projects/3", "Bauhof");
    const std::string self = "/api/v3/work_packages/" + std::to_string(id);
    package._links.custom_fields.emplace("self", link(self, package.subject));
    package._links.custom_fields.emplace("activities", link(self + "/activities"));
    package._links.custom_fields.emplace("author", link("/api/v3/users/5", "Erika Mustermann"));
    package._links.custom_fields.emplace("assignee", link("/api/v3/users/9", "Jana Beispiel"));
    const std::string reference =
        id % 10 == 0  ? "intern"
        : id % 3 == 0 ? "67510.51000/" + std::to_string(id % 40)
                      : "5" + std::to_string(1000 + id % 200) + ".6" + std::to_string(id % 7);
    package._links.custom_fields.emplace("customField4",
                                         link("/api/v3/custom_options/" + std::to_string(id),
                                              reference + " Leistungen " + package.subject));
    package.extra.emplace("lockVersion", JsonValue{JsonNumber{"3"}});
    package.extra.emplace("startDate", JsonValue{std::string("2024-01-02")});
    package.extra.emplace("percentageDone", JsonValue{JsonNumber{"40"}});
    return package;
}

OpenProjectTimeEntry make_time_entry(uint64_t id) {
    OpenProjectTimeEntry entry;
    entry.id = id;
    const unsigned month = 1 + static_cast<unsigned>(id % kMonths);
    const unsigned day = 1 + static_cast<unsigned>((id / kMonths) % 28);
    entry.spent_on =
        CivilDate{std::chrono::year(2024), std::chrono::month(month), std::chrono::day(day)};
    IsoDurationComponents hours;
    hours.hours = static_cast<uint32_t>(id % 8);
    hours.minutes = static_cast<uint32_t>(15 * (id % 4));
    entry.hours = hours;
    entry.created_at = *parse_rfc3339_timestamp("2024-05-02T10:15:00.750+02:00");
    entry.updated_at = *parse_rfc3339_timestamp("2024-05-03T08:00:00Z");
    const uint64_t package = 1001 + (id * 7919) % kWorkPackages;
    const std::string package_href = "/api/v3/work_packages/" + std::to_string(package);
    const std::string subject = std::string(kSubjects[package % kSubjects.size()]);
    entry._links.project =
        link("/api/v3/projects/3", std::string(kProjects[id % kProjects.size()]));
    entry._links.work_package = link(package_href, subject);
    entry._links.entity = link(package_href, subject);
    entry._links.user = link("/api/v3/users/" + std::to_string(id % kUsers.size()),
                             std::string(kUsers[id % kUsers.size()]));
    entry._links.activity =
        link("/api/v3/time_entries/activities/" + std::to_string(id % kActivities.size()),
             std::string(kActivities[id % kActivities.size()]));
    return entry;
}

SharedStore& store() {
    static SharedStore shared = [] {
        SharedStore built = create_store();
        for (uint64_t id = 1; id <= kWorkPackages; ++id) {
            insert_work_package(built->store, make_work_package(1000 + id));
        }
        for (uint64_t id = 1; id <= kEntries; ++id) {
            insert_time_entry(built->store, make_time_entry(id));
        }
        return built;
    }();
    return shared;
}

const ExportRange kMarch{
    CivilDate{std::chrono::year(2024), std::chrono::March, std::chrono::day(1)},
    CivilDate{std::chrono::year(2024), std::chrono::March, std::chrono::day(31)}};

void BM_CollectTimeEntryRows(benchmark::State& state) {
    const OpenProjectStore& cache = store()->store;
    for (auto _ : state) {
        auto rows = collect_time_entry_rows(cache, kMarch);
        if (!rows || rows->size() != kEntries / kMonths) {
            state.SkipWithError("the rows of March did not come out");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_CollectTimeEntryRows)->Unit(benchmark::kMillisecond);

void BM_ComputeProtoInvoices(benchmark::State& state) {
    const OpenProjectStore& cache = store()->store;
    for (auto _ : state) {
        auto proto_invoices = compute_proto_invoices(cache, kMarch);
        if (!proto_invoices || proto_invoices->empty()) {
            state.SkipWithError("the proto invoices of March did not come out");
            break;
        }
        benchmark::DoNotOptimize(proto_invoices);
    }
}
BENCHMARK(BM_ComputeProtoInvoices)->Unit(benchmark::kMillisecond);


void report_time_target(const bench::RecordingReporter& reporter, const char* name, const char* what,
                        double target_ms) {
    const auto found = reporter.seconds.find(name);
    if (found == reporter.seconds.end()) return;
    const double ms = found->second * 1e3;
    std::printf("%s: %.2f ms; target under %.0f ms: %s\n", what, ms, target_ms,
                ms < target_ms ? "held" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const long before_kb = resident_kilobytes();
    const size_t entries = store()->store.time_entries.size();
    const long with_store_kb = resident_kilobytes();
    std::printf(
        "store: %zu time entries, %zu work packages; peak resident %.1f MB before, %.1f MB "
        "with the store\n",
        entries, store()->store.work_packages.size(), before_kb / 1024.0, with_store_kb / 1024.0);

    ferndocket::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    report_time_target(reporter, "BM_CollectTimeEntryRows", "rows of one month (10,000 entries)",
                       20);
    report_time_target(reporter, "BM_ComputeProtoInvoices", "proto invoices of one month", 25);
    const double peak_mb = resident_kilobytes() / 1024.0;
    std::printf(
        "peak resident with the store of %zu entries, rows and proto invoices: %.1f MB; "
        "target under 200 MB: %s\n",
        entries, peak_mb, peak_mb < 200 ? "held" : "MISSED");
    return 0;
}
