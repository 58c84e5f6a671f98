// The page decoder thread: pages decoded in the order pushed, on a thread other than the
// pusher's, the backlog wait, the result of the last page, and a stop that drops what waits,
// waits for the page in hand and lets nothing decode afterwards; the decoder thread yields to
// the link threads. Store lanes: work for one lane runs in order on a thread of its own, a page
// counts until its work is done, and a stop drops waiting work and waits for the work in hand.

#include "Communication/Messages/PageDecoder.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <vector>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

class tst_PageDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decodesInOrderOnItsOwnThread();
    void backlogWaitAndLastResult_data();
    void backlogWaitAndLastResult();
    void stopDropsWaitingPagesAndWaitsForTheOneInHand();
    void unusedDecoderStartsNoThread();
    void fewPagesAreDecodedOnceTheOwnerWaits();
    void decoderYieldsToTheLinkThreads();
    void lanesKeepOrderAndPagesCountUntilStored_data();
    void lanesKeepOrderAndPagesCountUntilStored();
    void stopDropsWaitingLaneWork();
    void lanesStartWhenTheDecoderRunsDry_data();
    void lanesStartWhenTheDecoderRunsDry();
};

void tst_PageDecoder::decodesInOrderOnItsOwnThread()
{
    std::mutex seenMutex;
    std::vector<int> seen;
    std::atomic<bool> otherThread{true};
    QThread* const caller = QThread::currentThread();
    PageDecoder decoder([&](const QByteArray& data, int start) {
        if (QThread::currentThread() == caller)
            otherThread = false;
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(int(quint8(data.at(start))));
        return true;
    });
    QByteArray shared(300, '\0');
    for (int i = 0; i < 300; ++i)
        shared[i] = char(i % 256);
    for (int i = 0; i < 200; ++i)
        decoder.push(shared, i); // one array, many pages in it
    decoder.waitForBacklog(0);
    QCOMPARE(decoder.backlog(), 0);
    QVERIFY(otherThread);
    std::lock_guard<std::mutex> lock(seenMutex);
    QCOMPARE(int(seen.size()), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(seen.at(size_t(i)), i);
}

void tst_PageDecoder::backlogWaitAndLastResult_data()
{
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<bool>("last");
    QTest::newRow("no page: true") << QList<bool>{} << true;
    QTest::newRow("last page stored nothing") << QList<bool>{true, true, false} << false;
    QTest::newRow("last page stored samples") << QList<bool>{false, true} << true;
}

void tst_PageDecoder::backlogWaitAndLastResult()
{
    QFETCH(QList<bool>, results);
    QFETCH(bool, last);

    // Each page is held until the test lets it go, so the backlog is known at every step.
    QSemaphore go;
    PageDecoder decoder([&](const QByteArray& data, int start) {
        go.acquire();
        return data.at(start) != 0;
    });
    for (bool stored : qAsConst(results))
        decoder.push(QByteArray(1, stored ? 1 : 0), 0);
    QCOMPARE(decoder.backlog(), results.size());
    for (int left = results.size(); left > 0; --left) {
        go.release();
        decoder.waitForBacklog(left - 1);
        QVERIFY(decoder.backlog() <= left - 1);
    }
    decoder.waitForBacklog(0);
    QCOMPARE(decoder.lastResult(), last);
}

void tst_PageDecoder::stopDropsWaitingPagesAndWaitsForTheOneInHand()
{
    QSemaphore entered;
    QSemaphore go;
    std::atomic<int> decoded{0};
    std::atomic<bool> inHand{false};
    PageDecoder decoder([&](const QByteArray&, int) {
        inHand = true;
        entered.release();
        go.acquire();
        ++decoded;
        inHand = false;
        return true;
    });
    for (int i = 0; i < 10; ++i)
        decoder.push(QByteArray(4, 'x'), 0);
    QVERIFY(entered.tryAcquire(1, 10000)); // the first page is in hand
    QThread* stopper = QThread::create([&decoder]() { decoder.stop(); });
    stopper->start();
    // The waiting pages are dropped at once; the stop waits for the page in hand.
    QTRY_COMPARE(decoder.backlog(), 1);
    QVERIFY(!stopper->isFinished());
    QVERIFY(inHand);
    go.release();
    QVERIFY(stopper->wait(10000));
    delete stopper;
    QVERIFY(!inHand);
    QCOMPARE(decoded.load(), 1);

    // Nothing decodes after the stop, and a wait does not hang.
    decoder.push(QByteArray(4, 'x'), 0);
    go.release(10);
    decoder.waitForBacklog(0);
    decoder.stop();
    QCOMPARE(decoded.load(), 1);
    QCOMPARE(decoder.backlog(), 0);
}

void tst_PageDecoder::unusedDecoderStartsNoThread()
{
    bool called = false;
    {
        PageDecoder decoder([&called](const QByteArray&, int) {
            called = true;
            return true;
        });
        decoder.waitForBacklog(0);
        QCOMPARE(decoder.lastResult(), true);
    }
    QVERIFY(!called);
}

void tst_PageDecoder::fewPagesAreDecodedOnceTheOwnerWaits()
{
    // An idle decoder is woken for a batch of pages; fewer than a batch must not be left behind
    // when the owner waits for them (the end of a burst).
    std::atomic<int> decoded{0};
    PageDecoder decoder([&](const QByteArray&, int) {
        ++decoded;
        return true;
    });
    decoder.push(QByteArray(4, 'x'), 0);
    decoder.waitForBacklog(0);
    QCOMPARE(decoded.load(), 1);
    for (int pages = 1; pages < PageDecoder::kWakeBatch + 2; ++pages) {
        const int before = decoded.load();
        for (int i = 0; i < pages; ++i)
            decoder.push(QByteArray(4, 'x'), 0);
        QThread* owner = QThread::create([&decoder]() { decoder.waitForBacklog(0); });
        owner->start();
        QVERIFY2(owner->wait(10000), qPrintable(QStringLiteral("%1 pages left behind").arg(pages)));
        delete owner;
        QCOMPARE(decoded.load(), before + pages);
        QCOMPARE(decoder.backlog(), 0);
    }
}

void tst_PageDecoder::decoderYieldsToTheLinkThreads()
{
#ifdef Q_OS_LINUX
    // A decoder with pages to store must not hold up the threads that read the link and ask
    // for the next burst: it runs at a lower priority (a higher nice value) than its owner.
    errno = 0;
    const int ownerNice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    QCOMPARE(errno, 0);
    std::atomic<int> decoderNice{-100};
    PageDecoder decoder([&](const QByteArray&, int) {
        decoderNice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
        return true;
    });
    decoder.push(QByteArray(4, 'x'), 0);
    decoder.waitForBacklog(0);
    QVERIFY2(decoderNice.load() > ownerNice || ownerNice == 19,
             qPrintable(QStringLiteral("decoder nice %1, owner nice %2").arg(decoderNice.load()).arg(ownerNice)));
#else
    QSKIP("thread priorities are set on Linux only");
#endif
}

void tst_PageDecoder::lanesKeepOrderAndPagesCountUntilStored_data()
{
    QTest::addColumn<int>("lanes");
    QTest::newRow("no lanes: work runs in the decode") << 0;
    QTest::newRow("one lane") << 1;
    QTest::newRow("three lanes, six tracks") << 3;
}

void tst_PageDecoder::lanesKeepOrderAndPagesCountUntilStored()
{
    QFETCH(int, lanes);
    constexpr int kTracks = 6;
    constexpr int kPages = 300;
    std::mutex seenMutex;
    std::vector<int> seen[kTracks];
    std::atomic<int> onDecoderThread{0};
    std::atomic<int> onCallerThread{0};
    QThread* const caller = QThread::currentThread();
    QSemaphore gate; // the work of the first page is held until the test lets it go
    PageDecoder* self = nullptr;
    PageDecoder decoder(
        [&](const QByteArray& data, int start) {
            const int page = int(quint8(data.at(start))) + 256 * int(quint8(data.at(start + 1)));
            QThread* const decoderThread = QThread::currentThread();
            for (int track = 0; track < kTracks; ++track) {
                self->store(track, [&, page, track, decoderThread]() {
                    if (page == 0 && track == 0)
                        gate.acquire();
                    if (QThread::currentThread() == decoderThread)
                        ++onDecoderThread;
                    if (QThread::currentThread() == caller)
                        ++onCallerThread;
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen[track].push_back(page);
                });
            }
            return true;
        },
        lanes);
    self = &decoder;
    QCOMPARE(decoder.storeLanes(), lanes);
    if (lanes == 0)
        gate.release(); // the work runs inside the decode: nothing to hold
    for (int page = 0; page < kPages; ++page) {
        QByteArray bytes(2, '\0');
        bytes[0] = char(page & 0xFF);
        bytes[1] = char(page >> 8);
        decoder.push(bytes, 0);
    }
    if (lanes > 0) {
        // The first page's first track waits, and every page has work on that lane behind it:
        // every page is decoded and none is done.
        QTRY_COMPARE(decoder.backlog(), kPages);
        gate.release();
    }
    decoder.waitForBacklog(0);
    QCOMPARE(decoder.backlog(), 0);
    QCOMPARE(onCallerThread.load(), 0);
    QCOMPARE(onDecoderThread.load(), lanes == 0 ? kPages * kTracks : 0);
    std::lock_guard<std::mutex> lock(seenMutex);
    for (int track = 0; track < kTracks; ++track) {
        QCOMPARE(int(seen[track].size()), kPages);
        for (int page = 0; page < kPages; ++page)
            QCOMPARE(seen[track].at(size_t(page)), page);
    }
}

void tst_PageDecoder::stopDropsWaitingLaneWork()
{
    QSemaphore entered;
    QSemaphore go;
    std::atomic<int> ran{0};
    std::atomic<bool> inHand{false};
    PageDecoder* self = nullptr;
    PageDecoder decoder(
        [&](const QByteArray&, int) {
            self->store(0, [&]() {
                inHand = true;
                entered.release();
                go.acquire();
                ++ran;
                inHand = false;
            });
            return true;
        },
        2);
    self = &decoder;
    for (int i = 0; i < 10; ++i)
        decoder.push(QByteArray(4, 'x'), 0);
    QVERIFY(entered.tryAcquire(1, 10000)); // the first page's work is in hand
    QTRY_COMPARE(decoder.backlog(), 10);   // every page decoded, none stored
    QThread* stopper = QThread::create([&decoder]() { decoder.stop(); });
    stopper->start();
    QTRY_VERIFY(decoder.backlog() <= 1);
    QVERIFY(!stopper->isFinished());
    QVERIFY(inHand);
    go.release();
    QVERIFY(stopper->wait(10000));
    delete stopper;
    QVERIFY(!inHand);
    QCOMPARE(ran.load(), 1);
    QCOMPARE(decoder.backlog(), 0);
    decoder.push(QByteArray(4, 'x'), 0);
    go.release(10);
    decoder.waitForBacklog(0);
    QCOMPARE(ran.load(), 1);
}

void tst_PageDecoder::lanesStartWhenTheDecoderRunsDry_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("waitEach");
    QTest::newRow("one page") << 1 << false;
    QTest::newRow("seven pages at once") << 7 << false;
    QTest::newRow("nine pages at once") << 9 << false;
    QTest::newRow("pages one at a time") << 5 << true;
}

