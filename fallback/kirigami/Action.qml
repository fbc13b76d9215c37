import QtQuick
import QtQuick.Controls as QQC2

// An action that a page offers in the header bar; an invisible action gets no button there.
QQC2.Action {
    property bool visible: true
}
