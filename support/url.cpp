#include "support/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <utility>

namespace ferndocket {
namespace {

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":"
bool starts_with_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string describe(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_HOSTNAME: return "invalid host";
        case CURLUE_NO_HOST: return "empty host";
        case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
        case CURLUE_BAD_IPV6: return "invalid IPv6 address";
        case CURLUE_BAD_SCHEME:
        case CURLUE_UNSUPPORTED_SCHEME: return "invalid scheme";
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD: return "invalid user information";
        case CURLUE_MALFORMED_INPUT: return "malformed URL";
        case CURLUE_OUT_OF_MEMORY: throw std::bad_alloc();
        default: return curl_url_strerror(code);
    }
}

std::optional<std::string> get_part(Curl_URL* handle, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    curl_free(value);
    return result;
}

Curl_URL* checked_dup(Curl_URL* handle) {
    Curl_URL* copy = curl_url_dup(handle);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}  // namespace

Expected<Url, std::string> Url::parse(std::string_view text) {
    if (!starts_with_scheme(text)) return Unexpected(std::string("relative URL without a base"));
    Curl_URL* handle = curl_url();
    if (handle == nullptr) throw std::bad_alloc();
    Url url(handle);
    // libcurl reads a C string: a NUL would end the URL early and the rest would go unseen.
    if (text.find('\0') != std::string_view::npos) return Unexpected(std::string("malformed URL"));
    const std::string owned(text);
    if (const CURLUcode code = curl_url_set(handle, CURLUPART_URL, owned.c_str(), kParseFlags);
        code != CURLUE_OK) {
        return Unexpected(describe(code));
    }
    // libcurl normalises some parts only when it reads them from a whole text: a host "%30" is
    // decoded to "0", which reads again as "0.0.0.0". Reading its own text once more gives the
    // stable form, so that every later step that works on the text (appending query pairs,
    // comparing origins) sees the same URL.
    const std::string first = url.text();
    if (const CURLUcode code = curl_url_set(handle, CURLUPART_URL, first.c_str(), kParseFlags);
        code != CURLUE_OK) {
        return Unexpected(describe(code));
    }
    return url;
}

Url::Url(const Url& other) : handle_(checked_dup(other.handle_)) {}
Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Url& Url::operator=(const Url& other) {
    if (this != &other) {
        Curl_URL* copy = checked_dup(other.handle_);
        curl_url_cleanup(handle_);
        handle_ = copy;
    }
    return *this;
}

Url& Url::operator=(Url&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

Url::~Url() { curl_url_cleanup(handle_); }

Expected<Url, std::string> Url::join(std::string_view reference) const {
    Url joined(*this);
    const std::string owned(reference);
    if (owned.find('\0') != std::string::npos) return Unexpected(std::string("malformed URL"));
    // With a URL already set, libcurl resolves a relative reference against it.
    if (const CURLUcode code =
            curl_url_set(joined.handle_, CURLUPART_URL, owned.c_str(), kParseFlags);
        code != CURLUE_OK) {
        return Unexpected(describe(code));
    }
    // libcurl takes a reference such as "2x://h/" for an absolute URL although a scheme must
    // start with a letter; the result would be a URL that `parse` refuses.
    if (!starts_with_scheme(joined.text())) return Unexpected(describe(CURLUE_BAD_SCHEME));
    // Resolving leaves the result as unnormalised as a first reading (see `parse`).
    return parse(joined.text());
}

void Url::append_query_pair(std::string_view encoded_pair) {
    // Setting the query part alone would lower-case its percent escapes; setting the whole URL
    // keeps them as written.
    std::string full = text();
    const size_t hash = std::min(full.find('#'), full.size());
    const size_t question = full.find('?');
    std::string insertion;
    if (question == std::string::npos || question > hash) {
        insertion = "?";
    } else if (question + 1 != hash) {
        insertion = "&";
    }
    insertion.append(encoded_pair);
    full.insert(hash, insertion);
    if (const CURLUcode code = curl_url_set(handle_, CURLUPART_URL, full.c_str(), kParseFlags);
        code == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
}

std::string Url::text() const { return get_part(handle_, CURLUPART_URL).value_or(""); }
std::string Url::scheme() const { return get_part(handle_, CURLUPART_SCHEME).value_or(""); }
std::string Url::host() const { return get_part(handle_, CURLUPART_HOST).value_or(""); }
std::string Url::path() const { return get_part(handle_, CURLUPART_PATH).value_or(""); }
std::optional<std::string> Url::query() const { return get_part(handle_, CURLUPART_QUERY); }

std::optional<uint16_t> Url::port_or_default() const {
    const auto port = get_part(handle_, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
}

bool Url::same_origin(const Url& other) const {
    return scheme() == other.scheme() && host() == other.host() &&
           port_or_default() == other.port_or_default();
}

}  // namespace ferndocket
