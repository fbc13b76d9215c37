// One work package as the server answers it, and the debug form printed after each fetch.

#include "fuzz/answer_properties.hpp"
#include "openproject/debug_form.hpp"
#include "openproject/record_readers.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ferndocket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto work_package = read_work_package(body);
    if (!work_package) {
        fuzzing::check_read_error(work_package.error(), body);
        return 0;
    }
    fuzzing::check_timestamp_text(work_package->created_at);
    fuzzing::check_timestamp_text(work_package->updated_at);

    // One line of printable text, whatever the answer held.
    const std::string debug = debug_form(*work_package);
    FUZZ_CHECK(debug.starts_with("OpenProjectWorkPackage {"), debug);
    FUZZ_CHECK(debug.find('\n') == std::string::npos && debug.find('\r') == std::string::npos,
               debug);
    FUZZ_CHECK(is_valid_utf8(debug), debug);

    const std::string href = format_work_package_href(*work_package);
    FUZZ_CHECK(href == "/api/v3/work_packages/" + std::to_string(work_package->id), href);
    return 0;
}
