#pragma once
// The program's door to the OpenProject server: a handle with the API base, the API key and an
// HTTP client, and the request step that turns one GET request into a record or an error.

#include "openproject/http_client.hpp"
#include "openproject/open_project_config.hpp"
#include "openproject/open_project_error.hpp"
#include "openproject/record_readers.hpp"
#include "openproject/records.hpp"
#include "openproject/url_parameters.hpp"
#include "support/expected.hpp"
#include "support/url.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ferndocket {

// What every request of one worker request needs. Made per worker request and used by that
// request's fetches only; its HTTP client and connections go with it.
struct OpenProjectHandle {
    Url api_base;            // the configured base URL resolved against "api/v3/"
    std::string api_key;     // the password of the basic authentication
    HttpClient http_client;  // with its own connections
};

// A handle for `configuration` whose requests run on `executor`. Fails, with a message for the
// user, when the base URL cannot serve as a base for "api/v3/", when the HTTP client rejects the
// proxy URL, or when the client cannot be built. Proxy and CA settings of the environment are read
// here.
[[nodiscard]] Expected<OpenProjectHandle, std::string> create_handle(
    const OpenProjectConfig& configuration, asio::any_io_executor executor);

template <class Record>
class PendingRequest;

// Starts one GET request for `target` (a reference resolved against the API base:
// "time_entries", or an href as the server wrote it) with `parameters` appended, whose answer is
// to be read as `Record`: OpenProjectCollection, OpenProjectWorkPackage, or CheckedWorkPackage (a
// work package whose catch-all maps are filled later). When this returns the request is on its
// way, so that the caller can do other work before it awaits the answer.
template <class Record>
[[nodiscard]] PendingRequest<Record> start_request(
    const OpenProjectHandle& handle, std::string_view target,
    const std::optional<UrlParameters>& parameters = std::nullopt);

// A request of the request step on its way; `answer` awaits and checks it. The API key goes only
// to the origin of the API base: a target that resolves to another scheme, host or port is
// refused with a RequestError before anything is sent, and a redirect to another origin is
// followed without the credentials. Dropping it before the answer abandons the request.
template <class Record>
class PendingRequest {
public:
    // Waits for the whole answer without blocking a thread, then reads it as `Record`; there is
    // no time-out. Await it once.
    [[nodiscard]] asio::awaitable<Expected<Record, OpenProjectError>> answer();

private:
    friend PendingRequest start_request<Record>(const OpenProjectHandle&, std::string_view,
                                                const std::optional<UrlParameters>&);
    std::optional<Url> url_;
    std::optional<PendingResponse> response_;
    std::optional<OpenProjectError> refused_;
};

// start_request, then await its answer.
template <class Record>
[[nodiscard]] asio::awaitable<Expected<Record, OpenProjectError>> send_request(
    const OpenProjectHandle& handle, std::string target,
    std::optional<UrlParameters> parameters = std::nullopt);

extern template class PendingRequest<OpenProjectCollection>;
extern template class PendingRequest<OpenProjectWorkPackage>;
extern template class PendingRequest<CheckedWorkPackage>;
extern template PendingRequest<OpenProjectCollection> start_request(
    const OpenProjectHandle&, std::string_view, const std::optional<UrlParameters>&);
extern template PendingRequest<OpenProjectWorkPackage> start_request(
    const OpenProjectHandle&, std::string_view, const std::optional<UrlParameters>&);
extern template PendingRequest<CheckedWorkPackage> start_request(
    const OpenProjectHandle&, std::string_view, const std::optional<UrlParameters>&);
extern template asio::awaitable<Expected<OpenProjectCollection, OpenProjectError>> send_request(
    const OpenProjectHandle&, std::string, std::optional<UrlParameters>);
extern template asio::awaitable<Expected<OpenProjectWorkPackage, OpenProjectError>> send_request(
    const OpenProjectHandle&, std::string, std::optional<UrlParameters>);
extern template asio::awaitable<Expected<CheckedWorkPackage, OpenProjectError>> send_request(
    const OpenProjectHandle&, std::string, std::optional<UrlParameters>);

// The checks of an answer to a request for `url`, in this order: status 200, then a content
// type that starts with "application/hal+json", then the body read as `Record`.
template <class Record>
[[nodiscard]] Expected<Record, OpenProjectError> check_answer(const Url& url,
                                                              HttpResponse response);

extern template Expected<OpenProjectCollection, OpenProjectError> check_answer(const Url&,
                                                                               HttpResponse);
extern template Expected<OpenProjectWorkPackage, OpenProjectError> check_answer(const Url&,
                                                                                HttpResponse);
extern template Expected<CheckedWorkPackage, OpenProjectError> check_answer(const Url&,
                                                                            HttpResponse);

}  // namespace ferndocket
