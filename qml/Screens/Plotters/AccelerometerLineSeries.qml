import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    property int trackIDaccX: TrackIDs.MPU9250_ACC_X_RAW
    property int trackIDaccY: TrackIDs.MPU9250_ACC_Y_RAW
    property int trackIDaccZ: TrackIDs.MPU9250_ACC_Z_RAW
    property bool useTimeAxis: false

    title: modelEntry ? modelEntry.name : ""
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "accelerometerChart"
        anchors.fill: parent
        title: qsTr("Acceleration for device ") + frame.deviceSerial

        ValueAxis {
            id: yAxis
            min: -16
            max: 16
            titleText: frame.showTitle ? qsTr("Acceleration [g]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. X"); trackId: frame.trackIDaccX; useTimeAxis: frame.useTimeAxis; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Y"); trackId: frame.trackIDaccY; useTimeAxis: frame.useTimeAxis; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Z"); trackId: frame.trackIDaccZ; useTimeAxis: frame.useTimeAxis; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. X MPL"); trackId: TrackIDs.MPU9250_ACC_X_MPL; useTimeAxis: frame.useTimeAxis; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Y MPL"); trackId: TrackIDs.MPU9250_ACC_Y_MPL; useTimeAxis: frame.useTimeAxis; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Z MPL"); trackId: TrackIDs.MPU9250_ACC_Z_MPL; useTimeAxis: frame.useTimeAxis; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
