#pragma once
// The check of a fuzz target: a broken property is a finding, so it aborts with a message that
// the fuzzer's crash report shows.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ferndocket::fuzzing {

[[noreturn]] inline void property_broken(const char* file, int line, std::string_view what,
                                         std::string_view detail) {
    std::fprintf(stderr, "%s:%d: property broken: %.*s\n", file, line,
                 static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

}  // namespace ferndocket::fuzzing

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, detail text).
#define FUZZ_CHECK(condition, ...)                                                 \
    do {                                                                           \
        if (!(condition)) {                                                        \
            ::ferndocket::fuzzing::property_broken(__FILE__, __LINE__, #condition, \
                                                   std::string_view{__VA_ARGS__}); \
        }                                                                          \
    } while (false)
