import QtQuick 2.15
import Material 0.3

// A round progress sign: a turning arc while `indeterminate`, else an arc for `value`
// between minimumValue and maximumValue (values outside are clamped).
Item {
    id: circle

    property real value: 0
    property real minimumValue: 0
    property real maximumValue: 1
    property bool indeterminate: true
    property color color: Theme.accentColor
    property real dashThickness: Units.dp(3)
    readonly property real fraction: maximumValue > minimumValue
        ? Math.max(0, Math.min(1, (value - minimumValue) / (maximumValue - minimumValue))) : 0

    implicitWidth: Units.dp(32)
    implicitHeight: Units.dp(32)

    Canvas {
        id: canvas
        anchors.fill: parent
        renderStrategy: Canvas.Cooperative
        property real sweep: circle.indeterminate ? 0.75 : circle.fraction

        onSweepChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: circle
            function onColorChanged() { canvas.requestPaint() }
            function onDashThicknessChanged() { canvas.requestPaint() }
        }

        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = Math.min(width, height) / 2 - circle.dashThickness / 2
            if (r <= 0 || sweep <= 0)
                return
            ctx.lineWidth = circle.dashThickness
            ctx.lineCap = "butt"
            ctx.strokeStyle = circle.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + sweep * 2 * Math.PI, false)
            ctx.stroke()
        }

        RotationAnimator on rotation {
            running: circle.indeterminate && circle.visible
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
        }
    }

    states: State {
        when: !circle.indeterminate
        PropertyChanges { target: canvas; rotation: 0 }
    }
}
