import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A text button: flat at elevation 0, raised above. `context` "dialog" and "snackbar"
// give the accent-coloured buttons of those places.
Controls.Button {
    id: button

    property int elevation: 0
    property string context: "default"
    property color backgroundColor: elevation > 0 ? "white" : "transparent"
    property color textColor: context === "dialog" || context === "snackbar"
                              ? Theme.accentColor
                              : Theme.lightDark(backgroundColor, Theme.light.textColor, Theme.dark.textColor)

    flat: elevation === 0
    font.family: "Roboto"
    font.pixelSize: Units.dp(14)
    font.weight: Font.Medium
    leftPadding: Units.dp(16)
    rightPadding: Units.dp(16)
    implicitHeight: Units.dp(48)
    QM.Material.elevation: elevation > 0 ? (down ? elevation * 4 : elevation * 2) : 0
    QM.Material.background: backgroundColor
    QM.Material.foreground: textColor
}
