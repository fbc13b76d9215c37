// Runs the built program with the configuration lookup pointed into a temporary directory and
// checks its standard error and exit status.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const kProgram = FERNDOCKET_BINARY_DIR "/bin/ferndocket";
// Each lookup location appends this relative path to its own base directory.
const std::string kBelow = "de.oskelbrunn.ferndocket.gui/config_v1.toml";
// The last location tried; where it exists on the machine, cases that expect the "missing file"
// message cannot be reproduced and are skipped.
const std::string kFallback = "/etc/xdg/" + kBelow;
const std::string kPrefix = "Unable to read configuration file: ";

// With a valid configuration the window opens and the time-entries model sends its first
// request at once; the worker's notice shows that everything up to there has started.
const std::string kRunningNotice = "Got timeframe request!";

constexpr std::chrono::seconds kTimeout(120);

// `exited` stays false and `status` stays -1 when the program ended by a signal, including the
// test's own SIGTERM or SIGKILL, or when the pipes could not be made.
struct RunResult {
    bool exited = false;
    bool stopped_by_test = false;
    int status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Starts the program with exactly `environment` in `working_directory`, collects both output
// streams and waits for it; a run that takes longer than kTimeout is killed. With `stop_after`,
// a program that writes that text to standard output and is still running a moment later is
// stopped with SIGTERM.
RunResult run_program(const std::vector<std::string>& environment,
                      const fs::path& working_directory,
                      const std::optional<std::string>& stop_after = std::nullopt) {
    // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 gives the new descriptors 1
    // and 2 without that flag, so the program can still write to them.
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    std::vector<char*> envp;
    // `envp` points into the caller's strings, which live until execve has copied them; execve
    // only accepts non-const pointers.
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(kProgram), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // 126 and 127 let the test tell a failed chdir from a failed execve by the exit status.
        if (::chdir(working_directory.c_str()) != 0) ::_exit(126);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::execve(kProgram, argv, envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standard_output, &result.standard_error};
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int open_streams = 2;
    std::optional<int> reaped_status;
    // The parent closed its write ends, so each stream reports end of file once the program and
    // anything that inherited its descriptors have closed them.
    while (open_streams > 0) {
        // The check runs only until the test has acted once; `stopped_by_test` blocks a second
        // SIGTERM.
        if (stop_after && !result.stopped_by_test &&
            result.standard_output.find(*stop_after) != std::string::npos) {
            // Give a program that would end by itself the chance to do so first.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            int status = 0;
            // With WNOHANG, 0 means the program is still running.
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGTERM);
                result.stopped_by_test = true;
            } else {
                // The program was already reaped here, so its status is kept; a later blocking
                // waitpid would fail.
                reaped_status = status;
                result.stopped_by_test = true;  // nothing left to stop
                ADD_FAILURE() << "the program ended by itself";
            }
            // After the stop, the program gets 20 s to close its streams instead of what was left
            // of kTimeout.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On timeout the loop ends; the blocking waitpid below then collects the killed program,
        // and `exited` comes out false.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the program did not end within " << kTimeout.count() << " s";
            break;
        }
        // The wait is the time left in milliseconds; an interrupted poll starts the next round and
        // recomputes it.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Closed streams carry fd -1, which poll ignores; a hang-up also sets revents, and the
            // read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Streams that were still open when the loop broke off are closed here.
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = reaped_status.value_or(0);
    // Blocks only when the program was not reaped earlier, retrying when a signal interrupts the
    // wait.
    while (!reaped_status && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

bool fallback_present() {
    struct stat status {};
    return ::stat(kFallback.c_str(), &status) == 0;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A private temporary tree for one run, with a 0700 runtime directory for Qt.
class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's in `pattern`, which then names the
        // created directory.
        std::string pattern = (fs::temp_directory_path() / "ferndocket-startup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "runtime");
        // `replace` sets the mode to exactly 0700, whatever the umask left.
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root_ / "work");
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(root_, ignored);
    }

    // `variables` maps names to values in which "{root}" stands for the temporary tree.
    RunResult run(const std::map<std::string, std::string>& variables,
                  const std::optional<std::string>& stop_after = std::nullopt) {
        // No variable of the test's own environment reaches the program except the ones below, so
        // lookup variables are absent unless a case sets them.
        std::vector<std::string> environment = {
            "QT_QPA_PLATFORM=offscreen",
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").native(),
        };
        // Sanitizer settings are passed through so an instrumented build behaves in the child as
        // in the test process.
        for (const char* inherited : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(inherited)) {
                environment.push_back(std::string(inherited) + "=" + value);
            }
        }
        for (const auto& [name, value] : variables) {
            environment.push_back(name + "=" + replace_all(value, "{root}", root_.native()));
        }
        return run_program(environment, root_ / "work", stop_after);
    }

