// Building the time-entry rows and the proto invoices of a one-month export range: 10,000 time
// entries in the range, out of a store of 100,000 entries over 1,000 work packages, filled as the
// program fills it, from pages of JSON read by the record readers. Targets: rows in at most 8 ms,
// proto invoices in at most 1.5 ms, the process with the whole store at most 80 MB resident
// (peak, as getrusage reports it).

#include "bench/recording_reporter.hpp"
#include "gui/open_project_store.hpp"
#include "gui/proto_invoices.hpp"
#include "gui/time_entry.hpp"
#include "openproject/record_readers.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ferndocket;

// kEntries / kMonths gives 10,000 entries in each month.
constexpr size_t kEntries = 100'000;
constexpr size_t kWorkPackages = 1'000;
constexpr unsigned kMonths = 10;  // 10,000 entries in each of January to October

// Entries pick from this and the following arrays by id modulo the array size. A user's href
// number and title therefore always come from the same index.
constexpr std::array kUsers = {
    "Jana Beispiel", "Günter Groß",   "Anna Müller",   "Ömer Yıldız",    "Katrin Schröder",
    "Jürgen Weiß",   "Björn Schäfer", "Sabine Köhler", "Dietmar Rößler", "Erika Mustermann"};
constexpr std::array kActivities = {
    "Straßenunterhaltung",   "Grünpflege", "Winterdienst",   "Fahrdienst", "Verwaltung",
    "Reparatur und Wartung", "Reinigung",  "Rufbereitschaft"};
constexpr std::array kProjects = {"Bauhof", "Grünflächenamt", "Verwaltung Bauhof", "Straßenbau",
                                  "Friedhofsverwaltung"};
// Work packages and the time entries linking to them both pick a subject by the work package id
// modulo 8. The title a time entry carries for its work package therefore matches that package's
// own subject.
constexpr std::array kSubjects = {"Grünschnitt abfahren",
                                  "Materialtransport",
                                  "Schulung Arbeitssicherheit",
                                  "Bankettpflege Kreisstraßen",
                                  "Streudienst Parkplatz Süd",
                                  "Spielplatzkontrolle",
                                  "Umzug Bürgeramt",
                                  "Hecke schneiden Friedhof"};

// ru_maxrss is the peak over the whole process, which Linux reports in kilobytes. It never falls,
// so differences between two readings measure growth of the peak only.
long resident_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The texts here need no escapes: no quote, backslash or control character.
void add_member(std::string& json, std::string_view key, std::string_view text) {
    // Every member ends in a comma; close_object takes off the last one.
    json.append("\"").append(key).append("\":\"").append(text).append("\",");
}

// Empty title or method means the member is left out, so the defaults give a link with only its
// href.
void add_link(std::string& json, std::string_view key, std::string_view href,
              std::string_view title = {}, std::string_view method = {}) {
    json.append("\"").append(key).append("\":{\"href\":\"").append(href).append("\"");
    if (!title.empty()) json.append(",\"title\":\"").append(title).append("\"");
    if (!method.empty()) json.append(",\"method\":\"").append(method).append("\"");
    json.append("},");
}

void close_object(std::string& json) {
    // It is called twice in a row: first to close _links, then the outer object. After the first
    // call the text ends in '}', so the second only appends.
    if (json.back() == ',') json.pop_back();
    json += '}';
}

// Ids divisible by 10 give the fixed text. Of the rest, ids divisible by 3 use the first format
// with id % 40, and all others the second. For example, 1003 gives "51003.62".
std::string reference_of(uint64_t id) {
    if (id % 10 == 0) return "intern";
    char reference[32];
    if (id % 3 == 0) {
        std::snprintf(reference, sizeof reference, "67510.51000/%u",
                      static_cast<unsigned>(id % 40));
    } else {
        std::snprintf(reference, sizeof reference, "5%u.6%u",
                      static_cast<unsigned>(1000 + id % 200), static_cast<unsigned>(id % 7));
    }
    return reference;
}

std::string subject_of(uint64_t id) {
    // For example, id 1005 gives index 1005 % 8 = 5 and so "Spielplatzkontrolle 1005".
    return std::string(kSubjects[id % kSubjects.size()]) + " " + std::to_string(id);
}

// A work package as the server answers it, with the members and links a real one has.
std::string work_package_json(uint64_t id) {
    // The self href is reused, with suffixes, for the update, updateImmediately, delete,
    // timeEntries and other links below.
    const std::string self = "/api/v3/work_packages/" + std::to_string(id);
    const std::string subject = subject_of(id);
    std::string json = R"({"_type":"WorkPackage","id":)" + std::to_string(id) +
                       R"(,"lockVersion":3,"percentageDone":40,"scheduleManually":false,)";
    add_member(json, "subject", subject);
    json += R"("description":{"format":"markdown","raw":"Auftrag vom Fachbereich",)"
            R"("html":"<p class=\"op-uc-p\">Auftrag vom Fachbereich</p>"},)";
    add_member(json, "startDate", "2024-01-02");
    json += R"("dueDate":null,"estimatedTime":null,)";
    add_member(json, "createdAt", "2024-01-02T08:00:00.000Z");
    add_member(json, "updatedAt", "2024-06-02T08:00:00.000Z");
    add_member(json, "spentTime", "PT12H");
    add_member(json, "laborCosts", "1.234,56 EUR");
    add_member(json, "materialCosts", "0,00 EUR");
    add_member(json, "overallCosts", "1.234,56 EUR");
    add_member(json, "customField1", "Auftragsnummer 2024-" + std::to_string(id));
    json += R"("_links":{)";
    add_link(json, "self", self, subject);
    add_link(json, "update", self + "/form", {}, "post");
    add_link(json, "schema", "/api/v3/work_packages/schemas/3-1");
    add_link(json, "updateImmediately", self, {}, "patch");
    add_link(json, "delete", self, {}, "delete");
    add_link(json, "logTime", "/api/v3/time_entries", "Zeit buchen für " + subject);
    add_link(json, "timeEntries", self + "/time_entries", "Zeitbuchungen");
    add_link(json, "attachments", self + "/attachments");
    add_link(json, "activities", self + "/activities");
    add_link(json, "watchers", self + "/watchers");
    add_link(json, "type", "/api/v3/types/1", "Aufgabe");
    add_link(json, "priority", "/api/v3/priorities/8", "Normal");
    add_link(json, "project", "/api/v3/projects/3", "Bauhof");
    add_link(json, "status", "/api/v3/statuses/7", "In Bearbeitung");
    add_link(json, "author", "/api/v3/users/5", "Erika Mustermann");
    add_link(json, "assignee", "/api/v3/users/9", "Jana Beispiel");
    json += R"("parent":{"href":null},"ancestors":[],)";
    // The title joins the reference text with the subject, so each work package carries a distinct
    // option title.
    add_link(json, "customField4", "/api/v3/custom_options/" + std::to_string(id),
             reference_of(id) + " Leistungen " + subject);
    json += R"("customField5":[{"href":"/api/v3/custom_options/41","title":"Radlader"}],)";
    // The first close removes the comma after customField5 and closes _links; the second closes
    // the work package.
    close_object(json);
    close_object(json);
    return json;
}

// A number as text without taking memory of its own.
struct Digits {
    // snprintf returns the number of digits written; 24 bytes hold the 20 digits of the largest
    // uint64_t and the terminating null.
    explicit Digits(uint64_t value) {
        size = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    }
    // The view points into text, so it is valid only while this Digits lives. The calls here use
    // temporaries within one append expression, which keeps that true.
    operator std::string_view() const { return {text, static_cast<size_t>(size)}; }
    char text[24];
    int size;
};

