import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "PageStack"
    when: windowShown
    visible: true

    Component {
        id: windowComponent
        ApplicationWindow {
            width: 640
            height: 480
            visible: true
            theme.primaryColor: "#008CA0"
            theme.accentColor: "#3f535c"
            initialPage: Page {
                objectName: "firstPage"
                title: "First"
                actions: [
                    Action { name: "One"; iconName: "action/settings" },
                    Action { name: "Two"; iconName: "action/info_outline" },
                    Action { name: "Hidden"; iconName: "action/info"; visible: false },
                    Action { name: "Three"; iconName: "file/cloud_queue" },
                    Action { name: "Four"; iconName: "notification/system_update" }
                ]
            }
        }
    }

    Component {
        id: detailPage
        Page {
            property var activeMeasurement: null
            title: "Measurement Details"
        }
    }

    function createWindow() {
        var window = createTemporaryObject(windowComponent, testCase)
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    function test_pushAndPop() {
        var window = createWindow()
        var stack = window.pageStack
        compare(stack.depth, 1)
        var first = stack.currentItem
        verify(!first.canGoBack)
        compare(first.backAction, null)

        var page = first.push(detailPage, { activeMeasurement: "m1" })
        verify(page)
        compare(stack.depth, 2)
        compare(stack.currentItem, page)
        compare(page.activeMeasurement, "m1")
        verify(page.canGoBack)
        verify(page.backAction !== null)

        // The back button of the pushed page pops it.
        var back = findChild(page.actionBar, "backButton")
        verify(back && back.visible)
        tryCompare(stack, "busy", false)
        mouseClick(back)
        tryCompare(stack, "depth", 1)
        compare(stack.currentItem, first)

        // Popping the last page does nothing.
        first.pop()
        compare(stack.depth, 1)
    }

    function test_actionsInBarAndOverflow() {
        var window = createWindow()
        var page = window.pageStack.currentItem
        var bar = page.actionBar
        compare(bar.title, "First")
        // Four visible actions with room for three: two buttons and the overflow menu.
        compare(bar.visibleActions.length, 4)
        compare(bar.buttonCount, 2)
        compare(bar.overflowActions.length, 2)
        compare(bar.overflowActions[0].name, "Three")
        bar.maxActionCount = 4
        compare(bar.buttonCount, 4)
        compare(bar.overflowActions.length, 0)
        verify(findChild(bar, "action_Four") !== null)
        verify(!findChild(bar, "overflowButton").visible)
    }

    Component {
        id: logoComponent
        Label { objectName: "customTitle"; text: "Corven VESKA"; style: "headline"; color: "white" }
    }

    function test_customContentReplacesTitle() {
        var window = createWindow()
        var bar = window.pageStack.currentItem.actionBar
        var title = findChild(bar, "actionBarTitle")
        verify(title.visible)
        var custom = createTemporaryObject(logoComponent, testCase)
        bar.customContent = custom
        verify(!title.visible)
        verify(custom.visible)
        verify(bar.mapFromItem(custom, 0, 0).y >= 0)
        verify(bar.mapFromItem(custom, 0, 0).y < bar.height)
        bar.hidden = true
        compare(bar.height, 0)
        verify(!bar.visible)
    }

    function test_actionTriggersFromItsButton() {
        var window = createWindow()
        var page = window.pageStack.currentItem
        var spy = createTemporaryQmlObject("import QtTest 1.2; SignalSpy { signalName: 'triggered' }", testCase)
        spy.target = page.actions[0]
        var button = findChild(page.actionBar, "action_One")
        verify(button)
        mouseClick(button)
        compare(spy.count, 1)
        page.actions[0].enabled = false
        mouseClick(button)
        compare(spy.count, 1)
    }
}
