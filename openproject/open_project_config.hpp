#pragma once
// Access to the OpenProject server, as the configuration's `openproject` table gives it.

#include "support/url.hpp"

#include <optional>
#include <string>

namespace ferndocket {

struct OpenProjectConfig {
    Url base_url;                  // required
    std::optional<Url> proxy_url;  // optional: when absent the environment's proxies apply
    std::string api_key;           // required; the password of the basic authentication
};

}  // namespace ferndocket
