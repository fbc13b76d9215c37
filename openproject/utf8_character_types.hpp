#pragma once
// libcurl turns a host name beyond ASCII into its ASCII form with libidn2, which reads the name
// in the character set of the calling thread's LC_CTYPE; Qt sets that from the environment. Our
// texts are UTF-8 whatever the locale: in the C locale such a host would fail, in a Latin-9 one
// it would become another host. So while libcurl works, characters are read as UTF-8.

#include <locale.h>

namespace ferndocket {

// While it lasts, this thread reads characters as UTF-8; where it does already (the usual case),
// nothing changes.
class Utf8CharacterTypes {
public:
    Utf8CharacterTypes() noexcept;
    ~Utf8CharacterTypes();
    Utf8CharacterTypes(const Utf8CharacterTypes&) = delete;
    Utf8CharacterTypes& operator=(const Utf8CharacterTypes&) = delete;

private:
    locale_t previous_ = nullptr;
};

}  // namespace ferndocket
