import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "qrc:/qml/Components"

// The cardio edition's block of the settings dialog; every field is written as it changes.
GridLayout {
    id: block
    objectName: "vordaneAppSettings"

    property bool __loading: false

    function loadGUI() {
        __loading = true
        expertModeSwitch.checked = String(helper.getSetting("ExpertMode")) !== "false"
        shirtField.text = String(helper.getSetting("Cardio/deviceAddress"))
        hrSensorField.text = String(helper.getSetting("LocalSensors/HrMac"))
        mqttRateField.text = String(helper.getSetting("Network/MQTTrate"))
        __loading = false
    }

    width: Units.dp(450)
    columns: 2
    columnSpacing: Units.dp(16)
    rowSpacing: Units.dp(8)

    LabelSubtitled {
        Layout.fillWidth: true
        maintext: qsTr("Expert Mode")
        subtitled: qsTr("Add debug tabs to application")
    }
    Switch {
        id: expertModeSwitch
        objectName: "expertModeSwitch"
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        onClicked: {
            expertMode = checked
            helper.setSetting("ExpertMode", checked ? "true" : "false")
        }
    }

    LabelSubtitled {
        Layout.fillWidth: true
        maintext: qsTr("Cardio Shirt")
        subtitled: qsTr("The cardio shirt to connect to")
    }
    TextField {
        id: shirtField
        objectName: "cardioShirtField"
        Layout.preferredWidth: Units.dp(200)
        placeholderText: qsTr("Cardio shirt BT address")
        onTextChanged: if (!block.__loading) helper.setSetting("Cardio/deviceAddress", text)
    }

    LabelSubtitled {
        Layout.fillWidth: true
        maintext: qsTr("Heart Rate Sensor")
        subtitled: qsTr("BTLE HR sensor address")
    }
    TextField {
        id: hrSensorField
        objectName: "hrSensorField"
        Layout.preferredWidth: Units.dp(200)
        placeholderText: qsTr("Heart rate sensor address")
        onTextChanged: if (!block.__loading) helper.setSetting("LocalSensors/HrMac", text)
    }

    LabelSubtitled {
        Layout.fillWidth: true
        maintext: qsTr("MQTT Rate")
        subtitled: qsTr("The MQTT update rate in ms")
    }
    TextField {
        id: mqttRateField
        objectName: "mqttRateField"
        Layout.preferredWidth: Units.dp(200)
        placeholderText: qsTr("MQTT update rate in ms")
        onTextChanged: if (!block.__loading) helper.setSetting("Network/MQTTrate", text)
    }
}
