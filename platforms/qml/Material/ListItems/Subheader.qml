import QtQuick 2.15
import Material 0.3

// A section heading inside a list.
BaseListItem {
    id: listItem

    property color textColor: Theme.light.subTextColor
    property string style: "body2"

    interactive: false
    implicitHeight: Units.dp(48)

    contentItem: Label {
        objectName: "listItemText"
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        text: listItem.text
        style: listItem.style
        color: listItem.textColor
        elide: Text.ElideRight
    }
}
