import QtQuick 2.15
import QtLocation 5.15
import QtPositioning 5.15
import QtQuick.Extras 1.4
import Material 0.3
import "qrc:/qml"

// The cardio edition's current state: where the wearer is, and a gauge. The map draws only its
// own items (no tile server is ever asked), centred on every new position of the host.
Page {
    id: page
    objectName: "currentStatePage"

    readonly property var __shirt: typeof cardioShirt !== "undefined" ? cardioShirt : null
    property var measurementObj: __shirt ? __shirt.Measurement : null
    property string mobileDeviceSerial: "unset"

    title: qsTr("Current State")

    onMeasurementObjChanged: if (measurementObj) mobileDeviceSerial = helper.getMobileDeviceSerialString()

    Scripts { id: commonScripts }

    Grid {
        anchors.fill: parent
        anchors.margins: Units.dp(16)
        columns: 2
        spacing: Units.dp(16)
        readonly property real cellWidth: (width - spacing) / 2

        Rectangle {
            width: parent.cellWidth
            height: parent.height
            border.color: "green"
            border.width: Units.dp(12)
            color: "#EEF5EE"

            Map {
                id: map
                objectName: "currentStateMap"
                anchors.fill: parent
                anchors.margins: parent.border.width
                plugin: Plugin { name: "itemsoverlay" }
                zoomLevel: 14
                color: "transparent"

                MapQuickItem {
                    id: marker
                    objectName: "positionMarker"
                    visible: positionSource.position.coordinate.isValid
                    coordinate: positionSource.position.coordinate
                    anchorPoint.x: dot.width / 2
                    anchorPoint.y: dot.height / 2
                    sourceItem: Rectangle {
                        id: dot
                        width: Units.dp(16)
                        height: width
                        radius: width / 2
                        color: "#016ecb"
                        border.color: "white"
                        border.width: Units.dp(2)
                    }
                }
            }
            Label {
                objectName: "positionText"
                anchors.centerIn: parent
                visible: !marker.visible
                text: qsTr("No position yet.")
                color: "#AAAAAA"
            }
            PositionSource {
                id: positionSource
                active: valid
                onPositionChanged: if (position.coordinate.isValid) map.center = position.coordinate
            }
        }

        Rectangle {
            width: parent.cellWidth
            height: parent.height
            border.color: "blue"
            border.width: Units.dp(2)

            CircularGauge {
                objectName: "currentStateGauge"
                anchors.centerIn: parent
                width: Math.min(parent.width, parent.height) - Units.dp(32)
                height: width
            }
        }
    }
}
