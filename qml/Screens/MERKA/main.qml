import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The raw-data edition's window: measurements and devices (and tests in expert mode) as
// sections, the application dialogs and the window-wide progress. The other editions' windows
// follow its shape.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    title: helper.nameHostSoftware()
    width: Math.max(minimumWidth, Math.min(Units.dp(1280), Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(Units.dp(860), Screen.desktopAvailableHeight - 100))
    minimumWidth: Math.min(Units.dp(1000), Screen.width - 100)
    minimumHeight: Math.min(Units.dp(800), Screen.height - 100)

    theme.primaryColor: "#008CA0"
    theme.accentColor: "#3f535c"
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

    function handleConnection(infoString, value) {
        console.log("Info from notificationHub: " + infoString + " " + value)
        snackbar.open(infoString)
    }

    // 1 ends the task (the dialog closes shortly after); anything else names a running one.
    function handleIO(infoString, value) {
        if (value === 1) {
            dialogIO.taskProgressLabel = infoString
            dialogIO.timedClose(1000)
        } else {
            dialogIO.title = infoString
            dialogIO.show()
        }
    }

    // -2: the run ended with failures (or no sensor was online); -1: a sensor failed or is
    // offline, the others go on; 1: all done.
    function handleUpload(infoString, value, speed) {
        if (value === -2) {
            // Said also when the dialog was closed while the upload went on, unless the
            // operator's own Abort ended it.
            if (dialogIO.hidden && !dialogIO.abortedByOperator)
                dialogIO.show()
            // The title may still name a stage the run never left ("Upload Started").
            dialogIO.title = qsTr("Upload")
            dialogIO.finishedLabelText = qsTr("Failed.")
            dialogIO.taskProgressContent = infoString
            dialogIO.failedClose(2000)
        } else if (value === -1) {
            dialogIO.finishedLabelText = qsTr("Upload incomplete from: ") + "\n" + infoString
        } else if (value === 1) {
            dialogIO.timedClose(2000)
        } else {
            // The first line names the stage; lines after it name sensors that are asked again.
            var lines = infoString.split("\n")
            dialogIO.title = lines.shift()
            lines.push(qsTr("Speed: ") + commonScripts.toFormattedKilobytesString(speed))
            dialogIO.taskProgressContent = lines.join("\n")
            dialogIO.taskProgressValue = Math.floor(value * 100) + "%"
            dialogIO.taskProgressCircle.indeterminate = false
            dialogIO.taskProgressCircle.value = value
        }
    }

    function handleProcess(infoString, value) {
        console.log("progress process: + " + value)
        if (value === 1)
            dialogIO.timedClose(2000)
        else
            dialogIO.title = infoString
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
        notificationHub.progressProcess.connect(handleProcess)
        if (isFirstStart && !Device.isMobile) {
            var once = function() {
                // Also called while the window goes, when the dialog is gone already.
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

        measurementController.reloadStorables()
        devManager.reloadStorables()
        kitModel.reloadStorables()
        commonScripts.warnIfStorageNotWritable(dialogExplanation)

        var components = ["qrc:/qml/Measurements.qml", "qrc:/qml/DevicesListModifyable.qml"]
        var titles = [qsTr("Measurements"), qsTr("Devices")]
        if (expertMode) {
            components.push("qrc:/qml/Screens/Kimto/Tests.qml")
            titles.push(qsTr("Tests"))
        }
        basicComponents = components
        sectionTitles = titles
    }

    // One section: loaded in the background into a scrollable area at least as high as the view.
    component SectionArea: Flickable {
        id: area
        property url source
        property string logPrefix: "(selectedComponent:"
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
            onSourceChanged: console.log(area.logPrefix + " " + source)
        }
        ProgressCircle {
            objectName: "sectionLoading"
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
        actionBar.maxActionCount: mainWindow.drawerActive ? 3 : 4
        actionBar.customContent: Label {
            objectName: "editionTitle"
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            text: helper.nameHostSoftware()
            style: "headline"
            color: "white"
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
                name: qsTr("Session")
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
            logPrefix: "(mainWindow.selectedComponent:"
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
    // A set-up stopped before its sensors recorded, wherever the operator is now.
    Connections {
        target: setupController
        function onMeasurementNotStarted(label, reason) {
            dialogExplanation.title = qsTr("Measurement not started")
            dialogExplanation.explanationText = qsTr("Measurement %1 was not started: %2.").arg(label).arg(reason)
            dialogExplanation.show()
        }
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
                snackbar.open(mainWindow.startedText)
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
    FirstStart {
        id: welcomeDialog
        title: qsTr("Welcome to Corven MERKA")
        bodyText: qsTr("Congratulations on your Corven MERKA installation!\nCorven MERKA lets you capture precise motion data with minimal effort.\n\nFor additional support please contact us through:")
        sampleDataText: qsTr("To quickly have an impression on how Corven MERKA works, we provide sample data  of a short measurement to be imported and visualized. You always can delete this data later on.")
    }

    VersionInfo { id: versionInfo }
    SoftwareUpdater { id: softwareUpdater }
}
