#pragma once
// One exported invoice: its number and dates, the two parties and its lines, and the total that
// both output files print.

#include "invoice/party_data.hpp"
#include "support/calendar.hpp"
#include "support/decimal.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferndocket {

// The days invoiced, both included.
struct InvoicingPeriod {
    CivilDate start_date;
    CivilDate end_date;
};

// One line of an invoice: hours of work charged to an accounting reference.
struct InvoiceLine {
    std::string buyer_accounting_reference;
    std::optional<std::string> description;
    Decimal hours;
    Decimal cost;            // the line amount in euros
    Decimal item_net_price;  // euros per hour
};

// An invoice as it is rendered into the XML file and the metadata file.
struct Invoice {
    std::string number;
    CivilDate issue_date;
    std::optional<InvoicingPeriod> invoicing_period;
    std::optional<std::string> buyer_reference;  // carried along, printed by neither output
    std::optional<std::string> buyer_accounting_reference;
    PartyData seller;
    PartyData buyer;
    std::vector<InvoiceLine> lines;
};

// The sums of an invoice; computed from it whenever it is rendered.
struct InvoiceTotal {
    Decimal cost;
    Decimal payable_rounding;
    Decimal payable_amount;
};

// The line costs added in order, starting from zero without fractional digits, so that a single
// line's cost comes out with its own digits. Nothing is rounded.
[[nodiscard]] InvoiceTotal invoice_total(const Invoice& invoice);

}  // namespace ferndocket
