import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// An action bar with five actions and room for three: two buttons, the rest in the overflow
// menu. Beside it, items at the stages of appearing.
Controls.ApplicationWindow {
    id: host
    objectName: "actionBarHost"
    visible: true
    width: 800
    height: 600
    title: "Action bar"

    property string lastTriggered
    property int triggerCount: 0

    header: ActionBar {
        maxActionCount: 3
        actions: [one, two, three, four, five]
    }

    Action { id: one; name: "One"; onTriggered: host.note(name) }
    Action { id: two; name: "Two"; onTriggered: host.note(name) }
    Action { id: three; name: "Three"; onTriggered: host.note(name) }
    Action { id: four; name: "Four"; onTriggered: host.note(name) }
    Action { id: five; name: "Five"; onTriggered: host.note(name) }

    function note(name) {
        lastTriggered = name
        ++triggerCount
    }

    Row {
        spacing: 10
        Rectangle { objectName: "atRest"; width: 40; height: 40; color: "green" }
        // Where a scale-in was seen to rest on a loaded machine.
        Rectangle { objectName: "hairShort"; width: 40; height: 40; color: "green"; scale: 0.99999999999980593 }
        Rectangle { objectName: "fadingIn"; width: 40; height: 40; color: "green"; opacity: 0.5 }
        Item {
            width: 40
            height: 40
            scale: 0.9
            Rectangle { objectName: "growingIn"; anchors.fill: parent; color: "green" }
        }
        Rectangle { objectName: "hidden"; width: 40; height: 40; color: "green"; visible: false }
    }
}
