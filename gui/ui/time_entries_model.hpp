#pragma once
// The table behind the time-entries page: the time entries of the chosen export range, narrowed
// to the accounting references of the selected proto invoices.

#include "gui/configuration.hpp"
#include "gui/model_thread_handle.hpp"
#include "gui/model_updates.hpp"
#include "gui/time_entry.hpp"
#include "support/cancellation_token.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace ferndocket {

// What the time-entries model holds between updates.
struct TimeEntriesModelState {
    std::vector<TimeEntry> entries;  // every row of the last update applied
    std::vector<TimeEntry> rows;     // the entries that pass the filter: what the view shows
    // Absent: every entry is shown; present: only entries whose reference is listed.
    std::optional<std::vector<std::string>> references_filter;
    CancellationToken cancel_token;  // the newest request's
    std::optional<ExportRange> query;
};

// Whether `entry` is shown under the state's filter; references compare byte for byte.
[[nodiscard]] bool passes_references_filter(const TimeEntriesModelState& state,
                                            const TimeEntry& entry);

// Twelve text columns per time entry; asks the worker for a range's entries on every query.
class TimeEntriesModel : public QAbstractTableModel, public TimeEntriesReceiver {
    Q_OBJECT
    QML_NAMED_ELEMENT(TimeEntriesModel)

public:
    static constexpr int kColumnCount = 12;

    // Sends the first request, without an export range, right away.
    explicit TimeEntriesModel(QObject* parent = nullptr);
    ~TimeEntriesModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cell's text for every role; an invalid QVariant outside the table.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Chooses the configured export range at that position (none for any other index) and
    // reloads.
    Q_INVOKABLE void setQuery(qint32 export_range_config_index);
    // Shows only the entries of these references from now on, also for later updates.
    Q_INVOKABLE void setReferencesFilter(QList<QString> references);

    [[nodiscard]] TimeEntriesModelHandle thread_handle() const { return guard_.thread_handle(); }
    [[nodiscard]] const TimeEntriesModelState& state() const { return state_; }

    // An answer of the worker, run on this model's thread; answers of stale requests are dropped.
    void finish_reload(TimeEntriesUpdate update) override;

private:
    void reload();
    void set_entries(std::vector<TimeEntry> entries);
    void refilter();

    TimeEntriesModelState state_;
    ModelGuard<TimeEntriesReceiver> guard_;
};

}  // namespace ferndocket
