import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A section with a header row that folds its content away.
Rectangle {
    id: collapser

    property alias headerItems: headerRow.data
    property string title
    property bool expanded: true
    property bool showHeader: true
    property bool showCloseButton: false
    property bool showExpandButton: true
    property bool animated: true
    property real collapsedHeight: header.height
    property real expandedHeight: content.childrenRect.height + header.height
    readonly property real forcedHeight: expanded ? expandedHeight + header.height : collapsedHeight
    default property alias contentData: content.data

    signal closeClicked()

    clip: true
    color: "transparent"
    implicitHeight: forcedHeight
    height: forcedHeight
    Layout.minimumHeight: collapsedHeight
    Layout.maximumHeight: forcedHeight > 0 ? forcedHeight : Number.POSITIVE_INFINITY
    Layout.preferredHeight: forcedHeight

    Behavior on height {
        enabled: collapser.animated
        NumberAnimation { duration: 200 }
    }

    onExpandedChanged: console.log("collapser " + title + " heights: collapsed " + collapsedHeight
                                   + ", expanded " + expandedHeight + ", forced " + forcedHeight)

    data: [
    Item {
        id: header
        visible: collapser.showHeader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: collapser.showHeader ? Units.dp(30) : 0

        Label {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: collapser.title
            color: Theme.accentColor
            style: "subheading"
            textFormat: Text.PlainText
        }
        Row {
            id: headerRow
            anchors.right: buttons.left
            anchors.verticalCenter: parent.verticalCenter
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: collapser.objectName !== "" ? collapser.objectName + "Expand" : ""
                visible: collapser.showExpandButton
                iconName: collapser.expanded ? "navigation/expand_less" : "navigation/expand_more"
                onClicked: collapser.expanded = !collapser.expanded
            }
            IconButton {
                visible: collapser.showCloseButton
                iconName: "navigation/close"
                onClicked: collapser.closeClicked()
            }
        }
    },

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
    }
    ]
}
