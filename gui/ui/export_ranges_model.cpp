/*
 * Exposes the configured export ranges to QML: the model copies CONFIG's list once under its
 * shared lock, and configured_export_range maps a selector row back to the range at that same
 * position in CONFIG.
 */
#include "gui/ui/export_ranges_model.hpp"

#include "gui/cell_text.hpp"

#include <mutex>
#include <shared_mutex>

namespace ferndocket {
namespace {

std::vector<ExportRange> configured_export_ranges() {
    std::shared_lock lock(CONFIG.lock);
    if (!CONFIG.value) return {};
    return CONFIG.value->export_range;
}

}  // namespace

std::optional<ExportRange> configured_export_range(int32_t index) {
    std::shared_lock lock(CONFIG.lock);
    if (!CONFIG.value || index < 0) return std::nullopt;
    const auto& ranges = CONFIG.value->export_range;
    // The index is known to be non-negative here, so the unsigned cast keeps its value for the
    // size comparison.
    if (static_cast<uint64_t>(index) >= ranges.size()) return std::nullopt;
    return ranges[static_cast<size_t>(index)];
}

ExportRangesModel::ExportRangesModel(QObject* parent)
    : QAbstractListModel(parent), state_{configured_export_ranges()} {}

int ExportRangesModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;  // a flat list: rows have no children
    return static_cast<int>(state_.export_ranges.size());
}

QVariant ExportRangesModel::data(const QModelIndex& index, int role) const {
    const int64_t row = index.row();
    if (row < 0 || static_cast<uint64_t>(row) >= state_.export_ranges.size()) return {};
    // Only role 1 carries text; the display role and every other role give an invalid QVariant.
    if (role != kTextRole) return {};
    return QString::fromStdString(
        export_range_text(state_.export_ranges[static_cast<size_t>(row)]));
}

QHash<int, QByteArray> ExportRangesModel::roleNames() const {
    return {{kTextRole, "text"}};
}

}  // namespace ferndocket
