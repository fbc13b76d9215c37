/*
 * Turns an OpenProjectError into text: one message per variant, built by visiting the variant with
 * one lambda for each alternative, and a separate list of causes taken from the HTTP client error
 * that two of the variants carry. Status codes appear as the number followed by its reason phrase,
 * which comes from a fixed table; a code missing from the table gets a placeholder phrase instead
 * of failing. The messages of ErrorParsingResponse and RequestError leave out their source, so
 * they are complete only when shown with error_causes.
 */
#include "openproject/open_project_error.hpp"

#include "support/quoted.hpp"

namespace ferndocket {
namespace {

// The reason phrases of the IANA HTTP status code registry.
std::string_view reason_phrase(uint16_t status) {
    // The switch lists only registered codes, and every other value falls to the default:
    // format_status(418) gives "418 <unknown status code>", and so does 306 or 599.
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

// Merges several lambdas into one callable whose overloaded operator() lets std::visit pick the
// branch by the alternative's type. The deduction guide below lets it be built from a braced list
// of lambdas without naming their types.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The number is written even when the phrase is the placeholder, so 404 gives "404 Not Found" and
// 999 gives "999 <unknown status code>".
std::string format_status(uint16_t status) {
    std::string text = std::to_string(status);
    text.push_back(' ');
    text.append(reason_phrase(status));
    return text;
}

std::string format_open_project_error(const OpenProjectError& error) {
    using E = OpenProjectError;
    // std::visit needs one return type across all branches, so every lambda yields std::string;
    // this is why the two fixed messages wrap their literal in std::string.
    return std::visit(
        Overloaded{
            [](const E::UnexpectedStatusCode& e) {
                // The body appears as Some("...") with only the kept beginning quoted, and
                // quoted_beginning gets the count of bytes left out so that it can note them. A
                // body that could not be read appears as None.
                return "Unexpected HTTP status " + format_status(e.status) +
                       " while interacting with OpenProject on URL " + e.url.text() +
                       ", got text: " +
                       (e.response_text
                            ? "Some(" +
                                  quoted_beginning(*e.response_text, e.response_text_left_out) + ")"
                            : "None");
            },
            [](const E::MissingContentTypeHeader& e) {
                return "No `Content-Type` HTTP header received while interacting with URL " +
                       e.url.text();
            },
            [](const E::UnexpectedContentTypeHeader& e) {
                return "Unexpected `Content-Type` HTTP header received while interacting with "
                       "URL " +
                       e.url.text() + " (got: " + quoted(e.got) +
                       ", expected: " + quoted(e.expected) + ")";
            },
            [](const E::ErrorParsingResponse&) { return std::string("Error parsing response"); },
            [](const E::RequestError&) {
                return std::string("Error while sending an HTTP request");
            },
        },
        error.variant);
}

// Only ErrorParsingResponse and RequestError carry a source. For them the list begins with the
// source's own message and goes on with its causes in their stored order, so the outermost error
// comes first.
std::vector<std::string> error_causes(const OpenProjectError& error) {
    const HttpClientError* source = nullptr;
    if (const auto* parsing = std::get_if<OpenProjectError::ErrorParsingResponse>(&error.variant)) {
        source = &parsing->source;
    } else if (const auto* request = std::get_if<OpenProjectError::RequestError>(&error.variant)) {
        source = &request->source;
    }
    if (source == nullptr) return {};
    std::vector<std::string> causes{source->message};
    causes.insert(causes.end(), source->causes.begin(), source->causes.end());
    return causes;
}

}  // namespace ferndocket
