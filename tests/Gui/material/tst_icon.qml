import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    name: "Icon"
    when: windowShown
    visible: true

    Component {
        id: iconComponent
        Icon { size: 24 }
    }

    function test_names_data() {
        return [
            // Glyphs of the font, by the name after the category.
            { tag: "action/delete", name: "action/delete", kind: "glyph", codepoint: 0xe872 },
            { tag: "navigation/arrow_back", name: "navigation/arrow_back", kind: "glyph", codepoint: 0xe5c4 },
            { tag: "content/delete_sweep", name: "content/delete_sweep", kind: "glyph", codepoint: 0xe16c },
            { tag: "device/battery_full", name: "device/battery_full", kind: "glyph", codepoint: 0xe1a4 },
            // Names of the older set the font spells differently.
            { tag: "device/battery_90", name: "device/battery_90", kind: "glyph", codepoint: 0xebd2 },
            { tag: "device/usb_unconnected", name: "device/usb_unconnected", kind: "glyph", codepoint: 0xe4fa },
            // A person with a gear, not the plain gear of "action/settings".
            { tag: "account/settings", name: "account/settings", kind: "glyph", codepoint: 0xf02e },
            { tag: "action/settings", name: "action/settings", kind: "glyph", codepoint: 0xe8b8 },
            // Our own drawings.
            { tag: "image/corven", name: "image/corven", kind: "svg" },
            { tag: "sensor/accelerometer", name: "sensor/accelerometer", kind: "svg" },
            { tag: "av/stop_circle_outline", name: "av/stop_circle_outline", kind: "svg" },
            { tag: "device/battery_charging_50", name: "device/battery_charging_50", kind: "svg" },
            // A drawing is found by its full name only; "dsp" alone is no font glyph.
            { tag: "unknown category of a drawing", name: "other/dsp", kind: "missing" },
            { tag: "unknown name", name: "action/no_such_icon", kind: "missing" },
            { tag: "empty name", name: "", kind: "none" }
        ]
    }

    function test_names(data) {
        var icon = createTemporaryObject(iconComponent, this, { name: data.name })
        verify(icon)
        compare(icon.__entry.kind, data.kind)
        compare(icon.valid, data.kind === "glyph" || data.kind === "svg")
        if (data.kind === "glyph")
            compare(icon.__entry.text.charCodeAt(0), data.codepoint)
    }

    // What the eye sees: a known glyph and a drawing put dark pixels on a white
    // background; an unknown name shows the framed question mark.
    Rectangle {
        id: stage
        width: 200
        height: 60
        color: "white"
        Row {
            Icon { id: glyphIcon; name: "action/delete"; size: 48; color: "black" }
            Icon { id: svgIcon; name: "image/corven"; size: 48; color: "black" }
            Icon { id: missingIcon; name: "action/no_such_icon"; size: 48; color: "black" }
        }
    }

    function darkPixels(item) {
        var image = grabImage(item)
        var count = 0
        for (var x = 0; x < item.width; x += 2) {
            for (var y = 0; y < item.height; y += 2) {
                if (image.red(x, y) < 128)
                    ++count
            }
        }
        return count
    }

    function test_iconsAreDrawn() {
        waitForRendering(stage)
        verify(darkPixels(glyphIcon) > 20, "font glyph drawn")
        verify(darkPixels(svgIcon) > 20, "drawing drawn")
        verify(darkPixels(missingIcon) > 20, "fallback drawn")
    }

    function test_fontLoaded() {
        compare(IconCatalog.fontFamily, "Material Icons")
    }
}
