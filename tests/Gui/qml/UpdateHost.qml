import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"

// Stands in for an edition window that holds the update and version dialogs.
Controls.ApplicationWindow {
    id: host
    objectName: "updateHost"
    visible: true
    width: 1000
    height: 800
    title: "Update dialogs"

    property real dynamicMargin: Units.dp(16)
    property bool expertMode: false

    SoftwareUpdater { id: softwareUpdater }
    VersionInfo { id: versionInfo }
}
