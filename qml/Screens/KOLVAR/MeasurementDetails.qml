import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import AppEnum 1.0
import "qrc:/qml"
import "qrc:/qml/Components"
import "qrc:/qml/Dialogs"

// The football measurement page: names a new measurement, or shows a stored one with its
// devices, whose eye buttons open the plot page; upload, processing and export as actions.
Page {
    id: page
    objectName: "measurementDetails"

    property var activeMeasurement: null
    readonly property bool measurementCreated: activeMeasurement !== null
    property var deviceSerials: []

    title: qsTr("Measurement Details")
    actionBar.maxActionCount: 3

    actions: [
        Action {
            name: qsTr("Upload")
            iconName: "file/file_upload"
            enabled: page.measurementCreated
            onTriggered: page.upload()
        },
        Action {
            name: qsTr("Process")
            iconName: "editor/multiline_chart"
            enabled: page.measurementCreated
            onTriggered: processorChooser.show()
        },
        Action {
            name: qsTr("Export")
            iconName: "action/assignment"
            enabled: page.measurementCreated
            onTriggered: {
                exportDialog.measurementObj = page.activeMeasurement
                exportDialog.show()
            }
        }
    ]

    Scripts { id: commonScripts }

    function refresh() {
        deviceSerials = activeMeasurement ? activeMeasurement.getDeviceSerialsStringInMeasurement() : []
    }

    function openMeasurement() {
        nameField.text = activeMeasurement.LabelText
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
        refresh()
        console.log("selected measurement (name/id): " + activeMeasurement.LabelText + "/"
                    + activeMeasurement.MeasurementIdString)
    }

    function createMeasurement() {
        if (nameField.text === "") {
            snackbar.open(qsTr("Please enter a name for the measurement"))
            return
        }
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = nameField.text
        measurement.MeasurementType = CorvenApp.KOLVAR
        var now = new Date()
        measurement.StartTime = now
        measurement.StopTime = now
        console.log("new Measurement: " + measurement + " created")
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)
        activeMeasurement = measurement
        refresh()
        snackbar.open(qsTr("Measurement") + " " + measurement.LabelText + " " + qsTr("created"))
    }

    function upload() {
        dialogIO.title = qsTr("Upload")
        dialogIO.show()
        uploadController.uploadMeasurement(activeMeasurement)
    }

    function openPlotter(serial) {
        var plotPage = pageStack.push(Qt.resolvedUrl("qrc:/qml/PlotterController.qml"))
        plotPage.startSetupPlotter(activeMeasurement, serial)
        plotPage.setMinMaxSampleNumber(activeMeasurement.MinSample, activeMeasurement.MaxSample)
    }

    Component.onCompleted: {
        if (activeMeasurement)
            openMeasurement()
        else
            nameField.forceActiveFocus()
    }

    Keys.onReturnPressed: if (!measurementCreated) createMeasurement()

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: card.height + Units.dp(32)
        clip: true

        Card {
            id: card
            x: dynamicMargin + Units.dp(16)
            y: Units.dp(16)
            width: flick.width - 2 * dynamicMargin - Units.dp(32)
            height: content.implicitHeight + Units.dp(32)

            ColumnLayout {
                id: content
                x: Units.dp(16)
                y: Units.dp(16)
                width: card.width - Units.dp(32)
                spacing: Units.dp(12)

                Label {
                    text: qsTr("Measurement Name")
                    style: "title"
                }
                TextField {
                    id: nameField
                    objectName: "measurementNameField"
                    Layout.fillWidth: true
                    enabled: !page.measurementCreated
                    showBorder: !page.measurementCreated
                    placeholderText: qsTr("Please enter a name for the measurement")
                    font.pixelSize: Units.dp(20)
                    onAccepted: if (!page.measurementCreated) page.createMeasurement()
                }

                GridLayout {
                    objectName: "measurementInfo"
                    visible: page.measurementCreated
                    columns: 2
                    columnSpacing: Units.dp(16)
                    Label { text: qsTr("Tracks:") }
                    Row {
                        objectName: "measurementTracks"
                        spacing: Units.dp(4)
                        Repeater {
                            model: page.activeMeasurement
                                   ? commonScripts.filterTrackIDs(page.activeMeasurement.MeasurementTrackIDs) : []
                            Icon { name: commonScripts.getTrackIdIcon(modelData); size: Units.dp(18) }
                        }
                    }
                    Label { text: qsTr("Number of Devices:") }
                    Label { objectName: "measurementDeviceCount"; text: page.deviceSerials.length }
                    Label { text: qsTr("Duration:") }
                    Label {
                        objectName: "measurementDuration"
                        text: page.activeMeasurement
                              ? qsTr("From ") + commonScripts.getFormattedDateTime(page.activeMeasurement.StartTime)
                                + qsTr(" to ") + commonScripts.getFormattedDateTime(page.activeMeasurement.StopTime)
                              : ""
                    }
                }

                Label {
                    visible: page.measurementCreated
                    text: qsTr("Devices")
                    style: "title"
                }
                Label {
                    objectName: "noDevicesInMeasurement"
                    visible: page.measurementCreated && page.deviceSerials.length === 0
                    text: qsTr("No data uploaded yet.")
                    color: "#AAAAAA"
                }
                Repeater {
                    model: page.measurementCreated ? page.deviceSerials : []
                    RowLayout {
                        objectName: "measurementDevice_" + modelData
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                        }
                        IconButton {
                            objectName: "measurementPlot_" + modelData
                            iconName: "action/visibility"
                            onClicked: page.openPlotter(modelData)
                        }
                    }
                }

                Button {
                    objectName: "createMeasurementButton"
                    Layout.alignment: Qt.AlignRight
                    visible: !page.measurementCreated
                    enabled: nameField.text !== ""
                    text: qsTr("Create")
                    elevation: 1
                    backgroundColor: Theme.accentColor
                    onClicked: page.createMeasurement()
                }
            }
        }
        Scrollbar { flickableItem: flick }
    }

    // Both dialogs work on the page's activeMeasurement.
    ProcessorChooser { id: processorChooser }
    DialogExport { id: exportDialog }
}
