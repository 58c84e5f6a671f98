import QtQuick 2.15
import QtGraphicalEffects 1.12
import Material 0.3

// An icon by "category/name". An unknown name shows a framed question mark, so a
// wrong name is visible on screen.
Item {
    id: icon

    property string name
    property color color: Theme.light.iconColor
    property real size: Units.dp(24)
    readonly property var __entry: IconCatalog.lookup(name)
    readonly property bool valid: __entry.kind === "glyph" || __entry.kind === "svg"

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        visible: icon.__entry.kind === "glyph"
        text: visible ? icon.__entry.text : ""
        font.family: IconCatalog.fontFamily
        font.pixelSize: icon.size
        color: icon.color
        renderType: Text.QtRendering
    }

    Image {
        id: picture
        anchors.fill: parent
        visible: false
        source: icon.__entry.kind === "svg" ? icon.__entry.source : ""
        sourceSize.width: Math.max(1, Math.ceil(icon.size))
        sourceSize.height: Math.max(1, Math.ceil(icon.size))
        smooth: true
    }

    ColorOverlay {
        anchors.fill: picture
        visible: icon.__entry.kind === "svg"
        source: picture
        color: icon.color
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: icon.size / 12
        visible: icon.__entry.kind === "missing"
        color: "transparent"
        border.color: icon.color
        border.width: Math.max(1, icon.size / 16)
        radius: icon.size / 8

        Text {
            anchors.centerIn: parent
            text: "?"
            font.pixelSize: icon.size * 0.6
            font.bold: true
            color: icon.color
        }
    }
}
