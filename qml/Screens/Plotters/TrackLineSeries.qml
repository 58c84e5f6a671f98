import QtQuick 2.15
import QtCharts 2.3

// A line series of one stored track that registers itself with the plot page when it is
// complete: the page has it filled for the current window.
LineSeries {
    id: series

    // The plot frame that owns the series (its ResizablePlotterItem).
    property var plotFrame: null
    property int trackId: 0
    property string deviceSerial: plotFrame ? plotFrame.deviceSerial : ""
    property bool useTimeAxis: false
    property int correctGapsAfterSecs: 0
    property real gapCorrectionValue: 0
    property int downsampling: 1
    property bool register: true

    useOpenGL: true

    Component.onCompleted: {
        if (register && typeof plotterController !== "undefined")
            plotterController.registerXYseries(plotFrame, [series], deviceSerial, trackId, useTimeAxis,
                                               correctGapsAfterSecs, gapCorrectionValue, downsampling)
    }
}
