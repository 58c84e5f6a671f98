import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Absolute Angles Line series")
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "absoluteAngleChart"
        anchors.fill: parent
        title: qsTr("Absolute angles for device ") + frame.deviceSerial

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("Angle [°]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Angle X"); trackId: TrackIDs.DSP_GONIO_X; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Angle Y"); trackId: TrackIDs.DSP_GONIO_Y; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
