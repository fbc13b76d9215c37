import QtQml
import org.kde.kirigami as Kirigami

// Settings of a PageRow's header bar (PageRow.globalToolBar).
QtObject {
    property int style: Kirigami.ApplicationHeaderStyle.Auto
}
