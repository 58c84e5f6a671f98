#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace TrackTesting;

// The unload pass of the chunk registry, with the time of the pass given, and its thread.
class tst_TrackChunkRegistry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void unloadPass_data();
    void unloadPass();
    void idleLimit_data();
    void idleLimit();
    void pinnedAndCurrentChunksStay();
    void neverUsedChunksAreIdle();
    void releaseLockSkipsTrack();
    void footballEditionUnloadsNothing();
    void destroyedTrackIsForgotten();
    void trackOfTheSameNameTakesTheEntry();
    void runsOnItsThread();

private:
    // A saved track of `chunks` full chunks of 10 samples, all in memory and registered.
    static std::unique_ptr<SmallChunkTrack> loadedTrack(int chunks);
    static QList<bool> inMemory(Track* track);

    QTemporaryDir tmp;
};

void tst_TrackChunkRegistry::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_TrackChunkRegistry::init()
{
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 0);
}

std::unique_ptr<SmallChunkTrack> tst_TrackChunkRegistry::loadedTrack(int chunks)
{
    auto track = std::make_unique<SmallChunkTrack>(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 0; n < quint32(chunks) * 10; ++n)
        track->addScalarSample(n, n);
    if (!track->saveAndReleaseData())
        qFatal("track not saved");
    // The announcements reach the registry as queued calls.
    QCoreApplication::processEvents();
    return track;
}

QList<bool> tst_TrackChunkRegistry::inMemory(Track* track)
{
    QList<bool> loaded;
    for (TrackChunk* chunk : track->getTrackChunks())
        loaded << chunk->hasSamplesInMemory();
    return loaded;
}

void tst_TrackChunkRegistry::unloadPass_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<QList<bool>>("kept");
    QTest::newRow("three idle chunks stay") << 3 << QList<bool>{true, true, true};
    QTest::newRow("four: the lowest goes") << 4 << QList<bool>{false, true, true, true};
    QTest::newRow("six: the three lowest go") << 6 << QList<bool>{false, false, false, true, true, true};
}

void tst_TrackChunkRegistry::unloadPass()
{
    QFETCH(int, chunks);
    QFETCH(QList<bool>, kept);
    auto track = loadedTrack(chunks);
    QVERIFY(TrackChunkRegistry::getInstance()->hasLoadedTrack(track->generateFileName()));
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 1000);
    QCOMPARE(inMemory(track.get()), kept);
    QCOMPARE(track->getLoadedTrackChunks().size(), qMin(chunks, 3));
    // Whatever left memory comes back when it is read.
    QCOMPARE(track->getScalarSamplePairs().first.size(), chunks * 10);
}

void tst_TrackChunkRegistry::idleLimit_data()
{
    QTest::addColumn<quint64>("idle");
    QTest::addColumn<bool>("released");
    QTest::newRow("499 ms idle: kept") << quint64(499) << false;
    QTest::newRow("500 ms idle: released") << quint64(500) << true;
}

void tst_TrackChunkRegistry::idleLimit()
{
    QFETCH(quint64, idle);
    QFETCH(bool, released);
    auto track = loadedTrack(4);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    // Only the first chunk is a candidate; its last use is now.
    for (TrackChunk* chunk : chunks.mid(1))
        chunk->lockExternal();
    chunks.at(0)->lockExternal();
    chunks.at(0)->unlockExternal();
    TrackChunkRegistry::getInstance()->releaseIdleChunks(chunks.at(0)->getLastUsed() + idle);
    QCOMPARE(!chunks.at(0)->hasSamplesInMemory(), released);
    for (TrackChunk* chunk : chunks.mid(1))
        chunk->unlockExternal();
}

void tst_TrackChunkRegistry::pinnedAndCurrentChunksStay()
{
    auto track = loadedTrack(5);
    // Still being written: the current chunk (the fifth, not yet full) carries the track's hold.
    track->addScalarSample(50, 50);
    QCoreApplication::processEvents();
    TrackChunk* pinned = track->getTrackChunks().at(0);
    pinned->lockExternal();
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
    // Six chunks: the pinned first and the current last stay; the three lowest others go.
    QCOMPARE(inMemory(track.get()), (QList<bool>{true, false, false, false, true, true}));
    pinned->unlockExternal();
}

