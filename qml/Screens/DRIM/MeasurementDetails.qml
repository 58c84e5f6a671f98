import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"
import StateStatusEnum 1.0
import DrimKitStateEnum 1.0
import DrimKitEnum 1.0
import DrimKitAttributeEnum 1.0
import DRIM_MeasurementAttributesEnum 1.0
import DeviceStateEnum 1.0
import KitStateStatusEnum 1.0
import TrackEnum 1.0
import AppEnum 1.0
import ProcessorEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0

// The run page of the running edition: the athlete, run facts and stopwatch, the workflow from
// connecting the athlete's foot sensors to the processed run, the run marks (start, splits,
// end) and, for a finished run, the ground-contact plot with the splits and the stride report.
Page {
    id: page
    objectName: "drimRunPage"

    property var activeMeasurement: null
    property string kitID: ""
    property var kit: null
    // Seconds for the sensors to come online after Connect.
    property int connectTimeout: 20
    // Seconds for both sensors to report recording after Initialize.
    property int startTimeout: 30
    property var runStartTime: null
    property var runStopTime: null
    readonly property bool runStarted: runStartTime !== null
    readonly property bool runStopped: runStopTime !== null
    property var splitsModel: []
    property bool showSplitIncrement: true
    readonly property bool isMeasurementFinished: finaliseTile.stateStatus === StateStatus.STATUS_COMPLETELY
    readonly property bool isMeasurementRunning: initTile.stateStatus === StateStatus.STATUS_COMPLETELY
                                                 && finaliseTile.stateStatus === StateStatus.STATUS_NONE
    readonly property var activeKitModel: activeMeasurement ? kitInMeasurementModel : kitModel
    readonly property int selectedKitsNumber: activeKitModel.SelectedKitsNumber
    readonly property bool selectedKitsReady: selectedKitsNumber > 0 && activeKitModel.SelectedKitsReady === selectedKitsNumber
    readonly property bool selectedKitsOnline: selectedKitsNumber > 0 && activeKitModel.SelectedKitsOnline === selectedKitsNumber
    readonly property bool selectedKitsCharged: selectedKitsNumber > 0 && activeKitModel.SelectedKitsCharged === selectedKitsNumber
    readonly property bool selectedKitsRunning: selectedKitsNumber > 0 && activeKitModel.SelectedKitsRunning === selectedKitsNumber
    readonly property bool noAthletes: !activeMeasurement && athleteMenu.count === 0
    readonly property bool narrow: (typeof pageStack !== "undefined" && pageStack && pageStack.width > 0 ? pageStack.width : width)
                                  < Units.dp(500)

    // What to do once the kit is connected: "", "stop" or "finalise".
    property string pendingAfterConnect: ""
    // Stop was asked for and the sensors have not all reported stopped yet.
    property bool stopping: false
    // Finalize was clicked while Stop was finishing: it runs once Stop has finished.
    property bool finaliseAfterStop: false
    property var connectTile: null
    property int connectElapsed: 0
    property int startElapsed: 0
    property bool opened: false
    property bool uploadDialogTaken: false
    property var plotPage: null
    property bool splitsLoadedOnce: false
    // The athlete a new run is started for (kitID becomes the run's copy of it).
    property string athleteID: ""
    // The run is uploaded but its processing has not been done (a program end cut it).
    property bool processingDue: false

    signal kitConnected()

    title: activeMeasurement ? activeMeasurement.LabelText : qsTr("New Run")
    actionBar.maxActionCount: narrow ? 1 : 7

    actions: [
        Action {
            name: qsTr("Upload")
            iconName: "file/file_upload"
            visible: page.expert()
            enabled: page.activeMeasurement !== null
            onTriggered: page.upload()
        },
        Action {
            name: qsTr("Process")
            iconName: "editor/multiline_chart"
            visible: page.expert()
            enabled: page.activeMeasurement !== null
            onTriggered: page.startProcessing()
        },
        Action {
            name: qsTr("Export")
            iconName: "action/assignment"
            visible: page.expert() || page.isMeasurementFinished
            enabled: page.activeMeasurement !== null
            onTriggered: page.openExportDialog()
        }
    ]

    Scripts { id: commonScripts }

    function expert() {
        return typeof expertMode !== "undefined" && expertMode === true
    }

    // The window tells the start once the set-up has succeeded.
    function announceWhenStarted(text) {
        if (typeof mainWindow !== "undefined" && mainWindow)
            mainWindow.announceWhenStarted(text)
    }

    function explain(title, text) {
        if (typeof dialogExplanation === "undefined" || !dialogExplanation)
            return
        dialogExplanation.title = title
        dialogExplanation.explanationText = text
        dialogExplanation.show()
    }

    function closeDialogIO(delay) {
        if (typeof dialogIO === "undefined" || !dialogIO)
            return
        if (delay > 0)
            dialogIO.timedClose(delay)
        else
            dialogIO.close()
    }

    function showDialogIO(title, withActions) {
        if (typeof dialogIO === "undefined" || !dialogIO)
            return
        dialogIO.showActions = withActions
        // Set again for a dialog that is already open (upload, then processing).
        dialogIO.hasActions = withActions
        dialogIO.title = title
        dialogIO.show()
    }

    function save() {
        if (activeMeasurement)
            activeMeasurement.saveToDisk()
    }

    function attributeKey(attribute) {
        return String(attribute)
    }

    function validDate(value) {
        return value !== undefined && value !== null && value instanceof Date && !isNaN(value.getTime())
    }

    // --- Athlete and kit ---

    function chooseAthlete(index) {
        if (index < 0)
            return
        var id = String(athleteMenu.valueAt(index))
        if (id === "" || id === "undefined")
            return
        if (id === kitID)
            applyKit()
        else
            kitID = id
        helper.setSetting("Drim/lastAthleteID", id)
        console.log("selected athlete: " + athleteMenu.textAt(index))
    }

    onKitIDChanged: applyKit()

    function applyKit() {
        kit = null
        if (kitID === "")
            return
        kitsFilteredModel.showWithIDs([kitID])
        var found = activeKitModel.getKitByIdString(kitID)
        if (!found) {
            console.log("FATAL: kit with ID: " + kitID + " could not be loaded!")
            return
        }
        kit = found
        activeKitModel.setAllKitsSelected(false)
        activeKitModel.setKitSelected(found, true)
        // The counters follow device changes; a kit just chosen or loaded is counted now.
        activeKitModel.forceUpdate()
        if (!activeMeasurement)
            connectKit(initTile)
    }

    function connectKit(tile) {
        if (!kit)
            return
        if (selectedKitsOnline) {
            kitConnected()
            return
        }
        setupController.connectKit(kit)
        connectTile = tile
        connectElapsed = 0
        connectTimer.restart()
    }

    onSelectedKitsOnlineChanged: {
        if (selectedKitsOnline && connectTimer.running)
            kitConnected()
    }

    onKitConnected: {
        connectTimer.stop()
        if (connectTile)
            connectTile.progress = 0
        connectTile = null
        var next = pendingAfterConnect
        pendingAfterConnect = ""
        if (next === "stop")
            stopRun()
        else if (next === "finalise")
            upload()
    }

    Timer {
        id: connectTimer
        objectName: "connectTimer"
        interval: 33
        repeat: true
        onTriggered: {
            page.connectElapsed += interval
            var share = page.connectElapsed / (page.connectTimeout * 1000)
            if (share >= 1.0) {
                stop()
                if (page.connectTile)
                    page.connectTile.progress = 0
                page.connectTile = null
                var stopLost = page.pendingAfterConnect === "stop"
                page.pendingAfterConnect = ""
                // A Finalize waiting for this Stop is told in the same words.
                var finaliseLost = stopLost && page.stopEnded(false, true)
                page.explain(qsTr("Connection unsuccessful"),
                             qsTr("Please check both sensors are powered on and try again")
                             + (finaliseLost ? "\n" + qsTr("Finalize was not started.") : ""))
                return
            }
            if (page.connectTile)
                page.connectTile.progress = share
        }
    }

    // --- Initial screen and opening a run ---

    function prepareInitialScreen() {
        var stored = helper.getSetting("Drim/lastAthleteID")
        var last = stored ? String(stored) : ""
        var index = last !== "" ? kitModel.getKitIndexByIdQML(last) : -1
        if (index < 0 && athleteMenu.count > 0)
            index = 0
        athleteMenu.selectedIndex = index
        runStartTime = null
        runStopTime = null
        splitsModel = []
        if (plotPage)
            plotPage.sidebarAnnotations.model = []
        stopwatch.stop()
        stopwatchText.text = "00:00.00"
        initTile.stateStatus = StateStatus.STATUS_NONE
        stopTile.stateStatus = StateStatus.STATUS_NONE
        finaliseTile.stateStatus = StateStatus.STATUS_NONE
        if (plotPage)
            plotPage.plotterBar.unloadPreviewSeries()
        if (index >= 0)
            chooseAthlete(index)
    }

    function openRun() {
        activeMeasurement.loadedMeasurementDataFromDisk.connect(runDataLoaded)
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
    }

    // Handled once: the connection removes itself.
    function runDataLoaded() {
        activeMeasurement.loadedMeasurementDataFromDisk.disconnect(runDataLoaded)
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        var first = activeMeasurement.getFirstKitIdInMeasurementString()
        runNumberField.text = String(activeMeasurement.getAttribute(
            attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_NUMBER), "1"))
        descriptionField.text = String(activeMeasurement.getAttribute(
            attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_DESCRIPTION), ""))
        console.log("selected measurement (name/id): " + activeMeasurement.LabelText + "/"
                    + activeMeasurement.MeasurementIdString)
        var start = activeMeasurement.getAttribute(attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_START_TIME), null)
        var stop = activeMeasurement.getAttribute(attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_STOP_TIME), null)
        runStartTime = validDate(start) ? start : null
        runStopTime = validDate(stop) ? stop : null
        kitID = first
        refreshTiles()
        if (isMeasurementFinished) {
            convertOldMarks()
            afterProcessing()
        } else {
            reloadSplits()
        }
        if (runStarted && !runStopped)
            stopwatch.start()
        else if (runStarted && runStopped)
            stopwatchText.text = commonScripts.msToTimeString(runStopTime.getTime() - runStartTime.getTime())
        opened = true
        // A finished run whose processing was cut is processed now, as after Finalize.
        if (processingDue)
            startProcessing()
    }

    // Finished runs of older versions marked splits as "Split n" and had no run times.
    function convertOldMarks() {
        if (!runStarted) {
            runStartTime = activeMeasurement.StartTime
            activeMeasurement.setAttribute(attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_START_TIME), runStartTime)
        }
        if (!runStopped) {
            runStopTime = activeMeasurement.StopTime
            activeMeasurement.setAttribute(attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_STOP_TIME), runStopTime)
        }
        var marks = activeMeasurement.getAnnotationsQml(kitID, TrackIDs.USER_TAG_ONE)
        var changed = false
        function replace(mark, text, time) {
            activeMeasurement.deleteUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, mark.sampleNumber)
            activeMeasurement.insertUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, mark.sampleNumber,
                                                     { text: text, time: time })
            changed = true
        }
        for (var i = 0; i < marks.length; ++i) {
            var mark = marks[i]
            var text = String(mark.text)
            if (i === 0) {
                if (text !== "Start")
                    replace(mark, "Start", "00:00.00")
            } else if (i === marks.length - 1) {
                if (text !== "End")
                    replace(mark, "End", commonScripts.msToTimeString(runStopTime.getTime() - runStartTime.getTime()))
            } else if (text.indexOf("Split") >= 0) {
                replace(mark, String(i), mark.time)
            }
        }
        if (changed)
            save()
        reloadSplits()
    }

    function reloadSplits() {
        splitsModel = activeMeasurement && kitID !== ""
                ? activeMeasurement.getAnnotationsQml(kitID, TrackIDs.USER_TAG_ONE) : []
    }

    // --- Workflow ---

    function refreshTiles() {
        if (!activeMeasurement) {
            initTile.stateStatus = StateStatus.STATUS_NONE
            stopTile.stateStatus = StateStatus.STATUS_NONE
            finaliseTile.stateStatus = StateStatus.STATUS_NONE
            processingDue = false
            return
        }
        initTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        stopTile.stateStatus = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
        if (stopping && stopTile.stateStatus === StateStatus.STATUS_COMPLETELY)
            stopEnded(true, false)
        var finalised = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        var wasFinalised = finaliseTile.stateStatus === StateStatus.STATUS_COMPLETELY
        processingDue = finalised === StateStatus.STATUS_COMPLETELY
                        && kitInMeasurementModel.isRunProcessingDue(activeMeasurement)
        finaliseTile.stateStatus = finalised
        if (opened && !wasFinalised && finalised === StateStatus.STATUS_COMPLETELY)
            startProcessing()
    }

    function startNewRun() {
        descriptionField.focus = false
        // Nothing is made or sent to a sensor for a run that could not be stored.
        var problem = commonScripts.storageProblem()
        if (problem !== "") {
            explain(qsTr("Run not started"), problem)
            return
        }
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = descriptionField.text
        measurement.MeasurementType = CorvenApp.DRIM
        console.log("new Measurement: " + measurement + " created")
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)

        var athlete = String(kitModel.getDataByID(kitID, DrimKitRole.KitNameRole))
        var now = new Date()
        measurement.LabelText = athlete
        measurement.StartTime = now
        measurement.StopTime = now

        athleteID = kitID
        var copyID = kitModel.addKitToMeasurement(measurement, kitID)
        activeMeasurement = measurement
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        // The copy keeps the athlete's id: the kit is taken from the run's model either way.
        if (kitID === copyID)
            applyKit()
        else
            kitID = copyID

        showDialogIO(qsTr("Starting..."), false)
        announceWhenStarted(qsTr("Measurement") + " " + athlete + " " + qsTr("Run") + " " + runNumberField.text + " "
                            + qsTr("started"))
        setupController.setupDrim(measurement, runNumberField.text, descriptionField.text, rawDataBox.checked)
        setupController.requestAllDeviceState()
        startElapsed = 0
        disconnectTimer.restart()
        save()
    }

    // The sensors record on their own: once both do, Bluetooth is released.
    Timer {
        id: disconnectTimer
        objectName: "disconnectTimer"
        interval: 200
        repeat: true
        onTriggered: {
            if (page.kit && kitInMeasurementModel.isKitInDeviceStateQML(page.kit, DeviceState.STATE_RUNNING)
                    === KitStateStatus.KIT_FULLY) {
                setupController.disconnectKit(page.kit)
                console.log("Kit is running!! disconnecting...")
                stop()
                page.closeDialogIO(1000)
                page.refreshTiles()
                return
            }
            page.startElapsed += interval
            if (page.startElapsed >= page.startTimeout * 1000) {
                stop()
                page.closeDialogIO(0)
                page.explain(qsTr("Sensors did not start"),
                             qsTr("The sensors did not report recording within %1 s. Please check both sensors "
                                  + "are powered on and charged, stop them and try again.").arg(page.startTimeout))
                page.refreshTiles()
                page.discardUnstartedRun()
                return
            }
            console.log("Kit is still setting up...")
        }
    }

    function setupFailed() {
        // A sensor did not take its stop (or went away meanwhile): Stop has not finished.
        if (stopping)
            stopEnded(false, false)
        if (!disconnectTimer.running)
            return
        disconnectTimer.stop()
        closeDialogIO(0)
        explain(qsTr("Sensors did not start"),
                qsTr("A sensor did not accept the set-up. Please check both sensors are powered on and charged, "
                     + "stop them and try again."))
        refreshTiles()
        discardUnstartedRun()
    }

    // A run whose sensors never all recorded is no run: a foot that did start is stopped, the
    // run goes with all it stored, and the page is a new run of the same athlete again.
    function discardUnstartedRun() {
        var measurement = activeMeasurement
        if (!measurement || measurement.isInKitStateQML(KitState.STATE_RUNNING) !== StateStatus.STATUS_NONE)
            return
        // A set-up still under way at the time limit would start the sensors later and holds
        // the run: it ends first.
        setupController.cancelSetup()
        setupController.stopRecording(measurement)
        setupController.requestAllDeviceState()
        var id = measurement.MeasurementIdString
        activeMeasurement = null
        var refusal = measurementsModel.deleteMeasurement(id)
        if (refusal !== "")
            console.log("run " + id + " that did not start stays: " + refusal)
        refreshTiles()
        // The run's copy of the athlete may carry the athlete's id.
        if (kitID === athleteID)
            applyKit()
        else
            kitID = athleteID
    }

    function deleteUnstartedRun() {
        var measurement = activeMeasurement
        if (!measurement)
            return
        if (kit) {
            setupController.identifyKit(kit, false)
            setupController.disconnectKit(kit)
        }
        kit = null
        activeMeasurement = null
        var refusal = measurementsModel.deleteMeasurement(measurement.MeasurementIdString)
        if (refusal !== "") {
            activeMeasurement = measurement
            explain(qsTr("Run not deleted"), refusal)
            return
        }
        pageStack.pop()
    }

    function markSample(now) {
        var rate = activeMeasurement.SamplingRate > 0 ? activeMeasurement.SamplingRate : 1000
        return Math.max(0, Math.round((now.getTime() - activeMeasurement.StartTime.getTime()) * rate / 1000))
    }

    function insertMark(now, text, time) {
        activeMeasurement.insertUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, markSample(now),
                                                 { text: text, time: time })
        reloadSplits()
    }

    function addRunMark() {
        var now = new Date()
        if (!runStarted) {
            runStartTime = now
            activeMeasurement.setAttribute(attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_START_TIME), now)
            stopwatch.start()
            insertMark(now, "Start", "00:00.00")
        } else {
            insertMark(now, String(splitsModel.length), commonScripts.msToTimeString(now.getTime() - runStartTime.getTime()))
        }
        save()
    }

    function endRun() {
        var now = new Date()
        runStopTime = now
        activeMeasurement.setAttribute(attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_STOP_TIME), now)
        insertMark(now, "End", commonScripts.msToTimeString(now.getTime() - runStartTime.getTime()))
        save()
    }

    // Finalize clicked while Stop is finishing: said at once, done once the sensors have stopped.
    function finaliseWhenStopped() {
        if (!stopping || finaliseAfterStop)
            return
        finaliseAfterStop = true
        takeUploadDialog()
        showDialogIO(qsTr("Finalize"), true)
        if (typeof dialogIO !== "undefined" && dialogIO)
            dialogIO.taskProgressContent = qsTr("Stop is still finishing. The upload starts once both sensors "
                                                + "have stopped.")
    }

    // Stop has finished (the sensors all reported stopped) or cannot finish. A Finalize waiting
    // for it runs now, or is told it did not start (by the caller when `quiet`); true when one
    // was waiting and did not start.
    function stopEnded(stopped, quiet) {
        stopping = false
        if (!finaliseAfterStop)
            return false
        finaliseAfterStop = false
        if (stopped) {
            if (typeof dialogIO !== "undefined" && dialogIO)
                dialogIO.taskProgressContent = ""
            pendingAfterConnect = "finalise"
            connectKit(finaliseTile)
            return false
        }
        releaseUploadDialog()
        closeDialogIO(0)
        if (!quiet)
            explain(qsTr("Finalize not started"),
                    qsTr("Stop did not finish, so nothing was uploaded. Please check both sensors are powered on "
                         + "and stop again."))
        return true
    }

    function stopRun() {
        activeMeasurement.StopTime = new Date()
        setupController.stopRecording(activeMeasurement)
        setupController.requestAllDeviceState()
        save()
    }

    // Once: the connection removes itself.
    function cancelUploads() {
        releaseUploadDialog()
        finaliseAfterStop = false
        uploadController.cancelAllUploads(activeMeasurement)
    }

    function releaseUploadDialog() {
        if (!uploadDialogTaken)
            return
        uploadDialogTaken = false
        dialogIO.negativeButton.clicked.disconnect(cancelUploads)
        dialogIO.closed.disconnect(releaseUploadDialog)
    }

    // Its button cancels this page's uploads (and a Finalize waiting for Stop), once.
    function takeUploadDialog() {
        if (typeof dialogIO !== "undefined" && dialogIO && !uploadDialogTaken) {
            uploadDialogTaken = true
            dialogIO.negativeButton.clicked.connect(cancelUploads)
            dialogIO.closed.connect(releaseUploadDialog)
        }
    }

    // The dialog opens first: opening clears it, and a failure may be reported at once.
    function upload() {
        takeUploadDialog()
        showDialogIO(qsTr("Uploading"), true)
        uploadController.uploadMeasurement(activeMeasurement)
        setupController.requestAllDeviceState()
    }

    // Through the processing queue: a run over this measurement that still goes is waited for.
    function startProcessing() {
        releaseUploadDialog()
        showDialogIO(qsTr("Processing..."), false)
        if (!kitInMeasurementModel.processRun(activeMeasurement))
            processorController.processMeasurementQml(activeMeasurement.MeasurementIdString,
                                                      String(Processors.KDrimProcessor), false)
    }

    function processingIncomplete(measurementId, reason) {
        if (!activeMeasurement || measurementId !== activeMeasurement.MeasurementIdString)
            return
        explain(qsTr("Foot sensor data missing"),
                reason + "\n" + qsTr("Connect the sensor and finalize again to process both feet."))
    }

    function processingFinished() {
        if (!activeMeasurement)
            return
        closeDialogIO(1000)
        if (isMeasurementFinished)
            afterProcessing()
    }

    function afterProcessing() {
        reloadSplits()
        report.reportModel = kitInMeasurementModel.getSplitBasedModels(activeMeasurement, kitID)
        if (!plotPage)
            return
        var plot = plotPage
        plot.unregisterAllPlotters()
        plot.sidebarAnnotations.model = splitsModel
        plot.zoomLevels = [100000, 75000, 50000, 25000, 10000, 8500, 7000, 5000]
        plot.annotationsDevice = kitID
        plot.startSetupPlotter(activeMeasurement, 0)
        plot.autoscaleYGlobal = true
        plot.autoscaleY = false
        var first = splitsModel.length > 0 ? splitsModel[0].sampleNumber : -1
        var last = splitsModel.length > 0 ? splitsModel[splitsModel.length - 1].sampleNumber : -1
        if (first >= 0)
            plot.setMinMaxSampleNumber(first, last)
        var left = kitInMeasurementModel.getKitAttributeQML(kitID, DrimKitAttribute.ATTR_LEFT_SERIAL)
        var right = kitInMeasurementModel.getKitAttributeQML(kitID, DrimKitAttribute.ATTR_RIGHT_SERIAL)
        plot.addPlotterItem({
            name: "GCT Plotter", deviceSerials: [kitID, left, right], deviceLabel: "",
            plotId: AvailablePlotters.KGctBarPlot, plotterType: PlotterTypes.KLineSeriesType,
            processorIds: null, outputTracks: null, qmlFileName: "GctBars.qml"
        }, false)
        if (first >= 0)
            plot.setMinMaxSampleNumber(first, last)
        plot.plotterBar.previewTrackDevices = [kitID, kitID]
        plot.plotterBar.previewSeriesColors = ["#00bcd4", "#7b60ca"]
        plot.plotterBar.previewTrackIDs = [TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT, TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT]
        plot.customButton.text = qsTr("Report")
        plot.customButton.visible = true
        if (first >= 0)
            plot.smoothTransitionToSampleNumber(first)
    }

    function openReport() {
        report.measurement = activeMeasurement
        report.kitID = kitID
        report.splits = splitsModel
        report.reportModel = kitInMeasurementModel.getSplitBasedModels(activeMeasurement, kitID)
        report.show()
    }

    function openExportDialog() {
        exportDialog.measurementObj = null
        exportDialog.kitID = kitID
        exportDialog.measurementObj = activeMeasurement
        exportDialog.show()
    }

    function newRun() {
        if (plotPage)
            plotPage.unregisterAllPlotters()
        if (activeMeasurement)
            activeMeasurement.parallelUnloadAllData()
        opened = false
        activeMeasurement = null
        kitID = ""
        descriptionField.text = ""
        var next = parseInt(runNumberField.text, 10) + 1
        runNumberField.text = String(isNaN(next) ? 1 : Math.min(99, next))
        prepareInitialScreen()
        opened = true
    }

    function editAthlete(id) {
        if (typeof athleteConfiguration === "undefined" || !athleteConfiguration)
            return
        athleteConfiguration.currentKitID = id
        athleteConfiguration.show()
    }

    Component.onCompleted: {
        closeDialogIO(1000)
        processorController.allProcessingsFinished.connect(processingFinished)
        processorController.processingIncomplete.connect(processingIncomplete)
        kitInMeasurementModel.kitStateChanged.connect(refreshTiles)
        setupController.setupFailed.connect(setupFailed)
        if (activeMeasurement) {
            openRun()
        } else {
            prepareInitialScreen()
            opened = true
        }
    }

    Component.onDestruction: {
        processorController.allProcessingsFinished.disconnect(processingFinished)
        processorController.processingIncomplete.disconnect(processingIncomplete)
        kitInMeasurementModel.kitStateChanged.disconnect(refreshTiles)
        setupController.setupFailed.disconnect(setupFailed)
        releaseUploadDialog()
        // Uploads of the run end with the page that releases its sensors, and say so.
        if (activeMeasurement && uploadController.stopUploads(activeMeasurement, qsTr("the run page was closed")) > 0)
            showDialogIO(qsTr("Upload"), false)
        if (kit) {
            setupController.identifyKit(kit, false)
            setupController.disconnectKit(kit)
        }
        if (activeMeasurement)
            activeMeasurement.parallelUnloadAllData()
    }

    onIsMeasurementFinishedChanged: {
        if (isMeasurementFinished && runStarted) {
            stopwatch.stop()
            if (runStopped)
                stopwatchText.text = commonScripts.msToTimeString(runStopTime.getTime() - runStartTime.getTime())
        }
    }

    Timer {
        id: stopwatch
        interval: 50
        repeat: true
        onTriggered: {
            if (!page.runStarted)
                return
            var since = page.runStopped ? page.runStopTime : page.runStartTime
            stopwatchText.text = commonScripts.msToTimeString(new Date().getTime() - since.getTime())
        }
    }

    // --- Content ---

    component Caption: Label {
        Layout.alignment: Qt.AlignVCenter
        style: "body2"
    }

    // " (+mm:ss.hh)": the time from the previous mark, for every mark after the first.
    function splitIncrementText(entries, index) {
        if (!showSplitIncrement || index < 1 || !entries || entries.length <= index)
            return ""
        var rate = activeMeasurement && activeMeasurement.SamplingRate > 0 ? activeMeasurement.SamplingRate : 1000
        var ms = (entries[index].sampleNumber - entries[index - 1].sampleNumber) * 1000 / rate
        return " (+" + commonScripts.msToTimeString(ms) + ")"
    }

    component SplitRow: Row {
        property var entries: []
        property var entry: ({})
        property int entryIndex: 0
        spacing: Units.dp(8)
        Label {
            width: Units.dp(33)
            horizontalAlignment: Text.AlignRight
            text: String(parent.entry.text)
            textFormat: Text.PlainText
            style: "body2"
        }
        Label {
            objectName: "splitTime_" + parent.entryIndex
            text: String(parent.entry.time) + page.splitIncrementText(parent.entries, parent.entryIndex)
            textFormat: Text.PlainText
        }
    }

    Component {
        id: splitRow
        SplitRow {
            objectName: "splitRow_" + index
            entries: ListView.view ? ListView.view.model : []
            entry: modelData
            entryIndex: index
        }
    }

    Component {
        id: plotSplitRow
        Item {
            objectName: "plotSplit_" + index
            width: ListView.view ? ListView.view.width : Units.dp(200)
            height: plotRow.implicitHeight + Units.dp(6)
            SplitRow {
                id: plotRow
                anchors.verticalCenter: parent.verticalCenter
                entries: parent.ListView.view ? parent.ListView.view.model : []
                entry: modelData
                entryIndex: index
            }
            MouseArea {
                objectName: "plotSplitArea_" + index
                anchors.fill: parent
                onClicked: {
                    if (page.plotPage)
                        page.plotPage.smoothTransitionToSampleNumber(modelData.sampleNumber)
                }
            }
        }
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: (typeof dynamicMargin !== "undefined" ? dynamicMargin : 0) + Units.dp(16)
        anchors.rightMargin: (typeof dynamicMargin !== "undefined" ? dynamicMargin : 0) + Units.dp(16)
        anchors.topMargin: Units.dp(12)

        ColumnLayout {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            spacing: Units.dp(8)

            GridLayout {
                objectName: "runAttributes"
                columns: 4
                columnSpacing: Units.dp(16)
                rowSpacing: Units.dp(4)

                Caption { text: qsTr("Athlete") }
                Item {
                    Layout.preferredWidth: Units.dp(240)
                    Layout.preferredHeight: Units.dp(40)
                    MenuField {
                        id: athleteMenu
                        objectName: "athleteMenu"
                        anchors.fill: parent
                        visible: !page.activeMeasurement
                        model: kitModel
                        textRole: "KitName"
                        valueRole: "KitID"
                        placeholderText: qsTr("(No Athletes defined)")
                        helperText: count === 0 ? qsTr("(No Athletes defined)") : ""
                        onItemSelected: page.chooseAthlete(index)
                        onCountChanged: {
                            if (!page.activeMeasurement && page.opened && page.kitID === "" && count > 0)
                                page.prepareInitialScreen()
                        }
                    }
                    Label {
                        objectName: "athleteLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.activeMeasurement !== null
                        text: page.activeMeasurement ? page.activeMeasurement.LabelText : ""
                        textFormat: Text.PlainText
                        style: "title"
                    }
                }

                Caption { text: qsTr("Run Number") }
                Row {
                    spacing: Units.dp(4)
                    IconButton {
                        objectName: "runNumberDown"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !page.activeMeasurement
                        enabled: parseInt(runNumberField.text, 10) > 1
                        iconName: "navigation/chevron_left"
                        onClicked: runNumberField.text = String(parseInt(runNumberField.text, 10) - 1)
                    }
                    TextField {
                        id: runNumberField
                        objectName: "runNumberField"
                        width: Units.dp(40)
                        readOnly: true
                        showBorder: false
                        horizontalAlignment: Text.AlignHCenter
                        text: "1"
                        validator: IntValidator { bottom: 1; top: 99 }
                    }
                    IconButton {
                        objectName: "runNumberUp"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !page.activeMeasurement
                        enabled: parseInt(runNumberField.text, 10) < 99
                        iconName: "navigation/chevron_right"
                        onClicked: runNumberField.text = String(parseInt(runNumberField.text, 10) + 1)
                    }
                }

                Caption { text: qsTr("Description") }
                Row {
                    spacing: Units.dp(4)
                    TextField {
                        id: descriptionField
                        objectName: "descriptionField"
                        property string storedText: ""
                        property bool editing: false
                        width: Units.dp(240)
                        font.pixelSize: Units.dp(16)
                        maximumLength: 30
                        readOnly: page.activeMeasurement !== null && !editing
                        showBorder: activeFocus
                        placeholderText: page.activeMeasurement ? qsTr("(none)") : qsTr("enter description...")
                        onActiveFocusChanged: {
                            if (activeFocus) {
                                storedText = text
                            } else if (page.activeMeasurement && page.opened && text !== storedText) {
                                page.activeMeasurement.setAttribute(
                                    page.attributeKey(DRIM_MeasurementAttributes.ATTR_DRIM_RUN_DESCRIPTION), text)
                                page.save()
                            }
                        }
                    }
                    IconButton {
                        objectName: "descriptionEditButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.activeMeasurement !== null
                        iconName: descriptionField.editing ? "action/done" : "editor/mode_edit"
                        onClicked: {
                            descriptionField.editing = !descriptionField.editing
                            if (descriptionField.editing)
                                descriptionField.forceActiveFocus()
                            else
                                descriptionField.focus = false
                        }
                    }
                }

                Caption { text: qsTr("Stopwatch") }
                Row {
                    spacing: Units.dp(8)
                    Label {
                        id: stopwatchText
                        objectName: "stopwatchText"
                        text: "00:00.00"
                        style: "title"
                        font.family: "monospace"
                    }
                    Label {
                        objectName: "stopwatchState"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: stopwatch.running
                        text: page.runStopped ? qsTr("(Pause)") : qsTr("(Running)")
                        style: "caption"
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: "#33000000"
            }

            Row {
                objectName: "stillRunningRow"
                visible: !page.activeMeasurement && page.selectedKitsNumber > 0 && page.selectedKitsRunning
                spacing: Units.dp(16)
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Kit is still running. Stop now?")
                    color: "red"
                }
                Button {
                    objectName: "stopRunningKitButton"
                    text: qsTr("Stop")
                    onClicked: {
                        setupController.stopAllRecordingDevices()
                        setupController.requestAllDeviceState()
                    }
                }
            }

            // A stored run whose sensors never all recorded (the program ended during its set-up).
            Row {
                objectName: "unstartedRow"
                visible: page.activeMeasurement !== null && page.opened && !disconnectTimer.running
                         && initTile.stateStatus === StateStatus.STATUS_NONE
                spacing: Units.dp(16)
                Label {
                    objectName: "unstartedLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("This run did not start. Delete it?")
                    color: "red"
                }
                Button {
                    objectName: "deleteUnstartedRunButton"
                    text: qsTr("Delete")
                    onClicked: page.deleteUnstartedRun()
                }
            }

            // A finished run without results: its processing was cut (the program ended).
            Row {
                objectName: "processingDueRow"
                visible: page.processingDue
                spacing: Units.dp(16)
                Label {
                    objectName: "processingDueLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("This run is not processed yet.")
                    color: "red"
                }
                Button {
                    objectName: "processDueRunButton"
                    text: qsTr("Finalize")
                    onClicked: page.startProcessing()
                }
            }

            CheckBox {
                id: rawDataBox
                objectName: "recordRawDataBox"
                visible: initTile.stateStatus === StateStatus.STATUS_NONE
                checked: true
                text: qsTr("Record Raw Data")
            }

            Row {
                objectName: "runTiles"
                visible: !page.isMeasurementFinished
                spacing: Units.dp(16)
                Layout.topMargin: Units.dp(8)

                MeasurementState {
                    id: initTile
                    objectName: "initTile"
                    readonly property bool offersConnect: stateStatus === StateStatus.STATUS_NONE && !page.selectedKitsOnline
                    iconName: offersConnect ? "device/bluetooth" : "av/play_circle_outline"
                    hoverText: offersConnect ? qsTr("Connect") : qsTr("Initialize")
                    actionEnable: offersConnect
                    actionDisable: page.noAthletes || page.kit === null || (!offersConnect && !page.selectedKitsReady)
                                   || (!offersConnect && page.activeMeasurement !== null)
                    onSelected: {
                        if (offersConnect)
                            page.connectKit(initTile)
                        else
                            page.startNewRun()
                    }
                }
                MeasurementState {
                    id: startTile
                    objectName: "startTile"
                    prevState: initTile
                    stateStatus: page.runStarted ? StateStatus.STATUS_COMPLETELY : StateStatus.STATUS_NONE
                    iconName: page.runStarted ? "action/alarm" : "content/flag"
                    hoverText: page.runStarted ? qsTr("Add Split") : qsTr("Start Run")
                    actionEnable: !page.runStopped
                    actionDisable: page.runStopped || page.activeMeasurement === null
                    onSelected: page.addRunMark()
                }
                MeasurementState {
                    id: endTile
                    objectName: "endTile"
                    prevState: startTile
                    stateStatus: page.runStopped ? StateStatus.STATUS_COMPLETELY : StateStatus.STATUS_NONE
                    iconName: "content/flag"
                    hoverText: qsTr("End Run")
                    onSelected: page.endRun()
                }
                MeasurementState {
                    id: stopTile
                    objectName: "stopTile"
                    prevState: endTile
                    iconName: "av/stop_circle_outline"
                    hoverText: qsTr("Stop")
                    onSelected: {
                        page.stopping = true
                        page.pendingAfterConnect = "stop"
                        page.connectKit(stopTile)
                    }
                }
                MeasurementState {
                    id: finaliseTile
                    objectName: "finaliseTile"
                    prevState: stopTile
                    iconName: "file/file_upload"
                    hoverText: qsTr("Finalize")
                    onSelected: {
                        page.pendingAfterConnect = "finalise"
                        page.connectKit(finaliseTile)
                    }
                    // Clicked before Stop has finished: done once it has.
                    onDeclined: page.finaliseWhenStopped()
                }
            }
        }

        // A run in progress: the foot sensors and the splits.
        Item {
            id: runArea
            objectName: "runArea"
            visible: !page.isMeasurementFinished
            anchors.top: header.bottom
            anchors.topMargin: Units.dp(16)
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            Flickable {
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: splitsSection.left
                contentHeight: sensorsPanel.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                AthleteSensors {
                    id: sensorsPanel
                    objectName: "athleteSensors"
                    model: page.activeMeasurement ? kitInMeasurementModel : kitsFilteredModel
                    recordingRunning: page.isMeasurementRunning
                    troubleShown: page.activeMeasurement !== null
                    onEditAthlete: page.editAthlete(kitID)
                }
            }

            Column {
                id: splitsSection
                objectName: "splitsSection"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: Units.dp(250)
                spacing: Units.dp(8)
                Label { text: qsTr("Splits"); style: "title" }
                ListView {
                    id: splitsList
                    objectName: "splitsList"
                    width: parent.width
                    height: parent.height - Units.dp(40)
                    clip: true
                    model: page.splitsModel
                    delegate: splitRow
                    onCountChanged: positionViewAtEnd()
                }
            }
        }

        // A finished run: ground contact times with the splits beside them.
        Loader {
            id: plotLoader
            objectName: "plotLoader"
            active: page.isMeasurementFinished
            visible: active
            anchors.top: header.bottom
            anchors.topMargin: Units.dp(8)
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            sourceComponent: PlotterController {
                id: plotter
                useSidebar: true
                actionBar.hidden: true
                plotterChooser.width: Units.dp(460)
                sidebarZoomControls.visible: false
                Component.onCompleted: {
                    plotterBar.usePlayerControls = false
                    sidebarAnnotations.visible = true
                    sidebarAnnotations.title = qsTr("Splits")
                    sidebarAnnotations.delegate = plotSplitRow
                    customButton.clicked.connect(page.openReport)
                    page.plotPage = plotter
                }
                Component.onDestruction: {
                    if (page.plotPage === plotter)
                        page.plotPage = null
                }
            }
        }
    }

    ActionButton {
        objectName: "nextRunButton"
        visible: page.isMeasurementFinished
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(24)
        // Clear of the splits sidebar and the plot's preview strip.
        anchors.rightMargin: Units.dp(280)
        anchors.bottomMargin: Units.dp(110)
        iconName: "content/add"
        onClicked: page.newRun()
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: page.isMeasurementFinished
        onActivated: page.newRun()
    }

    DialogReport { id: report }
    DialogExport { id: exportDialog; devicesSelectable: false; tracksSelectable: false }
}
