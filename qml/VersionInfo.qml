import QtQuick 2.15
import Material 0.3

// Name, version, revision, addresses and contact of the installed program.
Dialog {
    id: versionInfoDialog
    objectName: "versionInfo"

    minimumWidth: Units.dp(300)
    hasActions: false

    Column {
        width: parent.width
        spacing: 0

        Image {
            objectName: "versionLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Units.dp(250)
            height: sourceSize.width > 0 ? width * sourceSize.height / sourceSize.width : 0
            source: "qrc:/qml/images/Corven.png"
            fillMode: Image.PreserveAspectFit
            mipmap: true
        }
        Label {
            text: qsTr("Product")
            style: "dialog"
            color: Theme.accentColor
        }
        Label {
            objectName: "versionProduct"
            text: helper.nameHostSoftware()
            textFormat: Text.PlainText
        }
        Label {
            topPadding: Units.dp(20)
            text: qsTr("Version")
            style: "dialog"
            color: Theme.accentColor
        }
        Label {
            objectName: "versionBuildDate"
            text: helper.buildDateHostSoftware()
            textFormat: Text.PlainText
        }
        Label {
            topPadding: Units.dp(20)
            text: qsTr("Revision")
            style: "dialog"
            color: Theme.accentColor
        }
        Label {
            objectName: "versionRevision"
            text: helper.revisionHostSoftware()
            textFormat: Text.PlainText
        }
        Label {
            topPadding: Units.dp(20)
            text: qsTr("IP Address")
            style: "dialog"
            color: Theme.accentColor
        }
        Repeater {
            objectName: "versionIpAddresses"
            model: helper.getIpAddresses()
            Label {
                objectName: "versionIpAddress_" + index
                text: modelData
                textFormat: Text.PlainText
            }
        }
        Label {
            topPadding: Units.dp(20)
            text: qsTr("Contact")
            style: "dialog"
            color: Theme.accentColor
        }
        Label {
            objectName: "versionContact"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.RichText
            text: "<a href=\"https://www.corven.invalid\">www.corven.invalid</a><br>"
                  + "<a href=\"mailto:support@corven.invalid\">support@corven.invalid</a>"
            onLinkActivated: Qt.openUrlExternally(link)
        }
    }
}
