/*
 * Checks that one Track stays consistent when several threads use it at once. The first test runs
 * a writer, a random reader and a chunk-registry loop on the global thread pool against a single
 * SmallChunkTrack, then reopens the saved file and compares every sample. The second truncates one
 * chunk file and checks that a failed load on one thread leaves the other chunks readable from any
 * thread. The third checks that ChunkListMutex nests within a thread and excludes all other
 * threads. Each test begins a fresh session in the temporary directory through init.
 */
#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "TrackTesting.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <memory>

using namespace TrackTesting;

// A track used from several threads at once, as an upload, a plot and the chunk registry do.
class tst_TrackConcurrency : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void writerReaderAndRegistry();
    void failedLoadDoesNotBlockOtherThreads();
    void chunkListLockIsRecursiveAndExclusive();

private:
    static double valueOf(quint32 n) { return n * 0.5 + 1.0; }

    QTemporaryDir tmp;
};

void tst_TrackConcurrency::initTestCase()
{
    QVERIFY(tmp.isValid());
    // The three tasks of writerReaderAndRegistry must run side by side; with fewer pool threads
    // one would start only after writing ended, and the registry loop would then make no pass. A
    // larger default is kept.
    QThreadPool::globalInstance()->setMaxThreadCount(qMax(4, QThreadPool::globalInstance()->maxThreadCount()));
}

void tst_TrackConcurrency::init()
{
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_TrackConcurrency::writerReaderAndRegistry()
{
    constexpr quint32 kSamples = 200000;
    // With 997 samples per chunk, 200000 samples fill 200 chunks and start a 201st, so the
    // registry has plenty to unload.
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 997);
    // Starts at -1 so the reader waits until a sample exists. The writer's release store pairs
    // with the reader's acquire load, so a reader that sees n may look up any index from 0 to n.
    std::atomic<qint64> written{-1};
    std::atomic_bool writing{true};
    std::atomic<int> missing{0};
    std::atomic<int> wrong{0};
    std::atomic<int> lookups{0};
    std::atomic<int> passes{0};
    std::atomic<int> unloadedSeen{0};

    QFuture<void> writer = QtConcurrent::run([&] {
        for (quint32 n = 0; n < kSamples; ++n) {
            track.addScalarSample(n, valueOf(n));
            written.store(n, std::memory_order_release);
        }
        writing = false;
    });
    QFuture<void> reader = QtConcurrent::run([&] {
        QRandomGenerator rng(5);
        while (writing) {
            const qint64 last = written.load(std::memory_order_acquire);
            if (last < 0)
                continue;
            // A uniform index in [0, last], so loaded, unloaded and current chunks all get read.
            const quint32 n = rng.bounded(quint32(last) + 1);
            bool exact = false;
            const double value = track.getScalarSample(n, &exact, nullptr, 0);
            if (!exact)
                ++missing;
            else if (value != valueOf(n))
                ++wrong;
            // Now and then a block, as a plot or an exporter reads one.
            if (++lookups % 500 == 0) {
                // Clamped at 0 so the unsigned subtraction cannot wrap; for n = 1500, from = 0 and
                // 1501 pairs are expected.
                const quint32 from = n > 2000 ? n - 2000 : 0;
                track.requestData(from, n);
                const auto pairs = track.getScalarSamplePairs(from, n);
                track.releaseData(from, n);
                if (pairs.first.size() != int(n - from + 1))
                    ++missing;
                for (int i = 0; i < pairs.first.size(); ++i) {
                    if (pairs.second.at(i) != valueOf(pairs.first.at(i)))
                        ++wrong;
                }
            }
        }
    });
    QFuture<void> registry = QtConcurrent::run([&] {
        while (writing) {
            // Each pass is stamped 1000 ms ahead, so chunks that are not in use count as idle and
            // can be unloaded while the writer and reader work.
            TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 1000);
            ++passes;
            // Chunks listed but not loaded are the ones the registry unloaded; only the largest
            // count is kept, and only this task writes it.
            const int unloaded = track.getTrackChunks().size() - track.getLoadedTrackChunks().size();
            unloadedSeen = qMax(unloadedSeen.load(), unloaded);
            QThread::msleep(1);
        }
    });
    // The loaded-chunk announcements reach the registry here, on the main thread.
    QTRY_VERIFY_WITH_TIMEOUT(writer.isFinished() && reader.isFinished() && registry.isFinished(), 50000);
    QCOMPARE(missing.load(), 0);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(lookups > 0);
    QVERIFY(passes > 0);
    QVERIFY2(unloadedSeen > 0, "the registry never unloaded a chunk");
    QVERIFY(track.saveAndReleaseData());

    // Every sample made it to the disk.
    Track reopened;
    // Reading the file back covers chunks that were unloaded during the run as well as those saved
    // at the end.
    QVERIFY(reopened.loadManualFromDisk(track.getAbsoluteFileName()));
    const auto pairs = reopened.getScalarSamplePairs();
    QCOMPARE(pairs.first.size(), int(kSamples));
    for (int i = 0; i < pairs.first.size(); ++i) {
        if (pairs.first.at(i) != quint32(i) || pairs.second.at(i) != valueOf(quint32(i)))
            QFAIL(qPrintable(QString("sample %1 differs after reloading").arg(i)));
    }
}

