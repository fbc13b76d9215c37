import QtQuick
import QtQuick.Controls
import QtCore
import org.kde.kirigami as Kirigami

// One cell of a table: its text on a background by selection and row parity, the full text as a
// tool tip when it is cut, and the clicks that drive the table's selection.
Rectangle {
    id: cell

    required property int row
    required property var model
    required property bool selected
    // Without a selection model clicks select nothing.
    property var selectionModel
    // Called with the mouse event on a double click, when set.
    property var onDoubleClicked

    color: selected ? Kirigami.Theme.highlightColor
                    : (row % 2 === 0 ? Kirigami.Theme.backgroundColor
                                     : Kirigami.Theme.alternateBackgroundColor)
    implicitWidth: 100
    implicitHeight: 20

    HoverHandler {
        id: tableCellHover
    }

    ToolTip {
        visible: cell.model.display !== "" && (cell.model.extraInfo !== undefined || cellLabel.truncated)
                 && tableCellHover.hovered
        text: cell.model.extraInfo !== undefined ? cell.model.extraInfo + "\n" + cell.model.display
                                                 : cell.model.display
    }

    Label {
        id: cellLabel

        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        text: cell.model.display
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: Kirigami.Theme.textColor
    }

    MouseArea {
        anchors.fill: parent
        propagateComposedEvents: true

        onClicked: mouse => {
            if (!cell.selectionModel) {
                return;
            }
            const selModel = cell.selectionModel;
            const tableModel = selModel.model;
            const idx = tableModel.index(cell.row, 0);
            if (mouse.modifiers & Qt.ShiftModifier) {
                // Spans from the current row, which stays the anchor of later Shift-clicks.
                const anchor = selModel.currentIndex.row;
                const start = anchor >= 0 ? anchor : cell.row;
                const from = Math.min(start, cell.row);
                const to = Math.max(start, cell.row);
                selModel.select(idx, ItemSelectionModel.Clear);
                for (let r = from; r <= to; ++r) {
                    selModel.select(tableModel.index(r, 0),
                                    ItemSelectionModel.Select | ItemSelectionModel.Rows);
                }
            } else if (mouse.modifiers & Qt.ControlModifier) {
                selModel.select(idx, ItemSelectionModel.Toggle | ItemSelectionModel.Rows);
                selModel.setCurrentIndex(idx, ItemSelectionModel.NoUpdate);
            } else {
                selModel.select(idx, ItemSelectionModel.ClearAndSelect | ItemSelectionModel.Rows);
                selModel.setCurrentIndex(idx, ItemSelectionModel.Current);
            }
        }
        onDoubleClicked: mouse => {
            if (cell.onDoubleClicked) {
                cell.onDoubleClicked(mouse);
            }
        }
    }
}
