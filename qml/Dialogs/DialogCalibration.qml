import QtQuick 2.15
import Material 0.3
import MagnetoCalibrationEnum 1.0

// Guides the operator through the magnetometer calibration of one sensor.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogCalibration"

    property string deviceName
    property string deviceSerial
    property string statusText
    property string picture

    function onStep(step) {
        if (step === MagnetoCalibration.MagCalWaitUnplug) {
            statusText = qsTr("Please unplug device")
            picture = "qrc:/qml/images/CalibUnplug.png"
        } else if (step === MagnetoCalibration.MagCalSample) {
            statusText = qsTr("Now rotate device in every direction...")
            picture = "qrc:/qml/images/CalibRotate.png"
            progress.visible = true
            sampleAnimation.restart()
        } else if (step === MagnetoCalibration.MagCalFinished) {
            statusText = qsTr("Finished!")
            picture = "qrc:/qml/images/CalibFinished.png"
            otherButton.text = qsTr("Done")
        }
    }

    title: qsTr("Device Calibration")
    hasActions: false
    dismissOnTap: false
    minimumWidth: Units.dp(400)
    minimumHeight: Units.dp(420)

    onAboutToShow: {
        statusText = qsTr("To start calibration, press start")
        picture = "qrc:/qml/images/CalibInit.png"
        startButton.visible = true
        otherButton.text = qsTr("Cancel")
        sampleAnimation.stop()
        progress.visible = false
        progress.value = 0
    }

    Connections {
        target: setupController
        function onCalibrationStep(step) { dialog.onStep(step) }
    }

    NumberAnimation {
        id: sampleAnimation
        target: progress
        property: "value"
        from: 0
        to: 1
        duration: 30000
        onFinished: {
            dialog.statusText = qsTr("Please replug the device")
            dialog.picture = "qrc:/qml/images/CalibPlug.png"
            progress.visible = false
        }
    }

    Label {
        objectName: "calibrationDeviceName"
        text: qsTr("Calibrating device: ") + dialog.deviceName
        textFormat: Text.PlainText
        style: "subheading"
    }
    Image {
        objectName: "calibrationPicture"
        anchors.horizontalCenter: parent.horizontalCenter
        source: dialog.picture
    }
    ProgressBar {
        id: progress
        objectName: "calibrationProgress"
        width: dialog.columnWidth
        visible: false
    }
    Label {
        objectName: "calibrationStatus"
        text: dialog.statusText
    }
    Row {
        anchors.right: parent.right
        spacing: Units.dp(8)
        Button {
            id: startButton
            objectName: "calibrationStartButton"
            text: qsTr("Start")
            context: "dialog"
            onClicked: {
                setupController.startMagCalibration(dialog.deviceSerial)
                visible = false
            }
        }
        Button {
            id: otherButton
            objectName: "calibrationCloseButton"
            text: qsTr("Cancel")
            context: "dialog"
            onClicked: dialog.close()
        }
    }
}
