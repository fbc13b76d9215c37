#include "openproject/http_client.hpp"

#include "openproject/callback_failure.hpp"
#include "openproject/http_engine.hpp"
#include "openproject/proxy_environment.hpp"
#include "support/quoted.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace ferndocket {
namespace {

constexpr int kMaxRedirects = 10;
// The first block of a body whose length was not announced.
constexpr size_t kFirstBodyBlock = size_t{16} << 10;

std::string in_mebibytes(size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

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

// Why the client's callbacks ended an exchange, when they did.
enum class Refusal { none, body_announced_too_large, body_too_large, failed };

// What one request-response exchange has seen so far; filled by libcurl's callbacks.
struct Exchange {
    std::string body;
    char error_buffer[CURL_ERROR_SIZE] = {};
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
    Refusal refusal = Refusal::none;
    CaughtFailure callback_failure;  // with Refusal::failed

    // False when the exchange must end here. (libcurl bounds the size of a head itself.)
    bool header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            in_head = true;
            head_status = parse_status(line);
            head_content_type.reset();
            head_location.reset();
            head_content_length.reset();
            return true;
        }
        if (!in_head) return true;  // trailers after the body
        if (line == "\r\n" || line == "\n") {
            in_head = false;
            if (head_status >= 200) return complete_head();
            return true;
        }
        if (is_ows(line.front())) return true;  // obsolete line folding
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view name = line.substr(0, colon);
        if (!head_content_type && equals_ignoring_ascii_case(name, "content-type")) {
            head_content_type = std::string(trim_field_value(line.substr(colon + 1)));
        } else if (!head_location && equals_ignoring_ascii_case(name, "location")) {
            head_location = std::string(trim_field_value(line.substr(colon + 1)));
        } else if (!head_content_length && equals_ignoring_ascii_case(name, "content-length")) {
            head_content_length = parse_length(trim_field_value(line.substr(colon + 1)));
        }
        return true;
    }

    bool complete_head() {
        head_complete = true;
        status = head_status;
        content_type = head_content_type;
        location = head_location;
        const bool has_body = status != 204 && status != 304;
        if (!has_body || !head_content_length) return true;
        // Refused before a byte of it is read.
        if (*head_content_length > kMaxResponseBodyBytes) {
            refusal = Refusal::body_announced_too_large;
            return false;
        }
        // The body arrives in pieces of some kilobytes; room for all of it at once spares
        // copying it over and over. libcurl reads no more than the announced length.
        body.reserve(static_cast<size_t>(*head_content_length));
        return true;
    }

    // False when the body would grow past the bound.
    bool take_body(std::string_view data) {
        if (data.size() > kMaxResponseBodyBytes - body.size()) {
            refusal = Refusal::body_too_large;
            return false;
        }
        const size_t needed = body.size() + data.size();
        if (needed > body.capacity()) {
            // Capacities in powers of two up to the bound (itself one): the string's own growth
            // rule, at least doubling, then never takes it past the bound.
            body.reserve(
                std::min(std::bit_ceil(std::max(needed, kFirstBodyBlock)), kMaxResponseBodyBytes));
        }
        body.append(data);
        return true;
    }

    // Inside a catch block.
    void keep_callback_failure(const char* task) noexcept {
        if (refusal != Refusal::none) return;
        refusal = Refusal::failed;
        callback_failure.keep(task);
    }

    // Why the client's callbacks ended the exchange; nothing when they did not.
    [[nodiscard]] std::optional<std::string> refusal_text() const {
        switch (refusal) {
            case Refusal::none:
                return std::nullopt;
            case Refusal::body_announced_too_large:
                return "response body of " + std::to_string(*head_content_length) +
                       " bytes announced, larger than the limit of " +
                       in_mebibytes(kMaxResponseBodyBytes);
            case Refusal::body_too_large:
                return "response body larger than the limit of " +
                       in_mebibytes(kMaxResponseBodyBytes);
            case Refusal::failed:
                return callback_failure.text();
        }
        return std::nullopt;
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

// libcurl's callbacks: nothing may be thrown through libcurl (see callback_failure.hpp).
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    try {
        allocation_point(CallbackSite::header_sink);
        if (length == 0 || exchange.header_line(std::string_view(data, length))) return length;
    } catch (...) {
        exchange.keep_callback_failure("reading the response head");
    }
    return CURL_WRITEFUNC_ERROR;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    try {
        allocation_point(CallbackSite::body_sink);
        if (exchange.take_body(std::string_view(data, length))) return length;
    } catch (...) {
        exchange.keep_callback_failure("storing the response body");
    }
    return CURL_WRITEFUNC_ERROR;
}

// libcurl's error in its words: the code's description, then the detail it wrote.
std::vector<std::string> curl_causes(CURLcode code, const Exchange& exchange) {
    std::vector<std::string> causes{curl_easy_strerror(code)};
    const std::string detail(exchange.error_buffer,
                             strnlen(exchange.error_buffer, sizeof exchange.error_buffer));
    if (!detail.empty() && detail != causes.front()) causes.push_back(detail);
    return causes;
}

// Why an exchange ended without its whole answer: what our callbacks refused or met, else what
// ended the engine, else libcurl's own words.
std::vector<std::string> exchange_causes(const TransferEnd& end, const Exchange& exchange) {
    if (auto refused = exchange.refusal_text()) return {std::move(*refused)};
    if (end.engine_failure) return *end.engine_failure;
    return curl_causes(end.code, exchange);
}

}  // namespace

