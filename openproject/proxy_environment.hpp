#pragma once
// The proxies that the environment chooses when the configuration names none.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferndocket {

// Proxy settings read from the environment, one proxy per scheme that the client speaks.
struct EnvironmentProxies {
    std::optional<std::string> http{};      // proxy for http URLs
    std::optional<std::string> https{};     // proxy for https URLs
    std::optional<std::string> no_proxy{};  // hosts reached directly, as NO_PROXY lists them
    friend bool operator==(const EnvironmentProxies&, const EnvironmentProxies&) = default;

    // The proxy for a URL of `scheme`; absent for a direct connection.
    [[nodiscard]] std::optional<std::string> proxy_for(std::string_view scheme) const;
};

// Reads a variable; absent when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// http URLs: HTTP_PROXY, then http_proxy; https URLs: HTTPS_PROXY, then https_proxy; both then
// ALL_PROXY, then all_proxy. While REQUEST_METHOD is set (the program runs as a CGI script, where
// a client's "Proxy" request header arrives as HTTP_PROXY) the upper-case HTTP_PROXY is skipped;
// the lower-case http_proxy cannot come from a request header and still counts. A variable that
// is empty or does not hold a usable proxy URL counts as not set. A proxy without a scheme is
// taken as http. NO_PROXY, then no_proxy, is passed on as it is.
[[nodiscard]] EnvironmentProxies read_environment_proxies(const EnvironmentLookup& lookup);

// The same, from the process environment.
[[nodiscard]] EnvironmentProxies read_environment_proxies();

// Whether the HTTP client can reach a proxy of this URL scheme.
[[nodiscard]] bool is_supported_proxy_scheme(std::string_view scheme);

}  // namespace ferndocket
