/*
 * Sums an invoice's line costs, unrounded, into the total that both outputs print.
 */
#include "invoice/invoice.hpp"

namespace ferndocket {

InvoiceTotal invoice_total(const Invoice& invoice) {
    Decimal cost;
    for (const auto& line : invoice.lines) cost = cost + line.cost;
    return InvoiceTotal{.cost = cost, .payable_rounding = Decimal(), .payable_amount = cost};
}

}  // namespace ferndocket
