import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A radio button; buttons sharing a parent, or one `exclusiveGroup`, exclude each other.
Controls.RadioButton {
    id: radio

    property color color: Theme.accentColor
    property ExclusiveGroup exclusiveGroup: null

    QM.Material.accent: color
    font.family: "Roboto"

    onExclusiveGroupChanged: if (exclusiveGroup) exclusiveGroup.addButton(radio)
}
