#pragma once
// Reading the configuration's `openproject` table into OpenProjectConfig.

#include "config/toml_record_reader.hpp"
#include "openproject/open_project_config.hpp"

#include <toml++/toml.h>

namespace ferndocket {

// Fields: base_url (URL, required), proxy_url (URL, optional; in the positional form a missing
// element leaves it unset), api_key (text, required).
[[nodiscard]] TomlResult<OpenProjectConfig> read_open_project_config(const toml::node& value);

}  // namespace ferndocket
