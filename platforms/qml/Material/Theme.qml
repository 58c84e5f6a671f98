pragma Singleton
import QtQuick 2.15

// Colours shared by every component; the main window sets them through its theme.
QtObject {
    id: theme

    property color primaryColor: "#455a64"
    property color primaryDarkColor: Qt.darker(primaryColor, 1.3)
    property color accentColor: "#ff4081"
    property color backgroundColor: "#f5f5f5"
    property color tabHighlightColor: accentColor
    property color errorColor: "#d32f2f"

    // Text and icon colours on light and on dark backgrounds.
    readonly property QtObject light: QtObject {
        readonly property color textColor: Qt.rgba(0, 0, 0, 0.87)
        readonly property color subTextColor: Qt.rgba(0, 0, 0, 0.54)
        readonly property color iconColor: Qt.rgba(0, 0, 0, 0.54)
        readonly property color hintColor: Qt.rgba(0, 0, 0, 0.38)
        readonly property color dividerColor: Qt.rgba(0, 0, 0, 0.12)
    }
    readonly property QtObject dark: QtObject {
        readonly property color textColor: Qt.rgba(1, 1, 1, 1)
        readonly property color subTextColor: Qt.rgba(1, 1, 1, 0.7)
        readonly property color iconColor: Qt.rgba(1, 1, 1, 1)
        readonly property color hintColor: Qt.rgba(1, 1, 1, 0.5)
        readonly property color dividerColor: Qt.rgba(1, 1, 1, 0.12)
    }

    function alpha(color, alpha) {
        var c = Qt.darker(color, 1)
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    // Perceived brightness below one half counts as dark.
    function isDarkColor(color) {
        var c = Qt.darker(color, 1)
        var luminance = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
        return c.a > 0.3 && luminance < 0.5
    }

    // The colour to draw on top of `background`.
    function lightDark(background, lightColor, darkColor) {
        return isDarkColor(background) ? darkColor : lightColor
    }
}
