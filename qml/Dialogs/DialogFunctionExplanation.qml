import QtQuick 2.15
import Material 0.3

// The window's explanation dialog (`dialogExplanation`); callers set the title first.
// With customContent set, the caller's children are shown in place of the text.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    // Wide enough for the text, up to the text's own limit, so it never runs past the edge.
    width: customContent ? minimumWidth
                         : Math.max(minimumWidth, explanationLabel.width + leftPadding + rightPadding)
    id: dialog
    objectName: "dialogExplanation"

    property string explanationText
    property bool customContent: false

    negativeButtonText: ""

    Label {
        id: explanationLabel
        objectName: "explanationText"
        visible: !dialog.customContent
        width: Math.min(Units.dp(500), implicitWidth)
        text: dialog.explanationText
        // Paths have no blanks to break at.
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
        font.pixelSize: Units.dp(14)
        font.weight: Font.Light
        font.family: "Roboto"
    }
}
