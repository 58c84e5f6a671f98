// Export dispatch of a measurement: which exporter serves its type, what it exports and when the
// whole export is done.

#include "Datalayer/Measurement.h"

#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/Exporters/MeasurementExporter.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TypedSetting.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QtDebug>

namespace {

// The one file written, or the deepest folder that holds every file written.
QString exportLocation(const QStringList& files)
{
    // Callers pass a non-empty list. With two or more files, the common folder starts at the first
    // file's folder and climbs one level at a time until every file's folder lies inside it:
    // /a/b/x.csv and /a/c/y.csv start at /a/b, climb to /a and give "/a/".
    if (files.size() == 1)
        return files.first();
    QString common = QFileInfo(files.first()).absolutePath();
    for (const QString& file : files) {
        const QString folder = QFileInfo(file).absolutePath();
        // The appended slash keeps a sibling such as /a/bc from counting as inside /a/b. Climbing
        // stops at the root, which every absolute path starts with.
        while (folder != common && !folder.startsWith(common.endsWith(QLatin1Char('/')) ? common : common + QLatin1Char('/')))
            common = QFileInfo(common).absolutePath();
    }
    // A folder always ends in a slash, which sets it apart from the single-file answer.
    return common.endsWith(QLatin1Char('/')) ? common : common + QLatin1Char('/');
}

// Whether a track to export (any, when none is chosen) holds a sample.
bool holdsSamplesToExport(TrackList* list, const QSet<quint16>& chosen)
{
    for (Track* track : list->getAllTracks()) {
        // An empty choice lets every track count. Chosen tracks that hold no samples make the list
        // yield false.
        if ((chosen.isEmpty() || chosen.contains(track->getTrackId())) && track->getNumberOfSamples() > 0)
            return true;
    }
    return false;
}

Measurement::ExporterFactory& exporterFactory()
{
    // Created empty on first use and shared by every measurement until setExporterFactory replaces
    // it.
    static Measurement::ExporterFactory factory;
    return factory;
}

} // namespace

void Measurement::setExporterFactory(ExporterFactory factory)
{
    exporterFactory() = std::move(factory);
}

MeasurementExporter* Measurement::createExporter()
{
    // With no factory set, no exporter is made, and each dispatch path then stops starting
    // exporters.
    if (!exporterFactory()) {
        qCWarning(cvData).noquote() << " Measurement, export: no exporter available for type "
                + QString::number(MeasurementType);
        return nullptr;
    }
    return exporterFactory()(this, MeasurementType);
}

void Measurement::startExport(MeasurementExporter* exporter)
{
    // Ties the exporter to the run Export last opened, so countExportsDone can find the run from
    // the signal's sender. The unique connection keeps one report from being counted twice.
    exporterRuns.insert(exporter, lastExportRun);
    connect(exporter, &MeasurementExporter::exportDone, this, &Measurement::countExportsDone, Qt::UniqueConnection);
}

