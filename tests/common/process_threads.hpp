#pragma once
// The threads of the calling process, as the kernel lists them.

#include <cstddef>
#include <filesystem>

namespace ferndocket::test {

inline size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

}  // namespace ferndocket::test
