import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "MenuField"
    when: windowShown
    visible: true
    width: 400
    height: 600

    ListModel {
        id: devices
        ListElement { DeviceLabel: "Left"; Name: "0a" }
        ListElement { DeviceLabel: "Right"; Name: "0b" }
    }

    Component {
        id: textMenu
        MenuField {
            model: ["1000 Hz", "500 Hz", "250 Hz", "200 Hz"]
        }
    }

    Component {
        id: modelMenu
        MenuField {
            model: devices
            textRole: "DeviceLabel"
        }
    }

    SignalSpy { id: selectedSpy; signalName: "itemSelected" }

    function test_userSelection() {
        var menu = createTemporaryObject(textMenu, testCase, { y: 10 })
        selectedSpy.clear()
        selectedSpy.target = menu
        compare(menu.selectedIndex, 0)
        compare(menu.selectedText, "1000 Hz")

        mouseClick(menu)
        tryCompare(menu.popup, "opened", true)
        var entry = menu.popup.contentItem.itemAtIndex(2)
        verify(entry)
        mouseClick(entry)
        tryCompare(menu.popup, "visible", false)
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], 2)
        compare(menu.selectedIndex, 2)
        compare(menu.selectedText, "250 Hz")
    }

    function test_selectionFromCodeIsSilent() {
        var menu = createTemporaryObject(textMenu, testCase)
        selectedSpy.clear()
        selectedSpy.target = menu
        menu.selectedIndex = 3
        compare(menu.selectedText, "200 Hz")
        compare(selectedSpy.count, 0)
        // A model that shrinks under the selection does not leave a stale text.
        menu.model = ["200 Hz"]
        compare(menu.selectedText, "200 Hz")
    }

    function test_modelWithTextRole() {
        var menu = createTemporaryObject(modelMenu, testCase)
        compare(menu.selectedText, "Left")
        menu.selectedIndex = 1
        compare(menu.selectedText, "Right")
    }

    function test_placeholderWithoutSelection() {
        var menu = createTemporaryObject(textMenu, testCase,
                                         { model: [], placeholderText: "(No Athletes defined)" })
        compare(menu.selectedIndex, -1)
        compare(menu.selectedText, "")
        compare(menu.displayText, "(No Athletes defined)")
    }

    // Session and athlete names are shown as they are, never as markup.
    function test_entriesArePlainText() {
        var menu = createTemporaryObject(textMenu, testCase, { model: ["<b>trial</b>", "plain"] })
        mouseClick(menu)
        tryCompare(menu.popup, "opened", true)
        var entry = menu.popup.contentItem.itemAtIndex(0)
        verify(entry)
        compare(entry.contentItem.textFormat, Text.PlainText)
        compare(entry.contentItem.text, "<b>trial</b>")
        mouseClick(menu.popup.contentItem.itemAtIndex(1))
        tryCompare(menu.popup, "visible", false)
        compare(menu.selectedText, "plain")
    }
}