void Measurement::Export(QSet<quint64> devsToExport, QSet<quint16> tracksToExport)
{
    // The exporters read the tracks on the pool: loads, unloads, uploads and processing runs
    // leave them in place until every export is done. While one of those works with them (an
    // upload fills them, a processing run replaces its result tracks) no export starts.
    int run = 0;
    // A refused export opens no run and takes no use, so nothing has to be undone.
    const QString refusal = newWorkRefusal(NewWork::Export, this);
    if (!refusal.isEmpty()) {
        qCWarning(cvData).noquote() << " Measurement, export of" << generateFileName() << "not started:" << refusal;
        emit exportEnded(false, tr("Export failed: %1").arg(refusal));
        return;
    }
    // Lists read before another object of the measurement stored new data are read again.
    if (isTrackDataStale())
        loadMeasurementDataFromDisk();
    // An exporter may load a device's list that is not loaded yet (the bed sensor's export
    // reads the measurement's first device): every device of the measurement is held.
    const QList<quint64> devices = getDeviceSerialsInMeasurement();
    {
        // Each held key is counted in trackDataUses, in exportUses, in the run's own list and in
        // the shared TrackData and ExportData counts. endExportRunIfDone takes back exactly the
        // run's list.
        QMutexLocker lock(&trackListMutex);
        // Devices named by the measurement and lists already loaded are merged, each key once.
        QSet<quint64> held(devices.cbegin(), devices.cend());
        for (auto it = DeviceTrackMap.cbegin(); it != DeviceTrackMap.cend(); ++it)
            held.insert(it.key());
        // The run number is taken under the lock, and the run's entry exists before any exporter
        // starts.
        run = ++lastExportRun;
        ExportRun& started = exportRuns[run];
        for (quint64 key : qAsConst(held)) {
            ++trackDataUses[key];
            exportUses << key;
            started.uses << key;
            countSharedUse(SharedUse::TrackData, key, 1);
            countSharedUse(SharedUse::ExportData, key, 1);
        }
        numberOfExportsScheduled = DeviceTrackMap.size();
    }
    NotificationHub::instance()->sendProgressIO(tr("Exporting ") + entityName(), 2.0);
    qCDebug(cvData).noquote() << " Measurement, export: " + generateFileName();
    numberOfExportsDone = 0;
    exportDateTime = QDateTime::currentDateTime();

    // Wrapped in a lambda so that a branch can return early and still reach the bookkeeping that
    // follows.
    const auto dispatch = [&]() {
        // Type 3 goes over the DrimKit kits, and type 5 exports all tracks of the measurement's
        // first device with one exporter. Type 1 goes over the processed VeskaKit kits, and any
        // other type goes device by device.
        switch (getMeasurementType()) {
        case 3:
            exportRunning();
            break;
        case 5: {
            const QList<quint64> serials = getDeviceSerialsInMeasurement();
            if (serials.isEmpty()) {
                qCWarning(cvData).noquote() << " Measurement, export: no device in " + generateFileName();
                // A count of zero lets the run end right after dispatch with "nothing to export".
                numberOfExportsScheduled = 0;
                return;
            }
            numberOfExportsScheduled = 1;
            if (MeasurementExporter* exporter = createExporter()) {
                startExport(exporter);
                exporter->ExportAllTracks(serials.first());
            }
            break;
        }
        case 1:
            exportActivity();
            break;
        default:
            exportGeneric(devsToExport, tracksToExport);
            break;
        }
    };
    dispatch();
    // Only now does the run learn its count. Until dispatched is set, endExportRunIfDone ignores
    // the run, so an exporter that reports done during dispatch cannot end it with a partial
    // count.
    ExportRun& dispatched = exportRuns[run];
    dispatched.scheduled = numberOfExportsScheduled;
    dispatched.dispatched = true;
    // Nothing runs on (none started, or every one was done at once).
    endExportRunIfDone(run);
}

void Measurement::endExportRunIfDone(int run)
{
    auto it = exportRuns.find(run);
    // The run ends once it is dispatched and either nothing was scheduled or as many reports came
    // as were scheduled: scheduled 2 with done 1 waits, and done 2 ends it.
    if (it == exportRuns.end() || !it->dispatched || (it->scheduled > 0 && it->done < it->scheduled))
        return;
    // Copied because erasing the entry leaves the iterator pointing at nothing.
    const ExportRun ended = *it;
    exportRuns.erase(it);
    // The run's exporters are unlinked, so later reports from them find no run and change only the
    // plain counter.
    for (auto exporter = exporterRuns.begin(); exporter != exporterRuns.end();) {
        if (exporter.value() == run)
            exporter = exporterRuns.erase(exporter);
        else
            ++exporter;
    }
    {
        // Undoes only what Export counted for this run. Other runs keep their keys in exportUses,
        // since removeOne drops one entry per key.
        QMutexLocker lock(&trackListMutex);
        for (quint64 key : ended.uses) {
            exportUses.removeOne(key);
            countSharedUse(SharedUse::ExportData, key, -1);
        }
    }
    // Outside the lock: endTrackDataUse locks trackListMutex itself, and when the last use ends it
    // may announce the measurement released.
    for (quint64 key : ended.uses)
        endTrackDataUse(key);
    QStringList failures = ended.failures;
    // Several exporters may report the same failure, and it is listed once.
    failures.removeDuplicates();
    // Nothing is reported done that was not written.
    if (ended.written.isEmpty() && failures.isEmpty())
        failures << tr("nothing to export");
    // allExportsDone and the progress line come only when some export was scheduled.
    if (ended.scheduled > 0)
        emit allExportsDone(this);
    if (failures.isEmpty()) {
        if (ended.scheduled > 0)
            NotificationHub::instance()->sendProgressIO(tr("Done Exporting measurement"), 1.0);
        emit exportEnded(true, tr("Exported to %1").arg(exportLocation(ended.written)));
        return;
    }
    // A partial export reports both what failed and where the rest was written.
    QString message = tr("Export failed: %1").arg(failures.join(QStringLiteral("; ")));
    if (!ended.written.isEmpty())
        message += QLatin1Char('\n') + tr("Written: %1").arg(exportLocation(ended.written));
    qCWarning(cvData).noquote() << " Measurement," << generateFileName() << message;
    emit exportEnded(false, message);
}

