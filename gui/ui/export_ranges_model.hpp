#pragma once
// The configured export ranges as a list for the range selector; row i is the configured range i.

#include "gui/configuration.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <vector>

namespace ferndocket {

// The export range at `index` of CONFIG's list (read under its lock); none for an index outside
// the list, negative ones included, and when no configuration is stored.
[[nodiscard]] std::optional<ExportRange> configured_export_range(int32_t index);

// What the export-ranges model holds: its copy of the configured ranges.
struct ExportRangesModelState {
    std::vector<ExportRange> export_ranges;  // CONFIG's list at construction, in file order
};

// One row per configured export range, its text under role 1 ("text") only.
class ExportRangesModel : public QAbstractListModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(ExportRangesModel)

public:
    static constexpr int kTextRole = 1;

    // Copies CONFIG's export ranges; they never change afterwards.
    explicit ExportRangesModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    ExportRangesModelState state_;
};

}  // namespace ferndocket
