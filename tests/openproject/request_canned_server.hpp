#pragma once
// A tiny HTTP server on 127.0.0.1 for tests that need answers byte for byte as written: each
// connection gets the next scripted raw response (the last one repeats) and is then closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ferndocket::test {

// A socket listening on a free port of 127.0.0.1, and that port.
inline int listen_on_loopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

class CannedServer {
public:
    explicit CannedServer(std::vector<std::string> responses) : responses_(std::move(responses)) {
        listen_fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }

    ~CannedServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }

    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The request heads received so far, request line and headers as sent.
    [[nodiscard]] std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    // A whole response with Content-Length and "Connection: close" added.
    [[nodiscard]] static std::string response(std::string_view status_line,
                                              std::string_view headers, std::string_view body) {
        std::string text = "HTTP/1.1 ";
        text.append(status_line).append("\r\n").append(headers);
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
        text.append("Connection: close\r\n\r\n").append(body);
        return text;
    }

private:
    void serve() {
        size_t next = 0;
        while (!stop_) {
            pollfd waiting{listen_fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string head = read_head(fd);
            {
                const std::lock_guard lock(mutex_);
                requests_.push_back(std::move(head));
            }
            const std::string& answer = responses_[std::min(next, responses_.size() - 1)];
            ++next;
            write_all(fd, answer);
            ::shutdown(fd, SHUT_WR);
            drain(fd);
            ::close(fd);
        }
    }

    std::string read_head(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<size_t>(got));
        }
        return head;
    }

    static void write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            data.remove_prefix(static_cast<size_t>(sent));
        }
    }

    // Reads what the client still sends, so that closing here sends no reset over unread data.
    static void drain(int fd) {
        char buffer[4096];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) return;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    std::vector<std::string> responses_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A port on 127.0.0.1 that nothing listens on: bound, read and closed again.
inline uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that takes connections into its backlog and never answers them.
class SilentListener {
public:
    SilentListener() { fd_ = listen_on_loopback(port_); }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace ferndocket::test
