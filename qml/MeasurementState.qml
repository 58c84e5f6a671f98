import QtQuick 2.15
import Material 0.3
import StateStatusEnum 1.0

// One step tile of a measurement workflow bar.
Rectangle {
    id: tile

    property string iconName
    property int stateStatus: StateStatus.STATUS_NONE
    property var prevState: null
    property bool actionEnable: false
    property bool actionDisable: false
    property string hoverText: "none"
    property real progress: 0.0
    readonly property bool active: !actionDisable && progress === 0
                                    && (!prevState || prevState.stateStatus !== StateStatus.STATUS_NONE)
                                    && (stateStatus !== StateStatus.STATUS_COMPLETELY || actionEnable)
    readonly property bool hovered: mouseArea.containsMouse

    signal selected()
    // Clicked while not selectable: a page that can take the click later (after a step still
    // finishing) hears of it here.
    signal declined()

    implicitWidth: Units.dp(48)
    implicitHeight: Units.dp(48)
    radius: Units.dp(3)
    border.width: Units.dp(2)
    border.color: !active ? "transparent" : (hovered ? "gray" : "dimgray")
    color: {
        if (active && hovered) return "#ceed8b"
        if (progress > 0) return Theme.backgroundColor
        if (stateStatus === StateStatus.STATUS_COMPLETELY) return "yellowgreen"
        if (stateStatus === StateStatus.STATUS_PARTLY) return "yellow"
        return Theme.backgroundColor
    }
    Behavior on color { ColorAnimation { duration: 200 } }

    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: parent.border.width
        width: Math.max(0, Math.min(1, tile.progress)) * (parent.width - 2 * parent.border.width)
        radius: parent.radius
        color: "yellowgreen"
        opacity: 0.4
    }

    Icon {
        anchors.centerIn: parent
        name: tile.iconName
    }

    MouseArea {
        id: mouseArea
        objectName: tile.objectName !== "" ? tile.objectName + "MouseArea" : ""
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (tile.active)
                tile.selected()
            else
                tile.declined()
        }
    }

    Rectangle {
        visible: tile.hovered
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.top
        anchors.bottomMargin: Units.dp(30) - height
        width: hoverLabel.implicitWidth + Units.dp(12)
        height: hoverLabel.implicitHeight + Units.dp(8)
        z: 10
        color: "white"
        border.color: tile.active ? "gray" : "lightgray"
        radius: Units.dp(3)

        Label {
            id: hoverLabel
            anchors.centerIn: parent
            text: tile.hoverText
            textFormat: Text.PlainText
        }
    }
}
