import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// Extruded text lying in the x-z plane, readable from above.
Entity {
    id: label

    property string text: "3D text"
    property real x: 0
    property real y: 0
    property real z: 0
    property Material material: defaultMaterial

    PhongMaterial { id: defaultMaterial; ambient: "black"; diffuse: Qt.rgba(0.5, 0.5, 0.5, 1); shininess: 0 }
    ExtrudedTextMesh { id: textMesh; text: label.text; depth: 1 }
    Transform { id: textTransform; scale: 2; rotationX: -90; translation: Qt.vector3d(label.x, label.y, label.z) }
    components: [textMesh, label.material, textTransform]
}
