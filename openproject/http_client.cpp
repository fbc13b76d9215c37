#include "openproject/http_client.hpp"

#include "openproject/proxy_environment.hpp"
#include "support/quoted.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace ferndocket {
namespace {

constexpr int kMaxRedirects = 10;
constexpr uint64_t kMaxReservedBody = uint64_t{64} << 20;

// libcurl's global set-up is not safe against threads that use libcurl at the same time, so it
// runs once, before the first client is built.
bool initialise_curl_once() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_field_value(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || is_ows(text.back()))) {
        text.remove_suffix(1);
    }
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    return text;
}

// `lower_case` must be in lower case already.
bool equals_ignoring_ascii_case(std::string_view name, std::string_view lower_case) {
    if (name.size() != lower_case.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_case[i]) return false;
    }
    return true;
}

bool is_followed_redirect(uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request-response exchange has seen so far; filled by libcurl's callbacks.
struct Exchange {
    std::string body;
    bool in_head = false;
    uint16_t head_status = 0;
    std::optional<std::string> head_content_type;
    std::optional<std::string> head_location;
    std::optional<uint64_t> head_content_length;
    // Set once the head of a final (not 1xx) response has arrived in full.
    bool head_complete = false;
    uint16_t status = 0;
    std::optional<std::string> content_type;
    std::optional<std::string> location;

    void header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            in_head = true;
            head_status = parse_status(line);
            head_content_type.reset();
            head_location.reset();
            head_content_length.reset();
            return;
        }
        if (!in_head) return;  // trailers after the body
        if (line == "\r\n" || line == "\n") {
            in_head = false;
            if (head_status >= 200) {
                head_complete = true;
                status = head_status;
                content_type = head_content_type;
                location = head_location;
                // The body arrives in pieces of some kilobytes; room for all of it at once
                // spares copying it over and over. The announced length is only a hint.
                if (head_content_length) {
                    body.reserve(static_cast<size_t>(
                        std::min<uint64_t>(*head_content_length, kMaxReservedBody)));
                }
            }
            return;
        }
        if (is_ows(line.front())) return;  // obsolete line folding
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = line.substr(0, colon);
        if (!head_content_type && equals_ignoring_ascii_case(name, "content-type")) {
            head_content_type = std::string(trim_field_value(line.substr(colon + 1)));
        } else if (!head_location && equals_ignoring_ascii_case(name, "location")) {
            head_location = std::string(trim_field_value(line.substr(colon + 1)));
        } else if (!head_content_length && equals_ignoring_ascii_case(name, "content-length")) {
            head_content_length = parse_length(trim_field_value(line.substr(colon + 1)));
        }
    }

    static std::optional<uint64_t> parse_length(std::string_view text) {
        uint64_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return length;
    }

    static uint16_t parse_status(std::string_view line) {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || line.size() < space + 4) return 0;
        uint16_t status = 0;
        for (size_t i = space + 1; i < space + 4; ++i) {
            if (line[i] < '0' || line[i] > '9') return 0;
            status = static_cast<uint16_t>(status * 10 + (line[i] - '0'));
        }
        return status;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    if (length != 0) static_cast<Exchange*>(user)->header_line(std::string_view(data, length));
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    static_cast<Exchange*>(user)->body.append(data, length);
    return length;
}

// A callback that runs at most once, however often it is asked to.
class RunOnce {
public:
    explicit RunOnce(const std::function<void()>& callback) : callback_(callback) {}
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;
    void run() {
        if (ran_) return;
        ran_ = true;
        if (callback_) callback_();
    }

private:
    const std::function<void()>& callback_;
    bool ran_ = false;
};

// Takes the easy handle out of the multi handle whatever way a transfer ends.
class Attached {
public:
    Attached(CURLM* multi, CURL* curl) : multi_(multi), curl_(curl) {}
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached() { curl_multi_remove_handle(multi_, curl_); }

private:
    CURLM* multi_;
    CURL* curl_;
};

}  // namespace