struct HttpClient::Impl {
    Impl(HttpEngine engine, CURLSH* connections)
        : engine(std::move(engine)), connections(connections) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // Every handle that names the share goes first; then the share closes the connections.
        for (CURL* curl : idle) curl_easy_cleanup(curl);
        curl_share_cleanup(connections);
    }

    HttpEngine engine;
    // The client's own connection cache, kept between its requests and closed with it.
    CURLSH* const connections;
    std::optional<std::string> fixed_proxy;
    EnvironmentProxies environment;
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_directory;
    // Easy handles set up for this client and free for the next request.
    std::mutex idle_lock;
    std::vector<CURL*> idle;

    // The settings that every request of this client shares.
    bool configure(CURL* curl) const {
        const auto check = [](CURLcode code) { return code == CURLE_OK; };
        bool ok = check(curl_easy_setopt(curl, CURLOPT_SHARE, connections)) &&
                  check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)) &&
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
        if (ok && fixed_proxy) {
            ok = check(curl_easy_setopt(curl, CURLOPT_PROXY, fixed_proxy->c_str())) &&
                 check(curl_easy_setopt(curl, CURLOPT_NOPROXY, ""));
        }
        if (ok && ca_file) {
            ok = check(curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str())) &&
                 check(curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, ca_file->c_str()));
        }
        if (ok && ca_directory) {
            ok = check(curl_easy_setopt(curl, CURLOPT_CAPATH, ca_directory->c_str())) &&
                 check(curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, ca_directory->c_str()));
        }
        return ok;
    }

    // An easy handle for one request; null when none can be made.
    CURL* acquire() {
        {
            const std::lock_guard lock(idle_lock);
            if (!idle.empty()) {
                CURL* curl = idle.back();
                idle.pop_back();
                return curl;
            }
        }
        CURL* curl = curl_easy_init();
        if (curl != nullptr && !configure(curl)) {
            curl_easy_cleanup(curl);
            return nullptr;
        }
        return curl;
    }

    // Nothing of a request may stay behind in the handle for the next one.
    void release(CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        const std::lock_guard lock(idle_lock);
        idle.push_back(curl);
    }

    // The settings of one exchange with one URL.
    CURLcode prepare(CURL* curl, const Url& url, const std::optional<BasicCredentials>& credentials,
                     Exchange& exchange) const {
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.error_buffer);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
        // A URL that libcurl refuses must not leave the URL of the request before in place.
        if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, url.text().c_str());
            code != CURLE_OK) {
            return code;
        }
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
        return CURLE_OK;
    }
};

// One request: the exchange with each URL along its redirects, one after another.
struct PendingResponse::State {
    State(std::shared_ptr<HttpClient::Impl> client, Url url,
          std::optional<BasicCredentials> credentials)
        : client(std::move(client)),
          requested(url),
          hop(std::move(url)),
          credentials(std::move(credentials)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        transfer.reset();  // out of the engine before the handle goes back to the client
        if (curl != nullptr) client->release(curl);
    }

    // Sends the request to `hop`. When it cannot start, `not_started` says why.
    void start_hop() {
        exchange = std::make_unique<Exchange>();
        transfer.reset();
        if (curl == nullptr) curl = client->acquire();
        if (curl == nullptr) {
            not_started = CURLE_OUT_OF_MEMORY;
            return;
        }
        const bool same_origin = hop.same_origin(requested);
        not_started =
            client->prepare(curl, hop, same_origin ? credentials : std::nullopt, *exchange);
        if (not_started == CURLE_OK) transfer.emplace(client->engine.start(curl));
    }

