import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    id: testCase
    name: "TextField"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component {
        id: fieldComponent
        TextField {
            width: 300
            placeholderText: "enter description..."
        }
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        tryCompare(field, "activeFocus", true)
        keyClick(Qt.Key_End)
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_characterLimit_data() {
        return [
            { tag: "below the limit", limit: 5, typed: "abc", error: false, counter: "3 / 5" },
            { tag: "at the limit", limit: 5, typed: "abcde", error: false, counter: "5 / 5" },
            { tag: "beyond the limit keeps the text", limit: 5, typed: "abcdefg", error: true, counter: "7 / 5" }
        ]
    }

    function test_characterLimit(data) {
        var field = createTemporaryObject(fieldComponent, testCase, { characterLimit: data.limit })
        typeInto(field, data.typed)
        compare(field.text, data.typed)
        compare(field.hasError, data.error)
        var counter = findChild(field, "characterCounter")
        verify(counter.visible)
        compare(counter.text, data.counter)
    }

    function test_helperText() {
        var field = createTemporaryObject(fieldComponent, testCase, { helperText: "At most 30 characters" })
        var helper = findChild(field, "helperText")
        verify(helper.visible)
        compare(helper.text, "At most 30 characters")
        // The helper text lies below the line, inside the field's own height.
        verify(helper.y + helper.height <= field.height + 1)
        field.helperText = ""
        verify(!helper.visible)
        verify(!findChild(field, "characterCounter").visible)
    }

    function test_explicitError() {
        var field = createTemporaryObject(fieldComponent, testCase, { hasError: true, helperText: "Invalid input" })
        compare(findChild(field, "helperText").color, field.errorColor)
    }

    function test_floatingLabel() {
        var field = createTemporaryObject(fieldComponent, testCase, { floatingLabel: true })
        var label = findChild(field, "floatingLabel")
        verify(!label.visible)
        typeInto(field, "run")
        verify(label.visible)
        compare(label.text, "enter description...")
    }

    function test_validatorAndMaximumLength() {
        var field = createTemporaryObject(fieldComponent, testCase, {
            validator: Qt.createQmlObject("import QtQuick 2.15; RegExpValidator { regExp: /[A-Za-z0-9_-]{1,20}/ }", testCase),
            maximumLength: 4
        })
        typeInto(field, "a b_cdef")
        compare(field.text, "ab_c")
    }
}
