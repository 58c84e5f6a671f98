/*
 * Moves a device's stored files of one measurement aside while it uploads again, and puts them
 * back, using plain renames under the session's data folder. keep renames the device's track
 * folder to "<serial>.kept" and moves the track-list file inside it. restore, or restoreLeftOver
 * at a later start, reverses this through restoreFiles, and discard deletes the copy once the new
 * upload is stored. A process-wide set records the kept copies that running uploads hold through
 * holdKept, so restoreLeftOver skips them; restoreFiles and discard drop entries from it.
 */
#include "Controller/PreviousUploadKeeper.h"

#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtDebug>

namespace {
// Lowercase hexadecimal with no prefix or leading zeros: 255 gives "ff", which restoreLeftOver
// parses back with base 16.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Moves a file over whatever lies at the target.
bool moveFile(const QString& from, const QString& to)
{
    // A missing source counts as moved, so a device that never had a list file does not fail keep
    // or restoreFiles.
    if (!QFile::exists(from))
        return true;
    // QFile::rename does not overwrite an existing file, so the target is removed first; a target
    // that cannot be removed fails the move.
    if (QFile::exists(to) && !QFile::remove(to))
        return false;
    return QFile::rename(from, to);
}

// Kept copies that uploads of this run made and still need; main thread only.
QSet<QString>& keptInUse()
{
    // Built on first use and kept for the process; it holds paths exactly as keptFolder builds
    // them, so lookups must use the same data path text.
    static QSet<QString> folders;
    return folders;
}
} // namespace

QString PreviousUploadKeeper::measurementFolder(const QString& data, quint64 measurementId)
{
    // data must end in a separator: "D/" with id 26 gives "D/1a/".
    return data + hex(measurementId) + QLatin1Char('/');
}

QString PreviousUploadKeeper::deviceFolder(const QString& data, quint64 measurementId, quint64 deviceSerial)
{
    // No trailing separator, so keptFolder can append its suffix: id 26 with serial 255 gives
    // "D/1a/ff".
    return measurementFolder(data, measurementId) + hex(deviceSerial);
}

QString PreviousUploadKeeper::keptFolder(const QString& data, quint64 measurementId, quint64 deviceSerial)
{
    return deviceFolder(data, measurementId, deviceSerial) + QStringLiteral(".kept");
}

QString PreviousUploadKeeper::trackListFileName(quint64 measurementId, quint64 deviceSerial)
{
    // A throwaway TrackList only supplies the name and ending that the list file is stored under.
    TrackList probe(deviceSerial, measurementId);
    return probe.generateFileName() + QLatin1Char('.') + probe.fileEnding();
}

bool PreviousUploadKeeper::hasKept(const Measurement* measurement, quint64 deviceSerial)
{
    return measurement
           && QDir(keptFolder(measurement->sessionDataPath(), measurement->getMeasurementID(), deviceSerial)).exists();
}

bool PreviousUploadKeeper::hasKept(quint64 measurementId, quint64 deviceSerial)
{
    return QDir(keptFolder(CorvenHelper::getDataPath(), measurementId, deviceSerial)).exists();
}

bool PreviousUploadKeeper::keep(Measurement* measurement, quint64 deviceSerial)
{
    if (!measurement || deviceSerial == 0)
        return false;
    const quint64 id = measurement->getMeasurementID();
    const QString data = measurement->sessionDataPath();
    const QString kept = keptFolder(data, id, deviceSerial);
    // An existing kept copy wins over the current, possibly partial, files: nothing moves and it
    // counts as kept.
    if (QDir(kept).exists())
        return true;

    // Nothing may write into the folder while it moves: its tracks go from memory first (what
    // they hold is on disk, since the upload that made them saved them).
    measurement->unloadAllDataForDevice(deviceSerial);
    // The folder is created when missing, so the rename also works for a device with a list file
    // but no tracks.
    const QString folder = deviceFolder(data, id, deviceSerial);
    const QString listName = trackListFileName(id, deviceSerial);
    // The list file goes into the track folder, and the folder is renamed in one step.
    if (!QDir().mkpath(folder)
        || !moveFile(measurementFolder(data, id) + listName, folder + QLatin1Char('/') + listName)
        || !QDir().rename(folder, kept)) {
        qCWarning(cvUpload).noquote() << "Could not keep the uploaded data of device" << hex(deviceSerial)
                                      << "in measurement" << hex(id) << "aside";
        // Puts the list file back beside the folder after a failure; moveFile treats a list that
        // never moved as done.
        moveFile(folder + QLatin1Char('/') + listName, measurementFolder(data, id) + listName);
        return false;
    }
    qCDebug(cvUpload).noquote() << "Kept uploaded data of device" << hex(deviceSerial) << "in" << kept;
    return true;
}