    std::shared_ptr<HttpClient::Impl> client;
    const Url requested;  // the credentials go to its origin only
    Url hop;              // the URL of the exchange in hand
    const std::optional<BasicCredentials> credentials;
    CURL* curl = nullptr;
    std::unique_ptr<Exchange> exchange;
    std::optional<HttpEngine::Transfer> transfer;
    CURLcode not_started = CURLE_OK;
};

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Expected<HttpClient, std::string> HttpClient::create(asio::any_io_executor executor,
                                                     const std::optional<Url>& proxy) {
    if (!initialise_curl_once()) return Unexpected(std::string("the HTTP client cannot be built"));
    std::optional<std::string> fixed_proxy;
    EnvironmentProxies environment;
    if (proxy) {
        // The proxy URL may hold a password, so messages leave it out.
        if (!is_supported_proxy_scheme(proxy->scheme())) {
            return Unexpected("unsupported proxy scheme " + quoted(proxy->scheme()) +
                              ": the proxy URL must start with http, https, socks4, socks4a, "
                              "socks5 or socks5h");
        }
        if (proxy->host().empty()) return Unexpected(std::string("the proxy URL has no host"));
        fixed_proxy = proxy->text();
    } else {
        environment = read_environment_proxies();
    }
    CURLSH* connections = curl_share_init();
    if (connections == nullptr ||
        curl_share_setopt(connections, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        if (connections != nullptr) curl_share_cleanup(connections);
        return Unexpected(std::string("the HTTP client cannot be built"));
    }
    auto impl = std::make_shared<Impl>(HttpEngine::of(executor), connections);
    impl->fixed_proxy = std::move(fixed_proxy);
    impl->environment = std::move(environment);
    impl->ca_file = environment_value("SSL_CERT_FILE");
    impl->ca_directory = environment_value("SSL_CERT_DIR");
    // One handle now, so that a client that cannot be set up fails here, not at its first request.
    CURL* first = impl->acquire();
    if (first == nullptr) return Unexpected(std::string("the HTTP client cannot be built"));
    impl->release(first);
    return HttpClient(std::move(impl));
}

PendingResponse HttpClient::start_get(const Url& url,
                                      const std::optional<BasicCredentials>& credentials) const {
    auto state = std::make_unique<PendingResponse::State>(impl_, url, credentials);
    state->start_hop();
    return PendingResponse(std::move(state));
}

PendingResponse::PendingResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingResponse::PendingResponse(PendingResponse&&) noexcept = default;
PendingResponse& PendingResponse::operator=(PendingResponse&&) noexcept = default;
PendingResponse::~PendingResponse() = default;

asio::awaitable<Expected<HttpResponse, HttpClientError>> PendingResponse::response() {
    State& request = *state_;
    for (int redirects = 0;; ++redirects) {
        // Not in a conditional expression: g++ 12 destroys a temporary of such a co_await twice.
        TransferEnd end{request.not_started, {}};
        if (request.transfer) end = co_await request.transfer->finished();
        Exchange& exchange = *request.exchange;
        const Url& hop = request.hop;
        if (!exchange.head_complete) {
            co_return Unexpected(
                HttpClientError{"error sending request for url (" + hop.text() + ")",
                                exchange_causes(end, exchange)});
        }
        if (is_followed_redirect(exchange.status) && exchange.location) {
            // The redirect's own body does not matter, whether or not it arrived in full. The
            // location is resolved here rather than by libcurl, whose resolved URL carries the
            // credentials of the request in its user part.
            const std::string error_message =
                "error following redirect for url (" + hop.text() + ")";
            if (redirects == kMaxRedirects) {
                co_return Unexpected(HttpClientError{
                    error_message,
                    {"too many redirects: more than " + std::to_string(kMaxRedirects)}});
            }
            auto next = hop.join(*exchange.location);
            if (!next) {
                co_return Unexpected(
                    HttpClientError{error_message,
                                    {"invalid redirect location " + quoted(*exchange.location) +
                                     ": " + next.error()}});
            }
            if (next->scheme() != "http" && next->scheme() != "https") {
                co_return Unexpected(HttpClientError{
                    error_message, {"redirect to an unsupported scheme: " + next->text()}});
            }
            request.hop = std::move(*next);
            request.start_hop();
            continue;
        }
        HttpResponse response{exchange.status, std::move(exchange.content_type), std::string()};
        if (end.code == CURLE_OK) {
            response.body = std::move(exchange.body);
        } else {
            response.body = Unexpected(
                HttpClientError{"error reading response body from url (" + hop.text() + ")",
                                exchange_causes(end, exchange)});
        }
        co_return response;
    }
}

}  // namespace ferndocket
