import QtQuick
import QtQuick.Controls
import org.kde.kirigami as Kirigami

Kirigami.ApplicationWindow {
    id: window

    property bool saveEnabled: false
    property int saveCount: 0
    readonly property color textColor: Kirigami.Theme.textColor
    readonly property color backgroundColor: Kirigami.Theme.backgroundColor
    readonly property color alternateBackgroundColor: Kirigami.Theme.alternateBackgroundColor
    readonly property color highlightColor: Kirigami.Theme.highlightColor
    readonly property int gridUnit: Kirigami.Units.gridUnit
    readonly property alias pages: pages

    minimumWidth: 900
    minimumHeight: 500
    width: 1280
    height: 720
    visible: true
    title: "Pages"

    Kirigami.PageRow {
        id: pages

        property bool isDetailsPagePushed: false

        anchors.fill: parent
        globalToolBar.style: Kirigami.ApplicationHeaderStyle.Auto

        initialPage: Kirigami.Page {
            objectName: "overviewPage"
            title: "Übersicht"
            padding: 0
            actions: [
                Kirigami.Action {
                    icon.name: "go-next"
                    text: "Details anzeigen"
                    visible: !pages.isDetailsPagePushed
                    onTriggered: {
                        pages.push(detailsPage);
                        pages.isDetailsPagePushed = true;
                    }
                },
                Kirigami.Action {
                    icon.name: "edit-delete"
                    text: "Verborgen"
                    visible: false
                },
                Kirigami.Action {
                    icon.name: "document-save"
                    text: "Speichern"
                    enabled: window.saveEnabled
                    onTriggered: window.saveCount += 1
                }
            ]

            Rectangle {
                objectName: "overviewContent"
                anchors.fill: parent
                color: Kirigami.Theme.backgroundColor
            }
        }

        Component {
            id: detailsPage

            Kirigami.Page {
                objectName: "detailsPage"
                title: "Details"
                padding: 0
                actions: [
                    Kirigami.Action {
                        icon.name: "go-previous"
                        text: "Details ausblenden"
                        onTriggered: {
                            pages.pop();
                            pages.isDetailsPagePushed = false;
                        }
                    }
                ]

                Rectangle {
                    objectName: "detailsContent"
                    anchors.fill: parent
                    color: Kirigami.Theme.alternateBackgroundColor
                }
            }
        }
    }
}
