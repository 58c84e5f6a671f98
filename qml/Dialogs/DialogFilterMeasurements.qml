import QtQuick 2.15
import Material 0.3

// Filters the measurement list by date and by name.
Dialog {
    readonly property real columnWidth: minimumWidth - leftPadding - rightPadding
    width: minimumWidth
    id: dialog
    objectName: "dialogFilterMeasurements"

    // Midnight of today, or of the Monday of this week (a Sunday belongs to the week before).
    function filterStart(now, wholeWeek) {
        var start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, 0, 0, 0)
        if (wholeWeek)
            start.setDate(start.getDate() - (start.getDay() + 6) % 7)
        return start
    }

    minimumWidth: Units.dp(400)
    positiveButtonText: qsTr("Apply")
    negativeButtonText: ""

    onAboutToShow: nameMenu.model = measurementsModel.getMeasurementNames()
    onAccepted: {
        if (dateBox.checked) {
            if (todayButton.checked)
                filteredMeasurementsModel.showFromDate(filterStart(new Date(), false))
            else if (weekButton.checked)
                filteredMeasurementsModel.showFromDate(filterStart(new Date(), true))
        } else {
            filteredMeasurementsModel.showFromDate(new Date(NaN)) // an invalid date: no date filter
        }
        filteredMeasurementsModel.showFromMeasurementName(nameBox.checked ? nameMenu.selectedText : "")
    }

    ExclusiveGroup { id: dateGroup }

    CheckBox {
        id: dateBox
        objectName: "filterDateBox"
        text: qsTr("Filter by Date")
    }
    Row {
        RadioButton {
            id: todayButton
            objectName: "filterTodayButton"
            text: qsTr("Today")
            enabled: dateBox.checked
            exclusiveGroup: dateGroup
        }
        RadioButton {
            id: weekButton
            objectName: "filterWeekButton"
            text: qsTr("This Week")
            enabled: dateBox.checked
            exclusiveGroup: dateGroup
        }
    }
    CheckBox {
        id: nameBox
        objectName: "filterNameBox"
        text: qsTr("Filter by Athlete")
    }
    MenuField {
        id: nameMenu
        objectName: "filterNameMenu"
        width: dialog.columnWidth
        enabled: nameBox.checked
    }
}
