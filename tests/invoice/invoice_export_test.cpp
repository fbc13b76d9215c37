/*
 * Tests turning proto invoices into XRechnung exports. build_invoice is checked for its hour and
 * price arithmetic and for the fields it copies. export_proto_invoices is then run in a temporary
 * base directory, which a fixture pins to umask 022: these tests check the directory and file
 * layout, the numbering of names already in use, and the messages of failed rows. Cases that set
 * resource limits, drop privileges, guard against hangs or may end the process run in a forked
 * child that captures standard error. Last, export_rows is checked as it reads CONFIG and the USER
 * environment variable.
 */
#include "gui/invoice_export.hpp"
#include "gui/configuration.hpp"
#include "invoice/file_naming.hpp"
#include "tests/invoice/test_files.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TemporaryDirectory;
namespace fs = std::filesystem;

// The export date is passed in, so every expected name can use the fixed "2025-03-04" that
// directory_name assumes.
constexpr CivilDate kToday{2025y, std::chrono::March, 4d};

Decimal decimal(std::string_view text) {
    auto value = Decimal::parse(text);
    // A text that does not parse fails the current test, and a default Decimal is returned so the
    // test can go on.
    EXPECT_TRUE(value.has_value()) << text;
    return value.has_value() ? *value : Decimal();
}

PartyData seller() {
    // The padded name with '&' appears as "Bauhof--und--Werkstatt" in file names but unchanged,
    // escaped as "&amp;", in the XML.
    return PartyData{
        .legal_name = " Bauhof & Werkstatt ",
        .leitweg_id = "991-12345-67",
        .address = {.line_1 = "Am Bauhof 1",
                    .line_2 = std::nullopt,
                    .line_3 = std::nullopt,
                    .city = "Musterstadt",
                    .post_code = "12345",
                    .country_code = "DE"},
        .contact = {.name = "Erika Mustermann",
                    .telephone_number = "+49 1234 5678-0",
                    .email = "bauhof@musterstadt.example"},
    };
}

PartyData buyer() {
    return PartyData{
        .legal_name = "Schulamt",
        .leitweg_id = "991-54321-01",
        .address = {.line_1 = "Rathausplatz 2",
                    .line_2 = "Zimmer 3",
                    .line_3 = std::nullopt,
                    .city = "Musterstadt",
                    .post_code = "12345",
                    .country_code = "DE"},
        .contact = {.name = "Max Muster",
                    .telephone_number = "+49 1234 5678-100",
                    .email = "schulamt@musterstadt.example"},
    };
}

ProtoInvoice proto_invoice(std::string reference, SignedDuration duration = {5400, 0},
                           std::string_view cost = "69.0") {
    // The defaults, 5400 s at 69.0, give 1.5 hours at a price of 46. The reference is the only
    // part that varies between rows in most tests.
    ProtoInvoice row;
    row.description = "Spielplatz Nord";
    row.reference = std::move(reference);
    row.duration = duration;
    row.cost = decimal(cost);
    row.range = ExportRange{.first_day = {2025y, std::chrono::February, 1d},
                            .last_day = {2025y, std::chrono::February, 28d}};
    row.entry_count = 3;
    return row;
}

// The directory name that an export on kToday by jdoe gives `reference` with `number`.
std::string directory_name(std::string_view number, std::string_view reference,
                           std::string_view user = "jdoe", std::string_view date = "2025-03-04") {
    // Only the reference is sanitized here, so callers pass number, user and date already plain;
    // directory_name("1", "4711") gives "2025-03-04_Bauhof--und--Werkstatt_1_4711_jdoe".
    return std::string(date) + "_Bauhof--und--Werkstatt_" + std::string(number) + "_" +
           sanitize_name_component(reference) + "_" + std::string(user);
}