    fs::path root_;
};

// ----------------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::map<std::string, std::string> variables;
    // Builds the files of the case under the temporary root before the run.
    std::function<void(const fs::path& root)> arrange;
    std::string standard_error;  // "{root}" stands for the temporary tree
};

// Gives gtest the case name to print instead of a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// All three lookup variables point into the tree; XDG_CONFIG_DIRS lists c before d, separated by a
// colon.
const std::map<std::string, std::string> kAllInTree = {
    {"XDG_CONFIG_HOME", "{root}/a"},
    {"HOME", "{root}/b"},
    {"XDG_CONFIG_DIRS", "{root}/c:{root}/d"},
};

// The reported path is the fallback, so when nothing is found the fallback is the last place
// tried.
const std::string kMissingFallback = kPrefix + "Error while reading file " + kFallback +
                                     ": No such file or directory (os error 2)\n";

// The quoted value starts in column 16, after the 15 characters of `export_range = `; the carets
// span the label plus both quotes, so "a" gets three.
std::string not_a_range(const std::string& path, const std::string& label) {
    return kPrefix + "Unable to parse file as toml " + path +
           ":\n"
           "TOML parse error at line 1, column 16\n"
           "  |\n"
           "1 | export_range = \"" +
           label +
           "\"\n"
           "  |                " +
           std::string(label.size() + 2, '^') +
           "\n"
           "invalid type: string \"" +
           label +
           "\", expected a sequence\n"
           "\n";
}

void range_file(const fs::path& path, const std::string& label) {
    // The file is valid TOML but has the wrong type, so the error names the file that was read,
    // which shows which location the lookup picked.
    write_file(path, "export_range = \"" + label + "\"\n");
}

const std::vector<FailureCase> kFailureCases = {
    {"NoFileAnywhere", kAllInTree, [](const fs::path&) {}, kMissingFallback},
    {"NoLookupVariables", {}, [](const fs::path&) {}, kMissingFallback},
    {"MalformedFile", kAllInTree,
     [](const fs::path& root) {
         write_file(root / "a" / kBelow, "# ranges\n\nexport_range = [\n  [\"2024-01-01\"],\n]\n");
     },
     kPrefix + "Unable to parse file as toml {root}/a/" + kBelow +
         ":\n"
         "TOML parse error at line 4, column 3\n"
         "  |\n"
         "4 |   [\"2024-01-01\"],\n"
         "  |   ^^^^^^^^^^^^^^\n"
         "invalid length 1, expected struct ExportRange with 2 elements\n"
         "\n"},
    {"SyntaxError", kAllInTree,
     [](const fs::path& root) {
         // The table header lacks its closing bracket, and the error points at the newline after
         // it.
         write_file(root / "a" / kBelow, "export_range = []\n[openproject\n");
     },
     kPrefix + "Unable to parse file as toml {root}/a/" + kBelow +
         ":\n"
         "TOML parse error at line 2, column 13\n"
         "  |\n"
         "2 | [openproject\n"
         "  |             ^\n"
         "Error while parsing table header: expected ']', saw '\\n'\n"
         "\n"},
    {"ConfigHomeBeforeHome", kAllInTree,
     [](const fs::path& root) {
         // Both files fail, but only the first one found is reported, so the expected message
         // shows which location wins.
         range_file(root / "a" / kBelow, "a");
         range_file(root / "b/.config" / kBelow, "b");
     },
     not_a_range("{root}/a/" + kBelow, "a")},
    {"HomeBeforeConfigDirs", kAllInTree,
     [](const fs::path& root) {
         range_file(root / "b/.config" / kBelow, "b");
         range_file(root / "c" / kBelow, "c");
     },
     not_a_range("{root}/b/.config/" + kBelow, "b")},
    {"ConfigDirsInOrder", kAllInTree,
     [](const fs::path& root) {
         range_file(root / "c" / kBelow, "c");
         range_file(root / "d" / kBelow, "d");
     },
     not_a_range("{root}/c/" + kBelow, "c")},
    {"LaterConfigDir", kAllInTree,
     [](const fs::path& root) { range_file(root / "d" / kBelow, "d"); },
     not_a_range("{root}/d/" + kBelow, "d")},
    {"DirectoryStopsTheLookup", kAllInTree,
     [](const fs::path& root) {
         // A directory where the file should be ends the lookup with an error, even though b holds
         // a valid file.
         fs::create_directories(root / "a" / kBelow);
         write_file(root / "b/.config" / kBelow, "export_range = []\n");
     },
     kPrefix + "Error while reading file {root}/a/" + kBelow + ": Is a directory (os error 21)\n"},
    {"DanglingLinkSkipped", kAllInTree,
     [](const fs::path& root) {
         fs::create_directories((root / "a" / kBelow).parent_path());
         // A link to a missing file counts as absent, and the lookup goes on to c, since b has no
         // file.
         fs::create_symlink(root / "missing.toml", root / "a" / kBelow);
         range_file(root / "c" / kBelow, "c");
     },
     not_a_range("{root}/c/" + kBelow, "c")},
    {"EmptyConfigHomeIsTheWorkingDirectory",
     {{"XDG_CONFIG_HOME", ""}, {"HOME", "{root}/b"}},
     [](const fs::path& root) {
         // An empty XDG_CONFIG_HOME gives a relative path, opened from the working directory, and
         // the message shows it relative.
         range_file(root / "work" / kBelow, "w");
         range_file(root / "b/.config" / kBelow, "b");
     },
     not_a_range(kBelow, "w")},
    {"EmptyHomeIsTheWorkingDirectory",
     {{"HOME", ""}},
     [](const fs::path& root) { range_file(root / "work/.config" / kBelow, "w"); },
     not_a_range(".config/" + kBelow, "w")},
    {"EmptyPieceOfConfigDirs",
     {{"XDG_CONFIG_DIRS", "{root}/c::{root}/d"}},
     [](const fs::path& root) {
         // The empty piece between c and d gives a relative path; c has no file, so the one in the
         // working directory is found before d.
         range_file(root / "work" / kBelow, "w");
         range_file(root / "d" / kBelow, "d");
     },
     not_a_range(kBelow, "w")},
    {"ConfigDirsNotUtf8Ignored",
     {{"XDG_CONFIG_DIRS", "{root}/c:{root}/\xff"}},
     [](const fs::path& root) { range_file(root / "c" / kBelow, "c"); },
     kMissingFallback},
    {"PathNotUtf8ShownWithReplacement",
     {{"XDG_CONFIG_HOME", "{root}/\xff"}},
     [](const fs::path& root) { fs::create_directories(root / "\xff" / kBelow); },
     kPrefix + "Error while reading file {root}/\xEF\xBF\xBD/" + kBelow +
         ": Is a directory (os error 21)\n"},
    {"InvalidUtf8File", kAllInTree,
     [](const fs::path& root) { write_file(root / "a" / kBelow, "export_range = [] # \xff\n"); },
     kPrefix + "Error while reading file {root}/a/" + kBelow +
         ": stream did not contain valid UTF-8\n"},
    {"EndlessFile", kAllInTree,
     [](const fs::path& root) {
         fs::create_directories((root / "a" / kBelow).parent_path());
         // /dev/zero never ends, so the read stops at the size limit named in the message.
         fs::create_symlink("/dev/zero", root / "a" / kBelow);
     },
     kPrefix + "Error while reading file {root}/a/" + kBelow + ": file is larger than 16 MiB\n"},
};