// Appends a time entry as the server answers it: about 1 KB of JSON, most of it links. Built in
// place, so that making the answers leaves the store's memory as the program's reading leaves it.
void append_time_entry_json(std::string& json, uint64_t id) {
    // Id 123 gives month 4 and day 13, so spentOn is 2024-04-13. Each month holds the ids sharing
    // one value of id % 10.
    const unsigned month = 1 + static_cast<unsigned>(id % kMonths);
    const unsigned day = 1 + static_cast<unsigned>((id / kMonths) % 28);
    char spent_on[16];
    std::snprintf(spent_on, sizeof spent_on, "2024-%02u-%02u", month, day);
    char hours[16];
    // Id 123 gives PT3H45M (123 % 8 = 3, 15 × 3). Id 124 gives PT4H, and multiples of 8 give PT0H.
    if (id % 4 != 0) {
        std::snprintf(hours, sizeof hours, "PT%uH%uM", static_cast<unsigned>(id % 8),
                      static_cast<unsigned>(15 * (id % 4)));
    } else {
        std::snprintf(hours, sizeof hours, "PT%uH", static_cast<unsigned>(id % 8));
    }
    char self[48];
    std::snprintf(self, sizeof self, "/api/v3/time_entries/%llu",
                  static_cast<unsigned long long>(id));
    char form[64];
    std::snprintf(form, sizeof form, "%s/form", self);
    // 7919 shares no factor with 1000, so any 1000 consecutive ids reach each of work packages
    // 1001 to 2000 once. Id 123 gives 974037 % 1000 = 37, so work package 1038.
    const uint64_t package = 1001 + (id * 7919) % kWorkPackages;
    char package_href[48];
    std::snprintf(package_href, sizeof package_href, "/api/v3/work_packages/%llu",
                  static_cast<unsigned long long>(package));
    const std::string_view subject = kSubjects[package % kSubjects.size()];
    char user[32];
    std::snprintf(user, sizeof user, "/api/v3/users/%zu", static_cast<size_t>(id % kUsers.size()));
    char activity[48];
    std::snprintf(activity, sizeof activity, "/api/v3/time_entries/activities/%zu",
                  static_cast<size_t>(id % kActivities.size()));

    json.append(R"({"_type":"TimeEntry","id":)").append(Digits(id));
    json.append(R"(,"comment":{"format":"plain","raw":"Streugut nachgefüllt",)"
                R"("html":"<p class=\"op-uc-p\">Streugut nachgefüllt</p>"},)");
    add_member(json, "spentOn", spent_on);
    add_member(json, "hours", hours);
    json += R"("ongoing":false,)";
    add_member(json, "createdAt", "2024-05-02T10:15:00.750+02:00");
    add_member(json, "updatedAt", "2024-05-03T08:00:00Z");
    json += R"("startTime":null,"endTime":null,"_links":{)";
    add_link(json, "self", self);
    add_link(json, "updateImmediately", self, {}, "patch");
    add_link(json, "update", form, {}, "post");
    add_link(json, "delete", self, {}, "delete");
    add_link(json, "schema", "/api/v3/time_entries/schema");
    // The project href is always the same. Only its title varies with id % 5.
    add_link(json, "project", "/api/v3/projects/3", kProjects[id % kProjects.size()]);
    add_link(json, "entity", package_href, subject);
    add_link(json, "workPackage", package_href, subject);
    add_link(json, "user", user, kUsers[id % kUsers.size()]);
    add_link(json, "activity", activity, kActivities[id % kActivities.size()]);
    close_object(json);
    close_object(json);
}

constexpr uint64_t kPageSize = 100;

// Page `offset` (from 1) of the time entries, as the server answers it.
std::string time_entries_page(uint64_t offset) {
    // Offset 3 gives ids 201 to 300. last is clamped to kEntries, and count is taken from the
    // clamped range.
    const uint64_t first = (offset - 1) * kPageSize + 1;
    const uint64_t last = std::min<uint64_t>(first + kPageSize - 1, kEntries);
    std::string json;
    // 100 entries of about 1 KB each fit in this reservation, so the appends rarely reallocate.
    json.reserve(kPageSize * 1100);
    json.append(R"({"_type":"Collection","total":)").append(Digits(kEntries));
    json.append(R"(,"count":)").append(Digits(last - first + 1));
    json.append(R"(,"pageSize":)").append(Digits(kPageSize));
    json.append(R"(,"offset":)").append(Digits(offset));
    json.append(R"(,"_embedded":{"elements":[)");
    for (uint64_t id = first; id <= last; ++id) {
        if (id != first) json += ',';
        append_time_entry_json(json, id);
    }
    json.append(R"(]},"_links":{"self":{"href":"/api/v3/time_entries?offset=)")
        .append(Digits(offset))
        .append(R"("}}})");
    return json;
}

// Bytes of JSON read per time entry, for the report.
double g_json_bytes_per_entry = 0;

// Filled as the program fills it: the answers read by the record readers, then inserted.
SharedStore& store() {
    // The lambda runs once, on the first call. main makes that call between its two resident
    // readings, so the store's growth shows between them.
    static SharedStore shared = [] {
        SharedStore built = create_store();
        for (uint64_t id = 1; id <= kWorkPackages; ++id) {
            // A work package that fails its check ends the process with its error. Benchmarks on a
            // partial store would mean nothing.
            auto checked = check_work_package(work_package_json(1000 + id));
            if (!checked) {
                std::fprintf(stderr, "work package: %s\n", checked.error().text().c_str());
                std::exit(1);
            }
            insert_work_package(built->store, std::move(*checked).complete());
        }
        size_t json_bytes = 0;
        // Offsets run from 1 to 1000 and stop once (offset − 1) × 100 reaches 100,000.
        for (uint64_t offset = 1; (offset - 1) * kPageSize < kEntries; ++offset) {
            // Each page's body is freed at the end of its iteration, so only the decoded entries
            // stay in memory, as when the program reads.
            const std::string body = time_entries_page(offset);
            json_bytes += body.size();
            auto page = read_collection(body);
            if (!page) {
                std::fprintf(stderr, "time entries: %s\n", page.error().text().c_str());
                std::exit(1);
            }
            for (OpenProjectTimeEntry& entry : page->_embedded.elements) {
                // Entries are moved out of the page into the store, so the page's copies are left
                // hollow before the page is freed.
                insert_time_entry(built->store, std::move(entry));
            }
        }
        // The average includes each page's share of the collection envelope, not only the entries'
        // own JSON.
        g_json_bytes_per_entry = static_cast<double>(json_bytes) / kEntries;
        return built;
    }();
    return shared;
}

