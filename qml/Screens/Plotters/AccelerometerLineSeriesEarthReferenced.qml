import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Acceleration earth referenced for device ") + frame.deviceLabel
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "accelerationEarthChart"
        anchors.fill: parent
        title: qsTr("Acceleration  earth referenced for device ") + frame.deviceSerial

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("Acceleration [g]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. X"); trackId: TrackIDs.ACC_X_EARTH_REF; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Y"); trackId: TrackIDs.ACC_Y_EARTH_REF; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Acc. Z"); trackId: TrackIDs.ACC_Z_EARTH_REF; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
