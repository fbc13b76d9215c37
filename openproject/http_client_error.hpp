#pragma once
// An error of the HTTP client, in its own words, with the chain of errors underneath it.

#include <string>
#include <vector>

namespace ferndocket {

struct HttpClientError {
    std::string message;
    // The messages of the underlying errors, outermost first; the last is the root cause.
    std::vector<std::string> causes;
    friend bool operator==(const HttpClientError&, const HttpClientError&) = default;
};

}  // namespace ferndocket