void Measurement::addExportOutcome(int run, MeasurementExporter* exporter)
{
    auto it = exportRuns.find(run);
    // An unknown run or a null exporter adds nothing. Otherwise the entries join the run in the
    // order the reports arrive.
    if (!exporter || it == exportRuns.end())
        return;
    const MeasurementExporter::Outcome outcome = exporter->takeOutcome();
    it->written += outcome.written;
    it->failures += outcome.failures;
}

void Measurement::exportRunning()
{
    // Reset first because this path adds per kit. Each DrimKit kit gets its own exporter with zero
    // sample tolerance and counts what prepareExportedDevices returns for it; kits of other
    // classes are skipped.
    numberOfExportsScheduled = 0;
    for (quint64 id : getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<DrimKit*>(getKit(id));
        if (!kit)
            continue;
        // Without an exporter, the remaining kits are not exported, and the count stays at what
        // was already started.
        MeasurementExporter* exporter = createExporter();
        if (!exporter)
            return;
        exporter->setEnforcedSampleTolerance(0);
        exporter->setExportMode(MeasurementExporter::EXPORT_SPARSE);
        // Registered before parallelExport, so a done report always finds its run.
        startExport(exporter);
        numberOfExportsScheduled += exporter->prepareExportedDevices(kit);
        exporter->parallelExport(kit->getId());
        qCInfo(cvData).noquote() << " Measurement, DRIM export started: " + generateFileName();
    }
}

void Measurement::exportActivity()
{
    // Processed kits are chosen before any exporter starts, so the full count is known first.
    QList<VeskaKit*> selected;
    for (quint64 id : getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<VeskaKit*>(getKit(id));
        if (!kit)
            continue;
        if (kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() == VeskaKit::STATE_PROCESSED)
            selected << kit;
        else
            qCInfo(cvData).noquote() << "Not exporting Kit: " + kit->getName() + "! not yet processed!";
    }
    numberOfExportsScheduled = selected.size();
    for (VeskaKit* kit : qAsConst(selected)) {
        // The kit's hip serial is stored as hex text, and the exporter exports that device.
        const quint64 hipSerial
                = Helper::quint64FromHexString(kit->getKitAttribute(VeskaKit::ATTR_HIP_SERIAL).toString());
        qCInfo(cvData).noquote() << "Export Kit: " + QString::number(kit->getId()) + " Device: "
                + QString::number(hipSerial, 16);
        MeasurementExporter* exporter = createExporter();
        if (!exporter)
            return;
        exporter->setKit(kit);
        exporter->setExportDateTime(exportDateTime);
        startExport(exporter);
        exporter->parallelExport(hipSerial);
        qCInfo(cvData).noquote() << " Measurement, VESKA export started: " + generateFileName();
    }
    Helper* settings = CorvenHelper::getInstance();
    // Runs synchronously, and its outcome joins the run Export just opened through lastExportRun.
    // It is not counted among the scheduled exports, and since the exporter is never started or
    // linked to the run, it is deleted later here.
    const auto statistics = [this](void (MeasurementExporter::*run)()) {
        if (MeasurementExporter* exporter = createExporter()) {
            exporter->setExportDateTime(exportDateTime);
            (exporter->*run)();
            addExportOutcome(lastExportRun, exporter);
            exporter->deleteLater();
        }
    };
    // The two settings are read through different helpers, and each adds one statistics export.
    if (TypedSetting::readBool(QStringLiteral("VESKA/exportStats")))
        statistics(&MeasurementExporter::exportMeasurementStatistics);
    if (settings->getSetting(QStringLiteral("VESKA/exportCombinedDailyReport")).toBool())
        statistics(&MeasurementExporter::exportCombinedDailyStatistics);
}

