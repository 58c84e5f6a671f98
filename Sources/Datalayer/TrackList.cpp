#include "Datalayer/TrackList.h"

#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>
#include <memory>

namespace {

// Files of this version or older embed their tracks.
constexpr quint64 kLastVersionWithEmbeddedTracks = 20170319;
// Files of this version or older are rewritten in the current layout when read.
constexpr quint64 kLastVersionToRewrite = 20180530;
// Smallest embedded track: its 16-bit id and a record of empty texts without columns.
constexpr qint64 kMinEmbeddedTrackBytes = 2 + 8 + 1 + 4 + 2 + 1 + 1 + 1 + 8 + 3 * 4;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

} // namespace

TrackList::TrackList(quint64 deviceSerial, quint64 measurementId, const QString& dataPath)
    : Storable(nullptr), deviceSerial(deviceSerial), measurementId(measurementId)
{
    sessionDataFolder = dataPath;
    CorvenHelper::getInstance()->countTrackListCreation();
}

TrackList::~TrackList()
{
    qDebug() << " In Tracklist destructor ";
    ModifyLocker locker(this);
    qDebug() << " In Tracklist destructor, tracklist locked. ";
    // Embedded tracks of a read that never reached the list.
    for (const auto& embedded : qAsConst(embeddedTracks))
        delete embedded.second;
    CorvenHelper::getInstance()->countTrackListDestruction();
    qDebug() << "Tracklist destructor done";
}

// Tracks

Track* TrackList::AddTrack(Track* trackToAdd, bool autosave)
{
    if (!trackToAdd)
        return nullptr;
    const quint16 id = trackToAdd->getTrackId();
    // Stamped before the track is in the list, where a save on another thread may read them;
    // a track that is in the list already has them.
    if (trackToAdd->getMeasurementId() != measurementId)
        trackToAdd->setMeasurementId(measurementId);
    if (trackToAdd->getDeviceSerial() != deviceSerial)
        trackToAdd->setDeviceSerial(deviceSerial);
    trackToAdd->setSessionDataPath(sessionDataPath());
    Track* replaced = nullptr;
    {
        QMutexLocker lock(&TrackAddMutex);
        Track* existing = TrackMap.value(id, nullptr);
        if (existing == trackToAdd)
            qDebug() << " adding a track that already exists in Tracklist";
        else
            replaced = existing;
        TrackMap.insert(id, trackToAdd);
        TrackOrder.removeAll(id);
        TrackOrder.append(id);
    }
    // Outside the lock: a track's destructor talks to the chunk registry.
    delete replaced;
    if (autosave) {
        trackToAdd->saveToDisk();
        emit persistentChanged(this);
    }
    emit trackListChanged(deviceSerial);
    return trackToAdd;
}

Track* TrackList::exchangeTrack(Track* track, const QString& dataPath)
{
    if (!track)
        return nullptr;
    const quint16 id = track->getTrackId();
    track->setMeasurementId(measurementId);
    track->setDeviceSerial(deviceSerial);
    track->setSessionDataPath(dataPath);
    Track* replaced = nullptr;
    {
        QMutexLocker lock(&TrackAddMutex);
        replaced = TrackMap.value(id, nullptr);
        TrackMap.insert(id, track);
        TrackOrder.removeAll(id);
        TrackOrder.append(id);
    }
    emit trackListChanged(deviceSerial);
    return replaced == track ? nullptr : replaced;
}

Track* TrackList::takeTrack(quint16 trackId)
{
    Track* taken = nullptr;
    {
        QMutexLocker lock(&TrackAddMutex);
        taken = TrackMap.take(trackId);
        TrackOrder.removeAll(trackId);
    }
    if (taken)
        emit trackListChanged(deviceSerial);
    return taken;
}

Track* TrackList::AddTrack(quint16 trackID, quint16 downSampling, quint8 trackWidth, quint8 configIndex)
{
    Track* track = nullptr;
    {
        QMutexLocker lock(&TrackAddMutex);
        track = TrackMap.value(trackID, nullptr);
    }
    if (!track)
        track = AddTrack(CorvenFactory::constructTrackFromID(Track::TrackIDs(trackID)), true);
    track->setTrackWidth(trackWidth);
    track->setConfigIndex(configIndex);
    track->setDownSamplingFactor(downSampling);
    {
        QMutexLocker lock(&TrackAddMutex);
        if (announcementClosed) {
            AnnouncedOrder.clear();
            announcementClosed = false;
        }
        // Listed or not, where it stands in the list says nothing about its slot.
        AnnouncedOrder.append(trackID);
    }
    return track;
}

