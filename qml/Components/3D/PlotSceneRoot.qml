import QtQuick 2.15 as QQ2
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Extras 2.15

// The root of a plot's 3D scene: forward renderer, perspective camera with +y up and one white
// directional light.
Entity {
    id: sceneRoot

    property alias camera: sceneCamera
    property alias fieldOfView: sceneCamera.fieldOfView
    property vector3d cameraPosition: Qt.vector3d(0, 200, 5)
    property vector3d viewCenter: Qt.vector3d(0, 0, 0)
    property vector3d lightDirection: Qt.vector3d(0, -1, 0)
    property real lightIntensity: 1

    Camera {
        id: sceneCamera
        projectionType: CameraLens.PerspectiveProjection
        fieldOfView: 45
        aspectRatio: 16 / 9
        nearPlane: 0.01
        farPlane: 10000
        position: sceneRoot.cameraPosition
        upVector: Qt.vector3d(0, 1, 0)
        viewCenter: sceneRoot.viewCenter
    }

    components: [
        RenderSettings {
            activeFrameGraph: ForwardRenderer {
                camera: sceneCamera
                clearColor: Qt.rgba(0, 0, 1, 0.2)
            }
        },
        InputSettings { }
    ]

    Entity {
        components: [
            DirectionalLight {
                color: "white"
                intensity: sceneRoot.lightIntensity
                worldDirection: sceneRoot.lightDirection
            }
        ]
    }
}
