#pragma once

#include "Datalayer/Exporters/Exporter.h"

#include <QDateTime>
#include <QList>
#include <QString>

class DrimKit;
class Kit;
class Measurement;

// Export of a running measurement per kit and run: one file each for the left and the right
// foot sensor that carry data and one for the kit's processed tracks (stored under the kit id),
// in a folder named after the kit and the run. Sample times count from the run start, sample
// numbers (with `Exporter/offsetSampleNr`) from the first split tag; tag cells show the split.
class DrimExporter : public Exporter
{
    Q_OBJECT
public:
    DrimExporter(QObject* parent, Measurement* measurement);

    // Sets the exporter up for the kit and the measurement's run; the number of exportDone
    // reports its export sends (0 without a running kit).
    int prepareExportedDevices(Kit* kit) override;
    // The argument is the prepared kit's id.
    bool ExportAllTracks(quint64 kitID) override;

    QString getExportFileName(quint64 deviceSerial, quint16 trackID) override;
    QString getExportDirectory() override;

protected:
    void ExportMetaData(quint64 deviceSerial, QString title) override;
    void outputVariantMapSample(quint32 trackID, QVariantMap sample) override;
    QDateTime offsetSampleTime(QDateTime time) override;
    quint32 offsetSampleNumber(quint32 sampleNumber) override;
    QString offsetSampleNumberText(quint32 sampleNumber) override;

private:
    // The lowest sample number of the kit's split tags, -1 without any.
    qint64 firstSplit();
    QString runName() const;

    DrimKit* kit = nullptr;
    QList<quint64> devicesToExport;
    QDateTime runStart;
    QString runStartTime;
    QString runNumber;
    QString runDescription;
    // The kit's name in folder and file names, with its id when another kit of the measurement
    // has the same name, so that parallel exports never share a file.
    QString kitFileName;
    qint64 firstSplitSample = -2;
};
