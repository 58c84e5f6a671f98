import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The cardio edition's window: the live page of the sensor shirt with start, stop and export in
// the action bar; in expert mode as a section, beside the current-state page.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    width: Math.max(minimumWidth, Math.min(Units.dp(1280), Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(Units.dp(860), Screen.desktopAvailableHeight - 100))
    minimumWidth: Math.min(Units.dp(1000), Screen.width - 100)
    minimumHeight: Math.min(Units.dp(800), Screen.height - 100)

    theme.primaryColor: "#016ecb"
    theme.accentColor: "#00caac"
    theme.tabHighlightColor: "white"

    property bool expertMode: false
    property string language: "en"
    property bool useCloud: false
    property bool useHTTPS: false
    property var basicComponents: []
    property var sectionTitles: []
    property url selectedComponent: basicComponents.length > 0 ? basicComponents[0] : ""
    property real maxWidth: Units.dp(1000)
    property real dynamicMargin: width < maxWidth ? 0 : (width - maxWidth) / 2
    readonly property bool drawerActive: mainPage.width < Units.dp(500)
    property bool __started: false

    signal startRecording()
    signal stopRecording()
    signal exportMeasurement()

    function selectSection(index) {
        selectedComponent = basicComponents[index]
        navDrawer.close()
    }

    // Switched on at run time, only the live page comes as a section until the next start.
    onExpertModeChanged: {
        if (!__started)
            return
        basicComponents = expertMode ? ["qrc:/qml/Screens/VORDANE/MeasurementDetails.qml"] : []
        sectionTitles = expertMode ? ["Measurement"] : []
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }

    Component.onCompleted: {
        Units.multiplier = helper.getScalingFactor() * commonScripts.getDeviceDpiMul()
        expertMode = String(helper.getSetting("ExpertMode")) === "true"
        useCloud = String(helper.getSetting("CloudSync/Enabled")) !== "false"
        useHTTPS = String(helper.getSetting("CloudSync/UseHTTPS")) !== "false"
        language = String(helper.getSetting("Gui/GuiLanguage"))
        devManager.reloadStorables()
        hrBeltModel.reloadStorables()
        kitModel.reloadStorables()
        commonScripts.warnIfStorageNotWritable(dialogExplanation)
        if (expertMode) {
            basicComponents = ["qrc:/qml/Screens/VORDANE/MeasurementDetails.qml",
                               "qrc:/qml/Screens/VORDANE/ShowCurrentState.qml"]
            sectionTitles = ["Measurement", "CurrentState"]
        }
        __started = true
    }

    // One section: loaded in the background into an area as high as the view.
    component SectionArea: Item {
        id: area
        property url source
        clip: true

        Loader {
            id: loader
            objectName: "sectionLoader"
            anchors.fill: parent
            // Built at once: an asynchronous build of the plot and map pages stalled part-way
            // where the window rendered no new frames.
            asynchronous: false
            source: area.source
            onSourceChanged: console.log("(selectedComponent:" + source)
        }
        ProgressCircle {
            objectName: "sectionLoading"
            anchors.centerIn: parent
            visible: loader.status === Loader.Loading
        }
    }

    initialPage: TabbedPage {
        id: mainPage
        objectName: "mainPage"
        backAction: navDrawer.action
        actionBar.maxActionCount: mainWindow.drawerActive ? 1 : 5
        actionBar.customContent: Row {
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            spacing: Units.dp(12)
            Image {
                objectName: "editionBanner"
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(155)
                height: Units.dp(30)
                source: "qrc:/qml/Screens/VORDANE/banner.png"
                fillMode: Image.PreserveAspectFit
                mipmap: true
            }
            Label {
                objectName: "editionTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: helper.nameHostSoftware()
                style: "headline"
                color: "white"
            }
        }

        actions: [
            Action {
                name: qsTr("Synchronization")
                iconName: cloudSync.online ? "file/cloud_queue" : "file/cloud_off"
                visible: mainWindow.useCloud
                enabled: cloudSync.online
                onTriggered: synchronizationDialog.show()
            },
            Action {
                name: qsTr("Start")
                iconName: "av/play_circle_outline"
                onTriggered: mainWindow.startRecording()
            },
            Action {
                name: qsTr("Stop")
                iconName: "av/stop_circle_outline"
                onTriggered: mainWindow.stopRecording()
            },
            Action {
                name: qsTr("Export")
                iconName: "action/assignment"
                onTriggered: mainWindow.exportMeasurement()
            },
            Action {
                name: qsTr("Session")
                iconName: "account/settings"
                onTriggered: sessionChooser.show()
            },
            Action {
                name: qsTr("Settings")
                iconName: "action/settings"
                onTriggered: dialogSettings.show()
            }
        ]

        Repeater {
            model: mainWindow.drawerActive ? [] : mainWindow.sectionTitles
            Tab {
                id: sectionTab
                title: modelData
                readonly property url sectionSource: mainWindow.basicComponents[index]
                sourceComponent: Component {
                    SectionArea { source: sectionTab.sectionSource }
                }
            }
        }

        SectionArea {
            objectName: "drawerSection"
            anchors.fill: parent
            visible: mainWindow.drawerActive && mainWindow.expertMode
            source: visible ? mainWindow.selectedComponent : ""
        }

        // Without expert mode the live page is the window's only content.
        Loader {
            objectName: "operatorPage"
            anchors.fill: parent
            active: !mainWindow.expertMode
            visible: active
            source: "qrc:/qml/Screens/VORDANE/MeasurementDetails.qml"
        }
    }

    NavigationDrawer {
        id: navDrawer
        objectName: "navDrawer"
        enabled: mainWindow.drawerActive && mainWindow.sectionTitles.length > 0

        Column {
            width: parent.width
            Repeater {
                model: mainWindow.sectionTitles
                ListItem.Standard {
                    objectName: "drawerItem_" + modelData
                    text: modelData
                    selected: String(mainWindow.selectedComponent) === String(mainWindow.basicComponents[index])
                    onClicked: mainWindow.selectSection(index)
                }
            }
        }
    }

    Snackbar { id: snackbar; objectName: "snackbar" }
    DialogFunctionExplanation { id: dialogExplanation }
    DialogSynchronization { id: synchronizationDialog }
    SessionChooser { id: sessionChooser }
    DialogSettings { id: dialogSettings }
}
