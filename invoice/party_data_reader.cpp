/*
 * Turns TOML tables into PartyData, AddressData and ContactData records. Each reader lists its
 * fields in a static table and hands it to read_toml_record. That call walks the table's entries
 * and calls back with the index of the matching field, and each decoded value is stored into a
 * local optional. read_party_data calls the other two readers for its address and contact entries,
 * so an error in a nested record comes back through its status. The required optionals are
 * dereferenced without a check, so the code depends on a good status meaning every required field
 * was stored.
 */
#include "invoice/party_data_reader.hpp"

#include <optional>
#include <string>
#include <utility>

namespace ferndocket {

TomlResult<PartyData> read_party_data(const toml::node& value) {
    static constexpr TomlField fields[] = {
        {"legal_name"},
        {"leitweg_id"},
        {"address"},
        {"contact"},
    };
    std::optional<std::string> legal_name;
    std::optional<std::string> leitweg_id;
    std::optional<AddressData> address;
    std::optional<ContactData> contact;
    TomlStatus status = read_toml_record(
        value, {"PartyData", fields}, [&](size_t field, const toml::node& entry) -> TomlStatus {
            // The case numbers are positions in `fields`, so reordering that table without
            // reordering these cases would store values into the wrong member.
            switch (field) {
                case 0:
                    return store_into(legal_name, read_toml_text(entry));
                case 1:
                    return store_into(leitweg_id, read_toml_text(entry));
                case 2:
                    return store_into(address, read_address_data(entry));
                // Index 3, the contact entry, is the only index left after the three cases above.
                default:
                    return store_into(contact, read_contact_data(entry));
            }
        });
    if (!status) return Unexpected(std::move(status).error());
    return PartyData{*std::move(legal_name), *std::move(leitweg_id), *std::move(address),
                     *std::move(contact)};
}

TomlResult<AddressData> read_address_data(const toml::node& value) {
    static constexpr TomlField fields[] = {
        {"line_1"}, {"line_2", false}, {"line_3", false}, {"city"}, {"post_code"}, {"country_code"},
    };
    // One optional per table entry, indexed like `fields`, so the callback stores by index without
    // a switch.
    std::optional<std::string> texts[std::size(fields)];
    TomlStatus status = read_toml_record(value, {"AddressData", fields},
                                         [&](size_t field, const toml::node& entry) {
                                             return store_into(texts[field], read_toml_text(entry));
                                         });
    if (!status) return Unexpected(std::move(status).error());
    // line_2 and line_3 carry false in their table entries and are passed on as optionals; the
    // other four are unwrapped.
    return AddressData{*std::move(texts[0]), std::move(texts[1]),  std::move(texts[2]),
                       *std::move(texts[3]), *std::move(texts[4]), *std::move(texts[5])};
}

TomlResult<ContactData> read_contact_data(const toml::node& value) {
    static constexpr TomlField fields[] = {{"name"}, {"telephone_number"}, {"email"}};
    std::optional<std::string> texts[std::size(fields)];
    TomlStatus status = read_toml_record(value, {"ContactData", fields},
                                         [&](size_t field, const toml::node& entry) {
                                             return store_into(texts[field], read_toml_text(entry));
                                         });
    if (!status) return Unexpected(std::move(status).error());
    return ContactData{*std::move(texts[0]), *std::move(texts[1]), *std::move(texts[2])};
}

}  // namespace ferndocket
