// The whole check of an answer: status, content type (with its charset for error bodies) and
// body, and the message of every error it can give.

#include "config/utf8_text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "openproject/handle.hpp"
#include "openproject/open_project_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace ferndocket;

namespace {

// A function-local static, so the URL is parsed on the first call and every later check reuses it;
// the result is dereferenced unchecked, so the fixed text must keep parsing.
const Url& request_url() {
    static const Url url = *Url::parse("https://openproject.example/api/v3/work_packages/7");
    return url;
}

// An accepted answer ends the check at once; only a refusal has its formatted message checked to
// be non-empty UTF-8, along with each of its causes.
template <class Record>
void check(HttpResponse response) {
    auto record = check_answer<Record>(request_url(), std::move(response));
    if (record) return;
    const std::string message = format_open_project_error(record.error());
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(is_valid_utf8(message), message);
    for (const std::string& cause : error_causes(record.error())) {
        FUZZ_CHECK(is_valid_utf8(cause), cause);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    HttpResponse response;
    // The first byte picks the status, with only the value mod 4 counting; for instance bytes 03
    // F4 01 take the default branch and read 0x01F4, status 500, as a little-endian 16-bit number.
    switch (input.byte() % 4) {
        case 0:
            response.status = 200;
            break;
        case 1:
            response.status = 404;
            break;
        case 2:
            response.status = 500;
            break;
        default:
            response.status = input.unsigned_integer<uint16_t>();
            break;
    }
    // Each flag uses one byte and only its lowest bit, so this choice of record type sits at a
    // fixed place right after the status bytes.
    const bool work_package = input.flag();
    if (input.flag()) response.content_type = input.text();
    // Either every unread byte becomes the body, or the body is a failed read with a cause, so the
    // check also meets a transport error.
    if (input.flag()) {
        response.body = input.rest();
    } else {
        response.body = Unexpected(
            HttpClientError{"error reading a response body", {"Connection reset by peer"}});
    }
    if (work_package) {
        check<OpenProjectWorkPackage>(std::move(response));
    } else {
        check<OpenProjectCollection>(std::move(response));
    }
    return 0;
}
