pragma Singleton
import QtQuick 2.15
import "icons/codepoints.js" as Names

// Resolves "category/name" icon names: our own drawings first, then the glyph of
// "name" in the Material icon font (through a few aliases for names the font spells
// differently).
QtObject {
    readonly property FontLoader __font: FontLoader { source: "fonts/MaterialIcons-Regular.ttf" }
    readonly property string fontFamily: __font.name

    // Drawn for this program: sensors, our device and states the font does not have.
    readonly property var drawn: [
        "image/corven", "action/identify", "av/stop_circle_outline",
        "editor/multiline_chart_force",
        "sensor/accelerometer", "sensor/gyro", "sensor/compass", "sensor/barometer",
        "sensor/temperature", "sensor/dsp",
        "device/battery_charging_20", "device/battery_charging_30", "device/battery_charging_50",
        "device/battery_charging_60", "device/battery_charging_80", "device/battery_charging_90",
        "device/signal_cellular_1_bar", "device/signal_cellular_2_bar", "device/signal_cellular_3_bar"
    ]

    // Names of the older icon set that the font carries under another name.
    readonly property var aliases: ({
        "battery_20": "battery_1_bar",
        "battery_30": "battery_2_bar",
        "battery_50": "battery_3_bar",
        "battery_60": "battery_4_bar",
        "battery_80": "battery_5_bar",
        "battery_90": "battery_6_bar",
        "usb_unconnected": "usb_off",
        "heart_pulse": "monitor_heart"
    })

    // Whole names whose glyph differs from the one of their last part alone.
    readonly property var fullNameAliases: ({
        "account/settings": "manage_accounts"
    })

    // {kind: "none"} for an empty name, "svg" with a source, "glyph" with its text,
    // or "missing".
    function lookup(name) {
        if (!name)
            return { kind: "none" }
        if (drawn.indexOf(name) >= 0)
            return { kind: "svg", source: Qt.resolvedUrl("icons/" + name + ".svg") }
        var slash = name.lastIndexOf("/")
        var key = slash >= 0 ? name.substring(slash + 1) : name
        if (fullNameAliases.hasOwnProperty(name))
            key = fullNameAliases[name]
        else if (aliases.hasOwnProperty(key))
            key = aliases[key]
        if (Names.codepoints.hasOwnProperty(key))
            return { kind: "glyph", text: String.fromCharCode(Names.codepoints[key]) }
        return { kind: "missing" }
    }
}
