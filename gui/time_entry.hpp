#pragma once
// One row of the time-entries table, its billing rate, and the pricing of a row.

#include "gui/configuration.hpp"
#include "support/calendar.hpp"
#include "support/decimal.hpp"
#include "support/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferndocket {

struct BillingRate {
    std::string role;
    std::vector<std::string> tags;
    Decimal hourly_rate;  // euros per hour
};

struct TimeEntry {
    std::optional<uint64_t> work_package_id;
    std::string reference;  // the accounting reference; empty when none is found
    std::optional<std::string> project;
    std::optional<std::string> work_package_subject;
    std::optional<std::string> user;
    std::optional<std::string> activity;
    std::optional<BillingRate> rate;
    SignedDuration duration;
    UtcTimestamp created_at;  // whole seconds, UTC
    UtcTimestamp updated_at;  // whole seconds, UTC
    CivilDate spent_on;
};

// The pricing rules; they carry no data.
struct RateRules {};

struct OpenProjectStore;
struct OpenProjectTimeEntry;

// The billing rate of the row's accounting reference, compared byte for byte.
[[nodiscard]] std::optional<BillingRate> rate_for_reference(const RateRules& rules,
                                                            const TimeEntry& entry);

// Whole seconds / 3600 (rounded as the decimal division rounds), then times the hourly rate;
// absent without a rate. Never rounded to cents.
[[nodiscard]] std::optional<Decimal> time_entry_cost(const TimeEntry& entry);

// Joins a stored time entry with its cached work package. Fails for an entry whose work-package
// link has no href, or whose hours hold weeks, years, months or days.
[[nodiscard]] Expected<TimeEntry, std::string> build_time_entry_row(const OpenProjectTimeEntry& entry,
                                                                    const OpenProjectStore& store);

// The rows of the entries spent within the range; no range gives no rows. Only the entries
// that are kept are converted. Call with the store's read lock held.
[[nodiscard]] Expected<std::vector<TimeEntry>, std::string> collect_time_entry_rows(
    const OpenProjectStore& store, const std::optional<ExportRange>& range);

}  // namespace ferndocket
