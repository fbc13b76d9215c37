import QtQuick
import QtQuick.Controls as QQC2
import org.kde.kirigami as Kirigami

// Pages side by side, each the same share of the width, with a header bar above them that shows
// each page's title and actions. push() adds a page on the right, pop() takes the last one away.
Item {
    id: root

    // The first page: an item or a component.
    property var initialPage: null
    readonly property PageRowGlobalToolBar globalToolBar: PageRowGlobalToolBar {}

    readonly property int depth: internal.columns.length
    readonly property Item currentItem: depth > 0 ? internal.columns[depth - 1].page : null
    readonly property var items: internal.columns.map(column => column.page)

    // Adds `page` (an item, or a component to create it from with `properties`) as the last page
    // and returns it. An item that already is on the row stays where it is.
    function push(page, properties) {
        if (!page) {
            return null;
        }
        let item = page;
        let owned = false;
        if (typeof page.createObject === "function") {
            item = page.createObject(root, properties || {});
            if (!item) {
                return null;
            }
            owned = true;
        } else {
            if (items.indexOf(page) >= 0) {
                return page;
            }
            for (const name in properties || {}) {
                item[name] = properties[name];
            }
        }
        const column = columnComponent.createObject(root, {
            page: item,
            ownsPage: owned,
            columnIndex: internal.columns.length
        });
        item.parent = column.pageArea;
        item.anchors.fill = column.pageArea;
        item.visible = true;
        internal.columns = internal.columns.concat([column]);
        item.forceActiveFocus();
        return item;
    }

    // Takes the last page away. A page that the row created is destroyed; any other page is
    // returned. The first page always stays: with only that page left nothing happens.
    function pop() {
        const columns = internal.columns;
        if (columns.length <= 1) {
            return null;
        }
        internal.columns = columns.slice(0, columns.length - 1);
        return internal.release(columns[columns.length - 1]);
    }

    // Takes all pages away.
    function clear() {
        const columns = internal.columns;
        internal.columns = [];
        for (let i = columns.length - 1; i >= 0; --i) {
            internal.release(columns[i]);
        }
    }

    Component.onCompleted: {
        internal.completed = true;
        push(initialPage);
    }
    onInitialPageChanged: {
        if (internal.completed) {
            clear();
            push(initialPage);
        }
    }

    QtObject {
        id: internal

        property var columns: []
        property bool completed: false

        readonly property bool headerShown:
            root.globalToolBar.style !== Kirigami.ApplicationHeaderStyle.None
        // Every part of the header bar has this height, whether or not its page has actions.
        readonly property real headerHeight:
            Math.ceil(Math.max(buttonMetrics.implicitHeight, titleMetrics.implicitHeight))
            + 2 * Kirigami.Units.smallSpacing

        function release(column) {
            const item = column.page;
            item.anchors.fill = undefined;
            item.parent = null;
            column.visible = false;
            column.destroy();
            if (column.ownsPage) {
                item.destroy();
                return null;
            }
            return item;
        }
    }

    Component {
        id: columnComponent

        PageColumn {
            // Columns are only added and taken away at the end, so their index stays.
            required property int columnIndex
            readonly property real share: Math.floor(root.width / Math.max(1, root.depth))

            leading: columnIndex === 0
            x: columnIndex * share
            y: 0
            width: columnIndex === root.depth - 1 ? root.width - x : share
            height: root.height
            headerShown: internal.headerShown
            headerHeight: internal.headerHeight
        }
    }

    QQC2.ToolButton {
        id: buttonMetrics
        visible: false
        text: "M"
        icon.name: "go-next"
        display: QQC2.AbstractButton.TextBesideIcon
    }
    QQC2.Label {
        id: titleMetrics
        visible: false
        text: "M"
        font.pixelSize: Math.round(Kirigami.Units.gridUnit * 0.9)
        font.weight: Font.DemiBold
    }
}
