/*
 * Checks read_collection and read_work_package, which turn OpenProject answers in JSON into typed
 * records, using fixture files and texts built on the spot. A record may be an object keyed by
 * name or an array in declaration order, and declared keys may appear only once. Undeclared keys
 * are skipped in plain records but kept in a work package's catch-all maps. There, each link entry
 * is tried as one link, then as a list of links, and is otherwise kept as raw JSON. Every failure
 * is a JsonReadError whose message and line/column position are compared verbatim, under hostile
 * input too. check_work_package followed by complete must match reading at once.
 */
#include "openproject/debug_form.hpp"
#include "openproject/json_tokens.hpp"
#include "openproject/record_readers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using namespace std::chrono;

// Reads a fixture from the source tree in binary mode, so its bytes, line endings included, reach
// the reader unchanged. An empty result, as a missing file gives, is reported without stopping the
// test.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(FERNDOCKET_SOURCE_DIR) + "/tests/openproject/fixtures/" + name,
                       std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    EXPECT_FALSE(content.str().empty()) << name;
    return content.str();
}

// Dereferences the parse result without a check, so it is only used on timestamp texts that are
// known to be valid.
UtcTimestamp utc(const char* text) {
    return *parse_rfc3339_timestamp(text);
}

// The smallest work package that reads, with room for further members in `links` and `extra`.
std::string work_package_json(const std::string& links = "", const std::string& extra = "",
                              const std::string& status = "{}") {
    // The smallest work package that reads. `links` is spliced in after the priority link, inside
    // _links, and `extra` after the closing brace of _links, so each must begin with a comma.
    // `status` replaces the status link's object.
    return R"({"id":1,"subject":"S","laborCosts":"0,00 EUR","materialCosts":"0,00 EUR",)"
           R"("overallCosts":"0,00 EUR","createdAt":"2024-01-01T00:00:00Z",)"
           R"("updatedAt":"2024-01-01T00:00:00Z","_links":{"type":{},"status":)" +
           status + R"(,"priority":{})" + links + "}" + extra + "}";
}

// A page around one time entry whose members are `entry`.
std::string page_json(const std::string& entry) {
    // The element's braces are supplied here, so `entry` holds only its members. The page totals
    // are fixed at one.
    return R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":{"elements":[{)" + entry +
           "}]}}";
}

// Every member a time entry requires, with project as its only link. Tests append members after
// it, and repeating one of these keys makes a duplicate.
constexpr const char* kEntry =
    R"("id":1,"spentOn":"2024-01-02","hours":"PT1H","createdAt":"2024-01-02T10:00:00Z",)"
    R"("updatedAt":"2024-01-02T10:00:00Z","_links":{"project":{}})";

// ---- Realistic answers ---------------------------------------------------------------------

TEST(RecordReadersTest, ReadsATimeEntriesPage) {
    // The fixture page holds two entries; the first has no start or end time, and the second has
    // both.
    const auto page = read_collection(fixture("time_entries_page.json"));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->total, 3u);
    EXPECT_EQ(page->page_size, 2u);
    EXPECT_EQ(page->count, 2u);
    EXPECT_EQ(page->offset, 1u);
    // ASSERT stops the test here, so the two element lookups below never index past the end.
    ASSERT_EQ(page->_embedded.elements.size(), 2u);

    const OpenProjectTimeEntry& first = page->_embedded.elements[0];
    EXPECT_EQ(first.id, 4711u);
    EXPECT_EQ(first.spent_on, CivilDate(year(2024), January, day(15)));
    EXPECT_EQ(first.hours, IsoDuration(IsoDurationComponents{0, 0, 0, 7, 30, 0, 0}));
    // Missing optional timestamps read as empty optionals, not as a default instant.
    EXPECT_EQ(first.start_time, std::nullopt);
    EXPECT_EQ(first.end_time, std::nullopt);
    EXPECT_EQ(first.created_at, utc("2024-01-15T16:02:11.123Z"));
    EXPECT_EQ(first.updated_at, utc("2024-01-16T07:00:00Z"));
    EXPECT_EQ(first._links.project->title, "Bauhof");
    EXPECT_EQ(first._links.project->href, "/api/v3/projects/12");
    ASSERT_TRUE(first._links.work_package);
    EXPECT_EQ((*first._links.work_package)->href, "/api/v3/work_packages/815");
    EXPECT_EQ((*first._links.user)->title, "Erika Mustermann");
    EXPECT_EQ((*first._links.activity)->title, "Winterdienst");
    EXPECT_EQ(first._links.entity, std::nullopt);

    const OpenProjectTimeEntry& second = page->_embedded.elements[1];
    EXPECT_EQ(second.spent_on, CivilDate(year(2024), February, day(29)));
    // The second entry's hours carry seconds and a fraction, which land in the seconds and
    // milliseconds fields.
    EXPECT_EQ(second.hours, IsoDuration(IsoDurationComponents{0, 0, 0, 1, 0, 15, 500}));
    EXPECT_EQ(second.start_time, utc("2024-02-29T06:00:00Z"));
    EXPECT_EQ(second.end_time, utc("2024-02-29T07:00:15.5Z"));
    EXPECT_EQ(second._links.work_package, std::nullopt);
    EXPECT_EQ((*second._links.entity)->title, "Einsatzbesprechung");
    EXPECT_EQ((*second._links.user)->title, "Jörg Weiß");
    ASSERT_TRUE(second._links.activity);
    // An activity link that is present but has no href keeps the link and leaves only href empty.
    EXPECT_EQ((*second._links.activity)->href, std::nullopt);
}

