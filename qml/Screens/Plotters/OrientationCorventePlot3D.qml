import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Extras 2.15
import Material 0.3
import PlottersEnum 1.0
import TrackEnum 1.0
import "../../Components/3D"

// The sensor model turned by one sample of a quaternion track, with its Euler angles.
ResizablePlotterItem {
    id: frame

    readonly property int plotId: modelEntry && modelEntry.plotId !== undefined ? modelEntry.plotId : -1
    readonly property string deviceLabel: modelEntry && modelEntry.deviceLabel ? String(modelEntry.deviceLabel) : ""
    readonly property int trackId: {
        switch (plotId) {
        case AvailablePlotters.KorientationCorvent6axis: return TrackIDs.MPU9250_FUS_Q_DMP
        case AvailablePlotters.KOrientationDSPMadgwick: return TrackIDs.DSP_QUAT_MADGWICK
        case AvailablePlotters.KOrientationDSPMahony: return TrackIDs.DSP_QUAT_MAHONY
        case AvailablePlotters.KorientationCorvent9axis: return TrackIDs.MPU9250_FUS_Q_FUS
        case AvailablePlotters.KorientationCorvent_MPU_MAD: return TrackIDs.MPU9250_FUS_MAD
        case AvailablePlotters.KorientationCorvent_MPU_MAH: return TrackIDs.MPU9250_FUS_MAH
        }
        return -1
    }
    // The sample shown and its orientation.
    property int shownSampleNumber: -1
    property quaternion orientation: Qt.quaternion(1, 0, 0, 0)
    property real pitch: 0
    property real yaw: 0
    property real roll: 0

    title: {
        switch (plotId) {
        case AvailablePlotters.KorientationCorvent6axis: return qsTr("Orientation (DMP) 6-axis for device ") + deviceLabel
        case AvailablePlotters.KOrientationDSPMadgwick: return qsTr("Orientation Madgwick for device ") + deviceLabel
        case AvailablePlotters.KOrientationDSPMahony: return qsTr("Orientation Mahony for device ") + deviceLabel
        case AvailablePlotters.KorientationCorvent9axis: return qsTr("Orientation 9-axis for device ") + deviceLabel
        }
        return ""
    }
    width: Units.dp(420)
    plotHeight: Units.dp(330)
    plotter: scene

    function showSample() {
        if (!measurementObject || trackId < 0 || deviceSerial === "")
            return
        if (!measurementObject.hasDeviceTrack(deviceSerial, trackId))
            return
        // In live mode the window runs ahead of the data; the newest sample is shown then.
        var n = Math.max(0, Math.min(sampleNumber, measurementObject.getMaxSampleNumberQML(deviceSerial, trackId)))
        var q = measurementObject.getVectorSampleQML(deviceSerial, trackId, n)
        if (q.length < 4)
            return
        shownSampleNumber = n
        orientation = Qt.quaternion(q[0], q[1], q[2], q[3])
        var euler = helper.getEulerFromQuaternion(orientation)
        pitch = euler.x
        yaw = euler.y
        roll = euler.z
    }

    onSampleNumberChanged: showSample()
    onMeasurementObjectChanged: showSample()
    onDeviceSerialChanged: showSample()

    Scene3D {
        id: scene
        objectName: "orientationScene"
        anchors.fill: parent
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.UserAspectRatio

        PlotSceneRoot {
            cameraPosition: Qt.vector3d(0, 200, 5)
            // Narrow, so the model and its angles fill the view from that distance.
            fieldOfView: 25
            viewCenter: Qt.vector3d(0, 0, 0)
            lightDirection: Qt.vector3d(0, -1, 0)
            lightIntensity: 0.4

            Corvente {
                rotation: frame.orientation
                scale: 1
                showNormalDots: true
            }
            PhongMaterial { id: textMaterial; ambient: "black"; diffuse: Qt.rgba(0.5, 0.5, 0.5, 1); shininess: 0 }
            Text3D { x: -40; y: 20; z: -20; material: textMaterial; text: "pitch " + frame.pitch.toFixed(2) }
            Text3D { x: -40; y: 20; z: -10; material: textMaterial; text: "roll " + frame.roll.toFixed(2) }
            Text3D { x: -40; y: 20; z: 0; material: textMaterial; text: "yaw " + frame.yaw.toFixed(2) }
        }
    }
}
