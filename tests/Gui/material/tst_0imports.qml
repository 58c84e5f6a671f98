import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import Material.ListItems 0.1 as ListItem
import Material.Extras 0.1

// Runs first (files run in name order): it starts the test log, after which the
// harness's message handler sees every later message.
TestCase {
    name: "Imports"

    function test_modulesProvideTheirTypes_data() {
        var core = ["ThemePalette", "Page", "ActionBar", "TabbedPage", "Tab", "Action", "ActionButton",
                    "IconButton", "Icon", "Label", "Button", "Card", "Snackbar", "Dialog", "ProgressCircle",
                    "ProgressBar", "Slider", "Switch", "CheckBox", "RadioButton", "ExclusiveGroup",
                    "TextField", "MenuField", "DatePicker", "TimePicker", "Scrollbar"]
        var rows = []
        for (var i = 0; i < core.length; ++i)
            rows.push({ tag: core[i], imports: "import Material 0.3", type: core[i] })
        var items = ["Standard", "Subtitled", "Subheader"]
        for (var j = 0; j < items.length; ++j)
            rows.push({ tag: "ListItems." + items[j], imports: "import Material.ListItems 0.1", type: items[j] })
        rows.push({ tag: "Extras.CircleImage", imports: "import Material.Extras 0.1", type: "CircleImage" })
        return rows
    }

    function test_modulesProvideTheirTypes(data) {
        var object = createTemporaryQmlObject("import QtQuick 2.15; " + data.imports + "; " + data.type + " {}", this)
        verify(object !== null)
    }

    function test_singletons() {
        verify(Units.dp(1) > 0)
        verify(Theme.primaryColor !== undefined)
        verify(Device.formFactor !== "")
        verify(IconCatalog.lookup("action/delete").kind === "glyph")
    }
}
