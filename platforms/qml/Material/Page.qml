import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// A page of the window's page stack with its own action bar. On a page above another,
// the back action pops it unless the page names its own backAction.
Controls.Page {
    id: page

    property list<QtObject> actions
    property Action backAction: canGoBack ? __popAction : null
    property alias actionBar: bar
    // Shown under the action bar (the tab bar of a tabbed page).
    property Item extendedContent: null
    readonly property bool canGoBack: Controls.StackView.view !== null && Controls.StackView.index > 0

    readonly property Action __popAction: Action {
        name: qsTr("Back")
        iconName: "navigation/arrow_back"
        onTriggered: page.pop()
    }

    // Pushes a page (a component, URL or item) with the given properties onto the stack.
    function push(target, properties) {
        return Controls.StackView.view ? Controls.StackView.view.push(target, properties || {}) : null
    }

    function pop() {
        if (Controls.StackView.view && Controls.StackView.view.depth > 1)
            Controls.StackView.view.pop()
    }

    onExtendedContentChanged: {
        if (extendedContent) {
            extendedContent.parent = extensionArea
            extendedContent.width = Qt.binding(function() { return extensionArea.width })
        }
    }

    background: Rectangle { color: Theme.backgroundColor }

    header: Column {
        ActionBar {
            id: bar
            width: parent.width
            title: page.title
            actions: page.actions
            backAction: page.backAction
        }
        Item {
            id: extensionArea
            width: parent.width
            height: page.extendedContent ? page.extendedContent.height : 0
        }
    }
}
