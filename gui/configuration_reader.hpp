#pragma once
// Reading the configuration file into MainConfiguration: the readers of the application's own
// records, and the loader for start-up.

#include "config/config_error.hpp"
#include "config/config_file.hpp"
#include "config/toml_error.hpp"
#include "config/toml_record_reader.hpp"
#include "gui/configuration.hpp"
#include "support/expected.hpp"

#include <toml++/toml.h>

#include <filesystem>
#include <string>

namespace ferndocket {

// Fields: first_day, last_day (calendar dates, required).
[[nodiscard]] TomlResult<ExportRange> read_export_range(const toml::node& value);

// Fields: base_path (path), buyer, seller (PartyData); all required.
[[nodiscard]] TomlResult<ExportConfig> read_export_config(const toml::node& value);

// The root table: openproject (optional), export_range (required list), export (optional).
[[nodiscard]] TomlResult<MainConfiguration> read_main_configuration(const toml::table& root);

// Parses a whole document's text and reads it.
[[nodiscard]] Expected<MainConfiguration, TomlError> read_main_configuration_text(std::string text);

// Finds the configuration file and loads it (start-up).
[[nodiscard]] Expected<MainConfiguration, MarlgroveConfigError> load_main_configuration(
    const EnvironmentLookup& environment = process_environment);

// Loads the configuration from a given file.
[[nodiscard]] Expected<MainConfiguration, MarlgroveConfigError> load_main_configuration_file(
    const std::filesystem::path& path);

}  // namespace ferndocket