class StartupFailureTest : public StartupTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, PrintsOneMessageAndExitsWithOne) {
    const FailureCase& c = GetParam();
    const std::string expected = replace_all(c.standard_error, "{root}", root_.native());
    // Only cases whose expected message names the fallback depend on that file being absent.
    if (expected.find(kFallback) != std::string::npos && fallback_present()) {
        GTEST_SKIP() << kFallback << " exists on this machine, so the lookup ends there";
    }
    c.arrange(root_);
    const RunResult result = run(c.variables);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, expected);
    // Empty standard output shows the program stopped before printing anything.
    EXPECT_EQ(result.standard_output, "");
}

// Each instance is named after its case, so a failure names the lookup rule.
INSTANTIATE_TEST_SUITE_P(Configurations, StartupFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------

TEST_F(StartupTest, StartsWithValidConfiguration) {
    write_file(root_ / "a" / kBelow,
               "[[export_range]]\nfirst_day = \"2024-01-01\"\nlast_day = \"2024-01-31\"\n"
               "[openproject]\nbase_url = \"http://127.0.0.1:9/\"\napi_key = \"k\"\n");
    // A valid file in the first location; the run is stopped once the worker's notice appears.
    const RunResult result = run(kAllInTree, kRunningNotice);
    // True when the notice appeared, including when the program then ended by itself, which adds
    // its own failure.
    EXPECT_TRUE(result.stopped_by_test) << result.standard_error;
    // rfind from position 0 succeeds only when the text starts the output.
    EXPECT_EQ(result.standard_output.rfind("String open project worker thread ...\n", 0), 0u)
        << result.standard_output;
    EXPECT_NE(result.standard_output.find("Open project worker started.\n"), std::string::npos)
        << result.standard_output;
    EXPECT_EQ(result.standard_error.find(kPrefix), std::string::npos) << result.standard_error;
    EXPECT_EQ(result.standard_error.find("Unable to load"), std::string::npos)
        << result.standard_error;
}

}  // namespace
