import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// A month calendar: the header shows `selectedDate`, arrows change the month shown and
// a click on a day makes it the selected date (its time of day is kept).
Item {
    id: picker

    property date selectedDate: new Date()
    property int visibleMonth: selectedDate.getMonth()
    property int visibleYear: selectedDate.getFullYear()
    // First day of the week: 1 is Monday, as in the program's date formats.
    property int firstDayOfWeek: 1

    implicitWidth: Units.dp(328)
    implicitHeight: header.height + monthRow.height + dayNames.height + grid.height + Units.dp(8)

    onSelectedDateChanged: {
        visibleMonth = selectedDate.getMonth()
        visibleYear = selectedDate.getFullYear()
    }

    function showMonth(offset) {
        var d = new Date(visibleYear, visibleMonth + offset, 1)
        visibleMonth = d.getMonth()
        visibleYear = d.getFullYear()
    }

    function selectDay(day) {
        var d = new Date(selectedDate.getTime())
        d.setFullYear(visibleYear, visibleMonth, day)
        selectedDate = d
    }

    Rectangle {
        id: header
        width: parent.width
        height: Units.dp(88)
        color: Theme.accentColor

        Column {
            anchors.verticalCenter: parent.verticalCenter
            x: Units.dp(24)
            Label {
                text: picker.selectedDate.getFullYear()
                style: "subheading"
                color: Theme.dark.subTextColor
            }
            Label {
                objectName: "datePickerSelected"
                text: picker.selectedDate.toLocaleDateString(Qt.locale(), "ddd, d MMM")
                style: "display1"
                color: "white"
            }
        }
    }

    Item {
        id: monthRow
        anchors.top: header.bottom
        width: parent.width
        height: Units.dp(48)

        IconButton {
            objectName: "previousMonth"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            iconName: "navigation/chevron_left"
            onClicked: picker.showMonth(-1)
        }
        Label {
            objectName: "visibleMonth"
            anchors.centerIn: parent
            text: Qt.locale().standaloneMonthName(picker.visibleMonth) + " " + picker.visibleYear
            style: "body2"
        }
        IconButton {
            objectName: "nextMonth"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: "navigation/chevron_right"
            onClicked: picker.showMonth(1)
        }
    }

    Row {
        id: dayNames
        anchors.top: monthRow.bottom
        x: Units.dp(10)
        Repeater {
            model: 7
            Label {
                width: Units.dp(44)
                horizontalAlignment: Text.AlignHCenter
                text: Qt.locale().standaloneDayName((picker.firstDayOfWeek + index) % 7, Locale.NarrowFormat)
                style: "caption"
                color: Theme.light.subTextColor
            }
        }
    }

    Grid {
        id: grid
        anchors.top: dayNames.bottom
        anchors.topMargin: Units.dp(4)
        x: Units.dp(10)
        columns: 7

        readonly property int leading: (new Date(picker.visibleYear, picker.visibleMonth, 1).getDay()
                                        - picker.firstDayOfWeek + 7) % 7
        readonly property int daysInMonth: new Date(picker.visibleYear, picker.visibleMonth + 1, 0).getDate()

        Repeater {
            model: 42
            Item {
                readonly property int day: index - grid.leading + 1
                readonly property bool inMonth: day >= 1 && day <= grid.daysInMonth
                readonly property bool isSelected: inMonth && picker.selectedDate.getDate() === day
                                                   && picker.selectedDate.getMonth() === picker.visibleMonth
                                                   && picker.selectedDate.getFullYear() === picker.visibleYear
                width: Units.dp(44)
                height: Units.dp(40)
                visible: index < 35 || grid.leading + grid.daysInMonth > 35

                Rectangle {
                    anchors.centerIn: parent
                    width: Units.dp(36)
                    height: width
                    radius: width / 2
                    color: Theme.accentColor
                    visible: parent.isSelected
                }
                Label {
                    objectName: parent.inMonth ? "day" + parent.day : ""
                    anchors.centerIn: parent
                    visible: parent.inMonth
                    text: parent.day
                    style: parent.isSelected ? "body2" : "body1"
                    color: parent.isSelected ? "white" : Theme.light.textColor
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: parent.inMonth
                    onClicked: picker.selectDay(parent.day)
                }
            }
        }
    }
}
