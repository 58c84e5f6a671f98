import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// The main window: `theme` sets the colours of every component, `pageStack` holds the
// pages, starting with `initialPage`.
Controls.ApplicationWindow {
    id: window

    property alias theme: themePalette
    property alias pageStack: stack
    property Item initialPage: null

    color: Theme.backgroundColor
    QM.Material.theme: QM.Material.Light
    QM.Material.primary: Theme.primaryColor
    QM.Material.accent: Theme.accentColor

    ThemePalette {
        id: themePalette
    }

    Controls.StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        initialItem: window.initialPage
    }
}
