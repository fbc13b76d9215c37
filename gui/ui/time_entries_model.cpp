/*
 * Backs the time-entries table in two stages: worker answers replace the full entry list, and
 * refilter copies the entries whose reference is in the current filter into the rows the view
 * shows. A request goes out on construction and on each setQuery, each with a fresh cancellation
 * token, and answers whose token was cancelled are dropped. Setting a filter reruns refilter over
 * the kept entries without asking the worker.
 */
#include "gui/ui/time_entries_model.hpp"

#include "gui/cell_text.hpp"
#include "gui/ui/export_ranges_model.hpp"
#include "gui/worker_request.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>

namespace ferndocket {
namespace {

QString cell(const std::string& text) {
    return QString::fromStdString(text);
}

std::string cell_text(const TimeEntry& entry, int column) {
    switch (column) {
        case 0:
            return duration_cell_text(entry.duration);
        case 1:
            return optional_text_cell_text(entry.project);
        case 2:
            return entry.reference;
        case 3:
            return date_cell_text(entry.spent_on);
        case 4:
            return timestamp_cell_text(entry.created_at);
        case 5:
            return timestamp_cell_text(entry.updated_at);
        case 6:
            return optional_text_cell_text(entry.work_package_subject);
        case 7:
            return work_package_id_cell_text(entry.work_package_id);
        case 8:
            return optional_text_cell_text(entry.user);
        case 9:
            return optional_text_cell_text(entry.activity);
        case 10:
            // Columns 10 and 11 are empty without a rate; the cost is time_entry_cost, unrounded,
            // formatted as money.
            return entry.rate ? money_cell_text(entry.rate->hourly_rate) : std::string();
        case 11: {
            const auto cost = time_entry_cost(entry);
            return cost ? money_cell_text(*cost) : std::string();
        }
        default:
            return {};
    }
}

}  // namespace

bool passes_references_filter(const TimeEntriesModelState& state, const TimeEntry& entry) {
    // No filter lets every entry pass; an empty filter list lets none pass.
    if (!state.references_filter) return true;
    const auto& filter = *state.references_filter;
    return std::find(filter.begin(), filter.end(), entry.reference) != filter.end();
}

// reload has no query check here, so construction already sends a request whose range is none.
TimeEntriesModel::TimeEntriesModel(QObject*)
    : QAbstractTableModel(nullptr), guard_(static_cast<TimeEntriesReceiver*>(this), this) {
    reload();
}

TimeEntriesModel::~TimeEntriesModel() {
    // Before anything else goes: a worker thread may be posting to this model right now.
    guard_.clear();
}

int TimeEntriesModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;  // a flat table: cells have no children
    return static_cast<int>(state_.rows.size());
}

int TimeEntriesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TimeEntriesModel::data(const QModelIndex& index, int) const {
    const int64_t row = index.row();
    if (row < 0 || static_cast<uint64_t>(row) >= state_.rows.size()) return {};
    const int column = index.column();
    if (column < 0 || column >= kColumnCount) return {};
    return cell(cell_text(state_.rows[static_cast<size_t>(row)], column));
}

QHash<int, QByteArray> TimeEntriesModel::roleNames() const {
    return {{0, "display"}};
}

// An index naming no range still reloads, with the range set to none.
void TimeEntriesModel::setQuery(qint32 export_range_config_index) {
    state_.query = configured_export_range(export_range_config_index);
    reload();
}

void TimeEntriesModel::setReferencesFilter(QList<QString> references) {
    std::vector<std::string> filter;
    filter.reserve(static_cast<size_t>(references.size()));
    // A reference listed twice is kept twice; find still matches once per entry, so no row appears
    // twice.
    for (const QString& reference : references) filter.push_back(reference.toStdString());
    state_.references_filter = std::move(filter);
    refilter();
}

void TimeEntriesModel::finish_reload(TimeEntriesUpdate update) {
    std::cout << "Done reloading, updating model.\n" << std::flush;
    if (update.cancel_token.is_cancelled()) return;
    set_entries(std::move(update.rows));
}

void TimeEntriesModel::reload() {
    state_.cancel_token.cancel();
    state_.cancel_token = CancellationToken();
    send_worker_request(TimeEntriesRequest{state_.query, thread_handle(), state_.cancel_token});
}

// Two resets in a row: one around the entry swap, then refilter's around the row swap; between
// them the view still sees the old rows.
void TimeEntriesModel::set_entries(std::vector<TimeEntry> entries) {
    beginResetModel();
    state_.entries = std::move(entries);
    endResetModel();
    refilter();
}

void TimeEntriesModel::refilter() {
    // Rows are copies, so entries keep the full set for later filters.
    std::vector<TimeEntry> rows;
    beginResetModel();
    for (const TimeEntry& entry : state_.entries) {
        if (passes_references_filter(state_, entry)) rows.push_back(entry);
    }
    state_.rows = std::move(rows);
    endResetModel();
}

}  // namespace ferndocket
