#include "gui/proto_invoices.hpp"

#include "support/quoted.hpp"

#include <unordered_map>

namespace ferndocket {

Expected<std::vector<ProtoInvoice>, std::string> compute_proto_invoices(const OpenProjectStore& store,
                                                                        const ExportRange& range) {
    auto rows = collect_time_entry_rows(store, range);
    if (!rows) return Unexpected(std::move(rows).error());
    std::unordered_map<std::string, ProtoInvoice> groups;
    for (const TimeEntry& row : *rows) {
        auto [group, created] = groups.try_emplace(row.reference);
        ProtoInvoice& invoice = group->second;
        if (created) {
            const auto description = store.reference_descriptions.find(row.reference);
            if (description != store.reference_descriptions.end()) {
                invoice.description = description->second;
            }
            invoice.reference = row.reference;
            invoice.range = range;
        }
        invoice.entry_count += 1;
        const auto duration = checked_add(invoice.duration, row.duration);
        if (!duration) {
            return Unexpected("the time entries of reference " + quoted(row.reference) +
                              " add up to more seconds than 64 bits can hold");
        }
        invoice.duration = *duration;
        if (const auto cost = time_entry_cost(row)) {
            invoice.cost = invoice.cost + *cost;
        } else {
            invoice.has_unpriced_entries = true;
        }
    }
    std::vector<ProtoInvoice> result;
    result.reserve(groups.size());
    for (auto& [reference, invoice] : groups) result.push_back(std::move(invoice));
    return result;
}

}  // namespace ferndocket
