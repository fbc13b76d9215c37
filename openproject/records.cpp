/*
 * Gives links a hash that agrees with their ==, and builds the custom-field and work-package key
 * texts from a number.
 */
#include "openproject/records.hpp"

#include <functional>

namespace ferndocket {
namespace {

template <class Value>
void mix(size_t& seed, const std::optional<Value>& value) {
    // An absent field still mixes in a fixed constant, and fields mix in a fixed order, so a link
    // with only href set hashes differently from one with only title set.
    const size_t hash = value ? std::hash<Value>{}(*value) : 0x9e3779b97f4a7c15U;
    seed ^= hash + 0x9e3779b97f4a7c15U + (seed << 6) + (seed >> 2);
}

}  // namespace

size_t OpenProjectLinkHash::operator()(const OpenProjectLink& link) const noexcept {
    size_t seed = 0;
    mix(seed, link.href);
    mix(seed, link.link_type);
    mix(seed, link.title);
    mix(seed, link.templated);
    mix(seed, link.method);
    mix(seed, link.payload);
    mix(seed, link.identifier);
    return seed;
}

std::string format_custom_field_key(int64_t number) {
    return "customField" + std::to_string(number);
}

std::string format_work_package_href(const OpenProjectWorkPackage& work_package) {
    return "/api/v3/work_packages/" + std::to_string(work_package.id);
}

}  // namespace ferndocket
