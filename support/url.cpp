#include "support/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <new>
#include <utility>

namespace ferndocket {
namespace {

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// ASCII only, whatever the C locale counts as a letter.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":"
bool starts_with_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_letter(text[0])) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return true;
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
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

// A reference made of these characters only, without "." or ".." segments, is resolved by
// putting texts together: libcurl would neither encode nor normalise any part of the result.
bool is_plain_path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

bool is_plain_path(std::string_view reference) {
    if (reference.empty() || reference.starts_with("//")) return false;
    if (!std::all_of(reference.begin(), reference.end(), is_plain_path_character)) return false;
    size_t start = 0;
    while (start <= reference.size()) {
        const size_t end = std::min(reference.find('/', start), reference.size());
        const std::string_view segment = reference.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

Curl_URL* checked_dup(Curl_URL* handle) {
    if (handle == nullptr) return nullptr;  // not made yet; the copy makes its own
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
    const std::string first = get_part(handle, CURLUPART_URL).value_or("");
    if (const CURLUcode code = curl_url_set(handle, CURLUPART_URL, first.c_str(), kParseFlags);
        code != CURLUE_OK) {
        return Unexpected(describe(code));
    }
    url.refresh();
    return url;
}

Url::Url(const Url& other)
    : handle_(checked_dup(other.handle_.load(std::memory_order_acquire))),
      text_(other.text_),
      scheme_(other.scheme_),
      host_(other.host_),
      port_(other.port_) {}

Url::Url(Url&& other) noexcept
    : handle_(other.handle_.exchange(nullptr, std::memory_order_acq_rel)),
      text_(std::move(other.text_)),
      scheme_(std::move(other.scheme_)),
      host_(std::move(other.host_)),
      port_(other.port_) {}

Url& Url::operator=(const Url& other) {
    if (this != &other) *this = Url(other);
    return *this;
}

Url& Url::operator=(Url&& other) noexcept {
    handle_.store(other.handle_.exchange(handle_.load(std::memory_order_acquire),
                                         std::memory_order_acq_rel),
                  std::memory_order_release);
    std::swap(text_, other.text_);
    std::swap(scheme_, other.scheme_);
    std::swap(host_, other.host_);
    std::swap(port_, other.port_);
    return *this;
}

Url::~Url() { curl_url_cleanup(handle_.load(std::memory_order_acquire)); }

Curl_URL* Url::handle() const {
    Curl_URL* handle = handle_.load(std::memory_order_acquire);
    if (handle != nullptr) return handle;
    Curl_URL* made = curl_url();
    if (made == nullptr) throw std::bad_alloc();
    // The text is libcurl's own form of a URL that it read before, with a plain path.
    if (curl_url_set(made, CURLUPART_URL, text_.c_str(), kParseFlags) == CURLUE_OUT_OF_MEMORY) {
        curl_url_cleanup(made);
        throw std::bad_alloc();
    }
    // Another thread may have made it meanwhile; the first one stays.
    if (!handle_.compare_exchange_strong(handle, made, std::memory_order_acq_rel)) {
        curl_url_cleanup(made);
        return handle;
    }
    return made;
}

void Url::refresh() {
    Curl_URL* const handle = this->handle();
    text_ = get_part(handle, CURLUPART_URL).value_or("");
    scheme_ = get_part(handle, CURLUPART_SCHEME).value_or("");
    host_ = get_part(handle, CURLUPART_HOST).value_or("");
    const auto port = get_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    port_.reset();
    uint16_t number = 0;
    if (port &&
        std::from_chars(port->data(), port->data() + port->size(), number).ec == std::errc{}) {
        port_ = number;
    }
}

std::optional<Url> Url::join_plain_path(std::string_view reference) const {
    if (!is_plain_path(reference)) return std::nullopt;
    // The text is "scheme://authority/path?query"; user information in the authority, or a text
    // of another form, is left to libcurl.
    const std::string_view text = text_;
    const size_t authority = scheme_.size() + 3;
    if (scheme_.empty() || !text.starts_with(scheme_) ||
        text.substr(scheme_.size(), 3) != "://") {
        return std::nullopt;
    }
    const size_t path = text.find('/', authority);
    if (path == std::string_view::npos ||
        text.substr(authority, path - authority).find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string joined(text.substr(0, path));
    if (reference.front() == '/') {
        joined.append(reference);
    } else {
        // The base's path up to its last "/", then the reference.
        const std::string_view base_path =
            text.substr(path, std::min(text.find_first_of("?#", path), text.size()) - path);
        joined.append(base_path.substr(0, base_path.rfind('/') + 1)).append(reference);
    }
    // libcurl reads the text only when something asks for more than text and origin.
    Url url(nullptr);
    // Same scheme and authority as this URL, so the same origin.
    url.text_ = std::move(joined);
    url.scheme_ = scheme_;
    url.host_ = host_;
    url.port_ = port_;
    return url;
}

Expected<Url, std::string> Url::join(std::string_view reference) const {
    if (auto plain = join_plain_path(reference)) return std::move(*plain);
    Url joined(*this);
    const std::string owned(reference);
    if (owned.find('\0') != std::string::npos) return Unexpected(std::string("malformed URL"));
    // With a URL already set, libcurl resolves a relative reference against it.
    if (const CURLUcode code =
            curl_url_set(joined.handle(), CURLUPART_URL, owned.c_str(), kParseFlags);
        code != CURLUE_OK) {
        return Unexpected(describe(code));
    }
    // libcurl takes a reference such as "2x://h/" for an absolute URL although a scheme must
    // start with a letter; the result would be a URL that `parse` refuses.
    const std::string resolved = get_part(joined.handle(), CURLUPART_URL).value_or("");
    if (!starts_with_scheme(resolved)) return Unexpected(describe(CURLUE_BAD_SCHEME));
    // Resolving leaves the result as unnormalised as a first reading (see `parse`).
    return parse(resolved);
}

void Url::append_query_pair(std::string_view encoded_pair) {
    // Setting the query part alone would lower-case its percent escapes; setting the whole URL
    // keeps them as written.
    std::string full = text_;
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
    const CURLUcode code = curl_url_set(handle(), CURLUPART_URL, full.c_str(), kParseFlags);
    if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code == CURLUE_OK) refresh();
}

std::string Url::path() const { return get_part(handle(), CURLUPART_PATH).value_or(""); }
std::optional<std::string> Url::query() const { return get_part(handle(), CURLUPART_QUERY); }

bool Url::same_origin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

}  // namespace ferndocket
