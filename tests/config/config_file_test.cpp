// Finding the configuration file, reading it as UTF-8 and the messages of failed loads.

#include "config/config_file.hpp"
#include "config/config_error.hpp"
#include "config/utf8_text.hpp"
#include "gui/configuration_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace ferndocket {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// Expected last entry of every candidate list, and what find_config_file returns when no candidate
// exists; it is absolute, so ConfigPresenceTest compares it as is instead of joining it to the
// temporary root.
const std::string kFallback = "/etc/xdg/de.oskelbrunn.ferndocket.gui/config_v1.toml";
// Relative tail joined to each base directory; a base that is an empty string leaves only this
// relative path, as the ConfigHomeEmpty and ConfigDirsEmpty cases expect.
const std::string kBelow = "de.oskelbrunn.ferndocket.gui/config_v1.toml";

using Environment = std::map<std::string, std::string>;

// Answers variable lookups from the given map instead of the process environment, so no test reads
// or changes the real variables. A name missing from the map yields nullopt, which differs from a
// present empty value: HOME unset adds no candidate, HOME set to an empty string adds a relative
// one.
EnvironmentLookup lookup_in(const Environment& environment) {
    // The map is captured by copy, so the returned function stays usable after its argument is
    // gone, for example when built from a local Environment.
    return [environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
}

// A fresh directory below the system's temporary directory, removed afterwards.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "ferndocket-config-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself and creates the directory,
        // which is why pattern is a mutable string passed through data(); the result points into
        // that buffer and is copied into path_ before pattern is destroyed.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        // Gives the owner full rights on the directory itself again before removal, in case a test
        // took them away; both calls use the error_code overloads, so the destructor does not
        // throw.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates any missing parent directories first, so deep candidate paths can be written in one
// call. Binary mode writes the bytes unchanged, including NUL, invalid UTF-8 and carriage returns;
// the temporary stream is flushed and closed at the end of the statement, before any test reads
// the file.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A valid configuration of exactly `size` bytes: no ranges, then one long comment.
std::string configuration_of_size(size_t size) {
    // The fixed head is 19 bytes: the empty list, a newline and the start of a comment.
    std::string text = "export_range = []\n#";
    // Padding of size minus 20 spaces plus the final newline makes the total exactly size, so size
    // must be at least 20; for 16 MiB, 16777216 bytes, that is 16777196 spaces.
    text.append(size - text.size() - 1, ' ');
    text += '\n';
    return text;
}

// ----------------------------------------------------------------------------------------------

struct CandidateCase {
    // Must be unique in the list and made of letters, digits or underscores, since the suite's
    // name generator uses it directly as the test name.
    const char* name;
    // Variables visible to the lookup; any name absent here counts as unset.
    Environment environment;
    // Expected paths in lookup order, compared byte for byte.
    std::vector<std::string> candidates;
};

// GoogleTest calls this to print a failing parameter; printing only the name keeps the output
// short and avoids writing raw environment bytes that are not valid UTF-8.
void PrintTo(const CandidateCase& c, std::ostream* out) {
    *out << c.name;
}

// Together the cases fix the order XDG_CONFIG_HOME, then HOME/.config, then each XDG_CONFIG_DIRS
// piece, then the fallback. A trailing slash is not doubled, an empty piece or value gives the
// relative tail, a root HOME gives /.config, and a non-UTF-8 XDG_CONFIG_HOME is kept byte for byte
// while a non-UTF-8 XDG_CONFIG_DIRS drops its whole list but keeps the fallback.
const std::vector<CandidateCase> kCandidateCases = {
    {"NothingSet", {}, {kFallback}},
    {"ConfigHome", {{"XDG_CONFIG_HOME", "/x"}}, {"/x/" + kBelow, kFallback}},
    {"ConfigHomeWithSlash", {{"XDG_CONFIG_HOME", "/x/"}}, {"/x/" + kBelow, kFallback}},
    {"ConfigHomeEmpty", {{"XDG_CONFIG_HOME", ""}}, {kBelow, kFallback}},
    {"ConfigHomeNotUtf8", {{"XDG_CONFIG_HOME", "/x\xff"}}, {"/x\xff/" + kBelow, kFallback}},
    {"Home", {{"HOME", "/h"}}, {"/h/.config/" + kBelow, kFallback}},
    {"HomeEmpty", {{"HOME", ""}}, {".config/" + kBelow, kFallback}},
    {"HomeRoot", {{"HOME", "/"}}, {"/.config/" + kBelow, kFallback}},
    {"ConfigHomeThenHome",
     {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}},
     {"/x/" + kBelow, "/h/.config/" + kBelow, kFallback}},
    {"ConfigDirsWithEmptyPiece",
     {{"XDG_CONFIG_DIRS", "/a::/b"}},
     {"/a/" + kBelow, kBelow, "/b/" + kBelow, kFallback}},
    {"ConfigDirsTrailingColon", {{"XDG_CONFIG_DIRS", "/a:"}}, {"/a/" + kBelow, kBelow, kFallback}},
    {"ConfigDirsEmpty", {{"XDG_CONFIG_DIRS", ""}}, {kBelow, kFallback}},
    {"ConfigDirsNotUtf8", {{"XDG_CONFIG_DIRS", "/a:/b\xff"}}, {kFallback}},
    {"AllInOrder",
     {{"XDG_CONFIG_DIRS", "/d1:/d2"}, {"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}},
     {"/x/" + kBelow, "/h/.config/" + kBelow, "/d1/" + kBelow, "/d2/" + kBelow, kFallback}},
};

class ConfigCandidatesTest : public testing::TestWithParam<CandidateCase> {};

TEST_P(ConfigCandidatesTest, ListsCandidatesInLookupOrder) {
    std::vector<std::string> candidates;
    // native() yields the raw path bytes, so the comparison sees the exact separators and any byte
    // that is not UTF-8 rather than a converted form.
    for (const fs::path& path : config_file_candidates(lookup_in(GetParam().environment))) {
        candidates.push_back(path.native());
    }
    EXPECT_EQ(candidates, GetParam().candidates);
}

// Each case name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Environments, ConfigCandidatesTest, testing::ValuesIn(kCandidateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------

// Three candidates below `root`: config home (a), home (b), config dirs (c).
struct PresenceCase {
    const char* name;
    // Creates files, directories or links under the fresh root before the lookup; it may leave all
    // three candidates absent.
    std::function<void(const fs::path& root)> arrange;
    std::string expected;  // relative to root, or the fallback
};

void PrintTo(const PresenceCase& c, std::ostream* out) {
    *out << c.name;
}

// The three candidate paths relative to root, matching the environment the test builds:
// XDG_CONFIG_HOME is root/a, HOME is root/b, which adds .config, and XDG_CONFIG_DIRS is the single
// directory root/c.
const std::string kInA = "a/" + kBelow;
const std::string kInB = "b/.config/" + kBelow;
const std::string kInC = "c/" + kBelow;

// The cases show what counts as present: a directory does, a symbolic link counts by its target so
// a dangling one is skipped, and a candidate whose parent is a regular file is skipped rather than
// reported as an error. The first present candidate wins even when later ones exist too.
const std::vector<PresenceCase> kPresenceCases = {
    {"NonePresent", [](const fs::path&) {}, kFallback},
    {"FirstPresentWins",
     [](const fs::path& root) {
         // Nothing exists under a, so b wins although c also exists.
         write_file(root / kInB, "b");
         write_file(root / kInC, "c");
     },
     kInB},
    {"DirectoryCountsAsPresent",
     [](const fs::path& root) {
         // The candidate under a is itself a directory and is still chosen over the regular file
         // under b.
         fs::create_directories(root / kInA);
         write_file(root / kInB, "b");
     },
     kInA},
    {"DanglingLinkSkipped",
     [](const fs::path& root) {
         fs::create_directories((root / kInA).parent_path());
         // The link target root/nowhere is never created.
         fs::create_symlink(root / "nowhere", root / kInA);
         write_file(root / kInC, "c");
     },
     kInC},
    {"LinkToFileCounts",
     [](const fs::path& root) {
         write_file(root / "real.toml", "x");
         fs::create_directories((root / kInA).parent_path());
         fs::create_symlink(root / "real.toml", root / kInA);
     },
     kInA},
    {"PathBelowAFileSkipped",
     [](const fs::path& root) {
         // A regular file stands where the directory holding the candidate under a should be, so
         // looking it up fails as not a directory and the search moves on to c.
         write_file(root / "a/de.oskelbrunn.ferndocket.gui", "not a directory");
         write_file(root / kInC, "c");
     },
     kInC},
};

class ConfigPresenceTest : public testing::TestWithParam<PresenceCase> {};

TEST_P(ConfigPresenceTest, ReturnsFirstPresentCandidate) {
    TemporaryDirectory directory;
    const fs::path& root = directory.path();
    GetParam().arrange(root);
    // Absolute paths under root, so the lookup never reaches the user's real configuration.
    const Environment environment = {{"XDG_CONFIG_HOME", (root / "a").native()},
                                     {"HOME", (root / "b").native()},
                                     {"XDG_CONFIG_DIRS", (root / "c").native()}};
    const fs::path found = find_config_file(lookup_in(environment));
    // The fallback lies outside root and is compared as is; every other expectation is relative to
    // root.
    const std::string expected =
        GetParam().expected == kFallback ? kFallback : (root / GetParam().expected).native();
    EXPECT_EQ(found.native(), expected);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ConfigPresenceTest, testing::ValuesIn(kPresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------

struct LoadFailureCase {
    const char* name;
    std::function<fs::path(const fs::path& root)> arrange;  // returns the file to load
    // Text expected after the path in the formatted error, starting with the colon.
    std::string message_after_path;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

// Every case fails while reading, before any TOML parsing: a missing file, a directory, bytes that
// are not UTF-8 anywhere in the file, and files past the size limit. The operating-system cases
// end with the error number in parentheses.
const std::vector<LoadFailureCase> kLoadFailureCases = {
    {"Missing", [](const fs::path& root) { return root / "config_v1.toml"; },
     ": No such file or directory (os error 2)"},
    {"Directory",
     [](const fs::path& root) {
         fs::create_directories(root / "config_v1.toml");
         return root / "config_v1.toml";
     },
     ": Is a directory (os error 21)"},
    {"InvalidUtf8",
     [](const fs::path& root) {
         // The bad byte sits only inside a TOML comment, so the UTF-8 check must cover the whole
         // text, not just what the parser would use.
         write_file(root / "config_v1.toml", "export_range = []\n# caf\xe9\n");
         return root / "config_v1.toml";
     },
     ": stream did not contain valid UTF-8"},
    {"Utf16",
     [](const fs::path& root) {
         // The length 6 is passed explicitly because the literal holds NUL bytes that would
         // otherwise end the string early; the UTF-16 content is not converted but rejected.
         write_file(root / "config_v1.toml", std::string("\xff\xfe"
                                                         "e\0x\0",
                                                         6));
         return root / "config_v1.toml";
     },
     ": stream did not contain valid UTF-8"},
    {"TenMegabytesOfRandomBytes",
     [](const fs::path& root) {
         // A fixed seed makes the bytes the same on each run. 10 << 20 is 10485760 bytes, below
         // the 16 MiB limit, so the failure comes from the UTF-8 check and not from the size; the
         // cast keeps the low byte of each 32-bit draw.
         std::mt19937 random(7);
         std::string bytes(10 << 20, '\0');
         for (char& byte : bytes) byte = static_cast<char>(random());
         write_file(root / "config_v1.toml", bytes);
         return root / "config_v1.toml";
     },
     ": stream did not contain valid UTF-8"},
    // Endless: its size says nothing, so only a bounded read can refuse it.
    {"DevZero",
     [](const fs::path& root) {
         // The link is followed when the file is opened.
         fs::create_symlink("/dev/zero", root / "config_v1.toml");
         return root / "config_v1.toml";
     },
     ": file is larger than 16 MiB"},
    {"SixteenMebibytesAndOneByte",
     [](const fs::path& root) {
         // (16u << 20) + 1 is 16777217 bytes, one past the limit; ReadsAFileOfSixteenMebibytes
         // loads the same content at exactly 16777216, so the limit includes its last byte.
         write_file(root / "config_v1.toml", configuration_of_size((16u << 20) + 1));
         return root / "config_v1.toml";
     },
     ": file is larger than 16 MiB"},
};

class ConfigLoadFailureTest : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(ConfigLoadFailureTest, ReportsTheReadError) {
    TemporaryDirectory directory;
    // arrange builds inside the temporary directory and returns the path that is then loaded.
    const fs::path path = GetParam().arrange(directory.path());
    const auto result = load_main_configuration_file(path);
    ASSERT_FALSE(result);
    // The error keeps the path it was asked to load, not a resolved link target.
    EXPECT_EQ(result.error().path, path);
    // These failures belong to FileRead, the reading stage, not to the Toml stage checked by the
    // empty-file test.
    EXPECT_TRUE(std::holds_alternative<MarlgroveConfigError::FileRead>(result.error().cause));
    EXPECT_EQ(format_config_error(result.error()),
              "Error while reading file " + path.native() + GetParam().message_after_path);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigLoadFailureTest, testing::ValuesIn(kLoadFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigLoadTest, UnreadableFileIsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their permissions";
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "config_v1.toml";
    write_file(path, "export_range = []\n");
    // Removes every permission bit from the file; the directory stays writable, so the destructor
    // can still delete it.
    fs::permissions(path, fs::perms::none);
    const auto result = load_main_configuration_file(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(format_config_error(result.error()),
              "Error while reading file " + path.native() + ": Permission denied (os error 13)");
}

// An empty file reads fine and fails only when converted, since export_range is required; the
// formatted error then holds the whole multi-line TOML report after the path and a colon.
TEST(ConfigLoadTest, EmptyFileFailsAsTomlWithTheWholeReport) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "config_v1.toml";
    write_file(path, "");
    const auto result = load_main_configuration_file(path);
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<MarlgroveConfigError::Toml>(result.error().cause));
    EXPECT_EQ(format_config_error(result.error()), "Unable to parse file as toml " + path.native() +
                                                       ":\n"
                                                       "TOML parse error at line 1, column 1\n"
                                                       "  |\n"
                                                       "1 | \n"
                                                       "  | ^\n"
                                                       "missing field `export_range`\n");
}

TEST(ConfigLoadTest, ShowsPathBytesThatAreNotUtf8AsReplacementCharacters) {
    TemporaryDirectory directory;
    // Neither directory level is created, so the load fails with not found; each of the two bytes
    // that are not valid UTF-8 shows as its own replacement character in the message, while the
    // rest of the path is printed unchanged.
    const fs::path path = directory.path() / "caf\xe9\xff" / "config_v1.toml";
    const auto result = load_main_configuration_file(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(format_config_error(result.error()),
              "Error while reading file " + directory.path().native() +
                  "/caf\xEF\xBF\xBD\xEF\xBF\xBD/config_v1.toml: No such file or directory (os "
                  "error 2)");
}

TEST(ConfigLoadTest, LoadsValidFileWithByteOrderMark) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "config_v1.toml";
    // The file starts with a UTF-8 byte order mark; loading succeeds, so the mark is removed
    // before parsing.
    write_file(
        path,
        "\xEF\xBB\xBF[[export_range]]\nfirst_day = \"2024-01-01\"\nlast_day = \"2024-01-31\"\n");
    const auto result = load_main_configuration_file(path);
    ASSERT_TRUE(result) << format_config_error(result.error());
    EXPECT_EQ(result->export_range.size(), 1u);
}

TEST(ConfigLoadTest, ReadsTenMegabytesOfRanges) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "config_v1.toml";
    // Each range is 66 bytes: 17 for the header, 25 for first_day and 24 for last_day.
    const std::string range =
        "[[export_range]]\nfirst_day = \"2024-01-01\"\nlast_day = \"2024-01-31\"\n";
    std::string text;
    while (text.size() < (10u << 20)) text += range;
    write_file(path, text);
    const auto result = load_main_configuration_file(path);
    ASSERT_TRUE(result) << format_config_error(result.error());
    // The loop stops at the first whole range that reaches 10485760 bytes, which is 158876 ranges
    // or 10485816 bytes, so the division yields the exact count.
    EXPECT_EQ(result->export_range.size(), text.size() / range.size());
}

TEST(ConfigLoadTest, ReadsAFileOfSixteenMebibytes) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "config_v1.toml";
    write_file(path, configuration_of_size(16u << 20));
    // Guards the helper: without an exact 16777216-byte file the test would not pin the limit.
    ASSERT_EQ(fs::file_size(path), 16u << 20);
    const auto result = load_main_configuration_file(path);
    ASSERT_TRUE(result) << format_config_error(result.error());
    // The only key in the file is an empty list.
    EXPECT_TRUE(result->export_range.empty());
}

TEST(ConfigLoadTest, ReportsAnErrorAtTheEndOfTenMegabytes) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "config_v1.toml";
    // Each comment line is 100 bytes: the hash and space, 97 dashes and a newline.
    const std::string comment = "# " + std::string(97, '-') + "\n";
    std::string text;
    while (text.size() < (10u << 20)) text += comment;
    const size_t lines = text.size() / comment.size();
    text += "export_range = 5\n";
    write_file(path, text);
    const auto result = load_main_configuration_file(path);
    ASSERT_FALSE(result);
    const std::string number = std::to_string(lines + 1);
    // The gutter is one space wider than the line number: seven spaces for the six-digit 104859.
    const std::string gutter(number.size() + 1, ' ');
    // Column 16 is the first character after "export_range = ", and the caret line puts that many
    // spaces after the bar.
    EXPECT_EQ(format_config_error(result.error()),
              "Unable to parse file as toml " + path.native() + ":\nTOML parse error at line " +
                  number + ", column 16\n" + gutter + "|\n" + number + " | export_range = 5\n" +
                  gutter + "|" + std::string(16, ' ') +
                  "^\ninvalid type: integer `5`, expected a sequence\n");
}

// ----------------------------------------------------------------------------------------------

struct Utf8Case {
    const char* name;
    // Input bytes; cases built with an explicit length keep embedded NUL bytes.
    std::string bytes;
    // Expected result of is_valid_utf8.
    bool valid;
    // Expected output of utf8_lossy.
    std::string lossy;
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
    *out << c.name;
}

// The UTF-8 encoding of the replacement character that utf8_lossy inserts.
const std::string kReplacement = "\xEF\xBF\xBD";

// Valid input passes through unchanged, NUL included. A lone continuation byte, an overlong form,
// a surrogate or a value past the last code point gives one replacement per byte, while a sequence
// that starts correctly but is cut short, at the end or before ASCII, gives a single replacement
// for the whole fragment and keeps the byte after it.
const std::vector<Utf8Case> kUtf8Cases = {
    {"Ascii", "abc", true, "abc"},
    {"TwoThreeFourBytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true,
     "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"Nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"LoneContinuation", "a\x80z", false, "a" + kReplacement + "z"},
    {"OverlongTwoBytes", "\xC0\xAF", false, kReplacement + kReplacement},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false, kReplacement + kReplacement + kReplacement},
    {"Surrogate", "\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},
    {"PastLastCodePoint", "\xF4\x90\x80\x80", false,
     kReplacement + kReplacement + kReplacement + kReplacement},
    {"TruncatedAtEnd", "x\xF0\x9F\x98", false, "x" + kReplacement},
    {"TruncatedBeforeAscii", "\xE2\x82z", false, kReplacement + "z"},
    {"Latin1", "caf\xe9", false, "caf" + kReplacement},
};

class Utf8TextTest : public testing::TestWithParam<Utf8Case> {};

// In every case of the table the lossy output equals the input exactly when valid is true.
TEST_P(Utf8TextTest, ChecksAndReplaces) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
    EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8TextTest, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket
