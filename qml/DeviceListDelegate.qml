import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DeviceRoleEnum 1.0
import DeviceStateEnum 1.0
import "Components"

// One row of a device list; reads the device roles of its model row.
Rectangle {
    id: row
    objectName: "deviceRow_" + Name

    property bool inKit: false
    property var calibrationDialog: null
    readonly property bool running: DevState === DeviceState.STATE_RUNNING
    readonly property string calibratedText: qsTr("Calibrated: ")
        + (calibrationDate() === "" ? qsTr("(never)") : calibrationDate())

    signal eyeIconClicked(bool liveMode)

    function calibrationDate() {
        if (LastCalib === undefined || LastCalib === null || LastCalib === "")
            return ""
        var date = new Date(LastCalib)
        return isNaN(date.getTime()) ? "" : Qt.formatDate(date, helper.getDateFormat())
    }

    height: Units.dp(48)
    color: "transparent"

    MouseArea {
        anchors.fill: parent
        onPressAndHold: settingsDialog.show()
    }

    RowLayout {
        anchors.fill: parent
        spacing: Units.dp(8)

        IconButton {
            objectName: "identifyButton_" + Name
            iconName: "image/corven"
            color: "red"
            onClicked: setupController.setTimedIdentifyDevice(Name)
        }
        Icon {
            name: !Online ? "device/usb_unconnected"
                          : (UsbConnected ? "device/usb" : (BtConnected ? "device/bluetooth" : "device/network_wifi"))
        }
        Label {
            objectName: "deviceLabel_" + Name
            text: DeviceLabel
            textFormat: Text.PlainText
            Layout.preferredWidth: Units.dp(120)
            elide: Text.ElideRight
        }
        Icon {
            name: commonScripts.getBatteryLevelIcon(BatteryVoltage, IsCharging)
            color: commonScripts.getBatteryLevelColor(BatteryVoltage)
        }
        Label {
            visible: !row.inKit
            text: row.calibratedText
            textFormat: Text.PlainText
        }
        Label {
            text: DevStateString
            textFormat: Text.PlainText
            color: Theme.accentColor
            Layout.fillWidth: true
            Layout.minimumWidth: Units.dp(40)
            // A narrow row shortens the state rather than letting it run under the button.
            elide: Text.ElideRight
        }
        Button {
            objectName: "btButton_" + Name
            text: BtConnected ? qsTr("Disconnect Bt") : qsTr("Connect Bt")
            onClicked: {
                if (BtConnected)
                    devManager.disconnectDeviceQml(Name)
                else
                    devManager.tryConnectToDevice(Name)
            }
        }
        IconButton {
            id: eyeButton
            objectName: "eyeButton_" + Name
            visible: row.inKit
            iconName: "action/visibility"
            onClicked: row.eyeIconClicked(row.running)
            SequentialAnimation on color {
                running: row.running && eyeButton.visible
                loops: Animation.Infinite
                ColorAnimation { to: "dodgerblue"; duration: 1000 }
                ColorAnimation { to: Theme.light.iconColor; duration: 1000 }
                onRunningChanged: if (!running) eyeButton.color = Theme.light.iconColor
            }
        }
        IconButton {
            objectName: "settingsButton_" + Name
            iconName: "action/settings"
            onClicked: settingsDialog.show()
        }
    }

    Dialog {
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        width: minimumWidth
        id: settingsDialog
        objectName: "deviceSettings_" + Name
        title: qsTr("Device Settings")
        minimumWidth: Units.dp(550)
        positiveButtonText: qsTr("Close")
        negativeButtonText: ""

        property bool askDelete: false
        property bool deleting: false
        onAboutToShow: {
            askDelete = false
            labelField.text = ""
        }

        Flow {
            width: settingsDialog.columnWidth
            spacing: Units.dp(8)

            SettingsTile {
                caption: qsTr("Serial number")
                Label { objectName: "deviceSerialText_" + Name; text: Name; textFormat: Text.PlainText }
            }
            SettingsTile {
                caption: qsTr("Firmware revision")
                Label { objectName: "deviceFirmwareText_" + Name; text: Firmware; textFormat: Text.PlainText }
            }
            SettingsTile {
                caption: qsTr("Bluetooth")
                Switch {
                    objectName: "bluetoothSwitch_" + Name
                    text: qsTr("Bluetooth Module Enabled")
                    checked: BluetoothEnabled
                    onClicked: setupController.setBluetoothEnabled(Name, checked)
                }
            }
            SettingsTile {
                caption: qsTr("Device Label")
                TextField {
                    id: labelField
                    objectName: "deviceLabelField_" + Name
                    width: Units.dp(200)
                    placeholderText: DeviceLabel
                    onTextChanged: if (settingsDialog.visible && text !== "")
                                       devModel.setDataBySerial(Name, text, DeviceRoles.DeviceLabel)
                }
            }
            SettingsTile {
                caption: qsTr("Battery voltage")
                Label { objectName: "deviceBatteryText_" + Name; text: BatteryVoltage + "V" }
                Label {
                    visible: IsCharging && ChargingCurrent > 0
                    text: qsTr("Charging: ") + ChargingCurrent + " mA"
                }
            }
            SettingsTile {
                caption: qsTr("Memory level")
                Row {
                    visible: !settingsDialog.askDelete && !settingsDialog.deleting
                    Slider {
                        objectName: "memorySlider_" + Name
                        width: Units.dp(160)
                        minimumValue: 0
                        maximumValue: 100
                        value: MemoryLevel
                        readOnly: true
                        numericValueLabel: true
                        knobLabel: MemoryLevel + "%"
                    }
                    IconButton {
                        objectName: "memoryDeleteButton_" + Name
                        iconName: "content/delete_sweep"
                        onClicked: settingsDialog.askDelete = true
                    }
                }
                Row {
                    visible: settingsDialog.askDelete
                    spacing: Units.dp(8)
                    Label {
                        objectName: "memoryDeleteQuestion_" + Name
                        text: qsTr("Really delete data?")
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Button {
                        objectName: "memoryDeleteYes_" + Name
                        text: qsTr("Yes")
                        onClicked: {
                            settingsDialog.askDelete = false
                            settingsDialog.deleting = true
                            setupController.deleteMeasurementsOnDevice(Name)
                            memoryAnimation.restart()
                        }
                    }
                }
                Label {
                    objectName: "memoryDeleting_" + Name
                    visible: settingsDialog.deleting
                    text: qsTr("Deleting data. Please wait...")
                }
                ProgressBar {
                    id: memoryProgress
                    visible: settingsDialog.deleting
                    width: Units.dp(200)
                    NumberAnimation on value {
                        id: memoryAnimation
                        running: false
                        from: 0
                        to: 1
                        duration: 5000
                        onFinished: settingsDialog.deleting = false
                    }
                }
            }
            SettingsTile {
                caption: qsTr("Calibration")
                Label { objectName: "deviceCalibratedText_" + Name; text: row.calibratedText; textFormat: Text.PlainText }
                Button {
                    objectName: "calibrateButton_" + Name
                    text: qsTr("Calibrate")
                    enabled: row.calibrationDialog !== null
                    onClicked: {
                        settingsDialog.close()
                        row.calibrationDialog.deviceName = DeviceLabel
                        row.calibrationDialog.deviceSerial = Name
                        row.calibrationDialog.show()
                    }
                }
            }
        }
    }
}
