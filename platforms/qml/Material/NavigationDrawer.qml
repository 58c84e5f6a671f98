import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// A panel that slides in from the left. A page shows it through `action` (set as the
// page's backAction); while not enabled it cannot be opened.
Controls.Drawer {
    id: drawer

    readonly property bool showing: visible
    readonly property Action action: Action {
        name: qsTr("Navigation")
        iconName: "navigation/menu"
        visible: drawer.enabled
        onTriggered: drawer.toggle()
    }

    function toggle() {
        if (visible)
            close()
        else if (enabled)
            open()
    }

    edge: Qt.LeftEdge
    width: parent ? Math.min(parent.width - Units.dp(56), Units.dp(320)) : Units.dp(320)
    height: parent ? parent.height : implicitHeight
    interactive: enabled
    onEnabledChanged: if (!enabled) close()
}
