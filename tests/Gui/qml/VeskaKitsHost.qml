import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Layouts 1.15
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"
import "qrc:/qml/Screens/VESKA"

// Stands in for the activity edition's window around its kit and belt sections: it provides the
// names a main window and the measurement page provide. `section` picks what shows: 0 kits,
// 1 belts, 2 the kits of `activeMeasurement`.
Controls.ApplicationWindow {
    id: host
    objectName: "veskaKitsHost"
    visible: true
    width: 1200
    height: 760
    title: "Activity kits"

    property int section: 0
    property real dynamicMargin: Units.dp(16)
    property bool useCloud: false
    property bool useHTTPS: false
    property string language: "en"
    property bool expertMode: false
    property var activeMeasurement: null
    property Component plotterWindowComponent: Qt.createComponent("qrc:/qml/Screens/VESKA/PlotterWindow.qml")

    Component.onCompleted: {
        if (plotterWindowComponent.status === Component.Error)
            console.warn("Error:", plotterWindowComponent.errorString())
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }
    DialogActiveTask { id: dialogIO }
    DialogFunctionExplanation { id: dialogExplanation }
    Snackbar { id: snackbar; objectName: "snackbar" }
    Controls.StackView { id: pageStack; objectName: "pageStack" }

    StackLayout {
        anchors.fill: parent
        currentIndex: host.section
        KitsTab {}
        HeartRateBelts {}
        KitsList {
            objectName: "measurementKitsList"
            model: kitInMeasurementModel
            isInMeasurement: true
        }
    }
}
