#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtCharts/QPieSeries>
#include <QtDataVisualization/QAbstract3DSeries>

// One request to refill chart series from a stored track: which measurement, device, track(s),
// sample-number window and series, and how to draw gaps and thin the samples. QML fills one in
// and hands it to the plot back-end, which disposes of it.
class PlotterBackendParameters : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QtCharts::QPieSeries* seriesPie MEMBER seriesPie)
    Q_PROPERTY(QVariantList series2D MEMBER series2D)
    Q_PROPERTY(QtDataVisualization::QAbstract3DSeries* series3D MEMBER Series3D)
    Q_PROPERTY(QString MeasurementIdStr MEMBER MeasurementIdStr)
    Q_PROPERTY(QString DeviceIdStr MEMBER DeviceIdStr)
    Q_PROPERTY(double gapCorrectionValue MEMBER gapCorrectionValue)
    Q_PROPERTY(uint trackId READ getTrackId WRITE setTrackId)
    Q_PROPERTY(uint trackXId READ getTrackXId WRITE setTrackXId)
    Q_PROPERTY(uint trackYId READ getTrackYId WRITE setTrackYId)
    Q_PROPERTY(uint trackZId READ getTrackZId WRITE setTrackZId)
    Q_PROPERTY(qint32 rangeLeft MEMBER rangeLeft)
    Q_PROPERTY(qint32 rangeRight MEMBER rangeRight)
    Q_PROPERTY(quint32 correctGapsAfterSecs MEMBER correctGapsAfterSecs)
    Q_PROPERTY(quint32 downsamplingFactor READ getDownsamplingFactor WRITE setDownsamplingFactor)
    Q_PROPERTY(bool xAxisTimeFormat MEMBER xAxisTimeFormat)
public:
    explicit PlotterBackendParameters(QObject* parent = nullptr);

    // The id texts read as hexadecimal; 0 when they do not parse.
    quint64 getMeasurementId() const;
    quint64 getDeviceId() const;

    // Track ids are 16 bits wide; higher bits of a stored number are dropped.
    uint getTrackId() const { return trackId; }
    void setTrackId(uint id) { trackId = quint16(id); }
    uint getTrackXId() const { return trackXId; }
    void setTrackXId(uint id) { trackXId = quint16(id); }
    uint getTrackYId() const { return trackYId; }
    void setTrackYId(uint id) { trackYId = quint16(id); }
    uint getTrackZId() const { return trackZId; }
    void setTrackZId(uint id) { trackZId = quint16(id); }
    quint32 getDownsamplingFactor() const { return downsamplingFactor; }
    // 0 would take no samples at all; it stores 1.
    void setDownsamplingFactor(quint32 factor) { downsamplingFactor = factor ? factor : 1; }

    // Targets, not owned.
    QtCharts::QPieSeries* seriesPie = nullptr;
    QVariantList series2D;
    QtDataVisualization::QAbstract3DSeries* Series3D = nullptr;

    QString MeasurementIdStr;
    QString DeviceIdStr;
    // The y drawn inside a gap.
    double gapCorrectionValue = 0.0;
    quint16 trackId = 0;
    quint16 trackXId = 0;
    quint16 trackYId = 0;
    quint16 trackZId = 0;
    // Sample numbers; both 0 means the whole track.
    qint32 rangeLeft = 0;
    qint32 rangeRight = 0;
    // 0 switches gap handling off.
    quint32 correctGapsAfterSecs = 0;
    quint32 downsamplingFactor = 1;
    // x in milliseconds since the epoch instead of sample numbers.
    bool xAxisTimeFormat = false;
};
