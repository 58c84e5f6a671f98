import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

Controls.CheckBox {
    property color color: Theme.accentColor
    QM.Material.accent: color
    font.family: "Roboto"
}
