import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// A date field and a time field (hours and minutes) with range checking. setDateTime() writes
// a value from outside without a signal; a valid value the user types emits newDateTime().
GridLayout {
    id: field

    property var rangeFrom: new Date(0)
    property var rangeTo: new Date(0)
    property var dateTime: new Date(0)
    property bool valid: true
    property string errorText: ""
    // Prefix of the objectNames of the parts: <namePrefix>DateField, ...TimeField, ...ErrorLabel.
    property string namePrefix: "dateTime"
    readonly property alias dateText: dateInput.text
    readonly property alias timeText: timeInput.text

    signal newDateTime(var dateTime)

    function setDateTime(value) {
        dateTime = value
        dateInput.text = commonScripts.getFormattedDate(value)
        var time = commonScripts.getFormattedTime(value)
        timeInput.text = time.substring(0, time.length - 3)
    }

    // The date as the settings' date format shows it: day, month and year fields between
    // separators, a year of two digits in this century, or of four. Null when it does not fit.
    function parseDate(text, format) {
        var tokens = format.match(/d+|M+|y+|[^dMy]+/g)
        if (!tokens)
            return null
        var pattern = "^"
        var order = []
        for (var i = 0; i < tokens.length; ++i) {
            var token = tokens[i]
            if (/^d{1,2}$/.test(token) || /^M{1,2}$/.test(token)) {
                pattern += "(\\d{1,2})"
                order.push(token.charAt(0))
            } else if (token === "yy" || token === "yyyy") {
                pattern += "(\\d{2}|\\d{4})"
                order.push("y")
            } else if (/^[dMy]/.test(token)) {
                // Names of days or months: left to the locale.
                var byLocale = Date.fromLocaleString(Qt.locale(), text, format)
                return isNaN(byLocale.getTime()) ? null : byLocale
            } else {
                pattern += token.replace(/[.*+?^${}()|[\]\\\/-]/g, "\\$&")
            }
        }
        var parts = new RegExp(pattern + "$").exec(text)
        if (!parts)
            return null
        var day = 0, month = 0, year = -1
        for (var k = 0; k < order.length; ++k) {
            var number = parseInt(parts[k + 1], 10)
            if (order[k] === "d")
                day = number
            else if (order[k] === "M")
                month = number
            else
                year = parts[k + 1].length === 2 ? 2000 + number : number
        }
        if (year < 0)
            year = new Date().getFullYear()
        var date = new Date(year, month - 1, day)
        if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day)
            return null
        return date
    }

    function parseTime(text) {
        var parts = /^(\d{1,2}):(\d{2})$/.exec(text)
        if (!parts)
            return null
        var hours = parseInt(parts[1], 10)
        var minutes = parseInt(parts[2], 10)
        if (hours > 23 || minutes > 59)
            return null
        return { "hours": hours, "minutes": minutes }
    }

    function __edited() {
        var date = parseDate(dateInput.text, helper.getDateFormat())
        var time = parseTime(timeInput.text)
        var entered = null
        if (date && time)
            entered = new Date(date.getFullYear(), date.getMonth(), date.getDate(), time.hours, time.minutes)
        // One minute of slack at the start: the field shows no seconds.
        if (entered && entered.getTime() + 60000 >= rangeFrom.getTime() && entered.getTime() <= rangeTo.getTime()) {
            dateTime = entered
            valid = true
            errorText = ""
            newDateTime(entered)
        } else {
            valid = false
            errorText = qsTr("Invalid input")
        }
    }

    columns: 2
    rowSpacing: 0
    columnSpacing: Units.dp(8)

    TextField {
        id: dateInput
        objectName: field.namePrefix + "DateField"
        Layout.preferredWidth: Units.dp(80)
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        // Digits between separators; which order and which separator is the format's to say.
        validator: RegularExpressionValidator { regularExpression: /\d{1,4}[.\-\/]\d{1,2}[.\-\/]\d{1,4}/ }
        onTextEdited: field.__edited()
    }
    TextField {
        id: timeInput
        objectName: field.namePrefix + "TimeField"
        Layout.preferredWidth: Units.dp(80)
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        validator: RegularExpressionValidator { regularExpression: /([01]?\d|2[0-3]):[0-5]\d/ }
        onTextEdited: field.__edited()
    }
    Label {
        objectName: field.namePrefix + "ErrorLabel"
        Layout.columnSpan: 2
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: field.errorText
        color: Theme.errorColor
        style: "caption"
        textFormat: Text.PlainText
    }
}