// `extra` holds every top-level key the record does not declare, and `_links.custom_fields` every
// undeclared link key. Both are checked key by key after sorting.
TEST(RecordReadersTest, ReadsAWorkPackageKeepingEveryUndeclaredKey) {
    const auto work_package = read_work_package(fixture("work_package.json"));
    ASSERT_TRUE(work_package) << work_package.error().text();
    EXPECT_EQ(work_package->id, 815u);
    EXPECT_EQ(work_package->subject, "Winterdienst Nord");
    ASSERT_TRUE(work_package->description);
    EXPECT_EQ(work_package->description->format, TextFormat::Markdown);
    EXPECT_EQ(work_package->description->raw,
              "Räumen und Streuen der Zufahrten.\n\n* Parkplatz Nord");
    EXPECT_EQ(work_package->labor_costs.cent, 123456u);
    EXPECT_EQ(work_package->material_costs.cent, 0u);
    EXPECT_EQ(work_package->overall_costs.cent, 123456u);
    EXPECT_EQ(work_package->created_at, utc("2023-11-02T09:12:44Z"));
    EXPECT_EQ(work_package->updated_at, utc("2024-01-16T06:59:01.5Z"));

    const OpenProjectWorkPackageLinks& links = work_package->_links;
    EXPECT_EQ(links.package_type.title, "Aufgabe");
    EXPECT_EQ(links.status.href, "/api/v3/statuses/7");
    EXPECT_EQ(links.priority.title, "Normal");
    EXPECT_EQ(links.project->title, "Bauhof");

    std::vector<std::string> link_keys;
    // Keys are sorted before the comparison, so the check does not depend on the maps' iteration
    // order.
    for (const auto& [key, value] : links.custom_fields) link_keys.push_back(key);
    std::sort(link_keys.begin(), link_keys.end());
    EXPECT_EQ(link_keys,
              (std::vector<std::string>{"addComment", "category", "children", "customActions",
                                        "customField4", "parent", "self", "update", "version"}));
    // A catch-all link entry holds one of three alternatives: a single OpenProjectLink, a vector
    // of links, or a raw JsonValue. std::get throws if the entry holds another.
    const auto& reference = std::get<OpenProjectLink>(links.custom_fields.at("customField4"));
    EXPECT_EQ(reference.title, "67510.51000/12 Winterdienst Nord");
    // The children entry reads as a list of two links, and an empty array reads as an empty list
    // rather than as raw JSON.
    EXPECT_EQ(std::get<std::vector<OpenProjectLink>>(links.custom_fields.at("children")).size(),
              2u);
    EXPECT_TRUE(
        std::get<std::vector<OpenProjectLink>>(links.custom_fields.at("customActions")).empty());
    // A null link value is kept as a raw JSON null, not as an empty link.
    EXPECT_EQ(std::get<JsonValue>(links.custom_fields.at("version")), JsonValue{nullptr});
    EXPECT_TRUE(std::holds_alternative<JsonValue>(links.custom_fields.at("category")));

    std::vector<std::string> extra_keys;
    for (const auto& [key, value] : work_package->extra) extra_keys.push_back(key);
    std::sort(extra_keys.begin(), extra_keys.end());
    EXPECT_EQ(extra_keys,
              (std::vector<std::string>{"_embedded", "_type", "customField1", "customField7",
                                        "dueDate", "estimatedTime", "lockVersion", "percentageDone",
                                        "scheduleManually", "spentTime", "startDate"}));
    EXPECT_EQ(work_package->extra.at("customField1"), JsonValue{std::string("Kostenstelle 4711")});
    // An undeclared number keeps its text as a JsonNumber, so 12.5 is compared as written, not as
    // a double.
    EXPECT_EQ(work_package->extra.at("customField7"), JsonValue{JsonNumber{"12.5"}});
    EXPECT_EQ(work_package->extra.at("dueDate"), JsonValue{nullptr});
    // Undeclared objects are kept whole with their nested members, which are reached through
    // JsonValue::Object.
    const auto& embedded = std::get<JsonValue::Object>(work_package->extra.at("_embedded").value);
    const auto& status = std::get<JsonValue::Object>(embedded.at("status").value);
    EXPECT_EQ(status.at("isClosed"), JsonValue{false});
    EXPECT_EQ(status.at("name"), JsonValue{std::string("In Bearbeitung")});
}

// A null optional member and a missing one must give equal records, for time-entry timestamps and
// for a work package's description.
TEST(RecordReadersTest, OptionalFieldsMissingOrNullAreAbsent) {
    const auto with_nulls =
        read_collection(page_json(std::string(kEntry) + R"(,"startTime":null,"endTime":null)"));
    const auto without = read_collection(page_json(kEntry));
    ASSERT_TRUE(with_nulls) << with_nulls.error().text();
    ASSERT_TRUE(without) << without.error().text();
    EXPECT_EQ(*with_nulls, *without);
    EXPECT_EQ(with_nulls->_embedded.elements[0].start_time, std::nullopt);

    const auto description_null =
        read_work_package(work_package_json("", R"(,"description":null)"));
    ASSERT_TRUE(description_null) << description_null.error().text();
    EXPECT_EQ(description_null->description, std::nullopt);

    // A format given as a one-member object whose value is null reads like the bare name. A
    // description without its third member leaves that member empty.
    const auto html_missing = read_work_package(
        work_package_json("", R"(,"description":{"format":{"markdown":null},"raw":"r"})"));
    ASSERT_TRUE(html_missing) << html_missing.error().text();
    EXPECT_EQ(html_missing->description,
              (FormattableText{TextFormat::Markdown, "r", std::nullopt}));
}

TEST(RecordReadersTest, ReadsRecordsGivenByPosition) {
    // Given as an array, a page's five slots are total, pageSize, count, offset and _embedded, in
    // that order. The embedded part may still be an object.
    const auto page = read_collection(R"([10, 100, 10, 1, {"elements": []}])");
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->total, 10u);
    EXPECT_EQ(page->page_size, 100u);
    EXPECT_EQ(page->count, 10u);
    EXPECT_EQ(page->offset, 1u);
    EXPECT_TRUE(page->_embedded.elements.empty());

    // Every level positional: _embedded is a one-slot array holding the elements array, and each
    // entry is an array of eight slots. The slots are id, spentOn, hours, startTime, endTime,
    // createdAt, updatedAt and _links. So the null in slot four leaves start_time empty, and slot
    // five gives end_time. The first of the five link slots is the project, itself a seven-slot
    // link.
    const auto nested = read_collection(
        R"({"total":1,"pageSize":1,"count":1,"offset":0,"_embedded":[[)"
        R"([7,"2024-01-02","PT1H",null,"2024-01-02T11:00:00Z","2024-01-02T10:00:00Z",)"
        R"("2024-01-02T10:00:00Z",[["/p",null,"Bauhof",true,null,null,null],null,null,null,null]])"
        R"(]]})");
    ASSERT_TRUE(nested) << nested.error().text();
    const OpenProjectTimeEntry& entry = nested->_embedded.elements.at(0);
    EXPECT_EQ(entry.id, 7u);
    EXPECT_EQ(entry.start_time, std::nullopt);
    EXPECT_EQ(entry.end_time, utc("2024-01-02T11:00:00Z"));
    EXPECT_EQ(entry._links.project, (OpenProjectLink{"/p", std::nullopt, "Bauhof", true,
                                                     std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(entry._links.work_package, std::nullopt);
}

// Totals use the whole unsigned 64-bit range, and a negative zero is accepted as a count of zero.
TEST(RecordReadersTest, UnsignedIntegersUseAllSixtyFourBits) {
    const auto page = read_collection(
        R"({"total":18446744073709551615,"pageSize":0,"count":-0,"offset":0,"_embedded":{"elements":[]}})");
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->total, UINT64_MAX);
    EXPECT_EQ(page->count, 0u);
}

TEST(RecordReadersTest, EscapesInTextsAreDecoded) {
    const auto work_package = read_work_package(
        R"({"subject":"Gr\u00fc\u00dfe \"A\"\n\t\\ \ud83d\ude00 \u0000!","id":1,"laborCosts":"0,00 EUR",)"
        R"("materialCosts":"0,00 EUR","overallCosts":"0,00 EUR","createdAt":"2024-01-01T00:00:00Z",)"
        R"("updatedAt":"2024-01-01T00:00:00Z","_links":{"type":{},"status":{},"priority":{}}})");
    ASSERT_TRUE(work_package) << work_package.error().text();
    // Taking sizeof minus one drops only the array's terminating NUL. The NUL inside the text is
    // kept, which a C-string constructor would cut off.
    constexpr char expected[] = "Grüße \"A\"\n\t\\ \xF0\x9F\x98\x80 \0!";
    EXPECT_EQ(work_package->subject, std::string(expected, sizeof expected - 1));

    // Characters just below the surrogates share their first byte with them.
    const auto hangul = read_work_package(work_package_json("", R"(,"t":"\ud7a3힣")"));
    ASSERT_TRUE(hangul) << hangul.error().text();
    // The escaped character and the same character written literally must give identical bytes.
    EXPECT_EQ(std::get<std::string>(hangul->extra.at("t").value), "힣힣");

    // Long runs after escapes move up in place, whatever their length.
    for (const size_t run : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
        const std::string letters(run, 'x');
        const auto with_runs = read_work_package(work_package_json(
            "", R"(,"t":"\n)" + letters + R"(\"é)" + letters + R"(\\)" + letters + R"(")"));
        ASSERT_TRUE(with_runs) << run << ": " << with_runs.error().text();
        EXPECT_EQ(std::get<std::string>(with_runs->extra.at("t").value),
                  "\n" + letters + "\"é" + letters + "\\" + letters)
            << run;
    }
}

// Reference results are read once on this thread. Four threads then read the same texts 50 times
// each, along with a text that must fail, and every difference is counted in an atomic.
TEST(RecordReadersTest, ThreadsReadConcurrently) {
    const std::string page_text = fixture("time_entries_page.json");
    const std::string work_package_text = fixture("work_package.json");
    const auto page = read_collection(page_text);
    const auto work_package = read_work_package(work_package_text);
    ASSERT_TRUE(page && work_package);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Each repeated read must equal the reference record, and the truncated text must
                // never read.
                if (read_collection(page_text).value() != *page) ++mismatches;
                if (read_work_package(work_package_text).value() != *work_package) ++mismatches;
                if (read_work_package("{").has_value()) ++mismatches;
            }
        });
    }
    // All threads are joined before the count is checked.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

