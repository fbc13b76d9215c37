import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Templates as T
import org.kde.kirigami as Kirigami

// A page of a PageRow: its title and actions are shown in the row's header bar, its content
// children fill the page below it.
QQC2.Page {
    property list<T.Action> actions

    padding: Kirigami.Units.largeSpacing
}
