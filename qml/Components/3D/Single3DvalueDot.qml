import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

Entity {
    id: dot

    property real x: 0
    property real y: 0
    property real z: 0
    property real radius: 1
    property Material material: defaultMaterial

    PhongMaterial { id: defaultMaterial; ambient: "black"; diffuse: "white"; specular: "white"; shininess: 0.3 }
    SphereMesh { id: sphere; radius: dot.radius }
    Transform { id: dotTransform; translation: Qt.vector3d(dot.x, dot.y, dot.z) }
    components: [sphere, dot.material, dotTransform]
}