// ---- Failure messages ----------------------------------------------------------------------

enum class Answer { Page, WorkPackage };

// One failure case: `name` becomes the test-name suffix, `answer` chooses the reader, and
// `message` is the error text without its position.
struct MessageCase {
    const char* name;
    Answer answer;
    std::string body;
    std::string message;
};

// Prints only the case name when gtest shows a parameter, so a body of 70,000 characters never
// fills the output.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureMessageTest : public testing::TestWithParam<MessageCase> {};

// Whichever reader the case names must fail. Only the message is compared here; positions are
// tested separately below.
TEST_P(FailureMessageTest, FailsTheWholeAnswerWithTheMessage) {
    const MessageCase& c = GetParam();
    std::optional<JsonReadError> error;
    if (c.answer == Answer::Page) {
        auto page = read_collection(c.body);
        if (!page) error = page.error();
    } else {
        auto work_package = read_work_package(c.body);
        if (!work_package) error = work_package.error();
    }
    ASSERT_TRUE(error) << c.body;
    EXPECT_EQ(error->message, c.message);
}

// Appends one member to the work package's top level.
std::string wp_with(const std::string& member) {
    return work_package_json("", "," + member);
}
// Appends one member inside the work package's _links.
std::string wp_link(const std::string& member) {
    return work_package_json("," + member);
}
// Appends one member after kEntry's members, so a declared key given here appears twice.
std::string entry_with(const std::string& member) {
    return page_json(std::string(kEntry) + "," + member);
}
// Wraps `members` as the description object of an otherwise complete work package.
std::string description(const std::string& members) {
    return wp_with(R"("description":{)" + members + "}");
}

// 70,000 digits, and how messages quote them.
const std::string kLong(70000, '7');
// Messages quote only the first 64 KiB of a long text, then say how much was left out: 70000 minus
// 65536 leaves 4464 bytes. The closing quote comes right after the kept bytes.
const std::string kLongShown = std::string(64 << 10, '7') + "\" and 4464 more bytes left out";

// The message for a format name in the wrong case, which is refused because names are compared
// exactly.
constexpr const char* kUnknownMarkdown =
    "unknown variant `Markdown`, expected one of `plain`, `markdown`, `html`";

