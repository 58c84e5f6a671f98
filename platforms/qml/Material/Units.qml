pragma Singleton
import QtQuick 2.15

// Density units: every size in the screens goes through dp(), so one multiplier
// (set by the main window from the scaling setting and the screen density) scales all.
QtObject {
    property real multiplier: 1.0

    function dp(value) {
        return value * multiplier
    }
}
