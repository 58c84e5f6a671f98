import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// A sheet that slides up from the bottom of the window; children form its content.
Controls.Drawer {
    id: sheet

    property real maxHeight: parent ? parent.height * 0.8 : Units.dp(300)
    property bool dismissOnTap: true
    readonly property bool showing: visible

    edge: Qt.BottomEdge
    width: parent ? parent.width : implicitWidth
    height: Math.min(implicitHeight, maxHeight)
    interactive: false
    modal: dismissOnTap
    dim: dismissOnTap
    closePolicy: dismissOnTap ? Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutside
                              : Controls.Popup.NoAutoClose
}
