import QtQuick 2.15
import Material 0.3

// The window's task progress dialog (`dialogIO`).
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogIO"

    property alias taskProgressContent: contentLabel.text
    property alias taskProgressValue: valueLabel.text
    property alias taskProgressLabel: sideLabel.text
    property alias taskProgressCircle: circle
    property bool showActions: true
    property string activeLabelText: qsTr("Please wait...")
    property string finishedLabelText: qsTr("Finished")
    property string activeButtonText: qsTr("Abort")
    property string finishedButtonText: qsTr("Done")
    property bool indeterminate: true
    // The task ended failed: the finished face shows no full circle, also when another task's
    // end is reported before the dialog closes.
    property bool failed: false
    // The operator ended the task with the dialog's button: it knows why the task stopped.
    property bool abortedByOperator: false
    // Closed, or on its way out (still visible while it fades).
    readonly property bool hidden: !visible || closing
    property bool closing: false
    // A failure shown is read before anything takes it away: a task that takes the dialog
    // within its delay keeps it on a line of its own, and the dialog closes after it at the
    // earliest.
    property bool closeAfterFailure: false

    function loadFinishedStateGUI() {
        negativeButtonText = finishedButtonText
        negativeButtonEnabled = false
        circle.indeterminate = false
        circle.value = failed ? 0 : circle.maximumValue
        valueLabel.text = failed ? "0%" : "100%"
        sideLabel.text = finishedLabelText
    }

    // Opened for a task while the task before still shows its end: the end's delayed close is
    // cancelled and the dialog shows this task from its start, as a fresh opening does.
    function show() {
        if ((closeTimer.running || closeAfterFailure) && visible) {
            closeTimer.stop()
            closeAfterFailure = false
            loadActiveStateGUI()
        }
        open()
    }

    function loadActiveStateGUI() {
        if (failureTimer.running) {
            if (failed)
                failureLabel.text = contentLabel.text
        } else {
            failureLabel.text = ""
        }
        failed = false
        abortedByOperator = false
        finishedLabelText = qsTr("Finished")
        negativeButtonText = activeButtonText
        negativeButtonEnabled = true
        circle.indeterminate = indeterminate
        circle.value = 0
        valueLabel.text = ""
        contentLabel.text = ""
        sideLabel.text = activeLabelText
        hasActions = showActions
    }

    function timedClose(delay) {
        loadFinishedStateGUI()
        closeTimer.interval = delay
        closeTimer.restart()
    }

    // timedClose for a task that failed.
    function failedClose(delay) {
        failed = true
        timedClose(delay)
        // Not while closed: an end the operator did not wait for holds up no later task.
        if (!hidden) {
            failureTimer.interval = delay
            failureTimer.restart()
        }
    }

    dismissOnTap: false
    positiveButtonText: ""
    negativeButtonText: activeButtonText
    hasActions: showActions
    minimumWidth: Units.dp(320)

    onAboutToHide: closing = true
    onAboutToShow: {
        closing = false
        // A delayed close of the task before belongs to that task: it must not close this one.
        closeTimer.stop()
        loadActiveStateGUI()
    }
    onRejected: closeTimer.stop()
    onClosed: {
        failureTimer.stop()
        closeAfterFailure = false
    }

    Connections {
        target: dialog.negativeButton
        function onClicked() {
            if (dialog.negativeButtonText === dialog.activeButtonText)
                dialog.abortedByOperator = true
        }
    }

    Timer {
        id: closeTimer
        onTriggered: {
            if (failureTimer.running)
                dialog.closeAfterFailure = true
            else
                dialog.close()
        }
    }
    Timer {
        id: failureTimer
        onTriggered: {
            if (dialog.closeAfterFailure) {
                dialog.closeAfterFailure = false
                dialog.close()
            }
        }
    }

    Row {
        spacing: Units.dp(16)
        Item {
            width: Units.dp(40)
            height: Units.dp(40)
            ProgressCircle {
                id: circle
                objectName: "taskProgressCircle"
                anchors.fill: parent
            }
            Label {
                id: valueLabel
                objectName: "taskProgressValue"
                anchors.centerIn: parent
                style: "caption"
                textFormat: Text.PlainText
            }
        }
        Label {
            id: sideLabel
            objectName: "taskProgressLabel"
            anchors.verticalCenter: parent.verticalCenter
            style: "subheading"
            textFormat: Text.PlainText
        }
    }
    Label {
        id: contentLabel
        objectName: "taskProgressContent"
        width: dialog.columnWidth
        visible: text !== ""
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    Label {
        id: failureLabel
        objectName: "taskFailureNote"
        width: dialog.columnWidth
        visible: text !== ""
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: "#d32f2f"
    }
}
