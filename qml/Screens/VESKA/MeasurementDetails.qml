import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"
import StateStatusEnum 1.0
import MeasurementStatusEnum 1.0
import VeskaKitStateEnum 1.0
import AppEnum 1.0
import ProcessorEnum 1.0

// The measurement page of the activity edition: plan a measurement (name, start and stop, kits),
// initialise its kits, follow recording, stop, upload, processing and export.
Page {
    id: page
    objectName: "measurementDetails"

    property var activeMeasurement: null
    readonly property bool measurementCreated: activeMeasurement !== null
    readonly property bool measurementPending: activeMeasurement === null
        || activeMeasurement.MeasurementStatus === MeasurementStatus.MEASUREMENT_PENDING
    property var startDateTime: new Date()
    property var stopDateTime: new Date()
    property bool startDateTimeInFuture: false
    property bool stopDateTimeInFuture: true
    property bool addingKits: false
    property var activeDateField: null
    property var activeTimeField: null

    readonly property int selectedKitsReady: kitInMeasurementModel.SelectedKitsReady
    readonly property int selectedKitsOnline: kitInMeasurementModel.SelectedKitsOnline
    readonly property int selectedKitsCharged: kitInMeasurementModel.SelectedKitsCharged
    readonly property int selectedKitsRunning: kitInMeasurementModel.SelectedKitsRunning
    readonly property int selectedKitsNumber: kitInMeasurementModel.SelectedKitsNumber
    readonly property int memoryLevel: kitInMeasurementModel.MemoryLevel
    readonly property int selectedKitsRunningOtherMeasurement: kitInMeasurementModel.SelectedKitsRunningOtherMeasurement
    // The kits of the processing run reported last, done and to do: the sheet and the
    // processing dialog show the same count.
    property int runKitsProcessed: 0
    property int runKitsTotal: 0
    readonly property bool useAutomaticMode: String(helper.getSetting("VESKA/AutomaticMode")) !== "false"
    readonly property bool nameEntered: measurementLabelField.text !== ""

    // Set once the measurement's data were loaded at opening, until the loading dialog closed.
    property bool waitingForLoad: false
    // Set once the page shows its measurement: the times' first values are no edits to store.
    property bool opened: false
    property bool waitingForLoadDialog: false

    title: activeMeasurement ? activeMeasurement.LabelText : qsTr("New Measurement")
    backAction: Action {
        name: qsTr("Back")
        iconName: "navigation/arrow_back"
        onTriggered: page.leave()
    }
    actionBar.maxActionCount: 5

    actions: [
        Action {
            name: qsTr("Stop")
            iconName: "av/stop_circle_outline"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: page.stopMeasurement()
        },
        Action {
            name: qsTr("Upload")
            iconName: "file/file_upload"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: uploadController.uploadVeskaMeasurement(page.activeMeasurement, true)
        },
        Action {
            name: qsTr("Process all")
            iconName: "editor/multiline_chart"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: page.processMeasurement(false)
        },
        Action {
            name: qsTr("Process")
            iconName: "editor/multiline_chart_force"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: page.processMeasurement(true)
        },
        Action {
            name: qsTr("Export")
            iconName: "action/assignment"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: page.openExportDialog()
        }
    ]

    Scripts { id: commonScripts }

    // --- Workflow ---

    function refreshTiles() {
        if (!activeMeasurement) {
            recordingTile.stateStatus = StateStatus.STATUS_NONE
            stopTile.stateStatus = StateStatus.STATUS_NONE
            uploadTile.stateStatus = StateStatus.STATUS_NONE
            processTile.stateStatus = StateStatus.STATUS_NONE
            exportTile.stateStatus = StateStatus.STATUS_NONE
            return
        }
        recordingTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        if (stopDateTimeInFuture) {
            stopTile.stateStatus = StateStatus.STATUS_NONE
        } else {
            // Once the stop time has passed the measurement is at least partly stopped.
            var stopped = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
            stopTile.stateStatus = stopped === StateStatus.STATUS_NONE ? StateStatus.STATUS_PARTLY : stopped
        }
        uploadTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        processTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_PROCESSED)
        exportTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_PROCESSED)
    }

    function checkTimes() {
        var now = new Date()
        startDateTimeInFuture = startDateTime.getTime() > now.getTime()
        stopDateTimeInFuture = stopDateTime.getTime() > now.getTime()
    }

    function reloadKits() {
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        kitInMeasurementModel.forceUpdate()
        refreshTiles()
    }

    function createMeasurement() {
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.StartTime = startDateTime
        measurement.StopTime = stopDateTime
        activeMeasurement = measurement
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        measurement.LabelText = measurementLabelField.text
        measurementLabelField.enabled = false
        measurement.MeasurementType = CorvenApp.VESKA
        console.log("new Measurement: " + measurement + " created")
        measurementController.addMeasurementOnHostToList(measurement)
    }

    function saveKits() {
        if (!activeMeasurement)
            createMeasurement()
        addingKits = false
        kitModel.addSelectedKitsToMeasurement(activeMeasurement.MeasurementIdString)
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        setupController.requestDevicesState(activeMeasurement)
        kitInMeasurementModel.forceUpdate()
        refreshTiles()
    }

    function toggleAddingKits() {
        addingKits = !addingKits
        if (addingKits) {
            // Only kits not yet in this measurement are offered.
            kitsAvailableModel.setMeasurementID(activeMeasurement.MeasurementIdString)
            kitModel.setAvailableKitsSelected(activeMeasurement)
        }
    }

    function stopMeasurement() {
        var now = new Date()
        if (startDateTime.getTime() > now.getTime())
            startDateTime = now
        if (stopDateTime.getTime() > now.getTime())
            stopDateTime = now
        setupController.stopVESKARecording(activeMeasurement)
        setupController.requestDevicesState(activeMeasurement)
        kitInMeasurementModel.updateAllKitStates()
        checkTimes()
        refreshTiles()
    }

    function initializeKits() {
        // Nothing is sent to a sensor for a recording that could not be stored.
        var problem = commonScripts.storageProblem()
        if (problem !== "") {
            dialogExplanation.title = qsTr("Measurement not started")
            dialogExplanation.explanationText = problem
            dialogExplanation.show()
            return
        }
        var now = new Date()
        if (startDateTime.getTime() < now.getTime())
            startDateTime = now
        mainWindow.announceWhenStarted(qsTr("Measurement") + " " + activeMeasurement.LabelText + " " + qsTr("started"))
        setupController.setupVESKA(activeMeasurement, false, btPowerSaveBox.checked, statusLedBox.checked,
                                   rawMotionBox.checked, airPressureBox.checked)
    }

    function processMeasurement(force) {
        openProcessingDialog()
        processorController.processMeasurementQml(activeMeasurement, Processors.KVeskaProcessor, false, force)
    }

    function openProcessingDialog() {
        if (!dialogProcessing.visible)
            dialogProcessing.show()
    }

    function openExportDialog() {
        exportDialog.show()
    }

    function openSportsDialog() {
        sportsDialog.show()
    }

    function openMeasurement() {
        measurementLabelField.text = activeMeasurement.LabelText
        measurementLabelField.enabled = false
        startDateTime = activeMeasurement.StartTime
        stopDateTime = activeMeasurement.StopTime
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        setupController.requestDevicesState(activeMeasurement)
        refreshTiles()
        dialogIO.title = qsTr("Loading")
        dialogIO.show()
        waitingForLoad = true
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
        console.log("selected measurement (name/id): " + activeMeasurement.LabelText + "/"
                    + activeMeasurement.MeasurementIdString)
        setupController.requestDevicesState(activeMeasurement)
        checkTimes()
    }

    function leave() {
        if (activeMeasurement) {
            dialogIO.title = qsTr("Unloading")
            dialogIO.show()
            activeMeasurement.parallelUnloadAllData()
            kitInMeasurementModel.clearKitsInMeasurementList()
        }
        page.pop()
    }

    // --- Progress ---

    function uploadProgress(infoString, value, speed) {
        if (useAutomaticMode) {
            // -1: one sensor's upload ended without its data, said at once; -2: the run ended
            // with failures, each said already, unless nothing could be uploaded at all.
            if (value === -1) {
                progressSheet.reportFailure(collectingRow, infoString)
            } else if (value === -2) {
                if (!collectingRow.failedInRun)
                    progressSheet.reportFailure(collectingRow, infoString)
                collectingRow.failedInRun = false
            } else {
                if (value === 1)
                    collectingRow.failedInRun = false
                progressSheet.report(collectingRow, value)
            }
            return
        }
        if (value === -2) {
            // Said also when the dialog was closed while the upload went on, unless the
            // operator's own Abort ended it.
            if (uploadDialog.hidden && !uploadDialog.abortedByOperator)
                uploadDialog.show()
            uploadDialog.finishedLabelText = qsTr("Failed.")
            uploadDialog.taskProgressContent = infoString
            uploadDialog.failedClose(2000)
        } else if (value === -1) {
            uploadDialog.finishedLabelText = qsTr("Upload incomplete from: ") + "\n" + infoString
        } else if (value === 1) {
            uploadDialog.timedClose(2000)
        } else {
            if (!uploadDialog.visible)
                uploadDialog.show()
            // The first line names the stage; lines after it name sensors that are asked again.
            var lines = infoString.split("\n")
            uploadDialog.title = lines.shift()
            lines.push(qsTr("Speed: ") + commonScripts.toFormattedKilobytesString(speed))
            uploadDialog.taskProgressContent = lines.join("\n")
            uploadDialog.taskProgressValue = Math.floor(value * 100) + "%"
            uploadDialog.taskProgressCircle.indeterminate = false
            uploadDialog.taskProgressCircle.value = value
        }
    }

    function processProgress(infoString, value) {
        if (value !== 1 && value !== -1)
            return
        dialogProcessing.finishedLabelText = infoString
        // An aborted or failed run is no full circle.
        dialogProcessing.timedClose(2000, value === 1)
    }

    function processingState(kitsDone, kitsTotal, states) {
        runKitsProcessed = kitsDone
        runKitsTotal = kitsTotal
        if (useAutomaticMode) {
            var percent = 0
            for (var i = 0; i < states.length; ++i) {
                var value = parseFloat(states[i].KitProcess)
                if (!isNaN(value))
                    percent += value
            }
            var kits = Math.max(1, kitsTotal)
            // Done only when every kit of the run is: the kits in progress stay below 100 %.
            var done = kitsTotal > 0 && kitsDone >= kitsTotal
            progressSheet.report(processingRow, done ? 1 : Math.min(0.99, (kitsDone * 100 + percent) / (100 * kits)))
        } else {
            openProcessingDialog()
        }
        dialogProcessing.kitsProcessed = kitsDone
        dialogProcessing.kitsTotal = kitsTotal
        dialogProcessing.kitsProcessingModel = states
    }

    onStopDateTimeInFutureChanged: refreshTiles()
    onStartDateTimeChanged: {
        if (opened && activeMeasurement && activeMeasurement.StartTime.getTime() !== startDateTime.getTime())
            activeMeasurement.StartTime = startDateTime
    }
    onStopDateTimeChanged: {
        if (opened && activeMeasurement && activeMeasurement.StopTime.getTime() !== stopDateTime.getTime())
            activeMeasurement.StopTime = stopDateTime
    }

    Component.onCompleted: {
        if (activeMeasurement) {
            openMeasurement()
        } else {
            commonScripts.loadFormFieldDefaults()
            addingKits = true
            kitsAvailableModel.setMeasurementID("0")
            measurementLabelField.forceActiveFocus()
        }
        checkTimes()
        opened = true
        // After the kit list made its own start (it clears every selection).
        Qt.callLater(function() {
            if (!page.activeMeasurement)
                kitModel.setAvailableKitsSelected(null)
            kitModel.forceUpdate()
            kitInMeasurementModel.forceUpdate()
        })
    }

    Connections {
        target: notificationHub
        function onProgressUpload(InfoString, Progress, speed) { page.uploadProgress(InfoString, Progress, speed) }
        function onProgressProcess(InfoString, Progress) { page.processProgress(InfoString, Progress) }
        function onNewProcessingState(kitsProcessed, kitsTotal, currentlyProcessedKits) {
            page.processingState(kitsProcessed, kitsTotal, currentlyProcessedKits)
        }
    }
    Connections {
        target: kitInMeasurementModel
        function onKitStateChanged() { page.refreshTiles() }
    }
    // A kit ticked in the list changes the selection count only once recounted.
    Connections {
        target: kitModel
        enabled: page.addingKits
        function onDataChanged() { kitModel.forceUpdate() }
    }
    Connections {
        target: page.activeMeasurement
        ignoreUnknownSignals: true
        function onKitInMeasurementDeleted() { page.reloadKits() }
        function onLoadedMeasurementDataFromDisk() {
            if (!page.waitingForLoad)
                return
            page.waitingForLoad = false
            page.waitingForLoadDialog = true
            dialogIO.timedClose(1000)
        }
        function onStartTimeChanged() {
            if (page.activeMeasurement.StartTime.getTime() !== page.startDateTime.getTime())
                page.startDateTime = page.activeMeasurement.StartTime
        }
        function onStopTimeChanged() {
            if (page.activeMeasurement.StopTime.getTime() !== page.stopDateTime.getTime())
                page.stopDateTime = page.activeMeasurement.StopTime
        }
    }
    // Kits whose processing was interrupted carry on once the loading dialog has gone.
    Connections {
        target: dialogIO
        enabled: page.waitingForLoadDialog
        function onClosed() {
            page.waitingForLoadDialog = false
            kitInMeasurementModel.updateAllKitStates()
        }
    }

    Timer {
        interval: 500
        repeat: true
        running: true
        onTriggered: page.checkTimes()
    }

    // --- Content ---

    // A kind of progress: shown while reported. A failure stays below the bar for its own
    // time, whatever is reported meanwhile.
    component ProgressRow: ColumnLayout {
        id: progressRow
        property string caption
        property bool active: false
        property real value: 0
        // The failures said within the hold, one per line.
        property string failure: ""
        readonly property bool failureShown: failure !== ""
        // A failure was said since the last end of a run.
        property bool failedInRun: false
        property alias failureLabel: failureText
        signal ended()
        function restartTimer() { activeTimer.restart() }
        function showFailure(text) {
            failure = failureShown ? failure + "\n" + text : text
            failedInRun = true
            failureTimer.restart()
        }
        function endIfIdle() {
            if (activeTimer.running || failureTimer.running)
                return
            active = false
            ended()
        }
        visible: active
        spacing: Units.dp(4)
        RowLayout {
            Layout.fillWidth: true
            spacing: Units.dp(16)
            Label {
                objectName: progressRow.objectName + "Caption"
                Layout.preferredWidth: Units.dp(180)
                text: progressRow.caption
                style: "subheading"
            }
            ProgressBar {
                Layout.fillWidth: true
                value: Math.max(0, Math.min(1, progressRow.value))
            }
            Item {
                Layout.preferredWidth: Units.dp(40)
                Layout.preferredHeight: Units.dp(40)
                ProgressCircle {
                    anchors.fill: parent
                    visible: !progressRow.failureShown && progressRow.value < 1
                    indeterminate: false
                    value: Math.max(0, progressRow.value)
                }
                Label {
                    objectName: progressRow.objectName + "Percent"
                    anchors.centerIn: parent
                    visible: !progressRow.failureShown && progressRow.value < 1
                    text: Math.round(Math.max(0, progressRow.value) * 100)
                    style: "caption"
                }
                Icon {
                    objectName: progressRow.objectName + "DoneIcon"
                    anchors.centerIn: parent
                    visible: !progressRow.failureShown && progressRow.value >= 1
                    name: "action/check_circle"
                    color: "yellowgreen"
                }
                Icon {
                    objectName: progressRow.objectName + "FailedIcon"
                    anchors.centerIn: parent
                    visible: progressRow.failureShown
                    name: "alert/error"
                    color: "red"
                }
            }
        }
        Label {
            id: failureText
            objectName: progressRow.objectName + "Failure"
            Layout.fillWidth: true
            visible: progressRow.failureShown
            text: progressRow.failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "red"
        }
        Timer {
            id: activeTimer
            interval: 2000
            onTriggered: progressRow.endIfIdle()
        }
        // Long enough to be read.
        Timer {
            id: failureTimer
            interval: 6000
            onTriggered: {
                progressRow.failure = ""
                progressRow.endIfIdle()
            }
        }
    }

    component DateTimeValue: Column {
        id: value
        property string caption
        property string text
        property bool pickable: false
        property alias pickerButton: picker
        property string pickerIcon
        signal pick()
        spacing: 0
        Label {
            text: value.caption
            style: "caption"
            color: Theme.light.subTextColor
        }
        Row {
            spacing: Units.dp(2)
            Label {
                objectName: value.objectName + "Text"
                anchors.verticalCenter: parent.verticalCenter
                text: value.text
                style: "subheading"
            }
            IconButton {
                id: picker
                objectName: value.objectName + "Picker"
                anchors.verticalCenter: parent.verticalCenter
                visible: value.pickable
                size: Units.dp(20)
                iconName: value.pickerIcon
                onClicked: value.pick()
            }
        }
    }

    Card {
        id: card
        anchors.fill: parent
        anchors.topMargin: Units.dp(20)
        // Above the progress sheet while it shows: it covers none of the page's controls.
        anchors.bottomMargin: Units.dp(20) + progressSheet.height * progressSheet.position
        anchors.leftMargin: dynamicMargin + Units.dp(20)
        anchors.rightMargin: dynamicMargin + Units.dp(20)

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Units.dp(16)
            spacing: Units.dp(12)

            TextField {
                id: measurementLabelField
                objectName: "measurementNameField"
                Layout.fillWidth: true
                visible: !page.measurementCreated
                font.pixelSize: Units.dp(20)
                maximumLength: 60
                placeholderText: qsTr("Please enter a name for the measurement")
                validator: RegularExpressionValidator { regularExpression: /[\p{L}\p{N}_. -]*/ }
            }

            Card {
                id: workflowBar
                objectName: "workflowBar"
                Layout.fillWidth: true
                Layout.preferredHeight: Units.dp(70)
                elevation: 1

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Units.dp(16)
                    anchors.rightMargin: Units.dp(16)
                    spacing: Units.dp(16)

                    DateTimeValue {
                        id: startDateField
                        objectName: "startDate"
                        caption: qsTr("Start Date")
                        text: commonScripts.getFormattedDate(page.startDateTime)
                        pickable: page.measurementPending
                        pickerIcon: "action/date_range"
                        onPick: commonScripts.dateSelection(startDateField)
                    }
                    DateTimeValue {
                        id: startTimeField
                        objectName: "startTime"
                        caption: qsTr("Start Time")
                        text: commonScripts.getFormattedTime(page.startDateTime)
                        pickable: page.measurementPending
                        pickerIcon: "action/schedule"
                        onPick: commonScripts.timeSelection(startTimeField)
                    }

                    Item { Layout.fillWidth: true }

                    Row {
                        spacing: Units.dp(8)
                        MeasurementState {
                            id: recordingTile
                            objectName: "recordingTile"
                            iconName: "av/play_circle_outline"
                            hoverText: qsTr("Recording")
                            actionDisable: true
                        }
                        MeasurementState {
                            id: stopTile
                            objectName: "stopTile"
                            iconName: "av/stop_circle_outline"
                            hoverText: qsTr("Stop")
                            prevState: recordingTile
                            actionDisable: !page.stopDateTimeInFuture
                            onSelected: {
                                if (page.useAutomaticMode)
                                    manualStopDialog.show()
                                else
                                    page.stopMeasurement()
                            }
                        }
                        MeasurementState {
                            id: uploadTile
                            objectName: "uploadTile"
                            visible: !page.useAutomaticMode
                            iconName: "file/file_upload"
                            hoverText: qsTr("Upload")
                            prevState: stopTile
                            onSelected: uploadController.uploadVeskaMeasurement(page.activeMeasurement, false)
                        }
                        MeasurementState {
                            id: processTile
                            objectName: "processTile"
                            visible: !page.useAutomaticMode
                            iconName: "editor/multiline_chart"
                            hoverText: qsTr("Process")
                            prevState: uploadTile
                            onSelected: page.processMeasurement(false)
                        }
                        MeasurementState {
                            id: exportTile
                            objectName: "exportTile"
                            iconName: "action/assignment"
                            hoverText: qsTr("Export")
                            prevState: processTile
                            actionEnable: true
                            onSelected: page.openExportDialog()
                        }
                    }

                    Item { Layout.fillWidth: true }

                    DateTimeValue {
                        id: stopDateField
                        objectName: "stopDate"
                        caption: qsTr("Stop Date")
                        text: commonScripts.getFormattedDate(page.stopDateTime)
                        pickable: page.measurementPending
                        pickerIcon: "action/date_range"
                        onPick: commonScripts.dateSelection(stopDateField)
                    }
                    DateTimeValue {
                        id: stopTimeField
                        objectName: "stopTime"
                        caption: qsTr("Stop Time")
                        text: commonScripts.getFormattedTime(page.stopDateTime)
                        pickable: page.measurementPending
                        pickerIcon: "action/schedule"
                        onPick: commonScripts.timeSelection(stopTimeField)
                    }
                }
            }

            Flow {
                id: optionsRow
                objectName: "optionsRow"
                Layout.fillWidth: true
                visible: recordingTile.stateStatus !== StateStatus.STATUS_COMPLETELY && !page.addingKits
                spacing: Units.dp(16)

                Row {
                    CheckBox {
                        id: btPowerSaveBox
                        objectName: "btPowerSaveBox"
                        text: qsTr("Bluetooth power save")
                        checked: true
                    }
                    IconButton {
                        objectName: "btPowerSaveInfo"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "action/info"
                        onClicked: {
                            dialogExplanation.title = qsTr("Bluetooth power save")
                            dialogExplanation.explanationText = qsTr("To allow long term measurements of up to one week, this feature reduces Bluetooth power consumption with a less aggressive reconnect behaviour when the connection to the heart rate sensor has been lost. When unable to connect (eg. when the heart rate sensor is not worn for sleeping, reconnecting tries will be more often when unckecked with the cost of higher power consumption.)")
                            dialogExplanation.show()
                        }
                    }
                }
                Row {
                    CheckBox {
                        id: statusLedBox
                        objectName: "statusLedBox"
                        text: qsTr("Status LED active")
                        checked: expertMode
                    }
                    IconButton {
                        objectName: "statusLedInfo"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "action/info"
                        onClicked: {
                            dialogExplanation.title = qsTr("Status LED active")
                            dialogExplanation.explanationText = qsTr("For minimum power consumption, the Corven VESKA devices just blink in their role dependent color before the measurement start. For short measurements, this feature can be used to illustrate the current status of the device. For a detailed description of the blink codes please consult the Corven VESKA User Manual.")
                            dialogExplanation.show()
                        }
                    }
                }
                CheckBox {
                    id: rawMotionBox
                    objectName: "rawMotionBox"
                    visible: expertMode
                    text: qsTr("Record Raw Motion")
                    checked: false
                }
                CheckBox {
                    id: airPressureBox
                    objectName: "airPressureBox"
                    visible: expertMode
                    text: qsTr("Record Air Pressure")
                    checked: false
                }
            }

            RowLayout {
                id: kitsBar
                Layout.fillWidth: true
                spacing: Units.dp(8)

                Label {
                    objectName: "kitsBarText"
                    Layout.fillWidth: true
                    style: "title"
                    text: page.addingKits
                          ? qsTr("Kits selection (") + kitModel.SelectedKitsNumber + qsTr(" selected)")
                          : qsTr("Kits in measurement (") + kitInMeasurementModel.Count
                            + (kitInMeasurementModel.Count === 1 ? qsTr(" Kit)") : qsTr(" Kits)"))
                }
                Button {
                    objectName: "selectAllKitsButton"
                    visible: page.addingKits
                    text: qsTr("Select all")
                    onClicked: kitModel.setAllKitsNotInMeasurementSelected(page.activeMeasurement)
                }
                Button {
                    objectName: "selectOnlineKitsButton"
                    visible: page.addingKits
                    text: qsTr("Select online")
                    onClicked: kitModel.setAvailableKitsSelected(page.activeMeasurement)
                }
                Button {
                    objectName: "selectNoKitsButton"
                    visible: page.addingKits
                    text: qsTr("Select none")
                    onClicked: kitModel.setAllKitsSelected(false)
                }
                Button {
                    objectName: "enterSportsButton"
                    visible: !page.addingKits && stopTile.stateStatus !== StateStatus.STATUS_NONE
                    text: qsTr("Enter sports")
                    onClicked: page.openSportsDialog()
                }
            }

            Column {
                id: statusBlock
                objectName: "kitsStatus"
                Layout.fillWidth: true
                visible: page.measurementCreated && (recordingTile.stateStatus !== StateStatus.STATUS_COMPLETELY
                                                     || page.selectedKitsRunningOtherMeasurement > 0)
                spacing: Units.dp(4)

                Label {
                    objectName: "kitsStatusText"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: kitInMeasurementModel.Count === 0 ? qsTr("No Kits in measurement!")
                        : page.selectedKitsReady === 0 ? qsTr("No Kit is ready to be started.")
                        : page.selectedKitsReady + (page.selectedKitsReady === 1 ? qsTr(" Kit is ") : qsTr(" Kits are "))
                          + qsTr("ready to be started.")
                }
                Label {
                    objectName: "otherMeasurementText"
                    width: parent.width
                    visible: page.selectedKitsRunningOtherMeasurement > 0
                    wrapMode: Text.Wrap
                    color: "red"
                    text: qsTr("Some kits are active in another measurement.\nActive kits have to be stopped first to be included in a new measurement.\nOtherwise remove active kits from measurement to start it.")
                }
                Button {
                    objectName: "stopOtherKitsButton"
                    visible: page.selectedKitsRunningOtherMeasurement > 0
                    elevation: 1
                    text: qsTr("Stop ") + page.selectedKitsRunningOtherMeasurement
                          + (page.selectedKitsRunningOtherMeasurement === 1 ? qsTr(" Kit") : qsTr(" Kits"))
                    onClicked: setupController.stopRunningVeskaKitsOtherMeasurement(page.activeMeasurement,
                                                                                    kitInMeasurementModel)
                }
            }

            KitsList {
                id: kitsList
                objectName: "measurementKitsList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: page.addingKits ? kitsAvailableModel : kitInMeasurementModel
                kitSelectable: page.addingKits
                isInMeasurement: !page.addingKits
            }

            Row {
                Layout.alignment: Qt.AlignRight
                visible: page.measurementPending || page.startDateTimeInFuture
                spacing: Units.dp(8)

                Button {
                    objectName: "addKitsButton"
                    visible: page.measurementCreated
                    text: page.addingKits ? qsTr("Cancel") : qsTr("Add more Kits")
                    onClicked: page.toggleAddingKits()
                }
                Button {
                    id: saveButton
                    objectName: "saveButton"
                    visible: page.addingKits
                    enabled: page.nameEntered
                    elevation: 1
                    text: qsTr("Save")
                    onClicked: page.saveKits()
                }
                Button {
                    objectName: "initializeButton"
                    visible: !page.addingKits
                    enabled: page.selectedKitsRunningOtherMeasurement === 0
                             && recordingTile.stateStatus !== StateStatus.STATUS_COMPLETELY && page.nameEntered
                    elevation: 1
                    text: qsTr("Initialize")
                    onClicked: startDialog.show()
                }
            }
        }
    }

    // --- Dialogs ---

    Dialog {
        id: datePickerDialog
        objectName: "datePickerDialog"
        hasActions: true
        DatePicker { id: datePicker; objectName: "datePicker" }
        onAccepted: commonScripts.updateDate(datePicker.selectedDate)
    }

    Dialog {
        id: timePickerDialog
        objectName: "timePickerDialog"
        TimePicker {
            id: timePicker
            objectName: "timePicker"
            prefer24Hour: commonScripts.use24hClock()
        }
        onAccepted: commonScripts.updateTime(timePicker.getCurrentTime())
    }

    Dialog {
        id: startDialog
        objectName: "startDialog"
        // Room on the right for the dialog's scroll bar, which lies over its content.
        readonly property real columnWidth: width - leftPadding - rightPadding - Units.dp(16)
        property date realStart: new Date()
        property real durationSeconds: 0
        property bool deleting: false
        property bool deleteDone: false

        function refresh() {
            var now = new Date()
            realStart = page.startDateTime.getTime() < now.getTime() ? now : page.startDateTime
            durationSeconds = Math.floor((page.stopDateTime.getTime() - realStart.getTime()) / 1000)
        }

        function deleteMemory() {
            deleting = true
            // The measurement's ready kits, whose memory is the one shown above.
            kitInMeasurementModel.setAvailableKitsSelected(null)
            setupController.deleteSelectedVeskaKitsMemory(kitInMeasurementModel)
            deleteAnimation.restart()
        }

        width: Units.dp(400)
        minimumWidth: Units.dp(400)
        title: qsTr("Initialize Kits")
        dismissOnTap: false
        positiveButtonText: qsTr("Initialize ") + page.selectedKitsReady + qsTr(" Kits")
        positiveButtonEnabled: !deleting && durationSeconds > 0 && page.selectedKitsReady > 0
        negativeButtonText: qsTr("Cancel")
        negativeButtonEnabled: !deleting

        onAboutToShow: {
            deleting = false
            deleteDone = false
            refresh()
        }
        onAccepted: page.initializeKits()

        GridLayout {
            width: startDialog.columnWidth
            columns: 2
            columnSpacing: Units.dp(16)
            rowSpacing: Units.dp(8)

            Label { text: qsTr("Start in:"); style: "body2" }
            Label {
                objectName: "startInText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: startDialog.realStart.getTime() <= new Date().getTime() ? qsTr("Immediately")
                      : commonScripts.secsToTimeString(
                            Math.floor((startDialog.realStart.getTime() - new Date().getTime()) / 1000), 2)
            }
            Label { text: qsTr("Duration:"); style: "body2" }
            Label {
                objectName: "durationText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: startDialog.durationSeconds > 0 ? Theme.light.textColor : "red"
                text: startDialog.durationSeconds > 0
                      ? commonScripts.secsToTimeString(startDialog.durationSeconds, 2)
                      : qsTr("Measurement stop time before start time, please adjust accordingly!")
            }
            Label { text: qsTr("Kits to initialize:"); style: "body2" }
            Label {
                objectName: "kitsToInitializeText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: page.selectedKitsReady > 0 ? Theme.light.textColor : "red"
                text: page.selectedKitsReady + qsTr(" of ") + page.selectedKitsNumber + qsTr(" Kits in measurement")
            }
            Label { text: qsTr("Memory:"); style: "body2" }
            Label {
                objectName: "memoryText"
                Layout.fillWidth: true
                text: (100 - page.memoryLevel) + "% " + qsTr("avaliable")
            }
        }

        Column {
            objectName: "lowMemoryBlock"
            width: startDialog.columnWidth
            visible: page.memoryLevel > 70 || startDialog.deleting || startDialog.deleteDone
            spacing: Units.dp(8)

            Label {
                objectName: "lowMemoryText"
                width: parent.width
                wrapMode: Text.Wrap
                text: startDialog.deleting ? qsTr("Please wait...")
                    : startDialog.deleteDone ? qsTr("Finished deleting old data on Kits.")
                    : qsTr("Your Kits have low available memory. It is advised to clean the memory before starting a new measurement.")
            }
            ProgressBar {
                id: deleteProgress
                objectName: "deleteProgress"
                width: parent.width
                visible: startDialog.deleting
                NumberAnimation on value {
                    id: deleteAnimation
                    running: false
                    from: 0
                    to: 1
                    duration: 8000
                    onFinished: {
                        startDialog.deleting = false
                        startDialog.deleteDone = true
                    }
                }
            }
            Button {
                objectName: "deleteMemoryButton"
                visible: !startDialog.deleteDone
                enabled: !startDialog.deleting
                elevation: 1
                text: qsTr("Delete")
                onClicked: startDialog.deleteMemory()
            }
        }
    }

    Dialog {
        id: manualStopDialog
        objectName: "manualStopDialog"
        readonly property real columnWidth: width - leftPadding - rightPadding
        width: Units.dp(500)
        minimumWidth: Units.dp(500)
        title: qsTr("Manually Stop Measurement")
        positiveButtonText: qsTr("Proceed")
        negativeButtonText: qsTr("Cancel")
        onAccepted: page.stopMeasurement()

        Row {
            spacing: Units.dp(12)
            Icon { name: "action/info"; anchors.verticalCenter: parent.verticalCenter }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Measurement Stop Time not yet reached.")
                style: "subheading"
            }
        }
        Label {
            width: manualStopDialog.columnWidth
            wrapMode: Text.Wrap
            text: qsTr("Do you want to override planned stop time? Please note that data analysis will only provide data up to current time when proceeding.")
        }
    }

    DialogActiveTask {
        id: uploadDialog
        objectName: "uploadDialog"
        title: qsTr("Uploading")
        indeterminate: false
    }
    Connections {
        target: uploadDialog.negativeButton
        function onClicked() { uploadController.cancelAllUploads(page.activeMeasurement) }
    }

    DialogVESKAProcessing {
        id: dialogProcessing
        title: qsTr("Processing")
    }
    VeskaExportDialog {
        id: exportDialog
        measurementObj: page.activeMeasurement
    }
    DialogEnterSports {
        id: sportsDialog
    }

    // Progress of the automatic mode: collecting and processing, each row shown while reported.
    BottomSheet {
        id: progressSheet
        objectName: "progressSheet"
        dismissOnTap: false
        implicitHeight: Units.dp(150) + (collectingRow.failureShown ? collectingRow.failureLabel.implicitHeight + Units.dp(4) : 0)

        function report(row, value) {
            row.active = true
            row.value = value
            if (!visible)
                open()
            row.restartTimer()
        }

        function reportFailure(row, text) {
            row.active = true
            row.showFailure(text)
            if (!visible)
                open()
        }

        function rowEnded() {
            if (!collectingRow.active && !processingRow.active)
                close()
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Units.dp(16)
            Label {
                text: qsTr("Active Tasks")
                style: "title"
            }
            ProgressRow {
                id: collectingRow
                objectName: "collectingRow"
                Layout.fillWidth: true
                caption: qsTr("Collecting")
                onEnded: progressSheet.rowEnded()
            }
            ProgressRow {
                id: processingRow
                objectName: "processingRow"
                Layout.fillWidth: true
                caption: qsTr("Processing") + " (" + page.runKitsProcessed + "/" + page.runKitsTotal + ")"
                onEnded: progressSheet.rowEnded()
            }
        }
    }
}
