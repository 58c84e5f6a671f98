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
