import QtQuick 2.15
import Material 0.3

// The athletes section: every athlete with the two foot sensors, and a new one.
Item {
    id: athletes
    objectName: "athletesPage"

    Card {
        objectName: "athletesCard"
        anchors.fill: parent
        anchors.leftMargin: dynamicMargin + Units.dp(8)
        anchors.rightMargin: dynamicMargin + Units.dp(8)
        anchors.topMargin: Units.dp(8)
        anchors.bottomMargin: Units.dp(8)

        AthletesList {
            objectName: "athletesList"
            anchors.fill: parent
            anchors.margins: Units.dp(8)
            anchors.bottomMargin: Units.dp(80)
            model: kitModel
            kitEditable: true
            onConfigureKit: mainWindow.openAthleteConfiguration(kitID)
        }

        ActionButton {
            objectName: "newAthleteButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Units.dp(16)
            action: Action {
                name: qsTr("&New")
                iconName: "content/add"
                shortcut: "Ctrl+N"
                onTriggered: mainWindow.openAthleteConfiguration("")
            }
        }
    }
}
