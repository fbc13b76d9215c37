import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCore
import org.kde.kirigami as Kirigami
import de.oskelbrunn.ferndocket.gui 1.0

// The first page: an export-range selector over the proto invoices of the chosen range, whose
// selected rows filter the time entries and can be exported as invoices.
Kirigami.Page {
    id: page

    // The accounting references of the selected rows; replaced as a whole on every change.
    property var selectedReferences: []

    function showTimeEntries() {
        if (!mainPages.isTimeEntryPagePushed) {
            mainPages.push(timeEntriesPage);
            mainPages.isTimeEntryPagePushed = true;
        }
    }

    function selectedRowNumbers() {
        const indexes = selModel.selectedRows();
        const rows = [];
        for (let i = 0; i < indexes.length; ++i) {
            rows.push(indexes[i].row);
        }
        return rows;
    }

    title: "Ferndocket"
    padding: 0
    actions: [
        Kirigami.Action {
            icon.name: "go-next"
            text: "Zeitbuchungen anzeigen"
            visible: !mainPages.isTimeEntryPagePushed
            onTriggered: page.showTimeEntries()
        },
        Kirigami.Action {
            icon.name: "document-save"
            text: "Als Rechnung exportieren"
            enabled: mainTable.model.hasExportConfig && selModel.hasSelection
            onTriggered: mainTable.model.exportRows(page.selectedRowNumbers())
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.margins: Kirigami.Units.smallSpacing

            ComboBox {
                id: exportRangeSelect

                Layout.minimumWidth: 200
                model: ExportRangesModel {}
                onActivated: {
                    invoicesTableModel.setQuery(exportRangeSelect.currentIndex);
                    timeEntriesTableModel.setQuery(exportRangeSelect.currentIndex);
                }
            }
        }

        TableView {
            id: mainTable

            model: invoicesTableModel
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            selectionBehavior: TableView.SelectRows
            selectionModel: ItemSelectionModel {
                id: selModel

                model: mainTable.model
            }
            rowHeightProvider: function (row) {
                return Kirigami.Units.gridUnit * 1.5;
            }
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }
            ScrollBar.horizontal: ScrollBar {
                policy: ScrollBar.AsNeeded
            }
            delegate: TableCell {
                selectionModel: mainTable.selectionModel
                onDoubleClicked: function (mouse) {
                    if (mouse.modifiers & (Qt.ControlModifier | Qt.ShiftModifier)) {
                        return;
                    }
                    page.showTimeEntries();
                }
            }

            // Qt before 6.6 has no selection modes; its clicks go through TableCell anyway.
            Component.onCompleted: {
                if ("selectionMode" in mainTable) {
                    mainTable.selectionMode = TableView.ExtendedSelection;
                }
            }
        }

        // A reset leaves the selection model's indexes pointing at rows that are gone, and Qt 6.4
        // drops them without telling anyone: the export would stay enabled for nothing and the
        // time entries would stay filtered by the old rows. Clearing while the rows still exist
        // goes through the selection model, so that its change handler below runs once.
        Connections {
            target: selModel.model

            function onModelAboutToBeReset() {
                selModel.clear();
            }
        }

        Connections {
            target: selModel

            function onSelectionChanged() {
                page.selectedReferences =
                    mainTable.model.getReferencesForRows(page.selectedRowNumbers());
                console.log("new references: ", page.selectedReferences);
            }
        }
    }
}
