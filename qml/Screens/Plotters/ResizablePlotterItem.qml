import QtQuick 2.15
import Material 0.3

// The frame of a plot on the plot page: a card with a title, an expand and a close button and
// a drag handle at the bottom edge that changes its height. Closing destroys the plot, which
// then unregisters itself from the page.
Card {
    id: frame

    property int sampleNumber: 0
    property var modelEntry: null
    property var measurementObject: null
    property string deviceSerial: modelEntry && modelEntry.deviceSerials
                                  ? String(modelEntry.deviceSerials[modelEntry.selectedDevice !== undefined
                                                                    ? modelEntry.selectedDevice : 0])
                                  : ""
    property bool showTitle: true
    property string title: ""
    property bool showHeader: true
    property bool showCloseButton: true
    property bool showExpandButton: true
    property bool expanded: true
    property real plotHeight: Units.dp(260)
    // Set when the plot is closed on purpose (its close button or the page); a plot destroyed
    // with its page or window keeps its place in the saved plot set.
    property bool closing: false
    // The chart (or scene) of the plot; set by each plot.
    property var plotter: null
    default property alias plotContent: contentArea.data

    readonly property var __page: typeof plotterController !== "undefined" ? plotterController : null

    width: parent ? parent.width : Units.dp(600)
    height: header.height + (expanded ? plotHeight + handle.height : 0)
    clip: true

    Component.onDestruction: {
        if (__page)
            __page.unRegisterPlotter(frame)
    }

    Item {
        id: header
        visible: frame.showHeader
        width: parent.width
        height: frame.showHeader ? Units.dp(36) : 0

        Label {
            anchors.left: parent.left
            anchors.leftMargin: Units.dp(12)
            anchors.right: buttons.left
            anchors.verticalCenter: parent.verticalCenter
            text: frame.title
            visible: frame.showTitle
            elide: Text.ElideRight
            style: "subheading"
            color: Theme.accentColor
            textFormat: Text.PlainText
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: "plotExpandButton"
                visible: frame.showExpandButton
                iconName: frame.expanded ? "navigation/expand_less" : "navigation/expand_more"
                onClicked: frame.expanded = !frame.expanded
            }
            IconButton {
                objectName: "plotCloseButton"
                visible: frame.showCloseButton
                iconName: "navigation/close"
                onClicked: {
                    frame.closing = true
                    frame.destroy()
                }
            }
        }
    }

    Item {
        id: contentArea
        visible: frame.expanded
        anchors.top: header.bottom
        width: parent.width
        height: frame.expanded ? frame.plotHeight : 0
    }

    MouseArea {
        id: handle
        visible: frame.expanded
        anchors.top: contentArea.bottom
        width: parent.width
        height: Units.dp(6)
        cursorShape: Qt.SizeVerCursor
        property real startY: 0
        onPressed: startY = mouse.y
        onPositionChanged: frame.plotHeight = Math.max(Units.dp(120), frame.plotHeight + mouse.y - startY)
    }
}
