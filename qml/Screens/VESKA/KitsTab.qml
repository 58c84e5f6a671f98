import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QD
import Material 0.3
import VeskaKitEnum 1.0

// The kits section: the defined kits, their configuration (label, hip and backpack sensor,
// heart-rate belt) and the import and export of kit definition archives.
Card {
    id: kitsTab
    objectName: "kitsTab"

    // Sensor role colours of the kits' LEDs (0x00RRGGBB).
    readonly property int colorWhite: 0x00FFFFFF
    readonly property int colorHip: 0x001F8FFF
    readonly property int colorBackpack: 0x00FFA600

    function importKits(fileUrl) {
        kitModel.importKitsFrom(String(fileUrl))
        snackbar.open(qsTr("Kits imported from file: ") + fileUrl)
    }

    function exportKits(folderUrl) {
        kitModel.exportKitsTo(String(folderUrl))
        snackbar.open(qsTr("Kits exported to: ") + folderUrl)
    }

    function openKitConfiguration(kitID) {
        kitConfiguration.currentKitID = kitID
        kitConfiguration.show()
    }

    elevation: 0
    flat: true

    KitsList {
        id: kitsList
        objectName: "kitsList"
        anchors.fill: parent
        anchors.margins: Units.dp(8)
        anchors.bottomMargin: Units.dp(72)
        model: kitModel
        kitEditable: true
        onConfigureKit: kitsTab.openKitConfiguration(kitID)
    }

    Row {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(16)
        spacing: Units.dp(8)
        Button {
            objectName: "importKitsButton"
            text: qsTr("Import Kits")
            elevation: 1
            onClicked: importChooser.createObject(kitsTab).open()
        }
        Button {
            objectName: "exportKitsButton"
            text: qsTr("Export Kits")
            elevation: 1
            onClicked: exportChooser.createObject(kitsTab).open()
        }
    }

    ActionButton {
        objectName: "newKitButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(16)
        action: Action {
            iconName: "content/add"
            text: qsTr("&New")
            shortcut: "Ctrl+N"
            onTriggered: kitsTab.openKitConfiguration("")
        }
    }

    Component {
        id: importChooser
        QD.FileDialog {
            title: qsTr("Choose Kit definition file")
            folder: shortcuts.home
            selectMultiple: false
            nameFilters: [qsTr("Corven kit definition (*.zip)"), qsTr("All files (*)")]
            onAccepted: {
                kitsTab.importKits(fileUrl)
                destroy()
            }
            onRejected: destroy()
        }
    }

    Component {
        id: exportChooser
        QD.FileDialog {
            title: qsTr("Choose where to store Kit definition")
            folder: shortcuts.home
            selectFolder: true
            onAccepted: {
                kitsTab.exportKits(fileUrl)
                destroy()
            }
            onRejected: destroy()
        }
    }

    Dialog {
        id: kitConfiguration
        objectName: "kitConfiguration"

        property string currentKitID
        property int currentKitRole: -1
        // What opens when this dialog has closed for a selection: "device", "belt" or "".
        property string nextSelection
        property string hipSerial
        property string backpackSerial
        property bool hipAssigned: false
        property bool backpackAssigned: false
        property bool beltAssigned: false
        property string hipName
        property string backpackName
        property string beltName

        function refreshLabels() {
            hipSerial = String(kitModel.getDataByID(currentKitID, VeskaKitRole.HipDeviceRole))
            backpackSerial = String(kitModel.getDataByID(currentKitID, VeskaKitRole.BackpackDeviceRole))
            hipAssigned = commonScripts.isKitRoleAssigned(currentKitID, VeskaKitRole.HipDeviceRole)
            hipName = commonScripts.getKitDeviceName(currentKitID, VeskaKitRole.HipDeviceRole)
            backpackAssigned = commonScripts.isKitRoleAssigned(currentKitID, VeskaKitRole.BackpackDeviceRole)
            backpackName = commonScripts.getKitDeviceName(currentKitID, VeskaKitRole.BackpackDeviceRole)
            beltAssigned = commonScripts.isKitRoleAssigned(currentKitID, VeskaKitRole.HrNameRole)
                           || commonScripts.isKitRoleAssigned(currentKitID, VeskaKitRole.HrAddressRole)
            beltName = commonScripts.getKitDeviceName(currentKitID, VeskaKitRole.HrNameRole)
        }

        function identify(enabled) {
            if (hipSerial !== "")
                setupController.setIdentifyDevice(hipSerial, enabled)
            if (backpackSerial !== "")
                setupController.setIdentifyDevice(backpackSerial, enabled)
        }

        function releaseSensor(role) {
            var serial = String(kitModel.getDataByID(currentKitID, role))
            if (serial !== "") {
                setupController.setDeviceColor(serial, kitsTab.colorWhite)
                setupController.setIdentifyDevice(serial, false)
            }
            kitModel.setDataByID(currentKitID, "", role)
            released()
        }

        function releaseBelt() {
            kitModel.setDataByID(currentKitID, "", VeskaKitRole.HrAddressRole)
            kitModel.setDataByID(currentKitID, "", VeskaKitRole.HrNameRole)
            kitModel.setDataByID(currentKitID, "", VeskaKitRole.HrTypeRole)
            released()
        }

        function released() {
            refreshLabels()
            devUnassignedModel.updateFilter()
            hrUnassignedModel.updateFilter()
        }

        function select(role, selection) {
            currentKitRole = role
            nextSelection = selection
            close()
        }

        title: qsTr("Kit Configuration")
        width: Units.dp(400)
        minimumWidth: Units.dp(400)
        dismissOnTap: false
        positiveButtonEnabled: labelField.text !== ""

        onAboutToShow: {
            nextSelection = ""
            if (currentKitID === "")
                currentKitID = kitModel.createKitQML("", "", "", "", "", "")
            refreshLabels()
            identify(true)
            labelField.text = String(kitModel.getDataByID(currentKitID, VeskaKitRole.KitNameRole))
            labelField.forceActiveFocus()
        }
        onRejected: {
            if (String(kitModel.getDataByID(currentKitID, VeskaKitRole.KitNameRole)) === "")
                kitModel.deleteKitByIdQML(currentKitID)
        }
        onClosed: {
            identify(false)
            if (nextSelection === "device")
                deviceSelection.show()
            else if (nextSelection === "belt")
                beltSelection.show()
        }

        Label {
            text: qsTr("Kit Label")
            style: "subheading"
        }
        TextField {
            id: labelField
            objectName: "kitLabelField"
            width: Units.dp(352)
            placeholderText: qsTr("Please enter a Kit label")
            onTextEdited: kitModel.setDataByID(kitConfiguration.currentKitID, text, VeskaKitRole.KitNameRole)
        }
        // Hip sensor, backpack sensor and belt: role icon, what is assigned, Release or Select.
        Repeater {
            model: [
                { "key": "hipSensor", "caption": qsTr("Hip Sensor"), "icon": "action/accessibility",
                  "color": "dodgerblue", "assigned": kitConfiguration.hipAssigned, "name": kitConfiguration.hipName },
                { "key": "backpackSensor", "caption": qsTr("Backpack Sensor"), "icon": "action/backpack",
                  "color": "orange", "assigned": kitConfiguration.backpackAssigned, "name": kitConfiguration.backpackName },
                { "key": "belt", "caption": qsTr("Heartrate Belt"), "icon": "device/heart_pulse",
                  "color": "red", "assigned": kitConfiguration.beltAssigned, "name": kitConfiguration.beltName }
            ]
            delegate: Row {
                spacing: Units.dp(12)
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.icon
                    color: modelData.assigned ? modelData.color : Theme.backgroundColor
                    size: Units.dp(32)
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(220)
                    Label {
                        text: modelData.caption
                        style: "subheading"
                    }
                    Label {
                        objectName: modelData.key + "Name"
                        width: parent.width
                        text: modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.light.subTextColor
                    }
                }
                Button {
                    objectName: modelData.key + "Button"
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.assigned ? qsTr("Release") : qsTr("Select")
                    onClicked: {
                        if (index === 2) {
                            if (modelData.assigned)
                                kitConfiguration.releaseBelt()
                            else
                                kitConfiguration.select(VeskaKitRole.HrAddressRole, "belt")
                            return
                        }
                        var role = index === 0 ? VeskaKitRole.HipDeviceRole : VeskaKitRole.BackpackDeviceRole
                        if (modelData.assigned)
                            kitConfiguration.releaseSensor(role)
                        else
                            kitConfiguration.select(role, "device")
                    }
                }
            }
        }
    }

    Dialog {
        id: deviceSelection
        objectName: "deviceSelection"

        property string selectedSerial

        title: qsTr("Device selection")
        width: Units.dp(420)
        minimumWidth: Units.dp(420)
        minimumHeight: kitConfiguration.height
        dismissOnTap: false
        positiveButtonEnabled: selectedSerial !== ""

        onAboutToShow: {
            selectedSerial = ""
            devUnassignedModel.updateFilter()
        }
        onAccepted: {
            var role = kitConfiguration.currentKitRole
            kitModel.setDataByID(kitConfiguration.currentKitID, selectedSerial, role)
            setupController.setDeviceColor(selectedSerial, role === VeskaKitRole.HipDeviceRole ? kitsTab.colorHip
                                                                                                : kitsTab.colorBackpack)
            setupController.setIdentifyDevice(selectedSerial, true)
            kitConfiguration.refreshLabels()
        }
        onClosed: kitConfiguration.show()

        Row {
            spacing: Units.dp(8)
            Label {
                objectName: "unassignedDevicesCount"
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(372) - identifyAll.width - parent.spacing
                text: devUnassignedModel.Count + qsTr(" unassigned Devices")
                style: "subheading"
            }
            Button {
                id: identifyAll
                objectName: "identifyAllButton"
                text: qsTr("Identify all")
                onClicked: setupController.identifyAllUnassignedDevices(kitModel)
            }
        }
        Column {
            objectName: "noUnassignedDevices"
            visible: deviceRepeater.count === 0
            Label {
                text: qsTr("No unassigned devices")
                style: "subheading"
            }
            Label {
                text: qsTr("Please release or connect more devices.")
                color: Theme.light.subTextColor
            }
        }
        Repeater {
            id: deviceRepeater
            model: deviceSelection.visible ? devUnassignedModel : null
            delegate: Rectangle {
                objectName: "unassignedDevice_" + Name
                width: Units.dp(372)
                height: Units.dp(48)
                color: deviceSelection.selectedSerial === Name ? "#d7e8f7" : "transparent"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: Units.dp(8)
                    spacing: Units.dp(12)
                    Icon {
                        name: "image/corven"
                        color: "red"
                    }
                    Icon {
                        name: UsbConnected ? "device/usb" : "device/usb_unconnected"
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Units.dp(220)
                        text: Name
                        textFormat: Text.PlainText
                        style: "subheading"
                    }
                    Icon {
                        name: commonScripts.getBatteryLevelIcon(BatteryVoltage, IsCharging)
                        color: commonScripts.getBatteryLevelColor(BatteryVoltage)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        deviceSelection.selectedSerial = Name
                        setupController.setDeviceColor(Name, kitsTab.colorWhite)
                        setupController.setTimedIdentifyDevice(Name)
                    }
                }
            }
        }
    }

    Dialog {
        id: beltSelection
        objectName: "beltSelection"

        property string selectedAddress
        property string selectedName
        property string selectedType

        title: qsTr("Heartrate Belt selection")
        width: Units.dp(420)
        minimumWidth: Units.dp(420)
        dismissOnTap: false
        positiveButtonEnabled: selectedAddress !== ""

        onAboutToShow: {
            selectedAddress = ""
            selectedName = ""
            selectedType = ""
            hrUnassignedModel.updateFilter()
        }
        onAccepted: {
            var kitID = kitConfiguration.currentKitID
            kitModel.setDataByID(kitID, selectedAddress, VeskaKitRole.HrAddressRole)
            kitModel.setDataByID(kitID, selectedName, VeskaKitRole.HrNameRole)
            kitModel.setDataByID(kitID, selectedType, VeskaKitRole.HrTypeRole)
            kitConfiguration.refreshLabels()
        }
        onClosed: kitConfiguration.show()

        Label {
            objectName: "unassignedBeltsCount"
            text: hrUnassignedModel.Count + qsTr(" unassigned heart rate belts")
            style: "subheading"
        }
        Column {
            objectName: "noUnassignedBelts"
            visible: beltRepeater.count === 0
            Label {
                text: qsTr("No unassigned heart rate belts")
                style: "subheading"
            }
            Label {
                text: qsTr("Please release or scan for new heart rate belts.")
                color: Theme.light.subTextColor
            }
        }
        Repeater {
            id: beltRepeater
            model: beltSelection.visible ? hrUnassignedModel : null
            delegate: Rectangle {
                objectName: "unassignedBelt_" + Name
                width: Units.dp(372)
                height: Units.dp(56)
                color: beltSelection.selectedAddress === BtAddress ? "#d7e8f7" : "transparent"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: Units.dp(8)
                    spacing: Units.dp(12)
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: commonScripts.getSignalStrengthIcon(SecondsSinceLastUpdate, Rssi)
                        size: Units.dp(32)
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Label {
                            text: Name
                            textFormat: Text.PlainText
                            style: "subheading"
                        }
                        Label {
                            text: commonScripts.btleStatusText(SecondsSinceLastUpdate, LastUpdate, Rssi)
                            color: Theme.light.subTextColor
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        beltSelection.selectedAddress = BtAddress
                        beltSelection.selectedName = Name
                        beltSelection.selectedType = Type
                        console.log("selected device: A: " + BtAddress + " N: " + Name + "T: " + Type)
                    }
                }
            }
        }
    }
}
