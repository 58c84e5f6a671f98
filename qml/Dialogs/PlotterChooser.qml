import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// Lists the catalogue entries the page's measurement can show; a click adds a plot of that
// kind for the device chosen in the menu. The dialog stays open for more choices.
Dialog {
    id: chooser

    property var plottermodel: null
    property var devicesModel: null
    property var measurementObj: null

    signal addPlotter(var itemEntry, int index)

    title: qsTr("Available Plotters")
    minimumWidth: Units.dp(460)
    minimumHeight: parent ? parent.height / 2 : 0
    negativeButtonText: ""
    positiveButtonText: qsTr("Done")

    function __serials() {
        if (!devicesModel || typeof devicesModel.getSerials !== "function")
            return []
        return devicesModel.getSerials()
    }

    onMeasurementObjChanged: {
        if (!measurementObj || selectedApp !== 0)
            return
        var kitId = measurementObj.getFirstKitIdInMeasurementString()
        var kit = kitId !== "" ? kitInMeasurementModel.getKitByIdString(kitId) : null
        devicesModel = kit && typeof kit.getDevicesModel === "function" ? kit.getDevicesModel() : null
        deviceMenu.selectedIndex = devicesModel ? 0 : -1
    }

    Row {
        spacing: Units.dp(8)
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Device:")
        }
        MenuField {
            id: deviceMenu
            objectName: "chooserDeviceMenu"
            width: Units.dp(200)
            model: chooser.devicesModel
            textRole: "DeviceLabel"
            valueRole: "Name"
        }
    }

    Flow {
        width: parent.width
        spacing: Units.dp(8)
        Repeater {
            model: chooser.plottermodel
            delegate: Rectangle {
                objectName: "chooserCard_" + model.plotId
                visible: model.showInSelection
                width: Units.dp(200)
                height: Units.dp(50)
                radius: Units.dp(2)
                border.color: "#e0e0e0"
                color: cardMouse.containsMouse ? Theme.backgroundColor : "white"
                Label {
                    anchors.centerIn: parent
                    width: Units.dp(150)
                    text: model.name
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    textFormat: Text.PlainText
                }
                MouseArea {
                    id: cardMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        var serials = chooser.__serials()
                        chooser.addPlotter({
                            name: model.name, deviceSerials: serials, selectedDevice: Math.max(0, deviceMenu.selectedIndex),
                            deviceLabel: deviceMenu.selectedText, plotId: model.plotId, plotterType: model.plotterType,
                            processorIds: model.processorIds, outputTracks: model.outputTracks,
                            qmlFileName: model.qmlFileName
                        }, index)
                    }
                }
            }
        }
    }
}
