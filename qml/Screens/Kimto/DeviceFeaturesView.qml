import QtQuick 2.15
import Material 0.3

// One online sensor's 32 feature bits as a column of boxes (delegate of devOnlineModel).
// A click writes the bit and stores the settings, then the box follows the state the sensor
// reports when it is read again.
Column {
    id: column
    objectName: "featureColumn_" + Name

    readonly property string deviceName: Name
    readonly property var features: DeviceFeatures

    function bitSet(index) {
        return (Number(column.features) & (1 << index)) !== 0
    }

    width: Units.dp(25)

    Repeater {
        model: 32
        Item {
            width: Units.dp(25)
            height: Units.dp(20)
            clip: true

            CheckBox {
                id: box
                objectName: "featureBox_" + column.deviceName + "_" + index
                anchors.centerIn: parent
                // The control's own size is far above a 20-unit cell.
                scale: Math.min(1, parent.height / Math.max(1, implicitHeight) * 1.6)
                padding: 0
                checked: column.bitSet(index)
                onClicked: {
                    setupController.setDeviceFeature(column.deviceName, index, checked)
                    setupController.storeSettings(column.deviceName)
                    checked = Qt.binding(function() { return column.bitSet(index) })
                    setupController.requestDeviceStateQml(column.deviceName)
                }
            }
        }
    }
}
