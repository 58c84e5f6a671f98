import QtQuick 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The device-test edition's window: an event-log section and the test page.
ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    width: 1280
    height: 800
    title: helper.nameHostSoftware()

    property real maxWidth: Units.dp(1000)
    property real dynamicMargin: width < maxWidth ? 0 : (width - maxWidth) / 2
    property var basicComponents: [Qt.resolvedUrl("EventLog.qml"), Qt.resolvedUrl("Tests.qml")]
    property var sectionTitles: [qsTr("Event Log"), qsTr("Tests")]
    property var selectedComponent: basicComponents[0]

    theme {
        primaryColor: "blue"
        accentColor: "red"
        tabHighlightColor: "white"
    }

    Scripts { id: commonScripts; objectName: "commonScripts" }
    Snackbar { id: snackbar; objectName: "snackbar" }
    // The embedded device list explains itself through it.
    DialogFunctionExplanation { id: dialogExplanation }

    Component.onCompleted: {
        notificationHub.progressConnection.connect(function(InfoString, ProgressNumber) {
            snackbar.open(InfoString)
        })
        commonScripts.warnIfStorageNotWritable(dialogExplanation)
    }

    // A loaded section in a scrollable area at least as high as the view.
    component SectionArea: Item {
        id: area
        property url source

        Flickable {
            id: flick
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, loader.item ? loader.item.implicitHeight + Units.dp(40) : 0)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Loader {
                id: loader
                width: flick.width
                height: flick.contentHeight
                // An asynchronous load of the test page stalled where the window renders no
                // new frames; the page is small enough to build at once.
                asynchronous: false
                source: area.source
            }
        }
        ProgressCircle {
            objectName: "sectionLoading"
            anchors.centerIn: parent
            visible: loader.status === Loader.Loading
        }
        Scrollbar { flickableItem: flick }
    }

    initialPage: TabbedPage {
        id: page
        objectName: "mainPage"
        title: helper.nameHostSoftware()
        actionBar.maxActionCount: navDrawer.enabled ? 3 : 4
        backAction: navDrawer.action

        NavigationDrawer {
            id: navDrawer
            objectName: "navDrawer"
            enabled: page.width < Units.dp(500)

            Flickable {
                anchors.fill: parent
                contentHeight: drawerColumn.height
                Column {
                    id: drawerColumn
                    width: parent.width
                    Repeater {
                        model: mainWindow.sectionTitles
                        ListItem.Standard {
                            objectName: "drawerItem_" + modelData
                            text: modelData
                            selected: mainWindow.selectedComponent === mainWindow.basicComponents[index]
                            onClicked: {
                                mainWindow.selectedComponent = mainWindow.basicComponents[index]
                                navDrawer.close()
                            }
                        }
                    }
                }
            }
        }

        Repeater {
            model: navDrawer.enabled ? 0 : mainWindow.sectionTitles.length
            delegate: Tab {
                title: mainWindow.sectionTitles[index]
                sourceComponent: Component {
                    SectionArea { source: mainWindow.basicComponents[index] }
                }
            }
        }

        // The single content area while the drawer replaces the tabs.
        Loader {
            objectName: "drawerContent"
            anchors.fill: parent
            active: navDrawer.enabled
            sourceComponent: Component {
                SectionArea { source: mainWindow.selectedComponent }
            }
        }
    }
}
