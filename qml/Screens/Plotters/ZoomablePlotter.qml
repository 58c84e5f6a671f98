import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

// A chart whose x window belongs to the plot page: the mouse asks the page to zoom, move or
// reset the window (or, in annotation mode, to mark a period); the page sets the axes with
// applyAxisScale(). Series use xAxisSample or xAxisTime; the page shows the one in use.
ChartView {
    id: chart

    property var annotationsModel: []
    property int scrollSpeed: 2
    property bool showCursor: true
    property bool annotationMode: false
    property alias xAxisTime: timeAxis
    property alias xAxisSample: sampleAxis
    // The hidden series that maps sample numbers to pixels for the markers and the mouse.
    property alias annotationSeries: placementSeries

    signal zoomX(int from, int to)
    signal newAnnotation(int from, int to)
    signal moveX(bool forward)
    signal repositionAnnotations()
    signal setCenterSampleNumber(int sampleNumber)
    signal resetZoomX()

    // Whole part, at least 1, an odd count so that one tick lies in the middle.
    function getOddTickCount(count) {
        var n = Math.max(1, Math.floor(count))
        if (n > 1 && n % 2 === 0)
            n -= 1
        return n
    }

    function applyAxisScale(MinSample, MaxSample, StartTime, MaxTime) {
        timeAxis.min = StartTime
        timeAxis.max = MaxTime
        sampleAxis.min = MinSample
        sampleAxis.max = MaxSample
        repositionAnnotations()
    }

    function initAxis() {
        sampleAxis.min = 0
        sampleAxis.max = 1000
    }

    function limitedX(x) {
        return Math.min(Math.max(x, plotArea.x), plotArea.x + plotArea.width)
    }

    function limitedY(y) {
        return Math.min(Math.max(y, plotArea.y), plotArea.y + plotArea.height)
    }

    function sampleAt(x) {
        return Math.round(mapToValue(Qt.point(x, plotArea.y + plotArea.height / 2), placementSeries).x)
    }

    function doZoomXIn() {
        zoomX(Math.round(sampleAxis.min + 100), Math.round(sampleAxis.max - 100))
    }

    function doZoomXOut() {
        zoomX(Math.round(sampleAxis.min - 100), Math.round(sampleAxis.max + 100))
    }

    function doZoom(x, y, width, height) {
        zoomX(sampleAt(x), sampleAt(x + width))
        repositionAnnotations()
    }

    legend.visible: false
    margins.top: 0
    margins.bottom: 0
    margins.left: 0
    margins.right: 0
    animationOptions: ChartView.NoAnimation
    antialiasing: true
    backgroundColor: "transparent"

    onWidthChanged: repositionAnnotations()
    onPlotAreaChanged: repositionAnnotations()

    DateTimeAxis {
        id: timeAxis
        visible: false
        format: helper.getDateTimeFormat()
        labelsFont.pixelSize: Units.dp(12)
        tickCount: chart.getOddTickCount(chart.width / 200)
    }

    ValueAxis {
        id: sampleAxis
        visible: false
        labelFormat: "%d"
        labelsFont.pixelSize: Units.dp(12)
        tickCount: chart.getOddTickCount(chart.width / 150)
    }

    ValueAxis {
        id: placementYAxis
        visible: false
        min: 0
        max: 1
    }

    LineSeries {
        id: placementSeries
        name: "annotations"
        visible: false
        axisX: sampleAxis
        axisY: placementYAxis
    }

    // The window centre.
    Rectangle {
        objectName: "plotCursor"
        visible: chart.showCursor
        x: chart.plotArea.x + chart.plotArea.width / 2 - width / 2
        y: chart.plotArea.y
        width: Units.dp(2)
        height: chart.plotArea.height
        color: "red"
        opacity: 0.5
    }

    Rectangle {
        id: rubberBand
        objectName: "rubberBand"
        visible: false
        color: "black"
        opacity: 0.4
    }

    Rectangle {
        id: hoverLine
        visible: mouseArea.containsMouse || mouseArea.pressed
        x: chart.limitedX(mouseArea.mouseX)
        y: chart.plotArea.y
        width: Units.dp(1)
        height: chart.plotArea.height
        color: Theme.accentColor

        Label {
            id: hoverLabel
            anchors.bottom: parent.top
            x: Math.min(0, chart.width - hoverLine.x - width)
            text: {
                if (!hoverLine.visible || typeof plotterController === "undefined" || !plotterController.measurementObj)
                    return ""
                var n = Math.max(0, chart.sampleAt(hoverLine.x))
                return Qt.formatDateTime(plotterController.measurementObj.getSampleDateTime(n),
                                         helper.getDateTimeFormat())
            }
            style: "caption"
            textFormat: Text.PlainText
        }
    }

    Repeater {
        id: markers
        model: chart.annotationsModel
        delegate: PlotLabel {
            plotter: chart
            series: placementSeries
            xValue: modelData.sampleNumber !== undefined ? modelData.sampleNumber : 0
            text: modelData.text !== undefined ? String(modelData.text) : ""
            color: modelData.color !== undefined ? String(modelData.color) : ""
            icon: modelData.icon !== undefined ? String(modelData.icon) : ""
            widthInSamples: modelData.length !== undefined ? modelData.length : 2
            showAcronym: false
            showVerticalLabel: false
            isDeletable: false
        }
    }

    MouseArea {
        id: mouseArea
        objectName: "chartMouseArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton

        property int pressModifiers: Qt.NoModifier
        property real startX: 0
        property real startY: 0

        onWheel: {
            if (wheel.modifiers & Qt.ControlModifier) {
                if (wheel.angleDelta.y > 0)
                    chart.doZoomXIn()
                else
                    chart.doZoomXOut()
            } else if (wheel.modifiers & Qt.ShiftModifier) {
                chart.scrollUp(wheel.angleDelta.y > 0 ? chart.scrollSpeed : -chart.scrollSpeed)
            } else {
                chart.moveX(wheel.angleDelta.y > 0)
            }
        }

        onPressed: {
            if (mouse.button === Qt.RightButton) {
                chart.resetZoomX()
                return
            }
            pressModifiers = mouse.modifiers
            startX = chart.limitedX(mouse.x)
            startY = chart.limitedY(mouse.y)
            rubberBand.x = startX
            rubberBand.width = 0
            if (pressModifiers & Qt.ControlModifier) {
                rubberBand.y = chart.plotArea.y
                rubberBand.height = chart.plotArea.height
            } else {
                rubberBand.y = startY
            }
            rubberBand.visible = true
        }

        onPositionChanged: {
            if (!rubberBand.visible)
                return
            if (pressModifiers !== Qt.NoModifier && pressModifiers !== Qt.ControlModifier)
                return
            var x = chart.limitedX(mouse.x)
            rubberBand.x = Math.min(startX, x)
            rubberBand.width = Math.abs(x - startX)
            if (pressModifiers === Qt.NoModifier) {
                if (chart.annotationMode) {
                    rubberBand.y = chart.plotArea.y
                    rubberBand.height = chart.plotArea.height
                } else {
                    var y = chart.limitedY(mouse.y)
                    rubberBand.y = Math.min(startY, y)
                    rubberBand.height = Math.abs(y - startY)
                }
            }
        }

        onReleased: {
            if (mouse.button !== Qt.LeftButton || !rubberBand.visible)
                return
            rubberBand.visible = false
            if (rubberBand.width > 0 && rubberBand.height > 0) {
                var from = chart.sampleAt(rubberBand.x)
                var to = chart.sampleAt(rubberBand.x + rubberBand.width)
                if (chart.annotationMode)
                    chart.newAnnotation(from, to)
                else
                    chart.zoomX(from, to)
            }
        }
    }

    // Touch: one finger moves the window, two zoom it; one update per 100 ms tick.
    MultiPointTouchArea {
        id: touchArea
        anchors.fill: parent
        enabled: Device.isMobile
        minimumTouchPoints: 1
        maximumTouchPoints: 2
        mouseEnabled: false

        property real windowLength: 0
        property real windowCenter: 0
        property bool tickReady: true

        touchPoints: [ TouchPoint { id: touch1 }, TouchPoint { id: touch2 } ]

        onPressed: {
            windowLength = sampleAxis.max - sampleAxis.min
            windowCenter = (sampleAxis.max + sampleAxis.min) / 2
            touchTimer.restart()
        }
        onUpdated: {
            if (!tickReady)
                return
            tickReady = false
            if (touch1.pressed && touch2.pressed) {
                var startDistance = Math.abs(touch1.startX - touch2.startX)
                var distance = Math.abs(touch1.x - touch2.x)
                if (distance <= 0)
                    return
                var f = startDistance / distance
                chart.zoomX(Math.round(windowCenter - f * windowLength / 2),
                            Math.round(windowCenter + f * windowLength / 2))
            } else if (touch1.pressed) {
                chart.setCenterSampleNumber(Math.round(windowCenter
                                            + (windowLength / chart.plotArea.width) * (touch1.startX - touch1.x)))
            }
        }
        onReleased: {
            if (!touch1.pressed && !touch2.pressed)
                touchTimer.stop()
        }

        Timer {
            id: touchTimer
            interval: 100
            repeat: true
            onTriggered: touchArea.tickReady = true
        }
    }
}
