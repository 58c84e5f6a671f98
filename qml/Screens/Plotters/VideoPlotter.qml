import QtQuick 2.15
import QtMultimedia 5.15
import Material 0.3

// Plays the measurement's first video in step with the data: video position (ms) = data
// position (s) × 1000 + offsetMs. A mapping may come from another host's copy, so its file is
// opened only when the operator asks for it.
ResizablePlotterItem {
    id: frame

    readonly property var __page: typeof plotterController !== "undefined" ? plotterController : null
    property int offsetMs: 0
    property real positionPlotter: 0
    property int videoMapIndex: 0
    property var videoMapping: null
    property bool playerReady: false
    property alias syncLock: lockBox.checked
    readonly property alias player: mediaPlayer

    title: qsTr("VideoPlotter")
    // Tall enough for the whole side panel.
    plotHeight: Math.max(Units.dp(320), panelColumn.height)
    plotter: mediaPlayer

    function updatePage() {
        if (syncLock && playerReady && __page)
            __page.setTime(mediaPlayer.position - offsetMs)
    }

    function takeMapping() {
        videoMapping = measurementObject ? measurementObject.getVideoMapping(videoMapIndex) : null
        if (!videoMapping)
            return
        offsetMs = videoMapping.offset
        if (__page)
            __page.setupVideoBackground(mediaPlayer)
    }

    function openVideo() {
        if (!videoMapping)
            return
        console.log("requesting video" + videoMapping.getVideoUrl())
        mediaPlayer.source = videoMapping.getVideoUrl()
    }

    function togglePlay() {
        if (!playerReady)
            return
        if (mediaPlayer.playbackState === MediaPlayer.PlayingState)
            mediaPlayer.pause()
        else
            mediaPlayer.play()
    }

    function dataMoved(seconds) {
        positionPlotter = seconds
        // Before the video is open its position means nothing; the stored offset stays.
        if (!playerReady)
            return
        if (!syncLock) {
            offsetMs = Math.round(mediaPlayer.position - seconds * 1000)
            return
        }
        var target = Math.round(seconds * 1000 + offsetMs)
        if (target < 0) {
            mediaPlayer.seek(1)
            mediaPlayer.pause()
        } else if (target <= mediaPlayer.duration) {
            mediaPlayer.seek(target)
        } else {
            mediaPlayer.seek(mediaPlayer.duration)
            mediaPlayer.pause()
        }
    }

    function moveData(step) {
        offsetMs = offsetMs - step
        updatePage()
    }

    function moveVideo(step) {
        mediaPlayer.seek(Math.max(0, mediaPlayer.position + step))
        offsetMs = offsetMs + step
    }

    onOffsetMsChanged: updatePage()
    onMeasurementObjectChanged: takeMapping()
    Component.onCompleted: takeMapping()

    Connections {
        target: frame.__page
        ignoreUnknownSignals: true
        function onPlayerPosition(position) { frame.dataMoved(position) }
        function onKeyPress(event) {
            if (event.key === Qt.Key_Space)
                frame.togglePlay()
        }
    }

    MediaPlayer {
        id: mediaPlayer
        objectName: "videoPlayer"
        autoLoad: true
        playbackRate: 1
        loops: MediaPlayer.Infinite
        notifyInterval: 100
        onDurationChanged: {
            if (duration > 0 && !frame.playerReady) {
                frame.playerReady = true
                play()
                seek(frame.offsetMs)
                pause()
            }
        }
        onPositionChanged: {
            if (!frame.playerReady)
                return
            if (frame.syncLock) {
                if (frame.__page)
                    frame.__page.setTime(position - frame.offsetMs)
            } else {
                frame.offsetMs = Math.round(position - frame.positionPlotter * 1000)
            }
        }
        onErrorChanged: {
            if (error !== MediaPlayer.NoError)
                console.log("[qmlvideo] VideoItem.onError error " + error + " errorString " + errorString)
        }
    }

    Rectangle {
        id: picture
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: panel.left
        color: "black"

        VideoOutput {
            objectName: "videoOutput"
            anchors.fill: parent
            source: mediaPlayer
        }
        MouseArea {
            objectName: "videoPicture"
            anchors.fill: parent
            onClicked: frame.togglePlay()
        }
        Column {
            anchors.centerIn: parent
            spacing: Units.dp(8)
            visible: !frame.playerReady
            Label {
                objectName: "videoStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("no video available / video error")
                color: "white"
                textFormat: Text.PlainText
            }
            Label {
                objectName: "videoFileLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: frame.videoMapping !== null
                width: Math.min(implicitWidth, picture.width - Units.dp(16))
                elide: Text.ElideMiddle
                text: frame.videoMapping ? frame.videoMapping.videoFileName : ""
                color: "white"
                textFormat: Text.PlainText
            }
            Button {
                objectName: "videoOpenButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: frame.videoMapping !== null && String(mediaPlayer.source) === ""
                text: qsTr("Open video")
                onClicked: frame.openVideo()
            }
        }
    }

    Flickable {
        id: panel
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Units.dp(300)
        contentHeight: panelColumn.height
        clip: true

        Column {
            id: panelColumn
            width: parent.width
            spacing: Units.dp(2)
            padding: Units.dp(4)

            Label { text: qsTr("Speed"); style: "body2" }
            Row {
                Slider {
                    id: speedSlider
                    objectName: "videoSpeedSlider"
                    width: Units.dp(180)
                    from: 0.1
                    to: 5
                    value: 1
                    onMoved: mediaPlayer.playbackRate = value
                }
                Label {
                    objectName: "videoSpeedLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "x " + mediaPlayer.playbackRate.toFixed(1)
                }
            }
            Label { text: qsTr("Position"); style: "body2" }
            Row {
                Button { objectName: "videoBack10"; text: "-10"; width: Units.dp(56); onClicked: mediaPlayer.seek(Math.max(0, mediaPlayer.position - 10)) }
                IconButton {
                    objectName: "videoPlayPause"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: mediaPlayer.playbackState === MediaPlayer.PlayingState ? "av/pause" : "av/play_arrow"
                    onClicked: frame.togglePlay()
                }
                Button { objectName: "videoForward10"; text: "+10"; width: Units.dp(56); onClicked: mediaPlayer.seek(mediaPlayer.position + 10) }
            }
            Slider {
                objectName: "videoPositionSlider"
                width: Units.dp(240)
                from: 0
                to: Math.max(1, mediaPlayer.duration)
                value: mediaPlayer.position
                onMoved: mediaPlayer.seek(value)
            }
            Label {
                objectName: "videoPositionLabel"
                text: helper.msToTimeString(mediaPlayer.position) + " | " + mediaPlayer.position + " ms"
            }
            CheckBox {
                id: lockBox
                objectName: "videoLockBox"
                text: qsTr("Lock sync.")
                checked: true
            }
            Row {
                spacing: Units.dp(8)
                Label { anchors.verticalCenter: parent.verticalCenter; text: qsTr("Offset") }
                TextField {
                    objectName: "videoOffsetField"
                    width: Units.dp(120)
                    text: String(frame.offsetMs)
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    validator: IntValidator { }
                    onAccepted: {
                        frame.offsetMs = parseInt(text, 10)
                        frame.updatePage()
                    }
                }
            }
            Label { text: qsTr("Move data"); style: "body2" }
            Row {
                Repeater {
                    model: [-10, -100, 100, 10]
                    Button { objectName: "videoMoveData_" + modelData; text: (modelData > 0 ? "+" : "") + modelData; width: Units.dp(72); onClicked: frame.moveData(modelData) }
                }
            }
            Label { text: qsTr("Move video"); style: "body2" }
            Row {
                Repeater {
                    model: [-10, -100, 100, 10]
                    Button { objectName: "videoMoveVideo_" + modelData; text: (modelData > 0 ? "+" : "") + modelData; width: Units.dp(72); onClicked: frame.moveVideo(modelData) }
                }
            }
            Button {
                objectName: "videoSaveButton"
                text: qsTr("Save")
                enabled: frame.videoMapping !== null
                onClicked: frame.videoMapping.offset = frame.offsetMs
            }
        }
    }
}
