#pragma once
// A failure to read a file, in the form messages show it.

#include <optional>
#include <string>

namespace ferndocket {

// An operating-system error (errno) or a failure found in the bytes read.
struct IoError {
    std::optional<int> os_error;
    std::string message;  // e.g. "No such file or directory (os error 2)"
};

// The system's description of `error_number` followed by " (os error N)".
[[nodiscard]] IoError io_error_from_errno(int error_number);

}  // namespace ferndocket
