import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A horizontal progress bar between minimumValue and maximumValue.
Controls.ProgressBar {
    id: bar

    property alias minimumValue: bar.from
    property alias maximumValue: bar.to
    property color color: Theme.accentColor

    QM.Material.accent: color
}
