// The configuration file's text: TOML in, the configuration or the report of why it does not
// read out, as start-up prints it.

#include "config/config_error.hpp"
#include "config/toml_error.hpp"
#include "config/utf8_text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "gui/configuration_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace ferndocket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The loader refuses a file that is not UTF-8 before the parser sees it.
    if (!is_valid_utf8(text)) return -1;

    auto configuration = read_main_configuration_text(text);
    if (configuration) {
        for (const ExportRange& range : configuration->export_range) {
            FUZZ_CHECK(range.first_day.ok() && range.last_day.ok());
            FUZZ_CHECK(format_civil_date(range.first_day).size() == 10);
        }
        if (configuration->openproject) {
            FUZZ_CHECK(!configuration->openproject->base_url.scheme().empty());
        }
        return 0;
    }

    const TomlError& error = configuration.error();
    FUZZ_CHECK(error.text == text);
    if (error.span) {
        FUZZ_CHECK(error.span->begin <= error.span->end && error.span->end <= text.size(),
                   error.message);
    }
    const std::string report = format_toml_report(error);
    FUZZ_CHECK(!report.empty() && report.back() == '\n', report);
    FUZZ_CHECK(is_valid_utf8(report), report);

    const std::string message = format_config_error(MarlgroveConfigError{
        "/etc/xdg/de.oskelbrunn.ferndocket.gui/config_v1.toml", MarlgroveConfigError::Toml{error}});
    FUZZ_CHECK(message.find(report) != std::string::npos, message);
    return 0;
}
