import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "qrc:/qml/Components"

// The football edition's block of the settings dialog.
GridLayout {
    id: block
    objectName: "kolvarAppSettings"

    function loadGUI() {
        hostAnnouncerSwitch.checked = String(helper.getSetting("Network/HostAnnouncerActive")) === "true"
    }

    width: parent ? parent.width : implicitWidth
    columns: 2
    columnSpacing: Units.dp(16)

    LabelSubtitled {
        Layout.fillWidth: true
        maintext: qsTr("Enable Host Announcer")
        subtitled: qsTr("Applied on next application start")
    }
    Switch {
        id: hostAnnouncerSwitch
        objectName: "hostAnnouncerSwitch"
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        onClicked: helper.setSetting("Network/HostAnnouncerActive", checked ? "true" : "false")
    }
}
