import QtQuick 2.15 as QQ2
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// Three arrows for a vector's x (red), y (green) and z (blue) components around a grey centre.
Entity {
    id: cross

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real xLength: 1
    property real yLength: 1
    property real zLength: 1
    property real valueScale: 10

    onXLengthChanged: console.log("Sensor Cross value: " + xLength + " valueScale: " + valueScale)

    Transform { id: crossTransform; rotation: cross.rotation; translation: cross.translation }
    MaterialCollection { id: materials }
    components: [crossTransform]

    Entity {
        components: [centre, centreMaterial]
        SphereMesh { id: centre; radius: 2 }
        PhongMaterial {
            id: centreMaterial
            ambient: "black"
            diffuse: Qt.rgba(0.8, 0.8, 0.8, 1)
            specular: "white"
            shininess: 0.3
        }
    }
    Arrow {
        length: cross.xLength * cross.valueScale
        material: materials.red
        components: [Transform { rotationZ: -90 }]
    }
    Arrow {
        length: cross.yLength * cross.valueScale
        material: materials.green
    }
    Arrow {
        length: cross.zLength * cross.valueScale
        material: materials.blue
        components: [Transform { rotationX: 90 }]
    }
}
