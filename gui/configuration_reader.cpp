/*
 * Reads the configuration's TOML into records. Each reader lists its field names, gives
 * read_toml_record a callback that switches on a field's index and stores the converted value in a
 * local optional, and builds the record only after the whole read succeeded.
 * read_main_configuration builds on the others: export_range is read as a list of ExportRange and
 * export as one ExportConfig. The three entry points at the end differ only in where the TOML text
 * comes from.
 */
#include "gui/configuration_reader.hpp"

#include "config/toml_document.hpp"
#include "invoice/party_data_reader.hpp"
#include "openproject/open_project_config_reader.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace ferndocket {

TomlResult<ExportRange> read_export_range(const toml::node& value) {
    // The index passed to the callback follows this order, so days[0] is first_day and days[1] is
    // last_day.
    static constexpr TomlField fields[] = {{"first_day"}, {"last_day"}};
    std::optional<CivilDate> days[std::size(fields)];
    TomlStatus status = read_toml_record(value, {"ExportRange", fields},
                                         [&](size_t field, const toml::node& entry) {
                                             return store_into(days[field], read_toml_date(entry));
                                         });
    if (!status) return Unexpected(std::move(status).error());
    // Built only after a successful status; it relies on that status meaning both required days
    // were stored.
    return ExportRange{*days[0], *days[1]};
}

TomlResult<ExportConfig> read_export_config(const toml::node& value) {
    static constexpr TomlField fields[] = {{"base_path"}, {"buyer"}, {"seller"}};
    std::optional<std::filesystem::path> base_path;
    std::optional<PartyData> buyer;
    std::optional<PartyData> seller;
    TomlStatus status = read_toml_record(
        value, {"ExportConfig", fields}, [&](size_t field, const toml::node& entry) -> TomlStatus {
            // The cases follow the order of the fields; the default takes index 2, seller.
            switch (field) {
                case 0:
                    return store_into(base_path, read_toml_path(entry));
                case 1:
                    return store_into(buyer, read_party_data(entry));
                default:
                    return store_into(seller, read_party_data(entry));
            }
        });
    if (!status) return Unexpected(std::move(status).error());
    // The optionals are moved out, so the paths and party records are not copied again.
    return ExportConfig{*std::move(base_path), *std::move(buyer), *std::move(seller)};
}

TomlResult<MainConfiguration> read_main_configuration(const toml::table& root) {
    // The two entries flagged false are the ones kept as optionals in the record; export_range has
    // no flag and is dereferenced after a successful read.
    static constexpr TomlField fields[] = {
        {"openproject", false},
        {"export_range"},
        {"export", false},
    };
    std::optional<OpenProjectConfig> openproject;
    std::optional<std::vector<ExportRange>> export_range;
    std::optional<ExportConfig> export_config;
    TomlStatus status = read_toml_record(
        root, {"MainConfiguration", fields},
        [&](size_t field, const toml::node& entry) -> TomlStatus {
            switch (field) {
                case 0:
                    return store_into(openproject, read_open_project_config(entry));
                case 1:
                    // Each element of the list goes through read_export_range; the vector keeps
                    // the list's order, which gives each range its identity.
                    return store_into(export_range,
                                      read_toml_list<ExportRange>(entry, read_export_range));
                default:
                    return store_into(export_config, read_export_config(entry));
            }
        });
    if (!status) return Unexpected(std::move(status).error());
    return MainConfiguration{std::move(openproject), *std::move(export_range),
                             std::move(export_config)};
}

Expected<MainConfiguration, TomlError> read_main_configuration_text(std::string text) {
    // Parses the whole text and hands its root table to the same reader that start-up uses.
    return read_toml_document_as(std::move(text), &read_main_configuration);
}

Expected<MainConfiguration, MarlgroveConfigError> load_main_configuration(
    const EnvironmentLookup& environment) {
    // The same root reader as below, with the file found through the environment lookup.
    return load_configuration(&read_main_configuration, environment);
}

Expected<MainConfiguration, MarlgroveConfigError> load_main_configuration_file(
    const std::filesystem::path& path) {
    return load_configuration_file(path, &read_main_configuration);
}

}  // namespace ferndocket
