// URLs from outside: configured base and proxy URLs, and the hrefs of answers resolved against
// the API base.

#include "fuzz/fuzz_check.hpp"
#include "support/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ferndocket;

namespace {

const Url& api_base() {
    static const Url url = *Url::parse("https://openproject.example/op/api/v3/");
    return url;
}

// A parsed URL's text reads back to the same URL.
void check_stable(const Url& url) {
    const std::string text = url.text();
    const auto again = Url::parse(text);
    FUZZ_CHECK(again.has_value(), text + ": " + (again ? "" : again.error()));
    FUZZ_CHECK(again->text() == text, text);
    FUZZ_CHECK(again->same_origin(url), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto url = Url::parse(text)) {
        // A NUL would end the text early for libcurl; such a text is no URL.
        FUZZ_CHECK(text.find('\0') == std::string_view::npos);
        check_stable(*url);
        (void)url->port_or_default();
        (void)url->path();
    }

    if (const auto joined = api_base().join(text)) {
        FUZZ_CHECK(text.find('\0') == std::string_view::npos);
        check_stable(*joined);
        (void)joined->same_origin(api_base());
    }
    return 0;
}
