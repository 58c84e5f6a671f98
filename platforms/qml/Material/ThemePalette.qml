import QtQuick 2.15
import Material 0.3

// The window's `theme` group: whatever a main window sets here becomes the Theme.
QtObject {
    property color primaryColor: Theme.primaryColor
    property color primaryDarkColor: Qt.darker(primaryColor, 1.3)
    property color accentColor: Theme.accentColor
    property color backgroundColor: Theme.backgroundColor
    property color tabHighlightColor: accentColor

    onPrimaryColorChanged: Theme.primaryColor = primaryColor
    onPrimaryDarkColorChanged: Theme.primaryDarkColor = primaryDarkColor
    onAccentColorChanged: Theme.accentColor = accentColor
    onBackgroundColorChanged: Theme.backgroundColor = backgroundColor
    onTabHighlightColorChanged: Theme.tabHighlightColor = tabHighlightColor

    Component.onCompleted: {
        Theme.primaryColor = primaryColor
        Theme.primaryDarkColor = primaryDarkColor
        Theme.accentColor = accentColor
        Theme.backgroundColor = backgroundColor
        Theme.tabHighlightColor = tabHighlightColor
    }
}
