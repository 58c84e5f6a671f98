#pragma once

#include "Datalayer/Exporters/Exporter.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

class Kit;
class Measurement;
class VeskaKit;

// Export of an activity measurement, per processed kit: the raw acceleration of hip and
// backpack sensor, the 2-second and 60-second values and the daily statistics of the hip sensor,
// each kind in its own sub-folder of one folder per export run ("Export_<label>_<time stamp>").
// Also the measurement statistics ("statistics.csv" in the run folder) and the daily
// statistics of every kit in one file, both written on the calling thread.
class VeskaExporter : public Exporter
{
    Q_OBJECT
public:
    enum ExportType { RawData = 0, TwoSecondsFile = 1, MinutesFile = 2, DailyReportFile = 3, DailyReportFileAll = 4 };
    Q_ENUM(ExportType)

    VeskaExporter(QObject* parent, Measurement* measurement);

    // Keeps the kit when it is an activity kit, else none.
    void setKit(Kit* kit) override;
    void setExportDateTime(QDateTime dateTime) override;
    // The kit's files; the argument is the kit's hip serial.
    bool ExportAllTracks(quint64 hipSerial) override;
    void exportMeasurementStatistics() override;
    void exportCombinedDailyStatistics() override;

    QString getExportFileName(quint64 deviceSerial, quint16 trackID) override;
    QString getExportDirectory() override;

protected:
    void ExportMetaData(quint64 deviceSerial, QString title) override;
    void findMinMaxSampleNumber(int unused) override;
    void outputAdditionalColumnHeaders() override;
    void outputAdditionalColumnValues() override;

private:
    // One file of a kind for a device; false when the device has no data or the file failed.
    bool exportKind(ExportType kind, quint64 deviceSerial);
    // Track ids of a kind, each with whether it is exported only when it holds samples.
    QList<QPair<quint16, bool>> tracksOfKind(ExportType kind, quint64 deviceSerial) const;
    QString runFolder() const;

    ExportType type = RawData;
    VeskaKit* kit = nullptr;
    // The kit's name in file names: its name, with its id when another kit of the measurement
    // has the same name, so that parallel exports never share a file.
    QString kitFileName;
    bool export64HzRawData = false;
    bool export2sRawData = true;
    bool export60sData = true;
    bool exportDailyReport = true;
    QDateTime exportDateTime;
    // While "statistics.csv" is opened: the run folder and that name.
    bool statisticsFile = false;
};
