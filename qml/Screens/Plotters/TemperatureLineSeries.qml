import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Temperature Line series for device ") + frame.deviceLabel
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "temperatureChart"
        anchors.fill: parent
        title: qsTr("Temperature for device ") + frame.deviceLabel

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("Temperature [°C]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Temp."); trackId: TrackIDs.MS5637_TEMP; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
