#pragma once
// An absolute URL, parsed and kept in parsed form (libcurl's URL API underneath).

#include "support/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

namespace ferndocket {

class Url {
public:
    // Parses an absolute URL. A text without a scheme fails with "relative URL without a base";
    // other failures describe what is wrong. The text is never guessed at or repaired.
    [[nodiscard]] static Expected<Url, std::string> parse(std::string_view text);

    Url(const Url& other);
    Url(Url&& other) noexcept;
    Url& operator=(const Url& other);
    Url& operator=(Url&& other) noexcept;
    ~Url();

    // Standard reference resolution: a relative path replaces the last path segment, an absolute
    // path replaces the whole path, an absolute URL replaces everything; query and fragment of
    // this URL are dropped.
    [[nodiscard]] Expected<Url, std::string> join(std::string_view reference) const;

    // Appends "name=value" (already form-encoded) to the query: directly after "?" when the
    // query is empty or absent, else after "&".
    void append_query_pair(std::string_view encoded_pair);

    [[nodiscard]] std::string text() const;
    [[nodiscard]] std::string scheme() const;
    [[nodiscard]] std::string host() const;
    // The explicit port, or the scheme's default port when it has one.
    [[nodiscard]] std::optional<uint16_t> port_or_default() const;
    [[nodiscard]] std::string path() const;
    [[nodiscard]] std::optional<std::string> query() const;

    // Same scheme, host and port.
    [[nodiscard]] bool same_origin(const Url& other) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text() == b.text(); }

private:
    explicit Url(Curl_URL* handle) : handle_(handle) {}
    Curl_URL* handle_;
};

}  // namespace ferndocket
