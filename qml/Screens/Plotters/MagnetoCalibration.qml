import QtQuick 2.15
import QtDataVisualization 1.2
import Material 0.3
import TrackEnum 1.0

// Raw, ideal and calibrated magnetometer samples of the window as points in space; the page's
// back end fills the series.
ResizablePlotterItem {
    id: frame

    readonly property var __page: typeof plotterController !== "undefined" ? plotterController : null
    readonly property alias rawSeries: rawSeries
    readonly property alias idealSeries: idealSeries
    readonly property alias calibratedSeries: calibratedSeries

    title: qsTr("Magnetometer Calibration")
    width: Units.dp(520)
    plotHeight: Units.dp(350)
    plotter: graph

    function __inGraph(series) {
        for (var i = 0; i < graph.seriesList.length; ++i) {
            if (graph.seriesList[i] === series)
                return true
        }
        return false
    }

    function showSeries(series, shown) {
        if (shown && !__inGraph(series))
            graph.addSeries(series)
        else if (!shown && __inGraph(series))
            graph.removeSeries(series)
    }

    Component.onCompleted: {
        if (!__page)
            return
        __page.registerXYZseries(frame, idealSeries, TrackIDs.MAG_X_IDEAL, TrackIDs.MAG_Y_IDEAL, TrackIDs.MAG_Z_IDEAL)
        __page.registerXYZseries(frame, rawSeries, TrackIDs.MPU9250_MAG_X_RAW, TrackIDs.MPU9250_MAG_Y_RAW,
                                 TrackIDs.MPU9250_MAG_Z_RAW)
        __page.registerXYZseries(frame, calibratedSeries, TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP,
                                 TrackIDs.MAG_Z_COMP)
    }

    Scatter3D {
        id: graph
        objectName: "magnetometerScatter"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: boxes.left
        aspectRatio: 1
        shadowQuality: AbstractGraph3D.ShadowQualityNone
        scene.activeCamera.cameraPreset: Camera3D.CameraPresetIsometricRightHigh
        scene.activeCamera.zoomLevel: 150

        Scatter3DSeries {
            id: idealSeries
            objectName: "idealSeries"
            name: qsTr("Ideal")
            baseColor: "red"
            visible: idealBox.checked
            itemSize: 0.05
        }
        Scatter3DSeries {
            id: rawSeries
            objectName: "rawSeries"
            name: qsTr("Raw")
            baseColor: "blue"
            itemSize: 0.05
        }
        Scatter3DSeries {
            id: calibratedSeries
            objectName: "calibratedSeries"
            name: qsTr("Calibrated")
            baseColor: "green"
            itemSize: 0.05
        }
    }

    Column {
        id: boxes
        anchors.right: parent.right
        anchors.top: parent.top
        width: Units.dp(130)
        CheckBox {
            id: rawBox
            objectName: "scatterRawBox"
            text: qsTr("Raw")
            checked: true
            onCheckedChanged: frame.showSeries(rawSeries, checked)
        }
        CheckBox {
            id: idealBox
            objectName: "scatterIdealBox"
            text: qsTr("Ideal")
            checked: true
            onCheckedChanged: frame.showSeries(idealSeries, checked)
        }
        CheckBox {
            id: calibratedBox
            objectName: "scatterCalibratedBox"
            text: qsTr("Calibrated")
            checked: true
            onCheckedChanged: frame.showSeries(calibratedSeries, checked)
        }
    }
}
