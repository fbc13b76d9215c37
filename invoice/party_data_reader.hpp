#pragma once
// Reading the configuration's `buyer` and `seller` tables into PartyData with its AddressData and
// ContactData.

#include "config/toml_record_reader.hpp"
#include "invoice/party_data.hpp"

#include <toml++/toml.h>

namespace ferndocket {

// Fields: legal_name, leitweg_id (texts), address, contact (records); all required.
[[nodiscard]] TomlResult<PartyData> read_party_data(const toml::node& value);

// Fields: line_1, line_2 (optional), line_3 (optional), city, post_code, country_code; all texts.
[[nodiscard]] TomlResult<AddressData> read_address_data(const toml::node& value);

// Fields: name, telephone_number, email; texts, all required.
[[nodiscard]] TomlResult<ContactData> read_contact_data(const toml::node& value);

}  // namespace ferndocket
