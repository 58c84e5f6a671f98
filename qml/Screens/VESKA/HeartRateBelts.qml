import QtQuick 2.15
import Material 0.3

// The heart-rate belts that the sensors' Bluetooth low-energy scans found, and the scan.
Card {
    id: beltsTab
    objectName: "heartRateBelts"

    readonly property int scanDurationMs: 20000

    function startScan() {
        if (devOnlineModel.Count > 0) {
            setupController.startBtleScanning()
            scanningDialog.show()
        } else {
            noSensorDialog.show()
        }
    }

    elevation: 0
    flat: true

    ListView {
        id: beltList
        objectName: "beltList"
        anchors.fill: parent
        anchors.margins: Units.dp(8)
        anchors.bottomMargin: Units.dp(80)
        clip: true
        model: hrBeltModel
        delegate: Rectangle {
            objectName: "beltRow_" + Name
            width: beltList.width
            height: Units.dp(56)
            Row {
                anchors.left: parent.left
                anchors.leftMargin: Units.dp(8)
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(16)
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: commonScripts.getSignalStrengthIcon(SecondsSinceLastUpdate, Rssi)
                    size: Units.dp(32)
                }
                Label {
                    objectName: "beltName_" + Name
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(240)
                    text: Name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Units.dp(15)
                    color: Theme.accentColor
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: commonScripts.btleStatusText(SecondsSinceLastUpdate, LastUpdate, Rssi)
                    color: "#aaaaaa"
                }
            }
            IconButton {
                objectName: "beltDelete_" + Name
                anchors.right: parent.right
                anchors.rightMargin: Units.dp(8)
                anchors.verticalCenter: parent.verticalCenter
                iconName: "action/delete"
                onClicked: {
                    deleteDialog.beltName = Name
                    deleteDialog.show()
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#eeeeee"
            }
        }
        Scrollbar { flickableItem: beltList }
    }

    Row {
        objectName: "noBeltsRow"
        visible: beltList.count === 0
        x: Units.dp(16)
        y: Units.dp(8)
        height: Units.dp(48)
        spacing: Units.dp(8)
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("No available heart rate belts")
            style: "subheading"
        }
        IconButton {
            objectName: "noBeltsInfo"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "action/info"
            onClicked: {
                dialogExplanation.title = qsTr("No available heart rate belts")
                dialogExplanation.explanationText = qsTr("Please power on at least one BTLE heart rate belt and press \"Scan\" to start search. Found heart rate belts will appear in this list")
                dialogExplanation.show()
            }
        }
    }

    ActionButton {
        objectName: "scanBeltsButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(16)
        action: Action {
            iconName: "action/search"
            text: qsTr("Scan")
            onTriggered: beltsTab.startScan()
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "beltDeleteDialog"
        width: Units.dp(400)
        minimumWidth: Units.dp(400)
        property string beltName
        title: qsTr("Delete Heart Rate Belt")
        text: qsTr("Are you sure to delete the following HR belt?")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        Label {
            objectName: "beltDeleteName"
            text: deleteDialog.beltName
            textFormat: Text.PlainText
            style: "subheading"
            font.weight: Font.Medium
        }
        onAccepted: commonScripts.explainRefusal(dialogExplanation, qsTr("Heart rate belt not deleted"),
                                                 hrBeltModel.deleteHrBelt(beltName))
    }

    Dialog {
        id: scanningDialog
        objectName: "beltScanningDialog"
        title: qsTr("Scanning...")
        text: qsTr("Scanning for heartrate belts. Please wait...")
        dismissOnTap: false
        hasActions: false
        width: Units.dp(400)
        minimumWidth: Units.dp(400)
        onAboutToShow: scanProgress.value = 0
        onOpened: scanAnimation.restart()
        onClosed: scanAnimation.stop()
        ProgressBar {
            id: scanProgress
            objectName: "beltScanProgress"
            width: Units.dp(352)
            minimumValue: 0
            maximumValue: 1
        }
        NumberAnimation {
            id: scanAnimation
            target: scanProgress
            property: "value"
            from: 0
            to: 1
            duration: beltsTab.scanDurationMs
            onFinished: scanningDialog.close()
        }
    }

    Dialog {
        id: noSensorDialog
        objectName: "beltNoSensorDialog"
        width: Units.dp(400)
        minimumWidth: Units.dp(400)
        title: qsTr("Scan for heartrate belts")
        text: qsTr("Please connect at least one Corven VESKA Sensor to scan for heartrate belts.")
        positiveButtonText: qsTr("Ok")
        negativeButtonText: ""
    }
}