void tst_TrackConcurrency::failedLoadDoesNotBlockOtherThreads()
{
    QString trackPath;
    {
        SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
        for (quint32 n = 0; n < 30; ++n)
            track.addScalarSample(n, valueOf(n));
        QVERIFY(track.saveAndReleaseData());
        trackPath = track.getAbsoluteFileName();
    }
    // With 10 samples per chunk, index 1 is the file holding samples 10 to 19.
    QFile middle(chunkFile(0x110, 1));
    // Five bytes past the header is too short for the chunk's samples, so every load of it fails.
    QVERIFY(middle.resize(TrackChunk::kHeaderBytes + 5));

    Track track;
    QVERIFY(track.loadManualFromDisk(trackPath));
    QCOMPARE(track.getTrackChunks().size(), 3);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not read TrackChunk file"));
    QTest::ignoreMessage(QtCriticalMsg, " failed to load chunk!");
    // Sample 15 lies in the damaged chunk: the lookup yields 0.0 and clears exact.
    QFuture<bool> first = QtConcurrent::run([&track] {
        bool exact = true;
        return track.getScalarSample(15, &exact, nullptr, 0) == 0.0 && !exact;
    });
    // Waiting with a timeout turns a hang on the failed chunk into a test failure.
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 10000);
    QVERIFY(first.result());

    // Another thread reads the same chunk (failing again) and its neighbours.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not read TrackChunk file"));
    QTest::ignoreMessage(QtCriticalMsg, " failed to load chunk!");
    // The load of 15 fails again with the same two messages, while 5 and 25 come from intact
    // chunks 0 and 2.
    QFuture<QList<double>> second = QtConcurrent::run([&track] {
        QList<double> values;
        for (quint32 n : {15u, 5u, 25u})
            values << track.getScalarSample(n, nullptr, nullptr, 0);
        return values;
    });
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 10000);
    QCOMPARE(second.result(), (QList<double>{0.0, valueOf(5), valueOf(25)}));
    // And the calling thread too.
    QCOMPARE(track.getNumberOfSamples(), 30u);
}


// The lock held several deep by one thread keeps every other thread out until the last unlock;
// threads that nest it while they count never lose an increment.
void tst_TrackConcurrency::chunkListLockIsRecursiveAndExclusive()
{
    ChunkListMutex mutex;
    mutex.lock();
    // The owning thread can lock again, so after the next lock the depth is three.
    QVERIFY(mutex.try_lock());
    mutex.lock();
    bool otherGot = true;
    std::thread([&] { otherGot = mutex.try_lock(); }).join();
    QVERIFY(!otherGot);
    // Two unlocks leave depth one, which still keeps another thread out.
    mutex.unlock();
    mutex.unlock();
    std::thread([&] { otherGot = mutex.try_lock(); }).join();
    QVERIFY(!otherGot);
    mutex.unlock();
    // After the last unlock another thread gets the lock and hands it back.
    std::thread([&] {
        otherGot = mutex.try_lock();
        if (otherGot)
            mutex.unlock();
    }).join();
    QVERIFY(otherGot);

    constexpr int kThreads = 4;
    constexpr int kRounds = 100000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<ChunkListMutex> outer(mutex);
                std::lock_guard<ChunkListMutex> inner(mutex);
                // The read and the write are split so that any unguarded overlap would lose
                // increments; the total must be 4 × 100000 = 400000.
                const long seen = counter;
                counter = seen + 1;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(counter, long(kThreads) * kRounds);
}

QTEST_MAIN(tst_TrackConcurrency)
#include "tst_trackconcurrency.moc"
