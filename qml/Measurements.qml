import QtQuick 2.15
import Material 0.3
import "Components"

// The measurement list page of the raw-data and football editions.
Card {
    id: page
    objectName: "measurementsPage"

    elevation: 0
    flat: true

    function openMeasurement(measurementId) {
        pageStack.push(Qt.resolvedUrl("Screens/" + helper.getAppCodeName() + "/MeasurementDetails.qml"),
                       { activeMeasurement: measurementId === "" ? null : measurementsModel.getByIdString(measurementId) })
    }

    ListView {
        id: list
        objectName: "measurementList"
        anchors.fill: parent
        spacing: Units.dp(10)
        clip: true
        model: filteredMeasurementsModel
        delegate: Rectangle {
            objectName: "measurementRow_" + MeasurementID
            width: list.width
            height: Units.dp(64)
            color: rowArea.containsMouse ? Theme.backgroundColor : "white"

            MouseArea {
                id: rowArea
                objectName: "measurementRowArea_" + MeasurementID
                anchors.fill: parent
                hoverEnabled: true
                onClicked: page.openMeasurement(MeasurementID)
            }
            Column {
                anchors.left: parent.left
                anchors.leftMargin: Units.dp(8)
                anchors.right: dates.left
                anchors.rightMargin: Units.dp(8)
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                Label {
                    objectName: "measurementLabel_" + MeasurementID
                    width: parent.width
                    elide: Text.ElideRight
                    text: LabelText
                    textFormat: Text.PlainText
                    color: Theme.accentColor
                    font.pixelSize: Units.dp(15)
                }
                Row {
                    spacing: Units.dp(12)
                    Label { objectName: "measurementDevices_" + MeasurementID; text: NumberOfDevices + qsTr(" devices") }
                    Label {
                        objectName: "measurementDuration_" + MeasurementID
                        text: commonScripts.secsToTimeString(Duration, 3)
                    }
                    Repeater {
                        objectName: "measurementTrackIcons_" + MeasurementID
                        model: commonScripts.filterTrackIDs(TrackIDs)
                        Icon {
                            name: commonScripts.getTrackIdIcon(modelData)
                            size: Units.dp(18)
                        }
                    }
                }
            }
            Row {
                id: dates
                anchors.right: deleteButton.left
                anchors.rightMargin: Units.dp(16)
                anchors.verticalCenter: parent.verticalCenter
                spacing: Units.dp(16)
                LabelSubtitled {
                    objectName: "measurementFrom_" + MeasurementID
                    maintext: qsTr("From")
                    subtitled: commonScripts.getFormattedDateTime(StartTime)
                }
                LabelSubtitled {
                    objectName: "measurementTo_" + MeasurementID
                    maintext: qsTr("To")
                    subtitled: commonScripts.getFormattedDateTime(StopTime)
                }
            }
            IconButton {
                id: deleteButton
                objectName: "measurementDelete_" + MeasurementID
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: "content/delete_sweep"
                onClicked: {
                    deleteDialog.measurementId = MeasurementID
                    deleteDialog.measurementLabel = LabelText
                    deleteDialog.show()
                }
            }
        }
        Scrollbar { flickableItem: list }
    }

    Row {
        objectName: "noMeasurementsRow"
        visible: list.count === 0
        // In line with the rows' labels, not against the window's edge.
        anchors.left: parent.left
        anchors.leftMargin: Units.dp(8)
        spacing: Units.dp(8)
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("No measurements yet")
        }
        IconButton {
            objectName: "noMeasurementsInfo"
            iconName: "action/info"
            onClicked: {
                dialogExplanation.title = qsTr("No measurements yet")
                dialogExplanation.explanationText = qsTr("This list will display all your measurements.")
                dialogExplanation.show()
            }
        }
    }

    ActionButton {
        objectName: "newMeasurementButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(16)
        action: Action {
            name: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: page.openMeasurement("")
        }
    }

    Dialog {
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        width: minimumWidth
        id: deleteDialog
        objectName: "deleteMeasurementDialog"
        property string measurementId
        property string measurementLabel
        title: qsTr("Delete Measurement")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: commonScripts.explainRefusal(dialogExplanation, qsTr("Measurement not deleted"),
                                                 measurementsModel.deleteMeasurement(measurementId))
        Label {
            width: deleteDialog.columnWidth
            wrapMode: Text.Wrap
            text: qsTr("Are you sure to delete the following measurement?")
        }
        Label {
            text: deleteDialog.measurementLabel
            textFormat: Text.PlainText
            style: "subheading"
        }
    }
}
