import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// The floating round button of a page's main action (for example "&New" with Ctrl+N).
Item {
    id: actionButton

    property Action action: null
    property string iconName: action ? action.iconName : ""
    property color color: Theme.accentColor
    property color iconColor: Theme.lightDark(color, Theme.light.iconColor, Theme.dark.iconColor)
    property bool isMiniSize: false
    readonly property alias hovered: button.hovered
    readonly property alias pressed: button.pressed

    signal clicked()

    function trigger() {
        if (!enabled || !visible)
            return
        clicked()
        if (action)
            action.trigger(actionButton)
    }

    enabled: action ? action.enabled : true
    visible: action ? action.visible : true
    implicitWidth: Units.dp(isMiniSize ? 40 : 56)
    implicitHeight: implicitWidth

    Controls.RoundButton {
        id: button
        anchors.fill: parent
        padding: 0
        // The disc fills the button (no inset), so the button is as large as it looks.
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        highlighted: true
        QM.Material.accent: actionButton.color
        QM.Material.elevation: 6

        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: actionButton.iconName
                color: actionButton.iconColor
                size: Units.dp(24)
            }
        }

        // Not once the button is hidden under a pushed page: no hover end comes then.
        Controls.ToolTip.visible: hovered && actionButton.visible && actionButton.action !== null && actionButton.action.text !== ""
        Controls.ToolTip.text: actionButton.action ? actionButton.action.text.replace("&", "") : ""
        Controls.ToolTip.delay: 800

        onClicked: actionButton.trigger()
    }

    Shortcut {
        sequence: actionButton.action ? actionButton.action.shortcut : ""
        enabled: actionButton.action !== null && actionButton.action.shortcut !== ""
                 && actionButton.enabled && actionButton.visible
        onActivated: actionButton.trigger()
    }
}
