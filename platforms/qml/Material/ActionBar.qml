import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// The bar at the top of a page: back action, title or custom content, and the page's
// visible actions (at most maxActionCount as buttons, the rest in an overflow menu).
Controls.ToolBar {
    id: bar

    property string title
    property var actions: []
    property Action backAction: null
    property int maxActionCount: 3
    property Item customContent: null
    property bool hidden: false
    property color backgroundColor: Theme.primaryColor
    property color textColor: Theme.lightDark(backgroundColor, Theme.light.textColor, Theme.dark.textColor)
    property color iconColor: Theme.lightDark(backgroundColor, Theme.light.iconColor, Theme.dark.iconColor)

    readonly property var visibleActions: {
        var shown = []
        for (var i = 0; i < actions.length; ++i) {
            if (actions[i] && actions[i].visible)
                shown.push(actions[i])
        }
        return shown
    }
    // With more actions than room, the last button becomes the overflow menu.
    readonly property int buttonCount: visibleActions.length > maxActionCount
                                       ? Math.max(0, maxActionCount - 1) : visibleActions.length
    readonly property var overflowActions: visibleActions.slice(buttonCount)

    visible: !hidden
    implicitHeight: hidden ? 0 : Units.dp(56)
    QM.Material.primary: backgroundColor
    QM.Material.foreground: textColor
    QM.Material.elevation: 2
    background: Rectangle { color: bar.backgroundColor }

    onCustomContentChanged: if (customContent) customContent.parent = customArea

    IconButton {
        id: back
        objectName: "backButton"
        anchors.left: parent.left
        anchors.leftMargin: Units.dp(4)
        anchors.verticalCenter: parent.verticalCenter
        action: bar.backAction
        visible: bar.backAction !== null && bar.backAction.visible
        color: bar.iconColor
    }

    Label {
        id: titleLabel
        objectName: "actionBarTitle"
        anchors.left: back.visible ? back.right : parent.left
        anchors.leftMargin: back.visible ? Units.dp(12) : Units.dp(16)
        anchors.right: actionRow.left
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.customContent === null
        text: bar.title
        style: "title"
        color: bar.textColor
        elide: Text.ElideRight
    }

    Item {
        id: customArea
        anchors.left: titleLabel.left
        anchors.right: actionRow.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: bar.customContent !== null
    }

    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: Units.dp(4)
        anchors.verticalCenter: parent.verticalCenter

        Repeater {
            model: bar.buttonCount
            IconButton {
                objectName: "action_" + bar.visibleActions[index].name
                action: bar.visibleActions[index]
                color: bar.iconColor
            }
        }

        IconButton {
            id: overflowButton
            objectName: "overflowButton"
            visible: bar.overflowActions.length > 0
            iconName: "navigation/more_vert"
            color: bar.iconColor
            onClicked: {
                if (!bar.__overflowMenu)
                    bar.__overflowMenu = overflowMenuComponent.createObject(overflowButton)
                bar.__overflowMenu.open()
            }
        }
    }

    // Made when first opened. Qt's Menu builds its list (a part built on first use) as soon as
    // an entry is added, even before the menu is complete; in a bar loaded in the background
    // and dropped part-way that build would stay pending in Qt's table (see MenuField.qml).
    property Controls.Menu __overflowMenu: null
    Component {
        id: overflowMenuComponent
        Controls.Menu {
            y: overflowButton.height

            Repeater {
                model: bar.overflowActions.length
                Controls.MenuItem {
                    objectName: "overflow_" + bar.overflowActions[index].name
                    text: bar.overflowActions[index].name
                    enabled: bar.overflowActions[index].enabled
                    onTriggered: bar.overflowActions[index].trigger(this)
                }
            }
        }
    }
}
