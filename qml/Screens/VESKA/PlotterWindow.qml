import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import VeskaKitAttributeEnum 1.0
import "qrc:/qml/Dialogs"

// The result window of one kit of one measurement: dashboard and detailed data.
ApplicationWindow {
    id: plotterWindow
    objectName: "plotterWindow"

    property var measurementObj: null
    property string selectedKitID
    property string deviceSerial
    property var plotterControllers: []
    readonly property alias dialogExplanationDashboard: dialogExplanationDashboard

    // A plot page of this window gets the kit, its name and the measurement.
    function registerPlotterController(controller) {
        if (!measurementObj)
            return
        var list = plotterControllers
        list.push(controller)
        plotterControllers = list
        var kitName = kitInMeasurementModel.getKitAttributeQML(selectedKitID, VeskaKitAttribute.ATTR_KIT_NAME)
        for (var i = 0; i < list.length; ++i) {
            list[i].selectedKitID = selectedKitID
            // The plot page shows the name in its sidebar's kit field.
            if (list[i].sidebarKitName !== null && typeof list[i].sidebarKitName === "object")
                list[i].sidebarKitName.text = kitName
            else
                list[i].sidebarKitName = kitName
            list[i].measurementObj = measurementObj
        }
    }

    onSelectedKitIDChanged: deviceSerial = kitInMeasurementModel.getKitAttributeQML(selectedKitID,
                                                                                  VeskaKitAttribute.ATTR_HIP_SERIAL)

    // The measurement and its kit belong to the session being left: the window goes with them,
    // before the rescan frees them under its pages.
    Connections {
        target: measurementController
        function onSessionLeaving() {
            plotterWindow.close()
            plotterWindow.destroy()
        }
    }

    visible: false
    width: 1280
    height: 800
    minimumWidth: 800
    minimumHeight: 600
    title: helper.nameHostSoftware() + " " + qsTr("Visualization")
    // The window's palette becomes the theme of every window: the main window's colours,
    // so the tab texts stay white on the dark tab bar here and there.
    theme.primaryColor: "#424756"
    theme.accentColor: "#4d784e"
    theme.tabHighlightColor: "white"

    initialPage: TabbedPage {
        id: tabbedPage
        objectName: "plotterWindowPage"
        title: ""
        actionBar.customContent: Row {
            spacing: Units.dp(12)
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/qml/images/imagelogo_100.png"
                width: Units.dp(30)
                height: Units.dp(30)
                sourceSize.width: Units.dp(30)
                sourceSize.height: Units.dp(30)
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: helper.nameHostSoftware() + " " + qsTr("Visualization")
                style: "headline"
                color: "white"
            }
        }

        Tab {
            objectName: "dashboardTab"
            title: qsTr("Dashboard")
            sourceComponent: Component {
                Dashboard {
                    id: dashboardPage
                    deviceSerial: plotterWindow.deviceSerial
                    Component.onCompleted: plotterWindow.registerPlotterController(dashboardPage)
                }
            }
        }
        Tab {
            objectName: "detailTab"
            title: qsTr("Detailed Data")
            sourceComponent: Component {
                DetailDataPlot {
                    id: detailPage
                    deviceSerial: plotterWindow.deviceSerial
                    Component.onCompleted: plotterWindow.registerPlotterController(detailPage)
                    onProcessingRefused: windowSnackbar.open(text)
                }
            }
        }
    }

    // A mark that was not stored, or a refused save of the measurement's track lists.
    Connections {
        target: plotterWindow.measurementObj
        function onTrackDataNotSaved(message) { windowSnackbar.open(message) }
    }

    DialogFunctionExplanation {
        id: dialogExplanationDashboard
        objectName: "dialogExplanationDashboard"
    }

    Snackbar {
        id: windowSnackbar
        objectName: "plotterWindowSnackbar"
        duration: 8000
    }
}
