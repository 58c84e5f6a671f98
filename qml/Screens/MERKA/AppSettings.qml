import QtQuick 2.15
import Material 0.3
import "qrc:/qml/Components"

// The raw-data edition's block of the settings dialog.
Item {
    id: block
    objectName: "merkaAppSettings"

    function loadGUI() {
        autoConnectSwitch.checked = String(helper.getSetting("Interfaces/AutoConnectBluetooth")) === "true"
    }

    width: parent ? parent.width : implicitWidth
    implicitWidth: caption.implicitWidth + autoConnectSwitch.implicitWidth + Units.dp(16)
    height: Math.max(caption.implicitHeight, autoConnectSwitch.implicitHeight)

    LabelSubtitled {
        id: caption
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        maintext: qsTr("Auto Connect Bluetooth")
        subtitled: qsTr("Applied on next application start")
    }
    Switch {
        id: autoConnectSwitch
        objectName: "autoConnectBluetoothSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        onClicked: helper.setSetting("Interfaces/AutoConnectBluetooth", checked ? "true" : "false")
    }
}
