/*
 * Implements persistence of stored objects: each object's record is written to and read from a
 * QDataStream file under its storage path, guarded by the object's modify mutex. persistentChanged
 * leads to saveToDisk, which saves at once or, with lazy save, restarts a one-second single-shot
 * timer whose timeout runs saveToDiskImmediate. That method declines to write when another program
 * holds the session, when a newer record is on disk, or when saveWouldLose reports a loss. Failed
 * saves are counted per measurement id. Loading reads one file or scans a folder, optionally on
 * the global thread pool, and can move results back to the starting thread.
 */
#include "Datalayer/Storable.h"

#include "CorvenHelper.h"
#include "Datalayer/SessionLock.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <cstdio>

using ModifyLocker = Storable::ModifyLocker;

namespace {

// Turns a stream status into the phrase of the load warning; any value not listed falls to the
// generic text.
const char* streamProblem(QDataStream::Status status)
{
    switch (status) {
    case QDataStream::ReadPastEnd: return "the record is cut short";
    case QDataStream::ReadCorruptData: return "the record is damaged or of an unknown version";
    case QDataStream::WriteFailed: return "the record could not be written";
    case QDataStream::Ok: break;
    }
    return "the record is not readable";
}

// Set while an UnsyncedSaves scope lives on this thread.
thread_local bool unsyncedSaves = false;

} // namespace

Storable::Storable(QObject* parent) : QObject(parent)
{
    // Every persistentChanged leads to a save of this object, at once or through the lazy timer.
    connect(this, &Storable::persistentChanged, this, &Storable::saveToDisk);
}

Storable::~Storable()
{
    // The timer is made without a parent, so it is freed only here.
    delete saveTimer;
}

void Storable::setAttribute(QString Key, QVariant Value)
{
    AttributeMap.insert(Key, Value);
}

QVariant Storable::getAttribute(QString Key, QVariant DefaultValue) const
{
    return AttributeMap.value(Key, DefaultValue);
}

QString Storable::sessionDataPath() const
{
    // An empty session folder falls back to the program's data path.
    return sessionDataFolder.isEmpty() ? CorvenHelper::getDataPath() : sessionDataFolder;
}

void Storable::setSessionDataPath(const QString& folder)
{
    if (sessionDataFolder != folder)
        sessionDataFolder = folder;
}

QVariantMap Storable::getAttributeMap() const
{
    return AttributeMap;
}

void Storable::lock()
{
    // The fast path and the waiting message log only for Tracklist objects. The message after a
    // wait logs for any entity when debug logging is on.
    const bool logTracklist = entityName() == QLatin1String("Tracklist");
    // try_lock first, so a wait shows in the log before the thread blocks.
    if (ModifyMutex.try_lock()) {
        if (logTracklist && cvData().isDebugEnabled())
            qCDebug(cvData).noquote() << "lock " + entityName() + " : " + displayName() + " successful";
        return;
    }
    if (logTracklist && cvData().isDebugEnabled())
        qCDebug(cvData).noquote() << "lock " + entityName() + " : " + displayName() + " waiting";
    ModifyMutex.lock();
    if (cvData().isDebugEnabled())
        qCDebug(cvData).noquote() << "lock " + entityName() + " : " + displayName() + " successful";
}

void Storable::unlock()
{
    ModifyMutex.unlock();
}

QString Storable::getAbsoluteFileName()
{
    // For example "<storagePath>/<generated name>.<ending>"; writeToDisk builds the same path.
    return storagePath() + QLatin1Char('/') + generateFileName() + QLatin1Char('.') + fileEnding();
}

bool Storable::saveToDisk()
{
    if (!useLazySave)
        return saveToDiskImmediate();

    ModifyLocker locker(this);
    // Start and stop go through signals, so a save asked for on another thread reaches the timer
    // on its own thread through a queued connection.
    if (!saveTimer) {
        saveTimer = new QTimer();
        saveTimer->setInterval(1000);
        saveTimer->setSingleShot(true);
        connect(saveTimer, &QTimer::timeout, this, &Storable::saveToDiskImmediate);
        connect(this, &Storable::startSaveTimer, saveTimer, QOverload<>::of(&QTimer::start));
        connect(this, &Storable::stopSaveTimer, saveTimer, &QTimer::stop);
    }
    // Each call restarts the 1000 ms single-shot timer. Changes less than a second apart collapse
    // into one write, one second after the last.
    emit startSaveTimer();
    // True although nothing is written yet; the outcome of the later write is not reported here.
    return true;
}

