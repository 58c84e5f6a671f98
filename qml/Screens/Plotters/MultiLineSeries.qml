import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

// One line per track of `trackIds` for the plot's device, on the sample axis.
ResizablePlotterItem {
    id: frame

    property var trackIds: []
    property real yMin: -16
    property real yMax: 16
    property string yTitle: ""
    property bool showYTitle: true
    property bool useTimeAxis: false
    property int trackID_1: TrackIDs.MPU9250_ACC_X_RAW
    property int trackID_2: TrackIDs.MPU9250_ACC_Y_RAW
    property int trackID_3: TrackIDs.MPU9250_ACC_Z_RAW

    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "multiLineChart"
        anchors.fill: parent
        title: qsTr("Plot for device ") + frame.deviceSerial

        ValueAxis {
            id: yAxis
            min: frame.yMin
            max: frame.yMax
            titleText: frame.showTitle ? frame.yTitle : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        Component.onCompleted: {
            for (var i = 0; i < frame.trackIds.length; ++i) {
                var series = chart.createSeries(ChartView.SeriesTypeLine, "line", chart.xAxisSample, yAxis)
                series.useOpenGL = true
                if (typeof plotterController !== "undefined")
                    plotterController.registerXYseries(frame, [series], frame.deviceSerial, frame.trackIds[i],
                                                       frame.useTimeAxis, 0, 0, 1)
            }
        }
    }
}
