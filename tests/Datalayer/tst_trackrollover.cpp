#include "CorvenHelper.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace TrackTesting;

// A track rolling over to a new chunk lets go of its oldest idle chunk exactly when the
// registry's pass would, and the samples of a chunk let go of are read back from its file.
class tst_TrackRollOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    void init()
    {
        beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
        ScalarArrayPool::instance().clear();
    }
    void cleanup() { ScalarArrayPool::instance().clear(); }

    void releasesOnlyByTheRegistrysRules_data();
    void releasesOnlyByTheRegistrysRules();
    void longIngestReusesItsOwnArrays();

private:
    static constexpr quint32 kCapacity = 10;
    QTemporaryDir tmp;
};

enum class Hold { Nothing, Dirty, InUse, RecentlyUsed, ReleaseLock, ThreeInMemory, FootballEdition };
Q_DECLARE_METATYPE(Hold)

void tst_TrackRollOver::releasesOnlyByTheRegistrysRules_data()
{
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<bool>("released");
    QTest::newRow("saved, unused, idle, four in memory: released") << Hold::Nothing << true;
    QTest::newRow("unsaved samples: kept") << Hold::Dirty << false;
    QTest::newRow("in use: kept") << Hold::InUse << false;
    QTest::newRow("idle below 500 ms: kept") << Hold::RecentlyUsed << false;
    QTest::newRow("track's release lock: kept") << Hold::ReleaseLock << false;
    QTest::newRow("three chunks in memory: kept") << Hold::ThreeInMemory << false;
    QTest::newRow("football edition: kept") << Hold::FootballEdition << false;
}

void tst_TrackRollOver::releasesOnlyByTheRegistrysRules()
{
    QFETCH(Hold, hold);
    QFETCH(bool, released);
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, kCapacity);
    // Three full chunks and a fourth that lacks its last sample.
    const quint32 count = 4 * kCapacity;
    for (quint32 n = 0; n < count - 1; ++n)
        track.addScalarSample(n, n * 0.5);
    const QList<TrackChunk*> chunks = track.getTrackChunks();
    QCOMPARE(chunks.size(), 4);
    TrackChunk* oldest = chunks.first();
    // The registry's idle time, waited for as the chunk's own clock counts it.
    QTRY_VERIFY_WITH_TIMEOUT(TrackChunk::currentTimeMs() - oldest->getLastUsed()
                                 >= TrackChunkRegistry::unloadChunkTimeLimit + 20,
                             10000);

    switch (hold) {
    case Hold::Nothing: break;
    case Hold::Dirty: track.addScalarSample(3, -1.0); break; // saved with the track below
    case Hold::InUse: oldest->lockExternal(); break;
    case Hold::RecentlyUsed:
        oldest->lockExternal();
        oldest->unlockExternal();
        break;
    case Hold::ReleaseLock: track.lockChunkRelease(); break;
    case Hold::ThreeInMemory: QVERIFY(track.releaseChunk(chunks.at(1))); break;
    case Hold::FootballEdition: CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 2); break;
    }
    QVERIFY(oldest->isDirty() == (hold == Hold::Dirty));

    track.addScalarSample(count - 1, (count - 1) * 0.5); // fills the fourth chunk: roll-over
    QCOMPARE(!oldest->hasSamplesInMemory(), released);
    QCOMPARE(track.getLoadedTrackChunks().key(oldest, Track::kLastSampleNumber) == Track::kLastSampleNumber,
             released);
    if (hold == Hold::InUse)
        oldest->unlockExternal();
    track.unlockChunkRelease();
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 0);

    // Every sample is there, the released ones read back from their file.
    QVERIFY(track.saveToDisk());
    const auto pairs = track.getScalarSamplePairs();
    QCOMPARE(pairs.first.size(), int(count));
    for (quint32 n = 0; n < count; ++n) {
        QCOMPARE(pairs.first.at(int(n)), n);
        QCOMPARE(pairs.second.at(int(n)), hold == Hold::Dirty && n == 3 ? -1.0 : n * 0.5);
    }
}

void tst_TrackRollOver::longIngestReusesItsOwnArrays()
{
    // Chunks idle long enough leave memory one per roll-over: the track keeps a bounded number
    // in memory however long it is written, and gives every sample back.
    SmallChunkTrack track(Track::MPU9250_ACC_Y_RAW, kCapacity);
    quint32 next = 0;
    track.lockChunkRelease(); // however slowly these are written, all eight stay
    for (; next < 8 * kCapacity; ++next)
        track.addScalarSample(next, next);
    track.unlockChunkRelease();
    const QList<TrackChunk*> first = track.getTrackChunks();
    QTRY_VERIFY_WITH_TIMEOUT(TrackChunk::currentTimeMs() - first.last()->getLastUsed()
                                 >= TrackChunkRegistry::unloadChunkTimeLimit + 20,
                             10000);
    for (const quint32 end = next + 4 * kCapacity; next < end; ++next)
        track.addScalarSample(next, next);
    // Four roll-overs, each letting go of one of the eight idle chunks.
    QCOMPARE(track.getLoadedTrackChunks().size(), 12 - 4);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(!first.at(i)->hasSamplesInMemory(), qPrintable(QString::number(i)));
    QVERIFY(first.at(4)->hasSamplesInMemory());
    // Each new chunk took the arrays the roll-over before had let go of; the last ones wait.
    QCOMPARE(ScalarArrayPool::instance().keptBytes(), size_t(kCapacity * 12));

    QVERIFY(track.saveToDisk());
    const auto pairs = track.getScalarSamplePairs();
    QCOMPARE(pairs.first.size(), int(next));
    for (quint32 n = 0; n < next; ++n)
        QCOMPARE(pairs.second.at(int(n)), double(n));
}

QTEST_GUILESS_MAIN(tst_TrackRollOver)
#include "tst_trackrollover.moc"
