#pragma once
// The table behind the proto-invoices page: the proto invoices of the chosen export range, the
// references of selected rows, and the export of selected rows as invoices.

#include "gui/configuration.hpp"
#include "gui/model_thread_handle.hpp"
#include "gui/model_updates.hpp"
#include "gui/proto_invoice.hpp"
#include "support/cancellation_token.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace ferndocket {

// What the proto-invoices model holds between updates.
struct InvoicesModelState {
    std::vector<ProtoInvoice> rows;  // in the order of the last update applied
    CancellationToken cancel_token;  // the newest request's
    std::optional<ExportRange> query;
    bool has_export_config = false;  // whether CONFIG had an export table at construction
};

// Six text columns per proto invoice; asks the worker once an export range is chosen.
class InvoicesModel : public QAbstractTableModel, public ProtoInvoicesReceiver {
    Q_OBJECT
    QML_NAMED_ELEMENT(InvoicesModel)
    Q_PROPERTY(bool hasExportConfig READ hasExportConfig NOTIFY hasExportConfigChanged)

public:
    static constexpr int kColumnCount = 6;

    // Sends nothing until an export range is chosen.
    explicit InvoicesModel(QObject* parent = nullptr);
    ~InvoicesModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cell's text for every role; an invalid QVariant outside the table.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Chooses the configured export range at that position and reloads; an index naming no range
    // clears the choice and sends nothing.
    Q_INVOKABLE void setQuery(qint32 export_range_config_index);
    // The references of the listed rows, in list order; rows that do not exist are skipped.
    Q_INVOKABLE QList<QString> getReferencesForRows(QList<qint32> row_list) const;
    // Exports the listed rows as invoices, synchronously.
    Q_INVOKABLE void exportRows(QList<qint32> row_list) const;

    [[nodiscard]] bool hasExportConfig() const { return state_.has_export_config; }

    [[nodiscard]] ProtoInvoicesModelHandle thread_handle() const { return guard_.thread_handle(); }
    [[nodiscard]] const InvoicesModelState& state() const { return state_; }

    // An answer of the worker, run on this model's thread; answers of stale requests are dropped.
    void finish_reload(ProtoInvoicesUpdate update) override;

signals:
    void hasExportConfigChanged();

private:
    void reload();

    InvoicesModelState state_;
    ModelGuard<ProtoInvoicesReceiver> guard_;
};

}  // namespace ferndocket
