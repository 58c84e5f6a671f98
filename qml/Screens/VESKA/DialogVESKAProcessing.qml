import QtQuick 2.15
import Material 0.3

// Progress of a processing run over the kits of a measurement, with a button that aborts it.
// The page feeds kitsProcessed, kitsTotal and kitsProcessingModel and closes it by timedClose().
Dialog {
    id: dialog
    objectName: "dialogVESKAProcessing"

    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding

    property alias taskProgressValue: valueLabel.text
    property alias taskProgressLabel: statusLabel.text
    property alias taskProgressCircle: circle
    property int kitsProcessed: 0
    property int kitsTotal: 0
    // ProcessingState objects: KitName and KitProcess (percent as text).
    property var kitsProcessingModel: []
    property string activeLabelText: qsTr("Please wait...")
    property string finishedLabelText: qsTr("Finished.")
    property string activeButtonText: qsTr("Abort")
    property string finishedButtonText: qsTr("Done")
    property int timeProcessing: 0
    // What ABORT stopped, as the processor controller said it.
    property string stoppedText: ""

    function loadDefaultStateGUI() {
        actionButton.text = activeButtonText
        actionButton.enabled = true
        circle.indeterminate = true
        circle.value = 0
        valueLabel.text = ""
        statusLabel.text = activeLabelText
        timeProcessing = 0
        stoppedText = ""
        clockTimer.restart()
    }

    // complete: the run ended done; a stopped or failed one shows the share of its kits processed.
    function loadFinishedStateGUI(complete) {
        actionButton.text = finishedButtonText
        actionButton.enabled = false
        circle.indeterminate = false
        var share = complete ? 1 : (kitsTotal > 0 ? Math.min(1, kitsProcessed / kitsTotal) : 0)
        circle.value = share * circle.maximumValue
        valueLabel.text = Math.round(share * 100) + "%"
        statusLabel.text = finishedLabelText
        clockTimer.stop()
    }

    function timedClose(delay, complete) {
        loadFinishedStateGUI(complete === undefined || complete)
        closeTimer.interval = delay
        closeTimer.restart()
    }

    function __stopClockWhenDone() {
        if (kitsProcessed === kitsTotal)
            clockTimer.stop()
    }

    hasActions: false
    dismissOnTap: false
    minimumWidth: Units.dp(360)

    onAboutToShow: loadDefaultStateGUI()
    onClosed: {
        clockTimer.stop()
        closeTimer.stop()
    }
    onKitsProcessedChanged: __stopClockWhenDone()
    onKitsTotalChanged: __stopClockWhenDone()

    Timer {
        id: clockTimer
        objectName: "processingClock"
        interval: 1000
        repeat: true
        onTriggered: dialog.timeProcessing += 1
    }

    Timer {
        id: closeTimer
        onTriggered: dialog.close()
    }

    Row {
        spacing: Units.dp(16)
        Item {
            width: Units.dp(40)
            height: Units.dp(40)
            ProgressCircle {
                id: circle
                objectName: "processingCircle"
                anchors.fill: parent
            }
            Label {
                id: valueLabel
                objectName: "processingValue"
                anchors.centerIn: parent
                style: "caption"
                textFormat: Text.PlainText
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Units.dp(2)
            Label {
                id: statusLabel
                objectName: "processingStatusLabel"
                style: "body2"
                textFormat: Text.PlainText
            }
            Label {
                objectName: "processingKitsLabel"
                text: qsTr("Processed ") + dialog.kitsProcessed + qsTr(" of ") + dialog.kitsTotal + qsTr(" Kits")
                textFormat: Text.PlainText
            }
        }
    }

    Column {
        width: dialog.columnWidth
        Repeater {
            objectName: "processingKitRows"
            model: dialog.kitsProcessingModel
            delegate: Item {
                objectName: "processingKitRow_" + index
                width: dialog.columnWidth
                height: Units.dp(24)
                Label {
                    objectName: "processingKitName_" + index
                    anchors.left: parent.left
                    anchors.right: percent.left
                    anchors.verticalCenter: parent.verticalCenter
                    // Subject names come from the operator: never rich text.
                    text: qsTr("Processing ") + modelData.KitName + "..."
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
                Label {
                    id: percent
                    objectName: "processingKitPercent_" + index
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(30)
                    horizontalAlignment: Text.AlignRight
                    text: modelData.KitProcess + "%"
                    textFormat: Text.PlainText
                }
            }
        }
    }

    Label {
        objectName: "processingStoppedLabel"
        width: dialog.columnWidth
        visible: dialog.stoppedText !== ""
        text: dialog.stoppedText
        // Measurement and subject names come from the operator: never rich text.
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    Row {
        visible: dialog.kitsTotal > 0
        spacing: Units.dp(8)
        Label {
            text: qsTr("Processing time:")
            textFormat: Text.PlainText
        }
        Label {
            objectName: "processingTimeLabel"
            text: commonScripts.secsToTimeString(dialog.timeProcessing, 3)
            textFormat: Text.PlainText
        }
    }

    Item {
        width: dialog.columnWidth
        height: actionButton.height
        Button {
            id: actionButton
            objectName: "processingButton"
            anchors.right: parent.right
            context: "dialog"
            text: dialog.activeButtonText
            onClicked: {
                text = qsTr("Aborting...")
                enabled = false
                var stopped = processorController.abortProcessing()
                if (stopped !== "") {
                    dialog.stoppedText = stopped
                } else {
                    // No run will say its end: nothing was going.
                    dialog.finishedLabelText = qsTr("No processing was going.")
                    dialog.timedClose(2000, false)
                }
            }
        }
    }
}