// March holds the ids with id % 10 == 2, which is 10,000 entries. The rows benchmark checks
// exactly that count.
const ExportRange kMarch{
    CivilDate{std::chrono::year(2024), std::chrono::March, std::chrono::day(1)},
    CivilDate{std::chrono::year(2024), std::chrono::March, std::chrono::day(31)}};

// Single runs on a machine shared with others scatter widely; the targets are checked against
// the median of the repetitions.
constexpr int kRepetitions = 5;

// The base class records each run first. Then the median aggregate, when present, overwrites the
// seconds under the bare function name, so the targets are checked against the median.
class MedianReporter : public bench::RecordingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        RecordingReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "median") {
                // Adjusted real time is in the run's time unit; dividing by the unit's multiplier
                // gives seconds. For example, 6.2 ms divided by 1000 gives 0.0062 s.
                seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
};

void BM_CollectTimeEntryRows(benchmark::State& state) {
    // The reference is taken before the loop, so the lookup and any building are not timed.
    const OpenProjectStore& cache = store()->store;
    for (auto _ : state) {
        auto rows = collect_time_entry_rows(cache, kMarch);
        // Anything but exactly one month of entries counts as a failure, not a result.
        if (!rows || rows->size() != kEntries / kMonths) {
            state.SkipWithError("the rows of March did not come out");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_CollectTimeEntryRows)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

void BM_ComputeProtoInvoices(benchmark::State& state) {
    const OpenProjectStore& cache = store()->store;
    for (auto _ : state) {
        auto proto_invoices = compute_proto_invoices(cache, kMarch);
        // An empty result is treated as a failure, since the store holds March entries.
        if (!proto_invoices || proto_invoices->empty()) {
            state.SkipWithError("the proto invoices of March did not come out");
            break;
        }
        benchmark::DoNotOptimize(proto_invoices);
    }
}
BENCHMARK(BM_ComputeProtoInvoices)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

void report_time_target(const bench::RecordingReporter& reporter, const char* name,
                        const char* what, double target_ms) {
    const auto found = reporter.seconds.find(name);
    // A benchmark left out by a filter, or skipped with an error, prints nothing.
    if (found == reporter.seconds.end()) return;
    const double ms = found->second * 1e3;
    std::printf("%s: %.2f ms (median of %d runs); target at most %.1f ms: %s\n", what, ms,
                kRepetitions, target_ms, ms <= target_ms ? "held" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Read before the first call to store(), so that the next line builds the store between the
    // two readings.
    const long before_kb = resident_kilobytes();
    const size_t entries = store()->store.time_entries.size();
    const long with_store_kb = resident_kilobytes();
    std::printf(
        "store: %zu time entries (%.0f bytes of JSON each), %zu work packages; peak resident "
        "%.1f MB before, %.1f MB with the store, %.0f bytes a time entry\n",
        entries, g_json_bytes_per_entry, store()->store.work_packages.size(), before_kb / 1024.0,
        with_store_kb / 1024.0,
        (with_store_kb - before_kb) * 1024.0 / static_cast<double>(entries));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    report_time_target(reporter, "BM_CollectTimeEntryRows", "rows of one month (10,000 entries)",
                       8);
    report_time_target(reporter, "BM_ComputeProtoInvoices", "proto invoices of one month", 1.5);
    // The peak covers the whole run, so it includes the store together with every set of rows and
    // proto invoices built during the benchmarks.
    const double peak_mb = resident_kilobytes() / 1024.0;
    std::printf(
        "peak resident with the store of %zu entries, rows and proto invoices: %.1f MB; "
        "target at most 80 MB: %s\n",
        entries, peak_mb, peak_mb <= 80 ? "held" : "MISSED");
    return 0;
}
