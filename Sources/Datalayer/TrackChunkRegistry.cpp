#include "Datalayer/TrackChunkRegistry.h"

#include "CorvenHelper.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QtDebug>

namespace {
constexpr int kKeepLoadedChunks = 3;
constexpr quint8 kFootballEdition = 2;
} // namespace

TrackChunkRegistry::TrackChunkRegistry() : QObject(nullptr) {}

TrackChunkRegistry* TrackChunkRegistry::getInstance()
{
    // Never deleted: chunks and tracks may still announce themselves while the process ends.
    static TrackChunkRegistry* const instance = new TrackChunkRegistry;
    return instance;
}

void TrackChunkRegistry::registerWorkerThread(QThread* thread, QString ThreadName)
{
    workerThread = thread;
    thread->setObjectName(ThreadName);
    connect(thread, &QThread::started, this, &TrackChunkRegistry::init);
    moveToThread(thread);
}

void TrackChunkRegistry::init()
{
    // A later composition root (tests build several) starts it again on a new thread.
    delete releaseTimer;
    delete checkTimer;
    releaseTimer = new QTimer(this);
    connect(releaseTimer, &QTimer::timeout, this, &TrackChunkRegistry::checkLoadedChunks);
    releaseTimer->setInterval(releaseIntervalMs);
    releaseTimer->start();
    checkTimer = new QTimer(this);
    lastRun = 0;
    // The timers belong to this thread; stop them before it ends, not from the exiting process,
    // and come back to the main thread, where a later root can hand over a new worker thread.
    if (QThread* thread = QThread::currentThread(); thread == workerThread) {
        connect(thread, &QThread::finished, this, [this] {
            releaseTimer->stop();
            if (QCoreApplication* app = QCoreApplication::instance())
                moveToThread(app->thread());
        }, Qt::DirectConnection);
    }
}

void TrackChunkRegistry::registerChunk(TrackChunk* chunk, QString chunkName)
{
    QMutexLocker lock(&mutex);
    if (!chunk) {
        qCDebug(cvChunk) << "BIG NOPE 2";
        return;
    }
    chunks.insert(chunkName, chunk);
}

void TrackChunkRegistry::unregisterChunk(QString ChunkName)
{
    QMutexLocker lock(&mutex);
    chunks.remove(ChunkName);
    qDebug().noquote() << " TrackChunk gets unregistered :" + ChunkName;
}

void TrackChunkRegistry::registerLoadedChunk(Track* track, QString trackName, QString chunkName)
{
    QMutexLocker lock(&mutex);
    if (!track) {
        qCDebug(cvChunk) << " BIG NOPE";
        return;
    }
    // Queued: the track may have been destroyed since it posted this (and is not printed then).
    if (!liveTracks.contains(track))
        return;
    if (cvChunk().isDebugEnabled())
        qCDebug(cvChunk).noquote() << " TrackChunk gets registered " + chunkName + " in track: "
                                   << track;
    // Another track of the same name loses its entry: it posts itself again at its next load.
    Track* listed = loadedTracks.value(trackName, nullptr);
    if (listed && listed != track && liveTracks.contains(listed))
        listed->forgetLoadRegistration();
    loadedTracks.insert(trackName, track);
}

void TrackChunkRegistry::trackCreated(Track* track)
{
    QMutexLocker lock(&mutex);
    liveTracks.insert(track);
}

void TrackChunkRegistry::trackDestroyed(Track* track, const QString& trackName)
{
    QMutexLocker lock(&mutex);
    liveTracks.remove(track);
    bool removed = false;
    for (auto it = loadedTracks.begin(); it != loadedTracks.end();) {
        if (it.value() == track) {
            it = loadedTracks.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        qDebug().noquote() << " removing track from track ChunkRegistry." << trackName;
}

void TrackChunkRegistry::trackRemoved(QString trackName)
{
    QMutexLocker lock(&mutex);
    if (loadedTracks.contains(trackName)) {
        qDebug() << " removing track from track ChunkRegistry.";
        Track* listed = loadedTracks.take(trackName);
        if (liveTracks.contains(listed) && !loadedTracks.values().contains(listed))
            listed->forgetLoadRegistration();
    }
}

bool TrackChunkRegistry::hasLoadedTrack(const QString& trackName)
{
    QMutexLocker lock(&mutex);
    return loadedTracks.contains(trackName);
}

bool TrackChunkRegistry::hasChunk(const QString& chunkName)
{
    QMutexLocker lock(&mutex);
    return chunks.contains(chunkName);
}

void TrackChunkRegistry::releaseAll()
{
    QMutexLocker lock(&mutex);
}

void TrackChunkRegistry::checkLoadedChunks()
{
    releaseIdleChunks(TrackChunk::currentTimeMs());
}

void TrackChunkRegistry::releaseIdleChunks(quint64 nowMs)
{
    lastRun = nowMs;
    // What the last pass released and no load has taken since goes back to the system; this
    // pass's releases wait for the loads until the next one.
    ScalarArrayPool::instance().freeUntaken();
    QMutexLocker lock(&mutex);
    for (Track* track : qAsConst(loadedTracks)) {
        if (track->getChunkReleaseLockCount() > 0) {
            qDebug() << " Track " << track << " is locked for chunk releases.";
            continue;
        }
        // Chunks are deleted only under their track's lock; holding it keeps them valid here.
        std::lock_guard<ChunkListMutex> trackLock(*track->getChunkListMutex());
        const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
        for (TrackChunk* chunk : loaded) {
            if (!mayUnload(chunk, track->getLoadedTrackChunks().size(), nowMs))
                continue;
            if (unloadsChunks())
                track->releaseChunk(chunk);
        }
    }
}

bool TrackChunkRegistry::mayUnload(const TrackChunk* chunk, int loadedInTrack, quint64 nowMs)
{
    if (chunk->getUsageCount() != 0 || loadedInTrack <= kKeepLoadedChunks)
        return false;
    const quint64 lastUsed = chunk->getLastUsed();
    const quint64 idle = nowMs > lastUsed ? nowMs - lastUsed : 0;
    return idle >= unloadChunkTimeLimit;
}

bool TrackChunkRegistry::unloadsChunks()
{
    const quint64 app =
        CorvenHelper::getInstance()->getSetting(QStringLiteral("selectedApp")).toString().toULongLong();
    return quint8(app) != kFootballEdition;
}

void TrackChunkRegistry::checkAllChunks()
{
    QMutexLocker lock(&mutex);
    // Through the live tracks, under each track's lock: a chunk in `chunks` may be gone already.
    for (Track* track : qAsConst(liveTracks)) {
        std::lock_guard<ChunkListMutex> trackLock(*track->getChunkListMutex());
        for (TrackChunk* chunk : track->getTrackChunks()) {
            if (chunks.contains(chunk->generateFileName()))
                chunk->stillAlive();
        }
    }
}
