import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// The DRIM edition's main window; its screens fill it.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    width: 1280
    height: 800
    title: helper.nameHostSoftware()
    Material.theme: Material.Light
    Material.primary: Material.Teal
    Material.accent: Material.Orange

    header: ToolBar {
        objectName: "mainToolBar"
        Label {
            objectName: "editionTitle"
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 16
            text: mainWindow.title
            font.pixelSize: 20
            color: "white"
        }
    }
}
