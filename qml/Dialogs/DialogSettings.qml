import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import "../Components"

// The settings dialog; relies on the window's useCloud, useHTTPS, language and commonScripts.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogSettings"

    property var appSettings: null
    // Only a value the operator chose is stored: an unusable one in the file stays to be mended.
    property bool scalingChosen: false

    function scalingMultiplier() {
        return scalingSlider.value * commonScripts.getDeviceDpiMul() / 100
    }

    function loadSettings() {
        languageMenu.selectedIndex = language === "ge" ? 1 : 0
        formatMenu.selectedIndex = String(helper.getSetting("dateFormat")) === "dd.MM.yy" ? 0 : 1
        splashSwitch.checked = String(helper.getSetting("Gui/GuiShowSplashScreen")) !== "false"
        welcomeSwitch.checked = String(helper.getSetting("Gui/GuiShowWelcomeScreen")) !== "false"
        scalingSlider.value = helper.getScalingFactor() * 100
        scalingChosen = false
    }

    title: helper.nameHostSoftware() + qsTr(" Settings")
    minimumWidth: Units.dp(560)
    dismissOnTap: false
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    onAboutToShow: loadSettings()
    onAccepted: {
        if (scalingChosen) {
            helper.setSetting("Gui/GuiScalingFactor", scalingSlider.value / 100)
            Units.multiplier = scalingMultiplier()
        }
        helper.setSetting("Gui/GuiShowSplashScreen", splashSwitch.checked ? "true" : "false")
        helper.setSetting("Gui/GuiShowWelcomeScreen", welcomeSwitch.checked ? "true" : "false")
        helper.setSetting("CloudSync/Enabled", useCloud ? "true" : "false")
        helper.setSetting("CloudSync/UseHTTPS", useHTTPS ? "true" : "false")
        if (typeof cloudSync !== "undefined" && cloudSync)
            cloudSync.setEnabled(useCloud)
    }

    Component.onCompleted: {
        var component = Qt.createComponent("../Screens/" + helper.getAppCodeName() + "/AppSettings.qml")
        if (component.status === Component.Ready) {
            appSettings = component.createObject(appSettingsHolder)
            if (appSettings && typeof appSettings.loadGUI === "function")
                appSettings.loadGUI()
        }
    }

    Label {
        text: qsTr("General Settings")
        style: "title"
    }

    GridLayout {
        width: dialog.columnWidth
        columns: 2
        columnSpacing: Units.dp(16)
        rowSpacing: Units.dp(8)

        LabelSubtitled {
            Layout.fillWidth: true
            maintext: qsTr("Language")
            subtitled: qsTr("Applied on next application start")
        }
        MenuField {
            id: languageMenu
            objectName: "languageMenu"
            model: ["English", "Deutsch"]
            onItemSelected: helper.setSetting("Gui/GuiLanguage", index === 1 ? "ge" : "en")
        }

        LabelSubtitled {
            Layout.fillWidth: true
            maintext: qsTr("Date and time format")
            subtitled: qsTr("Applied on next application start")
        }
        MenuField {
            id: formatMenu
            objectName: "formatMenu"
            implicitWidth: Units.dp(200)
            model: ["31.12.17 15:30:01", "17/12/31 03:30:01 PM"]
            onItemSelected: {
                helper.setSetting("dateFormat", index === 0 ? "dd.MM.yy" : "yy/MM/dd")
                helper.setSetting("timeFormat", index === 0 ? "hh:mm:ss" : "hh:mm:ss AP")
            }
        }

        LabelSubtitled {
            Layout.fillWidth: true
            visible: !Device.isMobile
            maintext: qsTr("Show Splash Screen")
            subtitled: qsTr("Applied on next application start")
        }
        Switch {
            id: splashSwitch
            objectName: "splashSwitch"
            visible: !Device.isMobile
        }

        LabelSubtitled {
            Layout.fillWidth: true
            maintext: qsTr("Show Welcome Screen")
            subtitled: qsTr("Applied on next application start")
        }
        Switch {
            id: welcomeSwitch
            objectName: "welcomeSwitch"
        }

        LabelSubtitled {
            Layout.fillWidth: true
            maintext: qsTr("Enable Cloud Storage")
            subtitled: qsTr("Use Corven Cloud to mirror application data")
        }
        Switch {
            objectName: "cloudSwitch"
            checked: useCloud
            onClicked: useCloud = checked
        }

        LabelSubtitled {
            Layout.fillWidth: true
            maintext: qsTr("Use Secure Connection")
            subtitled: qsTr("HTTPS connection for Corven Cloud ")
        }
        Switch {
            objectName: "httpsSwitch"
            checked: useHTTPS
            enabled: useCloud
            onClicked: useHTTPS = checked
        }

        LabelSubtitled {
            Layout.fillWidth: true
            maintext: qsTr("Interface Scaling")
            subtitled: qsTr("Overall size of program elements")
        }
        RowLayout {
            Slider {
                id: scalingSlider
                objectName: "scalingSlider"
                Layout.preferredWidth: Units.dp(160)
                minimumValue: 60
                maximumValue: 140
                stepSize: 10
                snapMode: Controls.Slider.SnapAlways
                tickmarksEnabled: true
                numericValueLabel: true
                knobLabel: Math.round(value) + "%"
                onMoved: dialog.scalingChosen = true
            }
            Button {
                objectName: "applyScalingButton"
                text: qsTr("Apply")
                onClicked: Units.multiplier = dialog.scalingMultiplier()
            }
        }
    }

    Item {
        id: appSettingsHolder
        objectName: "appSettingsHolder"
        width: dialog.columnWidth
        visible: dialog.appSettings !== null
        // The block's own height: a first read of childrenRect here reports a binding loop.
        height: dialog.appSettings !== null ? dialog.appSettings.height : 0
    }
}
