#pragma once
// UTF-8 checks for texts that come from the file system: the configuration file's bytes and the
// paths that messages show.

#include <string>
#include <string_view>

namespace ferndocket {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The text with every maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace ferndocket
