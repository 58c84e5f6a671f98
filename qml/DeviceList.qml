import QtQuick 2.15

// The devices of a measurement page: the online devices, or the devices of the measurement's kit.
DevicesListModifyable {
    id: list

    property string kitID
    property var kit: null
    property var devicesInMeasurement

    signal openPlotterForDevice(string device, bool liveMode)

    isEmbedded: true
    elevation: 0
    showOfflineDevices: false
    onlineCaption: kitInMeasurement ? qsTr("Devices of this measurement") : qsTr("Devices to use in measurement")
    onlineDevicesModel: kit ? kit.getDevicesModel() : devOnlineModel

    onOpenPlotter: openPlotterForDevice(device, liveMode)
    onKitIDChanged: {
        console.log("kit id " + kitID)
        kit = null
        if (kitID !== "" && kitInMeasurement) {
            var found = kitInMeasurementModel.getKitByIdString(kitID)
            if (found && typeof found === "object") {
                kit = found
                console.log("kit devices: " + kit.getDevicesModel().Count)
            }
        }
    }
}
