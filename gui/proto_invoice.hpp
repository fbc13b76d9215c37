#pragma once
// One row of the proto-invoices table: the time entries of one export range that share an
// accounting reference, with their summed duration and cost.

#include "gui/configuration.hpp"
#include "support/calendar.hpp"
#include "support/decimal.hpp"

#include <cstdint>
#include <string>

namespace ferndocket {

struct ProtoInvoice {
    std::string description;
    std::string reference;
    SignedDuration duration;
    Decimal cost;
    ExportRange range;
    uint32_t entry_count = 0;
    bool has_unpriced_entries = false;
};

}  // namespace ferndocket