Track* TrackList::getTrackBySlot(quint8 slot)
{
    QMutexLocker lock(&TrackAddMutex);
    const QList<quint16>& order = AnnouncedOrder.isEmpty() ? TrackOrder : AnnouncedOrder;
    return slot < order.size() ? TrackMap.value(order.at(slot), nullptr) : nullptr;
}

void TrackList::closeAnnouncement()
{
    QMutexLocker lock(&TrackAddMutex);
    announcementClosed = true;
}

Track* TrackList::getTrackById(quint16 trackId, bool autoCreate)
{
    {
        QMutexLocker lock(&TrackAddMutex);
        if (Track* track = TrackMap.value(trackId, nullptr))
            return track;
    }
    if (autoCreate) {
        AddTrack(CorvenFactory::constructTrackFromID(Track::TrackIDs(trackId)), true);
        QMutexLocker lock(&TrackAddMutex);
        return TrackMap.value(trackId, nullptr);
    }
    if (cvData().isDebugEnabled()) {
        qCDebug(cvData).noquote() << " Warning, Track: " + hex(trackId) + " "
                + Track::LabelFromId(Track::TrackIDs(trackId)) + "  not found, returning NULL.";
    }
    return nullptr;
}

bool TrackList::containsTrack(int trackID)
{
    QMutexLocker lock(&TrackAddMutex);
    return TrackMap.contains(quint16(trackID));
}

QList<Track*> TrackList::getAllTracks()
{
    QMutexLocker lock(&TrackAddMutex);
    return TrackMap.values();
}

quint16 TrackList::numberOfTracks()
{
    QMutexLocker lock(&TrackAddMutex);
    return quint16(TrackMap.size());
}

quint16 TrackList::getTrackIdByIndex(quint8 index)
{
    QMutexLocker lock(&TrackAddMutex);
    if (index < TrackOrder.size())
        return TrackOrder.at(index);
    qDebug() << "TrackList was asked for non existing index: " << index;
    return 0;
}

Track* TrackList::getTrackByIndex(quint8 index)
{
    const quint16 id = getTrackIdByIndex(index);
    QMutexLocker lock(&TrackAddMutex);
    return index < TrackOrder.size() ? TrackMap.value(id, nullptr) : nullptr;
}

void TrackList::saveAllTracksToDisk()
{
    // Under the lock, as in saveToStream: a track taken out of the list may be deleted on
    // another thread at once.
    QMutexLocker lock(&TrackAddMutex);
    for (Track* track : qAsConst(TrackMap))
        track->saveAndReleaseData();
}

void TrackList::unloadData()
{
    ModifyLocker locker(this);
    // Every caller deletes the list next. A save still queued on its thread (a track added
    // from another one) would write an empty list over the file, or one for data just cleared
    // away, after those were gone.
    retire();
    unloadDataNoLock();
}

void TrackList::unloadDataNoLock()
{
    // Out of the list first, so that nobody picks up a track that is about to go.
    QList<Track*> tracks;
    {
        QMutexLocker lock(&TrackAddMutex);
        tracks = TrackMap.values();
        TrackMap.clear();
        TrackOrder.clear();
        AnnouncedOrder.clear();
        announcementClosed = false;
    }
    for (Track* track : qAsConst(tracks)) {
        track->releaseData(0, Track::kLastSampleNumber);
        track->unloadData();
        track->deleteLater();
    }
}

void TrackList::emitComplete()
{
    emit complete(this);
}

void TrackList::scanForMeasurementDataOnDisk()
{
    // A throwaway scanner on this thread; the tracks it reads are built on the track thread.
    std::unique_ptr<Track> scanner(Track::constructFromID(Track::Unknown));
    scanner->setMeasurementId(measurementId);
    scanner->setDeviceSerial(deviceSerial);
    scanner->setSessionDataPath(sessionDataPath());
    scanner->setLoadMode(loadMode);
    connect(scanner.get(), &Track::loadedTrackFromDisk, this,
            QOverload<Track*, bool>::of(&TrackList::AddTrack), Qt::DirectConnection);
    QList<quint16> listed;
    {
        QMutexLocker lock(&TrackAddMutex);
        listed = TrackOrder;
    }
    scanner->scanForFilesAndLoad();
    // The scan finds the files oldest first; the list's order must not follow that.
    QMutexLocker lock(&TrackAddMutex);
    QList<quint16> found;
    for (quint16 id : qAsConst(TrackOrder)) {
        if (!listed.contains(id))
            found << id;
    }
    std::sort(found.begin(), found.end());
    QList<quint16> order;
    for (quint16 id : qAsConst(listed)) {
        if (TrackMap.contains(id))
            order << id;
    }
    TrackOrder = order + found;
}

