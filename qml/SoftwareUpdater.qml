import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as QD
import Material 0.3
import Material.ListItems 0.1 as ListItem
import UpdaterStatesEnum 1.0
import "Utilities"

// Sensor firmware and host-software updates. While open, the firmware controller polls and
// reports here; closing the dialog stops it.
Dialog {
    id: swUpdater
    objectName: "softwareUpdater"

    property bool showCorventeUpdate: true
    property int updaterState: hostUpdater.updaterState
    property bool isOutdated: hostUpdater.isOutdated
    // Read from Updater/UpdaterActive each time the dialog opens.
    property bool hostUpdateActive: false
    readonly property bool inExpertMode: typeof expertMode !== "undefined" && expertMode === true

    title: qsTr("Software Updater")
    minimumWidth: Units.dp(350)
    width: Math.max(minimumWidth, Units.dp(420))
    dismissOnTap: false
    positiveButtonText: ""
    negativeButtonText: qsTr("Close")

    function statusText(state) {
        switch (state) {
        case UpdaterStates.Idle: return qsTr("Idle")
        case UpdaterStates.CheckingForUpdate: return qsTr("Checking for updates...")
        case UpdaterStates.WaitingToDownload: return qsTr("Ready to download")
        case UpdaterStates.Downloading: return qsTr("Downloading update...")
        case UpdaterStates.Extracting: return qsTr("Extracting update...")
        case UpdaterStates.WaitingStartUpdate: return qsTr("Ready to install")
        case UpdaterStates.StartingUpdater: return qsTr("Starting updater...")
        case UpdaterStates.WaitingToConnect: return qsTr("Waiting for updater...")
        case UpdaterStates.UpdaterConnected: return qsTr("Updating and restarting...")
        }
        return ""
    }

    function initialStateGUI() {
        progressCircle.visible = true
        progressCircle.indeterminate = true
        progressCircle.value = 0
        fwStatusText.text = qsTr("Checking for updates...")
        numberUpdatableDevicesText.text = "0"
    }

    function startUpdateGUI() {
        fwStatusText.text = qsTr("Entering update mode...")
        updateButton.enabled = false
        manualUpdateButton.enabled = false
        swUpdater.negativeButtonEnabled = false
        progressCircle.visible = true
    }

    function updateFirmwareUpdateState(numberUpdatableDevices, newFirmwareRevision) {
        numberUpdatableDevicesText.text = String(numberUpdatableDevices)
        progressCircle.visible = false
        if (numberUpdatableDevices > 0) {
            fwStatusText.text = qsTr("Update available") + " (" + newFirmwareRevision + ")"
            updateButton.enabled = true
            return
        }
        if (newFirmwareRevision === "0")
            fwStatusText.text = qsTr("No update found")
        else if (newFirmwareRevision === "NONE")
            fwStatusText.text = qsTr("Unsupported device type")
        else
            fwStatusText.text = qsTr("Up-to-date")
        updateButton.enabled = false
    }

    function updateProgressConfig(InfoString, ProgressNumber, numberOfDevices) {
        var progress = Math.round(ProgressNumber * 100) / 100
        if (ProgressNumber < 0) {
            // A failed run: say so and let the operator close or try again.
            fwStatusText.text = InfoString
            swUpdater.negativeButtonEnabled = true
            progressCircle.visible = false
            progressValue.text = ""
            manualUpdateButton.enabled = true
        } else if (progress === 1) {
            fwStatusText.text = qsTr("Successfully updated.")
            swUpdater.negativeButtonEnabled = true
            swUpdater.negativeButtonText = qsTr("Done")
            progressCircle.visible = false
            manualUpdateButton.enabled = true
        } else if (progress === 0.99) {
            progressCircle.indeterminate = true
            progressCircle.value = 1
            progressValue.text = ""
            fwStatusText.text = qsTr("Starting up. Please wait...")
        } else {
            progressCircle.indeterminate = false
            progressCircle.value = ProgressNumber
            progressValue.text = Math.round(ProgressNumber * 100) + "%"
            fwStatusText.text = qsTr("Updating. Please wait...")
        }
    }

    function updateVersions() {
        console.log("available software versions: " + hostUpdater.remoteVersionsString)
        jsonModel.json = hostUpdater.remoteVersionsString
    }

    onUpdaterStateChanged: {
        console.log("QML updater is in state: " + updaterState)
        hostStatusLabel.text = statusText(updaterState)
    }

    onOpened: {
        initialStateGUI()
        fwUpdater.setEnabled(true)
        fwUpdater.downloadLatestFirmware()
        hostUpdateActive = String(helper.getSetting("Updater/UpdaterActive")) === "true"
        if (hostUpdateActive)
            hostUpdater.checkForUpdate()
    }
    onClosed: fwUpdater.setEnabled(false)

    Component.onCompleted: console.log("slot connected. hostUpdater: " + hostUpdater)

    Connections {
        target: notificationHub
        function onProgressFwUpdate(InfoString, ProgressNumber, numberOfDevices) {
            swUpdater.updateProgressConfig(InfoString, ProgressNumber, numberOfDevices)
        }
        function onUpdatableDevices(numberOfDevices, newFirmware) {
            swUpdater.updateFirmwareUpdateState(numberOfDevices, newFirmware)
        }
    }
    Connections {
        target: hostUpdater
        function onSoftwareVersionsChanged() { swUpdater.updateVersions() }
    }

    JSONListModel {
        id: jsonModel
        json: hostUpdater.remoteVersionsString
    }

    Column {
        id: hostSoftwareUpdateColumn
        objectName: "hostSoftwareUpdateColumn"
        visible: swUpdater.hostUpdateActive
        width: parent.width
        spacing: Units.dp(8)

        Label {
            text: helper.nameHostSoftware()
            style: "dialog"
            color: Theme.accentColor
        }
        GridLayout {
            x: Units.dp(50)
            width: parent.width - x
            columns: 2
            columnSpacing: Units.dp(16)

            Label {
                visible: swUpdater.isOutdated
                text: qsTr("Update:")
                style: "body2"
            }
            Label {
                objectName: "newestBuildLabel"
                visible: swUpdater.isOutdated
                text: hostUpdater.newestBuild
                textFormat: Text.PlainText
            }
            Label {
                objectName: "upToDateLabel"
                visible: !swUpdater.isOutdated
                Layout.columnSpan: 2
                text: qsTr("Version is up-to-date")
            }
            Label {
                visible: swUpdater.isOutdated
                text: qsTr("Status:")
                style: "body2"
            }
            Label {
                id: hostStatusLabel
                objectName: "hostStatusLabel"
                visible: swUpdater.isOutdated
            }
            Label {
                objectName: "hostStateReason"
                visible: text !== ""
                Layout.columnSpan: 2
                Layout.fillWidth: true
                text: hostUpdater.updaterStateText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                style: "caption"
                color: Theme.light.subTextColor
            }
            Button {
                objectName: "hostUpdateButton"
                visible: swUpdater.isOutdated
                Layout.columnSpan: 2
                elevation: 1
                enabled: swUpdater.updaterState === UpdaterStates.WaitingToDownload
                         || swUpdater.updaterState === UpdaterStates.WaitingStartUpdate
                text: swUpdater.updaterState === UpdaterStates.WaitingToDownload ? qsTr("Download")
                    : swUpdater.updaterState === UpdaterStates.WaitingStartUpdate ? qsTr("Start Update")
                    : qsTr("Please Wait...")
                onClicked: {
                    if (swUpdater.updaterState === UpdaterStates.WaitingToDownload)
                        hostUpdater.startDownloadUpdate()
                    else if (swUpdater.updaterState === UpdaterStates.WaitingStartUpdate
                             || swUpdater.updaterState === UpdaterStates.UpdaterConnected)
                        hostUpdater.launchUpdate()
                }
            }
        }
        ListView {
            objectName: "publishedBuilds"
            visible: false
            width: parent.width
            height: Units.dp(100)
            model: jsonModel.model
            delegate: ListItem.Subtitled {
                width: ListView.view ? ListView.view.width : 0
                text: model.BuildDate !== undefined ? String(model.BuildDate) : ""
                subText: model.ReleaseNotes !== undefined ? String(model.ReleaseNotes) : ""
            }
        }
    }

    Column {
        objectName: "firmwareUpdateColumn"
        visible: swUpdater.showCorventeUpdate
        width: parent.width
        spacing: Units.dp(8)

        Label {
            height: Units.dp(40)
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Corven Sensor Firmware")
            style: "dialog"
            color: Theme.accentColor
        }
        Row {
            width: parent.width
            spacing: Units.dp(16)

            Item {
                width: Units.dp(40)
                height: Units.dp(40)
                ProgressCircle {
                    id: progressCircle
                    objectName: "fwProgressCircle"
                    anchors.fill: parent
                    Label {
                        id: progressValue
                        objectName: "fwProgressValue"
                        anchors.centerIn: parent
                        style: "caption"
                    }
                }
            }
            GridLayout {
                width: parent.width - Units.dp(56)
                columns: 2
                columnSpacing: Units.dp(8)

                Label {
                    id: fwStatusText
                    objectName: "fwStatusText"
                    textFormat: Text.PlainText
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
                Label {
                    text: qsTr("Updatable Sensors: ")
                    style: "body2"
                }
                Label {
                    id: numberUpdatableDevicesText
                    objectName: "numberUpdatableDevicesText"
                    Layout.fillWidth: true
                    text: "0"
                }
                Button {
                    id: updateButton
                    objectName: "updateButton"
                    Layout.columnSpan: swUpdater.inExpertMode ? 1 : 2
                    text: qsTr("Update")
                    elevation: 1
                    enabled: false
                    onClicked: {
                        fwUpdater.setAutomatic(true)
                        fwUpdater.start()
                        swUpdater.startUpdateGUI()
                    }
                }
                Button {
                    id: manualUpdateButton
                    objectName: "manualUpdateButton"
                    visible: swUpdater.inExpertMode
                    text: qsTr("Manual update")
                    elevation: 1
                    onClicked: manualFileDialog.createObject(swUpdater).open()
                }
            }
        }
    }

    Component {
        id: manualFileDialog
        QD.FileDialog {
            objectName: "manualFirmwareDialog"
            title: qsTr("Choose Firmware update file")
            selectMultiple: false
            nameFilters: [qsTr("Corven firmware files (*.bin)"), qsTr("All files (*)")]
            folder: swUpdater.folderUrl(helper.getLastManualFirmwarePath())
            onAccepted: {
                swUpdater.manualFileChosen(fileUrl)
                destroy()
            }
            onRejected: destroy()
        }
    }

    // The setting holds a plain path; a bare path would resolve inside the resources.
    function folderUrl(path) {
        var text = String(path)
        if (text === "" || text === "undefined")
            return ""
        return /^[a-z]+:/.test(text) ? text : "file://" + text
    }

    // A file chosen for a manual update; a file the controller refuses starts nothing.
    function manualFileChosen(fileUrl) {
        if (!fwUpdater.setManualUpdateFile(fileUrl))
            return
        fwUpdater.setAutomatic(false)
        fwUpdater.start()
        startUpdateGUI()
    }
}
