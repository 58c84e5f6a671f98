import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Gyroscope Line series for device ") + frame.deviceLabel
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "gyroChart"
        anchors.fill: parent
        title: qsTr("Rotation for device ") + frame.deviceLabel

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("Rotation [°/s]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Gyr. X"); trackId: TrackIDs.MPU9250_GYR_X_RAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Gyr. Y"); trackId: TrackIDs.MPU9250_GYR_Y_RAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Gyr. Z"); trackId: TrackIDs.MPU9250_GYR_Z_RAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Gyr. X MPL"); trackId: TrackIDs.MPU9250_GYR_X_MPL; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Gyr. Y MPL"); trackId: TrackIDs.MPU9250_GYR_Y_MPL; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Gyr. Z MPL"); trackId: TrackIDs.MPU9250_GYR_Z_MPL; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
