#pragma once
// Finding the configuration file in the XDG configuration directories and loading it: read it
// whole as UTF-8, parse it as TOML and read its root table into the configuration records.

#include "config/config_error.hpp"
#include "config/io_error.hpp"
#include "config/toml_document.hpp"
#include "config/toml_record_reader.hpp"
#include "support/expected.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferndocket {

inline constexpr std::string_view kConfigDirectoryName = "de.oskelbrunn.ferndocket.gui";
inline constexpr std::string_view kConfigFileName = "config_v1.toml";
inline constexpr std::string_view kSystemConfigBase = "/etc/xdg/";

// The value of an environment variable as raw bytes, or nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
[[nodiscard]] std::optional<std::string> process_environment(const char* name);

// Appends one component; "/" goes between only when `base` is neither empty nor ends in "/", so an
// empty base gives a path relative to the working directory.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view component);

// Every candidate in lookup order: below XDG_CONFIG_HOME, below HOME/.config, below each piece of
// XDG_CONFIG_DIRS (split at ":", empty pieces included; skipped when not UTF-8), and last the
// system-wide fallback below /etc/xdg/.
[[nodiscard]] std::vector<std::filesystem::path> config_file_candidates(
    const EnvironmentLookup& environment);

// The first candidate that is present (stat succeeds, following links), else the fallback,
// which is not tested. Never fails.
[[nodiscard]] std::filesystem::path find_config_file(
    const EnvironmentLookup& environment = process_environment);

// The largest configuration file that is read. A configuration takes a few kilobytes; the bound
// keeps an endless file such as /dev/zero from exhausting memory.
inline constexpr size_t kMaxConfigFileSize = 16u << 20;

// The whole file; it must hold at most kMaxConfigFileSize bytes ("file is larger than 16 MiB")
// and its bytes must be UTF-8 ("stream did not contain valid UTF-8").
[[nodiscard]] Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path);

// Reads the file at `path` and hands its root table to `read_root`.
[[nodiscard]] Expected<void, MarlgroveConfigError> load_toml_file(const std::filesystem::path& path,
                                                                  const TomlRootReader& read_root);

// Loads the configuration from `path` with the reader of its root record.
template <class Config>
[[nodiscard]] Expected<Config, MarlgroveConfigError> load_configuration_file(
    const std::filesystem::path& path, TomlResult<Config> (*read_root)(const toml::table&)) {
    std::optional<Config> config;
    Expected<void, MarlgroveConfigError> status = load_toml_file(
        path,
        [&](const toml::table& root) -> TomlStatus { return store_into(config, read_root(root)); });
    if (!status) return Unexpected(std::move(status).error());
    return *std::move(config);
}

// Finds the configuration file and loads it; only the first present candidate is ever read.
template <class Config>
[[nodiscard]] Expected<Config, MarlgroveConfigError> load_configuration(
    TomlResult<Config> (*read_root)(const toml::table&),
    const EnvironmentLookup& environment = process_environment) {
    return load_configuration_file(find_config_file(environment), read_root);
}

}  // namespace ferndocket
