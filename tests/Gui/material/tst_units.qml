import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    name: "Units"

    Label { id: body; text: "x"; style: "body1" }
    Label { id: title; text: "x"; style: "title" }
    Label { id: unknownStyle; text: "x"; style: "no-such-style" }
    Item { id: box; width: Units.dp(100) }

    function cleanup() {
        Units.multiplier = 1.0
    }

    function test_dpFollowsMultiplier_data() {
        return [
            { tag: "unscaled", multiplier: 1.0, value: 10, expected: 10 },
            { tag: "doubled", multiplier: 2.0, value: 10, expected: 20 },
            { tag: "interface scaling 60 %", multiplier: 0.6, value: 100, expected: 60 },
            { tag: "zero stays zero", multiplier: 1.4, value: 0, expected: 0 }
        ]
    }

    function test_dpFollowsMultiplier(data) {
        Units.multiplier = data.multiplier
        fuzzyCompare(Units.dp(data.value), data.expected, 1e-9)
    }

    function test_bindingsFollowMultiplierChange() {
        compare(box.width, 100)
        compare(body.font.pixelSize, 14)
        Units.multiplier = 1.5
        compare(box.width, 150)
        compare(body.font.pixelSize, 21)
        compare(title.font.pixelSize, 30)
    }

    function test_labelStyles() {
        compare(title.font.weight, Font.Medium)
        compare(body.font.weight, Font.Normal)
        // An unknown style falls back to body text instead of failing.
        compare(unknownStyle.font.pixelSize, body.font.pixelSize)
    }

    function test_deviceOnDesktop() {
        compare(Device.type, Device.desktop)
        compare(Device.formFactor, "computer")
        verify(!Device.isMobile)
    }
}
