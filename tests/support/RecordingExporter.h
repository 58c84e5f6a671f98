#pragma once

#include "Datalayer/Exporters/MeasurementExporter.h"

#include <QStringList>

class Measurement;

// An exporter for tests only: it writes nothing, notes every call in a log shared by all its
// instances and reports the end of each export the way a real one does (a parallel export
// reports later, through the event loop; a direct one before it returns), with a pretend file
// "recorded/<serial>" as written.
class RecordingExporter : public MeasurementExporter
{
public:
    RecordingExporter(Measurement* measurement, qint32 type);

    // Calls of every instance since the last clear, as "<type>:<call>[ <hex argument>]".
    static QStringList& log();
    // What prepareExportedDevices answers.
    static int& preparedEntries();
    // Makes every measurement create RecordingExporters.
    static void install();

    void setEnforcedSampleTolerance(qint64 tolerance) override;
    void setExportMode(EXPORT_MODE mode) override;
    void addAllTracksToBlackList(quint64 deviceSerial) override;
    void removeOneBlacklistedTrack(quint16 trackID) override;
    bool ExportAllTracks(quint64 deviceSerial) override;
    bool parallelExport(quint64 deviceSerial) override;
    int prepareExportedDevices(Kit* kit) override;
    void setKit(Kit* kit) override;
    void exportMeasurementStatistics() override;
    void exportCombinedDailyStatistics() override;

private:
    void note(const QString& call);

    Measurement* measurement;
    qint32 type;
    int prepared = 1;
};
