import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import QtQuick.Controls.Material 2.15 as QM
import QtQuick.Controls.Material.impl 2.15 as QMImpl
import QtQuick.Templates 2.15 as T
import Material 0.3

// A modal dialog centred in the window: title, optional text, the caller's content
// (scrolled when the window is too small) and up to two buttons. The positive button
// emits accepted(), the negative one rejected(); a button with an empty text is hidden.
// Built on the template with the Material style's look: the style's own dialog makes a
// button box that builds its list before it is complete, which a background load dropped
// part-way leaves pending in Qt's table of deferred builds (see MenuField.qml).
T.Dialog {
    id: dialog

    property string text
    property string positiveButtonText: qsTr("Ok")
    property string negativeButtonText: qsTr("Cancel")
    property bool positiveButtonEnabled: true
    property bool negativeButtonEnabled: true
    property bool hasActions: true
    property bool dismissOnTap: true
    property real minimumWidth: Units.dp(270)
    property real minimumHeight: 0
    readonly property bool showing: visible
    readonly property alias positiveButton: positive
    readonly property alias negativeButton: negative
    default property alias dialogContent: column.data

    function show() {
        open()
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth,
                            implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    modal: true
    focus: true
    margins: Units.dp(24)
    padding: Units.dp(24)
    topPadding: Units.dp(20)
    closePolicy: dismissOnTap ? T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
                              : T.Popup.CloseOnEscape

    QM.Material.elevation: 24

    enter: Transition {
        NumberAnimation { property: "scale"; from: 0.9; to: 1.0; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 }
    }

    exit: Transition {
        NumberAnimation { property: "scale"; from: 1.0; to: 0.9; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
    }

    background: Rectangle {
        radius: 2
        color: dialog.QM.Material.dialogColor
        layer.enabled: dialog.QM.Material.elevation > 0
        layer.effect: QMImpl.ElevationEffect {
            elevation: dialog.QM.Material.elevation
        }
    }

    T.Overlay.modal: Rectangle {
        color: dialog.QM.Material.backgroundDimColor
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    T.Overlay.modeless: Rectangle {
        color: dialog.QM.Material.backgroundDimColor
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    header: Label {
        visible: dialog.title !== ""
        text: dialog.title
        style: "title"
        elide: Text.ElideRight
        leftPadding: Units.dp(24)
        rightPadding: Units.dp(24)
        topPadding: Units.dp(24)
    }

    // The flickable sits in a plain item: Qt 5.15's pane (the popup's own item) keeps a pointer
    // into a Flickable given straight as its content item, and a background load dropped before
    // the dialog is complete deletes that flickable first, so the pane's destructor would read
    // freed memory.
    contentItem: Item {
        implicitWidth: Math.max(dialog.minimumWidth - dialog.leftPadding - dialog.rightPadding, column.implicitWidth)
        implicitHeight: Math.max(dialog.minimumHeight - dialog.topPadding - dialog.bottomPadding, column.implicitHeight)
        readonly property alias overflows: flickable.overflows
        clip: overflows

        Flickable {
            id: flickable
            anchors.fill: parent
            contentHeight: column.implicitHeight
            contentWidth: width
            // Heights in fractional units can differ in the last bits when the content fits.
            readonly property bool overflows: contentHeight > height + 0.5
            clip: overflows
            boundsBehavior: Flickable.StopAtBounds
            Controls.ScrollBar.vertical: Controls.ScrollBar {
                policy: flickable.overflows ? Controls.ScrollBar.AlwaysOn : Controls.ScrollBar.AlwaysOff
            }

            Column {
                id: column
                width: flickable.width
                spacing: Units.dp(8)

                Label {
                    width: column.width
                    visible: dialog.text !== ""
                    text: dialog.text
                    style: "subheading"
                    color: Theme.light.subTextColor
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    footer: Item {
        visible: dialog.hasActions
        implicitHeight: dialog.hasActions ? Units.dp(52) : 0
        implicitWidth: buttons.implicitWidth + Units.dp(16)

        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: Units.dp(8)
            anchors.verticalCenter: parent.verticalCenter
            spacing: Units.dp(8)

            Button {
                id: negative
                objectName: "dialogNegativeButton"
                visible: dialog.negativeButtonText !== ""
                enabled: dialog.negativeButtonEnabled
                text: dialog.negativeButtonText
                context: "dialog"
                onClicked: dialog.reject()
            }
            Button {
                id: positive
                objectName: "dialogPositiveButton"
                visible: dialog.positiveButtonText !== ""
                enabled: dialog.positiveButtonEnabled
                text: dialog.positiveButtonText
                context: "dialog"
                onClicked: dialog.accept()
            }
        }
    }
}