void Storable::retire()
{
    ModifyLocker locker(this);
    // After this, saveToDiskImmediate returns false at once, and a pending lazy save is stopped.
    retired = true;
    if (useLazySave)
        emit stopSaveTimer();
}

Storable::UnsyncedSaves::UnsyncedSaves(bool active) : previous(unsyncedSaves)
{
    // Scopes nest: an inner scope made with false inside an active one stays unsynced, and each
    // destructor restores the state it found.
    unsyncedSaves = previous || active;
}

Storable::UnsyncedSaves::~UnsyncedSaves()
{
    unsyncedSaves = previous;
}

bool Storable::saveToDiskImmediate()
{
    // Held for the whole save, so two threads saving one object take turns and the part-file name
    // stays this save's alone.
    ModifyLocker locker(this);
    if (retired)
        return false;
    // Another program holds the session: its files are that program's.
    const QString taken = SessionLock::refusal(getAbsoluteFileName());
    if (!taken.isEmpty()) {
        qWarning().noquote() << "Not saved:" << getAbsoluteFileName() << "-" << taken;
        noteFailedSave();
        return false;
    }
    // A newer record (a cloud download) stays until a scan lists it in place of this object.
    if (storedRecordIsNewer()) {
        qWarning().noquote() << "Not saved over a newer record:" << getAbsoluteFileName();
        return false;
    }
    const QString loss = saveWouldLose();
    if (!loss.isEmpty()) {
        const QString path = getAbsoluteFileName();
        qWarning().noquote() << "Not saved:" << path << "-" << loss;
        noteFailedSave();
        // The signal carries only the file name, not the folder, with the reason.
        emit saveRefused(QFileInfo(path).fileName(), loss);
        return false;
    }
    // Under the lock (two threads may save the same object), before the record is written, so
    // a record that stores it holds this save's time.
    LastModification = QDateTime::currentDateTime();
    // Stops a pending lazy save, so this write is not followed by a second one.
    if (useLazySave)
        emit stopSaveTimer();

    if (writeToDisk())
        return true;
    noteFailedSave();
    return false;
}

namespace {
QMutex failedSaveMutex;
// Failed saves per measurement id, guarded by failedSaveMutex; the shown code only raises them.
QHash<quint64, quint64> failedSaveCounts;
} // namespace

quint64 Storable::failedSaves(quint64 measurementId)
{
    QMutexLocker lock(&failedSaveMutex);
    // An id never noted reads as 0.
    return failedSaveCounts.value(measurementId);
}

void Storable::noteFailedSave() const
{
    const quint64 measurementId = recordMeasurementId();
    QMutexLocker lock(&failedSaveMutex);
    // operator[] inserts 0 for a new id before the increment.
    ++failedSaveCounts[measurementId];
}

// The save itself; the caller holds the object's lock.
bool Storable::writeToDisk()
{
    // The folder once: it is read from the settings at every call.
    const QString folder = storagePath();
    const QString path = folder + QLatin1Char('/') + generateFileName() + QLatin1Char('.') + fileEnding();
    // The folder is created before either way of writing.
    CorvenHelper::assureDirectoryExists(folder);
    if (unsyncedSaves)
        return writeUnsynced(path);

    // QSaveFile writes to a temporary file; commit replaces the target only after a complete
    // write.
    QSaveFile file(path);
    // Only a complete record may replace the previous file.
    if (!writeRecord(file, path)) {
        // Discards the temporary, so the previous record stays as it was.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qDebug().noquote() << " Error writing to data file: " + path;
        qWarning().noquote() << "Could not replace" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

bool Storable::writeUnsynced(const QString& path)
{
    // Beside the file, then renamed over it: a reader finds the previous record or this one.
    // Saves of one object take turns under its lock, so the name is this save's alone.
    const QString partPath = path + QStringLiteral(".part");
    QFile file(partPath);
    if (!writeRecord(file, path)) {
        // A failed write leaves no part file behind.
        file.remove();
        return false;
    }
    file.close();
    // POSIX rename replaces an existing file in one step. On failure the part file goes and the
    // previous record stays.
    if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0) {
        file.remove();
        qDebug().noquote() << " Error writing to data file: " + path;
        return false;
    }
    return true;
}

bool Storable::writeRecord(QFileDevice& file, const QString& path)
{
    // Truncate, so a longer file left at the same path keeps no trailing bytes of its own.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug().noquote() << " Failed to open data file: " + path;
        return false;
    }
    QDataStream stream(&file);
    saveToStream(stream);
    // Both the stream's status and the flush of buffered data to the file must succeed.
    if (stream.status() != QDataStream::Ok || !file.flush()) {
        qDebug().noquote() << " Error writing to data file: " + path;
        return false;
    }
    return true;
}

