import QtQuick 2.15
import QtCharts 2.3
import QtQuick.Window 2.15
import Material 0.3
import TrackEnum 1.0
import PlotterTypes 1.0
import VeskaKitEnum 1.0
import ProcessorEnum 1.0
import "qrc:/qml"
import "qrc:/qml/Components"
import "qrc:/qml/Screens/Plotters"

// Energy, heart rate, speed and activity class of one kit over time. Periods of invalid heart
// rate are marked as annotations of the hip sensor; the processor leaves them out when the kit
// is processed again.
PlotterController {
    id: detailPage
    objectName: "detailDataPlot"

    // One day at 64 Hz: beyond it the activity bar would draw more rectangles than pixels.
    readonly property int activityBarLimit: 24 * 3600 * 64
    readonly property bool showActivities: detailRangeLength <= activityBarLimit
    readonly property var classColors: ["transparent", "lightsteelblue", "dodgerblue", "deepskyblue", "yellowgreen",
                                        "darkorange", "mediumslateblue", "crimson", "red"]
    readonly property var classNames: [qsTr("inactivity"), qsTr("low activity"), qsTr("walking"),
                                       qsTr("march with backpack"), qsTr("material handling"),
                                       qsTr("moderate activity"), qsTr("running"), qsTr("sport"),
                                       qsTr("intense activity")]
    readonly property bool expert: typeof expertMode !== "undefined" && expertMode === true
    property var marks: []
    property var activityBlocks: []
    property bool markMode: false
    property var plotRecord: null

    // A request to process the kit again that was not taken, with the reason.
    signal processingRefused(string text)

    title: qsTr("Detailed Data")
    header: null
    zoomLevels: [2000000, 1500000, 1000000, 500000, 100000]
    autoscaleY: false
    autoscaleYGlobal: false

    function storeMark(from, to) {
        if (!measurementObj || to <= from)
            return
        measurementObj.insertUserAnnotationQml(deviceSerial, TrackIDs.USER_TAG_ONE, from,
                                               { "color": "#88888888", "length": to - from })
        console.log("insert one")
        readMarks()
        setCenterSampleNumber(from, false)
    }

    function deleteMark(sample) {
        measurementObj.deleteUserAnnotationQml(deviceSerial, TrackIDs.USER_TAG_ONE, sample)
        readMarks()
    }

    function readMarks() {
        if (!measurementObj)
            return
        var list = measurementObj.getAnnotationsQml(deviceSerial, TrackIDs.USER_TAG_ONE)
        console.log("we got " + list.length + " annotations")
        marks = list
        loadAnnotations()
    }

    function markText(sample) {
        var text = commonScripts.getFormattedDateTime(measurementObj.getSampleDateTime(sample))
        return text.substring(0, text.length - 3)
    }

    // One rectangle per point of the class series, up to the next point.
    function refreshActivityBar() {
        var blocks = []
        if (showActivities) {
            for (var i = 0; i < activitySeries.count; ++i) {
                var point = activitySeries.at(i)
                var next = i + 1 < activitySeries.count ? activitySeries.at(i + 1) : null
                var left = chart.mapToPosition(Qt.point(point.x, 0), activitySeries).x - chart.plotArea.x
                var right = next ? chart.mapToPosition(Qt.point(next.x, 0), activitySeries).x - chart.plotArea.x
                                 : left + 1
                var cls = Math.max(0, Math.min(8, Math.round(point.y)))
                if (right < 0 || left > chart.plotArea.width)
                    continue
                blocks.push({ "x": Math.max(0, left), "width": Math.max(1, Math.min(right, chart.plotArea.width)
                                                                           - Math.max(0, left)),
                              "cls": cls })
            }
        }
        activityBlocks = blocks
    }

    function openMeasurement() {
        if (!measurementObj)
            return
        annotationsDevice = deviceSerial
        if (!plotRecord)
            plotRecord = registerPlotter(plotFrame, 2, PlotterTypes.KLineSeriesType, deviceSerial)
        var min = measurementObj.MinSample
        var max = measurementObj.MaxSample
        setMinMaxSampleNumber(min, max)
        plotterBar.previewTrackIDs = [TrackIDs.DSP_VESKA_TOTAL_EE]
        plotterBar.previewTrackDevices = [deviceSerial]
        plotterBar.previewSeriesColors = ["#00bcd4"]
        plotterBar.measurementObj = measurementObj
        plotterBar.loadPreviewSeries()
        setDetailRangeLength(Math.max(1, max - min))
        setCenterSampleNumber(Math.round((min + max) / 2), false)
        readMarks()
    }

    onMeasurementObjChanged: if (measurementObj) Qt.callLater(openMeasurement)
    onShowActivitiesChanged: refreshActivityBar()

    Component.onCompleted: {
        plotterBar.usePlayerControls = false
        plotterBar.useXZoomControls = true
        plotterBar.useMsPrecision = false
        sidebarZoomControls.visible = false
        sidebarKitName.visible = true
        sidebarAnnotations.visible = true
        sidebarAnnotations.title = qsTr("Invalid HR")
        sidebarAnnotations.model = Qt.binding(function() { return detailPage.marks })
        sidebarAnnotations.delegate = markDelegate
    }

    // A mark stored after the data were read (the main window had unloaded them) shows once stored.
    Connections {
        target: detailPage.measurementObj
        function onAnnotationsChanged() { detailPage.readMarks() }
    }

    Component {
        id: markDelegate
        Row {
            objectName: "invalidHrMark_" + index
            spacing: Units.dp(4)
            Label {
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(170)
                text: detailPage.markText(modelData.sampleNumber) + "-"
                      + detailPage.markText(modelData.sampleNumber + (modelData.length || 0))
                font.pixelSize: Units.dp(11)
                wrapMode: Text.Wrap
                MouseArea {
                    anchors.fill: parent
                    onClicked: detailPage.setCenterSampleNumber(modelData.sampleNumber, false)
                }
            }
            IconButton {
                objectName: "invalidHrDelete_" + index
                anchors.verticalCenter: parent.verticalCenter
                iconName: "content/delete_sweep"
                size: Units.dp(18)
                onClicked: detailPage.deleteMark(modelData.sampleNumber)
            }
        }
    }

    customElement: Component {
        Column {
            width: Units.dp(220)
            spacing: Units.dp(4)
            Label {
                text: qsTr("Cursor Mode")
                style: "subheading"
                color: Theme.accentColor
            }
            ExclusiveGroup { id: cursorGroup }
            RadioButton {
                objectName: "cursorZoom"
                text: qsTr("Zoom Rectangle")
                checked: !detailPage.markMode
                exclusiveGroup: cursorGroup
                onClicked: detailPage.markMode = false
            }
            RadioButton {
                objectName: "cursorMarkInvalid"
                text: qsTr("Mark HR Invalid")
                checked: detailPage.markMode
                exclusiveGroup: cursorGroup
                onClicked: detailPage.markMode = true
            }
            Button {
                objectName: "reprocessKitButton"
                text: qsTr("Reprocess Kit")
                elevation: 1
                onClicked: {
                    // Whatever the main window shows: the run waits for one going over the
                    // measurement; one that cannot be asked for says why here.
                    var refusal = processorController.requestKitRun(detailPage.measurementObj,
                                                                    detailPage.selectedKitID, true)
                    if (refusal === "")
                        detailPage.Window.window.close()
                    else
                        detailPage.processingRefused(refusal)
                }
            }
        }
    }

    content: [
        ResizablePlotterItem {
            id: plotFrame
            objectName: "detailPlotFrame"
            showHeader: false
            plotHeight: Units.dp(420)
            plotter: chart
            measurementObject: detailPage.measurementObj
            deviceSerial: detailPage.deviceSerial

            ZoomablePlotter {
                id: chart
                objectName: "detailChart"
                anchors.fill: parent
                annotationMode: detailPage.markMode
                onNewAnnotation: detailPage.storeMark(from, to)
                onPlotAreaChanged: detailPage.refreshActivityBar()

                ValueAxis {
                    id: leftAxis
                    min: 0
                    max: 225
                    tickCount: 10
                    minorTickCount: 1
                    labelFormat: "%d"
                    titleText: qsTr("Total Energy [kJ/min]") + ", " + qsTr("Heart Rate [bpm]")
                    labelsFont.pixelSize: Units.dp(12)
                }
                ValueAxis {
                    id: rightAxis
                    min: 0
                    max: 25
                    titleText: qsTr("Speed [m/s]")
                    labelsFont.pixelSize: Units.dp(12)
                }
                LineSeries { id: countsSeries; name: qsTr("Counts"); axisX: chart.xAxisTime; axisY: leftAxis; visible: detailPage.expert }
                ScatterSeries {
                    id: activitySeries
                    name: qsTr("Activities")
                    markerSize: 0
                    axisX: chart.xAxisTime
                    axisY: leftAxis
                    onPointsReplaced: detailPage.refreshActivityBar()
                }
                LineSeries { id: energySeries; name: qsTr("Total Energy"); axisX: chart.xAxisTime; axisY: leftAxis }
                LineSeries { id: speedSeries; name: qsTr("Speed"); axisX: chart.xAxisTime; axisYRight: rightAxis }
                LineSeries { id: heartRateSeries; name: qsTr("Heart Rate"); axisX: chart.xAxisTime; axisY: leftAxis }
                LineSeries { id: restingSeries; name: qsTr("Resting Heart Rate"); axisX: chart.xAxisTime; axisY: leftAxis }
                LineSeries { id: rawHeartRateSeries; name: qsTr("Heart Rate Raw"); axisX: chart.xAxisTime; axisY: leftAxis; visible: detailPage.expert }

                Component.onCompleted: {
                    var serial = detailPage.deviceSerial
                    var entries = [
                        [countsSeries, TrackIDs.DSP_VESKA_COUNTS_RELEVANT, 10, detailPage.expert],
                        [activitySeries, TrackIDs.DSP_VESKA_CLASS_60s, 0, true],
                        [energySeries, TrackIDs.DSP_VESKA_TOTAL_EE, 0, true],
                        [speedSeries, TrackIDs.DSP_VESKA_SPEED, 10, true],
                        [heartRateSeries, TrackIDs.DSP_VESKA_HEARTRATE_AVG_2s, 300, true],
                        [restingSeries, TrackIDs.DSP_VESKA_HEARTRATE_RESTING_HR, 0, true],
                        [rawHeartRateSeries, TrackIDs.BLE_HEARTRATE, 10, detailPage.expert]
                    ]
                    for (var i = 0; i < entries.length; ++i) {
                        if (entries[i][3])
                            detailPage.registerXYseries(plotFrame, [entries[i][0]], serial, entries[i][1], true,
                                                        entries[i][2], 0, 1)
                    }
                }
            }
        },
        Rectangle {
            id: activityBar
            objectName: "activityBar"
            x: chart.plotArea.x + Units.dp(8)
            width: chart.plotArea.width
            height: Units.dp(60)
            border.color: "#CCCCCC"
            border.width: Units.dp(2)

            Repeater {
                model: detailPage.activityBlocks
                delegate: Rectangle {
                    x: modelData.x
                    y: activityBar.border.width
                    width: modelData.width
                    height: activityBar.height - 2 * activityBar.border.width
                    color: detailPage.classColors[modelData.cls]
                    opacity: blockArea.containsMouse ? 0.9 : 1
                    Label {
                        visible: blockArea.containsMouse
                        anchors.bottom: parent.top
                        text: detailPage.classNames[modelData.cls]
                    }
                    MouseArea {
                        id: blockArea
                        anchors.fill: parent
                        hoverEnabled: true
                    }
                }
            }
            Label {
                objectName: "activityBarZoomHint"
                anchors.centerIn: parent
                visible: !detailPage.showActivities
                text: qsTr("Zoom in to show activities")
            }
        }
    ]
}
