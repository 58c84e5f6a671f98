import QtQuick 2.15
import Material 0.3

// One titled block of the plot page's sidebar. `text` is shown under the title when set;
// further content goes below it.
Column {
    id: section

    property string title
    property string text
    default property alias sectionContent: body.data

    width: parent ? parent.width : 0
    spacing: Units.dp(4)
    bottomPadding: Units.dp(8)

    Label {
        width: section.width
        text: section.title
        style: "subheading"
        color: Theme.accentColor
        textFormat: Text.PlainText
        elide: Text.ElideRight
    }
    Label {
        objectName: section.objectName !== "" ? section.objectName + "Text" : ""
        width: section.width
        visible: section.text !== ""
        text: section.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    Column {
        id: body
        width: section.width
        spacing: Units.dp(2)
    }
}
