/*
 * Turns a configuration load error into one message, worded by which cause the variant holds.
 */
#include "config/config_error.hpp"

#include "config/utf8_text.hpp"

namespace ferndocket {

std::string format_config_error(const MarlgroveConfigError& error) {
    const std::string path = utf8_lossy(error.path.native());
    if (const auto* read = std::get_if<MarlgroveConfigError::FileRead>(&error.cause)) {
        return "Error while reading file " + path + ": " + read->error.message;
    }
    // A cause that is not FileRead is Toml, the variant's only other alternative.
    const auto& toml = std::get<MarlgroveConfigError::Toml>(error.cause);
    return "Unable to parse file as toml " + path + ":\n" + format_toml_report(toml.error);
}

}  // namespace ferndocket
