import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtCharts 2.3
import QtQuick.Window 2.15
import Material 0.3

// The plot page's bottom bar: player, zoom buttons, a preview strip of whole tracks with the
// visible window shaded, and the live-mode controls. It asks the page to move through
// newSampleNumber and to zoom through zoomChanged; the page reports back with
// setSampleNumberExternal().
Card {
    id: bar

    property var page: null
    property int currentSampleNumber: 0
    property int minSampleNumber: 0
    property int maxSampleNumber: 0
    property var measurementObj: null
    property int detailRangeLength: 1000
    readonly property int detailRangeLeft: currentSampleNumber - Math.floor(detailRangeLength / 2)
    readonly property int detailRangeRight: currentSampleNumber + Math.floor(detailRangeLength / 2)
    property bool usePlayerControls: true
    property bool useXZoomControls: false
    property bool usePreviewBar: true
    property bool useSampleTime: false
    property bool useSampleRelativeTime: false
    property bool useMsPrecision: false
    property bool liveStreamMode: false
    property bool hideBottomBar: false
    property real gapCorrectionValue: 0
    property string timeFormat: useMsPrecision ? helper.getTimeFormat().replace(":ss", ":ss.zzz")
                                               : helper.getTimeFormat()
    property real streamInterval: 33
    property var previewTrackIDs: []
    property var previewTrackDevices: []
    property var previewSeriesColors: []
    property real previewYMin: 2000000000
    property real previewYMax: -2000000000
    property real currentTimeMs: 0
    property string currentLabel: String(currentSampleNumber)
    readonly property bool playing: playTimer.running
    property var __previewSeries: []

    signal newSampleNumber(int sampleNumber)
    signal zoomChanged(bool zoomIn)

    function __rate() {
        return measurementObj && measurementObj.SamplingRate > 0 ? measurementObj.SamplingRate : 1
    }

    function __label(n) {
        if (!useSampleTime || !measurementObj)
            return String(n)
        return Qt.formatTime(measurementObj.getSampleDateTime(Math.max(0, n), useSampleRelativeTime), timeFormat)
    }

    function setSampleNumberExternal(n) {
        if (!liveStreamMode && (n < minSampleNumber || n > maxSampleNumber))
            return
        currentSampleNumber = n
        currentTimeMs = 1000 * n / __rate()
        currentLabel = __label(n)
    }

    function moveTo(n) {
        newSampleNumber(Math.round(n))
    }

    function startPlayback() {
        if (currentSampleNumber >= maxSampleNumber)
            moveTo(minSampleNumber)
        currentTimeMs = 1000 * currentSampleNumber / __rate()
        playTimer.start()
    }

    function stopPlayback() {
        playTimer.stop()
    }

    function togglePlayback() {
        if (playTimer.running)
            stopPlayback()
        else
            startPlayback()
    }

    function loadPreviewSeries() {
        unloadPreviewSeries()
        if (!page || !measurementObj || !usePreviewBar)
            return
        var made = []
        for (var i = 0; i < previewTrackIDs.length; ++i) {
            var series = previewChart.createSeries(ChartView.SeriesTypeLine, "preview " + i, previewXAxis, previewYAxis)
            if (previewSeriesColors.length > i)
                series.color = previewSeriesColors[i]
            series.useOpenGL = true
            var device = String(previewTrackDevices[i])
            var count = measurementObj.getNumberOfSamplesQML(device, previewTrackIDs[i])
            var downsampling = Math.max(1, Math.floor(count / Math.max(Screen.width, Screen.height)))
            page.loadPreviewSeries(series, device, previewTrackIDs[i], minSampleNumber, maxSampleNumber,
                                   page.correctGapsAfterSecs, gapCorrectionValue, downsampling)
            made.push(series)
        }
        __previewSeries = made
        previewYAxis.min = previewYMin <= previewYMax ? previewYMin : 0
        previewYAxis.max = previewYMin <= previewYMax ? previewYMax : 1
        previewXAxis.min = minSampleNumber
        previewXAxis.max = maxSampleNumber
    }

    function unloadPreviewSeries() {
        previewChart.removeAllSeries()
        __previewSeries = []
        previewYMin = 2000000000
        previewYMax = -2000000000
    }

    // Drops the preview tracks and their series.
    function clearPreviewTracks() {
        unloadPreviewSeries()
        previewTrackIDs = []
        previewTrackDevices = []
        previewSeriesColors = []
    }

    onMaxSampleNumberChanged: {
        if (previewTrackIDs.length > 0)
            loadPreviewSeries()
    }
    onPreviewTrackIDsChanged: {
        if (previewTrackIDs.length > 0 && maxSampleNumber > 0)
            loadPreviewSeries()
    }

    height: hideBottomBar ? 0 : Units.dp(80)
    visible: !hideBottomBar
    focus: true

    Keys.onPressed: {
        if (event.key === Qt.Key_Left) {
            moveTo(currentSampleNumber - 1)
            event.accepted = true
        } else if (event.key === Qt.Key_Right) {
            moveTo(currentSampleNumber + 1)
            event.accepted = true
        } else if (event.key === Qt.Key_Space) {
            togglePlayback()
            event.accepted = true
        }
    }

    // Real-time playback: 25 ms of measurement time per tick.
    Timer {
        id: playTimer
        objectName: "playTimer"
        interval: 25
        repeat: true
        onTriggered: {
            bar.currentTimeMs += 25
            var n = Math.ceil(bar.currentTimeMs * bar.__rate() / 1000)
            if (n >= bar.maxSampleNumber) {
                n = bar.maxSampleNumber
                stop()
            }
            var time = bar.currentTimeMs
            bar.moveTo(n)
            // The page's answer recomputes the time from the sample; keep the finer clock.
            if (running)
                bar.currentTimeMs = time
        }
    }

    // Live mode: the window ends at the newest sample.
    Timer {
        id: streamTimer
        objectName: "streamTimer"
        interval: bar.streamInterval
        repeat: true
        running: bar.liveStreamMode && bar.measurementObj !== null
        onTriggered: bar.moveTo(bar.measurementObj.SampleNumberLive - Math.floor(bar.detailRangeLength / 2))
    }

    Row {
        id: controls
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: Units.dp(4)
        spacing: Units.dp(4)

        Row {
            id: player
            objectName: "playerControls"
            visible: bar.usePlayerControls && !bar.liveStreamMode
            width: visible ? Units.dp(160) : 0
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: "toStartButton"
                width: Units.dp(32)
                iconName: "av/skip_previous"
                enabled: bar.currentSampleNumber > 1
                onClicked: bar.moveTo(bar.minSampleNumber)
            }
            IconButton {
                objectName: "stepBackButton"
                width: Units.dp(32)
                iconName: "navigation/chevron_left"
                enabled: bar.currentSampleNumber > bar.minSampleNumber
                onClicked: bar.moveTo(bar.currentSampleNumber - 1)
            }
            IconButton {
                objectName: "playButton"
                width: Units.dp(32)
                iconName: bar.playing ? "av/pause" : "av/play_arrow"
                onClicked: bar.togglePlayback()
            }
            IconButton {
                objectName: "stepForwardButton"
                width: Units.dp(32)
                iconName: "navigation/chevron_right"
                enabled: bar.currentSampleNumber < bar.maxSampleNumber
                onClicked: bar.moveTo(bar.currentSampleNumber + 1)
            }
            IconButton {
                objectName: "toEndButton"
                width: Units.dp(32)
                iconName: "av/skip_next"
                enabled: bar.currentSampleNumber < bar.maxSampleNumber
                onClicked: bar.moveTo(bar.maxSampleNumber)
            }
        }

        Row {
            id: live
            objectName: "liveControls"
            visible: bar.liveStreamMode
            anchors.verticalCenter: parent.verticalCenter
            spacing: Units.dp(8)
            Label {
                id: liveLabel
                objectName: "liveModeLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Live Mode")
                style: "title"
                SequentialAnimation on color {
                    running: bar.liveStreamMode
                    loops: Animation.Infinite
                    ColorAnimation { to: "dodgerblue"; duration: 1000 }
                    ColorAnimation { to: Theme.light.iconColor; duration: 1000 }
                }
            }
            Item { width: Units.dp(16); height: 1 }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Update Rate:")
            }
            MenuField {
                objectName: "updateRateMenu"
                width: Units.dp(190)
                model: [qsTr("Fast (60fps)"), qsTr("Medium (30 fps)"), qsTr("Slow (15fps)")]
                selectedIndex: 1
                onItemSelected: bar.streamInterval = [1000 / 60, 1000 / 30, 1000 / 10][index]
            }
        }

        Column {
            objectName: "zoomControls"
            visible: bar.useXZoomControls
            width: visible ? Units.dp(70) : 0
            anchors.verticalCenter: parent.verticalCenter
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                IconButton {
                    objectName: "zoomInButton"
                    width: Units.dp(32)
                    iconName: "content/add"
                    onClicked: bar.zoomChanged(true)
                }
                IconButton {
                    objectName: "zoomOutButton"
                    width: Units.dp(32)
                    iconName: "content/remove"
                    onClicked: bar.zoomChanged(false)
                }
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Zoom X")
                style: "caption"
            }
        }
    }

    Item {
        id: preview
        objectName: "previewStrip"
        visible: bar.usePreviewBar && !bar.liveStreamMode
        anchors.left: controls.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: Units.dp(4)

        Column {
            id: startLabels
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(80)
            Label {
                text: bar.useSampleTime && bar.measurementObj
                      ? Qt.formatDate(bar.measurementObj.getSampleDateTime(Math.max(0, bar.minSampleNumber)), helper.getDateFormat())
                      : String(bar.minSampleNumber)
                style: "caption"
            }
            Label {
                visible: bar.useSampleTime
                text: bar.__label(bar.minSampleNumber)
                style: "caption"
            }
        }

        Column {
            id: stopLabels
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(80)
            Label {
                anchors.right: parent.right
                text: bar.useSampleTime && bar.measurementObj
                      ? Qt.formatDate(bar.measurementObj.getSampleDateTime(Math.max(0, bar.maxSampleNumber)), helper.getDateFormat())
                      : String(bar.maxSampleNumber)
                style: "caption"
            }
            Label {
                anchors.right: parent.right
                visible: bar.useSampleTime
                text: bar.__label(bar.maxSampleNumber)
                style: "caption"
            }
        }

        ChartView {
            id: previewChart
            objectName: "previewChart"
            anchors.left: startLabels.right
            anchors.right: stopLabels.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            backgroundColor: "#333333"
            legend.visible: false
            antialiasing: true
            animationOptions: ChartView.NoAnimation
            margins.top: 0
            margins.bottom: 0
            margins.left: 0
            margins.right: 0
            backgroundRoundness: 0

            readonly property real scale: bar.maxSampleNumber > bar.minSampleNumber
                                          ? plotArea.width / (bar.maxSampleNumber - bar.minSampleNumber) : 0
            function pixelOf(n) {
                return plotArea.x + (n - bar.minSampleNumber) * scale
            }

            ValueAxis {
                id: previewXAxis
                visible: false
                min: 0
                max: 1
            }
            ValueAxis {
                id: previewYAxis
                visible: false
                min: 0
                max: 1
            }

            // Veils left and right of the visible window.
            Rectangle {
                objectName: "previewVeilLeft"
                x: previewChart.plotArea.x
                y: previewChart.plotArea.y
                height: previewChart.plotArea.height
                width: Math.max(0, Math.min(previewChart.plotArea.width, previewChart.pixelOf(bar.detailRangeLeft) - x))
                color: "#88FFFFFF"
            }
            Rectangle {
                objectName: "previewVeilRight"
                x: Math.max(previewChart.plotArea.x, Math.min(previewChart.plotArea.x + previewChart.plotArea.width,
                                                             previewChart.pixelOf(bar.detailRangeRight)))
                y: previewChart.plotArea.y
                height: previewChart.plotArea.height
                width: previewChart.plotArea.x + previewChart.plotArea.width - x
                color: "#88FFFFFF"
            }
            Rectangle {
                objectName: "previewCursor"
                x: previewChart.pixelOf(bar.currentSampleNumber) - width / 2
                y: previewChart.plotArea.y
                width: Units.dp(2)
                height: previewChart.plotArea.height
                color: "red"
                opacity: 0.5
            }
            Rectangle {
                objectName: "previewPositionBox"
                width: bar.useMsPrecision ? Units.dp(90) : Units.dp(60)
                height: positionLabel.height + Units.dp(4)
                x: Math.max(0, Math.min(previewChart.width - width, previewChart.pixelOf(bar.currentSampleNumber) - width / 2))
                y: 0
                radius: Units.dp(5)
                border.color: "red"
                border.width: Units.dp(1)
                color: "white"
                Label {
                    id: positionLabel
                    objectName: "positionLabel"
                    anchors.centerIn: parent
                    text: bar.currentLabel
                    style: "caption"
                    textFormat: Text.PlainText
                }
            }

            MouseArea {
                objectName: "previewMouseArea"
                anchors.fill: parent
                function sampleAt(x) {
                    var n
                    if (bar.__previewSeries.length > 0)
                        n = previewChart.mapToValue(Qt.point(x, previewChart.plotArea.y), bar.__previewSeries[0]).x
                    else
                        n = bar.minSampleNumber + (x - previewChart.plotArea.x) / Math.max(1, previewChart.plotArea.width)
                            * (bar.maxSampleNumber - bar.minSampleNumber)
                    return Math.max(bar.minSampleNumber, Math.min(bar.maxSampleNumber, Math.round(n)))
                }
                onPressed: bar.moveTo(sampleAt(mouse.x))
                onPositionChanged: if (pressed) bar.moveTo(sampleAt(mouse.x))
                onWheel: {
                    if (wheel.modifiers & Qt.ControlModifier)
                        bar.zoomChanged(wheel.angleDelta.y > 0)
                    else
                        bar.moveTo(bar.currentSampleNumber + (wheel.angleDelta.y > 0 ? 100 : -100))
                }
            }
        }
    }
}
