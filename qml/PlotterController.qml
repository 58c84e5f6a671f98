import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import TrackEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0
import DeviceRoleEnum 1.0
import "qrc:/qml/Models"
import "qrc:/qml/Dialogs"

// The plot page: stacked plots over one movable window of sample numbers. It keeps the
// registry of the series its plots registered and has the plot back-end refill all of them
// whenever the window moves; it scales their axes, shows annotations, plays back, follows a
// live stream and, in the raw-data edition, remembers the chosen plots per device.
Page {
    id: plotterController
    objectName: "plotterController"

    // Window, in sample numbers.
    property var zoomLevels: [50000, 10000, 4000, 2000, 1000, 750, 500, 250, 100]
    readonly property int defaultRangeLength: zoomLevels[Math.floor(zoomLevels.length / 2)]
    property int centerSampleNumber: 0
    property int detailRangeLength: defaultRangeLength
    property int detailRangeLeft: centerSampleNumber - Math.floor(detailRangeLength / 2)
    property int detailRangeRight: centerSampleNumber + Math.floor(detailRangeLength / 2)
    property int minSampleNumber: 0
    property int maxSampleNumber: 0

    property var measurementObj: null
    property string deviceSerial: ""
    property bool liveMode: false
    property bool isClosing: false
    property string annotationsDevice: ""
    property string selectedKitID: ""
    property bool autoscaleY: true
    property bool autoscaleYGlobal: false
    property bool automaticDownsampling: false
    property int correctGapsAfterSecs: 0
    property bool useSidebar: true
    property bool sidebarExpanded: true
    property int downsamplingFactor: 1

    // Series registry.
    property var xySeriesData: []
    property int xySeries: 0
    property var xyzSeriesData: []
    property int xyzSeries: 0
    property var pieSeriesData: []
    property int pieSeries: 0
    property var barSetSeriesData: []
    property int barSetSeries: 0

    // Plot instances {plotterObj, plotterId, plotterType, deviceSerial, key} and the saved set.
    property var plotters: []
    property var plotterPerDevice: ({})

    property alias content: plotColumn.data
    property alias showContent: plotFlick.visible
    property alias extraLegends: extraLegendColumn.data
    property alias plotterModel: catalogue
    property alias plotterBar: bottomBar
    property alias sidebar: sidebarItem
    property alias sidebarTitle: measurementSection
    property alias sidebarKitName: kitSection
    property alias sidebarDeviceLabel: deviceSection
    property alias customButton: customButtonItem
    property alias sidebarTrackLegends: legendSection
    property alias customElement: customRepeater.delegate
    property alias sidebarAnnotations: annotationSection
    property alias sidebarZoomControls: zoomSection
    property alias sidebarTagger: taggerSection
    property alias plotterChooser: chooser

    readonly property bool __rawDataEdition: selectedApp === 0
    property var __smoothStart: 0
    property var __smoothTarget: 0
    property int __smoothTick: 0
    property bool __waitingForData: false
    readonly property var __smoothSteps: [0.0, 0.05, 0.1, 0.2, 0.5, 0.8, 0.9, 0.95, 1.0]

    signal playerPosition(real position)
    signal newSampleNumber(int sampleNumber)
    signal keyPress(var event)
    signal newAccOrientation(var quaternion, var accSensor, var accEarth)
    signal newMagOrientation(var quaternion, var magValues, var magEarth)
    signal newQuat6Orientation(var quaternion)
    signal newQuat9Orientation(var quaternion)

    title: helper.getAppCodeName() + " " + qsTr("Plotter (") + (liveMode ? qsTr("Live ") : qsTr("Offline "))
           + qsTr("Mode)")

    // ---- set-up -------------------------------------------------------------------------

    function startSetupPlotter(measurement, device) {
        if (!measurement) {
            console.log("FAIL: called startSetupPlotter() without measurement object set")
            return
        }
        deviceSerial = String(device)
        measurementObj = measurement
        if (liveMode) {
            setupPlotter()
        } else {
            __waitingForData = true
            measurement.loadMeasurementDataFromDisk()
        }
    }

    function setupPlotter() {
        // The track lists are known once the data are loaded.
        updatePlotterModelTracksAvailable()
        updatePlotterModelProcessed()
        __rebuildLegends()
        if (__rawDataEdition)
            instantiateStandardPlots()
        bottomBar.measurementObj = measurementObj
        bottomBar.detailRangeLength = detailRangeLength
    }

    function setupLiveStream(enabled) {
        if (enabled === liveMode)
            return
        if (typeof snackbar !== "undefined" && snackbar)
            snackbar.open(qsTr("Livestream for measurement") + " "
                          + (measurementObj ? measurementObj.LabelText : "") + ": " + enabled)
        liveMode = enabled
        bottomBar.liveStreamMode = enabled
        if (enabled)
            liveController.startLiveStream(measurementObj, deviceSerial)
        else
            liveController.stopLiveStream(deviceSerial)
    }

    function setMinMaxSampleNumber(min, max) {
        minSampleNumber = min
        maxSampleNumber = max
        autoscaleYAxis()
        bottomBar.minSampleNumber = min
        bottomBar.maxSampleNumber = max
    }

    function setupVideoBackground(player) {
        // The page has no video background; the video plot shows its own picture.
    }

    onMeasurementObjChanged: {
        updatePlotterModelTracksAvailable()
        updatePlotterModelProcessed()
        chooser.measurementObj = measurementObj
        bottomBar.measurementObj = measurementObj
        setDetailRangeLength(defaultRangeLength)
        for (var i = 0; i < plotters.length; ++i) {
            var chart = __chartOf(plotters[i].plotterObj)
            if (chart && typeof chart.initAxis === "function")
                chart.initAxis()
        }
    }

    Connections {
        target: plotterController.measurementObj
        ignoreUnknownSignals: true
        // Live data bring new tracks.
        function onTrackIDsChanged() {
            plotterController.__rebuildLegends()
        }
        function onLoadedMeasurementDataFromDisk() {
            if (!plotterController.__waitingForData)
                return
            plotterController.__waitingForData = false
            plotterController.setupPlotter()
        }
    }

    // ---- the window ---------------------------------------------------------------------

    function __sampleTime(n) {
        if (!measurementObj)
            return new Date(0)
        if (n >= 0)
            return measurementObj.getSampleDateTime(n)
        var rate = Math.max(1, measurementObj.SamplingRate)
        return new Date(measurementObj.StartTime.getTime() + Math.floor(n * 1000 / rate))
    }

    function __chartOf(plot) {
        if (!plot)
            return null
        return plot.plotter !== undefined && plot.plotter !== null ? plot.plotter : null
    }

    function setCenterSampleNumber(sampleNumber, updateVideo) {
        var n = Math.round(sampleNumber)
        if (!liveMode && n > maxSampleNumber)
            n = maxSampleNumber
        centerSampleNumber = n
        if (updateVideo && measurementObj && measurementObj.SamplingRate > 0)
            playerPosition(n / measurementObj.SamplingRate)
        var half = Math.floor(detailRangeLength / 2)
        detailRangeLeft = n - half
        detailRangeRight = n + half
        if (measurementObj) {
            var startTime = __sampleTime(detailRangeLeft)
            var stopTime = __sampleTime(detailRangeRight)
            for (var i = 0; i < plotters.length; ++i) {
                var p = plotters[i]
                if (p.plotterType !== PlotterTypes.KLineSeriesType && p.plotterType !== PlotterTypes.KAreaSeries)
                    continue
                var chart = __chartOf(p.plotterObj)
                if (chart && typeof chart.applyAxisScale === "function")
                    chart.applyAxisScale(detailRangeLeft, detailRangeRight, startTime, stopTime)
            }
        }
        updateSeries()
        annotationTimer.restart()
        if (autoscaleY || autoscaleYGlobal)
            autoscaleYAxis()
        var position = liveMode ? n + half - 1 : n
        newSampleNumber(position)
        bottomBar.setSampleNumberExternal(position)
        for (var k = 0; k < plotters.length; ++k) {
            if (plotters[k].plotterObj)
                plotters[k].plotterObj.sampleNumber = position
        }
        loadAnnotations()
    }

    function setDetailRangeLength(length) {
        detailRangeLength = Math.max(1, Math.round(length))
        var half = Math.floor(detailRangeLength / 2)
        detailRangeLeft = centerSampleNumber - half
        detailRangeRight = centerSampleNumber + half
        bottomBar.detailRangeLength = detailRangeLength
        updateAutomaticDownsampling()
    }

    function updateAutomaticDownsampling() {
        if (!automaticDownsampling || plotColumn.width <= 0)
            return
        setDownsamplingFactor(Math.max(1, Math.round(detailRangeLength / plotColumn.width)))
    }

    function setDownsamplingFactor(factor) {
        downsamplingFactor = factor
        for (var i = 0; i < xySeriesData.length; ++i)
            xySeriesData[i].Downsampling = factor
    }

    function smoothTransitionToSampleNumber(target) {
        __smoothStart = centerSampleNumber
        __smoothTarget = target
        __smoothTick = 0
        smoothTimer.restart()
    }

    // Zooming by level from a length that is not a level goes to the nearest level in the
    // zoom direction.
    function changeZoom(zoomIn) {
        var next = -1
        for (var i = 0; i < zoomLevels.length; ++i) {
            var level = zoomLevels[i]
            if (zoomIn && level < detailRangeLength && (next < 0 || level > next))
                next = level
            if (!zoomIn && level > detailRangeLength && (next < 0 || level < next))
                next = level
        }
        if (next > 0)
            setDetailRangeLength(next)
        setCenterSampleNumber(centerSampleNumber, true)
    }

    function zoomXChanged(from, to) {
        if (to <= from)
            return
        var length = Math.round(to - from)
        setDetailRangeLength(length)
        setCenterSampleNumber(Math.round(from) + Math.floor(length / 2), true)
    }

    function resetZoomX() {
        setDetailRangeLength(defaultRangeLength)
        setCenterSampleNumber(centerSampleNumber, true)
    }

    function moveX(forward) {
        var n = centerSampleNumber + (forward ? 100 : -100)
        n = Math.max(minSampleNumber, Math.min(maxSampleNumber, n))
        setCenterSampleNumber(n, true)
    }

    function setTime(ms) {
        if (!measurementObj)
            return
        var n = Math.round(ms / 1000 * measurementObj.SamplingRate)
        setCenterSampleNumber(n, false)
        bottomBar.setSampleNumberExternal(n)
    }

    // ---- series -------------------------------------------------------------------------

    function registerXYseries(plotter, series, deviceSerial, trackId, useTimeAxis, correctGapsAfterSecs,
                              gapCorrectionValue, downsampling) {
        var list = []
        for (var i = 0; i < series.length; ++i)
            list.push(series[i])
        var chart = __chartOf(plotter)
        if (chart) {
            var axis = useTimeAxis ? chart.xAxisTime : chart.xAxisSample
            if (axis) {
                for (var k = 0; k < list.length; ++k)
                    list[k].axisX = axis
                axis.visible = true
            }
        }
        var entries = xySeriesData.slice()
        entries.push({
            trackId: trackId, Objects: list, UseTimeAxis: useTimeAxis === true, Plotter: plotter,
            CorrectGapsAfterSecs: correctGapsAfterSecs || 0, GapCorrectionValues: gapCorrectionValue || 0,
            Downsampling: automaticDownsampling ? downsamplingFactor : Math.max(1, downsampling || 1),
            deviceSerial: String(deviceSerial)
        })
        xySeriesData = entries
        xySeries = entries.length
        __refillEntry(entries[entries.length - 1])
    }

    function registerXYZseries(plotter, series, trackIdX, trackIdY, trackIdZ) {
        console.log("adding xyz series: " + series.name + " color: " + series.baseColor)
        var entries = xyzSeriesData.slice()
        entries.push({ trackIdX: trackIdX, trackIdY: trackIdY, trackIdZ: trackIdZ, Object: series, Plotter: plotter })
        xyzSeriesData = entries
        xyzSeries = entries.length
    }

    function registerPieSeries(plotter, series, deviceSerial, trackId) {
        console.log("adding pie series: " + series.name)
        var entries = pieSeriesData.slice()
        entries.push({ trackId: trackId, Object: series, Plotter: plotter, deviceSerial: String(deviceSerial) })
        pieSeriesData = entries
        pieSeries = entries.length
    }

    function registerBarSet(series, deviceSerial, trackId) {
        console.log("adding barset series: " + series)
        var entries = barSetSeriesData.slice()
        entries.push({ trackId: trackId, Object: series, deviceSerial: String(deviceSerial) })
        barSetSeriesData = entries
        barSetSeries = entries.length
    }

    onXySeriesDataChanged: {
        console.log("onXySeriesDataChanged: length: " + xySeriesData.length)
        __rebuildLegends()
    }

    function __refillEntry(e) {
        if (!measurementObj)
            return
        var p = plotterBackend.getParams()
        p.series2D = e.Objects
        p.MeasurementIdStr = measurementObj.MeasurementIdString
        p.DeviceIdStr = e.deviceSerial
        p.trackId = e.trackId
        p.xAxisTimeFormat = e.UseTimeAxis
        p.rangeLeft = detailRangeLeft
        p.rangeRight = detailRangeRight
        p.correctGapsAfterSecs = e.CorrectGapsAfterSecs
        p.gapCorrectionValue = e.GapCorrectionValues
        p.downsamplingFactor = e.Downsampling
        plotterBackend.updateXYParallel(p)
    }

    function updateSeries() {
        if (!measurementObj)
            return
        var i
        for (i = 0; i < xySeriesData.length; ++i)
            __refillEntry(xySeriesData[i])
        for (i = 0; i < xyzSeriesData.length; ++i) {
            var s = xyzSeriesData[i]
            var p = plotterBackend.getParams()
            p.series3D = s.Object
            p.MeasurementIdStr = measurementObj.MeasurementIdString
            p.DeviceIdStr = deviceSerial
            p.trackXId = s.trackIdX
            p.trackYId = s.trackIdY
            p.trackZId = s.trackIdZ
            p.rangeLeft = detailRangeLeft
            p.rangeRight = detailRangeRight
            plotterBackend.updateXYZParallel(p)
        }
        for (i = 0; i < pieSeriesData.length; ++i) {
            var pie = pieSeriesData[i]
            var q = plotterBackend.getParams()
            q.seriesPie = pie.Object
            q.MeasurementIdStr = measurementObj.MeasurementIdString
            q.DeviceIdStr = pie.deviceSerial
            q.trackId = pie.trackId
            plotterBackend.updatePieSeriesParallel(q)
        }
    }

    function showSeries(series, visible) {
        for (var i = 0; i < series.length; ++i)
            series[i].visible = visible
    }

    // Per plot, over its line entries: the value range of its visible series in the window
    // (or over the whole measurement with autoscaleYGlobal), widened by 5 %.
    function autoscaleYAxis() {
        if (!measurementObj || (!autoscaleY && !autoscaleYGlobal))
            return
        var from = autoscaleYGlobal ? minSampleNumber : detailRangeLeft
        var to = autoscaleYGlobal ? maxSampleNumber : detailRangeRight
        from = Math.max(0, from)
        to = Math.max(0, to)
        var axes = []
        var ranges = []
        for (var i = 0; i < xySeriesData.length; ++i) {
            var e = xySeriesData[i]
            if (!measurementObj.hasDeviceTrack(e.deviceSerial, e.trackId))
                continue
            for (var k = 0; k < e.Objects.length; ++k) {
                var s = e.Objects[k]
                if (!s.visible)
                    continue
                var axis = s.axisY ? s.axisY : s.axisYRight
                if (!axis)
                    continue
                var lo = measurementObj.getMinSampleValue(e.deviceSerial, e.trackId, from, to)
                var hi = measurementObj.getMaxSampleValue(e.deviceSerial, e.trackId, from, to)
                if (!lo.found || !hi.found)
                    continue
                var a = axes.indexOf(axis)
                if (a < 0) {
                    axes.push(axis)
                    ranges.push({ min: lo.value, max: hi.value })
                } else {
                    ranges[a].min = Math.min(ranges[a].min, lo.value)
                    ranges[a].max = Math.max(ranges[a].max, hi.value)
                }
            }
        }
        for (var j = 0; j < axes.length; ++j) {
            var span = ranges[j].max - ranges[j].min
            var margin = span > 0 ? span * 0.05 : 1
            axes[j].min = ranges[j].min - margin
            axes[j].max = ranges[j].max + margin
        }
    }

    // ---- annotations --------------------------------------------------------------------

    function loadAnnotations() {
        if (!measurementObj)
            return
        var annotations = measurementObj.getAnnotationsQml(annotationsDevice, TrackIDs.USER_TAG_ONE)
        var text = JSON.stringify(annotations)
        for (var i = 0; i < plotters.length; ++i) {
            var chart = __chartOf(plotters[i].plotterObj)
            if (!chart || chart.annotationsModel === undefined)
                continue
            if (JSON.stringify(chart.annotationsModel) !== text)
                chart.annotationsModel = annotations
            chart.repositionAnnotations()
        }
    }

    function __insertTag(evaluation) {
        if (!measurementObj)
            return
        measurementObj.insertUserAnnotationQml(deviceSerial, TrackIDs.USER_TAG_ONE, Math.max(0, centerSampleNumber),
                                               { type: "BallContact", evaluation: evaluation })
        loadAnnotations()
    }

    onKeyPress: {
        if (event.key === Qt.Key_1)
            __insertTag("Correct")
        else if (event.key === Qt.Key_2)
            __insertTag("False Positive")
        else if (event.key === Qt.Key_3)
            __insertTag("False Negative")
    }

    // ---- plots --------------------------------------------------------------------------

    // Registers a plot with the page, as addPlotterItem does for the plots it creates; screens
    // call it for plots they place in `content` themselves.
    function registerPlotter(plot, plotterId, plotterType, serial) {
        var chart = __chartOf(plot)
        var record = { plotterObj: plot, plotterId: plotterId, plotterType: plotterType,
                       deviceSerial: String(serial), key: "", handlers: null }
        if (chart) {
            // 3D scenes, scatter graphs and the media player have no title.
            if (chart.title !== undefined)
                chart.title = ""
            if (plotterType === PlotterTypes.KLineSeriesType || plotterType === PlotterTypes.KAreaSeries) {
                record.handlers = {
                    zoomX: function(from, to) { plotterController.zoomXChanged(from, to) },
                    moveX: function(forward) { plotterController.moveX(forward) },
                    resetZoomX: function() { plotterController.resetZoomX() },
                    setCenterSampleNumber: function(n) { plotterController.setCenterSampleNumber(n, true) }
                }
                chart.zoomX.connect(record.handlers.zoomX)
                chart.moveX.connect(record.handlers.moveX)
                chart.resetZoomX.connect(record.handlers.resetZoomX)
                chart.setCenterSampleNumber.connect(record.handlers.setCenterSampleNumber)
            }
        }
        if (plot.deviceSerial !== undefined)
            plot.deviceSerial = String(serial)
        var list = plotters.slice()
        list.push(record)
        plotters = list
        return record
    }

    function addPlotterItem(plotEntry, saveToMeasurement) {
        console.log("addPlotterItem: " + plotEntry.name + " (" + plotEntry.qmlFileName + ")")
        // An entry without devices is for the page's device.
        var entry = {}
        for (var field in plotEntry)
            entry[field] = plotEntry[field]
        var given = entry.deviceSerials ? entry.deviceSerials : []
        var serials = []
        for (var d = 0; d < given.length; ++d)
            serials.push(String(given[d]))
        if (serials.length === 0)
            serials = [deviceSerial]
        entry.deviceSerials = serials
        var selected = parseInt(entry.selectedDevice, 10)
        entry.selectedDevice = isNaN(selected) || selected < 0 || selected >= serials.length ? 0 : selected
        var component = Qt.createComponent("Screens/Plotters/" + entry.qmlFileName)
        if (component.status !== Component.Ready) {
            console.log("Error creating plotter component: " + component.errorString())
            return null
        }
        var is3D = entry.plotterType === PlotterTypes.K3DScene || entry.plotterType === PlotterTypes.KScatter3DType
        var parentItem = is3D ? plot3DRow : plotColumn
        if (is3D)
            plot3DRow.visible = true
        var plot = component.createObject(parentItem, { measurementObject: measurementObj, modelEntry: entry })
        if (!plot) {
            console.log("Error plotter creating object")
            return null
        }
        var serial = serials[entry.selectedDevice]
        var record = registerPlotter(plot, entry.plotId, entry.plotterType, serial)
        runProcessorIfNeeded(entry)
        record.key = __storeEntry(serial, entry)
        setCenterSampleNumber(centerSampleNumber, false)
        loadAnnotations()
        if (saveToMeasurement)
            writeActivePlottersToMeasurement()
        return plot
    }

    function unRegisterPlotter(plot) {
        var index = -1
        for (var i = 0; i < plotters.length; ++i) {
            if (plotters[i].plotterObj === plot) {
                index = i
                break
            }
        }
        var record = index >= 0 ? plotters[index] : null
        if (record && record.handlers) {
            var chart = __chartOf(plot)
            if (chart) {
                chart.zoomX.disconnect(record.handlers.zoomX)
                chart.moveX.disconnect(record.handlers.moveX)
                chart.resetZoomX.disconnect(record.handlers.resetZoomX)
                chart.setCenterSampleNumber.disconnect(record.handlers.setCenterSampleNumber)
            }
        }
        xySeriesData = xySeriesData.filter(function(e) { return e.Plotter !== plot })
        xySeries = xySeriesData.length
        xyzSeriesData = xyzSeriesData.filter(function(e) { return e.Plotter !== plot })
        xyzSeries = xyzSeriesData.length
        if (!record)
            return
        updatePlotterInUse(record.plotterId, -1, false)
        // Only a plot closed on purpose leaves the saved set; one that goes with the page or
        // the window (whatever order its destruction takes) stays in it.
        var forget = record.key !== "" && !isClosing && plot.closing === true
        if (forget)
            unregisterPlotterPerDevice(record.deviceSerial, record.plotterId, record.key)
        var list = plotters.slice()
        list.splice(index, 1)
        plotters = list
        if (forget)
            writeActivePlottersToMeasurement()
    }

    function unregisterAllPlotters() {
        var list = plotters.slice()
        for (var i = 0; i < list.length; ++i) {
            if (list[i].plotterObj && list[i].plotterObj.closing !== undefined)
                list[i].plotterObj.closing = true
            unRegisterPlotter(list[i].plotterObj)
            if (list[i].plotterObj)
                list[i].plotterObj.destroy()
        }
        xySeriesData = []
        xySeries = 0
    }

    function initPlotters() {
        setCenterSampleNumber(centerSampleNumber, false)
    }

    // ---- catalogue and saved plot set ----------------------------------------------------

    function __plotSetFileName() {
        return measurementObj ? measurementObj.generateFileName() + "PlotterSettings" + deviceSerial : ""
    }

    // Stores the entry under the next free key of its device; returns the key.
    function __storeEntry(serial, entry) {
        var set = plotterPerDevice
        if (!set[serial])
            set[serial] = {}
        var highest = -1
        for (var key in set[serial])
            highest = Math.max(highest, parseInt(key, 10))
        var newKey = String(highest + 1)
        // Processing lists are not kept: a restored plot queues no processing.
        set[serial][newKey] = {
            name: String(entry.name), deviceSerials: (entry.deviceSerials || []).map(String),
            selectedDevice: entry.selectedDevice || 0, deviceLabel: String(entry.deviceLabel || ""),
            plotId: entry.plotId, plotterType: entry.plotterType, processorIds: null, outputTracks: null,
            qmlFileName: String(entry.qmlFileName)
        }
        plotterPerDevice = set
        return newKey
    }

    // Removes the saved entry of one plot; other plots of the same kind keep theirs.
    function unregisterPlotterPerDevice(serial, plotId, key) {
        var set = plotterPerDevice
        if (!set[serial])
            return
        if (set[serial][key] !== undefined && set[serial][key].plotId === plotId)
            delete set[serial][key]
        plotterPerDevice = set
    }

    function writeActivePlottersToMeasurement() {
        if (!measurementObj)
            return
        console.log("Saving activePlotters for deviceSerial: " + deviceSerial)
        helper.saveJsObject(__plotSetFileName(), plotterPerDevice)
    }

    function runProcessorIfNeeded(entry) {
        if (!measurementObj || !entry.processorIds || !entry.outputTracks)
            return
        var processors = __listOf(entry.processorIds, "ProcessorId")
        var outputs = __listOf(entry.outputTracks, "TrackId")
        if (processors.length === 0 || outputs.length === 0)
            return
        var serials = entry.deviceSerials || []
        for (var p = 0; p < processors.length; ++p) {
            for (var d = 0; d < serials.length; ++d) {
                if (!measurementObj.hasDeviceTrack(String(serials[d]), outputs[0]))
                    processorController.addProcessingToQueueQml(measurementObj.MeasurementIdString,
                                                                String(serials[d]), processors[p], false)
            }
        }
    }

    // Values of `role` from a list model or an array of objects.
    function __listOf(list, role) {
        var values = []
        if (!list)
            return values
        if (list.count !== undefined) {
            for (var i = 0; i < list.count; ++i)
                values.push(list.get(i)[role])
        } else {
            for (var k = 0; k < list.length; ++k)
                values.push(list[k][role])
        }
        return values
    }

    // Restores the saved plots of the page's device. Plots are made by plot id from the
    // catalogue: a file name stored in the set is never loaded.
    function instantiateStandardPlots() {
        if (!measurementObj)
            return
        var saved = helper.loadJsObject(__plotSetFileName())
        for (var serial in saved) {
            var entries = saved[serial]
            if (!entries || typeof entries !== "object")
                continue
            for (var key in entries) {
                var stored = entries[key]
                var known = stored ? catalogue.entryByPlotId(stored.plotId) : null
                if (!known) {
                    console.log("Saved plot of unknown kind skipped: " + (stored ? stored.plotId : "none"))
                    continue
                }
                var serials = Array.isArray(stored.deviceSerials) ? stored.deviceSerials.map(String) : [serial]
                var selected = parseInt(stored.selectedDevice, 10)
                if (isNaN(selected) || selected < 0 || selected >= serials.length)
                    selected = 0
                if (serials.length === 0)
                    serials = [serial]
                addPlotterItem({
                    name: known.name, plotId: known.plotId, plotterType: known.plotterType,
                    qmlFileName: known.qmlFileName, deviceSerials: serials, selectedDevice: selected,
                    deviceLabel: String(stored.deviceLabel || ""), processorIds: null, outputTracks: null
                }, false)
            }
        }
        if (plotters.length === 0 && __rawDataEdition)
            chooser.show()
        console.log("activePlotters: " + JSON.stringify(saved))
    }

    function updatePlotterModelTracksAvailable() {
        for (var i = 1; i < catalogue.count; ++i) {
            var inputs = catalogue.trackIds(i, "inputTracks")
            var available = true
            for (var k = 0; k < inputs.length; ++k) {
                var has = measurementObj ? measurementObj.hasDeviceTrack(deviceSerial, inputs[k]) : false
                console.log("Track " + inputs[k] + " exists for device " + deviceSerial + " : " + has)
                available = available && has
            }
            catalogue.setProperty(i, "allNeeedTracksAvailable", available)
            updatePlotterModelVisibility(i)
        }
    }

    function updatePlotterModelProcessed() {
        for (var i = 1; i < catalogue.count; ++i) {
            var outputs = catalogue.trackIds(i, "outputTracks")
            var processed = true
            for (var k = 0; k < outputs.length; ++k)
                processed = processed && (measurementObj ? measurementObj.hasDeviceTrack(deviceSerial, outputs[k]) : false)
            catalogue.setProperty(i, "processed", processed)
        }
    }

    function updatePlotterInUse(plotId, index, inUse) {
        var i = index
        if (i === -1) {
            for (var k = 1; k < catalogue.count; ++k) {
                if (catalogue.get(k).plotId === plotId) {
                    i = k
                    break
                }
            }
        }
        if (i < 1 || i >= catalogue.count)
            return
        catalogue.setProperty(i, "inUse", inUse)
        updatePlotterModelVisibility(i)
    }

    function updatePlotterModelVisibility(index) {
        var e = catalogue.get(index)
        catalogue.setProperty(index, "showInSelection", e.allNeeedTracksAvailable && !e.inUse)
    }

    // ---- preview strip -------------------------------------------------------------------

    function loadPreviewSeries(series, device, trackId, left, right, gapSecs, gapValue, downsampling) {
        if (!measurementObj)
            return
        var p = plotterBackend.getParams()
        p.series2D = [series]
        p.MeasurementIdStr = measurementObj.MeasurementIdString
        p.DeviceIdStr = String(device)
        p.trackId = trackId
        p.rangeLeft = left
        p.rangeRight = right
        p.correctGapsAfterSecs = gapSecs
        p.gapCorrectionValue = gapValue
        p.downsamplingFactor = downsampling
        plotterBackend.updateXYParallel(p)
        var from = Math.max(0, left)
        var to = Math.max(0, right)
        var hi = measurementObj.getMaxSampleValue(String(device), trackId, from, to)
        var lo = measurementObj.getMinSampleValue(String(device), trackId, from, to)
        if (hi.found)
            bottomBar.previewYMax = Math.max(bottomBar.previewYMax, hi.value * 1.2)
        if (lo.found)
            bottomBar.previewYMin = Math.min(bottomBar.previewYMin, lo.value * 1.2)
        if (series.axisX) {
            series.axisX.visible = false
            series.axisX.min = left
            series.axisX.max = right
        }
        if (series.axisY)
            series.axisY.visible = false
    }

    // ---- legends ------------------------------------------------------------------------

    function __rebuildLegends() {
        legendModel.clear()
        if (!measurementObj)
            return
        var ids = measurementObj.MeasurementTrackIDs
        for (var i = xySeriesData.length - 1; i >= 0; --i) {
            var e = xySeriesData[i]
            if (ids.indexOf(String(e.trackId)) < 0 || e.Objects.length === 0)
                continue
            legendModel.append({ name: e.Objects[0].name, color: String(e.Objects[0].color),
                                 entryIndex: i, shown: e.Objects[0].visible })
        }
    }

    function __showLegendEntry(entryIndex, shown) {
        var e = xySeriesData[entryIndex]
        if (!e)
            return
        showSeries(e.Objects, shown)
        autoscaleYAxis()
    }

    // ---- timers and lifecycle -----------------------------------------------------------

    Timer {
        id: annotationTimer
        interval: 100
        onTriggered: plotterController.loadAnnotations()
    }

    Timer {
        id: smoothTimer
        interval: 100
        repeat: true
        triggeredOnStart: true
        onTriggered: {
            var f = plotterController.__smoothSteps[plotterController.__smoothTick]
            plotterController.setCenterSampleNumber(Math.round(plotterController.__smoothStart
                + (plotterController.__smoothTarget - plotterController.__smoothStart) * f), true)
            plotterController.__smoothTick += 1
            if (plotterController.__smoothTick >= plotterController.__smoothSteps.length)
                stop()
        }
    }

    onIsClosingChanged: {
        if (isClosing)
            bottomBar.stopPlayback()
    }

    Component.onDestruction: {
        isClosing = true
        bottomBar.stopPlayback()
        if (liveMode)
            liveController.stopLiveStream(deviceSerial)
    }

    backAction: Action {
        name: qsTr("Back")
        iconName: "navigation/arrow_back"
        onTriggered: {
            plotterController.isClosing = true
            plotterController.pop()
        }
    }

    actions: [
        Action {
            name: qsTr("&Add")
            iconName: "content/add"
            visible: plotterController.__rawDataEdition
            onTriggered: chooser.show()
        }
    ]

    Shortcut {
        sequence: "Ctrl+N"
        enabled: plotterController.__rawDataEdition
        onActivated: chooser.show()
    }

    // ---- layout -------------------------------------------------------------------------

    Item {
        id: plotArea
        objectName: "plotArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.right: sidebarItem.left
        anchors.bottom: bottomBar.visible ? bottomBar.top : parent.bottom
        focus: true
        Keys.onPressed: plotterController.keyPress(event)

        Flickable {
            id: plotFlick
            anchors.fill: parent
            contentWidth: width
            contentHeight: plotColumn.height + plot3DRow.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            Controls.ScrollBar.vertical: Controls.ScrollBar { }

            Column {
                id: plotColumn
                objectName: "plotColumn"
                width: plotFlick.width
                spacing: Units.dp(4)
                onWidthChanged: {
                    plotterController.updateAutomaticDownsampling()
                    plotterController.loadAnnotations()
                }
            }
            Row {
                id: plot3DRow
                objectName: "plot3DRow"
                visible: false
                anchors.top: plotColumn.bottom
                height: visible ? Units.dp(400) : 0
                spacing: Units.dp(4)
            }
        }
    }

    ActionButton {
        objectName: "addPlotButton"
        visible: plotterController.__rawDataEdition
        anchors.right: sidebarItem.left
        anchors.bottom: plotArea.bottom
        anchors.margins: Units.dp(16)
        iconName: "content/add"
        onClicked: chooser.show()
    }

    Rectangle {
        id: sidebarItem
        objectName: "plotSidebar"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: bottomBar.visible ? bottomBar.top : parent.bottom
        width: !plotterController.useSidebar ? 0
               : plotterController.sidebarExpanded ? Units.dp(250) : Units.dp(25)
        visible: plotterController.useSidebar
        color: "white"
        border.color: "#e0e0e0"
        clip: true

        IconButton {
            id: chevron
            objectName: "sidebarChevron"
            anchors.top: parent.top
            anchors.left: parent.left
            size: Units.dp(18)
            width: Units.dp(25)
            iconName: plotterController.sidebarExpanded ? "navigation/chevron_right" : "navigation/chevron_left"
            onClicked: plotterController.sidebarExpanded = !plotterController.sidebarExpanded
        }

        Flickable {
            anchors.fill: parent
            anchors.leftMargin: Units.dp(25)
            anchors.rightMargin: Units.dp(8)
            anchors.topMargin: Units.dp(8)
            visible: plotterController.sidebarExpanded
            contentHeight: sidebarColumn.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: sidebarColumn
                width: parent.width
                spacing: Units.dp(8)

                PlotterSidebarSection {
                    id: measurementSection
                    objectName: "sidebarMeasurement"
                    title: qsTr("Measurement")
                    text: plotterController.measurementObj ? plotterController.measurementObj.LabelText
                                                           : qsTr("Error: measurement not set")
                }
                PlotterSidebarSection {
                    id: kitSection
                    objectName: "sidebarKitName"
                    title: qsTr("Kit")
                    visible: false
                }
                PlotterSidebarSection {
                    id: deviceSection
                    objectName: "sidebarDevice"
                    title: qsTr("Device")
                    visible: plotterController.__rawDataEdition
                    text: plotterController.deviceSerial !== ""
                          ? String(devModel.getDataBySerial(plotterController.deviceSerial, DeviceRoles.DeviceLabel) || "")
                          : ""
                }
                Button {
                    id: customButtonItem
                    objectName: "plotCustomButton"
                    visible: false
                }
                PlotterSidebarSection {
                    id: legendSection
                    objectName: "sidebarLegends"
                    title: qsTr("Legends")
                    Repeater {
                        model: ListModel { id: legendModel }
                        delegate: CheckBox {
                            objectName: "legend_" + model.name
                            width: legendSection.width
                            text: model.name
                            checked: model.shown
                            color: model.color
                            onToggled: plotterController.__showLegendEntry(model.entryIndex, checked)
                        }
                    }
                    Column {
                        id: extraLegendColumn
                        width: parent.width
                    }
                }
                Repeater {
                    id: customRepeater
                    model: 1
                }
                PlotterSidebarSection {
                    id: annotationSection
                    objectName: "sidebarAnnotations"
                    title: qsTr("Annotations")
                    visible: false
                    property alias model: annotationList.model
                    property alias delegate: annotationList.delegate
                    ListView {
                        id: annotationList
                        objectName: "annotationList"
                        width: parent.width
                        height: Math.min(contentHeight, Units.dp(300))
                        clip: true
                    }
                }
                PlotterSidebarSection {
                    id: zoomSection
                    objectName: "sidebarZoom"
                    title: qsTr("Zoom")
                    CheckBox {
                        objectName: "autoscaleYCheckBox"
                        text: qsTr("Autoscale Y Axis")
                        checked: plotterController.autoscaleY
                        onToggled: {
                            plotterController.autoscaleY = checked
                            if (checked)
                                plotterController.autoscaleYAxis()
                        }
                    }
                    Button {
                        objectName: "resetZoomButton"
                        text: qsTr("Reset Zoom")
                        onClicked: plotterController.resetZoomX()
                    }
                }
                PlotterSidebarSection {
                    id: taggerSection
                    objectName: "sidebarTagging"
                    title: qsTr("Tagging")
                    visible: false
                    Repeater {
                        model: [qsTr("(1) Ballcontact - Correct"), qsTr("(2) Ballcontact - False Positive"),
                                qsTr("(3) Ballcontact - False Negative")]
                        delegate: Label { text: modelData; textFormat: Text.PlainText }
                    }
                }
            }
        }
    }

    PlotterBottomBar {
        id: bottomBar
        objectName: "plotterBottomBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !hideBottomBar
        page: plotterController
        useSampleTime: true
        useMsPrecision: true
        minSampleNumber: plotterController.minSampleNumber
        maxSampleNumber: plotterController.maxSampleNumber
        onNewSampleNumber: plotterController.setCenterSampleNumber(sampleNumber, true)
        onZoomChanged: plotterController.changeZoom(zoomIn)
    }

    PlotterModel {
        id: catalogue
    }

    PlotterChooser {
        id: chooser
        objectName: "plotterChooser"
        plottermodel: catalogue
        onAddPlotter: plotterController.addPlotterItem(itemEntry, true)
    }
}
