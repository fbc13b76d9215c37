#pragma once
// The one error type of the OpenProject client: what went wrong with a request, with the fields
// that its message shows.

#include "openproject/http_client_error.hpp"
#include "support/url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ferndocket {

struct OpenProjectError {
    // An answer with a status other than 200.
    struct UnexpectedStatusCode {
        Url url;
        uint16_t status = 0;
        // The body's text, or only its beginning: what the message can quote of it (see
        // quoted_beginning). Absent when the body could not be read.
        std::optional<std::string> response_text;
        // The number of bytes of the text that followed `response_text` and were not kept.
        size_t response_text_left_out = 0;
    };
    // A 200 answer without a content type.
    struct MissingContentTypeHeader {
        Url url;
    };
    // A 200 answer whose content type is not HAL+JSON.
    struct UnexpectedContentTypeHeader {
        Url url;
        std::string got;
        std::string expected;
    };
    // The body of a 200 answer could not be read or did not decode into the wanted record.
    struct ErrorParsingResponse {
        HttpClientError source;
    };
    // The request failed before an answer arrived, or was not sent.
    struct RequestError {
        HttpClientError source;
    };

    std::variant<UnexpectedStatusCode, MissingContentTypeHeader, UnexpectedContentTypeHeader,
                 ErrorParsingResponse, RequestError>
        variant;
};

// The error's message. The `source` of the last two variants is not part of it; see
// `error_causes`.
[[nodiscard]] std::string format_open_project_error(const OpenProjectError& error);

// The messages of the errors underneath `error`, outermost first: for ErrorParsingResponse and
// RequestError the HTTP client's error and its own causes; empty for the other variants.
[[nodiscard]] std::vector<std::string> error_causes(const OpenProjectError& error);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>".
[[nodiscard]] std::string format_status(uint16_t status);

}  // namespace ferndocket