bool PreviousUploadKeeper::restore(Measurement* measurement, quint64 deviceSerial)
{
    if (!measurement || deviceSerial == 0)
        return false;
    const quint64 id = measurement->getMeasurementID();
    const QString data = measurement->sessionDataPath();
    if (!QDir(keptFolder(data, id, deviceSerial)).exists())
        return false;

    // Unloaded before the files move, as in keep, so no loaded track writes into the folder being
    // replaced.
    measurement->unloadAllDataForDevice(deviceSerial);
    if (!restoreFiles(data, id, deviceSerial))
        return false;

    TrackList* list = CorvenFactory::constructTrackList(deviceSerial, id, data);
    // The device is marked uploaded even when its list cannot be read; the unread list is freed
    // later with deleteLater.
    if (list->loadSelfFromDisk())
        measurement->setDeviceTrackList(list);
    else
        list->deleteLater();
    measurement->addUploadedDevice(deviceSerial);
    qCDebug(cvUpload).noquote() << "Restored uploaded data of device" << hex(deviceSerial) << "in measurement"
                                << hex(id);
    return true;
}

void PreviousUploadKeeper::holdKept(const Measurement* measurement, quint64 deviceSerial)
{
    if (measurement)
        keptInUse().insert(keptFolder(measurement->sessionDataPath(), measurement->getMeasurementID(), deviceSerial));
}

bool PreviousUploadKeeper::restoreFiles(const QString& data, quint64 measurementId, quint64 deviceSerial)
{
    const QString kept = keptFolder(data, measurementId, deviceSerial);
    const QString folder = deviceFolder(data, measurementId, deviceSerial);
    const QString listName = trackListFileName(measurementId, deviceSerial);
    // Order matters: the current folder and list file go first, because the rename needs a free
    // target and the kept list is then moved out beside the folder.
    const QString listFile = measurementFolder(data, measurementId) + listName;
    // A partial list file of the interrupted upload goes with its folder.
    if ((QDir(folder).exists() && !QDir(folder).removeRecursively())
        || (QFile::exists(listFile) && !QFile::remove(listFile)) || !QDir().rename(kept, folder)
        || !moveFile(folder + QLatin1Char('/') + listName, listFile)) {
        qCWarning(cvUpload).noquote() << "Could not put the kept data of device" << hex(deviceSerial)
                                      << "in measurement" << hex(measurementId) << "back from" << kept;
        return false;
    }
    // Released only on success, so a copy that failed to move back stays held and restoreLeftOver
    // skips it during this run.
    keptInUse().remove(kept);
    return true;
}

int PreviousUploadKeeper::restoreLeftOver()
{
    int restored = 0;
    const QString dataPath = CorvenHelper::getDataPath();
    const QDir data(dataPath);
    for (const QString& idText : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool idOk = false;
        const quint64 id = idText.toULongLong(&idOk, 16);
        // Names that are not hexadecimal, or that parse to zero, are not treated as measurement
        // folders.
        if (!idOk || id == 0)
            continue;
        const QDir folder(data.filePath(idText));
        for (const QString& keptName : folder.entryList({QStringLiteral("*.kept")}, QDir::Dirs)) {
            bool serialOk = false;
            // chopped(5) strips ".kept": "ff.kept" gives serial 255.
            const quint64 serial = keptName.chopped(5).toULongLong(&serialOk, 16);
            if (!serialOk || serial == 0 || keptInUse().contains(keptFolder(dataPath, id, serial)))
                continue;
            // A measurement read only from its stored record, so the device can be marked uploaded
            // in it; an unreadable record leaves the kept files in place.
            Measurement stored(nullptr, id);
            stored.setSessionDataPath(dataPath);
            if (!stored.loadSelfFromDisk()) {
                qCWarning(cvUpload).noquote() << "Kept data of device" << hex(serial) << "left in place:"
                                              << "measurement" << hex(id) << "cannot be read";
                continue;
            }
            if (!restoreFiles(dataPath, id, serial))
                continue;
            stored.addUploadedDevice(serial); // saves the record
            qCInfo(cvUpload).noquote() << "Restored data of device" << hex(serial) << "in measurement" << hex(id)
                                       << "kept aside by an interrupted upload";
            ++restored;
        }
    }
    return restored;
}

void PreviousUploadKeeper::discard(const Measurement* measurement, quint64 deviceSerial)
{
    if (!measurement)
        return;
    const QString folder = keptFolder(measurement->sessionDataPath(), measurement->getMeasurementID(), deviceSerial);
    // The entry is dropped even when deletion fails, so a copy left on disk is one that
    // restoreLeftOver may put back.
    keptInUse().remove(folder);
    QDir kept(folder);
    if (kept.exists() && !kept.removeRecursively())
        qCWarning(cvUpload).noquote() << "Could not delete the kept data" << kept.path();
}
