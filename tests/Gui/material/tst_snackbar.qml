import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "Snackbar"
    when: windowShown
    visible: true
    width: 600
    height: 400

    Component {
        id: snackbarComponent
        Snackbar { duration: 200 }
    }

    function test_openShowsTextThenHides() {
        var snackbar = createTemporaryObject(snackbarComponent, testCase)
        verify(!snackbar.opened)
        snackbar.open("Measurement Run 1 started")
        tryCompare(snackbar, "opened", true)
        compare(snackbar.text, "Measurement Run 1 started")
        var label = findChild(snackbar, "snackbarText")
        compare(label.text, "Measurement Run 1 started")
        tryCompare(snackbar, "opened", false, 5000)
    }

    function test_reopenRestartsTimer() {
        var snackbar = createTemporaryObject(snackbarComponent, testCase, { duration: 100000 })
        snackbar.open("first")
        tryCompare(snackbar, "opened", true)
        snackbar.open("second")
        compare(snackbar.text, "second")
        verify(snackbar.opened)
        snackbar.close()
        tryCompare(snackbar, "opened", false)
    }
}
