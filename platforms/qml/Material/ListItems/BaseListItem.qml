import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// The clickable row under every list item: press and hover tint, selection tint and
// an optional divider at the bottom. A non-interactive row emits no clicks.
Controls.Control {
    id: listItem

    property string text
    property bool selected: false
    property bool interactive: true
    property bool showDivider: false
    property real dividerInset: 0
    property real margins: Units.dp(16)
    readonly property alias pressed: mouse.pressed

    signal clicked()
    signal pressAndHold()

    hoverEnabled: interactive
    padding: 0
    leftPadding: margins
    rightPadding: margins
    width: parent ? parent.width : implicitWidth
    implicitWidth: Units.dp(280)

    background: Rectangle {
        color: listItem.selected ? Theme.alpha(Theme.light.textColor, 0.10)
             : listItem.interactive && mouse.pressed ? Theme.alpha(Theme.light.textColor, 0.14)
             : listItem.interactive && listItem.hovered ? Theme.alpha(Theme.light.textColor, 0.05)
             : "transparent"

        Rectangle {
            visible: listItem.showDivider
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.leftMargin: listItem.dividerInset
            anchors.right: parent.right
            height: 1
            color: Theme.light.dividerColor
        }
    }

    MouseArea {
        id: mouse
        // Below the row's content, so buttons inside it get their own clicks.
        z: -1
        parent: listItem
        anchors.fill: parent
        enabled: listItem.interactive && listItem.enabled
        onClicked: listItem.clicked()
        onPressAndHold: listItem.pressAndHold()
    }
}
