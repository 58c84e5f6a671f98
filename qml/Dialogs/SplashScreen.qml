import QtQuick 2.15
import QtQuick.Window 2.15

// The start-up splash window of the editions that have a splash image.
Window {
    id: splash
    objectName: "splashScreen"

    property int timeoutInterval: 2000
    signal timeout()

    title: "Splash Window"
    flags: Qt.SplashScreen
    modality: Qt.ApplicationModal
    color: "transparent"
    width: image.implicitWidth
    height: image.implicitHeight
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2
    visible: true

    Image {
        id: image
        source: "../Screens/" + helper.getAppCodeName() + "/splash_" + helper.getAppCodeName() + ".png"
        MouseArea {
            anchors.fill: parent
            onClicked: splash.timeout()
        }
    }
    Timer {
        interval: splash.timeoutInterval
        running: true
        onTriggered: {
            splash.hide()
            splash.timeout()
        }
    }
}
