import QtQuick 2.15
import Material 0.3

// A scrollable list of athletes (running kits): name and the left and right foot sensor with
// their link state; editable in the athletes section.
Item {
    id: athletesList

    property var model
    property bool kitEditable: false
    property bool kitSelectable: false
    property bool playerEditable: false
    readonly property alias count: listView.count
    readonly property alias deleteDialog: deleteDialog

    // Opens the athlete dialog for this kit.
    signal configureKit(string kitID)

    function isAssigned(value) {
        return value !== undefined && value !== null && String(value) !== ""
    }

    function identifyKit(leftSerial, rightSerial) {
        if (isAssigned(leftSerial))
            setupController.setTimedIdentifyDevice(leftSerial)
        if (isAssigned(rightSerial))
            setupController.setTimedIdentifyDevice(rightSerial)
    }

    function openDeleteDialog(kitID, kitName) {
        deleteDialog.kitID = kitID
        deleteDialog.kitName = kitName
        deleteDialog.show()
    }

    ListView {
        id: listView
        objectName: "athletesListView"
        anchors.fill: parent
        clip: true
        spacing: Units.dp(2)
        model: athletesList.model
        delegate: athleteRow
        Scrollbar { flickableItem: listView }
    }

    Component {
        id: athleteRow

        Rectangle {
            id: row
            objectName: "athleteRow_" + KitName
            width: listView.width
            height: Units.dp(64)
            color: rowArea.containsMouse && athletesList.kitEditable ? Theme.backgroundColor : "white"

            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: athletesList.kitEditable
                enabled: athletesList.kitEditable
                onClicked: athletesList.configureKit(KitID)
            }

            Row {
                anchors.left: parent.left
                anchors.leftMargin: Units.dp(4)
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(8)

                IconButton {
                    objectName: "athleteIdentify_" + KitName
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "action/identify"
                    color: "red"
                    onClicked: athletesList.identifyKit(KitLeftSerial, KitRightSerial)
                }

                Label {
                    objectName: "athleteName_" + KitName
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(220)
                    text: KitName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Units.dp(15)
                    color: Theme.accentColor
                }

                // The left and the right foot sensor with a Bluetooth badge while assigned.
                Repeater {
                    model: [
                        { "key": "athleteLeft_", "color": "#00bcd4", "assigned": athletesList.isAssigned(KitLeftSerial),
                          "online": KitLeftOnline === true },
                        { "key": "athleteRight_", "color": "#7b60ca", "assigned": athletesList.isAssigned(KitRightSerial),
                          "online": KitRightOnline === true }
                    ]
                    delegate: Item {
                        objectName: modelData.key + KitName
                        anchors.verticalCenter: parent.verticalCenter
                        width: Units.dp(70)
                        height: Units.dp(40)
                        readonly property bool assigned: modelData.assigned
                        readonly property bool online: modelData.online
                        Icon {
                            id: sensorIcon
                            anchors.centerIn: parent
                            name: "image/corven"
                            color: modelData.assigned ? modelData.color : "#e0e0e0"
                            size: Units.dp(32)
                        }
                        Icon {
                            objectName: "linkBadge"
                            x: sensorIcon.x + sensorIcon.width - Units.dp(6)
                            y: Units.dp(2)
                            visible: modelData.assigned
                            name: modelData.online ? "device/bluetooth" : "device/bluetooth_disabled"
                            size: Units.dp(15)
                        }
                    }
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: Units.dp(4)
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(2)
                visible: athletesList.kitEditable

                IconButton {
                    objectName: "athleteDelete_" + KitName
                    iconName: "content/delete_sweep"
                    onClicked: athletesList.openDeleteDialog(KitID, KitName)
                }
                IconButton {
                    objectName: "athleteSettings_" + KitName
                    iconName: "action/settings"
                    onClicked: athletesList.configureKit(KitID)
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
        objectName: "athleteDeleteDialog"
        property string kitID
        property string kitName
        width: Units.dp(420)
        minimumWidth: Units.dp(420)
        title: qsTr("Delete Kit Assignment")
        text: qsTr("Are you sure to delete the following kit assignment?")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: commonScripts.explainRefusal(dialogExplanation, qsTr("Kit assignment not deleted"),
                                                 kitModel.deleteKitByIdQML(kitID))
        Label {
            objectName: "athleteDeleteName"
            text: deleteDialog.kitName
            textFormat: Text.PlainText
            style: "subheading"
            font.weight: Font.Medium
        }
    }
}
