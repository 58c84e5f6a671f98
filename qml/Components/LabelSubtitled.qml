import QtQuick 2.15
import Material 0.3

// A main text with a grey caption below it.
Column {
    property string maintext
    property string subtitled

    spacing: -Units.dp(2)

    Label {
        text: parent.maintext
        style: "dialog"
        textFormat: Text.PlainText
    }
    Label {
        text: parent.subtitled
        color: "#AAAAAA"
        textFormat: Text.PlainText
    }
}
