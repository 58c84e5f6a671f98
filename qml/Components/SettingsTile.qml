import QtQuick 2.15
import Material 0.3

// A captioned tile of a settings dialog.
Rectangle {
    id: tile

    property string caption
    default property alias tileContent: tileColumn.data

    width: Units.dp(230)
    height: Units.dp(90)
    border.color: Theme.light.dividerColor
    radius: Units.dp(2)

    data: [
    Label {
        id: captionLabel
        x: Units.dp(8)
        y: Units.dp(6)
        text: tile.caption
        style: "body2"
        color: Theme.accentColor
    },
    Column {
        id: tileColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: captionLabel.bottom
        anchors.margins: Units.dp(8)
        spacing: Units.dp(4)
    }
    ]
}
