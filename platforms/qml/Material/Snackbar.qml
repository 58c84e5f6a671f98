import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3

// A short message at the bottom of the window: open(text) shows it for `duration` ms.
Item {
    id: snackbar

    property string text
    property string buttonText
    property int duration: 2000
    readonly property bool opened: popup.visible

    signal clicked()

    function open(message) {
        if (message !== undefined)
            text = message
        hideTimer.restart()
        popup.open()
    }

    function close() {
        hideTimer.stop()
        popup.close()
    }

    width: 0
    height: 0

    Controls.Popup {
        id: popup

        parent: Controls.Overlay.overlay
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? parent.height - height : 0
        width: parent ? Math.min(parent.width, Math.max(Units.dp(288), Math.min(Units.dp(568), implicitWidth)))
                      : implicitWidth
        modal: false
        focus: false
        closePolicy: Controls.Popup.NoAutoClose
        topPadding: 0
        bottomPadding: 0
        leftPadding: Units.dp(24)
        rightPadding: Units.dp(snackbar.buttonText !== "" ? 8 : 24)

        background: Rectangle {
            color: "#323232"
            radius: Units.dp(2)
        }

        contentItem: Row {
            spacing: Units.dp(24)

            Label {
                objectName: "snackbarText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Units.dp(520) - (actionButton.visible ? actionButton.width + Units.dp(24) : 0))
                topPadding: Units.dp(14)
                bottomPadding: Units.dp(14)
                text: snackbar.text
                // Messages carry names typed by users or read from devices.
                textFormat: Text.PlainText
                color: "white"
                wrapMode: Text.Wrap
            }
            Button {
                id: actionButton
                anchors.verticalCenter: parent.verticalCenter
                visible: snackbar.buttonText !== ""
                text: snackbar.buttonText
                context: "snackbar"
                onClicked: {
                    snackbar.clicked()
                    snackbar.close()
                }
            }
        }
    }

    Timer {
        id: hideTimer
        interval: snackbar.duration
        onTriggered: popup.close()
    }
}
