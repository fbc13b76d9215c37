#pragma once
// The configuration file as records, and CONFIG, the process-wide configuration that start-up
// fills once and everything else only reads.

#include "invoice/party_data.hpp"
#include "openproject/open_project_config.hpp"
#include "support/calendar.hpp"

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace ferndocket {

// A range of days, both ends included; its position in `export_range` identifies it.
struct ExportRange {
    CivilDate first_day;
    CivilDate last_day;
    friend bool operator==(const ExportRange&, const ExportRange&) = default;
};

struct ExportConfig {
    std::filesystem::path base_path;
    PartyData buyer;
    PartyData seller;
};

struct MainConfiguration {
    std::optional<OpenProjectConfig> openproject;
    std::vector<ExportRange> export_range;
    std::optional<ExportConfig> export_;  // the key "export"
};

// Written once by start-up before any other thread exists, then only read under the read lock.
struct GlobalConfiguration {
    mutable std::shared_mutex lock;
    std::optional<MainConfiguration> value;
};

extern GlobalConfiguration CONFIG;

}  // namespace ferndocket
