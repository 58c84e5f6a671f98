import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0

// Shared helpers of the screens, instantiated once per screen as `commonScripts`.
// The form helpers expect the embedding form's fields and pickers in scope.
Item {
    id: scripts
    visible: false

    function getBatteryLevelIcon(BatteryVoltage, IsCharging) {
        var name = "device/battery" + (IsCharging ? "_charging" : "")
        if (BatteryVoltage >= 4.0) return name + "_full"
        if (BatteryVoltage >= 3.9) return name + "_90"
        if (BatteryVoltage >= 3.8) return name + "_80"
        if (BatteryVoltage >= 3.7) return name + "_60"
        if (BatteryVoltage >= 3.6) return name + "_50"
        if (BatteryVoltage >= 3.5) return name + "_30"
        return name + "_20"
    }

    function getBatteryLevelColor(BatteryVoltage) {
        if (BatteryVoltage >= 4.0) return "#8bc34a"
        if (BatteryVoltage >= 3.7) return "#ffeb3b"
        if (BatteryVoltage >= 3.5) return "#ff5722"
        return "#f44336"
    }

    function getDeviceDpiMul() {
        var factors = { "phone": 0.3, "phablet": 0.4, "tablet": 0.7, "computer": 1.0, "tv": 1.2 }
        var factor = factors.hasOwnProperty(Device.formFactor) ? factors[Device.formFactor] : 1.0
        return Device.pixelDensity / 3.705 * factor
    }

    // The x, y, z and xyz ids of one sensor share a key, so each sensor gets one icon.
    function filterTrackIDs(trackIDs) {
        var seen = {}
        var result = []
        for (var i = 0; i < trackIDs.length; ++i) {
            var text = Number(trackIDs[i]).toString(16).toLowerCase()
            if (/[a-f]/.test(text)) {
                result.push(trackIDs[i])
                continue
            }
            var key = Math.round(Number(text) / 10)
            if (seen[key] === undefined) {
                seen[key] = true
                result.push(trackIDs[i])
            }
        }
        return result
    }

    function getTrackIdIcon(trackID) {
        switch (Number(trackID)) {
        case TrackIDs.MPU9250_ACC_X_RAW: case TrackIDs.MPU9250_ACC_Y_RAW: case TrackIDs.MPU9250_ACC_Z_RAW:
        case TrackIDs.MPU9250_ACC_XYZ_RAW: case TrackIDs.ACC_X_EARTH_REF: case TrackIDs.ACC_Y_EARTH_REF:
        case TrackIDs.ACC_Z_EARTH_REF:
            return "sensor/accelerometer"
        case TrackIDs.MPU9250_GYR_X_RAW: case TrackIDs.MPU9250_GYR_Y_RAW: case TrackIDs.MPU9250_GYR_Z_RAW:
        case TrackIDs.MPU9250_GYR_XYZ_RAW: case TrackIDs.GYR_X_EARTH_REF: case TrackIDs.GYR_Y_EARTH_REF:
        case TrackIDs.GYR_Z_EARTH_REF:
            return "sensor/gyro"
        case TrackIDs.MPU9250_MAG_X_RAW: case TrackIDs.MPU9250_MAG_Y_RAW: case TrackIDs.MPU9250_MAG_Z_RAW:
        case TrackIDs.MPU9250_MAG_XYZ_RAW: case TrackIDs.MAG_X_EARTH_REF: case TrackIDs.MAG_Y_EARTH_REF:
        case TrackIDs.MAG_Z_EARTH_REF:
            return "sensor/compass"
        case TrackIDs.MPU9250_FUS_E_FUS: case TrackIDs.MPU9250_FUS_Q_DMP: case TrackIDs.MPU9250_FUS_Q_FUS:
            return "action/3d_rotation"
        case TrackIDs.MS5637_ASL: case TrackIDs.MS5637_PRESS:
            return "sensor/barometer"
        case TrackIDs.MS5637_TEMP:
            return "sensor/temperature"
        default:
            return "sensor/dsp"
        }
    }

    // Why nothing can be stored in the session folder, or "" when it can.
    function storageProblem() {
        return helper.storageProblem()
    }

    // At start: the operator learns at once that nothing would be stored, or that another
    // program holds the session.
    function warnIfStorageNotWritable(explanationDialog) {
        var inUse = helper.sessionInUseProblem()
        if (inUse !== "") {
            explainRefusal(explanationDialog, qsTr("Session in use"), inUse)
            return
        }
        var problem = storageProblem()
        if (problem === "")
            return
        explanationDialog.title = qsTr("Error")
        explanationDialog.explanationText = problem
        explanationDialog.show()
    }

    // After a delete: when the back end kept the item, the operator learns why.
    function explainRefusal(explanationDialog, title, problem) {
        if (problem === "")
            return
        explanationDialog.title = title
        explanationDialog.explanationText = problem
        explanationDialog.show()
    }

    function createSplashScreen(appWindow) {
        if (String(helper.getSetting("Gui/GuiShowSplashScreen")) !== "true")
            return null
        var component = Qt.createComponent("Dialogs/SplashScreen.qml")
        if (component.status !== Component.Ready)
            return null
        return component.createObject(appWindow)
    }

    function createVirtualKeyboard(appWindow) {
        if (String(helper.getSetting("Gui/GuiVirtualKeyboard")) !== "true")
            return null
        var component = Qt.createComponent("VirtualKeyboard.qml")
        if (component.status === Component.Error) {
            console.log("Error creating keyboard component: " + component.errorString())
            return null
        }
        return component.createObject(appWindow)
    }

    function secsToDHM(seconds) {
        var rest = Math.floor(seconds)
        var days = Math.floor(rest / 86400)
        rest -= days * 86400
        var hours = Math.floor(rest / 3600)
        rest -= hours * 3600
        var minutes = Math.floor(rest / 60)
        rest -= minutes * 60
        return [days, hours, minutes, rest]
    }

    function __unitText(count, singular, plural) {
        return count + (count === 1 ? singular : plural)
    }

    function secsToTimeString(seconds, precision) {
        var parts = secsToDHM(seconds)
        var words = [[qsTr(" day "), qsTr(" days ")], [qsTr(" hour "), qsTr(" hours ")],
                     [qsTr(" minute "), qsTr(" minutes ")], [qsTr(" second "), qsTr(" seconds ")]]
        var text = ""
        for (var i = 0; i < 4 && i <= precision; ++i) {
            if (parts[i] > 0)
                text += __unitText(parts[i], words[i][0], words[i][1])
        }
        if (text === "")
            text = "0" + words[Math.min(Math.max(precision, 0), 3)][1]
        return text
    }

    function secsToDHMString(seconds, precision) {
        var parts = secsToDHM(seconds)
        var units = ["d ", "h ", "m ", "s "]
        var text = ""
        for (var i = 0; i < 4 && i <= precision; ++i) {
            if (parts[i] > 0)
                text += parts[i] + units[i]
        }
        if (text === "")
            text = "0" + units[Math.min(Math.max(precision, 0), 3)]
        return text
    }

    function secsToHMString(seconds, precision) {
        var parts = secsToDHM(seconds)
        parts[1] += parts[0] * 24
        var units = ["", "h ", "m ", "s "]
        var text = ""
        for (var i = 1; i < 4 && i <= precision; ++i) {
            if (parts[i] > 0)
                text += parts[i] + units[i]
        }
        if (text === "")
            text = precision === 1 ? "0h " : (precision === 2 ? "0m " : "0s ")
        return text
    }

    function getSignalStrengthIcon(SecondsSinceLastUpdate, Rssi) {
        var prefix = "device/signal_cellular"
        if (SecondsSinceLastUpdate > 120) return prefix + "_0_bar"
        if (Rssi >= -60) return prefix + "_4_bar"
        if (Rssi >= -65) return prefix + "_3_bar"
        if (Rssi >= -70) return prefix + "_2_bar"
        if (Rssi >= -80) return prefix + "_1_bar"
        return prefix + "_0_bar"
    }

    function btleStatusText(SecondsSinceLastUpdate, LastUpdate, Rssi) {
        if (SecondsSinceLastUpdate <= 7200) {
            var text = qsTr("Added ") + secsToDHMString(SecondsSinceLastUpdate, 3) + " ago"
            if (Rssi > -127)
                text += qsTr(". Signal: ") + Rssi + "dBm"
            return text
        }
        if (SecondsSinceLastUpdate > 18144000)
            return qsTr("Not scanned recently")
        return qsTr("Added ") + getFormattedDateTime(LastUpdate)
    }

    function decimalToHex(d, padding) {
        var hex = Number(d).toString(16).toLowerCase()
        var size = (padding === undefined || padding === null) ? 2 : padding
        while (hex.length < size)
            hex = "0" + hex
        return hex
    }

    function isKitRoleAssigned(kitID, kitRole) {
        var value = kitModel.getDataByID(kitID, kitRole)
        return value !== undefined && value !== null && String(value) !== ""
    }

    function getKitDeviceName(kitID, kitRole) {
        return isKitRoleAssigned(kitID, kitRole) ? String(kitModel.getDataByID(kitID, kitRole)) : qsTr("(not assigned)")
    }

    function loadFormFieldDefaults() {
        measurementLabelField.text = ""
        var start = new Date()
        start.setHours(6, 0, 0, 0)
        var stop = new Date(start.getTime())
        stop.setDate(stop.getDate() + 7)
        stop.setHours(23, 0, 0, 0)
        startDateTime = start
        stopDateTime = stop
    }

    function __withTimeOf(date, time) {
        var result = new Date(date.getTime())
        result.setHours(time.getHours(), time.getMinutes(), time.getSeconds(), time.getMilliseconds())
        return result
    }

    function updateDate(datePicked, field) {
        if (field)
            activeDateField = field
        console.log("Picked date: " + datePicked)
        if (activeDateField === startDateField && datePicked !== startDateTime)
            startDateTime = __withTimeOf(datePicked, startDateTime)
        else if (activeDateField === stopDateField && datePicked !== stopDateTime)
            stopDateTime = __withTimeOf(datePicked, stopDateTime)
    }

    function updateTime(timePicked, field) {
        if (field)
            activeTimeField = field
        var result
        if (activeTimeField === startTimeField) {
            result = new Date(startDateTime.getTime())
            result.setHours(timePicked.getHours(), timePicked.getMinutes(), timePicked.getSeconds())
            startDateTime = result
        } else if (activeTimeField === stopTimeField) {
            result = new Date(stopDateTime.getTime())
            result.setHours(timePicked.getHours(), timePicked.getMinutes(), timePicked.getSeconds())
            stopDateTime = result
        }
        console.log("Picked time: " + timePicked)
    }

    function dateSelection(dateField) {
        activeDateField = dateField
        datePicker.selectedDate = dateField === startDateField ? startDateTime : stopDateTime
        datePickerDialog.show()
    }

    function timeSelection(timeField) {
        activeTimeField = timeField
        timePicker.defaultTime = timeField === startTimeField ? startDateTime : stopDateTime
        timePicker.reset()
        timePickerDialog.show()
    }

    function use24hClock() {
        var format = String(helper.getTimeFormat())
        return format.indexOf("ap") < 0 && format.indexOf("AP") < 0
    }

    function toFormattedKilobytesString(kBPerSec) {
        var mb = kBPerSec / 1024
        if (mb > 1.0)
            return mb.toFixed(2) + " MB/s"
        return Math.round(kBPerSec) + " kB/s"
    }

    function __valid(dateTime) {
        return dateTime !== undefined && dateTime !== null && dateTime instanceof Date && !isNaN(dateTime.getTime())
    }

    function getFormattedDate(dateTime) {
        return __valid(dateTime) ? Qt.formatDate(dateTime, helper.getDateFormat()) : ""
    }

    function getFormattedTime(dateTime) {
        return __valid(dateTime) ? Qt.formatTime(dateTime, helper.getTimeFormat()) : ""
    }

    function getFormattedDateTime(dateTime) {
        return getFormattedDate(dateTime) + " " + getFormattedTime(dateTime)
    }

    function msToTimeString(ms) {
        var total = Math.floor(ms)
        var minutes = Math.floor(total / 60000)
        var seconds = Math.floor((total % 60000) / 1000)
        var hundredths = Math.floor((total % 1000) / 10)
        return pad(minutes, 2) + ":" + pad(seconds, 2) + "." + pad(hundredths, 2)
    }

    function pad(num, size) {
        var text = String(num)
        while (text.length < size)
            text = "0" + text
        return text
    }
}
