#include "gui/proto_invoices.hpp"

#include "support/quoted.hpp"

#include <string_view>
#include <unordered_map>

namespace ferndocket {

Expected<std::vector<ProtoInvoice>, std::string> compute_proto_invoices(const OpenProjectStore& store,
                                                                        const ExportRange& range) {
    // The rows themselves are not built: a group needs only each entry's reference, duration and
    // cost, and the entries of one reference share their rate, so reference and rate are worked
    // out once per work-package link and the cost once per rate and duration. The store's entries
    // share equal links, so a link's address finds its pricing (an equal link at another address
    // only costs another lookup). The entries are visited in the order in which the rows are
    // built, groups are made and sums added in that order, so the result is the one that
    // grouping the rows gives. So is the error: a row that cannot be built is reported before a
    // sum that overflowed at an earlier row.
    struct Pricing {
        ProtoInvoice* group = nullptr;
        TimeEntry priced;  // the reference and its rate; the duration is set per cost
        std::unordered_map<int64_t, std::optional<Decimal>> costs;  // by whole seconds
    };
    std::unordered_map<std::string, ProtoInvoice> groups;
    std::unordered_map<std::string, Pricing> pricings;  // by reference
    std::unordered_map<const OpenProjectLink*, Pricing*> by_link;
    Pricing* unlinked = nullptr;
    std::optional<std::string> sum_error;

    const auto pricing_of = [&](std::string reference) {
        auto [pricing, created] = pricings.try_emplace(reference);
        if (created) {
            auto [group, made] = groups.try_emplace(reference);
            ProtoInvoice& invoice = group->second;
            if (made) {
                const auto description = store.reference_descriptions.find(reference);
                if (description != store.reference_descriptions.end()) {
                    invoice.description = description->second;
                }
                invoice.reference = reference;
                invoice.range = range;
            }
            pricing->second.group = &invoice;
            pricing->second.priced.reference = std::move(reference);
            if (store.rate_rules) {
                pricing->second.priced.rate =
                    rate_for_reference(*store.rate_rules, pricing->second.priced);
            }
        }
        return &pricing->second;
    };

    const std::vector<const OpenProjectTimeEntry*> entries = time_entries_in(store, range);
    for (size_t index = 0; index < entries.size(); ++index) {
        prefetch_ahead(entries, index);
        const OpenProjectTimeEntry* entry = entries[index];
        const auto href = work_package_href(*entry);
        if (!href) return Unexpected(href.error());
        const auto duration = row_duration(*entry);
        if (!duration) return Unexpected(duration.error());
        if (sum_error) continue;

        Pricing* pricing = nullptr;
        if (*href) {
            auto [known, inserted] = by_link.try_emplace(&**entry->_links.work_package, nullptr);
            if (inserted) {
                const OpenProjectWorkPackage* work_package = find_work_package(**href, store);
                known->second = pricing_of(
                    work_package != nullptr ? work_package_reference(*work_package, store) : "");
            }
            pricing = known->second;
        } else {
            if (unlinked == nullptr) unlinked = pricing_of("");
            pricing = unlinked;
        }

        ProtoInvoice& invoice = *pricing->group;
        invoice.entry_count += 1;
        const auto sum = checked_add(invoice.duration, *duration);
        if (!sum) {
            sum_error = "the time entries of reference " + ferndocket::quoted(invoice.reference) +
                        " add up to more seconds than 64 bits can hold";
            continue;
        }
        invoice.duration = *sum;
        auto [cost, fresh] = pricing->costs.try_emplace(duration->seconds);
        if (fresh) {
            pricing->priced.duration = *duration;
            cost->second = time_entry_cost(pricing->priced);
        }
        if (cost->second) {
            invoice.cost = invoice.cost + *cost->second;
        } else {
            invoice.has_unpriced_entries = true;
        }
    }
    if (sum_error) return Unexpected(std::move(*sum_error));

    std::vector<ProtoInvoice> result;
    result.reserve(groups.size());
    for (auto& [reference, invoice] : groups) result.push_back(std::move(invoice));
    return result;
}

}  // namespace ferndocket
