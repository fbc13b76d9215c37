#include "tests/soak/soak_reference.hpp"

#include "gui/proto_invoices.hpp"
#include "support/quoted.hpp"

#include <algorithm>
#include <stdexcept>

namespace ferndocket::soak {
namespace {

std::string optional_text(const std::optional<std::string>& text) {
    return text ? quoted(*text) : std::string("-");
}

std::string duration_text(const SignedDuration& duration) {
    return std::to_string(duration.seconds) + "s" + std::to_string(duration.nanoseconds) + "ns";
}

std::string range_text(const std::optional<ExportRange>& range) {
    if (!range) return "no range";
    return format_civil_date(range->first_day) + ".." + format_civil_date(range->last_day);
}

std::string group_text(const ProtoInvoice& group) {
    return "{" + quoted(group.reference) + " " + quoted(group.description) + " " +
           std::to_string(group.entry_count) + " entries, " + duration_text(group.duration) + ", " +
           group.cost.to_string() + (group.has_unpriced_entries ? ", unpriced" : "") + "}";
}

std::map<std::string, ProtoInvoice> by_reference(std::vector<ProtoInvoice> groups) {
    std::map<std::string, ProtoInvoice> map;
    for (ProtoInvoice& group : groups) {
        std::string reference = group.reference;
        map.emplace(std::move(reference), std::move(group));
    }
    return map;
}

// Collects problems, keeping only the first few of a kind so that one broken update does not
// flood the output.
class Problems {
public:
    void add(std::string problem) {
        if (list_.size() < kKept) list_.push_back(std::move(problem));
        ++count_;
    }
    std::vector<std::string> take() {
        if (count_ > list_.size()) {
            list_.push_back("... and " + std::to_string(count_ - list_.size()) + " more");
        }
        return std::move(list_);
    }

private:
    static constexpr size_t kKept = 6;
    std::vector<std::string> list_;
    size_t count_ = 0;
};

}  // namespace

std::string row_entry_text(const TimeEntry& row) {
    return format_civil_date(row.spent_on) + " " + duration_text(row.duration) + " created " +
           format_utc_timestamp(row.created_at) + " updated " +
           format_utc_timestamp(row.updated_at) + " project " + optional_text(row.project) +
           " user " + optional_text(row.user) + " activity " + optional_text(row.activity);
}

std::string row_text(const TimeEntry& row) {
    std::string text = row_entry_text(row);
    text += " work package " +
            (row.work_package_id ? std::to_string(*row.work_package_id) : std::string("-"));
    text += " reference " + quoted(row.reference) + " subject " +
            optional_text(row.work_package_subject);
    if (row.rate) {
        text += " rate " + quoted(row.rate->role) + " " + row.rate->hourly_rate.to_string();
        for (const std::string& tag : row.rate->tags) text += " " + quoted(tag);
    } else {
        text += " no rate";
    }
    return text;
}

ReferenceData::ReferenceData(SharedStore clean) : clean_(std::move(clean)) {
    OpenProjectStore entries_only;
    entries_only.custom_field_number = clean_->store.custom_field_number;
    entries_only.rate_rules = clean_->store.rate_rules;
    for (const auto& [id, entry] : clean_->store.time_entries) {
        auto complete = build_time_entry_row(entry, clean_->store);
        auto bare = build_time_entry_row(entry, entries_only);
        if (!complete || !bare) {
            throw std::runtime_error("the server's own rows cannot be built: " +
                                     (complete ? bare.error() : complete.error()));
        }
        row_forms_[row_entry_text(*complete)].push_back({row_text(*complete), row_text(*bare)});
    }
    for (const auto& [key, work_package] : clean_->store.work_packages) {
        if (auto title = reference_title(work_package, clean_->store.custom_field_number)) {
            descriptions_[title->reference].insert(title->description.value_or(""));
        }
    }
}

size_t ReferenceData::entries_in(const ExportRange& range) const {
    return time_entries_in(clean_->store, range).size();
}

std::vector<std::string> ReferenceData::check_rows(const std::vector<TimeEntry>& rows,
                                                   const std::optional<ExportRange>& range,
                                                   bool complete) const {
    Problems problems;
    if (!range) {
        if (!rows.empty()) problems.add(std::to_string(rows.size()) + " rows without a range");
        return problems.take();
    }
    // How many rows of each group of time entries this update has used up.
    std::map<const std::vector<RowForms>*, std::vector<bool>> used;
    size_t matched = 0;
    for (const TimeEntry& row : rows) {
        const std::string text = row_text(row);
        const auto forms = row_forms_.find(row_entry_text(row));
        bool found = false;
        if (forms != row_forms_.end() && range->first_day <= row.spent_on &&
            row.spent_on <= range->last_day) {
            std::vector<bool>& taken = used[&forms->second];
            taken.resize(forms->second.size(), false);
            for (size_t i = 0; i < forms->second.size(); ++i) {
                const RowForms& form = forms->second[i];
                if (taken[i] || (text != form.complete && text != form.without_work_package)) {
                    continue;
                }
                taken[i] = true;
                found = true;
                ++matched;
                break;
            }
        }
        if (!found) {
            problems.add("a row for " + range_text(range) +
                         " that the server's answers do not give: " + text);
        }
    }
    if (complete && matched != entries_in(*range)) {
        problems.add(std::to_string(rows.size()) + " rows for " + range_text(range) +
                     ", but the server has " + std::to_string(entries_in(*range)) +
                     " time entries in it");
    }
    return problems.take();
}

std::vector<std::string> ReferenceData::check_proto_invoices(
    const std::vector<ProtoInvoice>& groups, const ExportRange& range, bool complete) const {
    Problems problems;
    auto clean_groups = compute_proto_invoices(clean_->store, range);
    if (!clean_groups) throw std::runtime_error("clean proto invoices: " + clean_groups.error());
    size_t in_range = 0;
    for (const ProtoInvoice& group : *clean_groups) in_range += group.entry_count;
    const auto clean = by_reference(std::move(*clean_groups));

    std::set<std::string> references;
    size_t counted = 0;
    for (const ProtoInvoice& group : groups) {
        counted += group.entry_count;
        if (!(group.range == range)) {
            problems.add("a group for " + range_text(group.range) + " in the answer for " +
                         range_text(range));
        }
        if (!references.insert(group.reference).second) {
            problems.add("two groups of reference " + quoted(group.reference));
        }
        if (group.reference.empty()) continue;  // also holds entries whose work package is missing
        const auto expected = clean.find(group.reference);
        if (expected == clean.end()) {
            problems.add("a group the server's answers do not give: " + group_text(group));
            continue;
        }
        const ProtoInvoice& whole = expected->second;
        if (group.entry_count > whole.entry_count ||
            (group.entry_count == whole.entry_count &&
             (!(group.duration == whole.duration) || !(group.cost == whole.cost) ||
              group.has_unpriced_entries != whole.has_unpriced_entries))) {
            problems.add("group " + group_text(group) + " for " + range_text(range) +
                         ", but the whole group is " + group_text(whole));
        }
        const auto descriptions = descriptions_.find(group.reference);
        if (descriptions == descriptions_.end()
                ? !group.description.empty()
                : !descriptions->second.contains(group.description)) {
            problems.add("group " + group_text(group) +
                         " has a description that no work package gives it");
        }
    }
    if (counted > in_range || (complete && counted != in_range)) {
        problems.add("the groups for " + range_text(range) + " count " + std::to_string(counted) +
                     " time entries, but the server has " + std::to_string(in_range));
    }
    return problems.take();
}

std::vector<std::string> ReferenceData::check_exact_proto_invoices(
    const std::vector<ProtoInvoice>& groups, const ExportRange& range) const {
    Problems problems;
    auto clean_groups = compute_proto_invoices(clean_->store, range);
    if (!clean_groups) throw std::runtime_error("clean proto invoices: " + clean_groups.error());
    const auto expected = by_reference(std::move(*clean_groups));
    const auto got = by_reference(groups);
    if (got.size() != groups.size()) problems.add("two groups share a reference");
    for (const auto& [reference, whole] : expected) {
        const auto found = got.find(reference);
        if (found == got.end()) {
            problems.add("missing group " + group_text(whole));
            continue;
        }
        const ProtoInvoice& group = found->second;
        const auto descriptions = descriptions_.find(reference);
        const bool description_ok = descriptions == descriptions_.end()
                                        ? group.description.empty()
                                        : descriptions->second.contains(group.description);
        if (group.entry_count != whole.entry_count || !(group.duration == whole.duration) ||
            !(group.cost == whole.cost) ||
            group.has_unpriced_entries != whole.has_unpriced_entries || !description_ok ||
            !(group.range == range)) {
            problems.add("group " + group_text(group) + ", expected " + group_text(whole));
        }
    }
    for (const auto& [reference, group] : got) {
        if (!expected.contains(reference)) problems.add("extra group " + group_text(group));
    }
    return problems.take();
}

std::vector<std::string> ReferenceData::check_store(const OpenProjectStore& store,
                                                    bool complete) const {
    Problems problems;
    const OpenProjectStore& clean = clean_->store;
    for (const auto& [id, entry] : store.time_entries) {
        const auto expected = clean.time_entries.find(id);
        if (expected == clean.time_entries.end()) {
            problems.add("time entry " + std::to_string(id) + " is not on the server");
        } else if (!(entry == expected->second)) {
            problems.add("time entry " + std::to_string(id) + " differs from the server's");
        } else if (entry.id != id) {
            problems.add("time entry " + std::to_string(entry.id) + " is stored under id " +
                         std::to_string(id));
        }
    }
    for (const auto& [key, work_package] : store.work_packages) {
        const auto expected = clean.work_packages.find(key);
        if (expected == clean.work_packages.end()) {
            problems.add("work package " + key + " is not on the server");
        } else if (!(work_package == expected->second)) {
            problems.add("work package " + key + " differs from the server's");
        } else if (key != "/api/v3/work_packages/" + std::to_string(work_package.id)) {
            problems.add("work package " + std::to_string(work_package.id) + " is stored under " +
                         key);
        }
    }
    for (const auto& [reference, description] : store.reference_descriptions) {
        const auto descriptions = descriptions_.find(reference);
        if (descriptions == descriptions_.end() || !descriptions->second.contains(description)) {
            problems.add("reference " + quoted(reference) + " has the description " +
                         quoted(description) + " that no work package gives it");
        }
    }
    size_t indexed = 0;
    std::set<uint64_t> indexed_ids;
    for (const auto& [day, ids] : store.time_entry_days) {
        for (const uint64_t id : ids) {
            ++indexed;
            const auto entry = store.time_entries.find(id);
            if (!indexed_ids.insert(id).second) {
                problems.add("time entry " + std::to_string(id) + " is indexed twice");
            } else if (entry == store.time_entries.end()) {
                problems.add("the day index names time entry " + std::to_string(id) +
                             ", which is not stored");
            } else if (entry->second.spent_on != day) {
                problems.add("time entry " + std::to_string(id) + " is indexed under " +
                             format_civil_date(day) + " but spent on " +
                             format_civil_date(entry->second.spent_on));
            }
        }
    }
    if (indexed != store.time_entries.size()) {
        problems.add("the day index holds " + std::to_string(indexed) + " ids for " +
                     std::to_string(store.time_entries.size()) + " time entries");
    }
    if (complete) {
        if (store.time_entries.size() != clean.time_entries.size()) {
            problems.add(std::to_string(store.time_entries.size()) + " time entries stored, " +
                         std::to_string(clean.time_entries.size()) + " on the server");
        }
        if (store.work_packages.size() != clean.work_packages.size()) {
            problems.add(std::to_string(store.work_packages.size()) + " work packages stored, " +
                         std::to_string(clean.work_packages.size()) + " on the server");
        }
    }
    return problems.take();
}

}  // namespace ferndocket::soak
