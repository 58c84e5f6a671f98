import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Goniometry Line series")
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "goniometryChart"
        anchors.fill: parent
        title: qsTr("Goniometry for device ") + frame.deviceSerial

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("Angle [g]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Foot/Shin"); trackId: TrackIDs.DSP_GONIO_PITCH; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Shin/Upper leg"); trackId: TrackIDs.DSP_GONIO_YAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Shin/Upper leg"); trackId: TrackIDs.DSP_GONIO_ROLL; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
