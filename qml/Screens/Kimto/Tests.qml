import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import TestCaseEnum 1.0
import ResultCodeEnum 1.0
import "qrc:/qml"

// The operator's front end of the test runner: schedules tests, shows the running one by a
// blinking button and each outcome by its button's colour; also direct device commands.
Flickable {
    id: page
    objectName: "testsPage"

    // The button of the test that announced its start last.
    property Item activeTestButton: null

    readonly property var individualTests: [
        { label: qsTr("VESKA BigData"), text: qsTr("Test"), type: TestType.TcBigDataVESKA, name: "TcBigDataVESKA" },
        { label: qsTr("VESKA "), text: qsTr("Test"), type: TestType.TcVESKA, name: "TcVESKA" },
        { label: qsTr("Many Processings "), text: qsTr("Test"), type: TestType.TcManyProcessings, name: "TcManyProcessings" },
        { label: qsTr("Many small messages"), text: qsTr("Test Many Small"), type: TestType.TcManySmallMessages, name: "TcManySmallMessages" },
        { label: qsTr("Many flash pages"), text: qsTr("Test"), type: TestType.TcUploadFlashPages, name: "TcUploadFlashPages" },
        { label: qsTr("Record and Upload"), text: qsTr("Test"), type: TestType.TcSetupRecordUpload, name: "TcSetupRecordUpload" },
        { label: qsTr("Invalid address range"), text: qsTr("Test"), type: TestType.TcInvalidAddressRange, name: "TcInvalidAddressRange" },
        { label: qsTr("Data loading"), text: qsTr("Test"), type: TestType.TcLoadingTimes, name: "TcLoadingTimes" }
    ]
    readonly property var sequence: [TestType.TcManyProcessings, TestType.TcManySmallMessages,
                                     TestType.TcUploadFlashPages, TestType.TcSetupRecordUpload,
                                     TestType.TcInvalidAddressRange]

    function featureName(index) {
        return String(helper.featureIndexToString(index)).replace("FEATURE_", "")
    }

    function runTest(type) {
        testController.scheduleNewTestCase(type)
        testController.startTesting()
    }

    function runSequence() {
        for (var i = 0; i < sequence.length; ++i)
            testController.scheduleNewTestCase(sequence[i])
        testController.startTesting()
    }

    function buttonFor(type) {
        for (var i = 0; i < individualTests.length; ++i) {
            if (individualTests[i].type === type)
                return testRows.itemAt(i) ? testRows.itemAt(i).button : null
        }
        return null
    }

    function showTestState(testCase, result) {
        var button = buttonFor(testCase)
        if (!button)
            return
        if (result === ResultCode.RESULT_RUNNING) {
            blink.stop()
            activeTestButton = button
            blink.restart()
            return
        }
        // The text keeps whatever colour the blinking had reached.
        blink.stop()
        button.backgroundColor = result === ResultCode.RESULT_PASS ? "yellowgreen" : "red"
    }

    implicitHeight: card.height
    contentWidth: width
    contentHeight: card.height
    boundsBehavior: Flickable.StopAtBounds
    // Inside a scrolling section the page is as high as its card: the section scrolls.
    interactive: contentHeight > height
    clip: true

    Connections {
        target: testController
        function onTestCaseSignal(testCase, result) { page.showTestState(testCase, result) }
    }

    SequentialAnimation {
        id: blink
        objectName: "testBlink"
        loops: Animation.Infinite
        ColorAnimation { target: page.activeTestButton; property: "textColor"; to: "gold"; duration: 500 }
        ColorAnimation { target: page.activeTestButton; property: "textColor"; to: "black"; duration: 500 }
    }

    Card {
        id: card
        elevation: 1
        x: dynamicMargin
        width: page.width - 2 * dynamicMargin
        height: column.implicitHeight + Units.dp(20)

        ColumnLayout {
            id: column
            x: Units.dp(10)
            y: Units.dp(10)
            width: card.width - Units.dp(20)
            spacing: Units.dp(4)

            CheckBox {
                id: featureToolBox
                objectName: "showFeatureToolBox"
                text: qsTr("Show Feature Tool")
            }
            Row {
                objectName: "featureTool"
                visible: featureToolBox.checked
                Layout.fillWidth: true
                spacing: Units.dp(4)
                Column {
                    Repeater {
                        model: 32
                        Label {
                            height: Units.dp(20)
                            verticalAlignment: Text.AlignVCenter
                            text: index + ": " + page.featureName(index)
                            style: "caption"
                        }
                    }
                }
                Repeater {
                    model: featureToolBox.checked ? devOnlineModel : null
                    delegate: DeviceFeaturesView {}
                }
            }

            Label {
                text: qsTr("Functions")
                style: "dialog"
                color: Theme.accentColor
            }
            RowLayout {
                spacing: Units.dp(8)
                Label { text: qsTr("Set Feature"); Layout.preferredWidth: Units.dp(180) }
                MenuField {
                    id: featureMenu
                    objectName: "featureMenu"
                    Layout.preferredWidth: Units.dp(260)
                    maxVisibleItems: 20
                    model: {
                        var names = []
                        for (var i = 0; i < 32; ++i)
                            names.push(String(helper.featureIndexToString(i)))
                        return names
                    }
                }
                MenuField {
                    id: featureValueMenu
                    objectName: "featureValueMenu"
                    Layout.preferredWidth: Units.dp(100)
                    model: [qsTr("false"), qsTr("true")]
                }
                Button {
                    objectName: "setFeatureButton"
                    text: qsTr("Set")
                    elevation: 1
                    onClicked: setupController.setFeature(featureMenu.selectedIndex, featureValueMenu.selectedIndex)
                }
                Button {
                    objectName: "storeSettingsButton"
                    text: qsTr("Store Settings")
                    elevation: 1
                    onClicked: setupController.storeSettings()
                }
            }
            RowLayout {
                spacing: Units.dp(8)
                Label { text: qsTr("Delete Measurement Data"); Layout.preferredWidth: Units.dp(180) }
                Button {
                    objectName: "deleteMeasurementsButton"
                    text: qsTr("Delete")
                    elevation: 1
                    onClicked: setupController.deleteAllMeasurements()
                }
            }
            RowLayout {
                spacing: Units.dp(8)
                Label { text: qsTr("Reboot all devices"); Layout.preferredWidth: Units.dp(180) }
                Button {
                    objectName: "rebootButton"
                    text: qsTr("Reboot")
                    elevation: 1
                    onClicked: setupController.rebootAllDevicesToFirmware()
                }
            }
            RowLayout {
                spacing: Units.dp(8)
                Label { text: qsTr("Poweroff all devices"); Layout.preferredWidth: Units.dp(180) }
                Button {
                    objectName: "powerOffButton"
                    text: qsTr("Poweroff")
                    elevation: 1
                    onClicked: setupController.powerOffAllDevices()
                }
            }

            Label {
                text: qsTr("Combined Tests")
                style: "dialog"
                color: Theme.accentColor
            }
            RowLayout {
                spacing: Units.dp(8)
                Label { text: qsTr("Run Test Sequence"); Layout.preferredWidth: Units.dp(180) }
                Button {
                    objectName: "testSequenceButton"
                    text: qsTr("Test")
                    elevation: 1
                    onClicked: page.runSequence()
                }
            }

            Label {
                text: qsTr("HR Test")
                style: "dialog"
                color: Theme.accentColor
            }
            RowLayout {
                spacing: Units.dp(8)
                TextField {
                    id: hrAddressField
                    objectName: "hrAddressField"
                    Layout.preferredWidth: Units.dp(180)
                    text: "22D0E242CA"
                    placeholderText: qsTr("HR Address")
                }
                Button {
                    objectName: "hrStartButton"
                    text: qsTr("Start")
                    elevation: 1
                    onClicked: setupController.startHrTest(hrAddressField.text)
                }
                Button {
                    objectName: "hrStopButton"
                    text: qsTr("Stop")
                    elevation: 1
                    onClicked: setupController.stopHrTest()
                }
            }

            Label {
                text: qsTr("Individual Test")
                style: "dialog"
                color: Theme.accentColor
            }
            Repeater {
                id: testRows
                model: page.individualTests
                RowLayout {
                    readonly property alias button: testButton
                    spacing: Units.dp(8)
                    Label { text: modelData.label; Layout.preferredWidth: Units.dp(180) }
                    Button {
                        id: testButton
                        objectName: "testButton_" + modelData.name
                        text: modelData.text
                        elevation: 1
                        onClicked: page.runTest(modelData.type)
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: Units.dp(320)
                DevicesListModifyable {
                    objectName: "testDevicesList"
                    anchors.fill: parent
                    isEmbedded: true
                }
            }
        }
    }
}
