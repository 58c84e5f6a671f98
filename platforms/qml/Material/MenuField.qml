import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A drop-down choice over a list of texts or a model (`textRole` names the shown role).
// itemSelected(index) is emitted only when the operator picks an entry, not when a
// screen sets selectedIndex.
Controls.ComboBox {
    id: menu

    property alias selectedIndex: menu.currentIndex
    readonly property string selectedText: currentText
    property int maxVisibleItems: 8
    property string placeholderText
    property string helperText
    property bool hasError: false
    property color color: Theme.accentColor

    signal itemSelected(int index)

    QM.Material.accent: color
    font.family: "Roboto"
    implicitWidth: Units.dp(160)
    displayText: currentIndex < 0 ? placeholderText : currentText
    bottomPadding: helperText !== "" ? Units.dp(16) : 0

    // The popup and the drop indicator are built on first use. Touching them before the
    // field is complete leaves a pending entry in Qt's table of deferred builds that
    // outlives the field when its page is dropped while still loading, and a later control
    // can then run that entry on freed memory. So the popup's height and the paddings
    // (the style's own read the indicator) are bound only once everything is complete.
    leftPadding: padding
    rightPadding: padding
    Component.onCompleted: {
        leftPadding = Qt.binding(function() {
            return padding + (!mirrored || !indicator || !indicator.visible ? 0 : indicator.width + spacing)
        })
        rightPadding = Qt.binding(function() {
            return padding + (mirrored || !indicator || !indicator.visible ? 0 : indicator.width + spacing)
        })
        popup.height = Qt.binding(function() {
            return Math.min(popup.contentItem.implicitHeight, maxVisibleItems * Units.dp(48))
                   + popup.topPadding + popup.bottomPadding
        })
    }

    onActivated: itemSelected(index)

    // Entries are names from files and users: shown as plain text, never as markup.
    delegate: Controls.ItemDelegate {
        id: entry
        objectName: "menuEntry_" + index
        width: menu.popup.width - menu.popup.leftPadding - menu.popup.rightPadding
        highlighted: menu.highlightedIndex === index
        hoverEnabled: menu.hoverEnabled
        text: menu.textRole ? (Array.isArray(menu.model) ? modelData[menu.textRole] : model[menu.textRole])
                            : modelData
        QM.Material.foreground: menu.currentIndex === index ? menu.QM.Material.accent : menu.QM.Material.foreground
        contentItem: Label {
            text: entry.text
            textFormat: Text.PlainText
            color: entry.QM.Material.foreground
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    Label {
        objectName: "helperText"
        visible: menu.helperText !== ""
        x: menu.leftPadding
        anchors.bottom: parent.bottom
        text: menu.helperText
        style: "caption"
        color: menu.hasError ? Theme.errorColor : Theme.light.hintColor
    }
}
