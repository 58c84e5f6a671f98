import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// Hours and minutes on two wheels (with an AM/PM wheel unless prefer24Hour).
// reset() shows `defaultTime`; getCurrentTime() gives defaultTime's day at the chosen
// time with zero seconds.
Item {
    id: picker

    property date defaultTime: new Date()
    property bool prefer24Hour: true
    readonly property int hours: prefer24Hour ? hourWheel.currentIndex
                                              : (hourWheel.currentIndex + 1) % 12 + (meridiemWheel.currentIndex === 1 ? 12 : 0)
    readonly property int minutes: minuteWheel.currentIndex

    implicitWidth: Units.dp(280)
    implicitHeight: header.height + Units.dp(200)

    function reset() {
        var h = defaultTime.getHours()
        show(hourWheel, prefer24Hour ? h : (h + 11) % 12)
        if (!prefer24Hour)
            show(meridiemWheel, h >= 12 ? 1 : 0)
        show(minuteWheel, defaultTime.getMinutes())
    }

    function show(wheel, index) {
        wheel.currentIndex = index
        wheel.positionViewAtIndex(index, Controls.Tumbler.Center)
    }

    function getCurrentTime() {
        var d = new Date(defaultTime.getTime())
        d.setHours(hours, minutes, 0, 0)
        return d
    }

    function pad(n) {
        return n < 10 ? "0" + n : "" + n
    }

    Component.onCompleted: reset()

    Rectangle {
        id: header
        width: parent.width
        height: Units.dp(88)
        color: Theme.accentColor

        Label {
            objectName: "timePickerSelected"
            anchors.centerIn: parent
            text: picker.prefer24Hour
                  ? picker.pad(picker.hours) + ":" + picker.pad(picker.minutes)
                  : ((picker.hours + 11) % 12 + 1) + ":" + picker.pad(picker.minutes)
                    + (picker.hours >= 12 ? " PM" : " AM")
            style: "display1"
            color: "white"
        }
    }

    Row {
        anchors.top: header.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: Units.dp(200)

        Controls.Tumbler {
            id: hourWheel
            objectName: "hourWheel"
            height: parent.height
            width: Units.dp(72)
            model: picker.prefer24Hour ? 24 : 12
            visibleItemCount: 5
            delegate: Label {
                text: picker.prefer24Hour ? picker.pad(modelData) : modelData + 1
                style: "title"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(Controls.Tumbler.displacement) / 3
            }
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: ":"
            style: "title"
        }
        Controls.Tumbler {
            id: minuteWheel
            objectName: "minuteWheel"
            height: parent.height
            width: Units.dp(72)
            model: 60
            visibleItemCount: 5
            delegate: Label {
                text: picker.pad(modelData)
                style: "title"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(Controls.Tumbler.displacement) / 3
            }
        }
        Controls.Tumbler {
            id: meridiemWheel
            visible: !picker.prefer24Hour
            height: parent.height
            width: Units.dp(64)
            model: ["AM", "PM"]
            wrap: false
            visibleItemCount: 5
            delegate: Label {
                text: modelData
                style: "subheading"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(Controls.Tumbler.displacement) / 3
            }
        }
    }
}
