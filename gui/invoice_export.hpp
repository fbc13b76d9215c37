#pragma once
// Exporting selected proto invoices: for each one a new, numbered export directory under the base
// path with the XRechnung invoice file and its ".directory" metadata file.

#include "gui/proto_invoice.hpp"
#include "invoice/invoice.hpp"
#include "invoice/party_data.hpp"
#include "support/calendar.hpp"
#include "support/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket {

// The invoice for one proto invoice: one line with the row's whole hours, cost and the price per
// hour (cost / hours). Fails, with the reason, only when the price cannot be computed: when the
// duration has no whole seconds or the price does not fit a decimal.
[[nodiscard]] Expected<Invoice, std::string> build_invoice(const ProtoInvoice& row,
                                                           std::string number, PartyData seller,
                                                           PartyData buyer, CivilDate issue_date);

// Exports the rows named by `row_list`, in list order. Row numbers outside `rows` are skipped
// silently. Each exported row gets the first number whose directory does not exist yet. A row
// that cannot be exported gets one line on `errors` and the export goes on with the next row;
// what was written before stays.
void export_proto_invoices(std::span<const ProtoInvoice> rows, const std::vector<int32_t>& row_list,
                           const std::filesystem::path& base_path, const PartyData& buyer,
                           const PartyData& seller, std::string_view user_name, CivilDate today,
                           std::ostream& errors);

// The value of USER, or the reason why it cannot serve as the user name of an export.
[[nodiscard]] Expected<std::string, std::string> read_user_name();

// The export behind the proto-invoices table: the base path and the parties from CONFIG, the user
// name from USER, today's local date. Ends the process with status 1 when USER is not set or not
// valid Unicode, before anything is written.
void export_rows(std::span<const ProtoInvoice> rows, const std::vector<int32_t>& row_list);

}  // namespace ferndocket
