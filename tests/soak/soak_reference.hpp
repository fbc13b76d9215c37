#pragma once
// What a fault-free server answers, read once into a store of its own, and the checks of what the
// worker posted or stored during the soak against it.

#include "gui/model_updates.hpp"
#include "gui/open_project_store.hpp"
#include "gui/proto_invoice.hpp"
#include "gui/time_entry.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferndocket::soak {

// One row as text, every field: two rows are equal when their texts are.
[[nodiscard]] std::string row_text(const TimeEntry& row);
// Only the fields that come from the time entry itself, not from its work package.
[[nodiscard]] std::string row_entry_text(const TimeEntry& row);

// The complete answers of the server, fetched through the worker's own fetch operations.
class ReferenceData {
public:
    // `clean` must hold every time entry and every work package they name.
    explicit ReferenceData(SharedStore clean);

    [[nodiscard]] const OpenProjectStore& store() const { return clean_->store; }

    // Problems of rows posted for `range`: each row must be the complete row of a time entry of
    // the range, or that row without its work package's data (the fetch of the work package
    // failed or was cancelled). With `complete`, every time entry of the range must be there.
    [[nodiscard]] std::vector<std::string> check_rows(const std::vector<TimeEntry>& rows,
                                                      const std::optional<ExportRange>& range,
                                                      bool complete) const;
    // Problems of proto invoices posted for `range`: each group is the group of the complete
    // answer, or part of it when work packages are missing (their entries then count in the
    // group without reference). With `complete`, every time entry of the range is counted.
    [[nodiscard]] std::vector<std::string> check_proto_invoices(
        const std::vector<ProtoInvoice>& groups, const ExportRange& range, bool complete) const;
    // Problems when the groups differ in any way from those of the complete answer.
    [[nodiscard]] std::vector<std::string> check_exact_proto_invoices(
        const std::vector<ProtoInvoice>& groups, const ExportRange& range) const;

    // Problems of a store that the worker filled: every record in it must equal the server's
    // record under the same key, and its index by day must agree with its time entries. With
    // `complete`, it must hold every record of the server too.
    [[nodiscard]] std::vector<std::string> check_store(const OpenProjectStore& store,
                                                       bool complete) const;

private:
    // The two forms a row of one time entry may take: complete, or without its work package's
    // data (the rows of a request whose work-package fetches failed).
    struct RowForms {
        std::string complete;
        std::string without_work_package;
    };

    [[nodiscard]] size_t entries_in(const ExportRange& range) const;

    SharedStore clean_;
    // By the text of a row's time-entry fields; several for time entries that share them.
    std::map<std::string, std::vector<RowForms>> row_forms_;
    // The descriptions that the server's work packages give each accounting reference.
    std::map<std::string, std::set<std::string>> descriptions_;
};

}  // namespace ferndocket::soak
