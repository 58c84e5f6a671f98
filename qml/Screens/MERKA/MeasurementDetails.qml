import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"
import StateStatusEnum 1.0
import MerkaKitStateEnum 1.0
import MerkaKitAttributeEnum 1.0
import TrackEnum 1.0
import AppEnum 1.0

// The measurement page of the raw-data edition: a new measurement's set-up form (tracks, rate,
// range, options), or an existing measurement's facts, workflow tiles and devices.
Page {
    id: page
    objectName: "measurementDetails"

    property var activeMeasurement: null
    readonly property bool measurementCreated: activeMeasurement !== null
    property var startDateTime: new Date()
    property var stopDateTime: new Date()
    property var activeDateField: null
    property var activeTimeField: null
    property string kitID: ""
    property var kit: null
    // Set once the page shows its measurement: the times' first values are no edits to store.
    property bool opened: false
    property bool uploadDialogTaken: false
    // From Start until the set-up has told how it ended.
    property bool settingUp: false
    // Stop was asked for and the sensors have not all reported stopped yet.
    property bool stopping: false
    // Upload was asked for while Stop was finishing: it runs once Stop has finished.
    property bool uploadAfterStop: false
    readonly property bool quaternionsChosen: quat6Box.checked || quat9Box.checked
    readonly property var allFrequencies: ["1000 Hz", "500 Hz", "250 Hz", "200 Hz", "100 Hz", "50 Hz",
                                           "25 Hz", "10 Hz", "5 Hz", "1 Hz"]
    readonly property bool narrow: mainPageWidth() < Units.dp(500)

    function mainPageWidth() {
        return pageStack && pageStack.width > 0 ? pageStack.width : width
    }

    title: qsTr("Measurement Details")
    actionBar.maxActionCount: narrow ? 1 : 7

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
            onTriggered: page.uploadMeasurement()
        },
        Action {
            name: qsTr("Process")
            iconName: "editor/multiline_chart"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: processorChooser.show()
        },
        Action {
            name: qsTr("Export")
            iconName: "action/assignment"
            visible: expertMode
            enabled: page.measurementCreated
            onTriggered: page.openExportDialog()
        },
        Action {
            name: qsTr("AssignVideo")
            iconName: "av/videocam"
            visible: page.measurementCreated
            onTriggered: {
                videoAssigner.measurmentObj = page.activeMeasurement
                videoAssigner.show()
            }
        }
    ]

    Scripts { id: commonScripts }

    // --- Workflow ---

    function refreshTiles() {
        if (!activeMeasurement) {
            startTile.stateStatus = StateStatus.STATUS_NONE
            stopTile.stateStatus = StateStatus.STATUS_NONE
            uploadTile.stateStatus = StateStatus.STATUS_NONE
            exportTile.stateStatus = StateStatus.STATUS_NONE
            return
        }
        startTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        stopTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
        if (stopping && stopTile.stateStatus === StateStatus.STATUS_COMPLETELY)
            stopEnded(true)
        uploadTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        // Nothing sets a raw-data kit to exported: the tile follows the upload.
        exportTile.stateStatus = uploadTile.stateStatus
    }

    function refreshKitFacts() {
        if (!kit)
            return
        devicesCountText.text = kitInMeasurementModel.DevicesCount
        samplingModeText.text = String(kit.getKitAttributeQML(MerkaKitAttribute.ATTR_KIT_SENSOR_CONFIG)) === "true"
                ? qsTr("High Sensitivity (2G, 1000dps)") : qsTr("High Range (16G, 2000dps)")
    }

    function save() {
        activeMeasurement.saveToDisk()
    }

    function openMeasurement() {
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        kitID = activeMeasurement.getFirstKitIdInMeasurementString()
        measurementLabelField.text = activeMeasurement.LabelText
        measurementLabelField.enabled = false
        startDateTime = activeMeasurement.StartTime
        stopDateTime = activeMeasurement.StopTime
        kitInMeasurementModel.updateAllDevices()
        refreshTiles()
        console.log("selected measurement (name/id): " + activeMeasurement.LabelText + "/"
                    + activeMeasurement.MeasurementIdString)
    }

    function frequencyValue() {
        var text = String(frequencyMenu.selectedText)
        return parseInt(text.replace(" Hz", ""))
    }

    function startNewMeasurement() {
        // Nothing is made or sent to a sensor for a measurement that could not be stored.
        var problem = commonScripts.storageProblem()
        if (problem !== "") {
            dialogExplanation.title = qsTr("Measurement not started")
            dialogExplanation.explanationText = problem
            dialogExplanation.show()
            return
        }
        var name = measurementLabelField.text
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = name
        measurementLabelField.enabled = false
        measurement.MeasurementType = CorvenApp.MERKA
        console.log("new Measurement: " + measurement + " created")
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)

        var now = new Date()
        if (timedBox.checked) {
            if (startDateTime.getTime() < now.getTime())
                startDateTime = now
            measurement.StartTime = startDateTime
            measurement.StopTime = stopDateTime
        } else {
            startDateTime = now
            stopDateTime = now
            measurement.StartTime = now
            measurement.StopTime = now
        }
        activeMeasurement = measurement

        var highSensitivity = highSensitivityButton.checked
        mainWindow.announceWhenStarted(qsTr("Measurement") + " " + name + " " + qsTr("started"))
        var newKitId = setupController.setupMerka(measurement, accBox.checked, gyrBox.checked, magBox.checked,
                                                  quat6Box.checked, quat9Box.checked, pressureBox.checked,
                                                  temperatureBox.checked, highSensitivity, wipeBox.checked,
                                                  syncBox.checked, ledsBox.checked, frequencyValue())
        // Refused (the window says why): the set-up took its measurement away again, and the
        // form stays for the next start.
        if (newKitId === "") {
            activeMeasurement = null
            measurementLabelField.enabled = true
            return
        }
        settingUp = true
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        var newKit = kitInMeasurementModel.getKitByIdString(newKitId)
        if (newKit)
            newKit.setKitAttributeQML(MerkaKitAttribute.ATTR_KIT_SENSOR_CONFIG, highSensitivity ? "true" : "false")
        kitID = newKitId
        kitInMeasurementModel.updateAllDevices()
        setupController.requestAllDeviceState()
        save()
        refreshTiles()
    }

    function returnPressed() {
        if (measurementCreated)
            return
        if (measurementLabelField.text !== "")
            startNewMeasurement()
        else
            snackbar.open(qsTr("Please enter a name for the measurement"))
    }

    function stopMeasurement() {
        stopping = true
        var now = new Date()
        if (now.getTime() < activeMeasurement.StartTime.getTime())
            activeMeasurement.StartTime = now
        setupController.stopRecording(activeMeasurement)
        activeMeasurement.StopTime = now
        setupController.requestAllDeviceState()
        save()
    }

    // Upload asked for while Stop is finishing: said at once, done once the sensors have stopped.
    function uploadWhenStopped() {
        if (!stopping || uploadAfterStop)
            return
        uploadAfterStop = true
        takeUploadDialog()
        dialogIO.title = qsTr("Uploading")
        dialogIO.show()
        dialogIO.taskProgressContent = qsTr("Stop is still finishing. The upload starts once the sensors have "
                                            + "stopped.")
    }

    // Stop has finished (the sensors all reported stopped) or cannot finish: an upload waiting
    // for it runs now, or is told that it did not start.
    function stopEnded(stopped) {
        stopping = false
        if (!uploadAfterStop)
            return
        uploadAfterStop = false
        if (stopped) {
            dialogIO.taskProgressContent = ""
            uploadMeasurement()
            return
        }
        releaseUploadDialog()
        dialogIO.close()
        dialogExplanation.title = qsTr("Upload not started")
        dialogExplanation.explanationText = qsTr("Stop did not finish, so nothing was uploaded. Please check the "
                                                 + "sensors are connected and stop again.")
        dialogExplanation.show()
    }

    // Once: the connection removes itself.
    function cancelUploads() {
        releaseUploadDialog()
        uploadAfterStop = false
        uploadController.cancelAllUploads(activeMeasurement)
    }

    // The button row and its cancelling belong to this upload only.
    function releaseUploadDialog() {
        if (!uploadDialogTaken)
            return
        uploadDialogTaken = false
        dialogIO.negativeButton.clicked.disconnect(cancelUploads)
        dialogIO.closed.disconnect(releaseUploadDialog)
        dialogIO.showActions = false
    }

    // Its button cancels this page's uploads (and an upload waiting for Stop), once.
    function takeUploadDialog() {
        if (uploadDialogTaken)
            return
        uploadDialogTaken = true
        dialogIO.showActions = true
        dialogIO.negativeButton.clicked.connect(cancelUploads)
        dialogIO.closed.connect(releaseUploadDialog)
    }

    // The dialog opens first: opening clears it, and a failure may be reported at once.
    function uploadMeasurement() {
        takeUploadDialog()
        dialogIO.title = qsTr("Uploading")
        dialogIO.show()
        uploadController.uploadMeasurement(activeMeasurement)
    }

    function openExportDialog() {
        // Taken afresh: the tracks are known only after an upload.
        exportDialog.measurementObj = null
        exportDialog.kitID = kitID
        exportDialog.measurementObj = activeMeasurement
        exportDialog.show()
    }

    function openPlotter(device, liveMode) {
        var plotter = pageStack.push(Qt.resolvedUrl("qrc:/qml/PlotterController.qml"))
        plotter.startSetupPlotter(activeMeasurement, device)
        if (liveMode) {
            plotter.setupLiveStream(true)
            return
        }
        plotter.setMinMaxSampleNumber(activeMeasurement.MinSample, activeMeasurement.MaxSample)
        plotter.plotterBar.previewTrackDevices = [device, device, device]
        plotter.plotterBar.previewSeriesColors = ["#00bcd4", "#7b60ca", "#1b60aa"]
        plotter.plotterBar.previewTrackIDs = [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW,
                                              TrackIDs.MPU9250_ACC_Z_RAW]
        plotter.plotterBar.loadPreviewSeries()
    }

    // Quaternions are computed at 200 Hz in the high-sensitivity range only.
    function applyQuaternionLimits() {
        if (quaternionsChosen) {
            frequencyMenu.model = ["200 Hz"]
            frequencyMenu.selectedIndex = 0
            highSensitivityButton.checked = true
        } else {
            frequencyMenu.model = allFrequencies
            frequencyMenu.selectedIndex = allFrequencies.indexOf("200 Hz")
        }
    }

    onQuaternionsChosenChanged: applyQuaternionLimits()
    onKitIDChanged: {
        kit = null
        if (kitID === "")
            return
        var found = kitInMeasurementModel.getKitByIdString(kitID)
        if (found && typeof found === "object") {
            kit = found
            refreshKitFacts()
        }
    }
    onStartDateTimeChanged: {
        if (opened && activeMeasurement && activeMeasurement.StartTime.getTime() !== startDateTime.getTime())
            activeMeasurement.StartTime = startDateTime
    }
    onStopDateTimeChanged: {
        if (opened && activeMeasurement && activeMeasurement.StopTime.getTime() !== stopDateTime.getTime())
            activeMeasurement.StopTime = stopDateTime
    }

    Component.onCompleted: {
        kitInMeasurementModel.kitStateChanged.connect(refreshTiles)
        if (activeMeasurement) {
            openMeasurement()
        } else {
            commonScripts.loadFormFieldDefaults()
            measurementLabelField.forceActiveFocus()
        }
        opened = true
    }
    Component.onDestruction: {
        kitInMeasurementModel.kitStateChanged.disconnect(refreshTiles)
        releaseUploadDialog()
    }

    Connections {
        target: page.activeMeasurement
        ignoreUnknownSignals: true
        function onStartTimeChanged() {
            if (page.activeMeasurement.StartTime.getTime() !== page.startDateTime.getTime())
                page.startDateTime = page.activeMeasurement.StartTime
        }
        function onStopTimeChanged() {
            if (page.activeMeasurement.StopTime.getTime() !== page.stopDateTime.getTime())
                page.stopDateTime = page.activeMeasurement.StopTime
        }
    }
    Connections {
        target: kitInMeasurementModel
        function onDeviceCountChanged() { page.refreshKitFacts() }
    }
    // A set-up that failed before its sensors recorded took the measurement away (the window
    // says why): the form comes back for the next start.
    Connections {
        target: setupController
        enabled: page.settingUp
        function onSetupDone() { page.settingUp = false }
        function onMeasurementNotStarted(label, reason) {
            page.settingUp = false
            page.activeMeasurement = null
            page.kitID = ""
            measurementLabelField.enabled = true
            page.refreshTiles()
        }
    }
    // A sensor did not take its stop (or went away meanwhile): Stop has not finished.
    Connections {
        target: setupController
        function onSetupFailed() {
            if (page.stopping)
                page.stopEnded(false)
        }
    }

    Keys.onReturnPressed: page.returnPressed()
    Keys.onEnterPressed: page.returnPressed()

    // --- Content ---

    component FormCheck: CheckBox {
        property string trackIcon
        Icon {
            anchors.left: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: parent.trackIcon !== ""
            name: parent.trackIcon
            size: Units.dp(20)
        }
    }

    component DateTimeRow: Row {
        id: dateTimeRow
        property string caption
        property var dateTime
        property alias dateField: dateLabel
        property alias timeField: timeLabel
        signal pickDate()
        signal pickTime()
        spacing: Units.dp(4)
        Label {
            width: Units.dp(48)
            anchors.verticalCenter: parent.verticalCenter
            text: dateTimeRow.caption
            style: "body2"
        }
        Label {
            id: dateLabel
            objectName: dateTimeRow.objectName + "Date"
            anchors.verticalCenter: parent.verticalCenter
            text: commonScripts.getFormattedDate(dateTimeRow.dateTime)
        }
        IconButton {
            objectName: dateTimeRow.objectName + "DatePicker"
            anchors.verticalCenter: parent.verticalCenter
            size: Units.dp(20)
            iconName: "action/date_range"
            onClicked: dateTimeRow.pickDate()
        }
        Label {
            id: timeLabel
            objectName: dateTimeRow.objectName + "Time"
            anchors.verticalCenter: parent.verticalCenter
            text: commonScripts.getFormattedTime(dateTimeRow.dateTime)
        }
        IconButton {
            objectName: dateTimeRow.objectName + "TimePicker"
            anchors.verticalCenter: parent.verticalCenter
            size: Units.dp(20)
            iconName: "action/schedule"
            onClicked: dateTimeRow.pickTime()
        }
    }

    Card {
        id: card
        objectName: "measurementCard"
        // Sized by the page: a size from the content would loop through the device list.
        implicitWidth: 0
        implicitHeight: 0
        anchors.fill: parent
        anchors.topMargin: Units.dp(20)
        anchors.bottomMargin: Units.dp(20)
        anchors.leftMargin: dynamicMargin + Units.dp(20)
        anchors.rightMargin: dynamicMargin + Units.dp(20)

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Units.dp(16)
            spacing: Units.dp(12)

            Label {
                text: qsTr("Measurement Name")
                style: "title"
            }
            TextField {
                id: measurementLabelField
                objectName: "measurementNameField"
                Layout.fillWidth: true
                font.pixelSize: Units.dp(20)
                showBorder: !page.measurementCreated
                placeholderText: qsTr("Please enter a name for the measurement")
                Keys.onReturnPressed: page.returnPressed()
                Keys.onEnterPressed: page.returnPressed()
            }

            // An open measurement's facts.
            GridLayout {
                objectName: "measurementInfo"
                visible: page.measurementCreated
                Layout.fillWidth: true
                columns: 2
                columnSpacing: Units.dp(16)
                rowSpacing: Units.dp(4)

                Label { text: qsTr("Tracks:"); style: "body2" }
                // A cell of its own also before the first upload, while it holds no icon.
                Item {
                    implicitWidth: Math.max(trackIconRow.width, Units.dp(20))
                    implicitHeight: Units.dp(20)
                Row {
                    id: trackIconRow
                    spacing: Units.dp(4)
                    Repeater {
                        objectName: "trackIcons"
                        model: page.activeMeasurement
                               ? commonScripts.filterTrackIDs(page.activeMeasurement.MeasurementTrackIDs) : []
                        Icon {
                            name: commonScripts.getTrackIdIcon(modelData)
                            size: Units.dp(20)
                        }
                    }
                }
                }
                Label { text: qsTr("Number of Devices:"); style: "body2" }
                Label { id: devicesCountText; objectName: "devicesCountText" }
                Label { text: qsTr("Sampling Rate:"); style: "body2" }
                Label {
                    objectName: "samplingRateText"
                    text: page.activeMeasurement ? page.activeMeasurement.SamplingRate + "Hz" : ""
                }
                Label { text: qsTr("Sampling Mode:"); style: "body2" }
                Label { id: samplingModeText; objectName: "samplingModeText" }
                Label { text: qsTr("Duration:"); style: "body2" }
                Label {
                    objectName: "durationText"
                    text: {
                        var from = qsTr("From ") + commonScripts.getFormattedDate(page.startDateTime) + "-"
                                + commonScripts.getFormattedTime(page.startDateTime)
                        if (page.startDateTime.getTime() === page.stopDateTime.getTime())
                            return from
                        return from + qsTr(" to ") + commonScripts.getFormattedDate(page.stopDateTime) + "-"
                                + commonScripts.getFormattedTime(page.stopDateTime)
                    }
                }
            }

            // A new measurement's set-up form.
            GridLayout {
                id: setupForm
                objectName: "setupForm"
                visible: !page.measurementCreated
                Layout.fillWidth: true
                columns: card.width < 800 ? 2 : 3
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(8)

                Column {
                    Layout.alignment: Qt.AlignTop
                    Label { text: qsTr("Motion Sensor Tracks"); style: "subheading" }
                    FormCheck { id: accBox; objectName: "accelerometerBox"; text: qsTr("Accelerometer"); checked: true; trackIcon: "sensor/accelerometer" }
                    FormCheck { id: gyrBox; objectName: "gyroscopeBox"; text: qsTr("Gyroscope"); checked: true; trackIcon: "sensor/gyro" }
                    FormCheck { id: magBox; objectName: "magnetometerBox"; text: qsTr("Magnetometer"); checked: true; trackIcon: "sensor/compass" }
                    FormCheck { id: quat6Box; objectName: "quaternions6Box"; text: qsTr("Quaternions 6 Axis"); trackIcon: "action/3d_rotation" }
                    FormCheck { id: quat9Box; objectName: "quaternions9Box"; text: qsTr("Quaternions 9 Axis"); trackIcon: "action/3d_rotation" }
                    FormCheck { id: pressureBox; objectName: "airPressureBox"; text: qsTr("Air Pressure"); trackIcon: "sensor/barometer" }
                    FormCheck { id: temperatureBox; objectName: "temperatureBox"; text: qsTr("Temperature"); trackIcon: "sensor/temperature" }
                }

                Column {
                    Layout.alignment: Qt.AlignTop
                    Label { text: qsTr("Motion Sensor Setup"); style: "subheading" }
                    ExclusiveGroup { id: rangeGroup }
                    RadioButton {
                        id: highSensitivityButton
                        objectName: "highSensitivityButton"
                        text: qsTr("High Sensitivity (2g, 1000dps)")
                        checked: true
                        exclusiveGroup: rangeGroup
                    }
                    RadioButton {
                        id: highRangeButton
                        objectName: "highRangeButton"
                        text: qsTr("High Range (16g, 2000dps)")
                        enabled: !page.quaternionsChosen
                        exclusiveGroup: rangeGroup
                    }
                    Label { text: qsTr("Sampling Frequency"); style: "subheading" }
                    MenuField {
                        id: frequencyMenu
                        objectName: "frequencyMenu"
                        model: page.allFrequencies
                    }
                }

                Column {
                    Layout.alignment: Qt.AlignTop
                    Label { text: qsTr("Advanced"); style: "subheading" }
                    CheckBox { id: wipeBox; objectName: "wipeBox"; text: qsTr("Wipe Device Memory") }
                    CheckBox { id: syncBox; objectName: "syncPatternBox"; text: qsTr("Start Sync Pattern") }
                    CheckBox { id: ledsBox; objectName: "disableLedsBox"; text: qsTr("Disable LEDs") }
                    CheckBox { id: timedBox; objectName: "timedBox"; text: qsTr("Timed Measurement") }
                    DateTimeRow {
                        id: startRow
                        objectName: "timedStart"
                        visible: timedBox.checked
                        caption: qsTr("Start")
                        dateTime: page.startDateTime
                        onPickDate: commonScripts.dateSelection(startDateField)
                        onPickTime: commonScripts.timeSelection(startTimeField)
                    }
                    DateTimeRow {
                        id: stopRow
                        objectName: "timedEnd"
                        visible: timedBox.checked
                        caption: qsTr("End")
                        dateTime: page.stopDateTime
                        onPickDate: commonScripts.dateSelection(stopDateField)
                        onPickTime: commonScripts.timeSelection(stopTimeField)
                    }
                }
            }

            // An open measurement's workflow.
            Label {
                visible: page.measurementCreated
                text: qsTr("Measurement State")
                style: "title"
            }
            Row {
                objectName: "stateTiles"
                visible: page.measurementCreated
                spacing: Units.dp(16)
                MeasurementState {
                    id: startTile
                    objectName: "startTile"
                    iconName: "av/play_circle_outline"
                    hoverText: qsTr("Start")
                }
                MeasurementState {
                    id: stopTile
                    objectName: "stopTile"
                    iconName: "av/stop_circle_outline"
                    hoverText: qsTr("Stop")
                    prevState: startTile
                    onSelected: page.stopMeasurement()
                }
                MeasurementState {
                    id: uploadTile
                    objectName: "uploadTile"
                    iconName: "file/file_upload"
                    hoverText: qsTr("Upload")
                    prevState: stopTile
                    onSelected: page.uploadMeasurement()
                    // Clicked before Stop has finished: done once it has.
                    onDeclined: page.uploadWhenStopped()
                }
                MeasurementState {
                    id: exportTile
                    objectName: "exportTile"
                    iconName: "action/assignment"
                    hoverText: qsTr("Export")
                    prevState: uploadTile
                    actionEnable: true
                    onSelected: page.openExportDialog()
                }
            }

            DeviceList {
                id: deviceList
                objectName: "measurementDeviceList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                kitInMeasurement: page.measurementCreated
                kitID: page.kitID
                onOpenPlotterForDevice: page.openPlotter(device, liveMode)
            }

            Button {
                objectName: "startButton"
                Layout.alignment: Qt.AlignRight
                visible: !page.measurementCreated
                enabled: measurementLabelField.text !== ""
                elevation: 1
                text: qsTr("Start")
                onClicked: page.startNewMeasurement()
            }
        }
    }

    // The form helpers pick into these by identity.
    Item { id: startDateField }
    Item { id: startTimeField }
    Item { id: stopDateField }
    Item { id: stopTimeField }

    // --- Dialogs ---

    Dialog {
        id: datePickerDialog
        objectName: "datePickerDialog"
        DatePicker { id: datePicker; objectName: "datePicker" }
        onAccepted: commonScripts.updateDate(datePicker.selectedDate)
    }

    Dialog {
        id: timePickerDialog
        objectName: "timePickerDialog"
        TimePicker {
            id: timePicker
            objectName: "timePicker"
            prefer24Hour: true
        }
        onAccepted: commonScripts.updateTime(timePicker.getCurrentTime())
    }

    DialogExport { id: exportDialog }
    ProcessorChooser { id: processorChooser }
    VideoAssigner { id: videoAssigner }
}
