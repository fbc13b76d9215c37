import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami

// One page of a PageRow under its part of the header bar: the page's title and a button per
// visible action. A line on the left parts it from the page before it.
Item {
    id: column

    required property Item page
    // Pages the row created from a component are destroyed when popped.
    required property bool ownsPage
    property bool leading: true
    property bool headerShown: true
    property real headerHeight: 0
    readonly property Item pageArea: pageArea

    Rectangle {
        id: separator
        visible: !column.leading
        width: visible ? 1 : 0
        anchors {
            left: parent.left
            top: parent.top
            bottom: parent.bottom
        }
        color: Kirigami.Theme.separatorColor
    }

    QQC2.ToolBar {
        id: header
        objectName: "pageHeader"
        visible: column.headerShown
        height: visible ? column.headerHeight : 0
        anchors {
            left: separator.right
            right: parent.right
            top: parent.top
        }
        position: QQC2.ToolBar.Header
        clip: true
        topPadding: 0
        bottomPadding: 0
        leftPadding: Kirigami.Units.largeSpacing
        rightPadding: Kirigami.Units.smallSpacing

        RowLayout {
            anchors.fill: parent
            spacing: Kirigami.Units.smallSpacing

            QQC2.Label {
                objectName: "pageTitle"
                Layout.fillWidth: true
                Layout.minimumWidth: Kirigami.Units.gridUnit * 2
                text: column.page && column.page.title !== undefined ? column.page.title : ""
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                // Same font as the row's title metrics.
                font.pixelSize: Math.round(Kirigami.Units.gridUnit * 0.9)
                font.weight: Font.DemiBold
            }

            Repeater {
                model: column.page && column.page.actions !== undefined ? column.page.actions : []

                QQC2.ToolButton {
                    required property QtObject modelData

                    objectName: "pageAction"
                    action: modelData
                    // Plain Qt Quick actions have no `visible`; they are always shown.
                    visible: modelData.visible !== false
                    display: QQC2.AbstractButton.TextBesideIcon
                }
            }
        }
    }

    Item {
        id: pageArea
        anchors {
            left: separator.right
            right: parent.right
            top: header.bottom
            bottom: parent.bottom
        }
    }
}
