import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A sheet of paper with a shadow of `elevation`; children fill it.
Controls.Pane {
    id: card

    property int elevation: 1
    property bool flat: false
    property color backgroundColor: "white"

    padding: 0
    QM.Material.elevation: flat ? 0 : elevation
    QM.Material.background: backgroundColor
}