void tst_TrackChunkRegistry::neverUsedChunksAreIdle()
{
    loadedTrack(5).reset();
    // Read back and loaded without any user: idle since 1970, so a pass right now unloads.
    Track track;
    QVERIFY(track.loadManualFromDisk(CorvenHelper::getDataPath() + "5e/abc/5e_abc_110.tsst"));
    for (TrackChunk* chunk : track.getTrackChunks()) {
        QVERIFY(track.loadChunk(chunk));
        QCOMPARE(chunk->getLastUsed(), quint64(0));
    }
    QCoreApplication::processEvents();
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs());
    QCOMPARE(track.getLoadedTrackChunks().size(), 3);
}

void tst_TrackChunkRegistry::releaseLockSkipsTrack()
{
    auto track = loadedTrack(6);
    track->lockChunkRelease();
    track->lockChunkRelease();
    QCOMPARE(track->getChunkReleaseLockCount(), 2u);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Track .* is locked for chunk releases."));
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QCOMPARE(track->getLoadedTrackChunks().size(), 6);
    track->unlockChunkRelease();
    track->unlockChunkRelease();
    track->unlockChunkRelease(); // not below 0
    QCOMPARE(track->getChunkReleaseLockCount(), 0u);
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
    QCOMPARE(track->getLoadedTrackChunks().size(), 3);
}

void tst_TrackChunkRegistry::footballEditionUnloadsNothing()
{
    auto track = loadedTrack(6);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 2);
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
    QCOMPARE(track->getLoadedTrackChunks().size(), 6);
    // Taken at the next pass.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 3);
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
    QCOMPARE(track->getLoadedTrackChunks().size(), 3);
}

void tst_TrackChunkRegistry::destroyedTrackIsForgotten()
{
    QString name;
    {
        auto track = loadedTrack(4);
        name = track->generateFileName();
        QVERIFY(TrackChunkRegistry::getInstance()->hasLoadedTrack(name));
        QVERIFY(TrackChunkRegistry::getInstance()->hasChunk(name + "_0"));
    }
    QVERIFY(!TrackChunkRegistry::getInstance()->hasLoadedTrack(name));
    QTRY_VERIFY_WITH_TIMEOUT(!TrackChunkRegistry::getInstance()->hasChunk(name + "_0"), 5000);
    // A pass afterwards touches nothing of it.
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
}

// A second live track of the same name (a rescan's copy) takes the name's entry; the first is
// listed again at its next load, so the pass still unloads its chunks.
void tst_TrackChunkRegistry::trackOfTheSameNameTakesTheEntry()
{
    auto first = loadedTrack(4);
    auto second = loadedTrack(4);
    for (TrackChunk* chunk : first->getTrackChunks())
        QVERIFY(first->releaseChunk(chunk));
    for (TrackChunk* chunk : first->getTrackChunks())
        QVERIFY(first->loadChunk(chunk));
    QCoreApplication::processEvents();
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 1000);
    QCOMPARE(inMemory(first.get()), (QList<bool>{false, true, true, true}));
}

void tst_TrackChunkRegistry::runsOnItsThread()
{
    // Last in this test: the registry moves to the thread.
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    QThread thread;
    registry->registerWorkerThread(&thread, QStringLiteral("TrackChunkRegistry"));
    QCOMPARE(thread.objectName(), QStringLiteral("TrackChunkRegistry"));
    QCOMPARE(registry->thread(), &thread);
    thread.start();
    auto track = loadedTrack(1);
    // Announcements are now handled on the registry's thread.
    QTRY_VERIFY_WITH_TIMEOUT(registry->hasLoadedTrack(track->generateFileName()), 5000);
    track.reset();
    QVERIFY(!registry->hasLoadedTrack(QStringLiteral("5e_abc_110")));
    thread.quit();
    QVERIFY(thread.wait(5000));
    // Back on the main thread once its thread ends, so the next composition root can hand it
    // a new one.
    QCOMPARE(registry->thread(), QThread::currentThread());
    QThread next;
    registry->registerWorkerThread(&next, QStringLiteral("TrackChunkRegistry"));
    QCOMPARE(registry->thread(), &next);
    next.start();
    auto again = loadedTrack(1);
    QTRY_VERIFY_WITH_TIMEOUT(registry->hasLoadedTrack(again->generateFileName()), 5000);
    again.reset();
    next.quit();
    QVERIFY(next.wait(5000));
    QCOMPARE(registry->thread(), QThread::currentThread());
}

QTEST_MAIN(tst_TrackChunkRegistry)
#include "tst_trackchunkregistry.moc"
