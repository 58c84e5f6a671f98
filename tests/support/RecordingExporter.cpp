/*
 * Records each exporter call as a line in one static log shared by all instances and writes
 * nothing. install() swaps the measurement's exporter factory so that every exporter created
 * afterwards is one of these. prepareExportedDevices copies the shared preparedEntries value into
 * the instance, and a later parallelExport queues that many completion reports on the event loop.
 * A direct export reports completion before it returns.
 */
#include "RecordingExporter.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"

#include <QMetaObject>

RecordingExporter::RecordingExporter(Measurement* measurement, qint32 type)
    : MeasurementExporter(measurement), measurement(measurement), type(type)
{
}

QStringList& RecordingExporter::log()
{
    // A function-local static, so the log outlives each exporter and keeps growing until a test
    // clears it.
    static QStringList calls;
    return calls;
}

int& RecordingExporter::preparedEntries()
{
    // Starts at 1, so unless a test changes it, prepare answers one entry and parallelExport
    // queues one report.
    static int entries = 1;
    return entries;
}

void RecordingExporter::install()
{
    Measurement::setExporterFactory(
            [](Measurement* measurement, qint32 type) { return new RecordingExporter(measurement, type); });
}

void RecordingExporter::note(const QString& call)
{
    // Prefixes the exporter type so that calls from exporters of different types stay apart in the
    // shared log. For example, type 2 with tolerance 50 gives "2:tolerance 50".
    log() << QString::number(type) + ":" + call;
}

void RecordingExporter::setEnforcedSampleTolerance(qint64 tolerance)
{
    note("tolerance " + QString::number(tolerance));
}

void RecordingExporter::setExportMode(EXPORT_MODE mode)
{
    note("mode " + QString::number(mode));
}

void RecordingExporter::addAllTracksToBlackList(quint64 deviceSerial)
{
    note("blacklistAll " + QString::number(deviceSerial, 16));
}

void RecordingExporter::removeOneBlacklistedTrack(quint16 trackID)
{
    note("unblacklist " + QString::number(trackID));
}

bool RecordingExporter::ExportAllTracks(quint64 deviceSerial)
{
    note("export " + QString::number(deviceSerial, 16));
    noteWritten(QStringLiteral("recorded/") + QString::number(deviceSerial, 16));
    emit exportDone(measurement, deviceSerial);
    return true;
}

bool RecordingExporter::parallelExport(quint64 deviceSerial)
{
    note("parallel " + QString::number(deviceSerial, 16));
    // Queues one completion per prepared entry, so with prepared at 0 nothing is reported. Each
    // lambda runs only when the event loop turns, after this call has returned true.
    for (int i = 0; i < prepared; ++i) {
        QMetaObject::invokeMethod(
                this, [this, deviceSerial]() {
                    noteWritten(QStringLiteral("recorded/") + QString::number(deviceSerial, 16));
                    emit exportDone(measurement, deviceSerial);
                }, Qt::QueuedConnection);
    }
    return true;
}

int RecordingExporter::prepareExportedDevices(Kit* kit)
{
    note("prepare " + QString::number(kit ? kit->getId() : 0, 16));
    // The shared value is read here. Changing preparedEntries later affects this instance only
    // after its next prepare.
    prepared = preparedEntries();
    return prepared;
}

void RecordingExporter::setKit(Kit* kit)
{
    note("kit " + QString::number(kit ? kit->getId() : 0, 16));
}

void RecordingExporter::exportMeasurementStatistics()
{
    note("statistics");
}

void RecordingExporter::exportCombinedDailyStatistics()
{
    note("dailyStatistics");
}
