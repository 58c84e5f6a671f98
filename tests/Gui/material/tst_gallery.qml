import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtTest 1.2
import Material 0.3
import Material.ListItems 0.1 as ListItem
import Material.Extras 0.1

// Every component of the module once, in one window; saved as PNGs for review when
// CORVEN_SCREENSHOT_DIR is set.
TestCase {
    id: testCase
    name: "Gallery"
    when: windowShown
    visible: true

    Component {
        id: galleryComponent

        ApplicationWindow {
            id: gallery
            property alias dialog: dialog
            property alias snackbar: snackbar
            property alias sheet: sheet
            property alias drawer: drawer
            width: 1100
            height: 760
            visible: true
            title: "Material gallery"
            theme.primaryColor: "#008CA0"
            theme.accentColor: "#3f535c"
            theme.tabHighlightColor: "white"

            initialPage: TabbedPage {
                title: "Corven"
                backAction: drawer.action
                actionBar.maxActionCount: 3
                actions: [
                    Action { name: "Synchronization"; iconName: "file/cloud_queue" },
                    Action { name: "Session"; iconName: "account/settings" },
                    Action { name: "Settings"; iconName: "action/settings" },
                    Action { name: "Version Info"; iconName: "action/info_outline" }
                ]

                NavigationDrawer {
                    id: drawer
                    Column {
                        width: parent.width
                        ListItem.Standard { text: "Measurements"; textStyle: "title" }
                        ListItem.Standard { text: "Devices"; textStyle: "title" }
                    }
                }

                Tab {
                    title: "Components"
                    Flickable {
                        id: flick
                        anchors.fill: parent
                        contentHeight: content.height + Units.dp(32)

                        Grid {
                            id: content
                            x: Units.dp(16)
                            y: Units.dp(16)
                            columns: 3
                            spacing: Units.dp(16)

                            Card {
                                objectName: "card"
                                width: Units.dp(330)
                                height: Units.dp(330)
                                Column {
                                    anchors.fill: parent
                                    anchors.margins: Units.dp(16)
                                    spacing: Units.dp(4)
                                    Label { text: "Display 1"; style: "display1" }
                                    Label { text: "Headline"; style: "headline" }
                                    Label { text: "Title"; style: "title" }
                                    Label { text: "Dialog style"; style: "dialog"; color: Theme.accentColor }
                                    Label { text: "Subheading"; style: "subheading" }
                                    Label { text: "Body 2"; style: "body2" }
                                    Label { text: "Body 1: Applied on next application start"; style: "body1" }
                                    Label { text: "Caption"; style: "caption"; color: "#AAAAAA" }
                                }
                            }

                            Card {
                                width: Units.dp(330)
                                height: Units.dp(330)
                                Column {
                                    anchors.fill: parent
                                    anchors.margins: Units.dp(16)
                                    spacing: Units.dp(8)
                                    Flow {
                                        width: parent.width
                                        spacing: Units.dp(8)
                                        Repeater {
                                            model: ["image/corven", "action/identify", "device/usb",
                                                    "device/usb_unconnected", "device/bluetooth",
                                                    "device/battery_charging_50", "device/battery_20",
                                                    "device/battery_full", "device/signal_cellular_2_bar",
                                                    "device/heart_pulse", "action/backpack",
                                                    "action/accessibility", "sensor/accelerometer",
                                                    "sensor/gyro", "sensor/compass", "sensor/barometer",
                                                    "sensor/temperature", "sensor/dsp",
                                                    "av/play_circle_outline", "av/stop_circle_outline",
                                                    "file/file_upload", "editor/multiline_chart",
                                                    "editor/multiline_chart_force", "action/no_such_icon"]
                                            Icon { name: modelData; color: index === 0 ? "red" : Theme.light.iconColor }
                                        }
                                    }
                                    Row {
                                        spacing: Units.dp(8)
                                        Button { text: "Flat" }
                                        Button { text: "Raised"; elevation: 1 }
                                        Button { text: "Colour"; elevation: 1; backgroundColor: Theme.primaryColor }
                                    }
                                    Row {
                                        spacing: Units.dp(4)
                                        IconButton { iconName: "content/delete_sweep" }
                                        IconButton { iconName: "action/settings" }
                                        IconButton { iconName: "action/visibility"; color: "dodgerblue" }
                                        ActionButton { iconName: "content/add"; action: Action { text: "&New"; shortcut: "Ctrl+N" } }
                                        ActionButton { iconName: "content/add"; isMiniSize: true }
                                    }
                                }
                            }

                            Card {
                                width: Units.dp(330)
                                height: Units.dp(330)
                                Column {
                                    anchors.fill: parent
                                    anchors.margins: Units.dp(16)
                                    spacing: Units.dp(4)
                                    Switch { text: "Bluetooth Module Enabled"; checked: true }
                                    CheckBox { text: "Import sample data"; checked: true }
                                    CheckBox { text: "Show on next start" }
                                    ExclusiveGroup { id: rangeGroup }
                                    RadioButton { text: "High Sensitivity (2g, 1000dps)"; checked: true; exclusiveGroup: rangeGroup }
                                    RadioButton { text: "High Range (16g, 2000dps)"; exclusiveGroup: rangeGroup }
                                    Slider {
                                        width: parent.width
                                        from: 60; to: 140; stepSize: 10; value: 100
                                        tickmarksEnabled: true; numericValueLabel: true; alwaysShowValueLabel: true
                                        knobLabel: value + "%"
                                    }
                                }
                            }

                            Card {
                                width: Units.dp(330)
                                height: Units.dp(300)
                                Column {
                                    anchors.fill: parent
                                    anchors.margins: Units.dp(16)
                                    spacing: Units.dp(8)
                                    TextField { width: parent.width; placeholderText: "Please enter a name for the measurement" }
                                    TextField { width: parent.width; placeholderText: "Description"; floatingLabel: true; text: "Sprint"; characterLimit: 30; helperText: "Shown in the report" }
                                    TextField { width: parent.width; placeholderText: "Name"; text: "Name with an error"; hasError: true; helperText: "Invalid input" }
                                    MenuField { width: parent.width; model: ["1000 Hz", "500 Hz", "250 Hz"] }
                                }
                            }

                            Card {
                                width: Units.dp(330)
                                height: Units.dp(300)
                                Column {
                                    anchors.fill: parent
                                    spacing: 0
                                    ListItem.Subheader { text: "Devices" }
                                    ListItem.Standard {
                                        text: "Sensor 0a1b"
                                        iconName: "device/usb"
                                        valueText: "4.1 V"
                                        showDivider: true
                                    }
                                    ListItem.Subtitled {
                                        text: "Heart rate belt"
                                        subText: "Added 2m 5s ago. Signal: -61dBm"
                                        action: Icon { name: "device/heart_pulse"; color: "red" }
                                        secondaryItem: IconButton { iconName: "action/settings" }
                                        showDivider: true
                                    }
                                    ListItem.Standard { text: "Selected row"; selected: true; iconName: "action/check_circle" }
                                }
                            }

                            Card {
                                width: Units.dp(330)
                                height: Units.dp(300)
                                Column {
                                    anchors.fill: parent
                                    anchors.margins: Units.dp(16)
                                    spacing: Units.dp(12)
                                    Row {
                                        spacing: Units.dp(16)
                                        ProgressCircle { width: Units.dp(40); height: Units.dp(40) }
                                        ProgressCircle { width: Units.dp(40); height: Units.dp(40); indeterminate: false; value: 0.66 }
                                        CircleImage { width: Units.dp(40); height: Units.dp(40); source: "../../../icons/corven.png" }
                                    }
                                    ProgressBar { width: parent.width; value: 0.4 }
                                    ProgressBar { width: parent.width; indeterminate: true }
                                    Slider { width: parent.width; from: 0; to: 100; value: 35; readOnly: true; numericValueLabel: true; alwaysShowValueLabel: true; knobLabel: "35%" }
                                }
                            }
                        }
                    }
                    Scrollbar { flickableItem: flick }
                }

                Tab {
                    title: "Pickers"
                    Row {
                        x: Units.dp(16); y: Units.dp(16)
                        spacing: Units.dp(16)
                        Card { width: datePicker.implicitWidth; height: datePicker.implicitHeight; DatePicker { id: datePicker; selectedDate: new Date(2017, 11, 31, 15, 30) } }
                        Card { width: timePicker.implicitWidth; height: timePicker.implicitHeight; TimePicker { id: timePicker; defaultTime: new Date(2017, 11, 31, 15, 30) } }
                    }
                }
            }

            Dialog {
                id: dialog
                title: "Delete Measurement"
                text: "Are you sure to delete the following measurement?"
                positiveButtonText: "Delete"
                negativeButtonText: "Cancel"
                minimumWidth: Units.dp(400)
                Label { text: "Morning run"; style: "subheading" }
                CheckBox { text: "Delete all session data? This can not be undone!" }
            }

            Snackbar { id: snackbar; duration: 100000 }

            BottomSheet {
                id: sheet
                dismissOnTap: false
                Column {
                    width: parent.width
                    ListItem.Subheader { text: "Active Tasks" }
                    ListItem.Standard { text: "Collecting"; iconName: "action/check_circle"; iconColor: "yellowgreen" }
                }
            }
        }
    }

    function save(window, name) {
        if (typeof screenshotDir === "undefined" || screenshotDir === "")
            return
        var root = window.contentItem.parent
        var image = grabImage(root)
        image.save(screenshotDir + "/" + name + ".png")
    }

    function test_gallery() {
        var window = createTemporaryObject(galleryComponent, testCase)
        verify(window)
        waitForRendering(window.contentItem)
        verify(findChild(window.contentItem, "card") !== null)
        save(window, "material_components")

        window.pageStack.currentItem.selectedTabIndex = 1
        waitForRendering(window.contentItem)
        save(window, "material_pickers")
        window.pageStack.currentItem.selectedTabIndex = 0

        window.dialog.show()
        window.snackbar.open("Measurement Morning run started")
        tryCompare(window.dialog, "opened", true)
        tryCompare(window.snackbar, "opened", true)
        waitForRendering(window.contentItem)
        save(window, "material_dialog")
        window.dialog.close()
        window.snackbar.close()
        tryCompare(window.dialog, "visible", false)

        window.sheet.open()
        tryCompare(window.sheet, "position", 1.0)
        save(window, "material_bottomsheet")
        window.sheet.close()
        tryCompare(window.sheet, "visible", false)

        window.drawer.open()
        tryCompare(window.drawer, "position", 1.0)
        save(window, "material_drawer")
        window.drawer.close()
        tryCompare(window.drawer, "visible", false)
    }
}
