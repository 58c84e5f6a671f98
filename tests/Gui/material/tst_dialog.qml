import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "Dialog"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: dialogComponent
        Dialog {
            title: "Delete Measurement"
            text: "Are you sure to delete the following measurement?"
            positiveButtonText: "Delete"
            negativeButtonText: "Cancel"
        }
    }

    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: rejectedSpy; signalName: "rejected" }

    function openDialog(properties) {
        var dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        verify(dialog)
        acceptedSpy.clear()
        rejectedSpy.clear()
        acceptedSpy.target = dialog
        rejectedSpy.target = dialog
        dialog.show()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function test_buttons_data() {
        return [
            { tag: "positive accepts", button: "positiveButton", accepted: 1, rejected: 0 },
            { tag: "negative rejects", button: "negativeButton", accepted: 0, rejected: 1 }
        ]
    }

    function test_buttons(data) {
        var dialog = openDialog()
        verify(dialog.showing)
        compare(dialog.positiveButton.text, "Delete")
        mouseClick(dialog[data.button])
        tryCompare(dialog, "visible", false)
        compare(acceptedSpy.count, data.accepted)
        compare(rejectedSpy.count, data.rejected)
    }

    function test_closeFromCode() {
        var dialog = openDialog()
        dialog.close()
        tryCompare(dialog, "visible", false)
        compare(acceptedSpy.count, 0)
        // Opens again after closing.
        dialog.show()
        tryCompare(dialog, "opened", true)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    function test_emptyButtonTextHidesButton() {
        var dialog = openDialog({ negativeButtonText: "" })
        verify(dialog.positiveButton.visible)
        verify(!dialog.negativeButton.visible)
        dialog.close()
    }

    function test_disabledPositiveButtonDoesNotAccept() {
        var dialog = openDialog({ positiveButtonEnabled: false })
        mouseClick(dialog.positiveButton)
        wait(0)
        verify(dialog.visible)
        compare(acceptedSpy.count, 0)
        dialog.positiveButtonEnabled = true
        mouseClick(dialog.positiveButton)
        tryCompare(dialog, "visible", false)
        compare(acceptedSpy.count, 1)
    }

    function test_withoutActions() {
        var dialog = openDialog({ hasActions: false })
        verify(!dialog.footer.visible)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    function test_tapOutside_data() {
        return [
            { tag: "dismissed by a tap outside", dismissOnTap: true, stays: false },
            { tag: "not dismissed by a tap outside", dismissOnTap: false, stays: true }
        ]
    }

    function test_tapOutside(data) {
        var dialog = openDialog({ dismissOnTap: data.dismissOnTap })
        mouseClick(testCase, 5, 5)
        if (data.stays) {
            wait(50)
            verify(dialog.visible)
            dialog.close()
        }
        tryCompare(dialog, "visible", false)
        compare(acceptedSpy.count, 0)
    }

    function test_escapeRejects() {
        var dialog = openDialog({ dismissOnTap: false })
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(acceptedSpy.count, 0)
        compare(rejectedSpy.count, 1)
    }

    function test_longContentStaysInWindow() {
        var dialog = openDialog({ text: new Array(200).join("long text ") })
        tryVerify(function() { return dialog.height <= testCase.height })
        verify(dialog.y >= 0)
        dialog.close()
    }

    // The scroll bar shows only when the content is taller than the room the window leaves.
    function test_scrollBarOnlyWhenContentOverflows_data() {
        return [
            { tag: "short text", properties: { text: "Short" }, overflows: false },
            { tag: "fractional paddings", properties: { text: "Short", padding: 24.37, topPadding: 20.71 }, overflows: false },
            { tag: "long text", properties: { text: new Array(200).join("long text ") }, overflows: true }
        ]
    }

    function test_scrollBarOnlyWhenContentOverflows(data) {
        var dialog = openDialog(data.properties)
        tryVerify(function() { return dialog.height <= testCase.height })
        compare(dialog.contentItem.overflows, data.overflows)
        compare(dialog.contentItem.clip, data.overflows)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }
}
