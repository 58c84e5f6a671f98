import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A page whose Tab children (also from a Repeater) get a tab bar under the action bar.
Page {
    id: page

    default property alias tabData: tabArea.data
    property int selectedTabIndex: 0
    readonly property var tabs: __tabs
    readonly property Item selectedTab: selectedTabIndex >= 0 && selectedTabIndex < __tabs.length
                                        ? __tabs[selectedTabIndex] : null
    property var __tabs: []

    function __collectTabs() {
        var found = []
        for (var i = 0; i < tabArea.children.length; ++i) {
            var child = tabArea.children[i]
            if (child.isMaterialTab === true)
                found.push(child)
        }
        for (var j = 0; j < found.length; ++j) {
            found[j].index = j
            found[j].selected = Qt.binding(function(t) {
                return function() { return page.selectedTabIndex === t.index }
            }(found[j]))
        }
        __tabs = found
    }

    contentItem: Item {
        id: tabArea
        onChildrenChanged: page.__collectTabs()
    }

    // Made once the page is complete. Qt's TabBar, like any container, builds its list (a part
    // built on first use) as soon as an item is added, even before it is complete; in a page
    // loaded in the background and dropped part-way that build would stay pending in Qt's
    // table (see MenuField.qml).
    Component.onCompleted: extendedContent = tabBarComponent.createObject(page)

    Component {
        id: tabBarComponent
        Controls.TabBar {
            objectName: "tabBar"
            visible: page.__tabs.length > 0
            height: visible ? implicitHeight : 0
            currentIndex: page.selectedTabIndex
            QM.Material.background: Theme.primaryColor
            QM.Material.accent: Theme.tabHighlightColor
            QM.Material.foreground: Theme.lightDark(Theme.primaryColor, Theme.light.subTextColor, Theme.dark.subTextColor)

            Repeater {
                model: page.__tabs.length
                Controls.TabButton {
                    objectName: "tab_" + page.__tabs[index].title
                    text: page.__tabs[index].title
                    font.family: "Roboto"
                    onClicked: page.selectedTabIndex = index
                }
            }
        }
    }
}
