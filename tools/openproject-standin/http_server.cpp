/*
 * Serves HTTP/1.0 and HTTP/1.1 on the loopback address, plain or over TLS, and runs each accepted
 * connection on its own detached small-stack thread. That thread parses requests, hands them to
 * the handler and then acts out what the response asks for: a stall, a delay, a drop, a body
 * without end, a CONNECT tunnel, a truncated answer or an ordinary one. run() polls the listening
 * socket together with a wake pipe. stop() sets the stopping flag, writes to that pipe and shuts
 * down every registered socket, so threads blocked in reads or sends return. The set of open
 * sockets and the count of live connections are guarded by mutex_, and changed_ signals both count
 * changes and stopping. start() must succeed before run() is called.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "text_util.hpp"

namespace ferndocket::standin {

namespace {

// Both limits measure lines after the line ending is stripped; kMaxHead is the sum over the
// request line and all header lines.
constexpr std::size_t kMaxLine = 16 * 1024;
constexpr std::size_t kMaxHead = 64 * 1024;
// Caps the request headers and, separately, the trailer lines of a chunked body.
constexpr std::size_t kMaxHeaders = 200;
// Applies both to a Content-Length body and to the sum of all chunks of a chunked body.
constexpr std::size_t kMaxBody = 1024 * 1024;
// Set as the receive and send timeout on every connection socket, so a silent or non-reading
// client frees its thread after 30 seconds; a timed-out call fails like any other error.
constexpr int kIoTimeoutSeconds = 30;
// Connection threads run on small stacks, since a benchmark holds a thousand connections at
// once. Nothing on a connection's path recurses on client input (filters are parsed
// iteratively) or keeps more than a few 16 KiB buffers on the stack; the rest is headroom for
// sanitizer builds, whose frames are larger.
constexpr std::size_t kConnectionStackBytes = 256 * 1024;

// A status missing from this table gets an empty phrase, so its status line ends in a bare space,
// e.g. "HTTP/1.1 299 \r\n".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "";
    }
}

// The same timeout is used for both directions; once it expires, a blocked recv or send returns
// -1, which the callers here treat as a closed connection.
void set_timeouts(int fd, int seconds, int microseconds = 0) {
    timeval tv{};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Closing a socket that still holds unread bytes makes the kernel send a reset, which can
// destroy what the peer has not read yet. So half-close first and drain briefly.
void close_gracefully(int fd) {
    ::shutdown(fd, SHUT_WR);
    // Each recv waits at most 100 ms, so a silent peer cannot hold the loop past the 200 ms
    // deadline below.
    set_timeouts(fd, 0, 100 * 1000);
    char sink[4096];
    std::size_t drained = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Both caps hold: a peer that keeps sending cannot keep the thread here for longer than 200 ms
    // or past 256 KiB.
    while (drained < 256 * 1024 && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        // Zero means the peer finished sending; a negative value is the 100 ms timeout or an
        // error. Either way draining stops.
        if (n <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The byte stream of one connection, plain or TLS.
class Channel {
public:
    // Neither the descriptor nor the SSL object is owned here; serve_connection frees and closes
    // them after the Channel is no longer used.
    Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Follows the recv convention for both transports: a positive byte count, 0 for an orderly
    // close, -1 for an error or a timeout.
    ssize_t read_some(char* data, std::size_t size) {
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, data, static_cast<int>(size));
            // For TLS only a received close_notify counts as an orderly close (0); every other
            // failure, including a peer that simply drops the TCP connection, becomes -1.
            return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, data, size, 0);
            // Interrupted calls are retried; every other error, the receive timeout included, is
            // returned as -1.
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    // Head and body of an answer leave in one send, as real servers write them: the client then
    // wakes once per answer rather than once for the head and again for the body.
    bool write_all(std::string_view head, std::string_view body) {
        // SSL_write takes one buffer, so over TLS head and body are first joined into one string,
        // while plain sockets gather both buffers without copying.
        if (body.empty()) return write_all(head);
        if (ssl_ != nullptr) {
            std::string joined;
            joined.reserve(head.size() + body.size());
            joined.append(head).append(body);
            return write_all(joined);
        }
        // iovec wants a non-const base pointer; sendmsg only reads through it.
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                          {const_cast<char*>(body.data()), body.size()}};
        // first is the index of the first part not yet fully sent, so each retry resends only what
        // is left.
        std::size_t first = 0;
        while (first < 2) {
            msghdr message{};
            message.msg_iov = parts + first;
            message.msg_iovlen = 2 - first;
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the whole process.
            const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // A zero return is treated as failure so the loop cannot spin without progress; a send
            // timeout also ends up here.
            if (n <= 0) return false;
            auto sent = static_cast<std::size_t>(n);
            // Skips over every part sent in full and then advances into the partly sent one.
            // Example: head 100 bytes, body 1000, sendmsg sends 150, so the head is consumed (sent
            // becomes 50), first becomes 1, and the body part starts 50 bytes in with 950 left.
            while (first < 2 && sent >= parts[first].iov_len) {
                sent -= parts[first].iov_len;
                ++first;
            }
            if (first < 2) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + sent;
                parts[first].iov_len -= sent;
            }
        }
        return true;
    }

    // Loops until every byte is out, covering both partial plain sends and partial TLS writes; it
    // fails on an error, a timeout or a closed peer.
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = 0;
            if (ssl_ != nullptr) {
                n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
                if (n <= 0) return false;
            } else {
                n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

// too_long is kept apart from closed so the caller can still answer with 414 or 431.
enum class ReadStatus { ok, closed, too_long };

// Keeps the received bytes in buffer_ with position_ at the first unconsumed byte. Whatever a
// request leaves behind, such as a pipelined next request, stays buffered for the next read on the
// same connection.
class BufferedReader {
public:
    explicit BufferedReader(Channel& channel) : channel_(channel) {}

    // Returns the line without its LF and one trailing CR, so a bare LF also ends a line. An
    // overlong line that did end is consumed and reported as too_long. If more than max bytes are
    // buffered without any newline, nothing is consumed. Example: max 16384 with 16385 bytes and
    // then "\r\n" gives too_long.
    ReadStatus read_line(std::string& line, std::size_t max) {
        for (;;) {
            const std::size_t newline = buffer_.find('\n', position_);
            if (newline != std::string::npos) {
                line.assign(buffer_, position_, newline - position_);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                position_ = newline + 1;
                return line.size() > max ? ReadStatus::too_long : ReadStatus::ok;
            }
            // Stops buffering a line that never ends, so a client cannot grow the buffer without
            // bound.
            if (buffer_.size() - position_ > max) return ReadStatus::too_long;
            if (!fill()) return ReadStatus::closed;
        }
    }

    // Appends rather than replaces, which read_chunked relies on to collect its chunks into one
    // body. If the peer closes early, false is returned and the bytes read so far stay in the
    // buffer.
    bool read_exact(std::size_t count, std::string& out) {
        while (buffer_.size() - position_ < count) {
            if (!fill()) return false;
        }
        out.append(buffer_, position_, count);
        position_ += count;
        return true;
    }

    // Bytes that arrived beyond what was consumed (handed to a tunnel).
    [[nodiscard]] std::string_view pending() const {
        // The view points into buffer_ and is valid only until the next read.
        return std::string_view{buffer_}.substr(position_);
    }

    [[nodiscard]] bool has_pending() const { return position_ < buffer_.size(); }

private:
    // Before reading, the buffer is emptied once everything in it has been consumed, or its
    // consumed prefix is cut off once more than 64 KiB of it is consumed. A long keep-alive
    // session therefore does not keep every byte it has ever received.
    bool fill() {
        if (position_ > 0 && position_ == buffer_.size()) {
            buffer_.clear();
            position_ = 0;
        } else if (position_ > 64 * 1024) {
            buffer_.erase(0, position_);
            position_ = 0;
        }
        char chunk[16 * 1024];
        const ssize_t n = channel_.read_some(chunk, sizeof chunk);
        // A close (0) and an error or timeout (-1) are both reported as false, with the buffer
        // left unchanged.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    Channel& channel_;
    std::string buffer_;
    std::size_t position_ = 0;
};

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason_phrase(status)} + "\r\n";
}

// Always announces Connection: close; every caller ends the connection right after sending it.
std::string simple_answer(int status, std::string_view text) {
    std::string out = status_line(status) +
                      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(text);
    return out;
}

// Splits the target into path and query; strips scheme and authority of an absolute form.
bool split_target(HttpRequest& request) {
    std::string_view rest = request.target;
    // The authority form "host:port" of CONNECT is kept whole in target for loopback_port; path
    // and query are not set here.
    if (request.method == "CONNECT") {
        request.proxied = true;
        return !rest.empty();
    }
    if (starts_with_ignoring_case(rest, "http://") || starts_with_ignoring_case(rest, "https://")) {
        request.proxied = true;
        const std::size_t authority = rest.find("://") + 3;
        const std::size_t end = rest.find_first_of("/?#", authority);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    } else if (rest != "*" && !rest.starts_with('/')) {
        return false;
    }
    // The fragment is removed before the query is split off, so a '?' after a '#' is not part of
    // the query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    request.path = path.empty() ? "/" : path;
    request.query =
        question == std::string_view::npos ? "" : std::string{rest.substr(question + 1)};
    return true;
}

// closed means the peer went away in the middle of the body; no answer is sent for it.
enum class BodyStatus { ok, bad, too_large, closed };

BodyStatus read_chunked(BufferedReader& reader, std::string& body) {
    std::string line;
    for (;;) {
        // Any failure to read a size line, the peer closing included, is reported as bad here,
        // unlike a failure while reading chunk data.
        if (reader.read_line(line, kMaxLine) != ReadStatus::ok) return BodyStatus::bad;
        const std::string_view size_text =
            trim_blanks(std::string_view{line}.substr(0, line.find(';')));
        // Chunk extensions after ';' are ignored. At most 8 hex digits keep size at or below
        // 0xFFFFFFFF, so the arithmetic below cannot overflow.
        if (size_text.empty() || size_text.size() > 8) return BodyStatus::bad;
        std::size_t size = 0;
        for (const char c : size_text) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0) return BodyStatus::bad;
            size = size * 16 + static_cast<std::size_t>(digit);
        }
        if (size == 0) break;
        // Checked before any data is read, so an oversized chunk is refused without being
        // buffered. Example: with 1,000,000 bytes already collected, a chunk of 0x10000 (65536)
        // gives 1,065,536 > 1,048,576, which is too_large.
        if (body.size() + size > kMaxBody) return BodyStatus::too_large;
        if (!reader.read_exact(size, body)) return BodyStatus::closed;
        // The data of each chunk must be followed directly by an empty line.
        if (reader.read_line(line, kMaxLine) != ReadStatus::ok || !line.empty())
            return BodyStatus::bad;
    }
    // Trailer fields are read and discarded up to the blank line; a trailer of more than
    // kMaxHeaders lines is treated as malformed.
    for (std::size_t i = 0; i < kMaxHeaders; ++i) {  // trailer section
        if (reader.read_line(line, kMaxLine) != ReadStatus::ok) return BodyStatus::bad;
        if (line.empty()) return BodyStatus::ok;
    }
    return BodyStatus::bad;
}

// Runs `work` on a detached thread with a connection-sized stack; false when none could start.
bool start_connection_thread(std::function<void()> work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The function goes to the heap because the thread can outlive this frame; a raw pointer
    // carries it across pthread_create.
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            const std::unique_ptr<std::function<void()>> owned(
                static_cast<std::function<void()>*>(argument));
            (*owned)();
            return nullptr;
        },
        task.get());
    pthread_attr_destroy(&attributes);
    // On failure the thread never started, so task still owns the function and frees it on return.
    if (error != 0) return false;
    task.release();  // the thread owns it now
    return true;
}

// Sends the head of `response` and then a body that never ends: a JSON array that never
// closes, white space after its bracket. Goes on until the client closes, a send times out or
// the server stops.
void send_without_end(Channel& channel, const HttpResponse& response,
                      const std::atomic<bool>& stopping) {
    // 2^40 bytes is announced as the Content-Length of the non-chunked form, a length the loop
    // below never reaches before the client or the server gives up.
    constexpr std::uint64_t kAnnouncedLength = std::uint64_t{1} << 40;
    constexpr std::size_t kBlock = 64 * 1024;
    // Keeps the counter that response.streaming points to raised for as long as this function
    // runs, so endless answers in progress can be counted; a null pointer means nothing is
    // counted.
    struct Counted {
        explicit Counted(std::atomic<std::size_t>* count) : count(count) {
            if (count != nullptr) ++*count;
        }
        ~Counted() {
            if (count != nullptr) --*count;
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        std::atomic<std::size_t>* count;
    } counted(response.streaming.get());

    const bool chunked = response.endless == EndlessBody::chunked;
    std::string head = status_line(response.status);
    if (response.content_type) head += "Content-Type: " + *response.content_type + "\r\n";
    head += chunked ? std::string{"Transfer-Encoding: chunked\r\n"}
                    : "Content-Length: " + std::to_string(kAnnouncedLength) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";

    // In the chunked form every block is one complete chunk of 0x10000 bytes, and the terminating
    // zero-size chunk is never sent.
    const std::string chunk_size = chunked ? "10000\r\n" : "";  // kBlock in hexadecimal
    std::string block = chunk_size + std::string(kBlock, ' ') + (chunked ? "\r\n" : "");
    std::string first = block;
    // The first payload byte, placed after any chunk-size prefix, becomes '[', so the body reads
    // as an opened JSON array followed only by spaces.
    first[chunk_size.size()] = '[';
    if (!channel.write_all(head, first)) return;
    // Ends on stop, on a closed client or on a send stuck for the 30-second timeout; the caller
    // then ends the connection abruptly.
    while (!stopping && channel.write_all(block)) {
    }
}

// "host:port" of a CONNECT target, limited to this machine's loopback address.
std::optional<std::uint16_t> loopback_port(std::string_view authority) {
    // The last colon separates the port; a bracketed IPv6 host such as "[::1]:80" is refused by
    // the host check below.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = authority.substr(0, colon);
    if (host != "127.0.0.1" && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    const auto port = parse_unsigned(authority.substr(colon + 1));
    // Only ports 1 through 65535 are accepted.
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

}  // namespace

// Names are compared without regard to case, and the first match wins; later duplicates are never
// returned.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return std::string_view{value};
    }
    return std::nullopt;
}

HttpServer::HttpServer(RequestHandler handler, bool verbose)
    : handler_(std::move(handler)), verbose_(verbose) {}

// run() closes the listening socket itself and sets it to -1, so it is closed here only if run()
// never ran.
HttpServer::~HttpServer() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
    if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

// Returns an error message, or nullopt on success. On failure, anything set up so far (such as the
// TLS context) is released by the destructor. Port 0 lets the kernel choose, and the chosen port
// is read back into port_.
std::optional<std::string> HttpServer::start(
    std::uint16_t port, const std::optional<std::pair<std::string, std::string>>& tls) {
    if (tls) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (tls_ == nullptr) return "cannot create a TLS context";
        if (SSL_CTX_use_certificate_chain_file(tls_, tls->first.c_str()) != 1) {
            return "cannot load the TLS certificate " + tls->first;
        }
        if (SSL_CTX_use_PrivateKey_file(tls_, tls->second.c_str(), SSL_FILETYPE_PEM) != 1) {
            return "cannot load the TLS key " + tls->second;
        }
        if (SSL_CTX_check_private_key(tls_) != 1) {
            return "the TLS key does not belong to the certificate";
        }
    }
    // The wake pipe lets stop() interrupt the poll in run() from any thread.
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return std::string{"pipe: "} + std::strerror(errno);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::string{"socket: "} + std::strerror(errno);
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    }
    // A long queue: clients that open hundreds of connections at once (as a benchmark stalling a
    // thousand requests does) should not wait for the retries of dropped SYNs.
    if (::listen(listen_fd_, SOMAXCONN) != 0) return std::string{"listen: "} + std::strerror(errno);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return std::nullopt;
}

void HttpServer::run() {
    while (!stopping_) {
        // When parent_ is set, the server stops as soon as its parent process has exited, since
        // getppid then returns a different process; the 250 ms poll timeout below keeps this check
        // running.
        if (parent_ != 0 && ::getppid() != parent_) {
            stop();
            break;
        }
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, parent_ != 0 ? 250 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        // Any event on the wake pipe ends the loop. The byte is never read, so the pipe stays
        // readable.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // EMFILE, ECONNABORTED and friends: keep serving
        {
            // The count rises before the thread exists, so wait_for_connections cannot see zero
            // while a connection is still being handed over.
            std::lock_guard lock(mutex_);
            ++active_connections_;
        }
        // Registered before the thread starts, so a stop() that races with the accept still shuts
        // this socket down.
        register_fd(fd);
        // If no thread could start, the registration, the socket and the count are all undone
        // here, since serve_connection will never run to do it.
        if (!start_connection_thread([this, fd] { serve_connection(fd); })) {
            unregister_fd(fd);
            ::close(fd);
            std::lock_guard lock(mutex_);
            --active_connections_;
            changed_.notify_all();
        }
    }
    ::close(listen_fd_);
    listen_fd_ = -1;
}

// The flag is set first, so connection loops and register_fd see it. The pipe byte wakes run(),
// and the shutdowns make blocked reads and sends in connection threads return. notify_all wakes
// sleep_unless_stopped. run() itself calls this when the parent process has gone.
void HttpServer::stop() {
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe_[1], &byte, 1);
    std::lock_guard lock(mutex_);
    for (const int fd : open_fds_) {
        ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
}

// True once every connection thread has finished its cleanup, false if limit passed first.
bool HttpServer::wait_for_connections(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return active_connections_ == 0; });
}

// True if the full time passed, false as soon as stop() is called, which lets a delayed answer be
// dropped at once during shutdown.
bool HttpServer::sleep_unless_stopped(std::uint64_t milliseconds) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return stopping_.load(); });
}

void HttpServer::register_fd(int fd) {
    std::lock_guard lock(mutex_);
    open_fds_.insert(fd);
    // Covers a socket registered after stop() has already walked the set.
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void HttpServer::unregister_fd(int fd) {
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
}

// Runs on a connection thread. It reads requests one after another on the same buffered reader, so
// pipelined requests carry over, until an error, a fault response, a non-keep-alive answer or
// stop. It always finishes with the same cleanup.
void HttpServer::serve_connection(int fd) {
    // The timeouts also bound the TLS handshake, since OpenSSL reads and writes through this
    // descriptor.
    set_timeouts(fd, kIoTimeoutSeconds);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    SSL* ssl = nullptr;
    bool clean_end = true;  // false: close abruptly (no TLS close_notify)
    if (tls_ != nullptr) {
        ssl = SSL_new(tls_);
        // After a failed handshake clean_end is false, so the request loop is skipped, and any SSL
        // object is freed at the end without a shutdown.
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) <= 0) {
            // Clears this thread's OpenSSL error queue so the failure does not linger into later
            // OpenSSL calls on the same thread.
            ERR_clear_error();
            clean_end = false;
        }
    }
    Channel channel(fd, ssl);
    BufferedReader reader(channel);

    auto log = [this](const HttpRequest& request, const std::string& outcome) {
        if (verbose_) {
            std::fprintf(stderr, "openproject-standin: %s %s -> %s\n", request.method.c_str(),
                         request.target.c_str(), outcome.c_str());
        }
    };

    // Up to 8 empty lines before a request line are skipped, such as a stray CRLF after a body;
    // the ninth in a row closes the connection.
    int blank_lines = 0;
    while (clean_end && !stopping_) {
        HttpRequest request;
        std::string line;
        const ReadStatus first = reader.read_line(line, kMaxLine);
        if (first == ReadStatus::closed) break;
        if (first == ReadStatus::too_long) {
            channel.write_all(simple_answer(414, "request line too long\n"));
            break;
        }
        if (line.empty()) {
            if (++blank_lines > 8) break;
            continue;
        }
        blank_lines = 0;

        // Request line: exactly three parts separated by single spaces.
        const std::size_t first_space = line.find(' ');
        const std::size_t last_space = line.rfind(' ');
        // Demands exactly two spaces. Example: "GET /a b HTTP/1.1" has a third space, so the next
        // space after the first is not the last one, and it gets a 400.
        if (first_space == std::string::npos || first_space == last_space ||
            line.find(' ', first_space + 1) != last_space) {
            channel.write_all(simple_answer(400, "malformed request line\n"));
            break;
        }
        request.method = line.substr(0, first_space);
        request.target = line.substr(first_space + 1, last_space - first_space - 1);
        request.version = line.substr(last_space + 1);
        // Catches forms the space check lets through, e.g. "GET  HTTP/1.1" with a doubled space
        // gives an empty target, and a leading space gives an empty method.
        if (request.method.empty() || request.target.empty()) {
            channel.write_all(simple_answer(400, "malformed request line\n"));
            break;
        }
        // The version must match exactly, case included.
        if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
            channel.write_all(simple_answer(505, "only HTTP/1.0 and HTTP/1.1\n"));
            break;
        }

        bool bad_head = false;
        std::size_t head_size = line.size();
        for (;;) {
            const ReadStatus status = reader.read_line(line, kMaxLine);
            // A peer closing in the middle of the head gets no answer; an overlong line gets 431.
            if (status != ReadStatus::ok) {
                bad_head = true;
                if (status == ReadStatus::too_long) {
                    channel.write_all(simple_answer(431, "header line too long\n"));
                }
                break;
            }
            if (line.empty()) break;
            head_size += line.size();
            const std::size_t colon = line.find(':');
            // Checked before the line is stored, so at most kMaxHeaders headers are kept and one
            // more gets a 431.
            if (head_size > kMaxHead || request.headers.size() >= kMaxHeaders) {
                channel.write_all(simple_answer(431, "request head too large\n"));
                bad_head = true;
                break;
            }
            // Refuses folded continuation lines, lines without a colon, an empty name and blanks
            // before the colon, e.g. "Host : x".
            if (line[0] == ' ' || line[0] == '\t' || colon == std::string::npos || colon == 0 ||
                line.find_first_of(" \t") < colon) {
                channel.write_all(simple_answer(400, "malformed header line\n"));
                bad_head = true;
                break;
            }
            // The name is kept as sent, and header() compares it without regard to case; the value
            // is trimmed of surrounding blanks.
            request.headers.emplace_back(
                line.substr(0, colon),
                std::string{trim_blanks(std::string_view{line}.substr(colon + 1))});
        }
        if (bad_head) break;

        // The target is checked only after the whole head is read, so head errors are answered
        // first.
        if (!split_target(request)) {
            channel.write_all(simple_answer(400, "malformed request target\n"));
            break;
        }

        // Body.
        const auto transfer_encoding = request.header("Transfer-Encoding");
        const auto content_length = request.header("Content-Length");
        // Only a Content-Length of exactly "0" counts as no body. The 100 Continue goes out before
        // any size check, so a client can get it and then a 413.
        const bool expects_body = transfer_encoding || (content_length && *content_length != "0");
        if (expects_body && request.version == "HTTP/1.1") {
            if (const auto expect = request.header("Expect");
                expect && equals_ignoring_case(*expect, "100-continue")) {
                channel.write_all("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        // Transfer-Encoding takes precedence over Content-Length. Only a value that is exactly
        // "chunked" in any case is accepted, so a list such as "gzip, chunked" gets 501.
        if (transfer_encoding) {
            if (!equals_ignoring_case(trim_blanks(*transfer_encoding), "chunked")) {
                channel.write_all(simple_answer(501, "only chunked transfer coding\n"));
                break;
            }
            const BodyStatus status = read_chunked(reader, request.body);
            // A peer that closed mid-body gets no answer, and the connection just ends.
            if (status != BodyStatus::ok) {
                if (status == BodyStatus::too_large) {
                    channel.write_all(simple_answer(413, "request body too large\n"));
                } else if (status == BodyStatus::bad) {
                    channel.write_all(simple_answer(400, "malformed chunked body\n"));
                }
                break;
            }
        } else if (content_length) {
            const auto length = parse_unsigned(trim_blanks(*content_length));
            if (!length) {
                channel.write_all(simple_answer(400, "malformed Content-Length\n"));
                break;
            }
            // Checked before reading, so an oversized body is refused without being received.
            if (*length > kMaxBody) {
                channel.write_all(simple_answer(413, "request body too large\n"));
                break;
            }
            if (!reader.read_exact(static_cast<std::size_t>(*length), request.body)) break;
        }

        HttpResponse response;
        // Exceptions derived from std::exception become a plain-text 500 that carries their
        // message.
        try {
            response = handler_(request);
        } catch (const std::exception& error) {
            response = HttpResponse{};
            response.status = 500;
            response.content_type = "text/plain; charset=utf-8";
            response.body = std::string{"internal error: "} + error.what() + "\n";
        }

        // A stall wins over every other fault: nothing is sent, not even after a delay.
        if (response.stall) {
            log(request, "stalled");
            // hold gets the raw socket. Afterwards the connection ends without a TLS close_notify,
            // and the socket is then drained and closed by the shared cleanup.
            response.stall->hold(fd);
            clean_end = false;
            break;
        }
        // The delay applies to every fault below and to a normal answer. If stop() cuts it short,
        // nothing is sent.
        if (response.delay_ms > 0 && !sleep_unless_stopped(response.delay_ms)) {
            clean_end = false;
            break;
        }
        // A drop sends nothing, and the client sees the connection close without an answer.
        if (response.drop) {
            log(request, "dropped");
            clean_end = false;
            break;
        }
        if (response.endless != EndlessBody::none) {
            log(request, std::to_string(response.status) + " without end");
            send_without_end(channel, response, stopping_);
            clean_end = false;
            break;
        }

        // The tunnel copies raw bytes on the descriptor, which would bypass TLS, so it is refused
        // on a TLS connection as well as for any target other than loopback.
        if (response.tunnel) {
            const auto target_port = loopback_port(request.target);
            if (!target_port || ssl != nullptr) {
                channel.write_all(
                    simple_answer(403, "tunnels only to 127.0.0.1, over plain HTTP\n"));
                log(request, "403");
                break;
            }
            const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(*target_port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (upstream < 0 ||
                ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (upstream >= 0) ::close(upstream);
                channel.write_all(simple_answer(502, "cannot reach the tunnel target\n"));
                log(request, "502");
                break;
            }
            register_fd(upstream);
            log(request, "tunnel");
            bool ok = channel.write_all("HTTP/1.1 200 Connection established\r\n\r\n");
            // Bytes the client sent right after the CONNECT head are already in the reader's
            // buffer, not in the socket; they are forwarded first, or the upstream would never get
            // them.
            if (ok && reader.has_pending()) {
                const std::string_view early = reader.pending();
                // A short send counts as failure; no retry is made.
                ok = ::send(upstream, early.data(), early.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(early.size());
            }
            // Copy both ways until both sides closed, an error, a minute of silence or stop.
            bool client_open = ok;
            bool upstream_open = ok;
            int idle_ms = 0;
            // idle_ms counts consecutive 500 ms polls without any event, so 120 quiet polls (60
            // seconds) end the tunnel. Each side is polled for input only while it is still open.
            while ((client_open || upstream_open) && !stopping_ && idle_ms < 60000) {
                pollfd fds[2] = {{fd, static_cast<short>(client_open ? POLLIN : 0), 0},
                                 {upstream, static_cast<short>(upstream_open ? POLLIN : 0), 0}};
                const int ready = ::poll(fds, 2, 500);
                // An interrupted poll counts as an idle round.
                if (ready < 0 && errno != EINTR) break;
                if (ready <= 0) {
                    idle_ms += 500;
                    continue;
                }
                idle_ms = 0;
                char buffer[16 * 1024];
                bool failed = false;
                for (int side = 0; side < 2 && !failed; ++side) {
                    // Side 0 copies from the client to the upstream, and side 1 copies back.
                    if (fds[side].revents == 0) continue;
                    const int from = side == 0 ? fd : upstream;
                    const int to = side == 0 ? upstream : fd;
                    // MSG_DONTWAIT keeps a wake-up without data, such as a hang-up event, from
                    // blocking here; EAGAIN then just skips the side.
                    const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        failed = ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ::shutdown(to, SHUT_WR);
                        (side == 0 ? client_open : upstream_open) = false;
                    }
                }
                if (failed) break;
            }
            unregister_fd(upstream);
            ::close(upstream);
            // A tunnel always ends the connection; the client socket is closed by the shared
            // cleanup below.
            break;
        }

        // Keep-alive is on by default only for HTTP/1.1. A Connection value that is exactly
        // "close" or "keep-alive" overrides that, while a list like "keep-alive, Upgrade" leaves
        // it unchanged. A truncated answer always closes.
        bool keep_alive = request.version == "HTTP/1.1";
        if (const auto connection = request.header("Connection")) {
            if (equals_ignoring_case(trim_blanks(*connection), "close")) keep_alive = false;
            if (equals_ignoring_case(trim_blanks(*connection), "keep-alive")) keep_alive = true;
        }
        if (response.truncate) keep_alive = false;

        // 204 and 304 answers carry neither Content-Length nor body. A HEAD request gets the
        // Content-Length of the full body but no body bytes.
        const bool bodiless = response.status == 204 || response.status == 304;
        std::string head = status_line(response.status);
        if (response.content_type) head += "Content-Type: " + *response.content_type + "\r\n";
        if (!bodiless) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

        std::string_view body = bodiless || request.method == "HEAD"
                                    ? std::string_view{}
                                    : std::string_view{response.body};
        // Content-Length still announces the full size, so the client sees the connection end
        // early. Example: a 1001-byte body sends 500 bytes under Content-Length: 1001.
        if (response.truncate) body = body.substr(0, body.size() / 2);
        const bool written = channel.write_all(head, body);
        log(request, std::to_string(response.status) + (response.truncate ? " truncated" : ""));
        // A truncated or failed answer ends without a TLS close_notify, so the client sees an
        // abrupt end.
        if (response.truncate || !written) {
            clean_end = false;
            break;
        }
        if (!keep_alive) break;
    }

    // Unregistered before closing, so a later stop() cannot shut down a descriptor number that a
    // new accept has already reused.
    unregister_fd(fd);
    if (ssl != nullptr) {
        // close_notify is sent only on a clean end; fault paths and failed handshakes leave it
        // out.
        if (clean_end) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    close_gracefully(fd);
    // The count falls only after the socket is closed, so wait_for_connections returning true
    // means every connection socket is closed.
    std::lock_guard lock(mutex_);
    --active_connections_;
    changed_.notify_all();
}

}  // namespace ferndocket::standin
