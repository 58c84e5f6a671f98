import QtQuick 2.15
import Material 0.3

// Energy, heart rate, speed and activity class of one kit over time.
Item {
    id: detailPlot
    objectName: "detailDataPlot"
    property string title: qsTr("Detailed Data")
}
