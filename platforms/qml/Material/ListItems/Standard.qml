import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A one-line list row: an icon (`iconName`) or any `action` item at the left, the text
// (or any `content` item in its place), an optional `valueText` and a `secondaryItem`
// at the right.
BaseListItem {
    id: listItem

    property string iconName
    property color iconColor: selected ? Theme.primaryColor : Theme.light.iconColor
    property Item action: null
    property Item content: null
    property Item secondaryItem: null
    property string valueText
    property color textColor: selected ? Theme.primaryColor : Theme.light.textColor
    property string textStyle: "subheading"
    property alias itemLabel: label
    property alias itemValueLabel: valueLabel

    implicitHeight: Math.max(Units.dp(48), row.implicitHeight + Units.dp(8))
    dividerInset: actionArea.visible ? Units.dp(72) : 0

    onActionChanged: if (action) action.parent = actionArea
    onContentChanged: if (content) content.parent = contentArea
    onSecondaryItemChanged: if (secondaryItem) secondaryItem.parent = secondaryArea

    contentItem: RowLayout {
        id: row
        spacing: Units.dp(16)

        Item {
            id: actionArea
            Layout.preferredWidth: Units.dp(40)
            Layout.preferredHeight: Units.dp(40)
            Layout.alignment: Qt.AlignVCenter
            visible: listItem.action !== null || listItem.iconName !== ""

            Icon {
                anchors.centerIn: parent
                visible: listItem.action === null && listItem.iconName !== ""
                name: listItem.iconName
                color: listItem.iconColor
            }
        }

        Item {
            id: contentArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: label.implicitHeight
            implicitHeight: listItem.content ? listItem.content.implicitHeight : label.implicitHeight

            Label {
                id: label
                objectName: "listItemText"
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: listItem.content === null
                text: listItem.text
                style: listItem.textStyle
                color: listItem.textColor
                elide: Text.ElideRight
            }
        }

        Label {
            id: valueLabel
            objectName: "listItemValue"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignVCenter
            visible: listItem.valueText !== ""
            text: listItem.valueText
            style: "body1"
            color: Theme.light.subTextColor
        }

        Item {
            id: secondaryArea
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: childrenRect.width
            Layout.preferredHeight: childrenRect.height
            visible: listItem.secondaryItem !== null
        }
    }
}
