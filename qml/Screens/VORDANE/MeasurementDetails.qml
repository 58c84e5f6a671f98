import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0
import PlotterTypes 1.0
import "qrc:/qml"
import "qrc:/qml/Screens/Plotters"

// The cardio edition's live page: motion and ECG of the worn sensor shirt, started, stopped and
// exported from the window's actions. The shirt and the live-stream publisher are objects the
// program may not publish; without them the page stays idle.
Item {
    id: page
    objectName: "cardioLivePage"

    property bool running: false
    // Nothing may be published under these names: looked up with typeof, never by name alone.
    readonly property var __shirt: typeof cardioShirt !== "undefined" ? cardioShirt : null
    readonly property var __publisher: typeof liveStreamPublisher !== "undefined" ? liveStreamPublisher : null
    property var measurementObj: __shirt ? __shirt.Measurement : null
    property string shirtSerial: __shirt ? String(__shirt.serialNumber) : ""
    property string mobileDeviceSerial: helper.getMobileDeviceSerialString()
    property bool __connected: false

    anchors.fill: parent

    Scripts { id: commonScripts }

    function start() {
        if (running)
            return
        running = true
        plotterController.setupLiveStream(true)
        if (typeof setupController.startDeviceSensors === "function")
            setupController.startDeviceSensors(measurementObj)
        if (__publisher) {
            __publisher.setCurrentMeasurement(measurementObj)
            __publisher.startStream()
        }
    }

    function stop() {
        if (!running)
            return
        running = false
        plotterController.setupLiveStream(false)
        if (typeof setupController.stopDeviceSensors === "function")
            setupController.stopDeviceSensors()
        if (__publisher)
            __publisher.stopStream()
    }

    function exportMeasurement() {
        if (measurementObj)
            measurementController.exportMeasurement(measurementObj)
    }

    // The plots fill their lines for the page's window once the tracks are loaded.
    function refill() {
        plotterController.setCenterSampleNumber(plotterController.centerSampleNumber, false)
    }

    onMeasurementObjChanged: {
        if (!measurementObj)
            return
        measurementObj.loadedMeasurementDataFromDisk.connect(refill)
        measurementObj.loadMeasurementDataFromDisk()
        plotterController.startSetupPlotter(measurementObj, mobileDeviceSerial)
        plots.active = true
        // The tracks may have been loaded before the plots were there.
        refill()
        if (!__connected) {
            __connected = true
            mainWindow.startRecording.connect(start)
            mainWindow.stopRecording.connect(stop)
            mainWindow.exportMeasurement.connect(exportMeasurement)
        }
    }

    Component.onDestruction: {
        if (measurementObj)
            measurementObj.loadedMeasurementDataFromDisk.disconnect(refill)
        if (__connected) {
            mainWindow.startRecording.disconnect(start)
            mainWindow.stopRecording.disconnect(stop)
            mainWindow.exportMeasurement.disconnect(exportMeasurement)
        }
    }

    PlotterController {
        id: plotterController
        anchors.fill: parent
        useSidebar: false
        // A part of the window, not a page of its own.
        actionBar.hidden: true
        // Sized by its own width: the page's content area would size it by its content.
        plotterChooser.width: Units.dp(460)
        autoscaleY: false
        autoscaleYGlobal: false
        detailRangeLength: 1000
        Component.onCompleted: plotterBar.visible = false

        content: [
            // Made once there is a measurement: a plot registers its series when it is made.
            Loader {
                id: plots
                objectName: "cardioPlots"
                width: parent ? parent.width : 0
                active: false
                sourceComponent: Grid {
                    id: grid
                    columns: 2
                    spacing: Units.dp(8)
                    readonly property real cellWidth: (plots.width - spacing) / 2

                    MultiLineSeries {
                        id: gForcePlot
                        objectName: "gForcePlot"
                        width: grid.cellWidth
                        title: qsTr("G Force")
                        showCloseButton: false
                        deviceSerial: page.mobileDeviceSerial
                        showYTitle: false
                        yMin: -5
                        yMax: 5
                        trackIds: [TrackIDs.MOBILE_ACC_X, TrackIDs.MOBILE_ACC_Y, TrackIDs.MOBILE_ACC_Z]
                    }
                    MultiLineSeries {
                        id: ecgPlot
                        objectName: "ecgPlot"
                        width: grid.cellWidth
                        title: qsTr("ECG")
                        showCloseButton: false
                        deviceSerial: page.mobileDeviceSerial
                        showYTitle: false
                        yMin: -50
                        yMax: 50
                        trackIds: [TrackIDs.CC_ECG_CHANNEL_1, TrackIDs.CC_ECG_CHANNEL_2, TrackIDs.CC_ECG_CHANNEL_3]
                    }
                    Component.onCompleted: {
                        gForcePlot.plotter.showCursor = false
                        ecgPlot.plotter.showCursor = false
                        plotterController.registerPlotter(gForcePlot, 1, PlotterTypes.KLineSeriesType, page.mobileDeviceSerial)
                        plotterController.registerPlotter(ecgPlot, 1, PlotterTypes.KLineSeriesType, page.mobileDeviceSerial)
                    }
                }
            }
        ]
    }

    Label {
        objectName: "noShirtLabel"
        anchors.centerIn: parent
        visible: !page.measurementObj
        text: qsTr("No cardio shirt connected.")
        style: "title"
        color: "#AAAAAA"
    }
}
