import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0

// An annotation drawn over a chart: a bar from xValue over widthInSamples samples, mapped to
// pixels through `series`, with a label box and an optional vertical label.
Item {
    id: label
    objectName: "plotLabel"

    property string color: ""
    property var plotter: null
    property var series: null
    property real xValue: 0
    property string icon: ""
    property string text: ""
    property real widthInSamples: 2
    property bool showVerticalLabel: true
    property bool showHorizontalLabel: true
    property bool showAcronym: true
    property int tagTrackId: TrackIDs.USER_TAG_ONE
    property bool isDeletable: true
    readonly property string displayText: showAcronym ? acronym(text) : text
    readonly property string barColor: color !== "" ? color
                                     : text.indexOf("Correct") >= 0 ? "green"
                                     : text.indexOf("False") >= 0 ? "red" : "black"

    // The capital letters A-Z of the text, in order.
    function acronym(t) {
        var letters = t.match(/[A-Z]/g)
        return letters ? letters.join("") : ""
    }

    function reposition() {
        if (!plotter || !series)
            return
        var y = plotter.plotArea.y + plotter.plotArea.height / 2
        var left = plotter.mapToPosition(Qt.point(xValue, 0.5), series).x
        var right = plotter.mapToPosition(Qt.point(xValue + widthInSamples, 0.5), series).x
        x = left
        width = Math.max(1, right - left)
    }

    y: plotter ? plotter.plotArea.y : 0
    height: plotter ? plotter.plotArea.height : 0
    Component.onCompleted: reposition()
    onXValueChanged: reposition()
    onWidthInSamplesChanged: reposition()

    Connections {
        target: label.plotter
        function onRepositionAnnotations() { label.reposition() }
    }

    Rectangle {
        anchors.fill: parent
        color: label.barColor
        opacity: 0.7
    }

    Rectangle {
        id: box
        visible: label.showHorizontalLabel && (label.text !== "" || label.icon !== "")
        color: "white"
        opacity: 0.7
        border.width: Units.dp(1)
        border.color: "black"
        width: boxRow.width + Units.dp(4)
        height: boxRow.height + Units.dp(4)
        Row {
            id: boxRow
            x: Units.dp(2)
            y: Units.dp(2)
            spacing: Units.dp(2)
            IconButton {
                visible: label.isDeletable
                iconName: "content/delete_sweep"
                size: Units.dp(16)
                onClicked: {
                    if (typeof plotterController === "undefined" || !plotterController.measurementObj)
                        return
                    plotterController.measurementObj.deleteUserAnnotationQml(plotterController.deviceSerial,
                                                                            label.tagTrackId, label.xValue)
                    plotterController.loadAnnotations()
                }
            }
            Icon {
                visible: label.icon !== ""
                name: label.icon
                size: Units.dp(16)
            }
            Label {
                text: label.displayText
                textFormat: Text.PlainText
                style: "caption"
            }
        }
    }

    Rectangle {
        visible: label.showVerticalLabel && label.displayText !== ""
        anchors.centerIn: parent
        rotation: -90
        color: "white"
        width: verticalText.width + Units.dp(4)
        height: verticalText.height + Units.dp(4)
        Label {
            id: verticalText
            anchors.centerIn: parent
            text: label.displayText
            textFormat: Text.PlainText
            style: "caption"
        }
    }
}
