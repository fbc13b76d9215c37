import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import QtCore
import org.kde.kirigami as Kirigami
import de.oskelbrunn.ferndocket.gui 1.0

// The main window: the two table models that both pages share, and a page row that starts with
// the proto invoices and shows the time entries of the selected ones beside them on request.
Kirigami.ApplicationWindow {
    minimumWidth: 900
    minimumHeight: 500
    width: 1280
    height: 720
    visible: true
    title: "Ferndocket"

    InvoicesModel {
        id: invoicesTableModel
    }

    TimeEntriesModel {
        id: timeEntriesTableModel
    }

    Kirigami.PageRow {
        id: mainPages

        property bool isTimeEntryPagePushed: false

        anchors.fill: parent
        globalToolBar.style: Kirigami.ApplicationHeaderStyle.Auto

        initialPage: ProtoInvoicesPage {
            id: protoInvoicesPage

            // Also runs for the initial empty list, so the time entries are filtered from the
            // start and never shown unfiltered.
            onSelectedReferencesChanged: {
                timeEntriesTableModel.setReferencesFilter(protoInvoicesPage.selectedReferences);
            }
        }

        Component {
            id: timeEntriesPage

            Kirigami.Page {
                title: "Zeitbuchungen"
                padding: 0
                actions: [
                    Kirigami.Action {
                        icon.name: "go-previous"
                        text: "Zeitbuchungen ausblenden"
                        onTriggered: {
                            mainPages.pop();
                            mainPages.isTimeEntryPagePushed = false;
                        }
                    }
                ]

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    TableView {
                        id: timeEntriesTable

                        model: timeEntriesTableModel
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        rowHeightProvider: function (row) {
                            return Kirigami.Units.gridUnit * 1.5;
                        }
                        ScrollBar.vertical: ScrollBar {
                            policy: ScrollBar.AlwaysOn
                        }
                        ScrollBar.horizontal: ScrollBar {
                            policy: ScrollBar.AsNeeded
                        }
                        delegate: TableCell {}
                    }
                }
            }
        }
    }
}
