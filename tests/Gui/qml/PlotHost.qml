import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "qrc:/qml"

// Stands in for an edition window around the plot page: the names a main window provides
// and a page stack whose first page is the plot page.
Controls.ApplicationWindow {
    id: host
    objectName: "plotHost"
    visible: true
    width: 1280
    height: 860
    title: "Plot page"

    property real dynamicMargin: Units.dp(16)
    property bool expertMode: false

    Snackbar { id: snackbar; objectName: "snackbar" }

    Controls.StackView {
        id: pageStack
        objectName: "pageStack"
        anchors.fill: parent
        initialItem: PlotterController { }
    }
}
