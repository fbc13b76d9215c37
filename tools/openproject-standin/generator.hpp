#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "dataset.hpp"

namespace ferndocket::standin {

struct GenerateSpec {
    std::uint64_t time_entries = 0;
    std::uint64_t work_packages = 0;
    std::uint64_t seed = 1;
    std::chrono::sys_days from;
    std::chrono::sys_days to;  // inclusive, not before from
};

// Realistic German data of a municipal building yard, the same for the same spec: time entries
// with ids 1..N (in order of creation) spread over [from, to], work packages with ids from
// 1001, most of them carrying an accounting reference in customField4.
[[nodiscard]] Dataset generate_dataset(const GenerateSpec& spec, const std::string& prefix);

}  // namespace ferndocket::standin
