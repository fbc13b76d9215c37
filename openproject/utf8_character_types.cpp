#include "openproject/utf8_character_types.hpp"

#include <langinfo.h>

#include <cstring>

namespace ferndocket {
namespace {

// Made once and kept: the C locale with UTF-8 characters; null where it cannot be made.
locale_t utf8_locale() noexcept {
    static const locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made;
}

}  // namespace

Utf8CharacterTypes::Utf8CharacterTypes() noexcept {
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    if (const locale_t utf8 = utf8_locale(); utf8 != static_cast<locale_t>(0)) {
        previous_ = uselocale(utf8);
    }
}

Utf8CharacterTypes::~Utf8CharacterTypes() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
}

}  // namespace ferndocket
