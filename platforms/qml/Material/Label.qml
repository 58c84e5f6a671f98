import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// Text in one of the typographic styles of the design (style: "display4" ... "caption").
Controls.Label {
    id: label

    property string style: "body1"

    readonly property var __styles: ({
        "display4":   { size: 112, weight: Font.Light },
        "display3":   { size: 56,  weight: Font.Normal },
        "display2":   { size: 45,  weight: Font.Normal },
        "display1":   { size: 34,  weight: Font.Normal },
        "headline":   { size: 24,  weight: Font.Normal },
        "title":      { size: 20,  weight: Font.Medium },
        "dialog":     { size: 18,  weight: Font.Normal },
        "subheading": { size: 16,  weight: Font.Normal },
        "body2":      { size: 14,  weight: Font.Medium },
        "body1":      { size: 14,  weight: Font.Normal },
        "menu":       { size: 14,  weight: Font.Medium },
        "button":     { size: 14,  weight: Font.Medium },
        "tooltip":    { size: 14,  weight: Font.Medium },
        "caption":    { size: 12,  weight: Font.Normal }
    })
    readonly property var __style: __styles.hasOwnProperty(style) ? __styles[style] : __styles["body1"]

    font.family: "Roboto"
    font.pixelSize: Units.dp(__style.size)
    font.weight: __style.weight
    color: Theme.light.textColor
    linkColor: Theme.accentColor
}
