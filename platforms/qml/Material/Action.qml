import QtQuick 2.15

// Something the operator can do, shown as an icon button in an action bar, a menu
// entry or a floating action button. The button that shows it also handles `shortcut`.
QtObject {
    id: action

    property string name
    property string text: name
    property string iconName
    property string shortcut
    property bool enabled: true
    property bool visible: true

    signal triggered(var source)

    function trigger(source) {
        if (enabled)
            triggered(source === undefined ? action : source)
    }
}
