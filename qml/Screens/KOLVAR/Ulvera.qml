import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DeviceStateEnum 1.0
import "qrc:/qml/Components"

// The UWB roles page: one row per online sensor with its link, battery, state and UWB role;
// a sensor's settings dialog chooses anchor (or time master) or tag.
Card {
    id: page
    objectName: "rolesPage"

    implicitHeight: header.height + list.contentHeight + Units.dp(32)
    elevation: 0
    flat: true

    function roleIcon(role) {
        if (role === DeviceState.ROLE_TIMEMASTER)
            return "device/access_time"
        return role === DeviceState.ROLE_ANCHOR ? "maps/place" : "maps/person_pin_circle"
    }

    function roleText(role) {
        if (role === DeviceState.ROLE_TIMEMASTER)
            return qsTr("Time Master")
        return role === DeviceState.ROLE_ANCHOR ? qsTr("Anchor") : qsTr("Tag")
    }

    Column {
        id: header
        x: dynamicMargin + Units.dp(16)
        y: Units.dp(16)
        width: page.width - 2 * dynamicMargin - Units.dp(32)
        spacing: Units.dp(4)
        Label {
            text: qsTr("UWB Roles")
            style: "title"
        }
        Label {
            objectName: "noOnlineSensors"
            visible: list.count === 0
            text: qsTr("No sensor is online.")
            color: "#AAAAAA"
        }
    }

    ListView {
        id: list
        objectName: "rolesList"
        anchors.top: header.bottom
        anchors.topMargin: Units.dp(8)
        x: header.x
        width: header.width
        height: contentHeight
        interactive: false
        model: devOnlineModel

        delegate: Rectangle {
            id: row
            objectName: "roleRow_" + Name
            width: list.width
            height: Units.dp(48)
            color: "transparent"

            RowLayout {
                anchors.fill: parent
                spacing: Units.dp(8)

                IconButton {
                    objectName: "roleIdentify_" + Name
                    iconName: "image/corven"
                    color: "red"
                    onClicked: setupController.setTimedIdentifyDevice(Name)
                }
                Label {
                    text: DeviceLabel !== "" ? DeviceLabel : Name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Layout.preferredWidth: Units.dp(110)
                }
                Icon {
                    name: UsbConnected ? "device/usb" : (BtConnected ? "device/bluetooth" : "device/network_wifi")
                }
                Label {
                    objectName: "roleWifi_" + Name
                    visible: WifiConnected
                    text: WifiQuality + " %"
                }
                Label {
                    objectName: "rolePing_" + Name
                    visible: WifiConnected
                    text: PingTime + " ms"
                }
                Icon {
                    name: commonScripts.getBatteryLevelIcon(BatteryVoltage, IsCharging)
                    color: commonScripts.getBatteryLevelColor(BatteryVoltage)
                }
                Label {
                    text: DevStateString
                    textFormat: Text.PlainText
                    color: Theme.accentColor
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: Units.dp(40)
                }
                Icon {
                    objectName: "roleIcon_" + Name
                    name: page.roleIcon(DeviceRole)
                    color: Theme.primaryColor
                }
                Label {
                    objectName: "roleText_" + Name
                    text: page.roleText(DeviceRole)
                    Layout.preferredWidth: Units.dp(80)
                }
                Label {
                    objectName: "roleAddress_" + Name
                    text: "0x" + Number(DecaAddress).toString(16)
                    Layout.preferredWidth: Units.dp(60)
                }
                IconButton {
                    objectName: "roleSettings_" + Name
                    iconName: "action/settings"
                    onClicked: settingsDialog.openFor({ serial: Name, firmware: Firmware, battery: BatteryVoltage,
                                                        memory: MemoryLevel, bluetooth: BluetoothEnabled,
                                                        role: DeviceRole })
                }
            }
        }
    }

    // One dialog for every row: rows come and go with the sensors' state updates.
    Dialog {
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        width: minimumWidth
        id: settingsDialog
        objectName: "roleSettingsDialog"
        title: qsTr("Device Settings")
        minimumWidth: Units.dp(550)
        positiveButtonText: qsTr("Save")
        negativeButtonText: qsTr("Close")

        property var device: ({})
        property bool askDelete: false

        function openFor(values) {
            device = values
            askDelete = false
            anchorButton.checked = values.role !== DeviceState.ROLE_TAG
            tagButton.checked = values.role === DeviceState.ROLE_TAG
            show()
        }

        onAccepted: setupController.setDecaRole(device.serial, anchorButton.checked)

        ExclusiveGroup { id: roleGroup }

        Flow {
            width: settingsDialog.columnWidth
            spacing: Units.dp(8)

            SettingsTile {
                caption: qsTr("Serial number")
                Label { objectName: "roleSerialText"; text: settingsDialog.device.serial || ""; textFormat: Text.PlainText }
            }
            SettingsTile {
                caption: qsTr("Firmware revision")
                Label { text: settingsDialog.device.firmware || ""; textFormat: Text.PlainText }
            }
            SettingsTile {
                caption: qsTr("Bluetooth")
                Switch {
                    objectName: "roleBluetooth"
                    text: qsTr("Bluetooth Module Enabled")
                    checked: settingsDialog.device.bluetooth === true
                    onClicked: setupController.setBluetoothEnabled(settingsDialog.device.serial, checked)
                }
            }
            SettingsTile {
                caption: qsTr("Battery voltage")
                Label { text: (settingsDialog.device.battery || "") + "V" }
            }
            SettingsTile {
                caption: qsTr("Memory level")
                Row {
                    spacing: Units.dp(8)
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: settingsDialog.askDelete ? qsTr("Really delete data?")
                                                       : (settingsDialog.device.memory || 0) + "%"
                    }
                    IconButton {
                        objectName: "roleMemoryDelete"
                        visible: !settingsDialog.askDelete
                        iconName: "content/delete_sweep"
                        onClicked: settingsDialog.askDelete = true
                    }
                    Button {
                        objectName: "roleMemoryDeleteYes"
                        visible: settingsDialog.askDelete
                        text: qsTr("Yes")
                        onClicked: {
                            settingsDialog.askDelete = false
                            setupController.deleteMeasurementsOnDevice(settingsDialog.device.serial)
                        }
                    }
                }
            }
            SettingsTile {
                caption: qsTr("UWB role")
                height: Units.dp(130)
                Column {
                    RadioButton {
                        id: anchorButton
                        objectName: "roleAnchor"
                        text: qsTr("Anchor / Timemaster")
                        exclusiveGroup: roleGroup
                    }
                    RadioButton {
                        id: tagButton
                        objectName: "roleTag"
                        text: qsTr("Tag")
                        exclusiveGroup: roleGroup
                    }
                }
            }
        }
    }
}
