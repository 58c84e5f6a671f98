import QtQuick 2.15
import Material 0.3

// Erases every measurement stored on one sensor.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogDeleteMeasurements"

    property string deviceSerial
    property bool deleting: false

    title: qsTr("Delete Device Data")
    hasActions: false
    minimumWidth: Units.dp(420)
    dismissOnTap: false

    onAboutToShow: {
        deleting = false
        progress.value = 0
    }

    NumberAnimation {
        id: waitAnimation
        target: progress
        property: "value"
        from: 0
        to: 1
        duration: 5000
        onFinished: dialog.close()
    }

    Label {
        width: dialog.columnWidth
        text: qsTr("Are you sure to delete all measurement data on device?")
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "deleteWaitLabel"
        visible: dialog.deleting
        text: qsTr("Please wait...")
    }
    ProgressBar {
        id: progress
        objectName: "deleteProgress"
        width: dialog.columnWidth
        visible: dialog.deleting
    }
    Row {
        anchors.right: parent.right
        spacing: Units.dp(8)
        Button {
            objectName: "deleteCancelButton"
            text: qsTr("Cancel")
            context: "dialog"
            enabled: !dialog.deleting
            onClicked: dialog.close()
        }
        Button {
            objectName: "deleteConfirmButton"
            text: qsTr("Delete")
            context: "dialog"
            enabled: !dialog.deleting
            onClicked: {
                dialog.deleting = true
                setupController.deleteMeasurementsOnDevice(dialog.deviceSerial)
                waitAnimation.restart()
            }
        }
    }
}