// Keys missing from a record are reported in declaration order, so the first absent one names the
// error, and bodies may stop early. Floating-point values are printed with .0 on whole values, as
// inf or -inf beyond range, and as signed zero below it. Integers below zero or above UINT64_MAX
// are invalid values, not invalid types. Positional forms name the length they expected; a surplus
// slot gives trailing characters. A format is a lower-case name or a one-member object with null.
// A bad second element fails the whole page.
INSTANTIATE_TEST_SUITE_P(
    Messages, FailureMessageTest,
    testing::Values(
        // Missing keys, in declaration order; keys are case-sensitive.
        MessageCase{"page_empty", Answer::Page, "{}", "missing field `total`"},
        MessageCase{"page_no_page_size", Answer::Page, R"({"total":1,"count":1})",
                    "missing field `pageSize`"},
        MessageCase{"page_no_embedded", Answer::Page,
                    R"({"total":1,"pageSize":1,"count":1,"offset":1})",
                    "missing field `_embedded`"},
        MessageCase{"embedded_empty", Answer::Page,
                    R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":{}})",
                    "missing field `elements`"},
        MessageCase{"entry_upper_case_id", Answer::Page, page_json(R"("ID":1)"),
                    "missing field `id`"},
        MessageCase{"entry_only_id", Answer::Page, page_json(R"("id":1)"),
                    "missing field `spentOn`"},
        MessageCase{
            "entry_no_links", Answer::Page,
            page_json(R"("id":1,"spentOn":"2024-01-02","hours":"PT1H",)"
                      R"("createdAt":"2024-01-02T10:00:00Z","updatedAt":"2024-01-02T10:00:00Z")"),
            "missing field `_links`"},
        MessageCase{
            "entry_links_no_project", Answer::Page,
            page_json(R"("id":1,"spentOn":"2024-01-02","hours":"PT1H",)"
                      R"("createdAt":"2024-01-02T10:00:00Z","updatedAt":"2024-01-02T10:00:00Z",)"
                      R"("_links":{"workPackage":{}})"),
            "missing field `project`"},
        MessageCase{"wp_upper_case_id", Answer::WorkPackage, R"({"ID":1,"subject":"S"})",
                    "missing field `id`"},
        MessageCase{"wp_no_costs", Answer::WorkPackage, R"({"id":1,"subject":"S"})",
                    "missing field `laborCosts`"},
        MessageCase{"wp_links_empty", Answer::WorkPackage,
                    R"({"id":1,"subject":"S","laborCosts":"0,00 EUR","materialCosts":"0,00 EUR",)"
                    R"("overallCosts":"0,00 EUR","createdAt":"2024-01-01T00:00:00Z",)"
                    R"("updatedAt":"2024-01-01T00:00:00Z","_links":{"project":{}}})",
                    "missing field `type`"},
        MessageCase{"description_empty", Answer::WorkPackage, description(""),
                    "missing field `format`"},
        MessageCase{"description_no_raw", Answer::WorkPackage, description(R"("format":"plain")"),
                    "missing field `raw`"},
        // Declared keys given twice.
        MessageCase{"wp_id_twice", Answer::WorkPackage, wp_with(R"("id":1)"),
                    "duplicate field `id`"},
        MessageCase{"description_null_twice", Answer::WorkPackage,
                    wp_with(R"("description":null,"description":null)"),
                    "duplicate field `description`"},
        MessageCase{"entry_hours_twice", Answer::Page, entry_with(R"("hours":"PT1H")"),
                    "duplicate field `hours`"},
        MessageCase{"declared_link_href_twice", Answer::WorkPackage,
                    wp_link(R"("project":{"href":"/a","href":"/a"})"), "duplicate field `href`"},
        // Values of the wrong kind.
        MessageCase{"subject_integer", Answer::WorkPackage, R"({"id":1,"subject":5})",
                    "invalid type: integer `5`, expected a string"},
        MessageCase{"id_float", Answer::WorkPackage, R"({"id":1.5})",
                    "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
        MessageCase{"id_exponent", Answer::WorkPackage, R"({"id":1e3})",
                    "invalid type: floating point `1000.0`, expected an unsigned 64-bit integer"},
        // Written the same whatever the locale: a German one reads "1.5" as 1.
        MessageCase{"id_negative_float", Answer::WorkPackage, R"({"id":-2.25})",
                    "invalid type: floating point `-2.25`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_exponent", Answer::WorkPackage, R"({"id":1.5e3})",
                    "invalid type: floating point `1500.0`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_negative_exponent", Answer::WorkPackage, R"({"id":2.5E-3})",
                    "invalid type: floating point `0.0025`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_huge", Answer::WorkPackage, R"({"id":1.5e308})",
                    "invalid type: floating point `1.5e+308`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_tiny", Answer::WorkPackage, R"({"id":4.9e-324})",
                    "invalid type: floating point `5e-324`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_underflow", Answer::WorkPackage, R"({"id":1e-400})",
                    "invalid type: floating point `0.0`, expected an unsigned 64-bit integer"},
        // Outside the range of a double: as far as the token reader lets such numbers through.
        MessageCase{"id_float_above_range", Answer::WorkPackage, R"({"id":-1.8e308})",
                    "invalid type: floating point `-inf`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_below_range", Answer::WorkPackage, R"({"id":-0.00001e-400})",
                    "invalid type: floating point `-0.0`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_fraction_above_range", Answer::WorkPackage,
                    R"({"id":0.0018e311})",
                    "invalid type: floating point `inf`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_whole_above_range", Answer::WorkPackage, R"({"id":180000e303})",
                    "invalid type: floating point `inf`, expected an unsigned 64-bit integer"},
        MessageCase{"id_float_whole_below_range", Answer::WorkPackage, R"({"id":1000e-327})",
                    "invalid type: floating point `0.0`, expected an unsigned 64-bit integer"},
        MessageCase{"id_string", Answer::WorkPackage, R"({"id":"1"})",
                    R"(invalid type: string "1", expected an unsigned 64-bit integer)"},
        MessageCase{"id_boolean", Answer::WorkPackage, R"({"id":true})",
                    "invalid type: boolean `true`, expected an unsigned 64-bit integer"},
        MessageCase{"id_null", Answer::WorkPackage, R"({"id":null})",
                    "invalid type: null, expected an unsigned 64-bit integer"},
        MessageCase{"raw_null", Answer::WorkPackage, description(R"("format":"plain","raw":null)"),
                    "invalid type: null, expected a string"},
        MessageCase{"elements_null", Answer::Page, R"({"total":1,"_embedded":{"elements":null}})",
                    "invalid type: null, expected a sequence"},
        MessageCase{"elements_object", Answer::Page, R"({"total":1,"_embedded":{"elements":{}}})",
                    "invalid type: map, expected a sequence"},
        MessageCase{"embedded_string", Answer::Page, R"({"_embedded":"x"})",
                    R"(invalid type: string "x", expected struct OpenProjectCollectionEmbedded)"},
        MessageCase{"page_null", Answer::Page, "null",
                    "invalid type: null, expected struct OpenProjectCollection"},
        MessageCase{"entry_links_null", Answer::Page, page_json(R"("_links":null)"),
                    "invalid type: null, expected struct OpenProjectTimeEntryLinks"},
        MessageCase{
            "work_package_link_string", Answer::Page,
            page_json(R"("_links":{"workPackage":"/api/v3/work_packages/1"})"),
            R"(invalid type: string "/api/v3/work_packages/1", expected struct OpenProjectLink)"},
        MessageCase{"wp_array", Answer::WorkPackage, "[1, \"S\"]",
                    "invalid type: sequence, expected struct OpenProjectWorkPackage"},
        MessageCase{"wp_links_array", Answer::WorkPackage, R"({"_links":[{},{},{}]})",
                    "invalid type: sequence, expected struct OpenProjectWorkPackageLinks"},
        MessageCase{"wp_links_null", Answer::WorkPackage, R"({"_links":null})",
                    "invalid type: null, expected struct OpenProjectWorkPackageLinks"},
        MessageCase{"description_integer", Answer::WorkPackage, wp_with(R"("description":5)"),
                    "invalid type: integer `5`, expected struct FormattableText"},
        MessageCase{"status_payload_map", Answer::WorkPackage,
                    work_package_json("", "", R"({"payload":{}})"),
                    "invalid type: map, expected a string"},
        MessageCase{"project_title_integer", Answer::WorkPackage,
                    wp_link(R"("project":{"title":7})"),
                    "invalid type: integer `7`, expected a string"},
        MessageCase{"project_templated_text", Answer::WorkPackage,
                    wp_link(R"("project":{"templated":"yes"})"),
                    R"(invalid type: string "yes", expected a boolean)"},
        MessageCase{"spent_on_integer", Answer::Page, page_json(R"("id":1,"spentOn":20240102)"),
                    "invalid type: integer `20240102`, expected a formatted date string"},
        MessageCase{"hours_float", Answer::Page, page_json(R"("id":1,"hours":7.5)"),
                    "invalid type: floating point `7.5`, expected a string that follows iso8601 "
                    "Duration format"},
        MessageCase{"created_at_null", Answer::Page, page_json(R"("id":1,"createdAt":null)"),
                    "invalid type: null, expected an RFC 3339 formatted date and time string"},
        MessageCase{"start_time_integer", Answer::Page, page_json(R"("startTime":0)"),
                    "invalid type: integer `0`, expected an RFC 3339 formatted date and time "
                    "string"},
        MessageCase{"labor_costs_number", Answer::WorkPackage, R"({"id":1,"laborCosts":5})",
                    "invalid type: integer `5`, expected a string with the format `0,00 EUR`"},
        // Integers outside the unsigned range.
        MessageCase{"id_negative", Answer::WorkPackage, R"({"id":-1})",
                    "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        MessageCase{"total_too_large", Answer::Page, R"({"total":18446744073709551616})",
                    "invalid value: integer `18446744073709551616`, expected an unsigned 64-bit "
                    "integer"},
        // Positional forms of the wrong length.
        MessageCase{"page_short", Answer::Page, "[10, 100]",
                    "invalid length 2, expected struct OpenProjectCollection with 5 elements"},
        MessageCase{"embedded_empty_array", Answer::Page,
                    R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":[]})",
                    "invalid length 0, expected struct OpenProjectCollectionEmbedded with 1 "
                    "element"},
        MessageCase{"embedded_long", Answer::Page,
                    R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":[[],[]]})",
                    "trailing characters"},
        MessageCase{"link_short", Answer::Page, page_json(R"("_links":{"project":["/p"]})"),
                    "invalid length 1, expected struct OpenProjectLink with 7 elements"},
        MessageCase{"entry_links_short", Answer::Page, page_json(R"("_links":[{}])"),
                    "invalid length 1, expected struct OpenProjectTimeEntryLinks with 5 elements"},
        MessageCase{"description_short", Answer::WorkPackage, wp_with(R"("description":[])"),
                    "invalid length 0, expected struct FormattableText with 3 elements"},
        MessageCase{
            "entry_short", Answer::Page,
            R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":{"elements":[[1]]}})",
            "invalid length 1, expected struct OpenProjectTimeEntry with 8 elements"},
        // Text formats.
        MessageCase{"format_capital", Answer::WorkPackage,
                    description(R"("format":"Markdown","raw":"")"), kUnknownMarkdown},
        MessageCase{"format_object_capital", Answer::WorkPackage,
                    description(R"("format":{"Markdown":null},"raw":"")"), kUnknownMarkdown},
        MessageCase{"format_object_value", Answer::WorkPackage,
                    description(R"("format":{"markdown":5},"raw":"")"),
                    "invalid type: integer `5`, expected null"},
        MessageCase{"format_two_members", Answer::WorkPackage,
                    description(R"("format":{"markdown":null,"html":null},"raw":"")"),
                    "expected value"},
        MessageCase{"format_null", Answer::WorkPackage, description(R"("format":null)"),
                    "expected value"},
        MessageCase{"format_number", Answer::WorkPackage, description(R"("format":1)"),
                    "expected value"},
        MessageCase{"format_array", Answer::WorkPackage, description(R"("format":["plain"])"),
                    "expected value"},
        MessageCase{"format_empty_object", Answer::WorkPackage, description(R"("format":{})"),
                    "expected value"},
        // Field values that do not read.
        MessageCase{
            "spent_on_february_29", Answer::Page, page_json(R"("id":1,"spentOn":"2023-02-29")"),
            R"(invalid date "2023-02-29": day 29 is not in the range 1 to 28 of its month)"},
        MessageCase{
            "hours_lower_case", Answer::Page, page_json(R"("id":1,"hours":"pt7h")"),
            R"(invalid value: string "pt7h", expected a string that follows iso8601 Duration format)"},
        MessageCase{
            "updated_at_offset", Answer::Page,
            page_json(R"("updatedAt":"2024-05-02T10:15:00+24:00")"),
            R"(invalid RFC 3339 timestamp "2024-05-02T10:15:00+24:00": offset out of range)"},
        MessageCase{
            "overall_costs", Answer::WorkPackage,
            R"({"id":1,"overallCosts":"5,00 eur","materialCosts":"0,00 EUR"})",
            R"(Error parsing currency string: "Money string \"5,00 eur\" doesnt match expected pattern")"},
        // Of a text longer than 64 KiB a message quotes the beginning.
        MessageCase{
            "id_long_string", Answer::WorkPackage, R"({"id":")" + kLong + R"("})",
            "invalid type: string \"" + kLongShown + ", expected an unsigned 64-bit integer"},
        MessageCase{"format_long", Answer::WorkPackage,
                    description(R"("format":")" + kLong + R"(","raw":"")"),
                    "unknown variant `" + kLong.substr(0, 64 << 10) +
                        "` and 4464 more bytes left out, expected one of `plain`, `markdown`, "
                        "`html`"},
        MessageCase{"spent_on_long", Answer::Page,
                    page_json(R"("id":1,"spentOn":")" + kLong + "\""),
                    "invalid date \"" + kLongShown + ": expected the form YYYY-MM-DD"},
        MessageCase{"hours_long", Answer::Page, page_json(R"("id":1,"hours":")" + kLong + "\""),
                    "invalid value: string \"" + kLongShown +
                        ", expected a string that follows iso8601 Duration format"},
        MessageCase{
            "labor_costs_long", Answer::WorkPackage, R"({"id":1,"laborCosts":")" + kLong + R"("})",
            R"(Error parsing currency string: "Money string \")" + kLong.substr(0, 64 << 10) +
                R"(\" and 4464 more bytes left out doesnt match expected pattern")"},
        // One bad element fails the page.
        MessageCase{"second_element_bad", Answer::Page,
                    R"({"total":2,"pageSize":2,"count":2,"offset":1,"_embedded":{"elements":[{)" +
                        std::string(kEntry) + R"(},{"id":"2"}]}})",
                    R"(invalid type: string "2", expected an unsigned 64-bit integer)"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// ---- Positions -----------------------------------------------------------------------------

struct PositionCase {
    Answer answer;
    std::string body;
    std::string text;  // JsonReadError::text()
};

// Each case expects the message followed by the line and column where reading stopped. For
// example, {"id": -1} stops on the last character of the number, which is column 9. Lines start at
// 1, and column 0 stands before the first character of a line, as the empty text and a text ending
// in a line break show.
TEST(ReadPositionTest, NamesLineAndColumnWhereReadingStopped) {
    const PositionCase cases[] = {
        {Answer::WorkPackage, R"({"id": -1})",
         "invalid value: integer `-1`, expected an unsigned 64-bit integer at line 1 column 9"},
        {Answer::WorkPackage, "{\n  \"id\": 1,\n  \"subject\": 5\n}",
         "invalid type: integer `5`, expected a string at line 3 column 14"},
        // Missing keys are found at the closing brace.
        {Answer::WorkPackage, "{\n  \"ID\": 1\n}", "missing field `id` at line 3 column 1"},
        // A duplicate is found at its key.
        {Answer::WorkPackage, R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
        // Columns count characters, not bytes.
        {Answer::WorkPackage, R"({"subject":"Grüße","id":-1})",
         "invalid value: integer `-1`, expected an unsigned 64-bit integer at line 1 column 26"},
        {Answer::WorkPackage, R"({"id":1,"subject":"S","laborCosts":"5,00 eur"})",
         R"(Error parsing currency string: "Money string \"5,00 eur\" doesnt match expected pattern" at line 1 column 45)"},
        {Answer::Page, "[10, 100]",
         "invalid length 2, expected struct OpenProjectCollection with 5 elements at line 1 "
         "column 9"},
        {Answer::Page, R"([1,2,3,4,{"elements":[]},6])", "trailing characters at line 1 column 26"},
        {Answer::Page, R"([1,2,3,4,{"elements":[]},{}])",
         "trailing characters at line 1 column 26"},
        // Malformed JSON: at the offending character, or at the end of the text.
        {Answer::WorkPackage, R"({"id": 1,})", "key must be a string at line 1 column 10"},
        {Answer::WorkPackage, R"({"id" 1})", "expected `:` at line 1 column 7"},
        {Answer::WorkPackage, R"({"id": 1 "subject"})", "expected `,` or `}` at line 1 column 10"},
        {Answer::Page, R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        {Answer::Page, R"([1,])", "expected value at line 1 column 4"},
        {Answer::WorkPackage, R"({"id": 1)", "EOF while parsing an object at line 1 column 8"},
        {Answer::Page, "[1,\n", "EOF while parsing a value at line 2 column 0"},
        {Answer::Page, "[1", "EOF while parsing a list at line 1 column 2"},
        {Answer::WorkPackage, R"({"subject": "abc)",
         "EOF while parsing a string at line 1 column 16"},
        {Answer::WorkPackage, "", "EOF while parsing a value at line 1 column 0"},
        {Answer::WorkPackage, "  \n ", "EOF while parsing a value at line 2 column 1"},
        {Answer::WorkPackage, R"({"subject": "a\qb"})", "invalid escape at line 1 column 15"},
        {Answer::WorkPackage, "{\"subject\": \"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        // Every control character counts, in short strings and far into long ones.
        {Answer::WorkPackage, "{\"subject\": \"a\x1f\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        {Answer::WorkPackage, "{\"subject\": \"abcdefghijklmnopqrstuvwxyz\x1a\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 40"},
        {Answer::WorkPackage, "{\"subject\": \"\\nbcdefghijklmnopqrstuvwxyz\x1e\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 41"},
        {Answer::WorkPackage, R"({"subject": "\ud800"})",
         "lone surrogate in hex escape at line 1 column 14"},
        // A low surrogate without its high one would decode to bytes that are no UTF-8.
        {Answer::WorkPackage, R"({"subject": "\udc00"})",
         "lone surrogate in hex escape at line 1 column 14"},
        {Answer::WorkPackage, R"({"subject": "ä\ud83d\ude00\\udfff\uDFFF"})",
         "lone surrogate in hex escape at line 1 column 34"},
        {Answer::WorkPackage, R"({"_links": {"\ud41d\ude00": 1}})",
         "lone surrogate in hex escape at line 1 column 20"},
        {Answer::WorkPackage, R"({"subject": "\u12G4"})", "invalid escape at line 1 column 14"},
        {Answer::WorkPackage, "{\"subject\": \"\xff\"}",
         "invalid UTF-8 in string at line 1 column 14"},
        {Answer::WorkPackage, R"({"id": 01})", "expected `,` or `}` at line 1 column 9"},
        {Answer::WorkPackage, R"({"id": 1.})", "invalid number at line 1 column 10"},
        {Answer::WorkPackage, R"({"id": tru})", "expected value at line 1 column 11"},
        {Answer::WorkPackage, work_package_json() + "\n x",
         "trailing characters at line 2 column 2"},
        // Reading goes in order: a wrong value before malformed JSON is reported as such, and
        // malformed JSON before a wrong value as that.
        {Answer::WorkPackage, R"({"id": "1", })",
         R"(invalid type: string "1", expected an unsigned 64-bit integer at line 1 column 10)"},
        {Answer::WorkPackage, R"({"id": 1, } "subject": 5)",
         "key must be a string at line 1 column 11"},
        {Answer::WorkPackage, R"({"ID": 1} x)", "missing field `id` at line 1 column 9"},
    };
    // `text` stays empty when reading succeeds, so a case that reads by mistake fails the
    // comparison and shows its body.
    for (const PositionCase& c : cases) {
        std::string text;
        if (c.answer == Answer::Page) {
            const auto page = read_collection(c.body);
            if (!page) text = page.error().text();
        } else {
            const auto work_package = read_work_package(c.body);
            if (!work_package) text = work_package.error().text();
        }
        EXPECT_EQ(text, c.text) << c.body;
    }
}

// ---- Duplicate keys and catch-all maps ------------------------------------------------------

TEST(CatchAllTest, UndeclaredKeysAreSkippedInPlainRecordsAndKeptInCatchAllMaps) {
    // A time entry ignores what it does not declare, twice given or not.
    const auto page = read_collection(page_json(
        std::string(kEntry) + R"(,"comment":{"raw":1},"comment":[[[]]],"ongoing":false)"));
    // The unknown comment key given twice, even with values of different kinds, does not fail a
    // time entry.
    ASSERT_TRUE(page) << page.error().text();

    // In the catch-all maps a repeated key keeps only its last value, and the key is counted once.
    // So customField4 holds the second title and customField1 the second text, and the same rule
    // applies inside nested raw objects.
    const auto work_package = read_work_package(work_package_json(
        R"(,"customField4":{"title":"alt"},"self":{"href":"/1"},"customField4":{"title":"neu"})",
        R"(,"customField1":"a","_embedded":{"z":1,"a":{"k":2,"k":3},"m":[]},"customField1":"b")"));
    ASSERT_TRUE(work_package) << work_package.error().text();
    // Two link entries remain, customField4 and self, after the repeated key is folded.
    EXPECT_EQ(work_package->_links.custom_fields.size(), 2u);
    EXPECT_EQ(
        std::get<OpenProjectLink>(work_package->_links.custom_fields.at("customField4")).title,
        "neu");
    EXPECT_EQ(work_package->extra.size(), 2u);
    EXPECT_EQ(work_package->extra.at("customField1"), JsonValue{std::string("b")});

    // The expected raw _embedded is built by hand: k keeps its second value 3, and numbers are
    // JsonNumber texts.
    JsonValue::Object inner;
    inner.emplace("k", JsonValue{JsonNumber{"3"}});
    JsonValue::Object embedded;
    embedded.emplace("z", JsonValue{JsonNumber{"1"}});
    embedded.emplace("a", JsonValue{inner});
    embedded.emplace("m", JsonValue{JsonValue::Array{}});
    EXPECT_EQ(work_package->extra.at("_embedded"), JsonValue{embedded});
}

// A declared link given as null is simply absent; it is never moved into custom_fields, and
// nothing lands in extra.
TEST(CatchAllTest, DeclaredKeysNeverLandInTheMaps) {
    const auto work_package = read_work_package(work_package_json(R"(,"project":null)"));
    ASSERT_TRUE(work_package) << work_package.error().text();
    EXPECT_TRUE(work_package->extra.empty());
    EXPECT_TRUE(work_package->_links.custom_fields.empty());
    EXPECT_EQ(work_package->_links.project, std::nullopt);
}

struct LinkOrLinksCase {
    const char* value;
    OpenProjectLinkOrLinks expected;
};

// Builds a link with only href and title set; a null pointer leaves that member empty.
OpenProjectLink titled(const char* href, const char* title) {
    OpenProjectLink link;
    if (href != nullptr) link.href = href;
    if (title != nullptr) link.title = title;
    return link;
}

// Wraps one key and value into a raw JSON object, the form an entry takes when it reads as neither
// a link nor a list.
JsonValue object_of(const std::string& key, JsonValue value) {
    JsonValue::Object object;
    object.emplace(key, std::move(value));
    return JsonValue{std::move(object)};
}

JsonValue text_value(const char* text) {
    return JsonValue{std::string(text)};
}
JsonValue number_value(const char* text) {
    return JsonValue{JsonNumber{text}};
}

// An object or a seven-slot array that reads as a link becomes an OpenProjectLink, and unknown
// members in it are ignored. Otherwise an array whose every element reads as a link becomes a
// list. Anything else is kept raw. A wrongly typed member, or a repeated href, turns the whole
// entry into raw JSON, where the last href wins. Arrays of six or eight slots are not links.
TEST(CatchAllTest, LinkEntriesAreTriedAsLinkThenLinksThenKeptAsTheyAre) {
    // A six-slot array, one short of a positional link.
    const JsonValue seven_elements_six{JsonValue::Array{text_value("/a"), JsonValue{nullptr},
                                                        text_value("T"), JsonValue{true},
                                                        JsonValue{nullptr}, JsonValue{nullptr}}};
    // The eight-slot array is a copy of the six-slot one with two more nulls appended.
    JsonValue::Array eight = std::get<JsonValue::Array>(seven_elements_six.value);
    eight.push_back(JsonValue{nullptr});
    eight.push_back(JsonValue{nullptr});
    OpenProjectLink positional = titled("/a", "T");
    positional.templated = true;

    const LinkOrLinksCase cases[] = {
        {"{}", OpenProjectLink{}},
        {R"({"href":"/api/v3/custom_options/31","title":"67510.51000/12 Winterdienst Nord"})",
         titled("/api/v3/custom_options/31", "67510.51000/12 Winterdienst Nord")},
        {R"({"href":null})", OpenProjectLink{}},
        {R"({"href":"/a","unknown":[1,{}]})", titled("/a", nullptr)},
        {R"(["/a",null,"T",true,null,null,null])", positional},
        {"[]", std::vector<OpenProjectLink>{}},
        {R"([{"href":"/a"},{}])", std::vector<OpenProjectLink>{titled("/a", nullptr), {}}},
        {"[[null,null,null,null,null,null,null]]", std::vector<OpenProjectLink>{{}}},
        {"null", JsonValue{nullptr}},
        {R"("text")", text_value("text")},
        {"5", number_value("5")},
        {"false", JsonValue{false}},
        {R"({"title":7})", object_of("title", number_value("7"))},
        {R"({"payload":{}})", object_of("payload", JsonValue{JsonValue::Object{}})},
        {R"({"templated":"yes"})", object_of("templated", text_value("yes"))},
        {R"({"href":"/a","href":"/b"})", object_of("href", text_value("/b"))},
        {R"([{"href":"/a"},5])",
         JsonValue{JsonValue::Array{object_of("href", text_value("/a")), number_value("5")}}},
        {R"(["/a",null,"T",true,null,null])", seven_elements_six},
        {R"(["/a",null,"T",true,null,null,null,null])", JsonValue{eight}},
    };
    // Each value is placed in _links under the undeclared key x, and the entry found there must
    // equal the expected alternative.
    for (const LinkOrLinksCase& c : cases) {
        const auto work_package =
            read_work_package(work_package_json(std::string(R"(,"x":)") + c.value));
        ASSERT_TRUE(work_package) << c.value << ": " << work_package.error().text();
        EXPECT_EQ(work_package->_links.custom_fields.at("x"), c.expected) << c.value;
    }
}


// ---- Hostile input -------------------------------------------------------------------------

std::string nested_arrays(size_t depth) {
    // Gives `depth` opening brackets followed by as many closing ones, so the nesting reaches
    // exactly `depth` levels.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(HostileInputTest, NestingIsLimitedTo127Levels) {
    // The work package object is the first level.
    const auto deepest = read_work_package(work_package_json("", R"(,"x":)" + nested_arrays(126)));
    ASSERT_TRUE(deepest) << deepest.error().text();
    const std::string too_deep = work_package_json("", R"(,"x":)" + nested_arrays(127));
    const auto refused = read_work_package(too_deep);
    ASSERT_FALSE(refused);
    // The error stands at the 127th bracket, the one that would open level 128. Its zero-based
    // offset is that of the first bracket plus 126, which makes its one-based column the first
    // offset plus 127.
    const size_t column = too_deep.find(std::string(127, '[')) + 127;
    EXPECT_EQ(refused.error().text(),
              "recursion limit exceeded at line 1 column " + std::to_string(column));

    // Skipped values are tokenised all the same, without recursion.
    for (const std::string& body :
         {R"({"x":)" + nested_arrays(1000) + "}", R"({"x":)" + std::string(100000, '['), [] {
              // A thousand objects opened and never closed.
              std::string text;
              for (int i = 0; i < 1000; ++i) text += R"({"a":)";
              return text;
          }()}) {
        // The undeclared x in each body is skipped by a page, yet the depth limit still applies;
        // only the message is compared.
        const auto page = read_collection(body);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().message, "recursion limit exceeded");
    }
    // Read in order, a page given by position fails at its second bracket, before the limit.
    EXPECT_EQ(read_collection(nested_arrays(1000)).error().text(),
              "invalid type: sequence, expected an unsigned 64-bit integer at line 1 column 2");
}

// A text may hold MAX_TOKENS tokens and not one more; the one that would pass the bound fails
// the answer, reported just after that token, whatever its kind.
TEST(HostileInputTest, TokensAreLimited) {
    // An undeclared member of a page, skipped but tokenized: its array of numbers, then `probe`.
    const std::string head = R"({"total":0,"pageSize":1,"count":0,"offset":1,)"
                             R"("_embedded":{"elements":[]},"x":[)";
    // Tokens in `head`, counting keys, values and brackets but not colons or commas. The braces,
    // the brackets of elements, the opening bracket of x, the keys and the four numbers add up to
    // 17.
    const size_t head_tokens = 17;
    // Each "0," adds one token and two bytes. The probe follows, and then the closing bracket and
    // brace add two more tokens.
    const auto page_with = [&](size_t numbers, const std::string& probe) {
        std::string text = head;
        text.reserve(head.size() + 2 * numbers + probe.size() + 2);
        for (size_t i = 0; i < numbers; ++i) text += "0,";
        return text + probe + "]}";
    };
    // The probe "0" and the two closing brackets make it MAX_TOKENS.
    const auto exactly = read_collection(page_with(json::MAX_TOKENS - head_tokens - 3, "0"));
    ASSERT_TRUE(exactly) << exactly.error().text();

    struct Case {
        const char* probe;
        size_t tokens_before;  // the probe's tokens before the one that passes the bound
        size_t end;            // the offset just after that token in the probe
    };
    // The parser itself would report a number at its start, a string after its closing quote.
    const Case cases[] = {
        {"12345", 0, 5}, {R"("abc")", 0, 5}, {R"({"key":1})", 1, 6}, {"[0]", 0, 1},
        {"[]", 1, 2},    {"{}", 1, 2},       {"null", 0, 4},         {"false", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        // With this many numbers, the head, the numbers and the probe's first `tokens_before`
        // tokens add up to MAX_TOKENS. The probe's next token is then the first one past the
        // bound.
        const size_t numbers = json::MAX_TOKENS - head_tokens - c.tokens_before;
        const std::string text = page_with(numbers, c.probe);
        const auto refused = read_collection(text);
        ASSERT_FALSE(refused);
        // The column is the head's bytes, plus two bytes per number, plus the offset inside the
        // probe. For {"key":1}, for example, it lands just after the closing quote of key.
        EXPECT_EQ(refused.error().text(),
                  "token limit exceeded: more than 1048576 values, keys and brackets at line 1 "
                  "column " +
                      std::to_string(head.size() + 2 * numbers + c.end));
    }
}

TEST(HostileInputTest, InvalidUtf8InStringsIsRefused) {
    const std::string sequences[] = {
        "\xff",
        "\xc0\x80",          // overlong
        "\xed\xa0\x80",      // surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xe2\x82",          // truncated
        "\x80",
    };
    // Each bad sequence is tried as an undeclared value, as a declared string field and as a key,
    // and all three must give the same message.
    for (const std::string& bytes : sequences) {
        for (const std::string& body :
             {work_package_json("", R"(,"x":")" + bytes + R"(")"),
              R"({"subject":")" + bytes + R"("})", R"({")" + bytes + R"(":1})"}) {
            const auto work_package = read_work_package(body);
            ASSERT_FALSE(work_package);
            EXPECT_EQ(work_package.error().message, "invalid UTF-8 in string");
        }
    }
    // A multi-byte sequence cut off by the end of the text.
    for (const char* body : {"\"\xf1", "\"\xe2", "[\"\xf4\x8f"}) {
        EXPECT_FALSE(read_collection(body)) << body;
    }
}

// Every prefix shorter than the complete answer must fail with a message and a line of at least 1,
// and none may read as a record.
TEST(HostileInputTest, EveryTruncationOfARealAnswerFailsCleanly) {
    for (const char* name : {"time_entries_page.json", "work_package.json"}) {
        const std::string body = fixture(name);
        const bool is_page = std::string(name) == "time_entries_page.json";
        // The last closing brace is followed only by a line break.
        const size_t complete = body.rfind('}') + 1;
        for (size_t length = 0; length < complete; ++length) {
            // A string_view over the fixture's bytes, so no prefix is copied.
            const std::string_view prefix(body.data(), length);
            // The two lambdas turn the two readers' different result types into one optional
            // error.
            const std::optional<JsonReadError> error =
                is_page ? [&]() -> std::optional<JsonReadError> {
                auto page = read_collection(prefix);
                if (page) return std::nullopt;
                return page.error();
            }()
                : [&]() -> std::optional<JsonReadError> {
                      auto work_package = read_work_package(prefix);
                      if (work_package) return std::nullopt;
                      return work_package.error();
                  }();
            ASSERT_TRUE(error) << name << " cut at " << length;
            EXPECT_FALSE(error->message.empty());
            EXPECT_GE(error->line, 1u);
        }
    }
}

TEST(HostileInputTest, BinaryNoiseFailsWithoutCrashing) {
    // A fixed seed, so the noise is the same on every run.
    std::mt19937 random(20240501);
    const std::string fixture_text = fixture("work_package.json");
    for (int round = 0; round < 300; ++round) {
        // Up to 1999 random bytes; noise that long is never a complete answer, so both readers
        // must fail.
        std::string body(static_cast<size_t>(random() % 2000), '\0');
        for (char& c : body) c = static_cast<char>(random());
        EXPECT_FALSE(read_work_package(body));
        EXPECT_FALSE(read_collection(body));

        // Flipped bytes in a real answer may still read; they must never crash.
        std::string damaged = fixture_text;
        for (int flips = 0; flips < 4; ++flips) {
            // Four random positions are overwritten with random bytes; the result is ignored,
            // because the damaged text may still read.
            damaged[random() % damaged.size()] = static_cast<char>(random());
        }
        (void)read_work_package(damaged);
    }
    // Nine bytes with a NUL after the number: the NUL is not whitespace, so the text must be
    // refused.
    EXPECT_FALSE(read_work_package(std::string("{\"id\":1\0}", 9)));
}

// A work package checked first and completed later reads exactly as one read at once: the same
// failures with the same errors, the same record, the same debug form (whose maps follow their
// insertion order).
TEST(CheckedWorkPackageTest, CompletesToWhatReadingAtOnceGives) {
    // Fixed bodies: four that read, one with a duplicate key, and several malformed ones. Random
    // damage and random prefixes of the fixture are added below.
    std::vector<std::string> bodies = {
        fixture("work_package.json"), work_package_json(),
        work_package_json(R"(,"x":["/a",null,"T",true,null,null,null],"y":[{}],"z":5)",
                          R"(,"b":{"c":[1,2.5,"d"]},"a":null,"b":true)"),
        work_package_json(R"(,"customField4":{"href":"/o/1","title":"4711 Text"})"),
        work_package_json("", R"(,"id":2)"), "{", "", "[]", R"({"id":1})"};
    std::mt19937 random(20240917);
    const std::string fixture_text = fixture("work_package.json");
    for (int round = 0; round < 400; ++round) {
        std::string damaged = fixture_text;
        for (int flips = 0; flips < 1 + round % 3; ++flips) {
            // The literal holds 11 characters, quotes, brackets, punctuation, a digit, a letter, a
            // space and a backslash, so an index modulo 11 picks one of them. One to three are
            // written per round.
            damaged[random() % damaged.size()] = "\"{}[],:0a \\"[random() % 11];
        }
        bodies.push_back(damaged);
        bodies.push_back(fixture_text.substr(0, random() % fixture_text.size()));
    }
    size_t read = 0;
    for (const std::string& body : bodies) {
        auto at_once = read_work_package(body);
        // The checked form must agree with reading at once on success, and on failure it must give
        // the same message and position.
        auto checked = check_work_package(body);
        ASSERT_EQ(checked.has_value(), at_once.has_value()) << body;
        if (!at_once) {
            EXPECT_EQ(checked.error().text(), at_once.error().text()) << body;
            continue;
        }
        ++read;
        // Before completion, the checked form already has its named fields, but both catch-all
        // maps are still empty.
        EXPECT_EQ(checked->named_fields().id, at_once->id);
        EXPECT_TRUE(checked->named_fields().extra.empty());
        EXPECT_TRUE(checked->named_fields()._links.custom_fields.empty());
        // complete consumes the checked form, which is why it is moved from, and gives the full
        // record.
        const OpenProjectWorkPackage completed = std::move(*checked).complete();
        EXPECT_EQ(completed, *at_once) << body;
        // The debug forms must match too, so the catch-all maps must be filled in the same
        // insertion order.
        EXPECT_EQ(debug_form(completed), debug_form(*at_once)) << body;
    }
    // The four fixed bodies that read guarantee that completion is compared at least this often.
    EXPECT_GE(read, 4u);
}

TEST(HostileInputTest, FiftyMegabyteBodiesAreReadOrRefused) {
    // 50 shifted left by 20 gives 52,428,800 bytes.
    constexpr size_t size = 50u << 20;
    const std::string filler(size, 'x');
    const auto work_package =
        read_work_package(work_package_json("", R"(,"filler":")" + filler + R"(")"));
    ASSERT_TRUE(work_package) << work_package.error().text();
    // The undeclared filler string is kept whole, every byte of it.
    EXPECT_EQ(std::get<std::string>(work_package->extra.at("filler").value).size(), size);

    // Fifty MiB of opening brackets fail on the depth limit; 50 MiB of spaces fail for want of a
    // value.
    EXPECT_EQ(read_work_package(R"({"x":)" + std::string(size, '[')).error().message,
              "recursion limit exceeded");
    EXPECT_EQ(read_collection(std::string(size, ' ')).error().message, "EOF while parsing a value");

    // Some forty thousand time entries.
    std::string entries =
        R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":{"elements":[)";
    // Each entry carries a 1000-character comment, so the loop adds entries until the text passes
    // 50 MiB. The last one is added without a trailing comma.
    const std::string entry =
        "{" + std::string(kEntry) + R"(,"comment":{"raw":")" + std::string(1000, 'c') + R"("}})";
    size_t count = 0;
    for (; entries.size() < size; ++count) entries += entry + ",";
    entries += entry + "]}}";
    const auto page = read_collection(entries);
    ASSERT_TRUE(page) << page.error().text();
    // The loop leaves `count` entries with commas, and the closing one adds one more.
    EXPECT_EQ(page->_embedded.elements.size(), count + 1);

    // The smallest tokens there are, five million of them: the count of the array decides
    // nothing, and the first element fails the page.
    std::string numbers =
        R"({"total":1,"pageSize":1,"count":1,"offset":1,"_embedded":{"elements":[)";
    while (numbers.size() < size / 5) numbers += "1,";
    // About 10 MiB of "1," at two bytes each. The first number already fails as an entry, before
    // the rest of the array matters.
    numbers += "1]}}";
    EXPECT_EQ(read_collection(numbers).error().message,
              "invalid type: integer `1`, expected struct OpenProjectTimeEntry");
}

}  // namespace
}  // namespace ferndocket
