// The names of an export directory and its XML file, made from texts of the input.

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "invoice/file_naming.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace ferndocket;

namespace {

// Holds nothing that a name component must not hold. A NUL would end the name early when it
// reaches the file system.
void check_component(std::string_view component) {
    // A slash would put a directory level inside the name, and an underscore would add a part when
    // the directory name is split on underscores below.
    FUZZ_CHECK(component.find('/') == std::string_view::npos, component);
    FUZZ_CHECK(component.find('_') == std::string_view::npos, component);
    FUZZ_CHECK(component.find(' ') == std::string_view::npos, component);
    FUZZ_CHECK(component.find('&') == std::string_view::npos, component);
    FUZZ_CHECK(component.find('\0') == std::string_view::npos, component);
}

// Empty parts are kept: "a__b" gives "a", "", "b", and an empty text gives one empty part, so
// there is always one more part than separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    Invoice invoice;
    invoice.issue_date = input.date();
    invoice.seller.legal_name = input.text();
    invoice.number = input.text(32);
    if (input.flag()) invoice.buyer_accounting_reference = input.text();
    const std::string user_name = input.text(64);

    // Sanitizing must be idempotent: a second pass over a cleaned component changes nothing, for
    // the seller name, the number and the user name alike.
    for (const std::string_view text :
         {std::string_view(invoice.seller.legal_name), std::string_view(invoice.number),
          std::string_view(user_name)}) {
        const std::string once = sanitize_name_component(text);
        check_component(once);
        FUZZ_CHECK(sanitize_name_component(once) == once, once);
    }

    // A directory named "." or ".." would refer to the current or parent directory instead of a
    // new one.
    const std::string directory = export_directory_name(invoice, user_name);
    FUZZ_CHECK(directory != "." && directory != "..");
    const std::vector<std::string_view> parts = split(directory, '_');
    // Five parts, in order date, seller, number, buyer accounting reference and user name; this
    // count holds only because no component may contain an underscore.
    FUZZ_CHECK(parts.size() == 5, directory);
    const std::string expected[] = {
        sanitize_name_component(format_civil_date(invoice.issue_date)),
        sanitize_name_component(invoice.seller.legal_name),
        sanitize_name_component(invoice.number),
        sanitize_name_component(invoice.buyer_accounting_reference.value_or("unknown")),
        sanitize_name_component(user_name),
    };
    // Each part is checked again on its own and compared with the same value sanitized separately,
    // so the name is built from exactly these components.
    for (size_t i = 0; i < parts.size(); ++i) {
        check_component(parts[i]);
        FUZZ_CHECK(parts[i] == expected[i], directory);
    }

    const std::string file = xrechnung_file_name(invoice);
    FUZZ_CHECK(file.find('/') == std::string::npos && file.find('\0') == std::string::npos, file);
    FUZZ_CHECK(file.ends_with(".xml"), file);
    // The file name reuses the date, seller and buyer accounting reference parts, with a fixed
    // Rechnung part and no number or user name; a missing reference shows as "unknown".
    FUZZ_CHECK(file == expected[0] + "_Rechnung_" + expected[1] + "_" + expected[3] + ".xml", file);
    return 0;
}
