import Qt3D.Core 2.15
import Qt3D.Extras 2.15

// The four plain materials of the 3D plots.
Entity {
    property alias white: whiteMaterial
    property alias red: redMaterial
    property alias green: greenMaterial
    property alias blue: blueMaterial

    PhongMaterial { id: whiteMaterial; ambient: "black"; diffuse: "white"; specular: "white"; shininess: 0.3 }
    PhongMaterial { id: redMaterial; ambient: Qt.rgba(0.5, 0, 0, 1); diffuse: Qt.rgba(0.5, 0, 0, 1); specular: "red"; shininess: 0.3 }
    PhongMaterial { id: greenMaterial; ambient: Qt.rgba(0, 0.5, 0, 1); diffuse: Qt.rgba(0, 0.5, 0, 1); specular: Qt.rgba(0, 1, 0, 1); shininess: 0.3 }
    PhongMaterial { id: blueMaterial; ambient: Qt.rgba(0, 0, 0.5, 1); diffuse: Qt.rgba(0, 0, 0.5, 1); specular: "blue"; shininess: 0.3 }
}
