import QtQuick 2.15
import Material 0.3

// A titled list of measurements: compact rows (name, subjects, duration, start and stop) or
// detailed rows with the time to or since the start and the stop.
Item {
    id: block

    property string header
    property string emptyLabel: qsTr("No items")
    property string emptyDescription: qsTr("No items to show in this view.")
    property var model: null
    property color itemColor: "transparent"
    property bool fullEntry: false
    property date dateTime: new Date()
    property bool showDeleteButton: true
    readonly property int count: model ? model.Count : 0

    signal measurementSelected(string measurementId)
    signal deleteRequested(string measurementId, string label)

    // Whole seconds from `from` to `to`; negative when `to` lies before `from`.
    function secondsBetween(from, to) {
        return Math.floor((to.getTime() - from.getTime()) / 1000)
    }

    function distanceText(moment, pastWord, futureWord) {
        // A row being removed reads its roles as undefined until its delegate goes.
        if (!moment)
            return ""
        var seconds = secondsBetween(block.dateTime, moment)
        if (seconds <= 0)
            return commonScripts.secsToDHMString(-seconds, 2) + pastWord
        return commonScripts.secsToDHMString(seconds, 2) + futureWord
    }

    Rectangle {
        id: bar
        width: parent.width
        height: Units.dp(40)
        color: block.itemColor

        Label {
            objectName: block.objectName + "Header"
            anchors.left: parent.left
            anchors.leftMargin: Units.dp(16)
            anchors.verticalCenter: parent.verticalCenter
            text: block.header + " (" + block.count + ")"
            style: "title"
        }
    }

    ListView {
        id: list
        objectName: block.objectName + "View"
        anchors.top: bar.bottom
        anchors.topMargin: Units.dp(4)
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        spacing: Units.dp(4)
        model: block.model
        boundsBehavior: Flickable.StopAtBounds

        delegate: Rectangle {
            id: row
            objectName: "measurementRow_" + MeasurementID
            width: list.width - (scroll.visible ? scroll.width : 0)
            height: block.fullEntry ? Units.dp(170) : Units.dp(80)
            color: rowArea.containsMouse ? Qt.darker(block.itemColor, 1.06) : block.itemColor

            MouseArea {
                id: rowArea
                objectName: "measurementRowArea_" + MeasurementID
                anchors.fill: parent
                hoverEnabled: true
                onClicked: block.measurementSelected(MeasurementID)
            }

            Label {
                id: nameLabel
                objectName: "measurementLabel_" + MeasurementID
                x: Units.dp(16)
                y: Units.dp(8)
                width: parent.width - x - (deleteButton.visible ? deleteButton.width : 0) - Units.dp(16)
                text: LabelText
                textFormat: Text.PlainText
                style: "subheading"
                color: Theme.accentColor
                elide: Text.ElideRight
            }

            // Compact: subjects and duration left, start "to" stop right.
            Row {
                visible: !block.fullEntry
                anchors.top: nameLabel.bottom
                anchors.topMargin: Units.dp(4)
                x: Units.dp(16)
                spacing: Units.dp(16)
                Label {
                    objectName: "measurementSubjects_" + MeasurementID
                    text: NumberOfKits + " " + qsTr("Subjects")
                    color: Theme.light.subTextColor
                }
                Label {
                    text: commonScripts.secsToDHMString(Duration, 2)
                    color: Theme.light.subTextColor
                }
            }
            Row {
                visible: !block.fullEntry
                anchors.right: deleteButton.visible ? deleteButton.left : parent.right
                anchors.rightMargin: Units.dp(16)
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Units.dp(8)
                spacing: Units.dp(8)
                Column {
                    Label { text: commonScripts.getFormattedDate(StartTime); style: "caption" }
                    Label { text: commonScripts.getFormattedTime(StartTime); style: "caption" }
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("to")
                    style: "caption"
                }
                Column {
                    Label { text: commonScripts.getFormattedDate(StopTime); style: "caption" }
                    Label { text: commonScripts.getFormattedTime(StopTime); style: "caption" }
                }
            }

            // Detailed: subjects, start and stop with their distance to now.
            Grid {
                visible: block.fullEntry
                anchors.top: nameLabel.bottom
                anchors.topMargin: Units.dp(12)
                x: Units.dp(16)
                columns: 2
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(10)

                Label { text: qsTr("Subjects:"); style: "body2" }
                Label { objectName: "activeSubjects_" + MeasurementID; text: NumberOfKits }
                Label { text: qsTr("Start:"); style: "body2" }
                Label {
                    objectName: "activeStart_" + MeasurementID
                    text: commonScripts.getFormattedDate(StartTime) + "  " + commonScripts.getFormattedTime(StartTime)
                          + "  (" + block.distanceText(StartTime, "ago", qsTr("until start")) + ")"
                }
                Label { text: qsTr("Stop:"); style: "body2" }
                Label {
                    objectName: "activeStop_" + MeasurementID
                    text: commonScripts.getFormattedDate(StopTime) + "  " + commonScripts.getFormattedTime(StopTime)
                          + "  (" + block.distanceText(StopTime, "ago", qsTr("until finished")) + ")"
                }
            }

            IconButton {
                id: deleteButton
                objectName: "measurementDelete_" + MeasurementID
                // A measurement that stopped recording can go from any list (one whose data
                // are not uploaded is listed as active).
                visible: block.showDeleteButton || MeasurementStatus === 2
                anchors.right: parent.right
                anchors.rightMargin: Units.dp(8)
                anchors.verticalCenter: parent.verticalCenter
                iconName: "content/delete_sweep"
                onClicked: block.deleteRequested(MeasurementID, LabelText)
            }
        }

        Scrollbar { id: scroll; flickableItem: list }
    }

    Row {
        objectName: block.objectName + "Empty"
        anchors.top: bar.bottom
        anchors.topMargin: Units.dp(8)
        x: Units.dp(16)
        visible: block.count === 0
        spacing: Units.dp(8)

        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: block.emptyLabel
            style: "subheading"
            color: Theme.light.subTextColor
        }
        IconButton {
            objectName: block.objectName + "EmptyInfo"
            iconName: "action/info"
            onClicked: {
                dialogExplanation.title = block.emptyLabel
                dialogExplanation.explanationText = block.emptyDescription
                dialogExplanation.show()
            }
        }
    }
}
