import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

// Three fixed lines (accelerometer X, Y, Z by default) for the plot's device.
ResizablePlotterItem {
    id: frame

    property real yMin: -16
    property real yMax: 16
    property int trackID_1: TrackIDs.MPU9250_ACC_X_RAW
    property int trackID_2: TrackIDs.MPU9250_ACC_Y_RAW
    property int trackID_3: TrackIDs.MPU9250_ACC_Z_RAW

    plotter: chart

    ZoomablePlotter {
        id: chart
        anchors.fill: parent
        title: qsTr("Plot for device ") + frame.deviceSerial

        ValueAxis { id: yAxis; min: frame.yMin; max: frame.yMax; labelsFont.pixelSize: Units.dp(12) }

        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. X"); trackId: frame.trackID_1; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Y"); trackId: frame.trackID_2; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Z"); trackId: frame.trackID_3; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
