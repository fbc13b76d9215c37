/*
 * Turns the configuration into a handle and runs one authenticated GET per request.
 * `start_request` resolves the target against the API base and refuses any URL off that origin
 * before sending anything. `PendingRequest::answer` then awaits the HTTP client's response and
 * hands it to `check_answer`. `check_answer` tests the status, the content type and the body, in
 * that order, and reads the body through the `read_record` specialisation for the wanted record
 * type. The explicit instantiations at the end provide the three record types that the header
 * declares extern.
 */
#include "openproject/handle.hpp"

#include "openproject/charset.hpp"
#include "support/quoted.hpp"

#include <algorithm>

namespace ferndocket {
namespace {

// The trailing slash lets a relative target such as "time_entries" resolve to a path under
// "api/v3/" instead of replacing "v3".
constexpr std::string_view kApiPath = "api/v3/";
// The server's basic authentication takes this fixed user name, with the API key as the password.
constexpr std::string_view kUserName = "apikey";
// Matched as a prefix, so a value with parameters such as "application/hal+json; charset=utf-8"
// also passes.
constexpr std::string_view kExpectedContentType = "application/hal+json";

// Only the three specialisations below are defined, so `check_answer` links only for those record
// types.
template <class Record>
Expected<Record, JsonReadError> read_record(std::string_view body);

template <>
Expected<OpenProjectCollection, JsonReadError> read_record(std::string_view body) {
    return read_collection(body);
}

template <>
Expected<OpenProjectWorkPackage, JsonReadError> read_record(std::string_view body) {
    return read_work_package(body);
}

template <>
Expected<CheckedWorkPackage, JsonReadError> read_record(std::string_view body) {
    return check_work_package(body);
}

// Tab plus bytes 0x20 to 0x7E; any other byte makes the caller decode the header lossily before it
// quotes it in an error.
bool is_visible_ascii_or_tab(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return c == '\t' ||
               (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E);
    });
}

// Failures of our own, such as a bad target or a refused origin, are reported in the same
// `RequestError` shape as transport failures of the HTTP client.
OpenProjectError request_error(std::string message, std::vector<std::string> causes = {}) {
    return {OpenProjectError::RequestError{HttpClientError{std::move(message), std::move(causes)}}};
}

}  // namespace

Expected<OpenProjectHandle, std::string> create_handle(const OpenProjectConfig& configuration,
                                                       asio::any_io_executor executor) {
    auto api_base = configuration.base_url.join(kApiPath);
    if (!api_base) {
        return Unexpected("the base URL " + configuration.base_url.text() +
                          " cannot serve as a base for the API path: " + api_base.error());
    }
    auto client = HttpClient::create(std::move(executor), configuration.proxy_url);
    // The client's own message, for example about the proxy scheme, reaches the user unchanged.
    if (!client) return Unexpected(std::move(client).error());
    return OpenProjectHandle{std::move(*api_base), configuration.api_key, std::move(*client)};
}

template <class Record>
Expected<Record, OpenProjectError> check_answer(const Url& url, HttpResponse response) {
    // Redirects are followed inside the HTTP client, so any status other than 200 that arrives
    // here is final.
    if (response.status != 200) {
        // The quoted response text stays empty when the body itself failed to arrive.
        OpenProjectError::UnexpectedStatusCode error{url, response.status, std::nullopt, 0};
        if (response.body) {
            // A content type without a charset parameter, or no content type at all, decodes the
            // body as UTF-8.
            const auto charset =
                response.content_type ? content_type_charset(*response.content_type) : std::nullopt;
            // Only what the message quotes is kept, so that no whole decoded copy of a large
            // body ever exists.
            TextBeginning text =
                decode_text_beginning(*response.body, charset.value_or("UTF-8"), kMaxQuotedBytes);
            error.response_text = std::move(text.text);
            error.response_text_left_out = text.left_out;
        }
        return Unexpected(OpenProjectError{std::move(error)});
    }
    if (!response.content_type) {
        return Unexpected(OpenProjectError{OpenProjectError::MissingContentTypeHeader{url}});
    }
    const std::string& content_type = *response.content_type;
    const bool visible = is_visible_ascii_or_tab(content_type);
    if (!visible || !content_type.starts_with(kExpectedContentType)) {
        return Unexpected(OpenProjectError{OpenProjectError::UnexpectedContentTypeHeader{
            url, visible ? content_type : decode_utf8_lossy(content_type),
            std::string(kExpectedContentType)}});
    }
    // The body is an `Expected`: the transfer may have failed after a complete head, and that
    // failure is passed on as a parse error.
    if (!response.body) {
        return Unexpected(OpenProjectError{
            OpenProjectError::ErrorParsingResponse{std::move(response.body).error()}});
    }
    auto record = read_record<Record>(*response.body);
    // The reader's message becomes the single cause under a fixed headline.
    if (!record) {
        return Unexpected(OpenProjectError{OpenProjectError::ErrorParsingResponse{
            HttpClientError{"error decoding response body", {record.error().text()}}}});
    }
    return std::move(*record);
}