struct HttpClient::Impl {
    std::mutex mutex;
    // The transfers run on a multi handle of the client's own, which keeps the connections
    // between requests, so that the caller can work while a request is on its way.
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    std::optional<std::string> fixed_proxy;
    EnvironmentProxies environment;
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_directory;
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~Impl() {
        if (curl != nullptr) curl_easy_cleanup(curl);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    // libcurl's error in its words: the code's description, then the detail it wrote.
    std::vector<std::string> curl_causes(CURLcode code) const {
        std::vector<std::string> causes{curl_easy_strerror(code)};
        const std::string detail(error_buffer, strnlen(error_buffer, sizeof error_buffer));
        if (!detail.empty() && detail != causes.front()) causes.push_back(detail);
        return causes;
    }

    // One transfer, as curl_easy_perform runs it, with `waiting` run once the request is out.
    CURLcode transfer(RunOnce& waiting) {
        CURLMcode status = curl_multi_add_handle(multi, curl);
        if (status != CURLM_OK) {
            waiting.run();
            return status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        }
        const Attached attached(multi, curl);
        int running = 0;
        status = curl_multi_perform(multi, &running);
        waiting.run();
        while (status == CURLM_OK) {
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                        return message->data.result;
                    }
                }
            }
            status = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (status == CURLM_OK) status = curl_multi_perform(multi, &running);
        }
        return status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    }

    CURLcode perform(const Url& url, const std::optional<BasicCredentials>& credentials,
                     Exchange& exchange, RunOnce& waiting) {
        curl_easy_setopt(curl, CURLOPT_URL, url.text().c_str());
        if (!fixed_proxy) {
            // An empty proxy text makes libcurl connect directly and skip its own look at the
            // environment.
            const std::string proxy = environment.proxy_for(url.scheme()).value_or("");
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, environment.no_proxy.value_or("").c_str());
        }
        if (credentials) {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_USERNAME, credentials->user_name.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials->password.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
        }
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
        error_buffer[0] = '\0';
        // Nothing of a request may stay behind in the handle for the next one, also when
        // `waiting` throws.
        struct Forget {
            CURL* curl;
            ~Forget() {
                curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
                curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
                curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
            }
        } const forget{curl};
        return transfer(waiting);
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Expected<HttpClient, std::string> HttpClient::create(const std::optional<Url>& proxy) {
    if (!initialise_curl_once()) return Unexpected(std::string("the HTTP client cannot be built"));
    auto impl = std::make_unique<Impl>();
    if (proxy) {
        // The proxy URL may hold a password, so messages leave it out.
        if (!is_supported_proxy_scheme(proxy->scheme())) {
            return Unexpected("unsupported proxy scheme " + quoted(proxy->scheme()) +
                              ": the proxy URL must start with http, https, socks4, socks4a, "
                              "socks5 or socks5h");
        }
        if (proxy->host().empty()) return Unexpected(std::string("the proxy URL has no host"));
        impl->fixed_proxy = proxy->text();
    } else {
        impl->environment = read_environment_proxies();
    }
    impl->ca_file = environment_value("SSL_CERT_FILE");
    impl->ca_directory = environment_value("SSL_CERT_DIR");

    impl->multi = curl_multi_init();
    impl->curl = curl_easy_init();
    if (impl->multi == nullptr || impl->curl == nullptr) {
        return Unexpected(std::string("the HTTP client cannot be built"));
    }
    CURL* curl = impl->curl;
    const auto check = [](CURLcode code) { return code == CURLE_OK; };
    bool ok = check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)) &&
              check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl->error_buffer)) &&
              check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https")) &&
              check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L)) &&
              check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L)) &&
              check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header)) &&
              check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body)) &&
              check(curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) &&
              check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L)) &&
              check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L)) &&
              check(curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L)) &&
              check(curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    if (ok && impl->fixed_proxy) {
        ok = check(curl_easy_setopt(curl, CURLOPT_PROXY, impl->fixed_proxy->c_str())) &&
             check(curl_easy_setopt(curl, CURLOPT_NOPROXY, ""));
    }
    if (ok && impl->ca_file) {
        ok = check(curl_easy_setopt(curl, CURLOPT_CAINFO, impl->ca_file->c_str())) &&
             check(curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, impl->ca_file->c_str()));
    }
    if (ok && impl->ca_directory) {
        ok = check(curl_easy_setopt(curl, CURLOPT_CAPATH, impl->ca_directory->c_str())) &&
             check(curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, impl->ca_directory->c_str()));
    }
    if (!ok) return Unexpected(std::string("the HTTP client cannot be built"));
    return HttpClient(std::move(impl));
}

Expected<HttpResponse, HttpClientError> HttpClient::get(
    const Url& url, const std::optional<BasicCredentials>& credentials,
    const std::function<void()>& while_waiting) const {
    RunOnce waiting(while_waiting);
    const std::lock_guard lock(impl_->mutex);
    Url hop = url;
    for (int redirects = 0;; ++redirects) {
        const bool same_origin = hop.same_origin(url);
        Exchange exchange;
        const CURLcode code =
            impl_->perform(hop, same_origin ? credentials : std::nullopt, exchange, waiting);
        if (!exchange.head_complete) {
            return Unexpected(HttpClientError{"error sending request for url (" + hop.text() + ")",
                                              impl_->curl_causes(code)});
        }
        if (is_followed_redirect(exchange.status) && exchange.location) {
            // The redirect's own body does not matter, whether or not it arrived in full. The
            // location is resolved here rather than by libcurl, whose resolved URL carries the
            // credentials of the request in its user part.
            const std::string error_message =
                "error following redirect for url (" + hop.text() + ")";
            if (redirects == kMaxRedirects) {
                return Unexpected(HttpClientError{
                    error_message,
                    {"too many redirects: more than " + std::to_string(kMaxRedirects)}});
            }
            auto next = hop.join(*exchange.location);
            if (!next) {
                return Unexpected(
                    HttpClientError{error_message,
                                    {"invalid redirect location " + quoted(*exchange.location) +
                                     ": " + next.error()}});
            }
            if (next->scheme() != "http" && next->scheme() != "https") {
                return Unexpected(HttpClientError{
                    error_message, {"redirect to an unsupported scheme: " + next->text()}});
            }
            hop = std::move(*next);
            continue;
        }
        HttpResponse response{exchange.status, std::move(exchange.content_type),
                              std::move(exchange.body)};
        if (code != CURLE_OK) {
            response.body = Unexpected(
                HttpClientError{"error reading response body from url (" + hop.text() + ")",
                                impl_->curl_causes(code)});
        }
        return response;
    }
}

}  // namespace ferndocket
