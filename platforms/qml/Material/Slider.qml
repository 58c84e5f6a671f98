import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import Material 0.3

// A slider with optional tick marks and a value label over the knob (`knobLabel`,
// by default the rounded value), shown while pressed or always.
Controls.Slider {
    id: slider

    property alias minimumValue: slider.from
    property alias maximumValue: slider.to
    property bool tickmarksEnabled: false
    property bool numericValueLabel: false
    property bool alwaysShowValueLabel: false
    property string knobLabel: Math.round(value)
    property bool readOnly: false
    property color color: Theme.accentColor

    QM.Material.accent: color
    focusPolicy: readOnly ? Qt.NoFocus : Qt.StrongFocus
    topPadding: numericValueLabel ? Units.dp(36) : 6
    implicitWidth: Units.dp(200)

    // The knob is built on first use; reading `handle` before the slider is complete would
    // leave a pending deferred entry behind when a page is dropped while loading (see
    // MenuField.qml). Tick marks and the bubble follow the knob once the slider is complete.
    property Item __knob: null
    Component.onCompleted: __knob = handle

    // Tick marks at every step along the groove.
    Repeater {
        model: slider.tickmarksEnabled && slider.stepSize > 0
               ? Math.floor((slider.to - slider.from) / slider.stepSize) + 1 : 0
        Rectangle {
            width: Units.dp(2)
            height: Units.dp(2)
            radius: width / 2
            color: Theme.light.textColor
            readonly property real knobWidth: slider.__knob ? slider.__knob.width : 0
            x: slider.leftPadding + knobWidth / 2 - width / 2
               + index / Math.max(1, (slider.to - slider.from) / slider.stepSize)
                 * (slider.availableWidth - knobWidth)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            z: 1
        }
    }

    // Value bubble above the knob.
    Rectangle {
        id: bubble
        visible: slider.numericValueLabel && (slider.pressed || slider.alwaysShowValueLabel)
        width: Math.max(Units.dp(32), knobText.implicitWidth + Units.dp(8))
        height: Units.dp(24)
        radius: Units.dp(4)
        color: slider.enabled ? slider.color : Theme.light.hintColor
        x: slider.__knob ? slider.__knob.x + slider.__knob.width / 2 - width / 2 : 0
        y: slider.__knob ? slider.__knob.y - height - Units.dp(4) : 0
        z: 2

        Label {
            id: knobText
            objectName: "sliderKnobLabel"
            anchors.centerIn: parent
            text: slider.knobLabel
            style: "caption"
            color: "white"
        }
    }

    // Swallows input while read-only, keeping the normal colours.
    MouseArea {
        anchors.fill: parent
        enabled: slider.readOnly
        visible: slider.readOnly
        z: 3
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
}
