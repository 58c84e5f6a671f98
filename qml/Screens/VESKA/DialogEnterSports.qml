import QtQuick 2.15
import QtQuick.Controls 2.15 as Controls
import Material 0.3
import TrackEnum 1.0
import VESKAUserTagsEnum 1.0
import VeskaKitAttributeEnum 1.0
import VeskaKitStateEnum 1.0

// Sports lessons of the shown measurement: each is a user annotation on the measurement's own
// track list, which the activity processing reads for the kits it names. Saves and deletes are
// stored at once; Cancel puts back the lessons read at opening, Apply processes the kits of every
// lesson touched again (without the automatic mode: sends them back to uploaded).
Dialog {
    id: dialog
    objectName: "dialogEnterSports"

    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    // The measurement's own track list; its id never changes, so it is read at each opening.
    property string __device: ""
    readonly property int __stopSample: activeMeasurement ? Math.max(0, getSampleNumber(activeMeasurement.StopTime)) : 0

    // The lessons as read at opening.
    property var initialAnnotations: []
    // Kit ids ticked for the lesson in hand.
    property var selectedKitIDs: []
    // First sample of the lesson being edited; -1 for a new one.
    property int modifyingSampleNumber: -1
    // The lessons as stored now, each with its "sampleNumber".
    property var lessons: []

    onSelectedKitIDsChanged: console.log("kitIDs: " + selectedKitIDs)

    // Sample number of a time at 64 samples per second, within the recording.
    function getSampleNumber(dateTime) {
        if (!activeMeasurement)
            return 0
        var sample = Math.round((dateTime.getTime() - activeMeasurement.StartTime.getTime()) * 0.064)
        return Math.max(0, sample)
    }

    // Every kit id the lessons name, each once.
    function getModelKitIDs(annotations) {
        var ids = []
        for (var i = 0; i < annotations.length; ++i) {
            var kits = annotations[i].kitIDs || []
            for (var k = 0; k < kits.length; ++k) {
                if (ids.indexOf(String(kits[k])) < 0)
                    ids.push(String(kits[k]))
            }
        }
        return ids
    }

    // In the automatic mode each kit a lesson names (or named) is processed again, after a run
    // going over the measurement; what cannot be asked for is said once per reason. A kit not uploaded yet
    // reads the lessons when it is processed.
    function reprocessChangedKits() {
        var ids = getModelKitIDs(initialAnnotations.concat(lessons))
        // Without the automatic mode the kits only go back to uploaded: the operator processes.
        if (String(helper.getSetting("VESKA/AutomaticMode")) === "false") {
            for (var k = 0; k < ids.length; ++k)
                kitInMeasurementModel.resetKitProcessed(ids[k])
            return
        }
        var refusals = []
        for (var i = 0; i < ids.length; ++i) {
            var state = parseInt(kitInMeasurementModel.getKitAttributeQML(ids[i], VeskaKitAttribute.ATTR_KIT_STATE))
            if (state !== KitState.STATE_UPLOADED && state !== KitState.STATE_PROCESSED
                    && state !== KitState.STATE_PROCESSING)
                continue
            var refusal = processorController.requestKitRun(activeMeasurement, ids[i], true)
            if (refusal !== "" && refusals.indexOf(refusal) < 0)
                refusals.push(refusal)
        }
        if (refusals.length > 0 && typeof snackbar !== "undefined" && snackbar)
            snackbar.open(refusals.join("\n"))
    }

    function __lessonMap(title, duration, kitIDs) {
        return {
            "title": title,
            "tagID": VESKAUserTags.TAG_SPORTS_START,
            "duration": duration,
            "kitIDs": kitIDs.slice()
        }
    }

    // Writes a lesson back as it was read, every key but the added "sampleNumber".
    function __store(sampleNumber, lesson) {
        var map = {}
        for (var key in lesson) {
            if (key !== "sampleNumber")
                map[key] = lesson[key]
        }
        activeMeasurement.insertUserAnnotationQml(__device, TrackIDs.USER_TAG_ONE, sampleNumber, map)
    }

    // Writes back every listed lesson; the one being edited with what the dialog shows.
    function resetToModel(first, duration) {
        for (var i = 0; i < lessons.length; ++i) {
            var lesson = lessons[i]
            if (lesson.sampleNumber === modifyingSampleNumber)
                activeMeasurement.insertUserAnnotationQml(__device, TrackIDs.USER_TAG_ONE, first,
                                                          __lessonMap(titleField.text, duration, selectedKitIDs))
            else
                __store(lesson.sampleNumber, lesson)
        }
    }

    function selectKit(kitID, checked) {
        var ids = selectedKitIDs.slice()
        var at = ids.indexOf(kitID)
        if (checked && at < 0)
            ids.push(kitID)
        else if (!checked && at >= 0)
            ids.splice(at, 1)
        selectedKitIDs = ids
    }

    function reloadAnnotations() {
        lessons = activeMeasurement ? activeMeasurement.getAnnotationsQml(__device, TrackIDs.USER_TAG_ONE) : []
        lessonList.currentIndex = -1
        for (var i = 0; i < lessons.length; ++i) {
            if (modifyingSampleNumber >= 0 && lessons[i].sampleNumber === modifyingSampleNumber)
                lessonList.currentIndex = i
        }
    }

    function loadDefaultStateGUI() {
        __device = activeMeasurement ? activeMeasurement.MeasurementIdString : ""
        modifyingSampleNumber = -1
        reloadAnnotations()
        initialAnnotations = lessons
        initForNewEntry()
    }

    function initForNewEntry() {
        selectedKitIDs = []
        titleField.text = ""
        titleField.forceActiveFocus()
        setHandles(0, __stopSample)
        modifyingSampleNumber = -1
        lessonList.currentIndex = -1
    }

    function setHandles(from, to) {
        if (!activeMeasurement || to < from)
            return
        fromField.setDateTime(activeMeasurement.getSampleDateTime(from))
        toField.setDateTime(activeMeasurement.getSampleDateTime(to))
        // Twice, so that neither handle refuses a value because of where the other one was.
        for (var pass = 0; pass < 2; ++pass) {
            slider.first.value = from
            slider.second.value = to
        }
    }

    function editLesson(index) {
        var lesson = lessons[index]
        selectedKitIDs = (lesson.kitIDs || []).map(String)
        titleField.text = lesson.title
        setHandles(lesson.sampleNumber, lesson.sampleNumber + lesson.duration)
        lessonList.currentIndex = index
        modifyingSampleNumber = lesson.sampleNumber
    }

    function deleteLesson(index) {
        activeMeasurement.deleteUserAnnotationQml(__device, TrackIDs.USER_TAG_ONE, lessons[index].sampleNumber)
        initForNewEntry()
        reloadAnnotations()
    }

    function save() {
        var first = Math.round(slider.first.value)
        var duration = Math.round(slider.second.value - slider.first.value)
        activeMeasurement.deleteAllUserAnnotations(__device, TrackIDs.USER_TAG_ONE)
        resetToModel(first, duration)
        if (modifyingSampleNumber === -1) {
            activeMeasurement.insertUserAnnotationQml(__device, TrackIDs.USER_TAG_ONE, first,
                                                      __lessonMap(titleField.text, duration, selectedKitIDs))
            initForNewEntry()
        } else {
            // The saved lesson stays in hand under its new first sample, so a further Save
            // edits it again instead of writing back the old one.
            modifyingSampleNumber = first
        }
        reloadAnnotations()
    }

    function restoreInitial() {
        modifyingSampleNumber = -1
        activeMeasurement.deleteAllUserAnnotations(__device, TrackIDs.USER_TAG_ONE)
        for (var i = 0; i < initialAnnotations.length; ++i)
            __store(initialAnnotations[i].sampleNumber, initialAnnotations[i])
    }

    title: qsTr("Enter Sports")
    positiveButtonText: qsTr("Apply")
    negativeButtonText: qsTr("Cancel")
    dismissOnTap: false
    minimumWidth: Units.dp(700)

    onAboutToShow: loadDefaultStateGUI()
    onOpened: titleField.forceActiveFocus()
    onAccepted: reprocessChangedKits()
    onRejected: restoreInitial()

    Item {
        width: dialog.columnWidth
        height: Units.dp(48)
        Label {
            objectName: "sportsCountLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: dialog.lessons.length + qsTr(" entries")
            style: "dialog"
            color: Theme.accentColor
            textFormat: Text.PlainText
        }
        Button {
            objectName: "sportsNewButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("New")
            context: "dialog"
            onClicked: dialog.initForNewEntry()
        }
    }

    ListView {
        id: lessonList
        objectName: "sportsLessonList"
        width: dialog.columnWidth
        height: Units.dp(150)
        clip: true
        currentIndex: -1
        model: dialog.lessons
        Controls.ScrollBar.vertical: Controls.ScrollBar { }
        delegate: Rectangle {
            objectName: "sportsLesson_" + index
            width: lessonList.width
            height: Units.dp(40)
            color: ListView.isCurrentItem ? Qt.rgba(0, 0, 0, 0.08) : "transparent"
            MouseArea {
                objectName: "sportsLessonArea_" + index
                anchors.fill: parent
                onClicked: dialog.editLesson(index)
            }
            Label {
                objectName: "sportsLessonTitle_" + index
                anchors.left: parent.left
                anchors.leftMargin: Units.dp(8)
                anchors.right: kitCount.left
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Label {
                id: kitCount
                objectName: "sportsLessonKits_" + index
                anchors.right: deleteButton.left
                anchors.rightMargin: Units.dp(16)
                anchors.verticalCenter: parent.verticalCenter
                readonly property int count: modelData.kitIDs ? modelData.kitIDs.length : 0
                text: count + (count === 1 ? qsTr(" Kit") : qsTr(" Kits"))
                textFormat: Text.PlainText
                color: Theme.light.subTextColor
            }
            IconButton {
                id: deleteButton
                objectName: "sportsLessonDelete_" + index
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: "content/delete_sweep"
                onClicked: dialog.deleteLesson(index)
            }
        }
    }

    TextField {
        id: titleField
        objectName: "sportsTitleField"
        width: dialog.columnWidth
        placeholderText: qsTr("Sports lesson title")
        maximumLength: 30
    }

    Controls.RangeSlider {
        id: slider
        objectName: "sportsRangeSlider"
        width: dialog.columnWidth
        from: 0
        to: dialog.__stopSample
        stepSize: 1
        first.onMoved: dialog.setHandles(slider.first.value, slider.second.value)
        second.onMoved: dialog.setHandles(slider.first.value, slider.second.value)
    }

    Item {
        width: dialog.columnWidth
        height: Math.max(fromField.implicitHeight, toField.implicitHeight)
        DateTimeField {
            id: fromField
            namePrefix: "sportsFrom"
            anchors.left: parent.left
            rangeFrom: activeMeasurement ? activeMeasurement.StartTime : new Date(0)
            rangeTo: activeMeasurement ? activeMeasurement.StopTime : new Date(0)
            onNewDateTime: dialog.setHandles(dialog.getSampleNumber(fromField.dateTime),
                                             dialog.getSampleNumber(toField.dateTime))
        }
        Label {
            objectName: "sportsDurationLabel"
            anchors.centerIn: parent
            text: qsTr("Duration: ") + commonScripts.secsToHMString((slider.second.value - slider.first.value) / 64, 2)
            textFormat: Text.PlainText
        }
        DateTimeField {
            id: toField
            namePrefix: "sportsTo"
            anchors.right: parent.right
            rangeFrom: activeMeasurement ? activeMeasurement.StartTime : new Date(0)
            rangeTo: activeMeasurement ? activeMeasurement.StopTime : new Date(0)
            onNewDateTime: dialog.setHandles(dialog.getSampleNumber(fromField.dateTime),
                                             dialog.getSampleNumber(toField.dateTime))
        }
    }

    Flow {
        objectName: "sportsKitFlow"
        width: dialog.columnWidth
        spacing: Units.dp(8)
        Repeater {
            model: kitInMeasurementModel
            delegate: CheckBox {
                id: kitBox
                objectName: "sportsKitBox_" + model.KitID
                text: model.KitName
                checked: dialog.selectedKitIDs.indexOf(model.KitID) >= 0
                // Subject names come from the operator: never rich text.
                contentItem: Label {
                    text: kitBox.text
                    textFormat: Text.PlainText
                    leftPadding: kitBox.indicator.width + kitBox.spacing
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    dialog.selectKit(model.KitID, checked)
                    checked = Qt.binding(function() { return dialog.selectedKitIDs.indexOf(model.KitID) >= 0 })
                }
            }
        }
    }

    Row {
        spacing: Units.dp(8)
        Button {
            objectName: "sportsSelectAllButton"
            text: qsTr("Select All")
            onClicked: dialog.selectedKitIDs = kitInMeasurementModel.getKitIDs()
        }
        Button {
            objectName: "sportsSelectNoneButton"
            text: qsTr("Select None")
            onClicked: dialog.selectedKitIDs = []
        }
        Button {
            objectName: "sportsSaveButton"
            text: qsTr("Save")
            enabled: titleField.text !== ""
            onClicked: dialog.save()
        }
    }
}
