import QtQuick 2.15
import QtCharts 2.3
import Material 0.3

// One signal of the cardio shirt as a headerless plot (the frame unregisters it from the page
// when it goes). The serial is a fixed stand-in under which nothing is stored, so the page
// registers the series without a source to fill it.
ResizablePlotterItem {
    id: frame

    property int trackID: 0

    plotter: chart
    showHeader: false
    deviceSerial: "456"

    ZoomablePlotter {
        id: chart
        objectName: "cardioChart"
        anchors.fill: parent
        showCursor: false

        ValueAxis {
            id: yAxis
            objectName: "cardioYAxis"
            titleText: qsTr("Signal [mV]")
            labelsFont.pixelSize: 12
        }

        TrackLineSeries {
            objectName: "cardioSeries"
            plotFrame: frame
            trackId: frame.trackID
            axisX: chart.xAxisSample
            axisY: yAxis
        }
    }
}
