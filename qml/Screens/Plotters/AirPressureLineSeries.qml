import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Air Pressure Line series for device ") + frame.deviceLabel
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "airPressureChart"
        anchors.fill: parent
        title: qsTr("Air Pressure for device ") + frame.deviceLabel

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("[mbar] / [m]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Air Pres."); trackId: TrackIDs.MS5637_PRESS; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("ASL"); trackId: TrackIDs.MS5637_ASL; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
