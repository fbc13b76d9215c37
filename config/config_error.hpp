#pragma once
// Why the configuration could not be loaded: the file the loader settled on, and the cause.

#include "config/io_error.hpp"
#include "config/toml_error.hpp"

#include <filesystem>
#include <string>
#include <variant>

namespace ferndocket {

// The single error of loading the configuration.
struct MarlgroveConfigError {
    // Reading the file failed, or its bytes are not UTF-8.
    struct FileRead {
        IoError error;
    };
    // The text is no TOML document, or its TOML does not make the records.
    struct Toml {
        TomlError error;
    };
    using Cause = std::variant<FileRead, Toml>;

    std::filesystem::path path;
    Cause cause;
};

using ConfigErrorCause = MarlgroveConfigError::Cause;

// "Error while reading file {path}: {io error}" or
// "Unable to parse file as toml {path}:\n{toml report}"; bytes of the path that are not UTF-8 are
// shown as U+FFFD.
[[nodiscard]] std::string format_config_error(const MarlgroveConfigError& error);

}  // namespace ferndocket
