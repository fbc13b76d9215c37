#pragma once
// An absolute URL, parsed and kept in parsed form (libcurl's URL API underneath). Its text and
// origin are read out of libcurl once, when the URL is made or changed, since every request
// asks for them again.

#include "support/expected.hpp"

#include <atomic>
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

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] const std::string& host() const { return host_; }
    // The explicit port, or the scheme's default port when it has one.
    [[nodiscard]] std::optional<uint16_t> port_or_default() const { return port_; }
    [[nodiscard]] std::string path() const;
    [[nodiscard]] std::optional<std::string> query() const;

    // Same scheme, host and port.
    [[nodiscard]] bool same_origin(const Url& other) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text() == b.text(); }

private:
    explicit Url(Curl_URL* handle) : handle_(handle) {}
    // libcurl's form of the URL, made from the text on first use when the URL came from
    // `join_plain_path`: requests need only text and origin.
    [[nodiscard]] Curl_URL* handle() const;
    // Reads text and origin out of the handle again.
    void refresh();
    // The resolution of `reference` without asking libcurl, for the references that requests
    // use (paths of plain characters); none for any other reference.
    [[nodiscard]] std::optional<Url> join_plain_path(std::string_view reference) const;

    mutable std::atomic<Curl_URL*> handle_;
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<uint16_t> port_;
};

}  // namespace ferndocket
