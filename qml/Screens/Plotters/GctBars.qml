import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

// Ground-contact times of a running kit over time: the left and right contact times as
// labelled points on a line, stride rate and flight time, and in expert mode the raw foot
// acceleration and rotation. Device serials of the entry: kit, left sensor, right sensor.
ResizablePlotterItem {
    id: frame

    readonly property bool expert: typeof expertMode !== "undefined" && expertMode === true
    readonly property string kitSerial: __serial(0)
    readonly property string leftSerial: __serial(1)
    readonly property string rightSerial: __serial(2)
    readonly property int tickCount: Math.max(2, Math.floor(chart.plotArea.height / 50))

    function __serial(index) {
        return modelEntry && modelEntry.deviceSerials && modelEntry.deviceSerials.length > index
            ? String(modelEntry.deviceSerials[index]) : ""
    }

    function __register(series, serial, trackId) {
        if (typeof plotterController !== "undefined")
            plotterController.registerXYseries(frame, series, serial, trackId, true, 0, 0, 1)
    }

    title: qsTr("Ground Contact Time")
    showCloseButton: false
    showExpandButton: false
    plotter: chart

    ZoomablePlotter {
        id: chart
        objectName: "gctChart"
        anchors.fill: parent

        ValueAxis { id: gctAxis; min: 70; max: 200; titleText: qsTr("GCT [ms]"); tickCount: frame.tickCount; labelsFont.pixelSize: Units.dp(12) }
        ValueAxis { id: strideAxis; min: 2; max: 8; titleText: qsTr("Stride Rate [steps/s]"); tickCount: frame.tickCount; labelsFont.pixelSize: Units.dp(12) }
        ValueAxis { id: flightAxis; min: 70; max: 200; titleText: qsTr("Flight Time [ms]"); tickCount: frame.tickCount; labelsFont.pixelSize: Units.dp(12) }
        ValueAxis { id: accAxis; min: -16; max: 16; titleText: qsTr("Acceleration [g]"); visible: frame.expert; tickCount: frame.tickCount; labelsFont.pixelSize: Units.dp(12) }
        ValueAxis { id: rotAxis; min: -2000; max: 2000; titleText: qsTr("Rotation [deg/s]"); visible: frame.expert; tickCount: frame.tickCount; labelsFont.pixelSize: Units.dp(12) }

        ScatterSeries {
            id: gctLeft
            objectName: "gctLeftPoints"
            name: qsTr("GCT Left [ms]")
            axisX: chart.xAxisTime; axisY: gctAxis
            markerShape: ScatterSeries.MarkerShapeRectangle
            markerSize: Units.dp(10)
            color: "#00bcd4"
            borderColor: "#00bcd4"
            pointLabelsVisible: true
            pointLabelsFormat: "@yPoint"
            pointLabelsColor: "#00bcd4"
        }
        LineSeries { id: gctLeftLine; objectName: "gctLeftLine"; name: qsTr("GCT Left [ms]"); axisX: chart.xAxisTime; axisY: gctAxis; color: "#00bcd4"; width: Units.dp(3) }
        ScatterSeries {
            id: gctRight
            objectName: "gctRightPoints"
            name: qsTr("GCT Right [ms]")
            axisX: chart.xAxisTime; axisY: gctAxis
            markerShape: ScatterSeries.MarkerShapeCircle
            markerSize: Units.dp(10)
            color: "#7b60ca"
            borderColor: "#7b60ca"
            pointLabelsVisible: true
            pointLabelsFormat: "@yPoint"
            pointLabelsColor: "#7b60ca"
        }
        LineSeries { id: gctRightLine; objectName: "gctRightLine"; name: qsTr("GCT Right [ms]"); axisX: chart.xAxisTime; axisY: gctAxis; color: "#7b60ca"; width: Units.dp(3) }
        LineSeries { id: strideRaw; objectName: "strideRateRaw"; name: qsTr("Stride Rate Raw [steps/s]"); axisX: chart.xAxisTime; axisYRight: strideAxis; color: "orange"; width: Units.dp(3) }
        LineSeries { id: stride; objectName: "strideRate"; name: qsTr("Stride Rate [steps/s]"); axisX: chart.xAxisTime; axisYRight: strideAxis; color: "red"; width: Units.dp(3) }
        LineSeries { id: flightRaw; objectName: "flightTimeRaw"; name: qsTr("Flight Time Raw [ms]"); axisX: chart.xAxisTime; axisYRight: flightAxis; color: "blue"; width: Units.dp(3) }
        LineSeries { id: flight; objectName: "flightTime"; name: qsTr("Flight Time [ms]"); axisX: chart.xAxisTime; axisYRight: flightAxis; color: "green"; width: Units.dp(3) }
        LineSeries { id: accLeft; objectName: "accZLeft"; name: qsTr("Acc. Z Left"); axisX: chart.xAxisTime; axisYRight: accAxis }
        LineSeries { id: accRight; objectName: "accZRight"; name: qsTr("Acc. Z Right"); axisX: chart.xAxisTime; axisYRight: accAxis }
        LineSeries { id: gyrLeft; objectName: "gyrYLeft"; name: qsTr("Gyr. Y Left"); axisX: chart.xAxisTime; axisYRight: rotAxis }
        LineSeries { id: gyrRight; objectName: "gyrYRight"; name: qsTr("Gyr. Y Right"); axisX: chart.xAxisTime; axisYRight: rotAxis }

        Component.onCompleted: {
            frame.__register([gctLeft, gctLeftLine], frame.kitSerial, TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT)
            frame.__register([gctRight, gctRightLine], frame.kitSerial, TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT)
            frame.__register([stride], frame.kitSerial, TrackIDs.DSP_STRIDE_RATE_FILTERED)
            frame.__register([flight], frame.kitSerial, TrackIDs.DSP_FLIGHT_TIME_FILTERED)
            if (frame.expert) {
                frame.__register([strideRaw], frame.kitSerial, TrackIDs.DSP_STRIDE_RATE)
                frame.__register([flightRaw], frame.kitSerial, TrackIDs.DSP_FLIGHT_TIME)
                frame.__register([accLeft], frame.leftSerial, TrackIDs.MPU9250_ACC_Z_RAW)
                frame.__register([accRight], frame.rightSerial, TrackIDs.MPU9250_ACC_Z_RAW)
                frame.__register([gyrLeft], frame.leftSerial, TrackIDs.DSP_GYR_Y_COMP)
                frame.__register([gyrRight], frame.rightSerial, TrackIDs.DSP_GYR_Y_COMP)
            }
        }
    }
}
