import QtQuick 2.15
import QtCharts 2.15
import Material 0.3
import VESKAvectorColumnDailyStatEnum 1.0
import TrackEnum 1.0
import VeskaKitAttributeEnum 1.0
import "qrc:/qml"

// The statistics of one processed kit: weekly table, weekly trend, hourly charts, activity pies
// and heart-rate analysis. Every number comes from the kit model's summaries of the stored
// result tracks; nothing is computed here but formatting.
PlotterController {
    id: dashboard
    objectName: "dashboard"

    title: qsTr("Dashboard")
    header: null
    property var dailyStats: ({})
    property var zonesHisto: ({})
    property string displayRange: "unset"
    property string displayRangeString
    readonly property string totalRange: "totals"
    readonly property string totalString: qsTr("Total")
    property var hourlyDistances: []
    property var hourlyHrValidRatio: []
    property var hourlyActivityRatio: []
    property bool hasPressureTracks: false
    readonly property int paeeSumActivityClassIndex: 18
    property int selectedRow: -1
    property int explodedClass: -1
    property int explodedZone: -1
    // A pie without any value shrinks to nothing.
    property real timePieTarget: 0
    property real paeePieTarget: 0
    property real zonesPieTarget: 0
    Behavior on timePieTarget { NumberAnimation { duration: 200 } }
    Behavior on paeePieTarget { NumberAnimation { duration: 200 } }
    Behavior on zonesPieTarget { NumberAnimation { duration: 200 } }

    readonly property var classColors: ["transparent", "lightsteelblue", "dodgerblue", "deepskyblue", "yellowgreen",
                                        "darkorange", "mediumslateblue", "crimson", "red"]
    readonly property var zoneColors: ["transparent", "cornflowerblue", "gold", "darkorange", "darkviolet", "firebrick"]
    readonly property int firstClassColumn: 2

    // Sizes of the card grid: as many 600-unit cards per row as fit, each at most 800 wide.
    readonly property real cardSpacing: Units.dp(10)
    readonly property int columns: Math.max(1, Math.floor((grid.width + cardSpacing) / (Units.dp(600) + cardSpacing)))
    readonly property real cardWidth: Math.min(Units.dp(800), Math.max(Units.dp(600),
                                               (grid.width - (columns - 1) * cardSpacing) / columns))
    property var soldierInfo: []
    readonly property real cardHeight: Units.dp(330)

    function classColor(column) {
        return classColors[((column - firstClassColumn) % 9 + 9) % 9]
    }

    function number(value) {
        var n = Number(value)
        return isFinite(n) ? n : 0
    }

    function hoursMinutes(minutes) {
        var total = Math.round(number(minutes))
        return Math.floor(total / 60) + "h " + (total % 60) + "m"
    }

    function bpm(value) {
        var text = Math.round(number(value)) + " bpm"
        return text === "0 bpm" ? " - " : text
    }

    function dayText(key) {
        if (key === totalRange)
            return totalString
        return Qt.formatDate(new Date(Number(key) * 1000), helper.getDateFormat())
    }

    function columnValue(range, column) {
        if (!dailyStats.data || !dailyStats.data[range])
            return 0
        return number(dailyStats.data[range][column])
    }

    function sortedKeys() {
        if (!dailyStats.data)
            return []
        var days = []
        for (var key in dailyStats.data) {
            if (key !== totalRange)
                days.push(key)
        }
        days.sort(function(a, b) { return Number(a) - Number(b) })
        if (dailyStats.data[totalRange] !== undefined)
            days.push(totalRange)
        return days
    }

    function open() {
        if (!measurementObj)
            return
        displayRange = totalRange
        dailyStats = kitInMeasurementModel.getActivitiesSummary(measurementObj, selectedKitID)
        var stats = dailyStats
        stats.colors = classColors
        dailyStats = stats
        hasPressureTracks = kitInMeasurementModel.hasDataForTrack(selectedKitID, TrackIDs.MS5637_PRESS)
        createActivitySlices()
        fillWeekly()
        selectRow(weeklyModel.count - 1)
        fillClassLegend()
        refreshRange()
        fillSoldierInfo()
    }

    // The subject of the kit, in the sidebar.
    function fillSoldierInfo() {
        var kit = selectedKitID
        var gender = kitInMeasurementModel.getKitAttributeQML(kit, VeskaKitAttribute.ATTR_GENDER) === "female"
                     ? qsTr("Female") : qsTr("Male")
        soldierInfo = [
            { "key": qsTr("Gender"), "value": gender },
            { "key": qsTr("Age"), "value": kitInMeasurementModel.getAge(kit).value + " " + qsTr("years") },
            { "key": qsTr("Weight"), "value": kitInMeasurementModel.getWeight(kit).value + " " + qsTr("kg") },
            { "key": qsTr("Height"), "value": kitInMeasurementModel.getHeight(kit).value + " " + qsTr("cm") },
            { "key": qsTr("Resting HR"), "value": kitInMeasurementModel.getRestingHR(kit).value + " " + qsTr("bpm") },
            { "key": qsTr("Maximum HR"), "value": kitInMeasurementModel.getMaxHR(kit).value + " " + qsTr("bpm") },
            { "key": qsTr("Resting Energy"),
              "value": number(kitInMeasurementModel.getREE(kit)).toFixed(1) + " " + qsTr("kJ/min") }
        ]
        sidebarAnnotations.visible = true
    }

    Component.onCompleted: {
        plotterBar.hideBottomBar = true
        sidebarZoomControls.visible = false
        sidebarTrackLegends.visible = false
        sidebarKitName.visible = true
        sidebarAnnotations.title = qsTr("Soldier Information")
        sidebarAnnotations.model = Qt.binding(function() { return dashboard.soldierInfo })
        sidebarAnnotations.delegate = soldierRow
    }

    Component {
        id: soldierRow
        Row {
            objectName: "soldierInfo_" + index
            spacing: Units.dp(8)
            Label { width: Units.dp(110); text: modelData.key; color: Theme.light.subTextColor }
            Label { text: modelData.value; textFormat: Text.PlainText }
        }
    }

    function fillWeekly() {
        weeklyModel.clear()
        energyTrend.clear()
        distanceTrend.clear()
        hrTrend.clear()
        var keys = sortedKeys()
        var first = -1
        var last = -1
        for (var i = 0; i < keys.length; ++i) {
            var key = keys[i]
            var hr = dailyStats.hrMinMax && dailyStats.hrMinMax[key] ? dailyStats.hrMinMax[key] : {}
            weeklyModel.append({
                "key": key,
                "range": dayText(key),
                "energy": Math.round(columnValue(key, VESKAvectorColumnDailyStat.VESKATotaleePerDayColumn)) + " kJ",
                "paee": Math.round(columnValue(key, VESKAvectorColumnDailyStat.VESKAPaeePerDayColumn)) + " kJ",
                "active": hoursMinutes(columnValue(key, VESKAvectorColumnDailyStat.VESKAValidCountsDayColumn)),
                "hrTime": hoursMinutes(columnValue(key, VESKAvectorColumnDailyStat.VESKAValidHRPerDayColumn)),
                "distance": Math.round(columnValue(key, VESKAvectorColumnDailyStat.VESKAdistancePerDayColumn)) + " m",
                "altitude": "↑" + Math.round(columnValue(key, VESKAvectorColumnDailyStat.VESKATotalInclinationColumn))
                            + " / " + "↓"
                            + Math.round(Math.abs(columnValue(key, VESKAvectorColumnDailyStat.VESKATotalDeclinationColumn))),
                "hrMin": bpm(hr.min),
                "hrMax": bpm(hr.max)
            })
            if (key === totalRange)
                continue
            var ms = Number(key) * 1000
            var energy = columnValue(key, VESKAvectorColumnDailyStat.VESKATotaleePerDayColumn)
            var distance = columnValue(key, VESKAvectorColumnDailyStat.VESKAdistancePerDayColumn)
            var hrMin = number(hr.min)
            energyTrend.append(ms, energy)
            distanceTrend.append(ms, distance)
            // A day without heart rate has no minimum: a point at 0 bpm would be a false reading.
            if (hrMin > 0)
                hrTrend.append(ms, hrMin)
            if (first < 0 || ms < first)
                first = ms
            if (ms > last)
                last = ms
        }
        if (first < 0)
            return
        if (first === last) {
            trendAxis.min = new Date(first - 24 * 3600 * 1000)
            trendAxis.max = new Date(first + 24 * 3600 * 1000)
            trendAxis.tickCount = 3
        } else {
            trendAxis.min = new Date(first - 3 * 3600 * 1000)
            trendAxis.max = new Date(last + 3 * 3600 * 1000)
            trendAxis.tickCount = Math.round((last - first) / (24 * 3600 * 1000)) + 1
        }
    }

    function selectRow(row) {
        if (row < 0 || row >= weeklyModel.count)
            return
        selectedRow = row
        var key = weeklyModel.get(row).key
        console.log("about to set range to " + key)
        displayRange = key
        refreshPies()
    }

    function createActivitySlices() {
        timePie.clear()
        paeePie.clear()
        for (var c = firstClassColumn + 1; c < firstClassColumn + 9; ++c) {
            var label = String(dailyStats.labels ? dailyStats.labels[c] : c).replace("PAEE per Class ", "")
            var colour = classColor(c)
            console.log("assigning " + colour + " from index " + c)
            var slice = timePie.append(label, columnValue(displayRange, c))
            slice.color = colour
            slice.borderColor = "white"
            var paeeSlice = paeePie.append(label, columnValue(displayRange, c + paeeSumActivityClassIndex))
            paeeSlice.color = colour
            paeeSlice.borderColor = "white"
        }
    }

    function refreshPies() {
        var anyTime = false
        var anyPaee = false
        for (var i = 0; i < timePie.count; ++i) {
            var c = firstClassColumn + 1 + i
            var minutes = columnValue(displayRange, c)
            var paee = columnValue(displayRange, c + paeeSumActivityClassIndex)
            timePie.at(i).value = minutes
            paeePie.at(i).value = paee
            anyTime = anyTime || minutes !== 0
            anyPaee = anyPaee || paee !== 0
        }
        timePieTarget = anyTime ? 0.8 : 0
        paeePieTarget = anyPaee ? 0.8 : 0
        fillClassLegend()
    }

    function fillClassLegend() {
        classModel.clear()
        for (var c = firstClassColumn; c < firstClassColumn + 9; ++c) {
            classModel.append({
                "column": c,
                "label": String(dailyStats.labels ? dailyStats.labels[c] : "").replace("PAEE per Class ", ""),
                "colour": classColor(c),
                "time": commonScripts.secsToHMString(columnValue(displayRange, c) * 60, 2),
                "paee": Math.round(columnValue(displayRange, c + paeeSumActivityClassIndex)) + " kJ"
            })
        }
    }

    function explodeClass(column) {
        explodedClass = column
        for (var i = 0; i < timePie.count; ++i) {
            var exploded = firstClassColumn + 1 + i === column
            timePie.at(i).exploded = exploded
            paeePie.at(i).exploded = exploded
        }
    }

    function explodeZone(zone) {
        explodedZone = zone
        for (var i = 0; i < zonesPie.count; ++i)
            zonesPie.at(i).exploded = i + 1 === zone
    }

    // Hourly charts, heart-rate histogram and zones for `displayRange`.
    function refreshRange() {
        if (!measurementObj || displayRange === "unset")
            return
        var from = 0
        var to = 0
        var dayNumber = 0
        if (displayRange === totalRange) {
            displayRangeString = totalString
            from = measurementObj.MinSample
            to = measurementObj.MaxSample
        } else {
            displayRangeString = dayText(displayRange)
            var samples = dailyStats.samples ? dailyStats.samples[displayRange] : undefined
            from = samples ? Number(samples.from) : 0
            to = samples ? Number(samples.to) : 0
            dayNumber = selectedRow + 1
        }

        var hourly = kitModel.getHourlyStats(measurementObj, deviceSerial, dayNumber)
        var distances = []
        var hrValidRatios = []
        var activityRatios = []
        distanceLine.clear()
        hrValidLine.clear()
        activeLine.clear()
        for (var h = 0; h < 24; ++h) {
            var distance = hourly.distances ? number(hourly.distances[h]) : 0
            var hrValid = hourly.hrValidRatio ? number(hourly.hrValidRatio[h]) : 0
            var active = hourly.activityRatio ? number(hourly.activityRatio[h]) : 0
            distances.push(distance)
            hrValidRatios.push(hrValid)
            activityRatios.push(active)
            // The logarithmic axis starts at 1 m.
            distanceLine.append(h, Math.max(1, distance))
            hrValidLine.append(h, hrValid)
            activeLine.append(h, active)
        }
        hourlyDistances = distances
        hourlyHrValidRatio = hrValidRatios
        hourlyActivityRatio = activityRatios

        var histogram = kitModel.getHrHistogram(measurementObj, deviceSerial, from, to)
        var categories = kitModel.getHrHistogramCategories()
        histogramLine.clear()
        var largest = 0
        for (var b = 0; b < categories.length; ++b) {
            var share = number(histogram[categories[b]])
            histogramLine.append(Number(categories[b]), share)
            largest = Math.max(largest, share)
        }
        if (largest > 0)
            histogramAxis.max = Math.ceil(largest / 0.2 - 1e-9) * 0.2

        if (zonesPie.count === 0) {
            for (var zoneSlice = 1; zoneSlice <= 5; ++zoneSlice) {
                var slice = zonesPie.append(helper.hrZoneString(zoneSlice), 0)
                slice.color = zoneColors[zoneSlice]
                slice.labelFont.pixelSize = Units.dp(12)
                slice.borderColor = "white"
            }
        }
        zonesHisto = kitModel.getHrZonesHistogram(measurementObj, selectedKitID, from, to)
        var anyZone = false
        for (var z = 1; z <= 5; ++z) {
            var count = number(zonesHisto[z])
            zonesPie.at(z - 1).value = count
            anyZone = anyZone || count !== 0
        }
        zonesPieTarget = anyZone ? 0.8 : 0
        zoneModel.clear()
        for (var zone = 0; zone <= 5; ++zone) {
            zoneModel.append({
                "zone": zone,
                "name": helper.hrZoneString(zone),
                "colour": zoneColors[zone],
                "time": commonScripts.secsToHMString(2 * number(zonesHisto[zone]), 2)
            })
        }
        refreshPies()
    }

    onDisplayRangeChanged: refreshRange()
    // The charts take series only once they are complete.
    onMeasurementObjChanged: if (measurementObj) Qt.callLater(open)

    ListModel { id: weeklyModel; objectName: "weeklyModel" }
    ListModel { id: classModel; objectName: "classModel" }
    ListModel { id: zoneModel; objectName: "zoneModel" }

    content: [
        Flow {
            id: grid
            objectName: "dashboardGrid"
            x: dashboard.cardSpacing
            width: parent ? parent.width - 2 * dashboard.cardSpacing : 0
            spacing: dashboard.cardSpacing
            topPadding: dashboard.cardSpacing

            // 1. Weekly summary
            Card {
                objectName: "weeklySummaryCard"
                width: dashboard.cardWidth
                height: dashboard.cardHeight
                Column {
                    anchors.fill: parent
                    anchors.margins: Units.dp(12)
                    spacing: Units.dp(4)
                    Label {
                        text: qsTr("Weekly Summary")
                        style: "title"
                    }
                    Row {
                        id: weeklyHeader
                        Repeater {
                            model: weeklyColumns.columns
                            Label {
                                width: weeklyColumns.widthOf(modelData.key)
                                visible: modelData.key !== "altitude" || dashboard.hasPressureTracks
                                text: modelData.title
                                style: "body2"
                                elide: Text.ElideRight
                            }
                        }
                    }
                    ListView {
                        id: weeklyTable
                        objectName: "weeklyTable"
                        width: parent.width
                        height: parent.height - y
                        clip: true
                        model: weeklyModel
                        delegate: Rectangle {
                            id: weeklyRow
                            objectName: "weeklyRow_" + index
                            property var rowData: model
                            width: weeklyTable.width
                            height: Units.dp(28)
                            color: index === dashboard.selectedRow ? "#e3eefa" : "transparent"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                Repeater {
                                    model: weeklyColumns.columns
                                    Label {
                                        objectName: "weekly_" + modelData.key + "_" + weeklyRow.rowData.index
                                        width: weeklyColumns.widthOf(modelData.key)
                                        visible: modelData.key !== "altitude" || dashboard.hasPressureTracks
                                        text: weeklyRow.rowData[modelData.key]
                                        font.weight: weeklyRow.rowData.key === dashboard.totalRange ? Font.Medium : Font.Normal
                                        elide: Text.ElideRight
                                    }
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: dashboard.selectRow(index)
                            }
                        }
                    }
                    QtObject {
                        id: weeklyColumns
                        readonly property var columns: [
                            { "key": "range", "title": qsTr("Range") },
                            { "key": "energy", "title": qsTr("Energy") },
                            { "key": "paee", "title": qsTr("PAEE") },
                            { "key": "active", "title": qsTr("Active") },
                            { "key": "hrTime", "title": qsTr("HR Time") },
                            { "key": "distance", "title": qsTr("Distance") },
                            { "key": "altitude", "title": qsTr("Altitude Diff") },
                            { "key": "hrMin", "title": qsTr("HR Min") },
                            { "key": "hrMax", "title": qsTr("HR Max") }
                        ]
                        function widthOf(key) {
                            var count = dashboard.hasPressureTracks ? 9 : 8
                            var unit = (weeklyTable.width - Units.dp(24)) / (count + 0.5)
                            return key === "range" || key === "altitude" ? unit * 1.25 : unit
                        }
                    }
                }
            }

            // 2. Weekly trend
            Card {
                objectName: "weeklyTrendCard"
                width: dashboard.cardWidth
                height: dashboard.cardHeight
                Label {
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("Weekly Trend")
                    style: "title"
                }
                ChartView {
                    id: trendChart
                    objectName: "weeklyTrendChart"
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    antialiasing: true
                    legend.alignment: Qt.AlignBottom
                    backgroundColor: "transparent"

                    DateTimeAxis {
                        id: trendAxis
                        objectName: "weeklyTrendAxis"
                        format: helper.getDateFormat()
                        gridVisible: false
                        tickCount: 3
                    }
                    ValueAxis {
                        id: trendLeft
                        min: 0
                        max: 50000
                        tickCount: 6
                        labelFormat: "%d"
                        titleText: qsTr("Energy [kJ], Distance [m]")
                        // Small enough to stand whole beside the axis.
                        titleFont.pixelSize: Units.dp(11)
                    }
                    ValueAxis {
                        id: trendRight
                        min: 30
                        max: 80
                        tickCount: 6
                        labelFormat: "%d"
                        titleText: qsTr("Heart Rate [bpm]")
                        titleFont.pixelSize: Units.dp(11)
                    }
                    SplineSeries { id: energyTrend; name: qsTr("Energy [kJ]"); pointsVisible: true; axisX: trendAxis; axisY: trendLeft }
                    SplineSeries { id: distanceTrend; name: qsTr("Distance [m]"); pointsVisible: true; axisX: trendAxis; axisY: trendLeft }
                    SplineSeries { id: hrTrend; name: qsTr("HR Min [bpm]"); pointsVisible: true; axisX: trendAxis; axisYRight: trendRight }
                }
            }

            // 3. Hourly statistics
            Card {
                objectName: "hourlyCard"
                width: dashboard.cardWidth
                height: dashboard.cardHeight
                Label {
                    objectName: "hourlyTitle"
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("Hourly Statistics") + " " + dashboard.displayRangeString
                    style: "title"
                }
                ChartView {
                    objectName: "hourlyChart"
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    antialiasing: true
                    legend.alignment: Qt.AlignBottom
                    backgroundColor: "transparent"

                    ValueAxis {
                        id: hourAxis
                        min: 0
                        max: 22
                        tickCount: 12
                        labelFormat: "%02d:00"
                        labelsAngle: -45
                        labelsFont.pixelSize: Units.dp(10)
                    }
                    LogValueAxis {
                        id: distanceAxis
                        min: 1
                        max: 10000
                        base: 10
                        labelFormat: "%d"
                        titleText: qsTr("Distance [m]")
                    }
                    ValueAxis {
                        id: ratioAxis
                        min: 0
                        max: 1
                        titleText: qsTr("Ratio")
                    }
                    LineSeries { id: distanceLine; name: qsTr("Distance [m]"); pointsVisible: true; width: Units.dp(2); axisX: hourAxis; axisY: distanceAxis }
                    LineSeries { id: hrValidLine; name: qsTr("HR Valid Ratio"); pointsVisible: true; color: "DeepSkyBlue"; width: Units.dp(2); axisX: hourAxis; axisYRight: ratioAxis }
                    LineSeries { id: activeLine; name: qsTr("Active Ratio"); pointsVisible: true; color: "OrangeRed"; width: Units.dp(2); axisX: hourAxis; axisYRight: ratioAxis }
                }
            }

            // 4. Activities
            Card {
                objectName: "activitiesCard"
                width: dashboard.cardWidth
                height: dashboard.cardHeight
                Label {
                    objectName: "activitiesTitle"
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("Activities") + " " + dashboard.displayRangeString
                    style: "title"
                }
                Row {
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    ChartView {
                        objectName: "timePieChart"
                        width: (parent.width - classLegend.width) / 2
                        height: parent.height
                        title: qsTr("By Time")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        PieSeries {
                            id: timePie
                            objectName: "timePie"
                            size: dashboard.timePieTarget
                        }
                    }
                    ChartView {
                        objectName: "paeePieChart"
                        width: (parent.width - classLegend.width) / 2
                        height: parent.height
                        title: qsTr("By PAEE")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        PieSeries {
                            id: paeePie
                            objectName: "paeePie"
                            size: dashboard.paeePieTarget
                        }
                    }
                    ListView {
                        id: classLegend
                        objectName: "classLegend"
                        width: Units.dp(280)
                        height: parent.height - Units.dp(8)
                        clip: true
                        model: classModel
                        delegate: Rectangle {
                            objectName: "classLegend_" + index
                            width: classLegend.width
                            height: Units.dp(26)
                            enabled: index > 0
                            opacity: enabled ? 1 : 0.4
                            color: column === dashboard.explodedClass ? "#eeeeee" : "transparent"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: Units.dp(6)
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Units.dp(12)
                                    height: width
                                    color: colour
                                    border.color: "#999999"
                                }
                                Label { width: Units.dp(120); text: label; elide: Text.ElideRight }
                                Label { width: Units.dp(70); text: time }
                                Label { width: Units.dp(50); text: paee }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: dashboard.explodeClass(column)
                            }
                        }
                    }
                }
            }

            // 5. Heart-rate analysis
            Card {
                objectName: "hrAnalysisCard"
                width: dashboard.cardWidth
                height: dashboard.cardHeight
                Row {
                    x: Units.dp(12)
                    y: Units.dp(4)
                    spacing: Units.dp(4)
                    Label {
                        objectName: "hrAnalysisTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("HR Analysis") + " " + dashboard.displayRangeString
                        style: "title"
                    }
                    IconButton {
                        objectName: "hrAnalysisInfo"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "action/info"
                        onClicked: {
                            dialogExplanationDashboard.title = qsTr("Heart Rate Analysis")
                            dialogExplanationDashboard.explanationText = qsTr("Training Zones are calculated individually with the resting and maximum heart rate. If the system can't determine the resting heart rate, it assumes 50bpm. The default maximum heart rate of (220 - age) is overrided if any higher is found in the data\n\nZone Ranges are:\nResting:\t 0-50%\nVery Light:\t50-60%\nLight:\t60-70%\nModerate:\t70-80%\nHard:\t80-90%\nMaximum:\t90-100%")
                            dialogExplanationDashboard.show()
                        }
                    }
                }
                Row {
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(40)
                    ChartView {
                        objectName: "histogramChart"
                        width: (parent.width - zoneLegend.width) * 0.55
                        height: parent.height
                        title: qsTr("Histogram")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        ValueAxis {
                            id: hrAxis
                            min: 40
                            max: 200
                            tickCount: 9
                            minorTickCount: 1
                            labelFormat: "%d"
                            titleText: qsTr("Heart Rate [bpm]")
                        }
                        ValueAxis {
                            id: histogramAxis
                            objectName: "histogramAxis"
                            min: 0
                            max: 0.2
                            labelFormat: "%.2f"
                            titleText: qsTr("Distribution")
                        }
                        AreaSeries {
                            axisX: hrAxis
                            axisY: histogramAxis
                            color: "#708090BB"
                            borderColor: "darkslategray"
                            borderWidth: Units.dp(2)
                            upperSeries: LineSeries { id: histogramLine }
                        }
                    }
                    ChartView {
                        objectName: "zonesPieChart"
                        width: (parent.width - zoneLegend.width) * 0.45
                        height: parent.height
                        title: qsTr("Training Zones")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        PieSeries {
                            id: zonesPie
                            objectName: "zonesPie"
                            size: dashboard.zonesPieTarget
                        }
                    }
                    ListView {
                        id: zoneLegend
                        objectName: "zoneLegend"
                        width: Units.dp(190)
                        height: parent.height - Units.dp(8)
                        clip: true
                        model: zoneModel
                        delegate: Rectangle {
                            objectName: "zoneLegend_" + index
                            width: zoneLegend.width
                            height: Units.dp(26)
                            enabled: index > 0
                            opacity: enabled ? 1 : 0.4
                            color: zone === dashboard.explodedZone ? "#eeeeee" : "transparent"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: Units.dp(6)
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Units.dp(12)
                                    height: width
                                    color: colour
                                    border.color: "#999999"
                                }
                                Label { width: Units.dp(90); text: name; elide: Text.ElideRight }
                                Label { text: time }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: dashboard.explodeZone(zone)
                            }
                        }
                    }
                }
            }
        }
    ]
}