bool Storable::eraseFromDisk(QString* why)
{
    qDebug().noquote() << "erasing " + entityName() + " from folder: " + storagePath();
    const QString path = getAbsoluteFileName();
    QFile file(path);
    if (file.remove())
        return true;
    qDebug().noquote() << " Failed to erase " + entityName() + " file: " + path;
    // why is set only when the file is still there. A missing file gives false with an empty why,
    // which eraseRefusal treats as nothing to refuse.
    if (why && file.exists())
        *why = QStringLiteral("Cannot delete %1: %2").arg(QDir::cleanPath(path), file.errorString());
    return false;
}

bool Storable::isLoaded()
{
    // The flag depends on the mode now set: after setLoadMode(AllData), a metadata-only load no
    // longer counts as loaded.
    switch (loadMode) {
    case MetaDataOnly: return loadedMeta;
    case AllData: return loadedAllData;
    }
    return false;
}

bool Storable::loadSelfFromDisk()
{
    // AllData first, so the isLoaded test in loadFileFromDisk asks for the full load.
    setLoadMode(AllData);
    return loadFileFromDisk(getAbsoluteFileName(), true);
}

bool Storable::loadFileFromDisk(QString FileName, bool replaceOwnValues)
{
    // Checked before the lock is taken.
    if (isLoaded())
        return true;

    ModifyLocker locker(this);
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << " Failed to open data file: " + FileName;
        return false;
    }
    QDataStream stream(&file);
    // A new object is its receiver's once announced (it may be freed already): not touched here.
    Storable* created = nullptr;
    // The object tryLoadFromStream may create is not used after this call.
    const bool ok = tryLoadFromStream(stream, replaceOwnValues, &created);
    file.close();
    if (ok)
        return true;
    qDebug().noquote() << " Failed to load data file: " + FileName;
    qWarning().noquote() << "Could not read" << entityName() << "file" << FileName + ":"
                         << streamProblem(stream.status());
    return false;
}

bool Storable::loadManualFromDisk(QString filename)
{
    const bool result = loadFileFromDisk(filename, true);
    // Moves this object only when a parallel load or scan recorded a main thread before.
    checkIfMoveToMainThread(this);
    return result;
}

bool Storable::loadManualFromDiskParallel(QString filename)
{
    // The calling thread, for checkIfMoveToMainThread. The load's result is dropped, and true
    // comes back before any reading.
    mainThread = QThread::currentThread();
    QtConcurrent::run(QThreadPool::globalInstance(),
                      [this, filename]() { loadFileFromDisk(filename, true); });
    return true;
}

void Storable::scanForFilesAndLoad()
{
    const QString folder = storagePath();
    qDebug().noquote() << " Scanning for " + entityName() + " in folder: " + folder;

    const QString ending = fileEnding();
    // QDir::Time sorts newest first; with Reversed the oldest file loads first. Only files whose
    // suffix equals fileEnding are read, and without replacing own values.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == ending)
            loadFileFromDisk(entry.absoluteFilePath(), false);
    }
    // Emitted on the scanning thread: a pool thread when started by scanForFilesAndLoadParallel.
    emit scanFinished();
}

void Storable::scanForFilesAndLoadParallel(bool deleteLater)
{
    mainThread = QThread::currentThread();
    // The task captures this, so the scanner must outlive the task unless deleteLater is set.
    QtConcurrent::run(QThreadPool::globalInstance(), [this, deleteLater]() {
        scanForFilesAndLoad();
        // Queued behind scanFinished, and the task's last use of the scanner: deleting it
        // straight from scanFinished could race with the emission still running here.
        if (deleteLater)
            QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
    });
}

void Storable::checkIfMoveToMainThread(Storable* storable)
{
    if (mainThread && storable)
        storable->moveToThread(mainThread);
}

QString Storable::StorageShortName()
{
    // No short name by default.
    return QString();
}

quint8 Storable::getStorableState()
{
    // State 0 by default.
    return 0;
}
