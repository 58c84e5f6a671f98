import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The activity edition's window: sections for measurements, kits and heart-rate belts (with
// devices and tests in expert mode), the application dialogs and the window-wide progress.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    width: Math.max(minimumWidth, Math.min(Units.dp(1280), Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(Units.dp(860), Screen.desktopAvailableHeight - 100))
    minimumWidth: Math.min(Units.dp(1000), Screen.width - 100)
    minimumHeight: Math.min(Units.dp(800), Screen.height - 100)

    theme.primaryColor: "#424756"
    theme.accentColor: "#4d784e"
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
    // The dashboard window of a kit (PlotterWindow.qml), made once; the kit lists create it.
    property var plotterWindowComponent: null
    readonly property bool drawerActive: mainPage.width < Units.dp(500)

    function handleConnection(infoString, value) {
        console.log("Info from notificationHub: " + infoString + " " + value)
        showMessage(infoString)
    }

    // Messages wait while an upload failure is shown, so that it stays long enough to be read.
    property var waitingMessages: []
    function showMessage(text) {
        if (failureHold.running) {
            waitingMessages.push(text)
            return
        }
        snackbar.duration = 2000
        snackbar.open(text)
    }
    // A sensor's upload ended without its data while no measurement page follows the uploads
    // (it was left, or another session was chosen): said once in the snackbar.
    function handleUpload(infoString, value, speed) {
        if (value !== -1)
            return
        var page = pageStack.currentItem
        if (page && page.objectName === "measurementDetails")
            return
        var text = failureHold.running && snackbar.opened ? snackbar.text + "\n" + infoString : infoString
        snackbar.duration = failureHold.interval
        snackbar.open(text)
        failureHold.restart()
    }
    Timer {
        id: failureHold
        interval: 6000
        // The latest waiting message is the one still true (connections come and go).
        onTriggered: {
            snackbar.duration = 2000
            if (mainWindow.waitingMessages.length === 0)
                return
            var waiting = mainWindow.waitingMessages
            mainWindow.waitingMessages = []
            snackbar.open(waiting[waiting.length - 1])
        }
    }

    function handleIO(infoString, value) {
        if (value === 1) {
            dialogIO.taskProgressLabel = infoString
            dialogIO.timedClose(1000)
        } else {
            dialogIO.title = infoString
            dialogIO.show()
        }
    }

    function connectIO() {
        notificationHub.progressIO.connect(handleIO)
    }

    function selectSection(index) {
        selectedComponent = basicComponents[index]
        navDrawer.close()
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }

    Component.onCompleted: {
        commonScripts.createSplashScreen(mainWindow)
        commonScripts.createVirtualKeyboard(mainWindow)
        notificationHub.progressConnection.connect(handleConnection)
        notificationHub.progressUpload.connect(handleUpload)
        if (isFirstStart) {
            var once = function() {
                // Also called while the window is torn down: the dialog is gone then, and
                // there is nothing left to connect.
                if (!welcomeDialog)
                    return
                welcomeDialog.closed.disconnect(once)
                connectIO()
            }
            welcomeDialog.closed.connect(once)
            welcomeDialog.show()
        } else {
            connectIO()
        }
        Units.multiplier = helper.getScalingFactor() * commonScripts.getDeviceDpiMul()
        useCloud = String(helper.getSetting("CloudSync/Enabled")) !== "false"
        useHTTPS = String(helper.getSetting("CloudSync/UseHTTPS")) !== "false"
        expertMode = String(helper.getSetting("ExpertMode")) === "true"
        language = String(helper.getSetting("Gui/GuiLanguage"))

        // Belts first: kits add the belts they hold while they load.
        hrBeltModel.reloadStorables()
        measurementController.reloadStorables()
        devManager.reloadStorables()
        kitModel.reloadStorables()
        commonScripts.warnIfStorageNotWritable(dialogExplanation)

        var components = ["qrc:/qml/Screens/VESKA/Measurements.qml", "qrc:/qml/Screens/VESKA/KitsTab.qml",
                          "qrc:/qml/Screens/VESKA/HeartRateBelts.qml"]
        var titles = [qsTr("Measurements"), qsTr("Kits"), qsTr("Heart Rate Belts")]
        if (expertMode) {
            components.push("qrc:/qml/DevicesListModifyable.qml", "qrc:/qml/Screens/Kimto/Tests.qml")
            titles.push(qsTr("Devices"), qsTr("Tests"))
        }
        basicComponents = components
        sectionTitles = titles

        var dashboard = Qt.createComponent("PlotterWindow.qml")
        if (dashboard.status === Component.Error)
            console.log("Error:" + dashboard.errorString())
        else
            plotterWindowComponent = dashboard
    }

    // One section: loaded in the background into a scrollable area at least as high as the view.
    component SectionArea: Flickable {
        id: area
        property url source
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, loader.item ? loader.item.implicitHeight + Units.dp(40) : 0)
        boundsBehavior: Flickable.StopAtBounds

        Loader {
            id: loader
            objectName: "sectionLoader"
            width: area.width
            height: area.contentHeight
            asynchronous: true
            source: area.source
            onSourceChanged: console.log("source changed to " + source)
        }
        ProgressCircle {
            anchors.centerIn: parent
            visible: loader.status === Loader.Loading
        }
        Scrollbar { flickableItem: area }
    }

    initialPage: TabbedPage {
        id: mainPage
        objectName: "mainPage"
        title: helper.nameHostSoftware()
        backAction: navDrawer.action
        actionBar.maxActionCount: mainWindow.drawerActive ? 1 : 5
        actionBar.customContent: Row {
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            spacing: Units.dp(12)
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(30)
                height: Units.dp(30)
                source: "qrc:/qml/images/imagelogo_100.png"
                fillMode: Image.PreserveAspectFit
                smooth: true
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
                name: qsTr("Profile")
                iconName: "account/settings"
                onTriggered: sessionChooser.show()
            },
            Action {
                name: qsTr("Settings")
                iconName: "action/settings"
                onTriggered: dialogSettings.show()
            },
            Action {
                name: qsTr("Version Info")
                iconName: "action/info_outline"
                onTriggered: versionInfo.show()
            },
            Action {
                name: qsTr("Updates")
                iconName: "notification/system_update"
                onTriggered: softwareUpdater.show()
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
            visible: mainWindow.drawerActive
            source: visible ? mainWindow.selectedComponent : ""
        }
    }

    NavigationDrawer {
        id: navDrawer
        objectName: "navDrawer"
        enabled: mainWindow.drawerActive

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

    DialogActiveTask {
        id: dialogIO
        showActions: false
        indeterminate: true
    }
    // A start is told once its set-up has succeeded; a refused or failed one is not.
    property string startedText: ""
    function announceWhenStarted(text) {
        startedText = text
    }
    Connections {
        target: setupController
        function onSetupDone() {
            if (mainWindow.startedText !== "")
                mainWindow.showMessage(mainWindow.startedText)
            mainWindow.startedText = ""
        }
        function onSetupFailed() {
            mainWindow.startedText = ""
        }
    }
    Snackbar { id: snackbar; objectName: "snackbar" }
    DialogFunctionExplanation { id: dialogExplanation }
    DialogSettings { id: dialogSettings }
    SessionChooser { id: sessionChooser }
    DialogSynchronization { id: synchronizationDialog }
    FirstStart { id: welcomeDialog }

    VersionInfo { id: versionInfo }
    SoftwareUpdater { id: softwareUpdater }
}
