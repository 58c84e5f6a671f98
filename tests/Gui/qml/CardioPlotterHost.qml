import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Screens/Plotters"

// A plot page in a window with the cardio plot as its content, made and destroyed by the test
// through the loader.
Controls.ApplicationWindow {
    objectName: "cardioPlotterHost"
    visible: true
    width: 900
    height: 500
    title: "Cardio plot"

    property real dynamicMargin: Units.dp(16)
    property bool expertMode: false

    Snackbar { id: snackbar; objectName: "snackbar" }

    PlotterController {
        id: plotterController
        anchors.fill: parent
        useSidebar: false
        Component.onCompleted: plotterBar.visible = false

        content: [
            Loader {
                objectName: "cardioLoader"
                width: parent ? parent.width : 0
                active: false
                sourceComponent: CardioPlotter { trackID: 2305 }
            }
        ]
    }
}
