import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// A flat round button showing one icon, optionally bound to an Action.
Item {
    id: iconButton

    property Action action: null
    property string iconName: action ? action.iconName : ""
    property color color: Theme.light.iconColor
    property real size: Units.dp(24)
    readonly property alias hovered: button.hovered
    readonly property alias pressed: button.pressed

    signal clicked()

    enabled: action ? action.enabled : true
    visible: action ? action.visible : true
    implicitWidth: size + Units.dp(16)
    implicitHeight: size + Units.dp(16)

    Controls.ToolButton {
        id: button
        anchors.fill: parent
        padding: 0
        focusPolicy: Qt.TabFocus

        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: iconButton.iconName
                size: iconButton.size
                color: iconButton.color
                opacity: iconButton.enabled ? 1.0 : 0.4
            }
        }

        Controls.ToolTip.visible: hovered && iconButton.action !== null && iconButton.action.name !== ""
        Controls.ToolTip.text: iconButton.action ? iconButton.action.name : ""
        Controls.ToolTip.delay: 800

        onClicked: {
            iconButton.clicked()
            if (iconButton.action)
                iconButton.action.trigger(iconButton)
        }
    }
}
