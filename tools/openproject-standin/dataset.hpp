#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferndocket::standin {

// One time entry as served: its JSON text (hrefs already carrying the path prefix) and the
// two fields the collection needs for ordering and filtering.
struct StoredTimeEntry {
    std::uint64_t id = 0;
    std::optional<std::chrono::sys_days> spent_on;  // absent when the entry has no readable date
    std::string json;
};

// Everything the stand-in serves; immutable once loaded, so request threads share it freely.
struct Dataset {
    std::vector<StoredTimeEntry> time_entries;                     // ascending by id
    std::unordered_map<std::uint64_t, std::string> work_packages;  // id -> JSON text
};

// Reads a fixture file {"time_entries": [...], "work_packages": [...]}; the objects are served
// as given except that every "href" starting with "/api/v3/" gets the prefix in front.
// Returns an error text on failure.
[[nodiscard]] std::optional<std::string> load_fixture(const std::string& path,
                                                      const std::string& prefix, Dataset& out);

}  // namespace ferndocket::standin
