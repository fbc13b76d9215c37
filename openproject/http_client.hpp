#pragma once
// A blocking HTTP client for GET requests over libcurl, with its own connection cache.

#include "openproject/http_client_error.hpp"
#include "support/expected.hpp"
#include "support/url.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferndocket {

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

// One client per OpenProject handle. Every request of a client reuses the client's connections;
// a request waits for the other requests of the same client.
//
// Requests: GET, no body, "Accept: */*", no user agent, no time-out beyond libcurl's connect
// time-out, redirects (301, 302, 303, 307, 308) followed up to 10 times. HTTPS is verified
// against the system's CA certificates, or those that SSL_CERT_FILE and SSL_CERT_DIR name.
class HttpClient {
public:
    // With `proxy`, every request of any scheme goes through it and the environment's proxy
    // variables are ignored; without, the environment chooses (read now, see
    // read_environment_proxies). Fails when the proxy's scheme is not one the client speaks or
    // when the client cannot be built.
    [[nodiscard]] static Expected<HttpClient, std::string> create(const std::optional<Url>& proxy);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends a GET request and blocks until the whole answer is read or the request failed.
    // `credentials` go with the request and with redirects to the same origin (scheme, host and
    // port) as `url`, never with a redirect elsewhere. The error result means no response head
    // arrived (name resolution, connection, TLS, proxy, redirect, malformed response).
    //
    // `while_waiting`, when given, runs exactly once on the calling thread, as soon as the
    // request is on its way (or has failed before that), so that work on an earlier answer is
    // done while the server works on this one. What it throws ends the request.
    [[nodiscard]] Expected<HttpResponse, HttpClientError> get(
        const Url& url, const std::optional<BasicCredentials>& credentials,
        const std::function<void()>& while_waiting = {}) const;

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ferndocket
