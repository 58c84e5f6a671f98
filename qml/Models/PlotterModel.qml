import QtQuick 2.15
import TrackEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0
import ProcessorEnum 1.0

// The catalogue of plot kinds the plot page offers. Entry 0 is a template that is never
// shown. The page recomputes the flags whenever its measurement is set.
ListModel {
    id: model

    function __tracks(ids) {
        var list = []
        for (var i = 0; i < ids.length; ++i)
            list.push({ TrackId: ids[i] })
        return list
    }

    function __processors(ids) {
        var list = []
        for (var i = 0; i < ids.length; ++i)
            list.push({ ProcessorId: ids[i] })
        return list
    }

    function __add(name, plotId, qmlFileName, plotterType, inputTracks, outputTracks, processorIds) {
        var type = plotterType === 0 ? PlotterTypes.KLineSeriesType : plotterType
        var icon = "editor/multiline_chart"
        if (type === PlotterTypes.KLineSeriesType)
            icon = "action/timeline"
        else if (type === PlotterTypes.K3DScene)
            icon = "action/3d_rotation"
        else if (type === PlotterTypes.KVideoPlotterType)
            icon = "av/videocam"
        append({
            name: name, plotId: plotId, qmlFileName: qmlFileName,
            processorIds: __processors(processorIds), inputTracks: __tracks(inputTracks),
            outputTracks: __tracks(outputTracks), allNeeedTracksAvailable: false,
            inUse: plotId === -1, showInSelection: false, processed: false,
            plotterType: type, iconName: icon, deviceSerials: ""
        })
    }

    // The entry of a plot id, as a plain object (null when the catalogue has none).
    function entryByPlotId(plotId) {
        for (var i = 1; i < count; ++i) {
            var e = get(i)
            if (e.plotId === plotId)
                return { index: i, name: e.name, plotId: e.plotId, qmlFileName: e.qmlFileName,
                         plotterType: e.plotterType }
        }
        return null
    }

    function trackIds(index, role) {
        var list = get(index)[role]
        var ids = []
        for (var i = 0; list && i < list.count; ++i)
            ids.push(list.get(i).TrackId)
        return ids
    }

    function processorIdList(index) {
        var list = get(index).processorIds
        var ids = []
        for (var i = 0; list && i < list.count; ++i)
            ids.push(list.get(i).ProcessorId)
        return ids
    }

    Component.onCompleted: {
        var line = PlotterTypes.KLineSeriesType
        var scene = PlotterTypes.K3DScene
        var accGyr = [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW, TrackIDs.MPU9250_ACC_Z_RAW,
                      TrackIDs.MPU9250_GYR_X_RAW, TrackIDs.MPU9250_GYR_Y_RAW, TrackIDs.MPU9250_GYR_Z_RAW]
        var magRaw = [TrackIDs.MPU9250_MAG_X_RAW, TrackIDs.MPU9250_MAG_Y_RAW, TrackIDs.MPU9250_MAG_Z_RAW]
        var magComp = [TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP, TrackIDs.MAG_Z_COMP]
        var accEarth = [TrackIDs.ACC_X_EARTH_REF, TrackIDs.ACC_Y_EARTH_REF, TrackIDs.ACC_Z_EARTH_REF]
        __add("Template", -1, "", 0, [], [], [])
        __add(qsTr("VideoPlotter"), AvailablePlotters.KVideoPlotter, "VideoPlotter.qml",
              PlotterTypes.KVideoPlotterType, [], [], [])
        __add(qsTr("GonioMetry Line Series "), AvailablePlotters.KGonioLineSeries, "GoniometryLineSeries.qml", line,
              [TrackIDs.DSP_GONIO_YAW, TrackIDs.DSP_GONIO_PITCH, TrackIDs.DSP_GONIO_ROLL], [], [])
        __add(qsTr("Absolute Angles Line Series "), AvailablePlotters.KAbsoluteAngleLineSeries,
              "AbsoluteAngleLineSeries.qml", line, [TrackIDs.DSP_GONIO_X, TrackIDs.DSP_GONIO_Y], [], [])
        __add(qsTr("Ground Contact "), AvailablePlotters.KStrideLength, "GroundContactTimes.qml", line,
              [TrackIDs.DSP_GROUND_CONTACT_TOE_OFF, TrackIDs.DSP_GROUND_CONTACT_IMPACT], [], [])
        __add(qsTr("Accelerometer Line Series "), AvailablePlotters.KxyzAccLineSeries, "AccelerometerLineSeries.qml",
              line, accGyr.slice(0, 3), [], [])
        __add(qsTr("Gyroscope Line Series "), AvailablePlotters.KxyzGyrLineSeries, "GyroLineSeries.qml", line,
              accGyr.slice(3, 6), [], [])
        __add(qsTr("Magnetometer Line Series "), AvailablePlotters.KxyzMagLineSeries, "MagnetometerLineSeries.qml",
              line, magRaw, magComp, [Processors.KMagnetoCompensationProcessor])
        __add(qsTr("Air Pressure Line Series "), AvailablePlotters.KAirPressureSeries, "AirPressureLineSeries.qml",
              line, [TrackIDs.MS5637_PRESS, TrackIDs.MS5637_ASL], [], [])
        __add(qsTr("Temperature Line Series "), AvailablePlotters.KTemperature, "TemperatureLineSeries.qml", line,
              [TrackIDs.MS5637_TEMP], [], [])
        __add(qsTr("Accelerometer Earth Reference Line Series "), AvailablePlotters.KxyzAccLineSeriesEarthRef,
              "AccelerometerLineSeriesEarthReferenced.qml", line, accEarth, [], [])
        __add(qsTr("Orientation 3D Madgwick"), AvailablePlotters.KOrientationDSPMadgwick,
              "OrientationCorventePlot3D.qml", scene, accGyr, [TrackIDs.DSP_QUAT_MADGWICK],
              [Processors.KQuaternionProcessorMadgwick])
        __add(qsTr("Orientation 3D Mahony"), AvailablePlotters.KOrientationDSPMahony,
              "OrientationCorventePlot3D.qml", scene, accGyr, [TrackIDs.DSP_QUAT_MAHONY],
              [Processors.KQuaternionProcessorMahony])
        __add(qsTr("Orientation 3D 6Axis DMP"), AvailablePlotters.KorientationCorvent6axis,
              "OrientationCorventePlot3D.qml", scene, [TrackIDs.MPU9250_FUS_Q_DMP], [], [])
        __add(qsTr("Orientation 3D MAD"), AvailablePlotters.KorientationCorvent_MPU_MAD,
              "OrientationCorventePlot3D.qml", scene, [TrackIDs.MPU9250_FUS_MAD], [], [])
        __add(qsTr("Orientation 3D MAH"), AvailablePlotters.KorientationCorvent_MPU_MAH,
              "OrientationCorventePlot3D.qml", scene, [TrackIDs.MPU9250_FUS_MAH], [], [])
        __add(qsTr("Orientation 3D 9Axis MPL"), AvailablePlotters.KorientationCorvent9axis,
              "OrientationCorventePlot3D.qml", scene, [TrackIDs.MPU9250_FUS_Q_FUS], [], [])
        __add(qsTr("Magnetometer Calibration"), AvailablePlotters.KxyzMagScatter3D, "MagnetoCalibration.qml",
              PlotterTypes.KScatter3DType, magRaw, magComp, [Processors.KMagnetoCompensationProcessor])
        __add(qsTr("Acceleration Earth referenced 3D "), AvailablePlotters.KaccXYZrotationEarthReference,
              "AccelerationEarthReferenced3D.qml", scene, accEarth, [], [])
        __add(qsTr("OrientationProjection"), AvailablePlotters.KOrientationProjection, "OrientationProjection.qml",
              scene, [TrackIDs.MPU9250_FUS_Q_DMP], [], [])
    }
}
