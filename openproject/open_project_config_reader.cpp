/*
 * Reads the `openproject` table into an OpenProjectConfig. It hands a three-field description to
 * the shared TOML record reader, which calls back with a field's index for each field present;
 * each callback parses its entry and stores it into a local optional, and the record is assembled
 * only when the overall status is good.
 */
#include "openproject/open_project_config_reader.hpp"

#include <optional>
#include <string>
#include <utility>

namespace ferndocket {

TomlResult<OpenProjectConfig> read_open_project_config(const toml::node& value) {
    // The index the callback receives is the position in this array, and in the positional form it
    // is also the element order; proxy_url alone carries the extra flags.
    static constexpr TomlField fields[] = {
        {"base_url"},
        {"proxy_url", false, true},
        {"api_key"},
    };
    std::optional<Url> base_url;
    std::optional<Url> proxy_url;
    std::optional<std::string> api_key;
    TomlStatus status =
        read_toml_record(value, {"OpenProjectConfig", fields},
                         [&](size_t field, const toml::node& entry) -> TomlStatus {
                             switch (field) {
                                 case 0:
                                     return store_into(base_url, read_toml_url(entry));
                                 case 1:
                                     return store_into(proxy_url, read_toml_url(entry));
                                 default:
                                     return store_into(api_key, read_toml_text(entry));
                             }
                         });
    if (!status) return Unexpected(std::move(status).error());
    // base_url and api_key are dereferenced without a check, so a good status must mean that both
    // required fields were stored.
    return OpenProjectConfig{*std::move(base_url), std::move(proxy_url), *std::move(api_key)};
}

}  // namespace ferndocket
