import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import VeskaKitEnum 1.0
import VeskaKitStateEnum 1.0
import ProcessorEnum 1.0

// A scrollable list of activity kits: in the kits section (editable), on the measurement page
// (selectable while kits are chosen, or the kits of the measurement with their states).
Item {
    id: kitsList

    property var model
    property bool kitEditable: false
    property bool kitSelectable: false
    property bool isInMeasurement: false
    readonly property alias count: listView.count
    readonly property alias deleteDialog: deleteDialog
    readonly property alias soldierForm: soldierFormLoader.item

    // The kits section opens its kit configuration for this kit.
    signal configureKit(string kitID)

    // The page around the list provides the measurement (and its processing dialog).
    function pageMeasurement() {
        return typeof activeMeasurement !== "undefined" ? activeMeasurement : null
    }

    function isAssigned(value) {
        return value !== undefined && value !== null && String(value) !== ""
    }

    function identifyKit(hipSerial, backpackSerial) {
        if (isAssigned(hipSerial))
            setupController.setTimedIdentifyDevice(hipSerial)
        if (isAssigned(backpackSerial))
            setupController.setTimedIdentifyDevice(backpackSerial)
    }

    function openDashboard(kitID) {
        if (typeof plotterWindowComponent === "undefined" || !plotterWindowComponent) {
            console.log("no dashboard window component")
            return
        }
        var window = plotterWindowComponent.createObject(kitsList.Window.window,
                                                         { "measurementObj": pageMeasurement(),
                                                           "selectedKitID": kitID })
        if (window)
            window.show()
    }

    function forceProcessKit(kitID) {
        // Waits for a run going over the measurement; one that cannot be asked for says why.
        var refusal = processorController.requestKitRun(pageMeasurement(), kitID, true)
        if (refusal !== "") {
            if (typeof snackbar !== "undefined" && snackbar)
                snackbar.open(refusal)
            return
        }
        if (typeof dialogProcessing !== "undefined" && dialogProcessing)
            dialogProcessing.show()
    }

    function openSoldierForm(kitID) {
        var form = soldierFormLoader.item
        if (!form)
            return
        form.selectedKitID = kitID
        form.activeMeasurement = pageMeasurement()
        form.show()
    }

    function openDeleteDialog(kitID, kitName) {
        deleteDialog.kitID = kitID
        deleteDialog.kitName = kitName
        deleteDialog.show()
    }

    function emptyTitle() {
        if (isInMeasurement)
            return qsTr("No Kits in measurement")
        if (model === kitsAvailableModel)
            return qsTr("No Kits available for measurement")
        return qsTr("No Kits defined")
    }

    function emptyText() {
        if (isInMeasurement)
            return qsTr("No Kits in measurement")
        if (model === kitsAvailableModel)
            return qsTr("There are no available Kits to include in the new measurement. Please import the Kit definitions file for your Corven VESKA sensors received from Corven")
        return qsTr("There are no Kit definitions loaded. Either create your Kits manually or import Corven Kit definition files.")
    }

    Component.onCompleted: kitModel.setAllKitsSelected(false)

    ListView {
        id: listView
        objectName: "kitsListView"
        anchors.fill: parent
        clip: true
        spacing: Units.dp(2)
        model: kitsList.model
        delegate: kitRow
        Scrollbar { flickableItem: listView }
    }

    Row {
        id: emptyRow
        objectName: "noKitsRow"
        visible: listView.count === 0
        x: Units.dp(8)
        height: Units.dp(48)
        spacing: Units.dp(8)
        Label {
            objectName: "noKitsLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: kitsList.emptyTitle()
            style: "subheading"
        }
        IconButton {
            objectName: "noKitsInfo"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "action/info"
            onClicked: {
                dialogExplanation.title = kitsList.emptyTitle()
                dialogExplanation.explanationText = kitsList.emptyText()
                dialogExplanation.show()
            }
        }
    }

    Component {
        id: kitRow

        Rectangle {
            id: row
            objectName: "kitRow_" + KitName
            width: listView.width
            height: Units.dp(56)
            color: rowArea.containsMouse && kitsList.kitEditable ? "#f3f3f3" : "white"

            readonly property bool hipAssigned: kitsList.isAssigned(KitHipDevice)
            readonly property bool backpackAssigned: kitsList.isAssigned(KitBackpackDevice)
            readonly property bool beltAssigned: kitsList.isAssigned(KitHrAddress) || kitsList.isAssigned(KitHrName)
            readonly property bool reachedUpload: KitCurrentState === KitState.STATE_UPLOADED
                                                  || KitCurrentState === KitState.STATE_PROCESSING
                                                  || KitCurrentState === KitState.STATE_PROCESSED

            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: kitsList.kitEditable
                enabled: kitsList.kitEditable
                onClicked: kitsList.configureKit(KitID)
            }

            Row {
                anchors.left: parent.left
                anchors.leftMargin: Units.dp(4)
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(8)

                CheckBox {
                    id: selectBox
                    objectName: "kitSelect_" + KitName
                    anchors.verticalCenter: parent.verticalCenter
                    visible: kitsList.kitSelectable
                    checked: KitSelected
                    onClicked: {
                        kitModel.setDataByID(KitID, checked, VeskaKitRole.SelectedRole)
                        checked = Qt.binding(function() { return KitSelected })
                    }
                }

                IconButton {
                    objectName: "kitIdentify_" + KitName
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "action/identify"
                    color: "red"
                    onClicked: kitsList.identifyKit(KitHipDevice, KitBackpackDevice)
                }

                Label {
                    objectName: "kitName_" + KitName
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(160)
                    text: KitName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Units.dp(15)
                    color: Theme.accentColor
                }

                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: kitsList.isInMeasurement
                    width: Units.dp(80)
                    Label {
                        objectName: "kitState_" + KitName
                        width: parent.width
                        text: kitsList.isInMeasurement ? kitInMeasurementModel.kitStateToString(KitCurrentState) : ""
                        elide: Text.ElideRight
                    }
                    // A stopped kit's data are still on its sensors (an upload failed, or none ran yet).
                    Label {
                        objectName: "kitNotUploaded_" + KitName
                        width: parent.width
                        visible: KitCurrentState === KitState.STATE_STOPPED
                        text: qsTr("Not uploaded")
                        style: "caption"
                        color: "red"
                        elide: Text.ElideRight
                    }
                }

                // The hip and the backpack sensor: role icon, USB badge and, while online, the battery.
                Repeater {
                    model: [
                        { "key": "kitHip_", "icon": "action/accessibility", "color": "dodgerblue",
                          "assigned": row.hipAssigned, "online": KitHipOnline === true,
                          "battery": Number(KitHipBattery), "charging": KitHipCharging === true },
                        { "key": "kitBackpack_", "icon": "action/backpack", "color": "orange",
                          "assigned": row.backpackAssigned, "online": KitBackpackOnline === true,
                          "battery": Number(KitBackpackBattery), "charging": KitBackpackCharging === true }
                    ]
                    delegate: Item {
                        objectName: modelData.key + KitName
                        anchors.verticalCenter: parent.verticalCenter
                        width: Units.dp(70)
                        height: Units.dp(40)
                        Icon {
                            id: roleIcon
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.icon
                            color: modelData.assigned ? modelData.color : "#e0e0e0"
                            size: Units.dp(28)
                        }
                        Icon {
                            objectName: "usbBadge"
                            x: roleIcon.width - Units.dp(6)
                            y: Units.dp(2)
                            visible: modelData.assigned
                            name: modelData.online ? "device/usb" : "device/usb_unconnected"
                            size: Units.dp(15)
                        }
                        Icon {
                            objectName: "batteryIcon"
                            anchors.left: roleIcon.right
                            anchors.leftMargin: Units.dp(12)
                            anchors.verticalCenter: parent.verticalCenter
                            visible: modelData.online
                            name: modelData.online ? commonScripts.getBatteryLevelIcon(modelData.battery, modelData.charging) : ""
                            color: modelData.online ? commonScripts.getBatteryLevelColor(modelData.battery) : "transparent"
                            size: Units.dp(20)
                        }
                    }
                }

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(180)
                    spacing: Units.dp(4)
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "device/heart_pulse"
                        color: row.beltAssigned ? "red" : "#e0e0e0"
                    }
                    Label {
                        objectName: "kitBelt_" + KitName
                        anchors.verticalCenter: parent.verticalCenter
                        width: Units.dp(150)
                        text: KitHrName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: Units.dp(4)
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(2)

                IconButton {
                    objectName: "kitDashboard_" + KitName
                    visible: kitsList.isInMeasurement && row.reachedUpload
                    enabled: KitCurrentState === KitState.STATE_PROCESSED
                    iconName: "action/visibility"
                    onClicked: kitsList.openDashboard(KitID)
                }
                IconButton {
                    objectName: "kitForceProcess_" + KitName
                    visible: kitsList.isInMeasurement && row.reachedUpload
                             && typeof expertMode !== "undefined" && expertMode
                    iconName: "editor/multiline_chart_force"
                    onClicked: kitsList.forceProcessKit(KitID)
                }
                IconButton {
                    objectName: "kitSubject_" + KitName
                    visible: kitsList.isInMeasurement
                    iconName: "account/settings"
                    onClicked: kitsList.openSoldierForm(KitID)
                }
                IconButton {
                    objectName: "kitDelete_" + KitName
                    visible: !kitsList.isInMeasurement || KitCurrentState === KitState.STATE_CONFIGURED
                    iconName: "content/delete_sweep"
                    onClicked: kitsList.openDeleteDialog(KitID, KitName)
                }
                IconButton {
                    objectName: "kitSettings_" + KitName
                    visible: kitsList.kitEditable
                    iconName: "action/settings"
                    onClicked: kitsList.configureKit(KitID)
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#eeeeee"
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: kitsList.isInMeasurement ? "kitRemoveDialog" : "kitDeleteDialog"
        width: Units.dp(420)
        minimumWidth: Units.dp(420)
        property string kitID
        property string kitName
        title: kitsList.isInMeasurement ? qsTr("Delete From Measurement") : qsTr("Delete Kit Assignment")
        text: kitsList.isInMeasurement ? qsTr("Are you sure to remove the following kit from the measurement?")
                                       : qsTr("Are you sure to delete the following kit assignment?")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        Label {
            objectName: "kitDeleteName"
            text: deleteDialog.kitName
            textFormat: Text.PlainText
            style: "subheading"
            font.weight: Font.Medium
        }
        onAccepted: {
            if (kitsList.isInMeasurement) {
                var measurement = kitsList.pageMeasurement()
                if (measurement)
                    measurement.removeKit(kitID)
            } else {
                commonScripts.explainRefusal(dialogExplanation, qsTr("Kit not deleted"),
                                             kitModel.deleteKitByIdQML(kitID))
            }
        }
    }

    // Subjects belong to a measurement: the form exists only there.
    Loader {
        id: soldierFormLoader
        active: kitsList.isInMeasurement
        sourceComponent: SoldierDetailsForm {
            objectName: "soldierDetailsForm"
        }
    }
}
