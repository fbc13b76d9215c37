#pragma once
// Grouping the rows of an export range into proto invoices, one per accounting reference.

#include "gui/open_project_store.hpp"
#include "gui/proto_invoice.hpp"
#include "support/expected.hpp"

#include <string>
#include <vector>

namespace ferndocket {

// The groups in no particular order. Fails when a row cannot be built or a duration sum leaves
// the 64-bit range. Call with the store's read lock held.
[[nodiscard]] Expected<std::vector<ProtoInvoice>, std::string> compute_proto_invoices(
    const OpenProjectStore& store, const ExportRange& range);

}  // namespace ferndocket
