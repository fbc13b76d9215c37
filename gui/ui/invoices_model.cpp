/*
 * Backs the proto-invoices table: setQuery picks a configured range, reload cancels the previous
 * token and sends a request with a fresh one, and finish_reload replaces every row unless that
 * token was cancelled since. Cells are rendered to text per column, and row lists coming from QML
 * are bounds-checked before use.
 */
#include "gui/ui/invoices_model.hpp"

#include "gui/cell_text.hpp"
#include "gui/invoice_export.hpp"
#include "gui/ui/export_ranges_model.hpp"
#include "gui/worker_request.hpp"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace ferndocket {
namespace {

bool configuration_has_export_table() {
    std::shared_lock lock(CONFIG.lock);
    return CONFIG.value && CONFIG.value->export_.has_value();
}

// Columns are unpriced marker, duration, description, reference, entry count and cost; any other
// column gives empty text.
std::string cell_text(const ProtoInvoice& row, int column) {
    switch (column) {
        case 0:
            return unpriced_marker_cell_text(row.has_unpriced_entries);
        case 1:
            return duration_cell_text(row.duration);
        case 2:
            return row.description;
        case 3:
            return row.reference;
        case 4:
            return unsigned_cell_text(row.entry_count);
        case 5:
            return money_cell_text(row.cost);
        default:
            return {};
    }
}

}  // namespace

// The parent argument is ignored and the QObject parent is nullptr; the guard gets this object as
// its ProtoInvoicesReceiver, and thread_handle comes from it.
InvoicesModel::InvoicesModel(QObject*)
    : QAbstractTableModel(nullptr), guard_(static_cast<ProtoInvoicesReceiver*>(this), this) {
    // Read only here, so later configuration changes leave it as it was.
    state_.has_export_config = configuration_has_export_table();
    reload();
}

InvoicesModel::~InvoicesModel() {
    // Before anything else goes: a worker thread may be posting to this model right now.
    guard_.clear();
}

int InvoicesModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;  // a flat table: cells have no children
    return static_cast<int>(state_.rows.size());
}

int InvoicesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant InvoicesModel::data(const QModelIndex& index, int) const {
    const int64_t row = index.row();
    if (row < 0 || static_cast<uint64_t>(row) >= state_.rows.size()) return {};
    const int column = index.column();
    if (column < 0 || column >= kColumnCount) return {};
    return QString::fromStdString(cell_text(state_.rows[static_cast<size_t>(row)], column));
}

QHash<int, QByteArray> InvoicesModel::roleNames() const {
    return {{0, "display"}};
}

// An index naming no range sets the query to none, and reload then sends nothing, so the rows of
// the earlier range stay shown.
void InvoicesModel::setQuery(qint32 export_range_config_index) {
    state_.query = configured_export_range(export_range_config_index);
    reload();
}

QList<QString> InvoicesModel::getReferencesForRows(QList<qint32> row_list) const {
    QList<QString> references;
    for (const qint32 row : row_list) {
        if (row < 0 || static_cast<size_t>(row) >= state_.rows.size()) continue;
        references.push_back(
            QString::fromStdString(state_.rows[static_cast<size_t>(row)].reference));
    }
    return references;
}

void InvoicesModel::exportRows(QList<qint32> row_list) const {
    export_rows(state_.rows, std::vector<int32_t>(row_list.begin(), row_list.end()));
}

void InvoicesModel::finish_reload(ProtoInvoicesUpdate update) {
    std::cout << "Done reloading, updating model.\n" << std::flush;
    // A later reload cancelled this token, so these rows belong to a superseded range.
    if (update.cancel_token.is_cancelled()) return;
    beginResetModel();
    state_.rows = std::move(update.rows);
    endResetModel();
}

void InvoicesModel::reload() {
    if (!state_.query) return;
    // Cancelling first means an answer still in flight for the old token is dropped in
    // finish_reload.
    state_.cancel_token.cancel();
    state_.cancel_token = CancellationToken();
    send_worker_request(ProtoInvoicesRequest{thread_handle(), *state_.query, state_.cancel_token});
}

}  // namespace ferndocket
