#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <utility>

class Kit;
class Measurement;

// What a measurement needs of an exporter to run an export: the settings of a run, the start of
// one device's (or kit's) export and its end, reported through exportDone. The exporters that
// write the files implement it; the measurement gets them from the factory it is given
// (Measurement::setExporterFactory). Operations of one edition's variant do nothing in others.
class MeasurementExporter : public QObject
{
    Q_OBJECT
public:
    enum EXPORT_MODE { EXPORT_SPARSE = 0, EXPORT_NON_SPARSE = 1 };
    Q_ENUM(EXPORT_MODE)

    using QObject::QObject;
    ~MeasurementExporter() override = default;

    // -1 keeps each track's own sample-lookup tolerance.
    virtual void setEnforcedSampleTolerance(qint64 tolerance) = 0;
    virtual void setExportMode(EXPORT_MODE mode) = 0;
    // Blacklists every track of the device (after emptying the blacklist).
    virtual void addAllTracksToBlackList(quint64 deviceSerial) = 0;
    virtual void removeOneBlacklistedTrack(quint16 trackID) = 0;
    // Writes the device's export on the calling thread; emits exportDone at its end.
    virtual bool ExportAllTracks(quint64 deviceSerial) = 0;
    // Runs ExportAllTracks on the global thread pool and returns at once.
    virtual bool parallelExport(quint64 deviceSerial) = 0;
    // Returns when no export started by parallelExport runs any more; the measurement calls it
    // before it goes, since a running export reads it.
    virtual void waitForExport() {}

    // Running edition: keeps the kit and returns how many exportDone reports its export sends.
    virtual int prepareExportedDevices(Kit* kit) { Q_UNUSED(kit) return 0; }
    // Activity edition.
    virtual void setKit(Kit* kit) { Q_UNUSED(kit) }
    virtual void setExportDateTime(QDateTime dateTime) { Q_UNUSED(dateTime) }
    virtual void exportMeasurementStatistics() {}
    virtual void exportCombinedDailyStatistics() {}

    // The files written since the last take and the reasons why others were not; the
    // measurement takes them at each exportDone, while the export may still run on the pool.
    struct Outcome
    {
        QStringList written;
        QStringList failures;
    };
    Outcome takeOutcome()
    {
        QMutexLocker lock(&outcomeMutex);
        return std::exchange(outcome, Outcome());
    }

    // Ends the export as failed with the reason (the session it reads is being left): no file
    // of it is put in place from now on. Any thread.
    void stop(const QString& reason)
    {
        QMutexLocker lock(&outcomeMutex);
        stopReason = reason;
        stopped.store(true);
    }
    bool isStopped() const { return stopped.load(); }

signals:
    // One per finished device (or kit) export.
    void exportDone(Measurement* measurement, quint64 deviceSerial);

protected:
    void noteWritten(const QString& path)
    {
        QMutexLocker lock(&outcomeMutex);
        outcome.written << path;
    }
    void noteFailure(const QString& reason)
    {
        QMutexLocker lock(&outcomeMutex);
        outcome.failures << reason;
    }
    // Notes the stop's reason as the failure; true when the export was stopped.
    bool noteStopped()
    {
        if (!isStopped())
            return false;
        QMutexLocker lock(&outcomeMutex);
        outcome.failures << stopReason;
        return true;
    }

private:
    QMutex outcomeMutex;
    Outcome outcome;
    QString stopReason;
    std::atomic<bool> stopped{false};
};
