import QtQuick 2.15
import Material 0.3

// The welcome dialog shown at the first start.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "firstStart"

    property string bodyText: qsTr("Congratulations on your Corven VESKA installation!") + "\n\n"
        + qsTr("Corven VESKA collects precise and relevant soldier activity data with minimum effort for the operator.") + "\n\n"
        + qsTr("We are happy to help you define your kits and to answer any questions you may have. Please get in touch with us:")
    property string sampleDataText: qsTr("To quickly have an impression on how Corven VESKA works, we provide a synthetic sample measurement of a walking subject to be imported and visualized. You always can delete this data later on.")
    readonly property string supportAddress: "support@corven.example"

    title: qsTr("Welcome to Corven VESKA")
    minimumWidth: Units.dp(600)
    dismissOnTap: false
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""

    onAccepted: {
        if (importBox.checked)
            measurementController.loadSampleData()
        helper.setSetting("Gui/GuiShowWelcomeScreen", showAgainBox.checked ? "true" : "false")
    }

    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        source: "qrc:/qml/images/Corven.png"
        width: Units.dp(250)
        fillMode: Image.PreserveAspectFit
    }
    Label { text: qsTr("First Steps"); style: "title" }
    Label {
        width: dialog.columnWidth
        text: dialog.bodyText
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    Label {
        objectName: "supportLink"
        text: "<a href=\"mailto:" + dialog.supportAddress + "\">" + dialog.supportAddress + "</a>"
        textFormat: Text.StyledText
        onLinkActivated: Qt.openUrlExternally(link)
    }
    Label { text: qsTr("Sample Data"); style: "title" }
    Label {
        width: dialog.columnWidth
        text: dialog.sampleDataText
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    CheckBox {
        id: importBox
        objectName: "importSampleDataBox"
        text: qsTr("Import sample data")
        checked: true
    }
    CheckBox {
        id: showAgainBox
        objectName: "showOnNextStartBox"
        text: qsTr("Show on next start")
        checked: false
    }
}
