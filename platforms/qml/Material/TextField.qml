import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A one-line text field with an optional floating label (the placeholder moves above
// the text once there is text), helper text below, and a character counter: text
// beyond `characterLimit` is kept but marks the field as in error.
Controls.TextField {
    id: field

    property string helperText
    property bool hasError: characterLimit > 0 && length > characterLimit
    property int characterLimit: 0
    property bool floatingLabel: false
    property bool showBorder: true
    property color accentColor: Theme.accentColor
    property color errorColor: Theme.errorColor
    // Width of the helper text; below 0 it is as wide as the field.
    property real helperTextWidth: -1
    readonly property bool __hasFooter: helperText !== "" || characterLimit > 0

    selectByMouse: true
    font.family: "Roboto"
    font.pixelSize: Units.dp(16)
    color: Theme.light.textColor
    QM.Material.accent: hasError ? errorColor : accentColor
    topPadding: floatingLabel ? Units.dp(24) : Units.dp(8)
    bottomPadding: __hasFooter ? Units.dp(28) : Units.dp(16)
    implicitWidth: Units.dp(200)

    background: Rectangle {
        y: field.height - height - field.bottomPadding + Units.dp(8)
        implicitWidth: Units.dp(120)
        width: field.width
        height: field.activeFocus || field.hovered || field.hasError ? 2 : 1
        visible: field.showBorder
        color: field.hasError ? field.errorColor
             : field.activeFocus ? field.accentColor : Theme.light.hintColor
    }

    Label {
        objectName: "floatingLabel"
        visible: field.floatingLabel && field.text !== ""
        x: field.leftPadding
        y: Units.dp(4)
        text: field.placeholderText
        style: "caption"
        color: field.hasError ? field.errorColor : field.activeFocus ? field.accentColor : Theme.light.hintColor
    }

    Label {
        objectName: "helperText"
        visible: field.helperText !== ""
        x: field.leftPadding
        y: field.height - field.bottomPadding + Units.dp(12)
        width: field.helperTextWidth >= 0 ? field.helperTextWidth
                                          : field.width - field.leftPadding - (counter.visible ? counter.width + Units.dp(8) : 0)
        text: field.helperText
        style: "caption"
        elide: Text.ElideRight
        color: field.hasError ? field.errorColor : Theme.light.hintColor
    }

    Label {
        id: counter
        objectName: "characterCounter"
        visible: field.characterLimit > 0
        anchors.right: parent.right
        y: field.height - field.bottomPadding + Units.dp(12)
        text: field.length + " / " + field.characterLimit
        style: "caption"
        color: field.length > field.characterLimit ? field.errorColor : Theme.light.hintColor
    }
}
