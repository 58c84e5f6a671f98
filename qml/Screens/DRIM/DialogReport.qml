import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Utilities"

// The stride report of a processed run: athlete, run facts, split times, average ground contact
// times, step frequency and step length per section. Export saves it as a PNG in the session's
// export folder.
Dialog {
    id: report
    objectName: "dialogReport"

    property var measurement: null
    property string kitID: ""
    // The run marks: [{text, time, sampleNumber}, ...].
    property var splits: []
    // {"gct": JSON text, "steps": JSON text} of kitInMeasurementModel.getSplitBasedModels.
    property var reportModel: ({})
    // The file of the last export, empty when none was written.
    property string exportedFile: ""
    // The id never changes for a measurement: read once, as it has no change signal.
    property string runId: ""

    readonly property real rate: measurement && measurement.SamplingRate > 0 ? measurement.SamplingRate : 1000
    readonly property var startTime: measurement ? measurement.StartTime : null
    readonly property real columnWidth: Units.dp(110)

    function sampleDiffText(index) {
        if (index < 1 || index >= splits.length)
            return ""
        var ms = (splits[index].sampleNumber - splits[index - 1].sampleNumber) * 1000 / rate
        return "+" + commonScripts.msToTimeString(ms)
    }

    function fixed(value) {
        var n = Number(value)
        return isNaN(n) ? "-" : n.toFixed(2)
    }

    // The report model has no distance or speed: without them there is no step length, and a
    // step rate is no length.
    function stepLengthText(row) {
        return row && row.StepLength !== undefined ? fixed(row.StepLength) : "-"
    }

    function stepSpeedText(row) {
        return row && row.Speed !== undefined ? fixed(row.Speed) : "-"
    }

    function exportName() {
        var label = measurement ? measurement.LabelText : ""
        var time = startTime ? Qt.formatTime(startTime, helper.getTimeFormat()) : ""
        return "Report_DRIM_" + label + "_" + time
    }

    function exportReport() {
        var name = exportName()
        reportContent.grabToImage(function(result) {
            report.exportedFile = helper.saveReportImage(result.image, name)
            if (typeof snackbar !== "undefined" && snackbar)
                snackbar.open(report.exportedFile !== "" ? qsTr("Report saved: ") + report.exportedFile
                                                         : qsTr("Report could not be saved"))
        })
    }

    onMeasurementChanged: runId = measurement ? measurement.MeasurementIdString : ""
    onReportModelChanged: {
        gctRows.json = reportModel && reportModel.gct ? String(reportModel.gct) : ""
        stepRows.json = reportModel && reportModel.steps ? String(reportModel.steps) : ""
    }

    hasActions: false
    dismissOnTap: false
    padding: Units.dp(8)
    topPadding: Units.dp(8)
    margins: 0
    width: parent ? parent.width : Units.dp(800)
    height: parent ? parent.height : Units.dp(600)
    minimumWidth: width
    minimumHeight: height

    Scripts { id: commonScripts }
    JSONListModel { id: gctRows; objectName: "reportGctRows" }
    JSONListModel { id: stepRows; objectName: "reportStepRows" }

    component Cell: Label {
        property bool header: false
        Layout.preferredWidth: report.columnWidth
        style: header ? "body2" : "body1"
        textFormat: Text.PlainText
        elide: Text.ElideRight
    }

    Rectangle {
        id: reportContent
        objectName: "reportContent"
        width: parent.width
        height: contentColumn.implicitHeight + Units.dp(32)
        color: "white"

        Image {
            objectName: "reportLogo"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: Units.dp(16)
            height: Units.dp(50)
            fillMode: Image.PreserveAspectFit
            source: "qrc:/qml/images/Corven.png"
        }

        ColumnLayout {
            id: contentColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Units.dp(16)
            spacing: Units.dp(10)

            Label {
                text: qsTr("DRIM Stride Analysis - Report")
                font.pixelSize: Units.dp(30)
                color: Theme.accentColor
            }

            GridLayout {
                columns: 2
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(4)
                Cell { header: true; text: qsTr("Athlete") }
                Cell {
                    objectName: "reportAthlete"
                    Layout.preferredWidth: Units.dp(300)
                    text: report.measurement ? report.measurement.LabelText : ""
                }
                Cell { header: true; text: qsTr("Date") }
                Cell { objectName: "reportDate"; text: commonScripts.getFormattedDate(report.startTime) }
                Cell { header: true; text: qsTr("Time") }
                Cell { objectName: "reportTime"; text: commonScripts.getFormattedTime(report.startTime) }
                Cell { header: true; text: qsTr("Lauf ID") }
                Cell {
                    objectName: "reportRunId"
                    Layout.preferredWidth: Units.dp(300)
                    text: report.runId
                }
                Cell { header: true; text: qsTr("Sampling Rate") }
                Cell { objectName: "reportRate"; text: report.measurement ? report.measurement.SamplingRate + "Hz" : "" }
            }

            Label { text: qsTr("Results"); style: "title"; Layout.topMargin: Units.dp(8) }
            GridLayout {
                objectName: "reportResults"
                columns: 3
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(2)
                Cell { header: true; text: qsTr("Result") }
                Cell {
                    objectName: "reportResult"
                    header: true
                    text: report.splits.length > 0 ? String(report.splits[report.splits.length - 1].time) : "-"
                }
                Cell { text: "" }
                Repeater {
                    model: report.splits.length > 1 ? report.splits.length - 1 : 0
                    delegate: Cell {
                        objectName: "reportSplitName_" + (index + 1)
                        Layout.row: index + 1
                        Layout.column: 0
                        text: index + 2 === report.splits.length ? qsTr("Split ") + qsTr("Finish")
                                                                : qsTr("Split ") + String(report.splits[index + 1].text)
                    }
                }
                Repeater {
                    model: report.splits.length > 1 ? report.splits.length - 1 : 0
                    delegate: Cell {
                        objectName: "reportSplitTime_" + (index + 1)
                        Layout.row: index + 1
                        Layout.column: 1
                        text: String(report.splits[index + 1].time)
                    }
                }
                Repeater {
                    model: report.splits.length > 1 ? report.splits.length - 1 : 0
                    delegate: Cell {
                        objectName: "reportSplitIncrement_" + (index + 1)
                        Layout.row: index + 1
                        Layout.column: 2
                        text: report.sampleDiffText(index + 1)
                    }
                }
            }

            Label { text: qsTr("Average Ground Contact Time"); style: "title"; Layout.topMargin: Units.dp(8) }
            GridLayout {
                objectName: "reportGct"
                columns: 4
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(2)
                Cell { header: true; text: ""; Layout.preferredWidth: Units.dp(200) }
                Cell { header: true; text: qsTr("Both") }
                Cell { header: true; text: qsTr("Left") }
                Cell { header: true; text: qsTr("Right") }
                Repeater {
                    model: gctRows.model
                    delegate: Cell { Layout.row: index + 1; Layout.column: 0; Layout.preferredWidth: Units.dp(200); text: model.LabelText }
                }
                Repeater {
                    model: gctRows.model
                    delegate: Cell { objectName: "reportGctBoth_" + index; Layout.row: index + 1; Layout.column: 1; text: report.fixed(model.Both) }
                }
                Repeater {
                    model: gctRows.model
                    delegate: Cell { Layout.row: index + 1; Layout.column: 2; text: report.fixed(model.Left) }
                }
                Repeater {
                    model: gctRows.model
                    delegate: Cell { Layout.row: index + 1; Layout.column: 3; text: report.fixed(model.Right) }
                }
            }

            Label { text: qsTr("Frequency"); style: "title"; Layout.topMargin: Units.dp(8) }
            GridLayout {
                objectName: "reportFrequency"
                columns: 3
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(2)
                Cell { header: true; text: ""; Layout.preferredWidth: Units.dp(200) }
                Cell { header: true; text: qsTr("# Steps") }
                Cell { header: true; text: qsTr("Hz") }
                Repeater {
                    model: stepRows.model
                    delegate: Cell { Layout.row: index + 1; Layout.column: 0; Layout.preferredWidth: Units.dp(200); text: model.LabelText }
                }
                Repeater {
                    model: stepRows.model
                    delegate: Cell { objectName: "reportSteps_" + index; Layout.row: index + 1; Layout.column: 1; text: String(model.Steps) }
                }
                Repeater {
                    model: stepRows.model
                    delegate: Cell { objectName: "reportRate_" + index; Layout.row: index + 1; Layout.column: 2; text: report.fixed(model.Rate) }
                }
            }

            Label { text: qsTr("Step Length"); style: "title"; Layout.topMargin: Units.dp(8) }
            GridLayout {
                objectName: "reportStepLength"
                columns: 3
                columnSpacing: Units.dp(24)
                rowSpacing: Units.dp(2)
                Cell { header: true; text: ""; Layout.preferredWidth: Units.dp(200) }
                Cell { header: true; text: qsTr("m") }
                Cell { header: true; text: qsTr("speed") }
                Repeater {
                    model: stepRows.model
                    delegate: Cell { Layout.row: index + 1; Layout.column: 0; Layout.preferredWidth: Units.dp(200); text: model.LabelText }
                }
                Repeater {
                    model: stepRows.model
                    delegate: Cell { objectName: "reportStepLength_" + index; Layout.row: index + 1; Layout.column: 1; text: report.stepLengthText(stepRows.model.get(index)) }
                }
                Repeater {
                    model: stepRows.model
                    delegate: Cell { objectName: "reportSpeed_" + index; Layout.row: index + 1; Layout.column: 2; text: report.stepSpeedText(stepRows.model.get(index)) }
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        spacing: Units.dp(8)
        Button {
            objectName: "reportExportButton"
            text: qsTr("Export")
            elevation: 1
            onClicked: report.exportReport()
        }
        Button {
            objectName: "reportCloseButton"
            text: qsTr("Close")
            elevation: 1
            onClicked: report.close()
        }
    }
}
