import QtQuick 2.15
import Material 0.3

// Which export files of the activity edition to write, remembered in settings ("true" and
// "false" as text), and the start of the export of the shown measurement.
Dialog {
    id: dialog
    objectName: "veskaExportDialog"

    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding

    // Null: no selection, everything of the measurement.
    property var devicesToExport: null
    property var tracksToExport: null
    property var measurementObj: null
    property int selectedDevice: -1
    // The measurement whose export this dialog started and whose end the progress dialog awaits.
    property var __exporting: null

    function __load(box) {
        box.checked = String(helper.getSetting(box.settingKey)) === "true"
    }

    function __store(box) {
        helper.setSetting(box.settingKey, box.checked ? "true" : "false")
    }

    title: qsTr("Export Measurement")
    positiveButtonText: qsTr("Export")
    minimumWidth: Units.dp(320)

    onAboutToShow: {
        for (var i = 0; i < boxes.children.length; ++i) {
            if (boxes.children[i].settingKey !== undefined)
                __load(boxes.children[i])
        }
    }

    onAccepted: {
        // The hidden raw-data box still holds its stored state and writes it back.
        for (var i = 0; i < boxes.children.length; ++i) {
            if (boxes.children[i].settingKey !== undefined)
                __store(boxes.children[i])
        }
        dialogIO.show()
        __exporting = activeMeasurement
        measurementController.exportMeasurement(activeMeasurement,
                                                devicesToExport === null ? [] : devicesToExport,
                                                tracksToExport === null ? [] : tracksToExport)
    }

    // Where the files went, or why none did: long enough on screen to be read.
    Connections {
        target: dialog.__exporting
        function onExportEnded(written, message) {
            dialog.__exporting = null
            dialogIO.taskProgressContent = message
            if (written) {
                dialogIO.timedClose(4000)
                return
            }
            dialogIO.finishedLabelText = qsTr("Failed.")
            dialogIO.failedClose(6000)
        }
    }

    Label {
        objectName: "veskaExportHeading"
        text: qsTr("Exported files:")
        style: "dialog"
        color: Theme.accentColor
    }

    Column {
        id: boxes
        width: dialog.columnWidth
        ExportBox {
            objectName: "export64HzRawBox"
            settingKey: "VESKA/export64HzRawData"
            text: qsTr("Raw Data (64Hz)")
            visible: expertMode
        }
        ExportBox {
            objectName: "export2sBox"
            settingKey: "VESKA/export2sRawData"
            text: qsTr("Processed Data (2s)")
        }
        ExportBox {
            objectName: "export60sBox"
            settingKey: "VESKA/export60sData"
            text: qsTr("Processed Data (60s)")
        }
        ExportBox {
            objectName: "exportDailyReportBox"
            settingKey: "VESKA/exportDailyReport"
            text: qsTr("Daily Reports")
        }
        ExportBox {
            objectName: "exportCombinedDailyReportBox"
            settingKey: "VESKA/exportCombinedDailyReport"
            text: qsTr("Daily Report Combined")
        }
    }

    component ExportBox: CheckBox {
        property string settingKey
        height: Units.dp(30)
    }
}
