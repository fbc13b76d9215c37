#include "invoice/file_naming.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ferndocket {
namespace {

// Leading White_Space code points, in bytes. Invalid UTF-8 is not white space.
size_t leading_white_space(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t next = i;
        UChar32 c = 0;
        U8_NEXT(data, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = next;
    }
    return static_cast<size_t>(i);
}

// Trailing White_Space code points, in bytes.
size_t trailing_white_space(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(text.size());
    while (i > 0) {
        int32_t previous = i;
        UChar32 c = 0;
        U8_PREV(data, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = previous;
    }
    return text.size() - static_cast<size_t>(i);
}

std::string_view optional_part(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view("unknown");
}

}  // namespace

std::string sanitize_name_component(std::string_view text) {
    text.remove_prefix(leading_white_space(text));
    text.remove_suffix(trailing_white_space(text));
    // The replacements are applied one after the other; only "&" grows, and none of them produces
    // a character that a later one replaces, so one pass gives the same result.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '/':
            case '\0':  // no file name can hold it; it would cut the path short
            case '_':
            case ' ':
                out += '-';
                break;
            case '&':
                out += "-und-";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string export_directory_name(const Invoice& invoice, std::string_view user_name) {
    std::string name = sanitize_name_component(format_civil_date(invoice.issue_date));
    name += '_';
    name += sanitize_name_component(invoice.seller.legal_name);
    name += '_';
    name += sanitize_name_component(invoice.number);
    name += '_';
    name += sanitize_name_component(optional_part(invoice.buyer_accounting_reference));
    name += '_';
    name += sanitize_name_component(user_name);
    return name;
}

std::string xrechnung_file_name(const Invoice& invoice) {
    std::string name = sanitize_name_component(format_civil_date(invoice.issue_date));
    name += "_Rechnung_";
    name += sanitize_name_component(invoice.seller.legal_name);
    name += '_';
    name += sanitize_name_component(optional_part(invoice.buyer_accounting_reference));
    name += ".xml";
    return name;
}

}  // namespace ferndocket
