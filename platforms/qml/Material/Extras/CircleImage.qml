import QtQuick 2.15
import QtGraphicalEffects 1.12

// A picture cut to a circle (badges, avatars).
Item {
    id: circleImage

    property alias source: image.source
    property alias fillMode: image.fillMode
    readonly property alias status: image.status

    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    Image {
        id: image
        anchors.fill: parent
        visible: false
        fillMode: Image.PreserveAspectCrop
        mipmap: true
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: Math.min(width, height) / 2
        visible: false
    }

    OpacityMask {
        anchors.fill: parent
        source: image
        maskSource: mask
    }
}
