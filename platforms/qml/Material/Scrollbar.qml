import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls

// A scroll bar for a Flickable declared beside it (`flickableItem`), at its right
// edge (vertical) or bottom edge (horizontal).
Controls.ScrollBar {
    id: bar

    property Flickable flickableItem: null

    orientation: Qt.Vertical
    readonly property bool __vertical: orientation === Qt.Vertical
    visible: flickableItem !== null && size < 1.0
    active: flickableItem !== null && (flickableItem.moving || hovered || pressed)
    size: flickableItem === null ? 1.0
        : __vertical ? flickableItem.visibleArea.heightRatio : flickableItem.visibleArea.widthRatio
    position: flickableItem === null ? 0
        : __vertical ? flickableItem.visibleArea.yPosition : flickableItem.visibleArea.xPosition

    x: flickableItem === null ? 0 : __vertical ? flickableItem.x + flickableItem.width - width : flickableItem.x
    y: flickableItem === null ? 0 : __vertical ? flickableItem.y : flickableItem.y + flickableItem.height - height
    width: __vertical ? implicitWidth : (flickableItem ? flickableItem.width : 0)
    height: __vertical ? (flickableItem ? flickableItem.height : 0) : implicitHeight

    // Dragging the bar moves the flickable; its own position stays bound.
    onPositionChanged: {
        if (!pressed || flickableItem === null)
            return
        if (__vertical)
            flickableItem.contentY = position * flickableItem.contentHeight + flickableItem.originY
        else
            flickableItem.contentX = position * flickableItem.contentWidth + flickableItem.originX
    }
}
