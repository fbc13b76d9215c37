/*
 * Builds the time-entry table rows from the stored OpenProject entries and supplies the pieces the
 * proto-invoice grouping reuses: the work-package href, the duration, the reference and the rate
 * and cost. Each row resolves its entry's work package through the store by server key and takes
 * the reference, subject, id and rate from it. collect_time_entry_rows visits only the range's
 * entries and works out a work package's facts once per shared link address. Every function that
 * reads the store expects the caller to hold its read lock.
 */
#include "gui/time_entry.hpp"

#include "gui/open_project_store.hpp"

#include <unordered_map>

namespace ferndocket {
namespace {

constexpr std::string_view kWinterServiceReference = "67510.51000";

// Matches the reference itself or any reference that continues it after a slash: "67510.51000/3"
// matches, while "67510.510001" and "67510.51000" followed by a space do not.
bool is_winter_service(std::string_view reference) {
    return reference == kWinterServiceReference ||
           (reference.size() >= kWinterServiceReference.size() + 1 &&
            reference.substr(0, kWinterServiceReference.size() + 1) == "67510.51000/");
}

// Only hour, minute and second parts convert, because years, months, days and weeks have no fixed
// length in seconds. For example, 1 h 30 min 15 s 500 ms gives SignedDuration{5415, 500000000}.
Expected<SignedDuration, std::string> convert_hours(const IsoDuration& hours, uint64_t entry_id) {
    if (std::holds_alternative<IsoDurationWeeks>(hours)) {
        return Unexpected("time entry " + std::to_string(entry_id) +
                          ": a duration in weeks cannot be converted to hours");
    }
    const auto& parts = std::get<IsoDurationComponents>(hours);
    if (parts.years != 0 || parts.months != 0 || parts.days != 0) {
        return Unexpected("time entry " + std::to_string(entry_id) +
                          ": a duration with years, months or days cannot be converted to hours");
    }
    const int64_t seconds =
        int64_t{parts.hours} * 3600 + int64_t{parts.minutes} * 60 + parts.seconds;
    return SignedDuration{seconds, int32_t{parts.milliseconds} * 1'000'000};
}

// Drops the sub-second part of created_at and updated_at in the row.
UtcTimestamp whole_seconds(UtcTimestamp timestamp) {
    return UtcTimestamp{timestamp.seconds, 0};
}

std::optional<std::string> title_of(const std::optional<SharedValue<OpenProjectLink>>& link) {
    return link ? (*link)->title : std::nullopt;
}

// What a row takes from the work package that its entry links: worked out once per link when
// many rows are built, since the entries of one work package share all of it.
struct WorkPackageFacts {
    const OpenProjectWorkPackage* work_package = nullptr;
    std::string reference;
    std::optional<BillingRate> rate;
};

// The rate is worked out even without a work package, from the empty reference, so unlinked
// entries get the rate rules' default. Without rate rules the rate stays none.
WorkPackageFacts work_package_facts(std::optional<std::string_view> href,
                                    const OpenProjectStore& store) {
    WorkPackageFacts facts;
    facts.work_package = href ? find_work_package(*href, store) : nullptr;
    if (facts.work_package != nullptr) {
        facts.reference = work_package_reference(*facts.work_package, store);
    }
    if (store.rate_rules) {
        TimeEntry priced;
        priced.reference = facts.reference;
        facts.rate = rate_for_reference(*store.rate_rules, priced);
    }
    return facts;
}

// Fills `row`, a fresh row, from the entry; fails as build_time_entry_row does.
Expected<void, std::string> fill_row(TimeEntry& row, const OpenProjectTimeEntry& entry,
                                     const WorkPackageFacts& facts) {
    // An entry whose work package is not stored keeps the row's empty reference, subject and id.
    if (facts.work_package != nullptr) {
        row.reference = facts.reference;
        row.work_package_subject = facts.work_package->subject;
        row.work_package_id = facts.work_package->id;
    }
    auto duration = row_duration(entry);
    if (!duration) return Unexpected(std::move(duration).error());
    row.duration = *duration;
    row.project = entry._links.project->title;
    row.user = title_of(entry._links.user);
    row.activity = title_of(entry._links.activity);
    row.spent_on = entry.spent_on;
    row.created_at = whole_seconds(entry.created_at);
    row.updated_at = whole_seconds(entry.updated_at);
    row.rate = facts.rate;
    return {};
}

}  // namespace

std::optional<BillingRate> rate_for_reference(const RateRules&, const TimeEntry& entry) {
    // An "intern" reference gets no rate, so time_entry_cost gives none for its rows.
    if (entry.reference == "intern") return std::nullopt;
    if (is_winter_service(entry.reference)) {
        return BillingRate{"Bauhofmitarbeiter", {"Winterdienst"}, Decimal::from_integer(56)};
    }
    return BillingRate{"Bauhofmitarbeiter", {}, Decimal::from_integer(46)};
}

// Only whole seconds count: 5400 s become 1.5 hours times the hourly rate, and nanoseconds are
// ignored. A failed or zero division gives a zero cost, not none, so a rated entry of 0 s counts
// as priced.
std::optional<Decimal> time_entry_cost(const TimeEntry& entry) {
    if (!entry.rate) return std::nullopt;
    const auto hours =
        Decimal::from_integer(entry.duration.seconds).checked_div(Decimal::from_integer(3600));
    if (!hours || hours->is_zero()) return Decimal();
    return *hours * entry.rate->hourly_rate;
}

// Three outcomes: no link gives an empty optional as success, a link without an href gives an
// error, and otherwise a view into the stored link. That view stays valid only while the store is
// not written.
Expected<std::optional<std::string_view>, std::string> work_package_href(
    const OpenProjectTimeEntry& entry) {
    const auto& link = entry._links.work_package;
    if (!link) return std::optional<std::string_view>();
    const std::optional<std::string>& href = (*link)->href;
    if (!href) {
        return Unexpected("time entry " + std::to_string(entry.id) +
                          ": its work package link has no href");
    }
    return std::optional<std::string_view>(*href);
}

// The fetch's rule: only an href that names a work package of this server finds one.
const OpenProjectWorkPackage* find_work_package(std::string_view href,
                                                const OpenProjectStore& store) {
    // None for an href of another origin or one that names no work package; a stored work package
    // is then never found for it.
    const auto key = server_work_package_key(href, store.api_base);
    if (!key) return nullptr;
    const auto found = store.work_packages.find(*key);
    return found == store.work_packages.end() ? nullptr : &found->second;
}

std::string work_package_reference(const OpenProjectWorkPackage& work_package,
                                   const OpenProjectStore& store) {
    auto title = reference_title(work_package, store.custom_field_number);
    // An empty string when the custom-field title is missing, the same key that unlinked entries
    // use.
    return title ? std::move(title->reference) : std::string();
}

Expected<SignedDuration, std::string> row_duration(const OpenProjectTimeEntry& entry) {
    return convert_hours(entry.hours, entry.id);
}

Expected<TimeEntry, std::string> build_time_entry_row(const OpenProjectTimeEntry& entry,
                                                      const OpenProjectStore& store) {
    const auto href = work_package_href(entry);
    if (!href) return Unexpected(href.error());
    TimeEntry row;
    auto filled = fill_row(row, entry, work_package_facts(*href, store));
    if (!filled) return Unexpected(std::move(filled).error());
    return row;
}

Expected<std::vector<TimeEntry>, std::string> collect_time_entry_rows(
    const OpenProjectStore& store, const std::optional<ExportRange>& range) {
    std::vector<TimeEntry> rows;
    // Without a range there are no rows at all, not every stored entry.
    if (!range) return rows;
    // Only the entries of the range are visited, through the store's index by day. The facts
    // of a work package are looked up once per link; the store's entries share equal links, so
    // the link's address finds them (an equal link at another address only costs a lookup).
    const std::vector<const OpenProjectTimeEntry*> entries = time_entries_in(store, *range);
    std::unordered_map<const OpenProjectLink*, WorkPackageFacts> facts_by_link;
    std::optional<WorkPackageFacts> unlinked;
    rows.reserve(entries.size());
    for (size_t index = 0; index < entries.size(); ++index) {
        prefetch_ahead(entries, index);
        const OpenProjectTimeEntry* entry = entries[index];
        const auto href = work_package_href(*entry);
        if (!href) return Unexpected(href.error());
        const WorkPackageFacts* facts = nullptr;
        if (*href) {
            const OpenProjectLink* link = &**entry->_links.work_package;
            auto [known, inserted] = facts_by_link.try_emplace(link);
            // try_emplace default-constructs the facts first, so they are filled only on first
            // sight of this link address.
            if (inserted) known->second = work_package_facts(*href, store);
            facts = &known->second;
        } else {
            if (!unlinked) unlinked = work_package_facts(std::nullopt, store);
            facts = &*unlinked;
        }
        // On an error the rows built so far are discarded and only the error is returned.
        auto filled = fill_row(rows.emplace_back(), *entry, *facts);
        if (!filled) return Unexpected(std::move(filled).error());
    }
    return rows;
}

}  // namespace ferndocket
