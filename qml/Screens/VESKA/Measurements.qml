import QtQuick 2.15
import Material 0.3

// The measurement overview of the activity edition: the active measurements across the top,
// pending and finished ones side by side below.
Card {
    id: overview
    objectName: "veskaMeasurements"

    property date dateTime: new Date()

    function selectMeasurement(measurementId) {
        pageStack.push(Qt.resolvedUrl("MeasurementDetails.qml"),
                       { activeMeasurement: measurementsModel.getByIdString(measurementId) })
    }

    function newMeasurement() {
        pageStack.push(Qt.resolvedUrl("MeasurementDetails.qml"))
    }

    function askDelete(measurementId, label) {
        deleteDialog.measurementId = measurementId
        deleteDialog.measurementLabel = label
        deleteDialog.show()
    }

    elevation: 0
    flat: true
    backgroundColor: "transparent"

    // The statuses follow the clock: a pending measurement becomes active at its start.
    Timer {
        interval: 1000
        repeat: true
        running: true
        triggeredOnStart: true
        onTriggered: {
            measurementsModel.updateMeasurementsStatus()
            overview.dateTime = new Date()
        }
    }

    Column {
        id: lists
        anchors.fill: parent
        anchors.leftMargin: dynamicMargin + Units.dp(16)
        anchors.rightMargin: dynamicMargin + Units.dp(16)
        anchors.topMargin: Units.dp(16)
        anchors.bottomMargin: Units.dp(16)
        spacing: Units.dp(16)

        MeasurementsList {
            objectName: "activeList"
            width: parent.width
            height: Units.dp(230)
            header: qsTr("Active")
            fullEntry: true
            itemColor: "#fff1a7"
            showDeleteButton: false
            model: filteredMeasurementsActiveModel
            dateTime: overview.dateTime
            emptyLabel: qsTr("No active measurements.")
            emptyDescription: qsTr("The currently active measurement will show up here.")
            onMeasurementSelected: overview.selectMeasurement(measurementId)
            onDeleteRequested: overview.askDelete(measurementId, label)
        }

        Row {
            width: parent.width
            height: parent.height - Units.dp(230) - parent.spacing
            spacing: Units.dp(16)

            MeasurementsList {
                objectName: "pendingList"
                width: (parent.width - parent.spacing) / 2
                height: parent.height
                header: qsTr("Pending")
                itemColor: "#ccf5ff"
                model: filteredMeasurementsPendingModel
                dateTime: overview.dateTime
                emptyLabel: qsTr("No pending measurements.")
                emptyDescription: qsTr("Set a new measurement to show up here.")
                onMeasurementSelected: overview.selectMeasurement(measurementId)
                onDeleteRequested: overview.askDelete(measurementId, label)
            }
            MeasurementsList {
                objectName: "finishedList"
                width: (parent.width - parent.spacing) / 2
                height: parent.height
                header: qsTr("Finished")
                itemColor: "#DAFFC7"
                model: filteredMeasurementsFinishedModel
                dateTime: overview.dateTime
                emptyLabel: qsTr("No finished measurements.")
                emptyDescription: qsTr("Completed measurements will show up here.")
                onMeasurementSelected: overview.selectMeasurement(measurementId)
                onDeleteRequested: overview.askDelete(measurementId, label)
            }
        }
    }

    ActionButton {
        objectName: "newMeasurementButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: dynamicMargin + Units.dp(24)
        anchors.bottomMargin: Units.dp(24)
        action: Action {
            name: qsTr("&New")
            iconName: "content/add"
            shortcut: "Ctrl+N"
            onTriggered: overview.newMeasurement()
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteMeasurementDialog"
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        property string measurementId
        property string measurementLabel

        width: minimumWidth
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
            objectName: "deleteMeasurementLabel"
            width: deleteDialog.columnWidth
            text: deleteDialog.measurementLabel
            textFormat: Text.PlainText
            style: "subheading"
            elide: Text.ElideRight
        }
    }
}
