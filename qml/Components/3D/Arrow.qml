import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// A bar from the origin along +y (−y for negative lengths) over a thin guide of twice the
// largest length.
Entity {
    id: arrow

    property real length: 10
    property real maxLength: 10
    property real radius: 1
    property Material material: null

    Entity {
        // A mesh of length 0 has no geometry to draw; the bar then is hidden.
        enabled: arrow.length !== 0
        components: arrow.material ? [bar, arrow.material, barTransform] : [bar, barTransform]
        CylinderMesh { id: bar; radius: arrow.radius; length: Math.max(Math.abs(arrow.length), 0.001) }
        Transform { id: barTransform; translation: Qt.vector3d(0, arrow.length / 2, 0) }
    }
    Entity {
        components: arrow.material ? [guide, arrow.material] : [guide]
        CylinderMesh { id: guide; radius: arrow.radius / 5; length: 2 * arrow.maxLength }
    }
}
