import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QD
import Material 0.3

// Lists and edits the video files mapped to a measurement.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "videoAssigner"

    property var measurmentObj: null

    title: qsTr("Video Mappings")
    minimumWidth: Units.dp(400)
    hasActions: false
    dismissOnTap: false

    ListView {
        objectName: "videoMappingList"
        width: dialog.columnWidth
        height: Units.dp(200)
        clip: true
        model: dialog.measurmentObj ? dialog.measurmentObj.videoMappings : []
        delegate: Item {
            width: ListView.view.width
            height: Units.dp(40)
            Label {
                objectName: "videoFile_" + index
                anchors.left: parent.left
                anchors.right: deleteButton.left
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideMiddle
                text: qsTr("File: ") + modelData.videoFileName
                textFormat: Text.PlainText
            }
            IconButton {
                id: deleteButton
                objectName: "deleteVideo_" + index
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: "content/delete_sweep"
                onClicked: {
                    console.log("user wants to delete video item " + index)
                    dialog.measurmentObj.deleteVideoMapping(index)
                }
            }
        }
    }
    Item {
        width: dialog.columnWidth
        height: Units.dp(56)
        ActionButton {
            objectName: "addVideoButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            isMiniSize: true
            action: Action {
                name: qsTr("&New")
                iconName: "content/add"
                shortcut: "Ctrl+N"
                enabled: dialog.visible
                onTriggered: videoChooser.createObject(dialog).open()
            }
        }
        Button {
            objectName: "videoDoneButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Done")
            context: "dialog"
            onClicked: dialog.close()
        }
    }

    Component {
        id: videoChooser
        QD.FileDialog {
            title: qsTr("Choose Video")
            selectMultiple: true
            onAccepted: {
                console.log("assigning video files: " + fileUrls)
                if (fileUrls.length > 0 && dialog.measurmentObj)
                    dialog.measurmentObj.addVideoMapping(fileUrls[0])
                destroy()
            }
            onRejected: destroy()
        }
    }
}
