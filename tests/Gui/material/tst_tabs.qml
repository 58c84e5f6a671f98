import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "TabbedPage"
    when: windowShown
    visible: true

    Component {
        id: section
        Rectangle { objectName: "section"; color: "white"; property string created: "yes" }
    }

    Component {
        id: windowComponent
        ApplicationWindow {
            property alias navDrawer: drawer
            width: 640
            height: 480
            visible: true
            initialPage: TabbedPage {
                id: page
                title: "Corven"
                backAction: drawer.action
                NavigationDrawer {
                    id: drawer
                    enabled: false
                }
                Repeater {
                    model: ["Measurements", "Devices", "Tests"]
                    delegate: Tab {
                        title: modelData
                        sourceComponent: section
                    }
                }
            }
        }
    }

    function test_tabsFromRepeater() {
        var window = createTemporaryObject(windowComponent, testCase)
        waitForRendering(window.contentItem)
        var page = window.pageStack.currentItem
        compare(page.tabs.length, 3)
        compare(page.tabs[1].title, "Devices")
        compare(page.selectedTabIndex, 0)
        verify(page.tabs[0].item !== null)
        // Tabs not shown yet have not created their content.
        compare(page.tabs[2].item, null)

        var tabButton = findChild(page.extendedContent, "tab_Tests")
        verify(tabButton)
        mouseClick(tabButton)
        compare(page.selectedTabIndex, 2)
        compare(page.selectedTab, page.tabs[2])
        verify(page.tabs[2].item !== null)
        verify(page.tabs[2].visible)
        verify(!page.tabs[0].visible)
        // Content once created is kept.
        verify(page.tabs[0].item !== null)
    }

    function test_drawerThroughBackAction() {
        var window = createTemporaryObject(windowComponent, testCase)
        waitForRendering(window.contentItem)
        var page = window.pageStack.currentItem
        var back = findChild(page.actionBar, "backButton")
        // A disabled drawer hides its action.
        verify(!back.visible)
        window.navDrawer.enabled = true
        verify(back.visible)
        mouseClick(back)
        tryCompare(window.navDrawer, "position", 1.0)
        verify(window.navDrawer.showing)
        window.navDrawer.close()
        tryCompare(window.navDrawer, "visible", false)
    }
}
