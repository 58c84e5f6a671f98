import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../Components"

// Export of one measurement; relies on activeMeasurement, dialogIO and snackbar around it.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogExport"

    property var measurementObj: null
    property string kitID
    property int selectedDevice: -1
    property var devicesToExport: []
    property var tracksToExport: []
    property bool devicesSelectable: true
    property bool tracksSelectable: true
    property var __deviceSerials: []
    property var __trackIds: []
    readonly property string tabCharacter: "\t"
    readonly property bool anyFile: separateBox.checked || singleBox.checked
    // Empty lists would mean "everything" to the exporter, so nothing chosen exports nothing.
    readonly property bool somethingChosen: devicesToExport.length > 0 && tracksToExport.length > 0
    // The measurement whose export this dialog started and whose end the progress dialog awaits.
    property var __exporting: null

    function toggled(list, value, checked) {
        var result = list.slice()
        var at = result.indexOf(value)
        if (checked && at < 0)
            result.push(value)
        else if (!checked && at >= 0)
            result.splice(at, 1)
        return result
    }

    function loadSettings() {
        separateBox.checked = String(helper.getSetting("Exporter/exportSeparateCSVFiles")) === "true"
        singleBox.checked = String(helper.getSetting("Exporter/exportSingleCSVFile")) === "true"
        var separator = String(helper.getSetting("Exporter/exportSeparationChar"))
        commaButton.checked = separator === ","
        tabButton.checked = separator === tabCharacter
        if (separator !== "," && separator !== tabCharacter) {
            // Neither choice stays shown unchecked.
            commaButton.checked = false
            tabButton.checked = false
        }
        fixedWidthBox.checked = String(helper.getSetting("Exporter/exportFixedWidth")) === "true"
    }

    function startExport() {
        if (!anyFile) {
            snackbar.open(qsTr("Please select at least one file to export!"))
            return
        }
        if (!somethingChosen)
            return
        dialogIO.taskProgressContent = ""
        dialogIO.show()
        helper.setSetting("Exporter/exportSeparateCSVFiles", separateBox.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSingleCSVFile", singleBox.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSeparationChar", commaButton.checked ? "," : tabCharacter)
        helper.setSetting("Exporter/exportFixedWidth", fixedWidthBox.checked ? "true" : "false")
        __exporting = activeMeasurement
        measurementController.exportMeasurement(activeMeasurement, devicesToExport, tracksToExport)
    }

    // Where the files went, or why none did: long enough on screen to be read.
    function showExportEnd(written, message) {
        dialogIO.taskProgressContent = message
        if (written) {
            dialogIO.timedClose(4000)
            return
        }
        dialogIO.finishedLabelText = qsTr("Failed.")
        dialogIO.failedClose(6000)
    }

    Connections {
        target: dialog.__exporting
        function onExportEnded(written, message) {
            dialog.__exporting = null
            dialog.showExportEnd(written, message)
        }
    }

    onMeasurementObjChanged: {
        __deviceSerials = measurementObj ? measurementObj.getDeviceSerialsStringInMeasurement() : []
        __trackIds = measurementObj ? measurementObj.getTrackIDsForMeasurement() : []
        devicesToExport = __deviceSerials.slice()
        tracksToExport = __trackIds.slice()
        selectedDevice = -1
    }

    title: qsTr("Export Measurement")
    minimumWidth: Units.dp(450)
    dismissOnTap: false
    positiveButtonText: qsTr("Export")
    positiveButtonEnabled: somethingChosen
    negativeButtonText: qsTr("Close")

    onAboutToShow: loadSettings()
    onAccepted: startExport()

    ExclusiveGroup { id: separatorGroup }

    MenuCollapser {
        objectName: "tracksSection"
        visible: dialog.tracksSelectable
        width: dialog.columnWidth
        title: qsTr("Exported Tracks")
        expanded: false
        expandedHeight: tracksColumn.implicitHeight
        Column {
            id: tracksColumn
            width: dialog.columnWidth
            Row {
                Button {
                    objectName: "allTracksButton"
                    text: qsTr("All")
                    onClicked: dialog.tracksToExport = dialog.__trackIds.slice()
                }
                Button {
                    objectName: "noTracksButton"
                    text: qsTr("None")
                    onClicked: dialog.tracksToExport = []
                }
            }
            Repeater {
                model: dialog.__trackIds
                Row {
                    CheckBox {
                        objectName: "trackBox_" + modelData
                        checked: dialog.tracksToExport.indexOf(modelData) >= 0
                        onClicked: dialog.tracksToExport = dialog.toggled(dialog.tracksToExport, modelData, checked)
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: helper.trackLabelFromID(parseInt(modelData))
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }

    MenuCollapser {
        objectName: "devicesSection"
        visible: dialog.devicesSelectable
        width: dialog.columnWidth
        title: qsTr("Exported Devices")
        expanded: false
        expandedHeight: devicesColumn.implicitHeight
        Column {
            id: devicesColumn
            width: dialog.columnWidth
            Row {
                Button {
                    objectName: "allDevicesButton"
                    text: qsTr("All")
                    onClicked: dialog.devicesToExport = dialog.__deviceSerials.slice()
                }
                Button {
                    objectName: "noDevicesButton"
                    text: qsTr("None")
                    onClicked: dialog.devicesToExport = []
                }
            }
            Repeater {
                model: dialog.__deviceSerials
                Row {
                    CheckBox {
                        objectName: "deviceBox_" + modelData
                        checked: dialog.devicesToExport.indexOf(modelData) >= 0
                        onClicked: dialog.devicesToExport = dialog.toggled(dialog.devicesToExport, modelData, checked)
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: helper.getDeviceLabelBySerialString(modelData)
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }

    Label { text: qsTr("Exported files:"); style: "body2" }
    CheckBox {
        id: separateBox
        objectName: "separateFilesBox"
        text: qsTr("Tracks in seperate files")
    }
    CheckBox {
        id: singleBox
        objectName: "singleFileBox"
        text: qsTr("All tracks in one file")
    }
    Label { text: qsTr("Separator to use:"); style: "body2" }
    RadioButton {
        id: commaButton
        objectName: "commaButton"
        text: qsTr("Comma separated")
        exclusiveGroup: separatorGroup
    }
    RadioButton {
        id: tabButton
        objectName: "tabButton"
        text: qsTr("Tab separated")
        exclusiveGroup: separatorGroup
    }
    CheckBox {
        id: fixedWidthBox
        objectName: "fixedWidthBox"
        text: qsTr("Fixed width export")
    }
}
