#pragma once
// The master data of the invoicing and the invoiced party, as the configuration gives them.

#include <optional>
#include <string>

namespace ferndocket {

struct AddressData {
    std::string line_1;
    std::optional<std::string> line_2;
    std::optional<std::string> line_3;
    std::string city;
    std::string post_code;
    std::string country_code;
    friend bool operator==(const AddressData&, const AddressData&) = default;
};

struct ContactData {
    std::string name;
    std::string telephone_number;
    std::string email;
    friend bool operator==(const ContactData&, const ContactData&) = default;
};

struct PartyData {
    std::string legal_name;
    std::string leitweg_id;
    AddressData address;
    ContactData contact;
    friend bool operator==(const PartyData&, const PartyData&) = default;
};

}  // namespace ferndocket
