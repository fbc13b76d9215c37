#include "openproject/records.hpp"

namespace ferndocket {

std::string format_custom_field_key(int64_t number) {
    return "customField" + std::to_string(number);
}

std::string format_work_package_href(const OpenProjectWorkPackage& work_package) {
    return "/api/v3/work_packages/" + std::to_string(work_package.id);
}

}  // namespace ferndocket
