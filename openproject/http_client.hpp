#pragma once
// An HTTP client for GET requests over libcurl whose requests wait for the network without
// blocking a thread, with its own connection cache.

#include "openproject/http_client_error.hpp"
#include "support/expected.hpp"
#include "support/url.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferndocket {

// The most of one response body that the client reads: far above any real answer (a page of a
// thousand time entries is about a megabyte), and low enough that a server that sends without
// end cannot exhaust the memory. A body that goes past it, or whose announced length does, is
// not read on: the transfer ends at once and the body counts as unreadable.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{64} << 20;

// The answer to a request whose response head arrived.
struct HttpResponse {
    uint16_t status = 0;
    // The first content-type header of the final response, without surrounding white space;
    // absent when there is none.
    std::optional<std::string> content_type;
    // The body bytes, or why they could not be read in full.
    Expected<std::string, HttpClientError> body;
};

// User name and password of HTTP basic authentication.
struct BasicCredentials {
    std::string user_name;
    std::string password;
};

class PendingResponse;

// One client per OpenProject handle. Every request of a client reuses the client's connections.
//
// Requests: GET, no body, "Accept: */*", no user agent, no time-out beyond libcurl's connect
// time-out, redirects (301, 302, 303, 307, 308) followed up to 10 times. HTTPS is verified
// against the system's CA certificates, or those that SSL_CERT_FILE and SSL_CERT_DIR name.
class HttpClient {
public:
    // With `proxy`, every request of any scheme goes through it and the environment's proxy
    // variables are ignored; without, the environment chooses (read now, see
    // read_environment_proxies). The requests run on `executor`; once its context has shut
    // down they fail at once. Fails when the proxy's scheme is not one the client speaks or when
    // the client cannot be built.
    [[nodiscard]] static Expected<HttpClient, std::string> create(asio::any_io_executor executor,
                                                                  const std::optional<Url>& proxy);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Starts a GET request: when this returns, the request is on its way, so that the caller can
    // work on something else before it awaits the response. `credentials` go with the request
    // and with redirects to the same origin (scheme, host and port) as `url`, never with a
    // redirect elsewhere.
    [[nodiscard]] PendingResponse start_get(
        const Url& url, const std::optional<BasicCredentials>& credentials) const;

    struct Impl;

private:
    explicit HttpClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// A request on its way. Dropping it before its response arrived abandons the request.
class PendingResponse {
public:
    PendingResponse(PendingResponse&&) noexcept;
    PendingResponse& operator=(PendingResponse&&) noexcept;
    ~PendingResponse();

    // Waits, without blocking a thread, until the whole answer is read or the request failed,
    // following redirects. The error result means no response head arrived (name resolution,
    // connection, TLS, proxy, redirect, malformed response). Await it once.
    [[nodiscard]] asio::awaitable<Expected<HttpResponse, HttpClientError>> response();

private:
    friend class HttpClient;
    struct State;
    explicit PendingResponse(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ferndocket
