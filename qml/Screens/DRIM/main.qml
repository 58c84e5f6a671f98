import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import DrimKitEnum 1.0
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The running edition's window: runs and athletes as sections (devices and tests in expert
// mode), the athlete and sensor selection dialogs, the application dialogs and the
// window-wide progress.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    title: helper.nameHostSoftware()
    width: Math.max(minimumWidth, Math.min(Units.dp(1280), Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(Units.dp(860), Screen.desktopAvailableHeight - 100))
    minimumWidth: Math.min(Units.dp(1000), Screen.width - 100)
    minimumHeight: Math.min(Units.dp(800), Screen.height - 100)

    theme.primaryColor: "#FD0B17"
    theme.accentColor: "#1e697c"
    theme.tabHighlightColor: "white"

    property bool expertMode: false
    property string language: "en"
    property bool useCloud: true
    property bool useHTTPS: true
    property var basicComponents: []
    property var sectionTitles: []
    property url selectedComponent: basicComponents.length > 0 ? basicComponents[0] : ""
    property real maxWidth: Device.isMobile ? Units.dp(4000) : Units.dp(1000)
    property real dynamicMargin: width < maxWidth ? 0 : (width - maxWidth) / 2
    readonly property bool drawerActive: Device.isMobile

    // Left and right foot colours of the athlete screens.
    readonly property color leftSensorColor: "#00bcd4"
    readonly property color rightSensorColor: "#7b60ca"

    // The connection notices carry nothing the operator needs here.
    function handleConnection(infoString, value) {
        console.log("Info from notificationHub: " + value)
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

    // Failures of the upload run so far, one line each: told while the other sensors go on.
    property var uploadTroubles: []

    // -2: the run ended with failures (or no sensor was online); -1: a sensor failed or is
    // offline, the others go on; 1: all done.
    function handleUpload(infoString, value, speed) {
        if (value === -2 || value === 1)
            uploadTroubles = []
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
            // Told now, not when the other sensors are done: the dialog shows it among the
            // progress lines until the run ends.
            uploadTroubles = uploadTroubles.concat([infoString])
            if (dialogIO.hidden && !dialogIO.abortedByOperator) {
                dialogIO.show()
                dialogIO.title = qsTr("Upload")
            }
            dialogIO.finishedLabelText = qsTr("Upload incomplete from: ") + "\n" + infoString
            dialogIO.taskProgressContent = uploadTroubles.join("\n")
        } else if (value === 1) {
            dialogIO.timedClose(2000)
        } else {
            // The first line names the stage; lines after it name sensors that are asked again.
            var lines = infoString.split("\n")
            dialogIO.title = lines.shift()
            lines = uploadTroubles.concat(lines)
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

    function selectSection(index) {
        selectedComponent = basicComponents[index]
        navDrawer.close()
    }

    // The athlete dialog for that kit; an empty id creates a new athlete.
    function openAthleteConfiguration(kitID) {
        athleteConfiguration.currentKitID = kitID
        athleteConfiguration.show()
    }

    function checkStorage() {
        if (helper.sessionInUseProblem() !== "") {
            commonScripts.warnIfStorageNotWritable(dialogExplanation)
            return
        }
        if (helper.isBasePathWritable())
            return
        dialogExplanation.title = qsTr("Error")
        dialogExplanation.explanationText = qsTr("Storage path not writable: ") + helper.getBasePath()
        dialogExplanation.show()
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }

    Component.onCompleted: {
        commonScripts.createSplashScreen(mainWindow)
        commonScripts.createVirtualKeyboard(mainWindow)
        notificationHub.progressConnection.connect(handleConnection)
        notificationHub.progressUpload.connect(handleUpload)
        notificationHub.progressProcess.connect(handleProcess)
        notificationHub.progressIO.connect(handleIO)
        Units.multiplier = helper.getScalingFactor() * commonScripts.getDeviceDpiMul()
        useCloud = String(helper.getSetting("CloudSync/Enabled")) !== "false"
        useHTTPS = String(helper.getSetting("CloudSync/UseHTTPS")) !== "false"
        expertMode = String(helper.getSetting("ExpertMode")) === "true"
        language = String(helper.getSetting("Gui/GuiLanguage"))

        measurementController.reloadStorables()
        devManager.reloadStorables()
        kitModel.reloadStorables()
        checkStorage()

        var components = ["qrc:/qml/Screens/DRIM/Runs.qml", "qrc:/qml/Screens/DRIM/Athletes.qml"]
        var titles = [qsTr("Runs"), qsTr("Athletes")]
        if (expertMode) {
            components.push("qrc:/qml/DevicesListModifyable.qml", "qrc:/qml/Screens/Kimto/Tests.qml")
            titles.push(qsTr("Devices"), qsTr("Tests"))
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

    Dialog {
        id: athleteConfiguration
        objectName: "athleteConfiguration"

        property string currentKitID
        property int currentKitRole: -1
        // Set while this dialog closes only to open the sensor selection.
        property bool selecting: false
        property bool leftAssigned: false
        property bool rightAssigned: false
        property string leftName
        property string rightName

        function refreshLabels() {
            leftAssigned = commonScripts.isKitRoleAssigned(currentKitID, DrimKitRole.KitLeftDeviceRole)
            rightAssigned = commonScripts.isKitRoleAssigned(currentKitID, DrimKitRole.KitRightDeviceRole)
            leftName = commonScripts.getKitDeviceName(currentKitID, DrimKitRole.KitLeftDeviceRole)
            rightName = commonScripts.getKitDeviceName(currentKitID, DrimKitRole.KitRightDeviceRole)
        }

        function release(role) {
            kitModel.setDataByID(currentKitID, "", role)
            refreshLabels()
            devUnassignedModel.updateFilter()
        }

        function select(role) {
            currentKitRole = role
            selecting = true
            close()
        }

        title: qsTr("Athlete Configuration")
        width: Units.dp(400)
        minimumWidth: Units.dp(400)
        minimumHeight: Units.dp(320)
        dismissOnTap: false
        positiveButtonEnabled: athleteNameField.text !== ""

        onAboutToShow: {
            selecting = false
            if (currentKitID === "")
                currentKitID = kitModel.createKitQML("", "", "")
            refreshLabels()
            athleteNameField.text = String(kitModel.getDataByID(currentKitID, DrimKitRole.KitNameRole))
            athleteNameField.forceActiveFocus()
        }
        onRejected: {
            if (String(kitModel.getDataByID(currentKitID, DrimKitRole.KitNameRole)) === "")
                kitModel.deleteKitByIdQML(currentKitID)
        }
        onClosed: {
            if (selecting)
                sensorSelection.show()
        }

        Label {
            text: qsTr("Athlete name")
            style: "subheading"
        }
        TextField {
            id: athleteNameField
            objectName: "athleteNameField"
            width: Units.dp(352)
            placeholderText: qsTr("Please enter a Athlete name")
            onTextEdited: kitModel.setDataByID(athleteConfiguration.currentKitID, text, DrimKitRole.KitNameRole)
        }
        // The left and the right foot: sensor icon, what is assigned, Release or Select.
        Repeater {
            model: [
                { "key": "leftSensor", "caption": qsTr("Left Sensor"), "color": mainWindow.leftSensorColor,
                  "role": DrimKitRole.KitLeftDeviceRole, "assigned": athleteConfiguration.leftAssigned,
                  "name": athleteConfiguration.leftName },
                { "key": "rightSensor", "caption": qsTr("Right Sensor"), "color": mainWindow.rightSensorColor,
                  "role": DrimKitRole.KitRightDeviceRole, "assigned": athleteConfiguration.rightAssigned,
                  "name": athleteConfiguration.rightName }
            ]
            delegate: Row {
                spacing: Units.dp(12)
                Icon {
                    objectName: modelData.key + "Icon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "image/corven"
                    color: modelData.assigned ? modelData.color : Theme.backgroundColor
                    size: Units.dp(32)
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Units.dp(196)
                    Label {
                        text: modelData.caption
                        style: "subheading"
                    }
                    Label {
                        objectName: modelData.key + "Name"
                        width: parent.width
                        text: modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.light.subTextColor
                    }
                }
                Button {
                    objectName: modelData.key + "Button"
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.assigned ? qsTr("Release") : qsTr("Select")
                    onClicked: {
                        if (modelData.assigned)
                            athleteConfiguration.release(modelData.role)
                        else
                            athleteConfiguration.select(modelData.role)
                    }
                }
            }
        }
    }

    Dialog {
        id: sensorSelection
        objectName: "sensorSelection"

        property string selectedSerial

        title: qsTr("Sensor Selection")
        width: Units.dp(420)
        minimumWidth: Units.dp(420)
        minimumHeight: athleteConfiguration.height
        dismissOnTap: false

        onAboutToShow: {
            selectedSerial = ""
            devUnassignedModel.setDrimKitID(athleteConfiguration.currentKitID)
            devUnassignedModel.updateFilter()
        }
        onAccepted: {
            // Without a chosen row the foot is left without a sensor.
            kitModel.setDataByID(athleteConfiguration.currentKitID, selectedSerial, athleteConfiguration.currentKitRole)
            athleteConfiguration.refreshLabels()
        }
        onClosed: athleteConfiguration.show()

        Label {
            objectName: "unassignedDevicesCount"
            text: devUnassignedModel.Count + qsTr(" unassigned Devices")
            style: "subheading"
        }
        Row {
            objectName: "noUnassignedDevices"
            visible: sensorRepeater.count === 0
            spacing: Units.dp(8)
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("No unassigned devices")
                style: "subheading"
            }
            IconButton {
                objectName: "noUnassignedDevicesInfo"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "action/info"
                onClicked: {
                    dialogExplanation.title = qsTr("No unassigned devices")
                    dialogExplanation.explanationText = qsTr("There are no available devices for assigning to an athlete. Either release a device from an existing kit or connect more devices.")
                    dialogExplanation.show()
                }
            }
        }
        Repeater {
            id: sensorRepeater
            model: sensorSelection.visible ? devUnassignedModel : null
            delegate: Rectangle {
                objectName: "unassignedDevice_" + Name
                width: Units.dp(372)
                height: Units.dp(48)
                color: sensorSelection.selectedSerial === Name ? Theme.backgroundColor : "transparent"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: Units.dp(8)
                    spacing: Units.dp(12)
                    Icon {
                        name: "image/corven"
                        color: "red"
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Units.dp(250)
                        text: Name
                        textFormat: Text.PlainText
                        style: "subheading"
                    }
                    Icon {
                        name: commonScripts.getBatteryLevelIcon(BatteryVoltage, IsCharging)
                        color: commonScripts.getBatteryLevelColor(BatteryVoltage)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: sensorSelection.selectedSerial = Name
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

    VersionInfo { id: versionInfo }
    SoftwareUpdater { id: softwareUpdater }
}
