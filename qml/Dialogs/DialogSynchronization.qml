import QtQuick 2.15
import Material 0.3

// The cloud dialog: state of the synchronisation and a button that starts a run.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogSynchronization"

    readonly property bool hasCloud: typeof cloudSync !== "undefined" && cloudSync !== null
    readonly property string stateText: hasCloud ? String(cloudSync.stateString) : ""
    readonly property bool syncing: stateText.indexOf("Sync:") >= 0

    title: qsTr("Corven Cloud Sync")
    minimumWidth: Units.dp(450)
    dismissOnTap: false
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""

    Row {
        spacing: Units.dp(8)
        Label { id: statusCaption; text: qsTr("Status:"); style: "body2" }
        // Long state texts (errors, other languages) wrap inside the dialog.
        Label {
            objectName: "syncState"
            width: dialog.columnWidth - statusCaption.width - parent.spacing
            text: dialog.stateText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    Column {
        visible: !dialog.syncing
        spacing: Units.dp(4)
        IconButton {
            objectName: "synchronizeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "notification/sync"
            size: Units.dp(32)
            enabled: dialog.hasCloud
            onClicked: cloudSync.autoSync()
        }
        Label { text: qsTr("Synchronize") }
    }
    Column {
        visible: dialog.syncing
        spacing: Units.dp(4)
        ProgressCircle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Units.dp(32)
            height: Units.dp(32)
            indeterminate: true
        }
        Label { text: qsTr("Please wait...") }
    }
}
