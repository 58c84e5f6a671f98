import QtQuick 2.15
import Material 0.3
import "qrc:/qml/Dialogs"

// The runs section: every run of the session with its athlete, run time, number, description
// and date; a run opens on the run page.
Item {
    id: runs
    objectName: "runsPage"

    readonly property string detailsUrl: "qrc:/qml/Screens/DRIM/MeasurementDetails.qml"

    // A date from the stored attribute (a date, or a date text from older files); null if none.
    function toDate(value) {
        if (value === undefined || value === null || value === "")
            return null
        var date = value instanceof Date ? value : new Date(value)
        return isNaN(date.getTime()) ? null : date
    }

    // The run time of a finished run (start and stop set, the stop later); "Running..." else.
    function runTimeText(startTime, stopTime, runStartTime, runStopTime) {
        var start = toDate(startTime)
        var stop = toDate(stopTime)
        if (!start || !stop || stop.getTime() <= start.getTime())
            return qsTr("Running...")
        var runStart = toDate(runStartTime)
        var runStop = toDate(runStopTime)
        if (runStart && runStop)
            return commonScripts.msToTimeString(runStop.getTime() - runStart.getTime())
        return commonScripts.msToTimeString(stop.getTime() - start.getTime())
    }

    function openRun(measurementId) {
        dialogIO.show()
        pageStack.push(detailsUrl, { activeMeasurement: measurementsModel.getByIdString(measurementId) })
    }

    // The column titles and the filter.
    Rectangle {
        id: header
        objectName: "runsHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: dynamicMargin + Units.dp(8)
        anchors.rightMargin: dynamicMargin + Units.dp(8)
        height: Units.dp(40)
        color: "transparent"

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Units.dp(16)
            anchors.right: filterButton.left
            anchors.verticalCenter: parent.verticalCenter
            Label {
                width: (header.width - Units.dp(16)) * 0.3
                text: qsTr("Athlete")
                style: "body2"
                color: Theme.light.subTextColor
            }
            Label {
                width: parent.width - (header.width - Units.dp(16)) * 0.3 - Units.dp(150)
                text: qsTr("Run Info")
                style: "body2"
                color: Theme.light.subTextColor
            }
            Label {
                width: Units.dp(150)
                text: qsTr("Date")
                style: "body2"
                color: Theme.light.subTextColor
            }
        }
        IconButton {
            id: filterButton
            objectName: "runsFilterButton"
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(8)
            anchors.verticalCenter: parent.verticalCenter
            iconName: "action/settings"
            onClicked: filterDialog.show()
        }
    }

    Card {
        id: card
        objectName: "runsCard"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: dynamicMargin + Units.dp(8)
        anchors.rightMargin: dynamicMargin + Units.dp(8)
        anchors.bottomMargin: Units.dp(8)

        ListView {
            id: list
            objectName: "runsList"
            anchors.fill: parent
            anchors.bottomMargin: Units.dp(80)
            clip: true
            model: filteredMeasurementsModel
            delegate: Rectangle {
                id: row
                objectName: "runRow_" + MeasurementID
                width: list.width
                height: Units.dp(64)
                color: rowArea.containsMouse ? Theme.backgroundColor : "white"

                readonly property var runStart: runs.toDate(RunStartTime)
                readonly property var shownStart: runStart ? runStart : runs.toDate(StartTime)

                MouseArea {
                    id: rowArea
                    objectName: "runRowArea_" + MeasurementID
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: runs.openRun(MeasurementID)
                }

                Column {
                    id: athleteColumn
                    anchors.left: parent.left
                    anchors.leftMargin: Units.dp(16)
                    anchors.verticalCenter: parent.verticalCenter
                    width: (row.width - Units.dp(16)) * 0.3 - Units.dp(8)
                    Label {
                        objectName: "runLabel_" + MeasurementID
                        width: parent.width
                        text: LabelText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Units.dp(16)
                        color: Theme.accentColor
                    }
                    Label {
                        objectName: "runTime_" + MeasurementID
                        text: RunStatus ? RunStatus : runs.runTimeText(StartTime, StopTime, RunStartTime, RunStopTime)
                        color: Theme.light.subTextColor
                    }
                }

                Row {
                    anchors.left: athleteColumn.right
                    anchors.leftMargin: Units.dp(8)
                    anchors.right: dateColumn.left
                    anchors.rightMargin: Units.dp(8)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Units.dp(12)
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(Units.dp(28), runNumber.implicitWidth + Units.dp(10))
                        height: Units.dp(24)
                        radius: Units.dp(3)
                        color: "transparent"
                        border.color: Theme.accentColor
                        Label {
                            id: runNumber
                            objectName: "runNumber_" + MeasurementID
                            anchors.centerIn: parent
                            text: RunNumber === undefined ? "" : String(RunNumber)
                            color: Theme.accentColor
                        }
                    }
                    Label {
                        objectName: "runDescription_" + MeasurementID
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - Units.dp(52)
                        text: RunDescription === undefined ? "" : RunDescription
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }

                Column {
                    id: dateColumn
                    anchors.right: deleteButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(150)
                    Label {
                        objectName: "runDate_" + MeasurementID
                        text: commonScripts.getFormattedDate(row.shownStart)
                    }
                    Label {
                        objectName: "runClock_" + MeasurementID
                        text: commonScripts.getFormattedTime(row.shownStart)
                        color: Theme.light.subTextColor
                    }
                }

                IconButton {
                    id: deleteButton
                    objectName: "runDelete_" + MeasurementID
                    anchors.right: parent.right
                    anchors.rightMargin: Units.dp(8)
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "content/delete_sweep"
                    onClicked: {
                        deleteDialog.measurementId = MeasurementID
                        deleteDialog.measurementLabel = LabelText
                        deleteDialog.measurementWhen = commonScripts.getFormattedDateTime(row.shownStart)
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
            Scrollbar { flickableItem: list }
        }

        Row {
            objectName: "noRunsRow"
            visible: list.count === 0
            x: Units.dp(16)
            height: Units.dp(48)
            spacing: Units.dp(8)
            Label {
                objectName: "noRunsLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("No Runs yet")
                style: "subheading"
            }
            IconButton {
                objectName: "noRunsInfo"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "action/info"
                onClicked: {
                    dialogExplanation.title = qsTr("No Runs yet")
                    dialogExplanation.explanationText = qsTr("This list will display all your Runs.")
                    dialogExplanation.show()
                }
            }
        }

        ActionButton {
            objectName: "newRunButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Units.dp(16)
            action: Action {
                name: qsTr("&New")
                iconName: "content/add"
                shortcut: "Ctrl+N"
                onTriggered: pageStack.push(runs.detailsUrl)
            }
        }
    }

    DialogFilterMeasurements {
        id: filterDialog
        title: qsTr("Filter Runs")
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteRunDialog"
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        property string measurementId
        property string measurementLabel
        // Date and time of the run: an athlete has many.
        property string measurementWhen
        width: minimumWidth
        minimumWidth: Units.dp(400)
        title: qsTr("Delete Run")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: commonScripts.explainRefusal(dialogExplanation, qsTr("Run not deleted"),
                                                 measurementsModel.deleteMeasurement(measurementId))
        Label {
            width: deleteDialog.columnWidth
            wrapMode: Text.Wrap
            text: qsTr("Are you sure to delete the following Run?")
        }
        Label {
            objectName: "deleteRunLabel"
            text: deleteDialog.measurementLabel
            textFormat: Text.PlainText
            style: "subheading"
        }
        Label {
            objectName: "deleteRunWhen"
            text: deleteDialog.measurementWhen
            color: Theme.light.subTextColor
        }
    }
}
