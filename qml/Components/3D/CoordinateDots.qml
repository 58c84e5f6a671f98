import Qt3D.Core 2.15

// Dots at the origin (white) and 10 units along x (red), y (green) and z (blue).
Entity {
    MaterialCollection { id: materials }
    Single3DvalueDot { material: materials.white }
    Single3DvalueDot { x: 10; material: materials.red }
    Single3DvalueDot { y: 10; material: materials.green }
    Single3DvalueDot { z: 10; material: materials.blue }
}
