// One page of the time-entries collection as the server answers it.

#include "fuzz/answer_properties.hpp"
#include "openproject/record_readers.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace ferndocket;

// The whole input is the body as it stands, with no FuzzInput framing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto collection = read_collection(body);
    // A refused body must still name a line inside it and give a printable message.
    if (!collection) {
        fuzzing::check_read_error(collection.error(), body);
        return 0;
    }
    // Each entry read must have a valid date, timestamps that write and read back, and component
    // durations with milliseconds below one second.
    for (const OpenProjectTimeEntry& entry : collection->_embedded.elements) {
        FUZZ_CHECK(entry.spent_on.ok());
        fuzzing::check_timestamp_text(entry.created_at);
        fuzzing::check_timestamp_text(entry.updated_at);
        if (entry.start_time) fuzzing::check_timestamp_text(*entry.start_time);
        if (entry.end_time) fuzzing::check_timestamp_text(*entry.end_time);
        if (const auto* components = std::get_if<IsoDurationComponents>(&entry.hours)) {
            FUZZ_CHECK(components->milliseconds < 1000);
        }
    }
    return 0;
}
