import QtQuick 2.15
import QtQuick.Scene3D 2.15
import "../../Components/3D"

// The heading of the sensor's x axis in the horizontal plane, from the page's magnetometer
// orientation.
Item {
    id: projection

    property vector3d heading: Qt.vector3d(10, 0, 0)
    readonly property alias scene: scene

    function showOrientation(quaternion) {
        var v = helper.rotateVectorByQuaternion(Qt.vector3d(10, 0, 0), quaternion)
        v.y = 0
        if (v.x === 0 && v.z === 0)
            return
        heading = helper.normVectorLength(v, 10)
    }

    Connections {
        target: typeof plotterController !== "undefined" ? plotterController : null
        ignoreUnknownSignals: true
        function onNewMagOrientation(quaternion, magValues, magEarth) {
            projection.showOrientation(quaternion)
        }
    }

    Scene3D {
        id: scene
        anchors.fill: parent
        aspects: ["input", "logic"]
        cameraAspectRatioMode: Scene3D.UserAspectRatio

        PlotSceneRoot {
            cameraPosition: Qt.vector3d(100, 50, 100)
            viewCenter: Qt.vector3d(0, 0, 0)
            // The heading circle has a radius of 10; a narrow view makes it fill the frame.
            fieldOfView: 12
            lightDirection: Qt.vector3d(0, -1 / Math.SQRT2, -1 / Math.SQRT2)
            lightIntensity: 1

            MaterialCollection { id: materials }
            Single3DvalueDot { material: materials.white }
            Single3DvalueDot {
                x: projection.heading.x
                y: projection.heading.y
                z: projection.heading.z
                material: materials.red
            }
        }
    }
}
