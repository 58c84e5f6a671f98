import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

ResizablePlotterItem {
    id: frame

    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""

    title: qsTr("Magnetometer Line series for device ") + frame.deviceLabel
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "magnetometerChart"
        anchors.fill: parent
        title: qsTr("Magnetic Field for device ") + frame.deviceLabel

        ValueAxis {
            id: yAxis
            titleText: frame.showTitle ? qsTr("Magnetic Field [uT]") : ""
            labelsFont.pixelSize: Units.dp(12)
        }

        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field X raw"); trackId: TrackIDs.MPU9250_MAG_X_RAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Y raw"); trackId: TrackIDs.MPU9250_MAG_Y_RAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Z raw"); trackId: TrackIDs.MPU9250_MAG_Z_RAW; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field X MPL"); trackId: TrackIDs.MPU9250_MAG_X_MPL; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Y MPL"); trackId: TrackIDs.MPU9250_MAG_Y_MPL; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Z MPL"); trackId: TrackIDs.MPU9250_MAG_Z_MPL; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field X comp."); trackId: TrackIDs.MAG_X_COMP; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Y comp."); trackId: TrackIDs.MAG_Y_COMP; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Z comp."); trackId: TrackIDs.MAG_Z_COMP; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Magnitude raw"); trackId: TrackIDs.DSP_VEC_MAG_MAGNETOMETER; axisX: chart.xAxisSample; axisY: yAxis }
        TrackLineSeries { plotFrame: frame; name: qsTr("Mag. Field Magnitude comp"); trackId: TrackIDs.DSP_VEC_MAG_COMP_MAGNETOMETER; axisX: chart.xAxisSample; axisY: yAxis }
    }
}
