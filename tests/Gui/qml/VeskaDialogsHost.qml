import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"
import "qrc:/qml/Screens/VESKA"

// Stands in for the activity edition's measurement page around its dialogs: it provides
// activeMeasurement, commonScripts, dialogIO and expertMode, and feeds the processing dialog
// from the notification hub as the page does.
Controls.ApplicationWindow {
    id: host
    objectName: "veskaDialogsHost"
    visible: true
    width: 1100
    height: 800
    title: "Activity dialogs"

    property var activeMeasurement: null
    property bool expertMode: false

    // Starts a forced activity processing run of the shown measurement with its dialog open.
    function startProcessing() {
        dialogVESKAProcessing.show()
        processorController.processMeasurementQml(activeMeasurement, 1536, false, true, "")
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }
    DialogActiveTask { id: dialogIO }

    Connections {
        target: notificationHub
        function onNewProcessingState(kitsProcessed, kitsTotal, currentlyProcessedKits) {
            dialogVESKAProcessing.kitsProcessed = kitsProcessed
            dialogVESKAProcessing.kitsTotal = kitsTotal
            dialogVESKAProcessing.kitsProcessingModel = currentlyProcessedKits
        }
        function onProgressProcess(infoString, progress) {
            if (progress === 1 || progress === -1) {
                dialogVESKAProcessing.finishedLabelText = infoString
                dialogVESKAProcessing.timedClose(2000, progress === 1)
            }
        }
    }

    DialogVESKAProcessing { id: dialogVESKAProcessing; title: qsTr("Processing") }
    DialogEnterSports { id: dialogEnterSports }
    VeskaExportDialog { id: veskaExportDialog }
}
