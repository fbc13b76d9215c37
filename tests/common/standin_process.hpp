#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket::test {

// One request as the stand-in logged it.
struct StandinRequest {
    std::string method;
    std::string target;                          // exactly as on the request line
    std::string path;                            // without scheme, authority and query
    std::string query;                           // without "?"
    std::map<std::string, std::string> headers;  // names as received
    bool proxied = false;                        // absolute-form target or CONNECT

    // The value of a header, names compared without regard to case; "" when absent.
    [[nodiscard]] std::string header(std::string_view name) const;
};

// Runs the OpenProject stand-in (openproject-standin) as a child process for one test: starts it
// with the given arguments, waits for the port on its first output line, and stops it with
// SIGTERM on destruction. Start-up and control failures throw std::runtime_error with a clear
// message, which GoogleTest reports as a failure of the test.
class StandinProcess {
public:
    explicit StandinProcess(std::vector<std::string> arguments = {});
    StandinProcess(std::string program, std::vector<std::string> arguments);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // The stand-in of this build tree (<build>/bin/openproject-standin).
    [[nodiscard]] static std::string default_program();

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // "http://127.0.0.1:PORT" ("https://..." when started with --tls-cert).
    [[nodiscard]] std::string origin() const;
    // origin() + the --prefix + "/": "http://127.0.0.1:PORT/" or "http://127.0.0.1:PORT/pm/".
    [[nodiscard]] std::string base_url() const;
    // The --api-key it was started with ("secret" by default).
    [[nodiscard]] const std::string& api_key() const { return api_key_; }

    // The request log (GET /_standin/requests), oldest first.
    [[nodiscard]] std::vector<StandinRequest> requests() const;
    void clear_requests() const;
    // Adds a fault at run time, in the text form of --fault ("REGEX:key=value,...").
    void add_fault(std::string_view spec) const;
    // Clears every fault; connections held by a stall are closed without an answer.
    void clear_faults() const;
    // How many connections a stall holds right now (GET /_standin/stalled).
    [[nodiscard]] std::size_t held_connections() const;
    // How many endless or huge bodies it is sending right now (GET /_standin/streaming).
    [[nodiscard]] std::size_t streaming_connections() const;

    // Sends SIGTERM and waits; SIGKILL when it has not ended within the grace time. Returns the
    // exit status, or 128 + the signal number when a signal ended it. Later calls return the
    // same value.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    std::string control(const char* method, std::string_view path, std::string_view body) const;
    // The number `key` of the JSON object that GET `path` answers.
    std::size_t count(std::string_view path, const char* key) const;

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    bool tls_ = false;
    std::string prefix_;
    std::string api_key_ = "secret";
    int exit_status_ = -1;
};

}  // namespace ferndocket::test
