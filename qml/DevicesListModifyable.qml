import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "Components"
import "Dialogs"

// Online and offline devices in two folding sections.
Card {
    id: card

    property bool isEmbedded: false
    property bool kitInMeasurement: false
    property bool showOnlineDevices: true
    property bool showOfflineDevices: true
    property bool onlineExpandable: true
    property bool offlineExpandable: true
    property string onlineCaption: qsTr("Online Devices")
    property string offlineCaption: qsTr("Offline Devices")
    property var onlineDevicesModel: devOnlineModel
    readonly property alias calibrationDialog: dialogCalibration

    signal openPlotter(string device, bool liveMode)

    elevation: 1
    padding: Units.dp(8)
    anchors.leftMargin: isEmbedded ? 0 : dynamicMargin
    anchors.rightMargin: isEmbedded ? 0 : dynamicMargin
    implicitHeight: Math.min(parent ? parent.height : Number.POSITIVE_INFINITY,
                             (showOnlineDevices ? onlineSection.height : 0)
                             + (showOfflineDevices ? offlineSection.height : 0) + topPadding + bottomPadding)

    Column {
        anchors.fill: parent

        MenuCollapser {
            id: onlineSection
            objectName: "onlineSection"
            width: parent.width
            visible: card.showOnlineDevices
            showHeader: card.onlineExpandable
            title: card.onlineCaption
            expandedHeight: (onlineList.count > 0 ? onlineList.contentHeight : emptyRow.height) + Units.dp(10)

            ListView {
                id: onlineList
                objectName: "onlineDeviceList"
                anchors.fill: parent
                spacing: Units.dp(10)
                clip: true
                model: card.onlineDevicesModel
                delegate: DeviceListDelegate {
                    width: onlineList.width
                    inKit: card.kitInMeasurement
                    calibrationDialog: dialogCalibration
                    onEyeIconClicked: {
                        console.log("now open plotter for device " + Name)
                        card.openPlotter(Name, liveMode)
                    }
                }
                Scrollbar { flickableItem: onlineList }
            }
            Row {
                id: emptyRow
                objectName: "noDevicesRow"
                visible: onlineList.count === 0
                spacing: Units.dp(8)
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("No connected devices")
                }
                IconButton {
                    objectName: "noDevicesInfo"
                    iconName: "action/info"
                    onClicked: {
                        dialogExplanation.title = qsTr("No connected devices")
                        dialogExplanation.explanationText = qsTr("Please connect devices to view them in this list")
                        dialogExplanation.show()
                    }
                }
            }
        }

        MenuCollapser {
            id: offlineSection
            objectName: "offlineSection"
            width: parent.width
            visible: card.showOfflineDevices
            showHeader: card.offlineExpandable
            title: card.offlineCaption
            expandedHeight: offlineList.contentHeight + Units.dp(10)

            ListView {
                id: offlineList
                objectName: "offlineDeviceList"
                anchors.fill: parent
                spacing: Units.dp(10)
                clip: true
                model: card.showOfflineDevices ? devOfflineModel : null
                delegate: DeviceListDelegate {
                    width: offlineList.width
                    calibrationDialog: dialogCalibration
                }
                Scrollbar { flickableItem: offlineList }
            }
        }
    }

    DialogCalibration {
        id: dialogCalibration
    }
}
