#pragma once

#include <sys/types.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stall.hpp"

using SSL_CTX = struct ssl_ctx_st;

namespace ferndocket::standin {

// One request as it came in. For an absolute-form target ("GET http://host:port/p?q HTTP/1.1",
// as a client sends it to a proxy) `path` and `query` come from the part after the authority.
struct HttpRequest {
    std::string method;
    std::string target;  // exactly as on the request line
    std::string version;
    std::string path;   // without query, not percent-decoded
    std::string query;  // without "?"
    bool proxied = false;
    std::vector<std::pair<std::string, std::string>> headers;  // in order of arrival
    std::string body;

    // The first header of that name (names compare without regard to case).
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A body that never ends, sent until the client closes or the server stops.
enum class EndlessBody {
    none,
    chunked,    // in chunks, without a last one
    announced,  // under a Content-Length of a terabyte
};

// The answer, plus the ways in which it may be deliberately broken.
struct HttpResponse {
    int status = 200;
    std::optional<std::string> content_type;  // absent: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::uint64_t delay_ms = 0;          // wait before answering
    bool truncate = false;               // full Content-Length, half the body, then close
    bool drop = false;                   // close without writing anything
    std::shared_ptr<const Stall> stall;  // hold without writing anything until released, then close
    EndlessBody endless = EndlessBody::none;  // status, Content-Type and headers as given
    std::shared_ptr<std::atomic<std::size_t>> streaming;  // counts endless answers under way
    bool tunnel = false;  // CONNECT accepted: open a tunnel to the target authority
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 with one thread per connection. It is written on plain
// sockets (with OpenSSL for HTTPS) rather than on an HTTP library because the stand-in must be
// able to answer without a Content-Type header, cut a body short and close a connection
// without any answer, none of which the library offers.
class HttpServer {
public:
    HttpServer(RequestHandler handler, bool verbose);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and listens; with certificate and key files it
    // speaks HTTPS. Returns an error text on failure.
    [[nodiscard]] std::optional<std::string> start(
        std::uint16_t port, const std::optional<std::pair<std::string, std::string>>& tls);

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Makes run() stop once the process `parent` is no longer this process's parent, so that a
    // stand-in whose test crashed does not linger.
    void stop_with_parent(pid_t parent) { parent_ = parent; }

    // Accepts connections until stop() is called.
    void run();

    // Stops accepting, wakes every connection and every delayed answer. Any thread may call it.
    void stop();

    // Waits until all connection threads ended or the time ran out; true when all ended.
    bool wait_for_connections(std::chrono::milliseconds limit);

private:
    void serve_connection(int fd);
    bool sleep_unless_stopped(std::uint64_t milliseconds);
    void register_fd(int fd);
    void unregister_fd(int fd);

    RequestHandler handler_;
    bool verbose_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    pid_t parent_ = 0;
    SSL_CTX* tls_ = nullptr;

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> open_fds_;
    int active_connections_ = 0;
};

}  // namespace ferndocket::standin
