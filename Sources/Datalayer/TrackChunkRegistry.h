#pragma once

#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>

#include <atomic>

class QThread;
class QTimer;
class Track;
class TrackChunk;

// Keeps the number of chunks with samples in memory bounded. Every 10 s, on its own thread, it
// drops the samples of chunks that nobody uses and that have been idle for at least 500 ms, as
// long as their track keeps at least four chunks in memory (so three stay loaded); a track can
// forbid this with its release lock, and the football edition never unloads anything.
//
// Chunks and tracks announce themselves with queued calls that carry their names, so an
// announcement that arrives after its sender is gone does no harm; tracks tell the registry of
// their creation and destruction directly, and only tracks still alive are recorded. Lock order:
// registry, track, chunk.
class TrackChunkRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 unloadChunkTimeLimit = 500;
    static constexpr int releaseIntervalMs = 10000;

    static TrackChunkRegistry* getInstance();
    TrackChunkRegistry(const TrackChunkRegistry&) = delete;
    TrackChunkRegistry& operator=(const TrackChunkRegistry&) = delete;

    void registerWorkerThread(QThread* workerThread, QString ThreadName);

    Q_INVOKABLE void registerChunk(TrackChunk* chunk, QString chunkName);
    Q_INVOKABLE void registerLoadedChunk(Track* track, QString trackName, QString chunkName);
    Q_INVOKABLE void unregisterChunk(QString ChunkName);

    // Called directly by a track's constructor and destructor.
    void trackCreated(Track* track);
    void trackDestroyed(Track* track, const QString& trackName);

    // One unload pass as of `nowMs` (milliseconds since 1970-01-01 UTC).
    void releaseIdleChunks(quint64 nowMs);

    // False in the football edition, which keeps every chunk it has read in memory.
    static bool unloadsChunks();
    // The pass's rule for one chunk of a track without a release lock that has `loadedInTrack`
    // chunks in memory: nobody uses it, it has been idle long enough and three stay loaded.
    static bool mayUnload(const TrackChunk* chunk, int loadedInTrack, quint64 nowMs);

    bool hasLoadedTrack(const QString& trackName);
    bool hasChunk(const QString& chunkName);
    quint64 getLastRun() const { return lastRun; }

public slots:
    void init();
    void releaseAll();
    void checkLoadedChunks();
    void trackRemoved(QString trackName);
    void checkAllChunks();

private:
    TrackChunkRegistry();

    QMap<QString, TrackChunk*> chunks;
    QMap<QString, Track*> loadedTracks;
    QSet<Track*> liveTracks;
    QRecursiveMutex mutex;
    QTimer* releaseTimer = nullptr;
    QTimer* checkTimer = nullptr;
    QThread* workerThread = nullptr;
    std::atomic<quint64> lastRun{0};
};
