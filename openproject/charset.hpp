#pragma once
// Decoding of response bodies by the charset that their content type names.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ferndocket {

// The value of the "charset" parameter of a content-type value (name compared without regard to
// case, quotes removed); absent when there is none.
[[nodiscard]] std::optional<std::string> content_type_charset(std::string_view content_type);

// `bytes` in `charset`, as UTF-8. A charset that is not known reads as UTF-8; every malformed or
// unmappable sequence becomes U+FFFD.
[[nodiscard]] std::string decode_text(std::string_view bytes, std::string_view charset);

// The beginning of a decoded text and how many bytes of it follow that beginning.
struct TextBeginning {
    std::string text;
    size_t left_out = 0;
};

// The first `limit` bytes or fewer of decode_text(bytes, charset), cut where a character
// starts, and the number of bytes after them. The rest is decoded piece by piece and counted,
// never held: a body's text may be three times the body.
[[nodiscard]] TextBeginning decode_text_beginning(std::string_view bytes, std::string_view charset,
                                                  size_t limit);

// `bytes` as UTF-8, each malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace ferndocket
