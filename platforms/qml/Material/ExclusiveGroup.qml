import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls

// One choice among the radio buttons that name this group; `current` is the chosen one.
Controls.ButtonGroup {
    readonly property var current: checkedButton
}
