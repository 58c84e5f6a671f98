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
    popup.height: Math.min(popup.contentItem.implicitHeight, maxVisibleItems * Units.dp(48))
                  + popup.topPadding + popup.bottomPadding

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
