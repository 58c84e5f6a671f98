import QtQuick 2.15
import Material 0.3

// The foot-sensor panel of a run: for each kit of the model its left and right foot sensor
// with the sensor's state, battery and memory. A click on a foot's badge asks for the athlete
// dialog of the kit.
Column {
    id: panel

    property var model: null
    // The run's sensors are recording: an offline sensor is then expected.
    property bool recordingRunning: false
    // The uploads' troubles belong to a run: a new run shows none.
    property bool troubleShown: true

    signal editAthlete(string kitID)

    spacing: Units.dp(16)

    component FootSensor: Column {
        id: foot

        property string side
        property string serial
        property bool online: false
        property real battery: 0
        property int memory: 0
        property color ledColor
        readonly property bool isSet: serial !== "" && serial !== "0"
        // Why the sensor's data do not arrive now (not answering, unplugged or failed during an
        // upload); empty when nothing is wrong.
        property string trouble: ""

        signal badgeClicked()

        function readTrouble() {
            trouble = isSet && panel.troubleShown && typeof uploadController !== "undefined" && uploadController
                    ? uploadController.sensorTrouble(serial) : ""
        }

        onSerialChanged: readTrouble()
        Connections {
            target: panel
            function onTroubleShownChanged() { foot.readTrouble() }
        }
        Component.onCompleted: readTrouble()

        Connections {
            target: typeof uploadController !== "undefined" ? uploadController : null
            function onSensorTroubleChanged(deviceSerial, text) { foot.readTrouble() }
        }

        spacing: Units.dp(8)
        width: Units.dp(200)

        // The sensor's LED in its foot colour and its identify light on, so the operator sees
        // which sensor is which foot.
        onOnlineChanged: {
            if (online && isSet) {
                setupController.setDeviceColor(serial, foot.side === "left" ? 0x0000FF22 : 0x00FF00FF)
                setupController.setIdentifyDevice(serial, true)
            }
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: foot.side === "left" ? qsTr("Left Foot Sensor") : qsTr("Right Foot Sensor")
            style: "subheading"
        }

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Units.dp(120)
            height: Units.dp(200)

            Image {
                objectName: foot.objectName + "Image"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: "qrc:/qml/Screens/DRIM/" + foot.side + (foot.isSet ? "_set.png" : "_unset.png")
            }

            Rectangle {
                id: badge
                objectName: foot.objectName + "Badge"
                anchors.centerIn: parent
                width: Units.dp(48)
                height: width
                radius: width / 2
                color: "#eeeeee"

                // States, as the operator reads them: ready, battery low, waiting, in trouble,
                // not set.
                readonly property string footState: !foot.isSet ? "unset"
                                                 : foot.trouble !== "" ? "trouble"
                                                 : !foot.online ? "offline"
                                                 : foot.battery > 3.6 ? "ready" : "lowBattery"

                Icon {
                    anchors.centerIn: parent
                    visible: badge.footState === "ready"
                    name: "action/check_circle"
                    color: "yellowgreen"
                    size: Units.dp(40)
                }
                Icon {
                    anchors.centerIn: parent
                    visible: badge.footState === "lowBattery"
                    name: "device/battery_alert"
                    color: "red"
                    size: Units.dp(40)
                }
                Icon {
                    anchors.centerIn: parent
                    visible: badge.footState === "unset"
                    name: "content/add_circle"
                    size: Units.dp(40)
                }
                Icon {
                    objectName: foot.objectName + "TroubleIcon"
                    anchors.centerIn: parent
                    visible: badge.footState === "trouble"
                    name: "alert/error"
                    color: "red"
                    size: Units.dp(40)
                }
                ProgressCircle {
                    anchors.fill: parent
                    visible: badge.footState === "offline" && !panel.recordingRunning
                    indeterminate: true
                }
                Icon {
                    id: waitingIcon
                    anchors.centerIn: parent
                    visible: badge.footState === "offline"
                    name: panel.recordingRunning ? "av/play_circle_outline" : "device/bluetooth"
                    readonly property color ownColor: panel.recordingRunning ? "red" : "dodgerblue"
                    size: Units.dp(25)
                    color: ownColor
                    SequentialAnimation on color {
                        running: waitingIcon.visible
                        loops: Animation.Infinite
                        ColorAnimation { to: Theme.backgroundColor; duration: 1000 }
                        ColorAnimation { to: waitingIcon.ownColor; duration: 1000 }
                    }
                }
                MouseArea {
                    objectName: foot.objectName + "BadgeArea"
                    anchors.fill: parent
                    onClicked: foot.badgeClicked()
                }
            }
        }

        Label {
            objectName: foot.objectName + "Trouble"
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            visible: foot.trouble !== ""
            text: foot.trouble
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "red"
        }

        Column {
            objectName: foot.objectName + "Details"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: foot.online
            spacing: Units.dp(4)
            Row {
                spacing: Units.dp(8)
                Label { width: Units.dp(70); text: qsTr("Battery"); style: "body2" }
                Label {
                    objectName: foot.objectName + "Battery"
                    text: Number(foot.battery).toFixed(2) + "V"
                }
            }
            Row {
                spacing: Units.dp(8)
                Label { width: Units.dp(70); text: qsTr("Memory"); style: "body2"; anchors.verticalCenter: parent.verticalCenter }
                IconButton {
                    objectName: foot.objectName + "DeleteMemory"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "action/delete"
                    size: Units.dp(20)
                    onClicked: setupController.deleteMeasurementsOnDevice(foot.serial)
                }
                Label {
                    objectName: foot.objectName + "Memory"
                    anchors.verticalCenter: parent.verticalCenter
                    text: foot.memory + "%"
                }
            }
        }
    }

    Repeater {
        objectName: "athleteSensorsRepeater"
        model: panel.model

        delegate: Row {
            id: kitRow
            objectName: "athleteSensors_" + model.KitID
            spacing: Units.dp(24)

            FootSensor {
                objectName: "leftFoot"
                side: "left"
                serial: model.KitLeftSerial !== undefined ? String(model.KitLeftSerial) : ""
                online: model.KitLeftOnline === true
                battery: Number(model.KitLeftBattery) || 0
                memory: Number(model.KitLeftMemory) || 0
                onBadgeClicked: panel.editAthlete(String(model.KitID))
            }
            FootSensor {
                objectName: "rightFoot"
                side: "right"
                serial: model.KitRightSerial !== undefined ? String(model.KitRightSerial) : ""
                online: model.KitRightOnline === true
                battery: Number(model.KitRightBattery) || 0
                memory: Number(model.KitRightMemory) || 0
                onBadgeClicked: panel.editAthlete(String(model.KitID))
            }
        }
    }
}
