#include "tests/common/standin_process.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn so that the child inherits the environment of the test process.
extern char** environ;

namespace ferndocket::test {

namespace {

// Folds only ASCII letters, and names of different length never match: "Content-Type" equals
// "content-type", while other bytes must be identical.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Wording for start-up failures: exit status 3 gives "exited with status 3", SIGKILL gives "was
// killed by signal 9".
std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

// Uses the shell's convention for signals, so a child ended by SIGTERM (15) gives 143; any other
// status is returned raw.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// libcurl's write callback. Returning size * count tells libcurl that every byte was taken; any
// other count would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

// A linear search in map order, so the first stored name that differs only in case wins.
std::string StandinRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return {};
}

// The path comes from a macro that the build defines.
std::string StandinProcess::default_program() {
    return std::string{FERNDOCKET_STANDIN_PROGRAM};
}

StandinProcess::StandinProcess(std::vector<std::string> arguments)
    : StandinProcess(default_program(), std::move(arguments)) {}

// A flag is seen only when another argument follows it. The prefix is normalised for base_url():
// "pm/" becomes "/pm", and "/" becomes "".
StandinProcess::StandinProcess(std::string program, std::vector<std::string> arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--prefix") {
            prefix_ = arguments[i + 1];
            while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
            if (!prefix_.empty() && prefix_.front() != '/') prefix_.insert(prefix_.begin(), '/');
        } else if (arguments[i] == "--tls-cert") {
            tls_ = true;
        } else if (arguments[i] == "--api-key") {
            api_key_ = arguments[i + 1];
        }
    }

    int pipe_fds[2];
    // With O_CLOEXEC the pipe's own descriptors close in the child on exec; the copy that dup2
    // makes on stdout has no close-on-exec flag and stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string{"stand-in: pipe failed: "} + std::strerror(errno));
    }
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // Should this test process die without running destructors, the stand-in ends by itself.
    argv_text.push_back("--stop-with-parent");
    argv_text.push_back(std::to_string(::getpid()));
    std::vector<char*> argv;
    // The pointers point into argv_text, which must outlive the spawn.
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the write end of the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const int spawn_error =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawn returns its error number instead of setting errno. The parent's write end must
    // be closed before this, so that a read returns end-of-file once the child exits rather than
    // blocking.
    if (spawn_error != 0) {
        ::close(pipe_fds[0]);
        // With no pid, stop() and the destructor leave the process alone.
        pid_ = -1;
        throw std::runtime_error("stand-in: cannot start " + program + ": " +
                                 std::strerror(spawn_error));
    }
    stdout_fd_ = pipe_fds[0];

    // The first line of its output is the port; nothing comes before it.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string failure;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // poll waits only for the time left until the deadline, so a child that prints nothing
        // ends the loop after 10 seconds.
        if (left.count() <= 0) {
            failure = "printed no port within 10 seconds";
            break;
        }
        pollfd fd{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll timeout (0) goes back to the deadline check.
        if (ready <= 0) continue;
        char buffer[256];
        // One read may bring more than the first line; only the text before the first newline is
        // used.
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error means the child closed its stdout. It is reaped here, and
        // the recorded status keeps stop() from signalling a process that is already gone.
        if (n <= 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exit_status_ = exit_code(status);
            failure = describe_status(status) + " before printing its port";
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    if (failure.empty()) {
        const std::string first = line.substr(0, line.find('\n'));
        unsigned long port = 0;
        try {
            std::size_t used = 0;
            // The whole first line must be the number: "8080" passes, while "8080\r", "abc", "0"
            // and "70000" all fail.
            port = std::stoul(first, &used);
            if (used != first.size() || port == 0 || port > 65535) port = 0;
        } catch (const std::exception&) {
            port = 0;
        }
        if (port == 0) {
            failure = "printed \"" + first + "\" instead of a port";
        } else {
            port_ = static_cast<std::uint16_t>(port);
        }
    }
    // The full command line goes into the message. The child is stopped with a 2-second grace
    // first, because a throwing constructor never runs the destructor.
    if (!failure.empty()) {
        std::string command = program;
        for (const std::string& argument : arguments) command += " " + argument;
        stop(std::chrono::seconds(2));
        throw std::runtime_error("stand-in `" + command + "` " + failure);
    }
}

// Stops with the default 5-second grace.
StandinProcess::~StandinProcess() {
    stop();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

int StandinProcess::stop(std::chrono::milliseconds grace) {
    // Returns -1 when nothing was started, and the recorded status when the child was already
    // reaped.
    if (pid_ <= 0 || exit_status_ >= 0) return exit_status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        // Polls with WNOHANG every 5 ms until the grace time ends.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        // A wait failure other than EINTR means there is no child left to reap, and 0 is recorded.
        if (done < 0 && errno != EINTR) {
            exit_status_ = 0;
            return exit_status_;
        }
        // After the grace time SIGKILL follows, with a blocking wait for the end.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exit_status_ = exit_code(status);
    return exit_status_;
}

std::string StandinProcess::origin() const {
    // Always the loopback address; the prefix is not part of it.
    return std::string{tls_ ? "https" : "http"} + "://127.0.0.1:" + std::to_string(port_);
}

std::string StandinProcess::base_url() const {
    return origin() + prefix_ + "/";
}

std::string StandinProcess::control(const char* method, std::string_view path,
                                    std::string_view body) const {
    // libcurl's global set-up runs once per process; call_once also covers callers on several
    // threads.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // The handle is cleaned up on every way out, throws included.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("stand-in control: curl_easy_init failed");
    // Control paths hang off the origin, so they ignore any --prefix.
    const std::string url = origin() + std::string{path};
    const std::string body_text{body};
    std::string answer;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
    // An empty proxy together with NOPROXY "*" keeps proxy settings in the environment from
    // routing these requests.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // never through a proxy of the test
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
    // NOSIGNAL keeps libcurl from using signals for its timeout inside a multithreaded test
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    // Only POST sends a body; other methods go out through CUSTOMREQUEST with none.
    if (std::string_view{method} == "POST") {
        // POSTFIELDS does not copy the body, so body_text must live until curl_easy_perform
        // returns.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_text.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_text.size()));
    }
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        throw std::runtime_error(std::string{"stand-in control "} + method + " " + url + ": " +
                                 curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Any status other than 200, 204 included, throws with the answer's body.
    if (status != 200) {
        throw std::runtime_error(std::string{"stand-in control "} + method + " " + url +
                                 ": status " + std::to_string(status) + ": " + answer);
    }
    return answer;
}

std::vector<StandinRequest> StandinProcess::requests() const {
    const std::string json = control("GET", "/_standin/requests", {});
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError() || !document.IsArray()) {
        throw std::runtime_error("stand-in request log is not a JSON array: " + json);
    }
    // A missing or non-string member yields "".
    auto text = [](const rapidjson::Value& object, const char* key) {
        const auto it = object.FindMember(key);
        return it != object.MemberEnd() && it->value.IsString()
                   ? std::string{it->value.GetString(), it->value.GetStringLength()}
                   : std::string{};
    };
    std::vector<StandinRequest> requests;
    for (const auto& entry : document.GetArray()) {
        // Entries that are not objects are skipped without an error.
        if (!entry.IsObject()) continue;
        StandinRequest request;
        request.method = text(entry, "method");
        request.target = text(entry, "target");
        request.path = text(entry, "path");
        request.query = text(entry, "query");
        if (const auto headers = entry.FindMember("headers");
            headers != entry.MemberEnd() && headers->value.IsObject()) {
            for (const auto& header : headers->value.GetObject()) {
                if (header.value.IsString()) {
                    // When names repeat exactly, the later value replaces the earlier one.
                    request.headers[header.name.GetString()] = header.value.GetString();
                }
            }
        }
        if (const auto proxied = entry.FindMember("proxied");
            proxied != entry.MemberEnd() && proxied->value.IsBool()) {
            // Stays false when the member is missing or not a boolean.
            request.proxied = proxied->value.GetBool();
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

// The answer is discarded; a failure still throws from control().
void StandinProcess::clear_requests() const {
    (void)control("DELETE", "/_standin/requests", {});
}

void StandinProcess::add_fault(std::string_view spec) const {
    (void)control("POST", "/_standin/faults", spec);
}

void StandinProcess::clear_faults() const {
    (void)control("DELETE", "/_standin/faults", {});
}

// For example, an answer of {"held": 2} gives 2; a negative, fractional or missing value throws.
std::size_t StandinProcess::count(std::string_view path, const char* key) const {
    const std::string json = control("GET", path, {});
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember(key) ||
        !document[key].IsUint64()) {
        throw std::runtime_error("stand-in answer to " + std::string(path) + " is not {\"" + key +
                                 "\": N}: " + json);
    }
    return static_cast<std::size_t>(document[key].GetUint64());
}

std::size_t StandinProcess::held_connections() const {
    return count("/_standin/stalled", "held");
}

std::size_t StandinProcess::streaming_connections() const {
    return count("/_standin/streaming", "streaming");
}

}  // namespace ferndocket::test
