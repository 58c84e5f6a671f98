import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A two-line list row: `text` and a smaller `subText` under it, with the same slots as
// Standard (icon or action left, value text and secondary item right).
BaseListItem {
    id: listItem

    property string subText
    property int maximumLineCount: 2
    property string iconName
    property color iconColor: selected ? Theme.primaryColor : Theme.light.iconColor
    property Item action: null
    property Item content: null
    property Item secondaryItem: null
    property string valueText
    property color textColor: selected ? Theme.primaryColor : Theme.light.textColor
    property color subColor: Theme.light.subTextColor
    property alias itemLabel: label
    property alias itemSubLabel: subLabel
    property alias itemValueLabel: valueLabel

    implicitHeight: Math.max(Units.dp(72), row.implicitHeight + Units.dp(16))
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
            Layout.preferredHeight: texts.implicitHeight
            implicitHeight: listItem.content ? listItem.content.implicitHeight : texts.implicitHeight

            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: listItem.content === null

                Label {
                    id: label
                    objectName: "listItemText"
                    textFormat: Text.PlainText
                    width: parent.width
                    text: listItem.text
                    style: "subheading"
                    color: listItem.textColor
                    elide: Text.ElideRight
                }
                Label {
                    id: subLabel
                    objectName: "listItemSubText"
                    textFormat: Text.PlainText
                    width: parent.width
                    visible: text !== ""
                    text: listItem.subText
                    style: "body1"
                    color: listItem.subColor
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: listItem.maximumLineCount
                }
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
