import QtQuick 2.15
import QtQuick.VirtualKeyboard 2.15

// The on-screen keyboard; out of view above the window while the input method is hidden.
InputPanel {
    id: inputPanel
    objectName: "virtualKeyboard"
    z: 99
    visible: String(helper.getSetting("Gui/GuiVirtualKeyboard")) === "true"
    width: parent.width
    y: Qt.inputMethod.visible ? parent.height - height : -height
}
