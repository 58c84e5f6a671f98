import QtQuick 2.15
import Material 0.3

ResizablePlotterItem {
    id: frame

    readonly property alias crossScene: crosses

    title: qsTr("Accelerometer earth referenced")
    width: Units.dp(420)
    plotHeight: Units.dp(330)
    plotter: crosses.scene

    OrientationPlot3 {
        id: crosses
        objectName: "earthReferencedCrossScene"
        anchors.fill: parent
        sampleNumber: frame.sampleNumber
        measurementObject: frame.measurementObject
        deviceSerial: frame.deviceSerial
        valueScale: 5
    }
}