// File

QString TrackList::displayName()
{
    return hex(measurementId) + QLatin1Char('_') + hex(deviceSerial);
}

QString TrackList::generateFileName()
{
    return Helper::SanitizeFileName(displayName());
}

QString TrackList::storagePath()
{
    return sessionDataPath() + hex(measurementId);
}

QString TrackList::entityName()
{
    return QStringLiteral("Tracklist");
}

QString TrackList::fileEnding()
{
    return QStringLiteral("tst");
}

void TrackList::saveToStream(QDataStream& stream)
{
    QMap<quint64, QString> trackFiles;
    {
        // Under the lock: a track taken out of the list (unload, replacement) may be deleted on
        // another thread as soon as it is out, so no copy of the pointers outlives the lock.
        QMutexLocker lock(&TrackAddMutex);
        for (Track* track : qAsConst(TrackMap))
            trackFiles.insert(track->getTrackId(), track->generateFileName() + QLatin1Char('.') + track->fileEnding());
    }
    stream << qint64(Helper::SerializationVersion()) << deviceSerial << measurementId << trackFiles;
}

QString TrackList::saveWouldLose()
{
    QFile file(getAbsoluteFileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QDataStream stream(&file);
    qint64 version = 0;
    quint64 serial = 0;
    quint64 id = 0;
    QMap<quint64, QString> stored;
    stream >> version >> serial >> id;
    // Older lists embed their tracks; a list of another device or measurement is no concern here.
    if (stream.status() != QDataStream::Ok || quint64(version) <= kLastVersionWithEmbeddedTracks
        || serial != deviceSerial || id != measurementId)
        return QString();
    stream >> stored;
    if (stream.status() != QDataStream::Ok)
        return QString();
    QStringList lost;
    {
        QMutexLocker lock(&TrackAddMutex);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (!TrackMap.contains(quint16(it.key())))
                lost << it.value();
        }
    }
    // Its tracks' folder, as a track of the list finds it.
    const QString folder = storagePath() + QLatin1Char('/') + hex(deviceSerial) + QLatin1Char('/');
    QStringList onDisk;
    for (const QString& name : qAsConst(lost)) {
        if (QFileInfo::exists(folder + name))
            onDisk << name;
    }
    if (onDisk.isEmpty())
        return QString();
    return QStringLiteral("the list in memory lacks %1 of the stored tracks (%2)")
        .arg(onDisk.size())
        .arg(onDisk.join(QStringLiteral(", ")));
}

bool TrackList::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    QElapsedTimer elapsed;
    elapsed.start();
    return readStoredRecord<TrackList>(
        stream, replaceOwnValues, created,
        [this, replaceOwnValues]() -> TrackList* {
            // A scan that hands its objects to a thread moves them there itself, which only
            // works from the thread they live on.
            if (replaceOwnValues || mainThread)
                return new TrackList(0, 0);
            return CorvenFactory::constructTrackList(0, 0);
        },
        [](TrackList& list, QDataStream& in) { list.readRecord(in); },
        [this](TrackList& from) { takeOver(from); },
        [this, &elapsed](TrackList* list) {
            list->finishLoading(elapsed.elapsed());
            emit loadedTrackListFromDisk(list);
        });
}

