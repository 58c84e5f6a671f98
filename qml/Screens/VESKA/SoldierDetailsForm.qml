import QtQuick 2.15
import Material 0.3
import VeskaKitAttributeEnum 1.0
import SoldierValueSourceEnum 1.0

// The subject of one kit in one measurement: gender, age, weight, height and the resting and
// maximum heart rate the activity processor uses. Empty fields keep the current value (shown as
// placeholder with its source); any change marks the kit for processing again.
Dialog {
    id: form

    property string selectedKitID
    property var activeMeasurement: null
    property bool resetKitState: false
    property string initialGender

    // Every typed value that is not empty has to be a whole number in its field's range.
    property bool inputValid: true

    function validityChanged() {
        var valid = true
        for (var i = 0; i < valueRows.count; ++i) {
            var row = valueRows.itemAt(i)
            if (row && !row.valid)
                valid = false
        }
        inputValid = valid
    }

    function sourceText(source) {
        switch (Number(source)) {
        case SoldierValueSource.VALUE_USER: return qsTr("user value")
        case SoldierValueSource.VALUE_SYSTEM: return qsTr("system value")
        case SoldierValueSource.VALUE_DEFAULT: return qsTr("default value")
        default: return qsTr("unknown source")
        }
    }

    function reloadValues() {
        var values = [kitInMeasurementModel.getAge(selectedKitID), kitInMeasurementModel.getWeight(selectedKitID),
                      kitInMeasurementModel.getHeight(selectedKitID), kitInMeasurementModel.getRestingHR(selectedKitID),
                      kitInMeasurementModel.getMaxHR(selectedKitID)]
        for (var i = 0; i < valueRows.count; ++i)
            valueRows.itemAt(i).load(values[i])
        validityChanged()
    }

    function clearUserValue(attribute) {
        kitInMeasurementModel.setKitAttributeQML(selectedKitID, attribute, "")
        resetKitState = true
        reloadValues()
    }

    title: qsTr("Soldier Details")
    width: Units.dp(440)
    minimumWidth: Units.dp(440)
    dismissOnTap: false
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    positiveButtonEnabled: inputValid

    // Read afresh at every opening, so that a second Ok starts from what the first one stored.
    onAboutToShow: {
        resetKitState = false
        initialGender = kitInMeasurementModel.getKitAttributeQML(selectedKitID, VeskaKitAttribute.ATTR_GENDER)
        maleButton.checked = initialGender === "male"
        femaleButton.checked = initialGender === "female"
        reloadValues()
    }

    onAccepted: {
        var changed = resetKitState
        var chosen = maleButton.checked ? "male" : femaleButton.checked ? "female" : ""
        if (chosen !== "" && chosen !== initialGender) {
            kitInMeasurementModel.setKitAttributeQML(selectedKitID, VeskaKitAttribute.ATTR_GENDER, chosen)
            changed = true
        }
        for (var i = 0; i < valueRows.count; ++i) {
            if (valueRows.itemAt(i).store())
                changed = true
        }
        resetKitState = changed
        if (resetKitState)
            kitInMeasurementModel.resetKitProcessed(selectedKitID)
    }

    ExclusiveGroup { id: genderGroup }

    Row {
        spacing: Units.dp(8)
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: Units.dp(160)
            text: qsTr("Gender")
            style: "subheading"
        }
        RadioButton {
            id: maleButton
            objectName: "genderMale"
            text: qsTr("Male")
            exclusiveGroup: genderGroup
        }
        RadioButton {
            id: femaleButton
            objectName: "genderFemale"
            text: qsTr("Female")
            exclusiveGroup: genderGroup
        }
    }

    // The numbers of the subject, each typed or left empty (then the current value stays).
    Repeater {
        id: valueRows
        model: [
            { "key": "age", "caption": qsTr("Age"), "unit": qsTr("years"), "lowest": 10, "highest": 120,
              "attribute": VeskaKitAttribute.ATTR_AGE, "clearable": false },
            { "key": "weight", "caption": qsTr("Weight"), "unit": qsTr("kg"), "lowest": 10, "highest": 200,
              "attribute": VeskaKitAttribute.ATTR_WEIGHT, "clearable": false },
            { "key": "size", "caption": qsTr("Size"), "unit": qsTr("cm"), "lowest": 100, "highest": 250,
              "attribute": VeskaKitAttribute.ATTR_HEIGHT, "clearable": false },
            { "key": "restingHR", "caption": qsTr("Resting Heart Rate"), "unit": qsTr("bpm"), "lowest": 0,
              "highest": 250, "attribute": VeskaKitAttribute.ATTR_RESTING_HR_USER, "clearable": true },
            { "key": "maxHR", "caption": qsTr("Maximum Heart Rate"), "unit": qsTr("bpm"), "lowest": 0,
              "highest": 250, "attribute": VeskaKitAttribute.ATTR_MAX_HEART_RATE_USER, "clearable": true }
        ]
        delegate: Row {
            id: valueRow
            property var current: ({})
            readonly property bool valid: field.text === "" || field.acceptableInput

            function load(value) {
                current = value
                field.text = ""
            }

            // Writes a typed value; true when it wrote.
            function store() {
                if (field.text === "" || !field.acceptableInput)
                    return false
                kitInMeasurementModel.setKitAttributeQML(form.selectedKitID, modelData.attribute, field.text)
                return true
            }

            spacing: Units.dp(8)
            Label {
                anchors.verticalCenter: parent.verticalCenter
                width: Units.dp(160)
                text: modelData.caption
                style: "subheading"
            }
            TextField {
                id: field
                objectName: "subjectField_" + modelData.key
                width: Units.dp(50)
                helperTextWidth: Units.dp(100)
                validator: IntValidator { bottom: modelData.lowest; top: modelData.highest }
                placeholderText: valueRow.current.value !== undefined ? String(valueRow.current.value) : ""
                helperText: text !== "" ? qsTr("user value") : form.sourceText(valueRow.current.source)
                // The validator's verdict settles after the text: look once both are current.
                onTextChanged: Qt.callLater(form.validityChanged)
                onAcceptableInputChanged: Qt.callLater(form.validityChanged)
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.unit
            }
            IconButton {
                objectName: "subjectClear_" + modelData.key
                anchors.verticalCenter: parent.verticalCenter
                visible: modelData.clearable && valueRow.current.source === SoldierValueSource.VALUE_USER
                iconName: "navigation/close"
                onClicked: form.clearUserValue(modelData.attribute)
            }
        }
    }
}
