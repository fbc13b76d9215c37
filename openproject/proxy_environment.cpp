/*
 * Picks proxies from environment variables, one per URL scheme, reading them through a lookup
 * function; the overload without arguments reads the process environment. For each scheme a fixed
 * list of variables is tried in order, and the first value that parses as a URL with a supported
 * scheme and a non-empty host wins. The accepted value is returned as the parsed URL's text, not
 * as it was written.
 */
#include "openproject/proxy_environment.hpp"

#include "support/url.hpp"

#include <array>
#include <cstdlib>

namespace ferndocket {
namespace {

std::optional<std::string> usable_proxy(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    const std::string text = value->find("://") == std::string::npos ? "http://" + *value : *value;
    const auto url = Url::parse(text);
    if (!url || !is_supported_proxy_scheme(url->scheme()) || url->host().empty()) {
        return std::nullopt;
    }
    return url->text();
}

template <size_t N>
std::optional<std::string> first_usable(const EnvironmentLookup& lookup,
                                        const std::array<const char*, N>& names) {
    for (const char* name : names) {
        // The nullptr slot stands for HTTP_PROXY when it is skipped under CGI, which keeps the
        // array the same size in both cases.
        if (name == nullptr) continue;
        if (auto proxy = usable_proxy(lookup(name))) return proxy;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> EnvironmentProxies::proxy_for(std::string_view scheme) const {
    if (scheme == "http") return http;
    if (scheme == "https") return https;
    return std::nullopt;
}

bool is_supported_proxy_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
           scheme == "socks5" || scheme == "socks5h";
}

EnvironmentProxies read_environment_proxies(const EnvironmentLookup& lookup) {
    EnvironmentProxies proxies;
    // Only whether REQUEST_METHOD is set matters; its value is never looked at.
    const bool cgi = lookup("REQUEST_METHOD").has_value();
    proxies.http =
        first_usable(lookup, std::array<const char*, 4>{cgi ? nullptr : "HTTP_PROXY", "http_proxy",
                                                        "ALL_PROXY", "all_proxy"});
    proxies.https = first_usable(
        lookup, std::array<const char*, 4>{"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
    // Unlike the proxy variables, NO_PROXY is not checked for form. Only an empty value is passed
    // over, which lets no_proxy decide.
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (auto value = lookup(name); value && !value->empty()) {
            proxies.no_proxy = std::move(value);
            break;
        }
    }
    return proxies;
}

EnvironmentProxies read_environment_proxies() {
    return read_environment_proxies([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace ferndocket