void TrackList::readRecord(QDataStream& stream)
{
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return;
    stream >> deviceSerial >> measurementId;
    loadedVersion = version;
    if (stream.status() != QDataStream::Ok || deviceSerial == 0 || measurementId == 0)
        return;
    if (loadMode != AllData || quint64(version) > kLastVersionWithEmbeddedTracks)
        return;

    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kMinEmbeddedTrackBytes))
        return;
    for (quint32 i = 0; i < count; ++i) {
        quint16 id = 0;
        stream >> id;
        if (stream.status() != QDataStream::Ok)
            return;
        // Stays on this thread until the list takes it: a damaged file's track is deleted here,
        // where no event of the track thread can still be on its way to it.
        std::unique_ptr<Track> track(Track::constructFromID(Track::Unknown));
        if (!track->readEmbeddedRecord(stream))
            return;
        embeddedTracks.append({id, track.release()});
    }
    quint32 orderCount = 0;
    stream >> orderCount;
    if (!RecordStream::countFits(stream, orderCount, 2))
        return;
    for (quint32 i = 0; i < orderCount; ++i) {
        quint16 id = 0;
        stream >> id;
        embeddedOrder.append(id);
    }
}

void TrackList::takeOver(TrackList& from)
{
    deviceSerial = from.deviceSerial;
    measurementId = from.measurementId;
    loadedVersion = from.loadedVersion;
    embeddedTracks = from.embeddedTracks;
    embeddedOrder = from.embeddedOrder;
    from.embeddedTracks.clear();
    from.embeddedOrder.clear();
}

void TrackList::finishLoading(qint64 elapsedSinceReadBegan)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (deviceSerial == 0 || measurementId == 0)
        return;

    const bool oldLayout = quint64(loadedVersion) <= kLastVersionWithEmbeddedTracks;
    bool tracksWritten = true;
    if (loadMode == AllData) {
        unloadDataNoLock();
        if (oldLayout)
            tracksWritten = migrateEmbeddedTracks();
    }
    scanForMeasurementDataOnDisk();

    if (cvData().isDebugEnabled()) {
        const qint64 ms = elapsedSinceReadBegan + elapsed.elapsed();
        if (loadMode == AllData) {
            qCDebug(cvData).noquote() << " loaded tracklist from stream: " + displayName()
                    + ", number of tracks: " + QString::number(numberOfTracks()) + "load time: "
                    + QString::number(ms);
        } else {
            qCDebug(cvData).noquote() << " loaded tracklist from stream: " + displayName()
                    + ", metaData only." + "load time: " + QString::number(ms);
        }
    }

    if (quint64(loadedVersion) > kLastVersionToRewrite)
        return;
    // The new layout holds no tracks: an old file goes only once every track it embeds is
    // a track file of its own, and never after a read that skipped them.
    if (oldLayout && loadMode != AllData)
        return;
    if (!tracksWritten) {
        qCWarning(cvData).noquote() << "Track list" << getAbsoluteFileName()
                                    << "is kept in its old layout: not every track it holds could be written.";
        return;
    }
    saveToDisk();
}

bool TrackList::migrateEmbeddedTracks()
{
    const QList<QPair<quint16, Track*>> embedded = embeddedTracks;
    const QList<quint16> order = embeddedOrder;
    embeddedTracks.clear();
    embeddedOrder.clear();

    QList<Track*> replaced;
    {
        QMutexLocker lock(&TrackAddMutex);
        for (const auto& entry : embedded) {
            if (Track* earlier = TrackMap.value(entry.first, nullptr))
                replaced << earlier;
            CorvenFactory::moveToWorkerThread(entry.second);
            TrackMap.insert(entry.first, entry.second);
        }
        // The stored order, each listed id once; ids it misses follow in the file's order.
        for (quint16 id : order) {
            if (TrackMap.contains(id) && !TrackOrder.contains(id))
                TrackOrder.append(id);
        }
        for (const auto& entry : embedded) {
            if (!TrackOrder.contains(entry.first))
                TrackOrder.append(entry.first);
        }
    }
    qDeleteAll(replaced);

    // Written in the stored order.
    QList<Track*> inSlotOrder;
    {
        QMutexLocker lock(&TrackAddMutex);
        for (quint16 id : qAsConst(TrackOrder))
            inSlotOrder << TrackMap.value(id);
    }
    bool allWritten = true;
    for (Track* track : qAsConst(inSlotOrder)) {
        track->setMeasurementId(measurementId);
        track->setDeviceSerial(deviceSerial);
        track->setSessionDataPath(sessionDataPath());
        // Their chunks lie in the device's folder, which the ids name only now.
        track->scanForTrackChunksOnDisk();
        if (!track->saveToDisk()) {
            qCWarning(cvData).noquote() << "Track" << track->displayName() << "of track list"
                                        << displayName() << "could not be written as a track file.";
            allWritten = false;
        }
    }
    return allWritten;
}
