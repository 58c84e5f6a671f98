import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3 as QD
import QtQuick.Templates 2.15 as T
import Material 0.3

// The profile dialog: cloud credentials and the choice, creation and deletion of sessions.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "sessionChooser"

    property var sessionsModel: []
    property var sessionsPaths: []
    property int selectedSession: -1
    property string parentFolder
    property bool __keepSelection: false
    // What follows once the session in use has been left; it names its sessions by folder, as
    // the list may change before it runs.
    property var __afterLeave: null
    readonly property bool __leaving: __afterLeave !== null

    function displayName(path, index) {
        var parts = String(path).split(/[\/\\]/)
        var name = parts.length > 0 ? parts[parts.length - 1] : ""
        return index === 0 ? name + " " + qsTr("(default)") : name
    }

    function rebuildNames() {
        var names = []
        for (var i = 0; i < sessionsPaths.length; ++i)
            names.push(displayName(sessionsPaths[i], i))
        sessionsModel = names
    }

    function storageLocationOf(path) {
        var local = helper.localFileFromUrl(path)
        if (local === "")
            local = String(path)
        var cut = Math.max(local.lastIndexOf("/"), local.lastIndexOf("\\"))
        return cut > 0 ? local.substring(0, cut) : local
    }

    function select(index) {
        selectedSession = index
        sessionMenu.selectedIndex = index
        if (index >= 0 && index < sessionsPaths.length)
            console.log("selected session: " + sessionsPaths[index])
    }

    function settingsIndex() {
        var stored = parseInt(String(helper.getSetting("selectedSession")))
        if (isNaN(stored) || stored < 0)
            stored = 0
        return Math.min(stored, sessionsPaths.length - 1)
    }

    // The session folders as stored, as plain texts.
    function storedPaths() {
        var stored = helper.getSessionSetting()
        var paths = []
        for (var i = 0; i < stored.length; ++i)
            paths.push(String(stored[i]))
        return paths
    }

    // The folder of the session in use, as the settings name it; empty when the stored index
    // names none (the default folder is used then).
    function pathInUse() {
        var paths = storedPaths()
        var stored = parseInt(String(helper.getSetting("selectedSession")))
        return !isNaN(stored) && stored >= 0 && stored < paths.length ? paths[stored] : ""
    }

    // The list as stored, with the session in use chosen in the menu.
    function showSessionInUse() {
        sessionsPaths = storedPaths()
        rebuildNames()
        var index = sessionsPaths.indexOf(pathInUse())
        select(index >= 0 ? index : 0)
    }

    function refuse(title, problem) {
        console.log(title + ": " + problem)
        commonScripts.explainRefusal(dialogExplanation, title, problem)
    }

    // The work of the session in use (set-ups, live streams, uploads, processing runs, exports)
    // ends while its files are still this session's; `action` follows once it has. The wait
    // cannot be dismissed: that work is already told to end, and the list must not change
    // under the pending action.
    function leaveSessionThen(deleting, action) {
        if (__leaving)
            return false
        __afterLeave = action
        leaveDialog.title = deleting ? qsTr("Deleting session") : qsTr("Changing session")
        leaveDialog.show()
        measurementController.leaveSession(deleting)
        return true
    }

    function switchSession(path) {
        // Another program's session is not left for: the one in use stays.
        var inUse = helper.sessionHeldElsewhere(path)
        if (inUse !== "") {
            showSessionInUse()
            refuse(qsTr("Session not changed"), inUse)
            return
        }
        leaveSessionThen(false, function() {
            var index = storedPaths().indexOf(path)
            if (index < 0) {
                showSessionInUse()
                refuse(qsTr("Session not changed"),
                       qsTr("%1 is no longer a session").arg(helper.localFileFromUrl(path)))
                return
            }
            chooseSession(index)
            showSessionInUse()
        })
    }

    function chooseSession(index) {
        helper.setSetting("selectedSession", index)
        helper.assureAllDirectoriesExist()
        measurementController.reloadStorables()
        devManager.reloadStorables()
        hrBeltModel.reloadStorables()
        kitModel.reloadStorables()
        // Taken by another program since it was chosen: nothing of it was read.
        var inUse = helper.sessionInUseProblem()
        if (inUse !== "") {
            refuse(qsTr("Session in use"), inUse)
            return
        }
        if (typeof cloudSync !== "undefined" && cloudSync)
            cloudSync.checkStart()
    }

    function loadSessions() {
        sessionsPaths = storedPaths()
        rebuildNames()
        select(settingsIndex())
    }

    title: qsTr("Profile")
    minimumWidth: Units.dp(400)
    dismissOnTap: false
    positiveButtonEnabled: !__leaving

    onAboutToShow: {
        if (__leaving) {
            // Opened again during the wait: the list stays as the pending action knows it.
        } else if (__keepSelection) {
            // Back from "Create Session": the list in memory is current and the new entry chosen.
            __keepSelection = false
            rebuildNames()
            select(selectedSession)
        } else {
            loadSessions()
        }
        userField.text = String(helper.getSetting("CloudSync/User"))
        passwordField.text = String(helper.getSetting("CloudSync/Password", true))
    }
    onAccepted: {
        helper.setSetting("CloudSync/User", userField.text)
        helper.setSetting("CloudSync/Password", passwordField.text, true)
        var stored = parseInt(String(helper.getSetting("selectedSession")))
        // A sync starts with the session chosen, not with the one being left.
        if (selectedSession >= 0 && selectedSession < sessionsPaths.length && stored !== selectedSession)
            switchSession(String(sessionsPaths[selectedSession]))
        else if (typeof cloudSync !== "undefined" && cloudSync)
            cloudSync.checkStart()
    }
    // Nothing else holds the password text once the dialog is gone.
    onClosed: passwordField.text = ""

    Connections {
        target: measurementController
        function onSessionLeft() {
            var action = dialog.__afterLeave
            dialog.__afterLeave = null
            leaveDialog.close()
            if (action)
                action()
        }
    }

    Label { text: qsTr("Credentials"); style: "subheading"; color: Theme.accentColor }
    TextField {
        id: userField
        objectName: "userField"
        width: dialog.columnWidth
        placeholderText: qsTr("User name")
    }
    TextField {
        id: passwordField
        objectName: "passwordField"
        width: dialog.columnWidth
        placeholderText: qsTr("Password")
        echoMode: TextInput.Password
    }

    Label { text: qsTr("Session"); style: "subheading"; color: Theme.accentColor }
    RowLayout {
        width: dialog.columnWidth
        MenuField {
            id: sessionMenu
            objectName: "sessionMenu"
            Layout.fillWidth: true
            model: dialog.sessionsModel
            enabled: !dialog.__leaving
            onItemSelected: dialog.select(index)
        }
        IconButton {
            objectName: "deleteSessionButton"
            iconName: "content/delete_sweep"
            enabled: dialog.selectedSession > 0 && !dialog.__leaving
            onClicked: deleteDialog.show()
        }
    }

    Label { text: qsTr("Storage location"); style: "subheading"; color: Theme.accentColor }
    Label {
        objectName: "storageLocation"
        width: dialog.columnWidth
        wrapMode: Text.WrapAnywhere
        textFormat: Text.PlainText
        text: dialog.selectedSession >= 0 && dialog.selectedSession < dialog.sessionsPaths.length
              ? dialog.storageLocationOf(dialog.sessionsPaths[dialog.selectedSession]) : ""
    }
    Button {
        objectName: "createSessionButton"
        text: qsTr("Create Session")
        enabled: !dialog.__leaving
        onClicked: {
            dialog.close()
            createDialog.show()
        }
    }

    Dialog {
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        width: minimumWidth
        id: deleteDialog
        objectName: "deleteSessionDialog"
        title: qsTr("Delete Session")
        dismissOnTap: false
        positiveButtonText: qsTr("Delete")
        minimumWidth: Units.dp(460)
        // Distinct from the profile dialog's buttons, which stay open beneath.
        Component.onCompleted: positiveButton.objectName = "deleteSessionConfirm"

        onClosed: deleteDataBox.checked = false
        onAccepted: {
            var index = dialog.selectedSession
            if (dialog.__leaving || index <= 0 || index >= dialog.sessionsPaths.length)
                return
            var path = String(dialog.sessionsPaths[index])
            var deleteData = deleteDataBox.checked
            // Whole or not at all: a folder that cannot go is said before anything changes.
            var problem = deleteData ? helper.sessionDeletionProblem(path) : ""
            if (problem !== "") {
                dialog.refuse(qsTr("Session not deleted"), problem)
                return
            }
            // The session in use goes: its work ends before its folder does, and until then
            // the list keeps naming it.
            if (path === dialog.pathInUse())
                dialog.leaveSessionThen(true, function() { deleteDialog.deleteSession(path, deleteData) })
            else
                deleteSession(path, deleteData)
        }

        function deleteSession(path, deleteData) {
            var paths = dialog.storedPaths()
            var index = paths.indexOf(path)
            var inUse = dialog.pathInUse()
            if (index <= 0) {
                dialog.showSessionInUse()
                return
            }
            var leftBehind = ""
            if (deleteData) {
                var erased = helper.eraseSessionFolder(path)
                if (!erased.deleted) {
                    // Nothing of it went: the session stays listed, and in use if it was; a
                    // left one is taken up again with what is on disk.
                    if (path === inUse)
                        dialog.chooseSession(index)
                    dialog.showSessionInUse()
                    dialog.refuse(qsTr("Session not deleted"), erased.problem)
                    return
                }
                leftBehind = erased.problem
            }
            paths.splice(index, 1)
            helper.setSessionSetting(paths)
            // The stored index keeps naming the session in use; the default one follows a
            // deleted session in use, or a stored index that named none.
            var kept = paths.indexOf(inUse)
            if (path === inUse)
                dialog.chooseSession(0)
            else if (String(Math.max(kept, 0)) !== String(helper.getSetting("selectedSession")))
                helper.setSetting("selectedSession", Math.max(kept, 0))
            dialog.showSessionInUse()
            // The session is gone; what of its files stayed behind is said.
            if (leftBehind !== "")
                dialog.refuse(qsTr("Session deleted"), leftBehind)
        }

        Label {
            width: deleteDialog.columnWidth
            wrapMode: Text.Wrap
            text: qsTr("Are you sure to delete the following session?")
        }
        Label {
            objectName: "deleteSessionName"
            textFormat: Text.PlainText
            style: "subheading"
            text: dialog.selectedSession >= 0 && dialog.selectedSession < dialog.sessionsModel.length
                  ? dialog.sessionsModel[dialog.selectedSession] : ""
        }
        CheckBox {
            id: deleteDataBox
            width: deleteDialog.columnWidth
            objectName: "deleteSessionDataBox"
            text: qsTr("Delete all session data? This can not be undone!")
        }
    }

    // Shown while the work of the session in use ends.
    Dialog {
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        width: minimumWidth
        id: leaveDialog
        objectName: "leaveSessionDialog"
        title: qsTr("Changing session")
        hasActions: false
        dismissOnTap: false
        closePolicy: T.Popup.NoAutoClose
        // Above any dialog opened meanwhile, the profile dialog itself included.
        z: 1
        minimumWidth: Units.dp(360)

        Row {
            spacing: Units.dp(16)
            ProgressCircle {
                objectName: "leaveSessionBusy"
                width: Units.dp(40)
                height: Units.dp(40)
                indeterminate: true
            }
            Label {
                objectName: "leaveSessionText"
                width: leaveDialog.columnWidth - Units.dp(56)
                height: Units.dp(40)
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                text: qsTr("Waiting for the running work of this session to end...")
            }
        }
    }

    Dialog {
        readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
        width: minimumWidth
        id: createDialog
        objectName: "createSessionDialog"
        title: qsTr("Create Session")
        positiveButtonText: qsTr("Create")
        Component.onCompleted: positiveButton.objectName = "createSessionConfirm"
        positiveButtonEnabled: nameField.acceptableInput
        dismissOnTap: false
        minimumWidth: Units.dp(400)

        // Why the session was not made, said once the profile dialog is back.
        property string refusal

        onAboutToShow: {
            nameField.text = ""
            nameField.forceActiveFocus()
            dialog.parentFolder = helper.proposedSessionLocation()
            refusal = ""
        }
        onClosed: {
            dialog.__keepSelection = true
            dialog.show()
            if (refusal !== "") {
                var problem = refusal
                refusal = ""
                dialog.refuse(qsTr("Session not created"), problem)
            }
        }
        onAccepted: {
            if (!nameField.acceptableInput || dialog.parentFolder === "")
                return
            var path = dialog.parentFolder + "/" + nameField.text
            var paths = dialog.sessionsPaths.slice()
            if (paths.indexOf(path) >= 0)
                console.log("Session " + path + " already existing")
            // Not inside another session's folder nor around one, not a second of a name.
            refusal = helper.sessionCreationProblem(path)
            if (refusal !== "")
                return
            if (!helper.createSession(path)) {
                console.log("Could not create folder " + path)
                return
            }
            paths.push(path)
            helper.setSessionSetting(paths)
            dialog.sessionsPaths = paths
            dialog.rebuildNames()
            dialog.select(paths.length - 1)
            console.log("Created Session: " + path)
        }

        Label { text: qsTr("Session name:") }
        TextField {
            id: nameField
            objectName: "sessionNameField"
            width: createDialog.columnWidth
            placeholderText: qsTr("New session name")
            validator: RegularExpressionValidator { regularExpression: /[A-Za-z0-9_-]{1,20}/ }
        }
        Label { text: qsTr("Storage location") }
        RowLayout {
            width: createDialog.columnWidth
            Label {
                objectName: "parentFolderLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
                text: helper.localFileFromUrl(dialog.parentFolder)
            }
            IconButton {
                objectName: "chooseFolderButton"
                iconName: "content/add"
                onClicked: folderChooser.createObject(dialog).open()
            }
        }
        // Why the session would not be made there, said while the name and folder are chosen.
        Label {
            objectName: "createSessionProblem"
            width: createDialog.columnWidth
            visible: text !== ""
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.errorColor
            text: createDialog.visible && nameField.text !== "" && dialog.parentFolder !== ""
                  ? helper.sessionCreationProblem(dialog.parentFolder + "/" + nameField.text) : ""
        }
    }

    Component {
        id: folderChooser
        QD.FileDialog {
            title: qsTr("Choose session folder")
            selectFolder: true
            onAccepted: {
                dialog.parentFolder = String(fileUrl)
                helper.setSetting("lastSessionPath", dialog.parentFolder)
                destroy()
            }
            onRejected: destroy()
        }
    }
}
