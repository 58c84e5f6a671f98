import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import TrackEnum 1.0
import "../../Components/3D"

// Crosses of the sensor's acceleration (turned by its Madgwick orientation) and of the
// earth-referenced acceleration at one sample, beside the turned sensor model.
Item {
    id: crossScene

    property int sampleNumber: 0
    property var measurementObject: null
    property string deviceSerial: ""
    property real valueScale: 10
    property bool showOrientationCross: false
    property bool showOrientationInverseCross: false
    property bool showThreedDSensorCross: true
    property bool showThreedDEarthCross: true
    property bool showCoordinateDots: true
    property quaternion rotQuat: Qt.quaternion(1, 0, 0, 0)
    property quaternion rotQuatInv: Qt.quaternion(1, 0, 0, 0)
    property vector3d sensorVector: Qt.vector3d(0, 0, 0)
    property vector3d earthVector: Qt.vector3d(0, 0, 0)
    property var crosses: []
    readonly property alias scene: scene

    function __vectorOf(ids, n) {
        var v = []
        for (var i = 0; i < 3; ++i)
            v.push(measurementObject.getScalarSampleQML(deviceSerial, ids[i], n))
        return Qt.vector3d(v[0], v[1], v[2])
    }

    function showSample() {
        if (!measurementObject || deviceSerial === "" || sampleNumber < 0)
            return
        var q = measurementObject.getVectorSampleQML(deviceSerial, TrackIDs.DSP_QUAT_MADGWICK, sampleNumber)
        if (q.length >= 4)
            rotQuat = Qt.quaternion(q[0], q[1], q[2], q[3])
        sensorVector = __vectorOf([TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW,
                                   TrackIDs.MPU9250_ACC_Z_RAW], sampleNumber)
        earthVector = __vectorOf([TrackIDs.ACC_X_EARTH_REF, TrackIDs.ACC_Y_EARTH_REF,
                                  TrackIDs.ACC_Z_EARTH_REF], sampleNumber)
    }

    onSampleNumberChanged: showSample()
    onMeasurementObjectChanged: showSample()
    onDeviceSerialChanged: showSample()

    Component.onCompleted: {
        var component = Qt.createComponent("qrc:/qml/Components/3D/Cross3d.qml")
        var made = []
        var left = 0
        var right = 0
        function add(properties) {
            var cross = component.createObject(crossParent, properties)
            if (cross)
                made.push(cross)
            return cross
        }
        if (showOrientationCross) {
            var o = add({ translation: Qt.vector3d(-50 * ++left, 0, 0), valueScale: valueScale })
            if (o) o.rotation = Qt.binding(function() { return crossScene.rotQuat })
        }
        if (showOrientationInverseCross) {
            var i = add({ translation: Qt.vector3d(-50 * ++left, 0, 0), valueScale: valueScale })
            if (i) i.rotation = Qt.binding(function() { return crossScene.rotQuatInv })
        }
        if (showThreedDSensorCross) {
            var s = add({ objectName: "sensorCross", translation: Qt.vector3d(50 * ++right, 0, 0), valueScale: valueScale })
            if (s) {
                s.rotation = Qt.binding(function() { return crossScene.rotQuat })
                s.xLength = Qt.binding(function() { return crossScene.sensorVector.x })
                s.yLength = Qt.binding(function() { return crossScene.sensorVector.y })
                s.zLength = Qt.binding(function() { return crossScene.sensorVector.z })
            }
        }
        if (showThreedDEarthCross) {
            var e = add({ objectName: "earthCross", translation: Qt.vector3d(50 * ++right, 0, 0), valueScale: valueScale })
            if (e) {
                e.xLength = Qt.binding(function() { return crossScene.earthVector.x })
                e.yLength = Qt.binding(function() { return crossScene.earthVector.y })
                e.zLength = Qt.binding(function() { return crossScene.earthVector.z })
            }
        }
        crosses = made
        console.log("Number of cross instances: " + made.length)
        showSample()
    }

    Scene3D {
        id: scene
        anchors.fill: parent
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.UserAspectRatio

        PlotSceneRoot {
            cameraPosition: Qt.vector3d(100, 50, 100)
            viewCenter: Qt.vector3d(100, 0, 0)
            lightDirection: Qt.vector3d(0, -1 / Math.SQRT2, -1 / Math.SQRT2)
            lightIntensity: 1

            CoordinateDots { enabled: crossScene.showCoordinateDots }
            Corvente { rotation: crossScene.rotQuat; scale: 0.2 }
            Entity { id: crossParent }
        }
    }
}
