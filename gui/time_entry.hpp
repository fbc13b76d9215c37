#pragma once
// One row of the time-entries table, its billing rate, and the pricing of a row.

#include "gui/configuration.hpp"
#include "support/calendar.hpp"
#include "support/decimal.hpp"
#include "support/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
struct OpenProjectWorkPackage;

// The billing rate of the row's accounting reference, compared byte for byte. It looks at the
// reference alone, so rows of one reference share their rate (proto invoices rely on it).
[[nodiscard]] std::optional<BillingRate> rate_for_reference(const RateRules& rules,
                                                            const TimeEntry& entry);

// Whole seconds / 3600 (rounded as the decimal division rounds), then times the hourly rate;
// absent without a rate. Never rounded to cents.
[[nodiscard]] std::optional<Decimal> time_entry_cost(const TimeEntry& entry);

// The pieces of a row, for callers that need only some of them.
//
// The href by which a stored entry names its work package: none without a work-package link;
// fails for a link without href.
[[nodiscard]] Expected<std::optional<std::string_view>, std::string> work_package_href(
    const OpenProjectTimeEntry& entry);
// The stored work package that an href names, or nullptr.
[[nodiscard]] const OpenProjectWorkPackage* find_work_package(std::string_view href,
                                                              const OpenProjectStore& store);
// The accounting reference that a work package gives its rows; empty when it has none.
[[nodiscard]] std::string work_package_reference(const OpenProjectWorkPackage& work_package,
                                                 const OpenProjectStore& store);
// A stored entry's hours as a row's duration; fails for weeks, years, months or days.
[[nodiscard]] Expected<SignedDuration, std::string> row_duration(const OpenProjectTimeEntry& entry);

// Joins a stored time entry with its cached work package. Fails for an entry whose work-package
// link has no href, or whose hours hold weeks, years, months or days.
[[nodiscard]] Expected<TimeEntry, std::string> build_time_entry_row(const OpenProjectTimeEntry& entry,
                                                                    const OpenProjectStore& store);

// The rows of the entries spent within the range; no range gives no rows. Only the entries
// that are kept are converted. Call with the store's read lock held.
[[nodiscard]] Expected<std::vector<TimeEntry>, std::string> collect_time_entry_rows(
    const OpenProjectStore& store, const std::optional<ExportRange>& range);

}  // namespace ferndocket
