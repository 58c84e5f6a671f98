import QtQuick 2.15
import Material 0.3

// One tab of a TabbedPage. Its content (children, `source` or `sourceComponent`) is
// created when the tab is first shown and kept afterwards.
Item {
    id: tab

    readonly property bool isMaterialTab: true
    property string title
    property string iconName
    property alias source: loader.source
    property alias sourceComponent: loader.sourceComponent
    readonly property alias item: loader.item
    property bool selected: false
    property int index: -1
    property bool __shown: false

    anchors.fill: parent
    visible: selected
    onSelectedChanged: if (selected) __shown = true

    Loader {
        id: loader
        anchors.fill: parent
        active: tab.selected || tab.__shown
    }
}