// Idle lanes are woken for a few pieces of work at once: work short of that still runs once
// no page is left, without the owner waiting for it.
void tst_PageDecoder::lanesStartWhenTheDecoderRunsDry()
{
    QFETCH(int, pages);
    QFETCH(bool, waitEach);
    constexpr int kLanes = 2;
    std::atomic<int> stored{0};
    PageDecoder* self = nullptr;
    // Pages pushed at once are all queued before the first is decoded: an idle decoder is
    // woken for fewer than kWakeBatch pages only by the owner's wait, which this test leaves out.
    QSemaphore allPushed;
    std::atomic<bool> first{true};
    PageDecoder decoder(
        [&](const QByteArray&, int) {
            if (first.exchange(false))
                allPushed.acquire();
            for (int lane = 0; lane < kLanes; ++lane)
                self->store(lane, [&stored]() { ++stored; });
            return true;
        },
        kLanes);
    self = &decoder;
    if (waitEach)
        allPushed.release();
    for (int page = 0; page < pages; ++page) {
        decoder.push(QByteArray(4, 'x'), 0);
        if (waitEach) {
            decoder.waitForBacklog(0);
            QCOMPARE(stored.load(), kLanes * (page + 1));
        }
    }
    if (!waitEach)
        allPushed.release();
    QTRY_COMPARE(stored.load(), kLanes * pages);
    QTRY_COMPARE(decoder.backlog(), 0);
}

QTEST_GUILESS_MAIN(tst_PageDecoder)
#include "tst_pagedecoder.moc"
