import QtQuick 2.15
import QtTest 1.2
import Material 0.3

TestCase {
    name: "Theme"

    Component {
        id: paletteComponent
        ThemePalette {
            primaryColor: "#008CA0"
            accentColor: "#3f535c"
            tabHighlightColor: "white"
        }
    }

    function test_paletteSetsTheme() {
        var palette = createTemporaryObject(paletteComponent, this)
        verify(palette)
        verify(Qt.colorEqual(Theme.primaryColor, "#008CA0"))
        verify(Qt.colorEqual(Theme.accentColor, "#3f535c"))
        verify(Qt.colorEqual(Theme.tabHighlightColor, "white"))
        palette.accentColor = "red"
        verify(Qt.colorEqual(Theme.accentColor, "red"))
    }

    function test_textOnBackground_data() {
        return [
            { tag: "dark primary", background: "#424756", dark: true },
            { tag: "blue", background: "blue", dark: true },
            { tag: "white", background: "white", dark: false },
            { tag: "yellow", background: "yellow", dark: false },
            { tag: "transparent", background: "transparent", dark: false }
        ]
    }

    function test_textOnBackground(data) {
        compare(Theme.isDarkColor(data.background), data.dark)
        compare(Theme.lightDark(data.background, "black", "white"), data.dark ? "white" : "black")
    }
}
