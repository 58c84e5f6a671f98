import QtQuick 2.15
import Material 0.3
import "qrc:/qml/Components"

// The activity edition's block of the settings dialog.
Item {
    id: block
    objectName: "veskaAppSettings"

    function loadGUI() {
        automaticModeSwitch.checked = String(helper.getSetting("VESKA/AutomaticMode")) === "true"
    }

    width: parent ? parent.width : implicitWidth
    implicitWidth: caption.implicitWidth + automaticModeSwitch.implicitWidth + Units.dp(16)
    height: Math.max(caption.implicitHeight, automaticModeSwitch.implicitHeight)

    LabelSubtitled {
        id: caption
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        maintext: qsTr("Automatic Mode")
        subtitled: qsTr("Applied on next application start")
    }
    Switch {
        id: automaticModeSwitch
        objectName: "automaticModeSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        onClicked: helper.setSetting("VESKA/AutomaticMode", checked ? "true" : "false")
    }
}