template <class Record>
PendingRequest<Record> start_request(const OpenProjectHandle& handle, std::string_view target,
                                     const std::optional<UrlParameters>& parameters) {
    PendingRequest<Record> request;
    // A target that is already an absolute href replaces the base entirely; the origin check below
    // is what keeps it on the server.
    auto url = handle.api_base.join(target);
    if (!url) {
        request.refused_ = request_error(
            "invalid request target " + quoted(target),
            {"cannot resolve it against " + handle.api_base.text() + ": " + url.error()});
        return request;
    }
    // A target may be a whole URL taken from an answer; the API key must not follow it to
    // another server.
    if (!url->same_origin(handle.api_base)) {
        request.refused_ = request_error(
            "refused to send the API key to " + url->text(),
            {"the URL is not on the origin of the API base " + handle.api_base.text()});
        return request;
    }
    // Parameters are appended only after the origin check, so they never change which origin is
    // checked.
    if (parameters) apply_url_parameters(*parameters, *url);
    // The GET starts here, before `answer` is awaited; the API key goes along as the
    // basic-authentication password.
    request.response_.emplace(handle.http_client.start_get(
        *url, BasicCredentials{std::string(kUserName), handle.api_key}));
    // Kept so that `check_answer` can name the URL in its errors.
    request.url_ = std::move(*url);
    return request;
}

template <class Record>
asio::awaitable<Expected<Record, OpenProjectError>> PendingRequest<Record>::answer() {
    // A refused request has no `response_`; moving the error out is one reason `answer` must be
    // awaited only once.
    if (refused_) co_return Unexpected(std::move(*refused_));
    auto response = co_await response_->response();
    if (!response) {
        co_return Unexpected(
            OpenProjectError{OpenProjectError::RequestError{std::move(response).error()}});
    }
    co_return check_answer<Record>(*url_, std::move(*response));
}

template <class Record>
asio::awaitable<Expected<Record, OpenProjectError>> send_request(
    const OpenProjectHandle& handle, std::string target, std::optional<UrlParameters> parameters) {
    // The request lives in the coroutine frame until its answer arrives.
    PendingRequest<Record> request = start_request<Record>(handle, target, parameters);
    co_return co_await request.answer();
}

// Adding a record type requires a `read_record` specialisation, entries here, and matching extern
// declarations in the header.
template class PendingRequest<OpenProjectCollection>;
template class PendingRequest<OpenProjectWorkPackage>;
template class PendingRequest<CheckedWorkPackage>;
template PendingRequest<OpenProjectCollection> start_request(const OpenProjectHandle&,
                                                             std::string_view,
                                                             const std::optional<UrlParameters>&);
template PendingRequest<OpenProjectWorkPackage> start_request(const OpenProjectHandle&,
                                                              std::string_view,
                                                              const std::optional<UrlParameters>&);
template PendingRequest<CheckedWorkPackage> start_request(const OpenProjectHandle&,
                                                          std::string_view,
                                                          const std::optional<UrlParameters>&);
template asio::awaitable<Expected<OpenProjectCollection, OpenProjectError>> send_request(
    const OpenProjectHandle&, std::string, std::optional<UrlParameters>);
template asio::awaitable<Expected<OpenProjectWorkPackage, OpenProjectError>> send_request(
    const OpenProjectHandle&, std::string, std::optional<UrlParameters>);
template asio::awaitable<Expected<CheckedWorkPackage, OpenProjectError>> send_request(
    const OpenProjectHandle&, std::string, std::optional<UrlParameters>);
template Expected<OpenProjectCollection, OpenProjectError> check_answer(const Url&, HttpResponse);
template Expected<OpenProjectWorkPackage, OpenProjectError> check_answer(const Url&, HttpResponse);
template Expected<CheckedWorkPackage, OpenProjectError> check_answer(const Url&, HttpResponse);

}  // namespace ferndocket
