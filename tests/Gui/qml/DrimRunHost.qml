import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// Stands in for the running edition's window around its run page: it provides the names a main
// window provides (pageStack, dialogIO, snackbar, dialogExplanation, ...). openRun() pushes the
// run page as the list of runs does, for a new run without a measurement.
Controls.ApplicationWindow {
    id: host
    objectName: "drimRunHost"
    visible: true
    width: 1200
    height: 800
    title: "Running edition"

    property real dynamicMargin: 0
    property bool useCloud: false
    property bool useHTTPS: false
    property string language: "en"
    property bool expertMode: false

    function openRun(measurement, properties) {
        var given = properties || {}
        if (measurement)
            given.activeMeasurement = measurement
        dialogIO.show()
        return pageStack.push("qrc:/qml/Screens/DRIM/MeasurementDetails.qml", given)
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }
    DialogActiveTask { id: dialogIO; showActions: false }
    DialogFunctionExplanation { id: dialogExplanation }
    Snackbar { id: snackbar; objectName: "snackbar" }

    Controls.StackView {
        id: pageStack
        objectName: "pageStack"
        anchors.fill: parent
        initialItem: Page { objectName: "runsPlaceholder"; title: "Runs" }
    }
}
