#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferndocket::standin {

// Small text helpers shared by the HTTP layer and the API handlers.

[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

// application/x-www-form-urlencoded decoding: "+" is a space, "%XX" a byte; a stray "%" stays.
[[nodiscard]] std::string form_decode(std::string_view text);

// Query text split into decoded name-value pairs, in order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Percent-encodes every byte except the unreserved characters of RFC 3986.
[[nodiscard]] std::string percent_encode(std::string_view text);

// Standard padded Base64; nullopt when the text is not valid Base64.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// Parses an unsigned decimal number (digits only, no sign); nullopt on overflow or other text.
[[nodiscard]] std::optional<unsigned long long> parse_unsigned(std::string_view text);

}  // namespace ferndocket::standin
