import QtQuick 2.15 as QQ2
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// The sensor housing with optional dots on its x (red), y (green) and z (blue) axes; the dots
// turn with the housing.
Entity {
    id: model

    property alias rotation: modelTransform.rotation
    property alias translation: modelTransform.translation
    property real scale: 1
    property real normalRadius: 5
    property real normalLength: 10
    property bool showNormalDots: false

    Transform { id: modelTransform; objectName: "sensorModelTransform"; scale: model.scale }
    Mesh { id: housing; source: "qrc:/qml/3dModels/Corvente.obj" }
    PhongAlphaMaterial {
        id: housingMaterial
        ambient: "black"
        diffuse: Qt.rgba(0.5, 0.5, 0.5, 1)
        specular: Qt.rgba(0.5, 0.5, 0.5, 1)
        shininess: 0.3
        alpha: 1
    }
    MaterialCollection { id: materials }
    components: [housing, housingMaterial, modelTransform]

    Entity {
        enabled: model.showNormalDots
        components: [dotMesh, materials.red, xDot]
        Transform { id: xDot; translation: Qt.vector3d(25, 0, 0) }
    }
    Entity {
        enabled: model.showNormalDots
        components: [dotMesh, materials.green, yDot]
        Transform { id: yDot; translation: Qt.vector3d(0, 25, 0) }
    }
    Entity {
        enabled: model.showNormalDots
        components: [dotMesh, materials.blue, zDot]
        Transform { id: zDot; translation: Qt.vector3d(0, 0, 25) }
    }
    SphereMesh { id: dotMesh; radius: model.normalRadius }
}
