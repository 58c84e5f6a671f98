import QtQuick 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import ProcessorEnum 1.0

// The processing choices of the edition; relies on activeMeasurement and dialogIO.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "processorChooser"

    readonly property var choices: {
        if (selectedApp === 0)
            return [{ text: "StrideLength", ids: [Processors.KStrideLength] },
                    { text: "Goniometry", ids: [Processors.KGonioMetry] },
                    { text: "Madgwick Quaternions", ids: [Processors.KQuaternionProcessorMadgwick] },
                    { text: "Mahony Quaternions", ids: [Processors.KQuaternionProcessorMahony] },
                    { text: "Accelerometer EarthReferenced", ids: [Processors.KAccelerometerEarthReferenced] },
                    { text: "Magnetometer Compensation", ids: [Processors.KMagnetoCompensationProcessor] }]
        if (selectedApp === 2)
            return [{ text: "Deca Position", ids: [Processors.KDecaProcessor] },
                    { text: "Deca Speed", ids: [Processors.KDecaSpeed] },
                    { text: "Detect Sprints", ids: [Processors.KSprintsDetection] },
                    { text: "Ball detection", ids: [Processors.KFootball] }]
        return []
    }

    title: qsTr("Available Processors")
    minimumWidth: Units.dp(600)
    minimumHeight: parent ? parent.height / 2 : 0
    negativeButtonText: ""
    positiveButtonText: qsTr("Close")

    Repeater {
        model: dialog.choices
        ListItem.Standard {
            objectName: "processorChoice_" + index
            width: dialog.columnWidth
            text: modelData.text
            onClicked: {
                for (var i = 0; i < modelData.ids.length; ++i) {
                    processorController.addProcessingToQueueQml(activeMeasurement.MeasurementIdString, "0",
                                                                String(modelData.ids[i]), false)
                    dialogIO.show()
                }
            }
        }
    }
}
