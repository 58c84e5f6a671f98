import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// Stands in for an edition window around the shared components: it provides the names a
// main window provides (dialogIO, snackbar, commonScripts, pageStack, useCloud, ...).
Controls.ApplicationWindow {
    id: host
    objectName: "shellHost"
    visible: true
    width: 1100
    height: 800
    title: "Shell components"

    property real dynamicMargin: Units.dp(16)
    property bool useCloud: String(helper.getSetting("CloudSync/Enabled")) === "true"
    property bool useHTTPS: String(helper.getSetting("CloudSync/UseHTTPS")) === "true"
    property string language: String(helper.getSetting("Gui/GuiLanguage"))
    property bool expertMode: false
    property var activeMeasurement: null

    Scripts { id: commonScripts; objectName: "commonScripts" }
    DialogActiveTask { id: dialogIO }
    DialogFunctionExplanation { id: dialogExplanation }
    Snackbar { id: snackbar; objectName: "snackbar" }
    Controls.StackView { id: pageStack; objectName: "pageStack" }

    Row {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        DevicesListModifyable {
            objectName: "devicesList"
            // Room for a whole device row also once an edition window has scaled the units.
            width: 660
            height: parent.height
        }
        Column {
            width: 400
            height: parent.height
            spacing: 8
            Row {
                spacing: 8
                MeasurementState { id: firstTile; objectName: "firstTile"; iconName: "device/usb" }
                MeasurementState { objectName: "secondTile"; iconName: "av/stop_circle_outline"; prevState: firstTile }
            }
            Measurements {
                objectName: "measurementsList"
                width: parent.width
                height: 500
            }
        }
    }

    DialogSettings { id: dialogSettings }
    SessionChooser { id: sessionChooser }
    FirstStart { id: firstStart }
    DialogSynchronization { id: dialogSynchronization }
    DialogExport { id: dialogExport; measurementObj: host.activeMeasurement }
    DialogDeleteMeasurements { id: dialogDeleteMeasurements }
    DialogCalibration { id: dialogCalibration }
    ProcessorChooser { id: processorChooser }
    DialogFilterMeasurements { id: dialogFilterMeasurements }
    VideoAssigner { id: videoAssigner; measurmentObj: host.activeMeasurement }
}
