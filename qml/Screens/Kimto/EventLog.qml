import QtQuick 2.15
import Material 0.3

// Event-log commands for every connected sensor; the uploaded log itself is not shown here.
Card {
    id: card
    objectName: "eventLogPage"

    elevation: 1
    anchors.fill: parent
    anchors.leftMargin: dynamicMargin
    anchors.rightMargin: dynamicMargin
    implicitHeight: row.implicitHeight + Units.dp(20)

    Row {
        id: row
        x: Units.dp(10)
        y: Units.dp(10)
        spacing: Units.dp(16)

        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Event Logs")
            style: "dialog"
            color: Theme.accentColor
        }
        IconButton {
            objectName: "requestEventLogButton"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "file/file_upload"
            onClicked: setupController.requestEventLog()
        }
        IconButton {
            objectName: "deleteEventLogButton"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "content/delete_sweep"
            onClicked: setupController.deleteEventLog()
        }
    }
}
