import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0

// Fed by the page's magnetometer orientation and, as nothing sends that yet, by the device's
// 6-axis quaternion at the page's position.
ResizablePlotterItem {
    id: frame

    readonly property alias heading: projection.heading

    title: qsTr("Orientation Projection")
    width: Units.dp(420)
    plotHeight: Units.dp(330)
    plotter: projection.scene

    function showSample() {
        if (!measurementObject || deviceSerial === "")
            return
        if (!measurementObject.hasDeviceTrack(deviceSerial, TrackIDs.MPU9250_FUS_Q_DMP))
            return
        var n = Math.max(0, Math.min(sampleNumber,
                                     measurementObject.getMaxSampleNumberQML(deviceSerial, TrackIDs.MPU9250_FUS_Q_DMP)))
        var q = measurementObject.getVectorSampleQML(deviceSerial, TrackIDs.MPU9250_FUS_Q_DMP, n)
        if (q.length >= 4)
            projection.showOrientation(Qt.quaternion(q[0], q[1], q[2], q[3]))
    }

    onSampleNumberChanged: showSample()
    onMeasurementObjectChanged: showSample()
    onDeviceSerialChanged: showSample()

    SingleValue3D {
        id: projection
        objectName: "orientationProjectionScene"
        anchors.fill: parent
    }
}
