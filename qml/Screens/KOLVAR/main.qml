import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The football edition's window: measurements, UWB roles, devices, tests and the event log,
// the application dialogs and the window-wide progress of uploads, processing and file work.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    title: helper.nameHostSoftware()
    width: Math.max(minimumWidth, Math.min(Units.dp(1280), Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(Units.dp(860), Screen.desktopAvailableHeight - 100))
    minimumWidth: Math.min(Units.dp(900), Screen.width - 100)
    minimumHeight: Math.min(Units.dp(700), Screen.height - 100)

    theme.primaryColor: "blue"
    theme.accentColor: "red"
    theme.tabHighlightColor: "white"

    property bool expertMode: false
    property string language: "en"
    property bool useCloud: false
    property bool useHTTPS: false
    // The players' and locations' pages need UWB place and player kits, which the back end
    // does not hold; the edition shows the pages it can serve.
    property var basicComponents: ["qrc:/qml/Measurements.qml", "qrc:/qml/Screens/KOLVAR/Ulvera.qml",
                                   "qrc:/qml/DevicesListModifyable.qml", "qrc:/qml/Screens/Kimto/Tests.qml",
                                   "qrc:/qml/Screens/Kimto/EventLog.qml"]
    property var sectionTitles: ["Measurements", "Roles", "Devices", "Tests", "Event Log"]
    property url selectedComponent: basicComponents[0]
    property real maxWidth: Units.dp(800)
    property real dynamicMargin: width < maxWidth ? 0 : (width - maxWidth) / 2
    // Before the page is laid out its width is 0: that is no narrow window, so the first
    // section is not built once for the drawer and again for its tab.
    readonly property bool drawerActive: mainPage.width > 0 && mainPage.width < Units.dp(500)

    function updateProgressConnection(InfoString, ProgressNumber) {
        console.log("Info from notificationHub: " + InfoString + " " + ProgressNumber)
        snackbar.open(InfoString)
    }

    function updateProgressIO(InfoString, ProgressNumber) {
        if (ProgressNumber === 1) {
            // The finished state writes its label: the text goes there, not over it.
            dialogIO.finishedLabelText = InfoString
            dialogIO.timedClose(1000)
        } else {
            dialogIO.title = InfoString
            dialogIO.show()
        }
    }

    function updateProgressUpload(InfoString, ProgressNumber, speed) {
        if (ProgressNumber === -2) {
            // Said also when the dialog was closed while the upload went on, unless the
            // operator's own Abort ended it.
            if (dialogIO.hidden && !dialogIO.abortedByOperator)
                dialogIO.show()
            // The title may still name a stage the run never left ("Upload Started").
            dialogIO.title = qsTr("Upload")
            dialogIO.finishedLabelText = qsTr("Failed.")
            dialogIO.taskProgressContent = InfoString
            dialogIO.failedClose(2000)
        } else if (ProgressNumber === -1) {
            dialogIO.finishedLabelText = qsTr("Upload incomplete from: ") + "\n" + InfoString
        } else if (ProgressNumber === 1) {
            dialogIO.timedClose(2000)
        } else {
            if (!dialogIO.visible)
                dialogIO.show()
            // The first line names the stage; lines after it name sensors that are asked again.
            var lines = InfoString.split("\n")
            dialogIO.title = lines.shift()
            lines.push(qsTr("Speed: ") + commonScripts.toFormattedKilobytesString(speed))
            dialogIO.taskProgressContent = lines.join("\n")
            dialogIO.taskProgressValue = Math.floor(ProgressNumber * 100) + "%"
            dialogIO.taskProgressCircle.indeterminate = false
            dialogIO.taskProgressCircle.value = ProgressNumber
        }
    }

    function updateProgressProcess(InfoString, ProgressNumber) {
        console.log("progress process: + " + ProgressNumber)
        if (ProgressNumber === 1)
            dialogIO.timedClose(2000)
        else
            dialogIO.title = InfoString
    }

    function selectSection(index) {
        selectedComponent = basicComponents[index]
        navDrawer.close()
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }

    Component.onCompleted: {
        commonScripts.createSplashScreen(mainWindow)
        commonScripts.createVirtualKeyboard(mainWindow)
        notificationHub.progressConnection.connect(updateProgressConnection)
        notificationHub.progressIO.connect(updateProgressIO)
        notificationHub.progressUpload.connect(updateProgressUpload)
        notificationHub.progressProcess.connect(updateProgressProcess)
        Units.multiplier = helper.getScalingFactor() * commonScripts.getDeviceDpiMul()
        expertMode = String(helper.getSetting("ExpertMode")) === "true"
        language = String(helper.getSetting("Gui/GuiLanguage"))
        useCloud = String(helper.getSetting("CloudSync/Enabled")) !== "false"
        useHTTPS = String(helper.getSetting("CloudSync/UseHTTPS")) !== "false"
        measurementController.reloadStorables()
        devManager.reloadStorables()
        kitModel.reloadStorables()
        commonScripts.warnIfStorageNotWritable(dialogExplanation)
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
            onSourceChanged: console.log("(mainWindow.selectedComponent:" + source)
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

        actions: [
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
                    textStyle: "subheading"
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
    Snackbar { id: snackbar; objectName: "snackbar" }
    DialogFunctionExplanation { id: dialogExplanation }
    DialogSettings { id: dialogSettings }
    SessionChooser { id: sessionChooser }
    VersionInfo { id: versionInfo }
    SoftwareUpdater { id: softwareUpdater }
}
