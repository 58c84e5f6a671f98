import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "Pickers"
    when: windowShown
    visible: true
    width: 400
    height: 700

    Component {
        id: dateComponent
        DatePicker {}
    }

    Component {
        id: timeComponent
        TimePicker {}
    }

    function test_dayClickKeepsTimeOfDay() {
        var picker = createTemporaryObject(dateComponent, testCase,
                                           { selectedDate: new Date(2017, 11, 31, 15, 30, 1) })
        waitForRendering(picker)
        var day = findChild(picker, "day5")
        verify(day)
        mouseClick(day)
        compare(picker.selectedDate.getDate(), 5)
        compare(picker.selectedDate.getMonth(), 11)
        compare(picker.selectedDate.getHours(), 15)
        compare(picker.selectedDate.getMinutes(), 30)
    }

    function test_monthNavigationAcrossYear() {
        var picker = createTemporaryObject(dateComponent, testCase,
                                           { selectedDate: new Date(2017, 11, 31, 6, 0, 0) })
        mouseClick(findChild(picker, "nextMonth"))
        compare(picker.visibleMonth, 0)
        compare(picker.visibleYear, 2018)
        mouseClick(findChild(picker, "day31"))
        compare(picker.selectedDate.getFullYear(), 2018)
        compare(picker.selectedDate.getMonth(), 0)
        compare(picker.selectedDate.getDate(), 31)
        // February of a leap year shows 29 days.
        picker.selectedDate = new Date(2020, 1, 10)
        verify(findChild(picker, "day29") !== null)
        compare(findChild(picker, "day30"), null)
    }

    function test_timeResetAndCurrent_data() {
        return [
            { tag: "24 hours", h24: true, hours: 23, minutes: 5 },
            { tag: "12 hours, afternoon", h24: false, hours: 15, minutes: 30 },
            { tag: "12 hours, midnight", h24: false, hours: 0, minutes: 0 },
            { tag: "12 hours, noon", h24: false, hours: 12, minutes: 59 }
        ]
    }

    function test_timeResetAndCurrent(data) {
        var picker = createTemporaryObject(timeComponent, testCase, { prefer24Hour: data.h24 })
        picker.defaultTime = new Date(2017, 4, 2, data.hours, data.minutes, 42)
        picker.reset()
        var time = picker.getCurrentTime()
        compare(time.getHours(), data.hours)
        compare(time.getMinutes(), data.minutes)
        compare(time.getSeconds(), 0)
        compare(time.getDate(), 2)
    }

    function test_turningTheHourWheel() {
        var picker = createTemporaryObject(timeComponent, testCase,
                                           { defaultTime: new Date(2017, 4, 2, 23, 10, 0) })
        picker.reset()
        var wheel = findChild(picker, "hourWheel")
        wheel.forceActiveFocus()
        keyClick(Qt.Key_Down)
        // The hour wheel goes round: after 23 comes 0.
        compare(picker.getCurrentTime().getHours(), 0)
        compare(picker.getCurrentTime().getMinutes(), 10)
        compare(findChild(picker, "timePickerSelected").text, "00:10")
    }
}
