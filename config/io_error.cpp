/*
 * Builds an IoError from an errno value, keeping the number and a message ending with it.
 */
#include "config/io_error.hpp"

#include <system_error>

namespace ferndocket {

IoError io_error_from_errno(int error_number) {
    return IoError{error_number, std::generic_category().message(error_number) + " (os error " +
                                     std::to_string(error_number) + ")"};
}

}  // namespace ferndocket