void Measurement::exportGeneric(QSet<quint64> devsToExport, QSet<quint16> tracksToExport)
{
    // When no devices are named, every loaded list is exported.
    if (devsToExport.isEmpty()) {
        QMutexLocker lock(&trackListMutex);
        for (auto it = DeviceTrackMap.cbegin(); it != DeviceTrackMap.cend(); ++it)
            devsToExport.insert(it.key());
    }
    numberOfExportsScheduled = 0;
    for (quint64 serial : qAsConst(devsToExport)) {
        // The const lookup creates no list for a device that has none.
        TrackList* list = getTrackListConst(serial);
        // Without a sample its file would hold column names only, in place of the file an
        // earlier export wrote under the same name.
        if (!list || !holdsSamplesToExport(list, tracksToExport))
            continue;
        MeasurementExporter* exporter = createExporter();
        if (!exporter)
            return;
        // Here the sample tolerance comes from a setting, while the DRIM path uses zero.
        exporter->setEnforcedSampleTolerance(
                TypedSetting::readInt(QStringLiteral("Exporter/sampleLookupTolerance")));
        exporter->setExportMode(MeasurementExporter::EXPORT_SPARSE);
        if (!tracksToExport.isEmpty()) {
            // For chosen tracks, all of the device's tracks are blacklisted first and the chosen
            // ones are then let through again.
            exporter->addAllTracksToBlackList(serial);
            for (quint16 trackId : qAsConst(tracksToExport))
                exporter->removeOneBlacklistedTrack(trackId);
        } else {
            // Every later device then exports all of its tracks too.
            for (quint64 device : qAsConst(devsToExport)) {
                if (TrackList* list = getTrackListConst(device)) {
                    for (Track* track : list->getAllTracks())
                        tracksToExport.insert(track->getTrackId());
                }
            }
        }
        startExport(exporter);
        qCInfo(cvData).noquote() << " Measurement, GENERIC export started: " + generateFileName()
                + " for device: " + QString::number(serial, 16);
        // Counts the exporters started, so the scheduled count matches the reports that can
        // arrive.
        ++numberOfExportsScheduled;
        exporter->parallelExport(serial);
    }
}

void Measurement::stopExports(const QString& reason)
{
    // Only exporters still tied to an open run are asked to stop.
    for (auto it = exporterRuns.cbegin(); it != exporterRuns.cend(); ++it) {
        if (auto* exporter = qobject_cast<MeasurementExporter*>(it.key()))
            exporter->stop(reason);
    }
}

void Measurement::countExportsDone(Measurement* measurement, quint64 deviceSerial)
{
    Q_UNUSED(measurement)
    Q_UNUSED(deviceSerial)
    ++numberOfExportsDone;
    // Every report raises the plain counter. A sender that is not tied to a run, such as an ended
    // run's exporter, goes no further.
    const auto known = exporterRuns.constFind(sender());
    if (known == exporterRuns.cend())
        return;
    const int run = known.value();
    auto it = exportRuns.find(run);
    if (it == exportRuns.end())
        return;
    // The outcome is added before done rises, so a run that ends here includes it in its report.
    addExportOutcome(run, qobject_cast<MeasurementExporter*>(sender()));
    ++it->done;
    endExportRunIfDone(run);
}
