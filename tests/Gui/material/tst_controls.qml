import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import Material.ListItems 0.1 as ListItem

TestCase {
    id: testCase
    name: "Controls"
    when: windowShown
    visible: true
    width: 500
    height: 500

    Component {
        id: sliderComponent
        Slider {
            width: 300
            from: 0
            to: 100
            value: 35
            numericValueLabel: true
            alwaysShowValueLabel: true
            knobLabel: Math.round(value) + "%"
        }
    }

    function test_sliderKnobLabel() {
        var slider = createTemporaryObject(sliderComponent, testCase)
        var label = findChild(slider, "sliderKnobLabel")
        compare(label.text, "35%")
        verify(label.visible)
        slider.value = 70
        compare(label.text, "70%")
    }

    function test_readOnlySliderIgnoresClicks_data() {
        return [
            { tag: "read-only", readOnly: true, moves: false },
            { tag: "editable", readOnly: false, moves: true }
        ]
    }

    function test_readOnlySliderIgnoresClicks(data) {
        var slider = createTemporaryObject(sliderComponent, testCase, { readOnly: data.readOnly })
        waitForRendering(slider)
        mouseClick(slider, slider.width - 20, slider.height - 20)
        compare(slider.value !== 35, data.moves)
    }

    Component {
        id: circleComponent
        ProgressCircle { indeterminate: false }
    }

    function test_progressCircleFraction_data() {
        return [
            { tag: "half", value: 0.5, max: 1, fraction: 0.5 },
            { tag: "above the maximum is full", value: 100, max: 1, fraction: 1 },
            { tag: "below the minimum is empty", value: -3, max: 1, fraction: 0 },
            { tag: "percent scale", value: 25, max: 100, fraction: 0.25 },
            { tag: "empty range", value: 1, max: 0, fraction: 0 }
        ]
    }

    function test_progressCircleFraction(data) {
        var circle = createTemporaryObject(circleComponent, testCase, { maximumValue: data.max, value: data.value })
        fuzzyCompare(circle.fraction, data.fraction, 1e-9)
    }

    Component {
        id: flickComponent
        Item {
            property alias flick: flick
            property alias bar: bar
            width: 200
            height: 200
            Flickable {
                id: flick
                anchors.fill: parent
                contentHeight: 1000
                Rectangle { width: 200; height: 1000; color: "lightgrey" }
            }
            Scrollbar { id: bar; flickableItem: flick }
        }
    }

    function test_scrollbarFollowsFlickable() {
        var item = createTemporaryObject(flickComponent, testCase)
        verify(item.bar.visible)
        fuzzyCompare(item.bar.size, 0.2, 1e-6)
        compare(item.bar.position, 0)
        item.flick.contentY = 400
        fuzzyCompare(item.bar.position, 0.4, 1e-6)
        compare(item.bar.x, item.flick.width - item.bar.width)
        item.flick.contentHeight = 100
        verify(!item.bar.visible)
    }

    Component {
        id: listComponent
        Column {
            property alias standard: standard
            property alias subheader: subheader
            property alias subtitled: subtitled
            width: 400
            ListItem.Subheader { id: subheader; text: "Devices" }
            ListItem.Standard { id: standard; text: "Sensor 0a"; valueText: "4.1 V"; iconName: "device/usb" }
            ListItem.Subtitled {
                id: subtitled
                text: "Belt"
                subText: "Not scanned recently"
                secondaryItem: IconButton { objectName: "secondary"; iconName: "action/settings" }
            }
        }
    }

    SignalSpy { id: clickSpy; signalName: "clicked" }

    function test_listItems() {
        var list = createTemporaryObject(listComponent, testCase)
        waitForRendering(list)
        clickSpy.clear()
        clickSpy.target = list.standard
        mouseClick(list.standard)
        compare(clickSpy.count, 1)
        compare(findChild(list.standard, "listItemValue").text, "4.1 V")

        // A heading row is not clickable.
        clickSpy.clear()
        clickSpy.target = list.subheader
        mouseClick(list.subheader)
        compare(clickSpy.count, 0)

        // A button inside a row gets its own click, the row none.
        clickSpy.clear()
        clickSpy.target = list.subtitled
        var secondary = findChild(list.subtitled, "secondary")
        var secondarySpy = createTemporaryQmlObject("import QtTest 1.2; SignalSpy { signalName: 'clicked' }", testCase)
        secondarySpy.target = secondary
        mouseClick(secondary)
        compare(secondarySpy.count, 1)
        compare(clickSpy.count, 0)
        compare(findChild(list.subtitled, "listItemSubText").text, "Not scanned recently")
    }

    // Texts from devices, files and users are never read as markup.
    function test_listItemTextsArePlain() {
        var list = createTemporaryObject(listComponent, testCase)
        list.standard.text = "<b>Left</b> hip"
        list.subtitled.subText = "<i>saved</i>"
        var names = [[list.standard, "listItemText"], [list.standard, "listItemValue"],
                     [list.subheader, "listItemText"], [list.subtitled, "listItemText"],
                     [list.subtitled, "listItemSubText"], [list.subtitled, "listItemValue"]]
        for (var i = 0; i < names.length; ++i)
            compare(findChild(names[i][0], names[i][1]).textFormat, Text.PlainText, names[i][1])
        compare(findChild(list.standard, "listItemText").text, "<b>Left</b> hip")
    }

    Component {
        id: fabComponent
        ActionButton {
            x: 100
            y: 100
            iconName: "content/add"
            action: Action { text: "&New"; shortcut: "Ctrl+N" }
        }
    }

    function test_actionButtonAndShortcut() {
        var button = createTemporaryObject(fabComponent, testCase)
        waitForRendering(button)
        var spy = createTemporaryQmlObject("import QtTest 1.2; SignalSpy { signalName: 'triggered' }", testCase)
        spy.target = button.action
        mouseClick(button)
        compare(spy.count, 1)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        compare(spy.count, 2)
        button.action.enabled = false
        keyClick(Qt.Key_N, Qt.ControlModifier)
        mouseClick(button)
        compare(spy.count, 2)
    }

    Component {
        id: radioComponent
        Column {
            property alias first: first
            property alias second: second
            property alias group: group
            ExclusiveGroup { id: group }
            RadioButton { id: first; text: "Comma separated"; checked: true; exclusiveGroup: group }
            RadioButton { id: second; text: "Tab separated"; exclusiveGroup: group }
        }
    }

    function test_exclusiveChoice() {
        var column = createTemporaryObject(radioComponent, testCase)
        waitForRendering(column)
        compare(column.group.current, column.first)
        mouseClick(column.second)
        verify(column.second.checked)
        verify(!column.first.checked)
        compare(column.group.current, column.second)
    }
}