std::vector<std::string> entry_names(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload makes a missing or unreadable directory give an empty list instead
    // of throwing.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because the directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

// The paths of these tests hold no quote, backslash or control character other than NUL.
std::string quoted_path(const fs::path& path) {
    std::string text = "\"";
    for (const char c : path.native()) {
        // A NUL is written as the two characters \0, so the expected messages can name paths that
        // contain one.
        text += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    return text + "\"";
}

// --- build_invoice ---

struct PriceCase {
    const char* name;
    SignedDuration duration;
    const char* cost;
    const char* hours;
    const char* item_net_price;
};

void PrintTo(const PriceCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildInvoicePriceTest : public testing::TestWithParam<PriceCase> {};

// Hours are whole seconds divided by 3600, and the price is the cost divided by the hours. For
// OneMinute, 60 / 3600 gives 0.0166…667 to 28 significant digits, and 1.00 divided by that gives
// 59.99…988 rather than 60. The cost keeps its exact text, such as "69.0".
TEST_P(BuildInvoicePriceTest, HoursAndPriceKeepTheDivisionsDigits) {
    const auto invoice = build_invoice(proto_invoice("4711", GetParam().duration, GetParam().cost),
                                       "0", seller(), buyer(), kToday);
    ASSERT_TRUE(invoice.has_value()) << invoice.error();
    ASSERT_EQ(invoice->lines.size(), 1u);
    const InvoiceLine& line = invoice->lines.front();
    EXPECT_EQ(line.hours.to_string(), GetParam().hours);
    EXPECT_EQ(line.item_net_price.to_string(), GetParam().item_net_price);
    EXPECT_EQ(line.cost.to_string(), GetParam().cost);
}

// TwoHours shows that 100.00 / 2 keeps two digits (50.00). QuarterHour gives 900 s = 0.25 h and 10
// / 0.25 = 40. With NanosecondsIgnored, 0.999999999 s does not round up to a further second.
INSTANTIATE_TEST_SUITE_P(
    Durations, BuildInvoicePriceTest,
    testing::Values(PriceCase{"HourAndAHalf", {5400, 0}, "69.0", "1.5", "46"},
                    PriceCase{"TwoHours", {7200, 0}, "100.00", "2", "50.00"},
                    PriceCase{"QuarterHour", {900, 0}, "10", "0.25", "40"},
                    PriceCase{"OneMinute",
                              {60, 0},
                              "1.00",
                              "0.0166666666666666666666666667",
                              "59.99999999999999999999999988"},
                    PriceCase{"NanosecondsIgnored", {5400, 999'999'999}, "69.0", "1.5", "46"},
                    PriceCase{"ZeroCostIsZeroWithoutDigits", {3600, 0}, "0.00", "1", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildInvoice, FillsEveryFieldFromTheRow) {
    ProtoInvoice row = proto_invoice("");
    row.description = "";
    const auto invoice = build_invoice(row, "12", seller(), buyer(), kToday);
    ASSERT_TRUE(invoice.has_value()) << invoice.error();
    EXPECT_EQ(invoice->number, "12");
    EXPECT_EQ(invoice->issue_date, kToday);
    ASSERT_TRUE(invoice->invoicing_period.has_value());
    EXPECT_EQ(invoice->invoicing_period->start_date, row.range.first_day);
    EXPECT_EQ(invoice->invoicing_period->end_date, row.range.last_day);
    // An empty reference and description are present, not absent.
    EXPECT_EQ(invoice->buyer_reference, std::optional<std::string>(""));
    EXPECT_EQ(invoice->buyer_accounting_reference, std::optional<std::string>(""));
    EXPECT_EQ(invoice->seller, seller());
    EXPECT_EQ(invoice->buyer, buyer());
    ASSERT_EQ(invoice->lines.size(), 1u);
    EXPECT_EQ(invoice->lines[0].buyer_accounting_reference, "");
    EXPECT_EQ(invoice->lines[0].description, std::optional<std::string>(""));
    // identical asks for the same digits and scale, not only an equal value.
    EXPECT_TRUE(invoice->lines[0].cost.identical(row.cost));
}

TEST(BuildInvoice, DurationWithoutWholeSecondsHasNoPrice) {
    // Both durations have zero whole seconds, so the hours would be zero and no price could be
    // divided out.
    for (const SignedDuration duration : {SignedDuration{0, 0}, SignedDuration{0, 999'999'999}}) {
        const auto invoice =
            build_invoice(proto_invoice("4711", duration), "0", seller(), buyer(), kToday);
        ASSERT_FALSE(invoice.has_value()) << duration.nanoseconds;
        EXPECT_EQ(invoice.error(),
                  "its duration has no whole seconds, so it has no price per hour");
    }
}

// --- export_proto_invoices into a temporary base directory ---

class ExportTest : public testing::Test {
protected:
    // A fixed umask makes the mode checks exact; the previous mask is put back in TearDown.
    void SetUp() override { previous_umask_ = ::umask(022); }
    void TearDown() override { ::umask(previous_umask_); }

    // Runs the export and returns what it wrote to the error stream.
    std::string run(const std::vector<ProtoInvoice>& rows, const std::vector<int32_t>& row_list,
                    std::string_view user = "jdoe", CivilDate today = kToday) {
        return run_in(base_.path(), rows, row_list, user, today);
    }

    // Static and taking a base path, so that children and failure cases can export into a path
    // other than the fixture's directory.
    static std::string run_in(const fs::path& base_path, const std::vector<ProtoInvoice>& rows,
                              const std::vector<int32_t>& row_list, std::string_view user = "jdoe",
                              CivilDate today = kToday) {
        std::ostringstream errors;
        export_proto_invoices(rows, row_list, base_path, buyer(), seller(), user, today, errors);
        return errors.str();
    }

    const fs::path& base() const { return base_.path(); }

private:
    TemporaryDirectory base_;
    mode_t previous_umask_ = 0;
};

TEST_F(ExportTest, WritesOneDirectoryWithTheInvoiceAndItsMetadata) {
    // An empty error stream means every row was exported. The first name for a date, user and
    // reference gets number 0.
    EXPECT_EQ(run({proto_invoice("12345.67890/1")}, {0}), "");

    const std::string name = "2025-03-04_Bauhof--und--Werkstatt_0_12345.67890-1_jdoe";
    const std::string xml_name = "2025-03-04_Rechnung_Bauhof--und--Werkstatt_12345.67890-1.xml";
    ASSERT_EQ(entry_names(base()), std::vector<std::string>{name});
    const fs::path directory = base() / name;
    EXPECT_EQ(entry_names(directory), (std::vector<std::string>{".directory", xml_name}));

    // The '/' of the reference is escaped as "&#x2F;" both in BuyerReference and in the BudgetCode
    // line of the metadata.
    const std::string xml = read_file(directory / xml_name);
    for (const char* expected : {
             "\t<cbc:ID>0</cbc:ID>\n",
             "\t<cbc:IssueDate>2025-03-04</cbc:IssueDate>\n",
             "\t\t<cbc:StartDate>2025-02-01</cbc:StartDate>\n",
             "\t<cbc:BuyerReference>12345.67890&#x2F;1</cbc:BuyerReference>\n",
             "<cbc:InvoicedQuantity unitCode=\"HUR\">1.5</cbc:InvoicedQuantity>\n",
             "<cbc:LineExtensionAmount currencyID=\"EUR\">69.0</cbc:LineExtensionAmount>\n",
             "<cbc:PriceAmount currencyID=\"EUR\">46</cbc:PriceAmount>\n",
             "<cbc:Description>Spielplatz Nord</cbc:Description>\n",
             "<cbc:RegistrationName> Bauhof &amp; Werkstatt </cbc:RegistrationName>\n",
         }) {
        EXPECT_NE(xml.find(expected), std::string::npos) << expected;
    }
    const std::string metadata = read_file(directory / ".directory");
    for (const std::string& expected : std::vector<std::string>{
             "\nID=0\n",
             "\nBudgetCode=12345.67890&#x2F;1\n",
             "\nSourceXml=" + xml_name + "\n",
             "\nPayableAmount=69.0\n",
         }) {
        EXPECT_NE(metadata.find(expected), std::string::npos) << expected;
    }

    // 0777 and 0666 before the umask of 022.
    struct stat status {};
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    for (const char* file : {".directory", xml_name.c_str()}) {
        ASSERT_EQ(::stat((directory / file).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u) << file;
    }
}

TEST_F(ExportTest, EmptyRowListWritesNothing) {
    // An empty row list creates nothing and reports nothing.
    EXPECT_EQ(run({proto_invoice("4711")}, {}), "");
    EXPECT_TRUE(entry_names(base()).empty());
}

enum class Kind { Directory, LinkToDirectory };

struct Existing {
    std::string name;
    Kind kind = Kind::Directory;
};

// The existing entries are created before the export, and expected is the one new name it should
// add next to them.
struct NumberingCase {
    const char* name;
    std::vector<Existing> existing;
    std::string reference;
    std::string user;
    std::string expected;
};

void PrintTo(const NumberingCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportNumberingTest : public ExportTest, public testing::WithParamInterface<NumberingCase> {};

TEST_P(ExportNumberingTest, TakesTheFirstFreeNumber) {
    TemporaryDirectory elsewhere;
    std::vector<std::string> expected_entries{GetParam().expected};
    for (const Existing& existing : GetParam().existing) {
        const fs::path path = base() / existing.name;
        switch (existing.kind) {
            case Kind::Directory:
                fs::create_directory(path);
                break;
            case Kind::LinkToDirectory:
                // The link points into another directory, and the final check that this directory
                // stays empty shows that nothing was written through the link.
                fs::create_directory_symlink(elsewhere.path(), path);
                break;
        }
        expected_entries.push_back(existing.name);
    }
    std::sort(expected_entries.begin(), expected_entries.end());

    EXPECT_EQ(run({proto_invoice(GetParam().reference)}, {0}, GetParam().user), "");
    EXPECT_EQ(entry_names(base()), expected_entries);
    EXPECT_TRUE(fs::is_directory(base() / GetParam().expected));
    EXPECT_TRUE(entry_names(elsewhere.path()).empty());
}

// Numbers count separately for each date, user and reference. With 0 and 2 taken, 1 is chosen.
// Empty references share one count, and a link to a directory takes its number like a directory
// does.
INSTANTIATE_TEST_SUITE_P(
    Existing, ExportNumberingTest,
    testing::Values(NumberingCase{"FirstIsZero", {}, "4711", "jdoe", directory_name("0", "4711")},
                    NumberingCase{"NextAfterZero",
                                  {{directory_name("0", "4711")}},
                                  "4711",
                                  "jdoe",
                                  directory_name("1", "4711")},
                    NumberingCase{"GapIsFilled",
                                  {{directory_name("0", "4711")}, {directory_name("2", "4711")}},
                                  "4711",
                                  "jdoe",
                                  directory_name("1", "4711")},
                    NumberingCase{"OtherUserCountsSeparately",
                                  {{directory_name("0", "4711", "asmith")}},
                                  "4711",
                                  "jdoe",
                                  directory_name("0", "4711")},
                    NumberingCase{"OtherDayCountsSeparately",
                                  {{directory_name("0", "4711", "jdoe", "2025-03-03")}},
                                  "4711",
                                  "jdoe",
                                  directory_name("0", "4711")},
                    NumberingCase{"OtherReferenceCountsSeparately",
                                  {{directory_name("0", "4712")}},
                                  "4711",
                                  "jdoe",
                                  directory_name("0", "4711")},
                    NumberingCase{"EmptyReferencesCountTogether",
                                  {{directory_name("0", "")}},
                                  "",
                                  "jdoe",
                                  directory_name("1", "")},
                    NumberingCase{"EmptyUserName", {}, "4711", "", directory_name("0", "4711", "")},
                    NumberingCase{"LinkToDirectoryIsTaken",
                                  {{directory_name("0", "4711"), Kind::LinkToDirectory}},
                                  "4711",
                                  "jdoe",
                                  directory_name("1", "4711")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportTest, SameRowTwiceGetsConsecutiveNumbers) {
    // Listing row 0 twice gives numbers 0 and 1 in one run, and the next run finds both and takes
    // 2.
    EXPECT_EQ(run({proto_invoice("4711")}, {0, 0}), "");
    EXPECT_EQ(run({proto_invoice("4711")}, {0}), "");
    EXPECT_EQ(entry_names(base()),
              (std::vector<std::string>{directory_name("0", "4711"), directory_name("1", "4711"),
                                        directory_name("2", "4711")}));
}

TEST_F(ExportTest, RowsOutsideTheTableAreSkippedSilently) {
    const std::vector<ProtoInvoice> rows{proto_invoice("4711"), proto_invoice("4712")};
    // The indexes -1, 2, INT32_MIN and INT32_MAX fall outside the two rows and are ignored. Only
    // index 1 (reference 4712) is exported, and it gets 0 because its reference counts on its own.
    EXPECT_EQ(run(rows, {-1, 2, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), 1}),
              "");
    EXPECT_EQ(entry_names(base()), std::vector<std::string>{directory_name("0", "4712")});
}

TEST_F(ExportTest, RegularFileInTheWayIsReportedAndTheNextRowExported) {
    const fs::path blocked = base() / directory_name("0", "4711");
    std::ofstream(blocked) << "not a directory";

    const std::vector<ProtoInvoice> rows{proto_invoice("4711"), proto_invoice("4712")};
    // A regular file holding candidate 0 is reported as "File exists" instead of being skipped to
    // number 1. The file keeps its content, and row 4712 still gets its two files.
    EXPECT_EQ(run(rows, {0, 1}),
              "Could not create the export directory " + quoted_path(blocked) + ": File exists\n");
    EXPECT_EQ(read_file(blocked), "not a directory");
    EXPECT_EQ(entry_names(base() / directory_name("0", "4712")).size(), 2u);
}

TEST_F(ExportTest, DanglingLinkInTheWayIsReported) {
    const fs::path blocked = base() / directory_name("0", "4711");
    fs::create_symlink(base() / "gone", blocked);
    // A dangling link holding the name is reported too, and the export does not create the link's
    // target.
    EXPECT_EQ(run({proto_invoice("4711")}, {0}),
              "Could not create the export directory " + quoted_path(blocked) + ": File exists\n");
    EXPECT_FALSE(fs::exists(base() / "gone"));
}

TEST_F(ExportTest, RowWithoutWholeSecondsIsSkippedWithAMessage) {
    const std::vector<ProtoInvoice> rows{proto_invoice("12345/1", {0, 500'000'000}),
                                         proto_invoice("4712")};
    EXPECT_EQ(run(rows, {0, 1}),
              "Not exporting the proto invoice with the reference \"12345/1\": its duration has no "
              "whole seconds, so it has no price per hour\n");
    EXPECT_EQ(entry_names(base()), std::vector<std::string>{directory_name("0", "4712")});
}

// What a child process wrote to standard error and how it ended.
struct ChildResult {
    // Also stays -1 when the pipe cannot be made or the child dies from a signal, such as the
    // SIGALRM of a hang.
    int exit_status = -1;  // -1 when it did not exit normally
    std::string standard_error;
};

// Runs `body` in a child process with standard error going into the result.
template <class Body>
ChildResult run_in_child(Body body) {
    int pipe_fds[2];
    // Without a pipe no child is started, and the default result fails the caller's exit-status
    // check.
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[1]);
        body();
        // Flushing all C streams before _exit keeps buffered output. _exit skips the atexit
        // handlers and destructors that the child copied from the test process.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t count = 0;
    // The parent closed its write end, so read returns 0 once the child has exited and its end is
    // closed.
    while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        result.standard_error.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status is kept only for a normal exit; death by a signal leaves -1.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

// Every entry below `root`, depth first, with the kind of each.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> entries;
    std::error_code error;
    // Links are listed but not followed, and any error stops the walk. Directories end in "/" and
    // links in " -> link", for example "a/" or "a/b -> link".
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        entries.push_back(it->path().lexically_relative(root).string() +
                          (it->is_symlink()     ? " -> link"
                           : it->is_directory() ? "/"
                                                : ""));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string with_nul(std::string_view before, std::string_view after) {
    // with_nul("x", "y") gives a three-character string with the NUL in the middle, which C
    // strings would cut after "x".
    return std::string(before) + '\0' + std::string(after);
}

// A path that the export cannot use ends every row with one message and creates nothing.
struct RowFailureCase {
    const char* name;
    // Prepares the temporary directory and returns the base path to export into.
    fs::path (*base_path)(const fs::path& temporary);
    std::vector<std::string> references;  // one row each, all exported
    const char* step;                     // "look up" or "create"
    const char* reason;
};

void PrintTo(const RowFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportRowFailureTest : public ExportTest,
                             public testing::WithParamInterface<RowFailureCase> {};

TEST_P(ExportRowFailureTest, EndsEveryRowWithOneMessageAndCreatesNothing) {
    const RowFailureCase& c = GetParam();
    const fs::path base_path = c.base_path(base());
    std::vector<ProtoInvoice> rows;
    std::vector<int32_t> row_list;
    for (const std::string& reference : c.references) {
        // Each reference becomes one row, and the row list holds every index 0..n-1, so every row
        // is attempted.
        row_list.push_back(static_cast<int32_t>(rows.size()));
        rows.push_back(proto_invoice(reference));
    }
    // The snapshot before the export lets the test show that a failed row leaves the tree exactly
    // as it was.
    const std::vector<std::string> before = tree(base());

    // In a child, so that an export that never returns fails the case instead of hanging.
    const auto result = run_in_child([&] {
        ::alarm(60);
        // Standard error in the child is the pipe, so the returned errors reach the parent's
        // result.
        std::cerr << run_in(base_path, rows, row_list);
    });
    EXPECT_EQ(result.exit_status, 0);

    std::string expected;
    for (const std::string& reference : c.references) {
        // Each message names candidate 0, because the failure comes at the first name tried.
        expected += std::string("Could not ") + c.step + " the export directory " +
                    quoted_path(base_path / directory_name("0", reference)) + ": " + c.reason +
                    "\n";
    }
    EXPECT_EQ(result.standard_error, expected);
    EXPECT_EQ(tree(base()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExportRowFailureTest,
    testing::Values(
        RowFailureCase{"MissingBasePath",
                       [](const fs::path& temporary) { return temporary / "missing"; },
                       {"4711", "4712"},
                       "create",
                       "No such file or directory"},
        // Cut at the NUL, the path would name the temporary directory itself, which exists.
        RowFailureCase{"NulInBasePathBehindADirectory",
                       [](const fs::path& temporary) {
                           return fs::path(with_nul(temporary.native(), "-tail"));
                       },
                       {"4711", "4712"},
                       "look up",
                       "the path contains a NUL character"},
        // Cut at the NUL, the path would name a directory that does not exist yet.
        RowFailureCase{
            "NulInBasePathBehindNothing",
            [](const fs::path& temporary) { return temporary / with_nul("missing", "-tail"); },
            {"4711", "4712"},
            "look up",
            "the path contains a NUL character"},
        RowFailureCase{"BasePathIsARegularFile",
                       [](const fs::path& temporary) {
                           std::ofstream(temporary / "file") << "not a directory";
                           return temporary / "file";
                       },
                       {"4711", "4712"},
                       "look up",
                       "Not a directory"},
        RowFailureCase{
            "BasePathNameTooLong",
            [](const fs::path& temporary) { return temporary / std::string(NAME_MAX + 1, 'x'); },
            {"4711", "4712"},
            "look up",
            "File name too long"},
        RowFailureCase{"BasePathIsALinkToItself",
                       [](const fs::path& temporary) {
                           // The relative target "loop" names the link itself, so resolving it
                           // fails with ELOOP.
                           fs::create_symlink("loop", temporary / "loop");
                           return temporary / "loop";
                       },
                       {"4711", "4712"},
                       "look up",
                       "Too many levels of symbolic links"},
        // The name of candidate 0 is a link to itself: not a free name, and not a taken one.
        RowFailureCase{"CandidateIsALinkToItself",
                       [](const fs::path& temporary) {
                           // The link's relative target is its own name, inside the base
                           // directory.
                           const std::string name = directory_name("0", "4711");
                           fs::create_symlink(name, temporary / name);
                           return temporary;
                       },
                       {"4711"},
                       "look up",
                       "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed write (here: the file size limit, as with a full disk) is reported, the partly
// written file stays, and the next row is still exported.
TEST_F(ExportTest, FailedWriteIsReportedAndTheExportGoesOn) {
    const std::vector<ProtoInvoice> rows{proto_invoice("4711"), proto_invoice("4712")};
    const fs::path base_path = base();
    const auto result = run_in_child([&] {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 256 bytes per file, so each XML file stops at 256 bytes.
        const rlimit limit{.rlim_cur = 256, .rlim_max = 256};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::cerr << run_in(base_path, rows, {0, 1});
    });
    EXPECT_EQ(result.exit_status, 0);

    std::string expected;
    for (const char* reference : {"4711", "4712"}) {
        const fs::path directory = base() / directory_name("0", reference);
        const fs::path xml = directory / ("2025-03-04_Rechnung_Bauhof--und--Werkstatt_" +
                                          std::string(reference) + ".xml");
        expected += "Could not write the file " + quoted_path(xml) + ": File too large\n";
        // Only the XML file exists, so the metadata file is not written after a failed write.
        EXPECT_EQ(entry_names(directory), std::vector<std::string>{xml.filename().string()});
        EXPECT_EQ(fs::file_size(xml), 256u);
    }
    EXPECT_EQ(result.standard_error, expected);
}

TEST_F(ExportTest, ReadOnlyBasePathIsReported) {
    using fs::perms;
    // With no write bits on the base directory, creating an export directory fails with EACCES.
    fs::permissions(base(), perms::owner_read | perms::owner_exec | perms::group_read |
                                perms::group_exec | perms::others_read | perms::others_exec);
    const std::vector<ProtoInvoice> rows{proto_invoice("4711"), proto_invoice("4712")};
    const fs::path base_path = base();
    // Permission bits do not stop root, so root runs the export as "nobody".
    constexpr int kCannotDropRoot = 77;
    const auto result = run_in_child([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(kCannotDropRoot);
        }
        std::cerr << run_in(base_path, rows, {0, 1});
    });
    // Write access comes back before the possible skip, so it is restored on every way out of the
    // test.
    fs::permissions(base(), perms::owner_all);
    if (result.exit_status == kCannotDropRoot) GTEST_SKIP() << "cannot drop root privileges";

    EXPECT_EQ(result.exit_status, 0);
    std::string expected;
    for (const char* reference : {"4711", "4712"}) {
        expected += "Could not create the export directory " +
                    quoted_path(base() / directory_name("0", reference)) + ": Permission denied\n";
    }
    EXPECT_EQ(result.standard_error, expected);
    EXPECT_TRUE(entry_names(base()).empty());
}

// --- export_rows: configuration and USER ---

struct EntryPointCase {
    const char* name;
    // The user part is what the sanitized user name yields in the directory name.
    std::optional<std::string> user;  // nullopt: USER not set
    std::vector<int32_t> row_list;
    bool with_export_section;
    int exit_status;
    std::string standard_error;
    std::optional<std::string> exported_user;  // the user part of the one directory written
};

void PrintTo(const EntryPointCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportRowsTest : public testing::TestWithParam<EntryPointCase> {};

TEST_P(ExportRowsTest, ReadsConfigurationAndUser) {
    TemporaryDirectory base;
    const EntryPointCase& c = GetParam();
    const std::vector<ProtoInvoice> rows{proto_invoice("4711")};
    // CONFIG and USER are changed only in the child, so the test process keeps its own
    // configuration and environment, and an export_rows that exits with status 1 ends only the
    // child.
    const auto result = run_in_child([&] {
        {
            std::unique_lock lock(CONFIG.lock);
            MainConfiguration configuration;
            if (c.with_export_section) {
                configuration.export_ =
                    ExportConfig{.base_path = base.path(), .buyer = buyer(), .seller = seller()};
            }
            CONFIG.value = std::move(configuration);
        }
        if (c.user) {
            ::setenv("USER", c.user->c_str(), 1);
        } else {
            ::unsetenv("USER");
        }
        export_rows(rows, c.row_list);
    });

    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.standard_error, c.standard_error);
    if (c.exported_user) {
        // export_rows takes today's local date itself, so the expected name uses local_today
        // instead of kToday.
        EXPECT_EQ(entry_names(base.path()),
                  std::vector<std::string>{directory_name("0", "4711", *c.exported_user,
                                                          format_civil_date(local_today()))});
    } else {
        EXPECT_TRUE(entry_names(base.path()).empty());
    }
}

const std::string kUserMessage =
    "Writing in the xrdialog1-3 format requires the USER environment variable to contain the "
    "username: ";

// A missing USER fails with exit status 1 even when no row is listed. Bytes that are not UTF-8
// show as \xFF-style escapes, and quotes and tabs are escaped as well. An empty USER is accepted,
// which leaves the name ending in "_". A missing export section is reported, but the exit status
// stays 0.
INSTANTIATE_TEST_SUITE_P(
    Environment, ExportRowsTest,
    testing::Values(
        EntryPointCase{"UserNotSet",
                       std::nullopt,
                       {0},
                       true,
                       1,
                       kUserMessage + "environment variable not found\n",
                       std::nullopt},
        EntryPointCase{"UserNotSetAndNoRows",
                       std::nullopt,
                       {},
                       true,
                       1,
                       kUserMessage + "environment variable not found\n",
                       std::nullopt},
        EntryPointCase{
            "UserNotUnicode",
            "j\xff"
            "doe\xc3",
            {0},
            true,
            1,
            kUserMessage + "environment variable was not valid unicode: \"j\\xFFdoe\\xC3\"\n",
            std::nullopt},
        EntryPointCase{
            "UserNotUnicodeWithEscapes",
            "\"\xfe\t",
            {0},
            true,
            1,
            kUserMessage + "environment variable was not valid unicode: \"\\\"\\xFE\\t\"\n",
            std::nullopt},
        EntryPointCase{"UserSet", "jdoe", {0}, true, 0, "", "jdoe"},
        EntryPointCase{"EmptyUserIsAccepted", "", {0}, true, 0, "", ""},
        EntryPointCase{"NoExportSection",
                       "jdoe",
                       {0},
                       false,
                       0,
                       "Cannot export: the configuration has no export section\n",
                       std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket
