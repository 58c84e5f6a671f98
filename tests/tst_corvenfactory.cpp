/*
 * Checks that CorvenFactory gives one instance to every thread, builds tracks and track lists by
 * id with a thread affinity that follows the registered worker thread, and picks a kit model by
 * the selectedApp setting. The private slots run in declaration order, and the tests depend on it.
 * The calling-thread check needs no worker thread registered, and the track-thread check clears
 * its registration on return. The Corven composition root, created last, must register its own
 * track thread and start the chunk registry's thread, and both threads must be finished once the
 * root is deleted.
 */
#include "Corven.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

// The edition factory's tracks, track lists and kit models, and the threads the composition root starts for
// them and for the chunk registry.
class tst_CorvenFactory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void oneInstanceFromEveryThread();
    void tracksByIdOnTheCallingThread();
    void tracksOnTheTrackThread();
    void kitModelOfTheEdition_data();
    void kitModelOfTheEdition();
    void compositionRootStartsAndEndsThreads();

private:
    QTemporaryDir tmp;
};

void tst_CorvenFactory::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    // The sessions setting holds the temporary directory as a file URL string, set after the
    // program settings are cleared.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(tmp.path()).toString());
}

void tst_CorvenFactory::oneInstanceFromEveryThread()
{
    QList<QFuture<CorvenFactory*>> calls;
    // Eight pool threads call instance() at once; each result must equal the pointer seen on the
    // main thread, and the instance belongs to the application's thread whichever caller came
    // first.
    for (int i = 0; i < 8; ++i)
        calls << QtConcurrent::run([] { return CorvenFactory::instance(); });
    for (QFuture<CorvenFactory*>& call : calls)
        QCOMPARE(call.result(), CorvenFactory::instance());
    QCOMPARE(CorvenFactory::instance()->thread(), QCoreApplication::instance()->thread());
}

void tst_CorvenFactory::tracksByIdOnTheCallingThread()
{
    // Before a track thread is registered, tracks stay where they are built.
    QVERIFY(!CorvenFactory::instance()->getWorkerThread());
    // Built on the main thread with no worker registered, so it keeps the main thread's affinity.
    std::unique_ptr<Track> track(CorvenFactory::constructTrackFromID(Track::MPU9250_GYR_X_RAW));
    QCOMPARE(track->thread(), QThread::currentThread());
    QCOMPARE(track->getTrackId(), quint16(Track::MPU9250_GYR_X_RAW));
    QCOMPARE(track->getMaxNumberOfSamplesPerChunk(), 99968u);
    // The squat jump id yields the SquatJumpTrack subclass, not a plain Track.
    std::unique_ptr<Track> jump(CorvenFactory::constructTrackFromID(Track::DSP_SQUAT_JUMP_TIME));
    QVERIFY(qobject_cast<SquatJumpTrack*>(jump.get()));
}

void tst_CorvenFactory::tracksOnTheTrackThread()
{
    QThread thread;
    // Registering also names the thread, which the next line checks.
    CorvenFactory::instance()->registerWorkerThread(&thread, QStringLiteral("TrackThread"));
    QCOMPARE(thread.objectName(), QStringLiteral("TrackThread"));
    QCOMPARE(CorvenFactory::instance()->getWorkerThread(), &thread);
    thread.start();
    std::unique_ptr<Track> track(CorvenFactory::constructTrackFromID(Track::MPU9250_ACC_X_RAW));
    QCOMPARE(track->thread(), &thread);
    // Also when built on a pool thread.
    QFuture<Track*> pooled = QtConcurrent::run([] { return CorvenFactory::constructTrackFromID(Track::Unknown); });
    std::unique_ptr<Track> fromPool(pooled.result());
    QCOMPARE(fromPool->thread(), &thread);
    // Track lists as well, empty and with their ids.
    QFuture<TrackList*> pooledList = QtConcurrent::run([] { return CorvenFactory::constructTrackList(0xabc, 0x5e); });
    std::unique_ptr<TrackList> list(pooledList.result());
    QCOMPARE(list->thread(), &thread);
    QCOMPARE(list->getDeviceSerial(), quint64(0xabc));
    QCOMPARE(list->getMeasurementId(), quint64(0x5e));
    QCOMPARE(list->numberOfTracks(), quint16(0));
    // The thread is stopped and waited for before it leaves scope, and the registration is cleared
    // so that later tests start with no worker thread.
    thread.quit();
    QVERIFY(thread.wait(5000));
    CorvenFactory::instance()->registerWorkerThread(nullptr, QString());
}

void tst_CorvenFactory::kitModelOfTheEdition_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("inMeasurement");
    QTest::addColumn<int>("roles");
    QTest::newRow("football edition, all kits") << int(CorvenHelper::KOLVAR) << false << 0;
    QTest::newRow("test edition, kits of a measurement") << int(CorvenHelper::KIMTO) << true << 0;
    QTest::newRow("raw-data edition, kits of a measurement") << int(CorvenHelper::MERKA) << true << 3;
    QTest::newRow("running edition, all kits") << int(CorvenHelper::DRIM) << false << 12;
    QTest::newRow("running edition, kits of a measurement") << int(CorvenHelper::DRIM) << true << 12;
    QTest::newRow("activity edition, all kits") << int(CorvenHelper::VESKA) << false << 17;
    QTest::newRow("heart-rate edition, kits of a measurement") << int(CorvenHelper::VORDANE) << true << 17;
}

void tst_CorvenFactory::kitModelOfTheEdition()
{
    QFETCH(int, edition);
    QFETCH(bool, inMeasurement);
    QFETCH(int, roles);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), edition);
    DevicesModel devices;
    // An edition without a kit model of its own logs this critical message and gets a default
    // KitModel with no role names; ignoreMessage also fails the row if the message is missing.
    if (!roles)
        QTest::ignoreMessage(QtCriticalMsg, " KitModel for selected app not defined, returning default Kit model");
    // Created with a null parent, so the unique_ptr alone owns the model.
    std::unique_ptr<KitModel> model(CorvenFactory::getKitModel(inMeasurement, &devices, nullptr));
    QVERIFY(model);
    QCOMPARE(model->getIsKitsInMeasurement(), inMeasurement);
    QCOMPARE(model->parent(), nullptr);
    QCOMPARE(model->roleNames().size(), roles);
    if (edition == int(CorvenHelper::DRIM))
        QVERIFY(qobject_cast<DrimKitModel*>(model.get()));
}

void tst_CorvenFactory::compositionRootStartsAndEndsThreads()
{
    // Gui::Skip builds the composition root without its user interface.
    auto* root = new Corven(Corven::Gui::Skip);
    QThread* trackThread = CorvenFactory::instance()->getWorkerThread();
    QVERIFY(trackThread);
    QCOMPARE(trackThread->objectName(), QStringLiteral("TrackThread"));
    QThread* registryThread = TrackChunkRegistry::getInstance()->thread();
    QCOMPARE(registryThread->objectName(), QStringLiteral("TrackChunkRegistry"));
    // isRunning is polled for up to 5 s rather than checked once.
    QTRY_VERIFY_WITH_TIMEOUT(trackThread->isRunning() && registryThread->isRunning(), 5000);
    // Deleting the root must end both threads before it returns, since isFinished is checked at
    // once, without waiting.
    delete root;
    QVERIFY(trackThread->isFinished());
    QVERIFY(registryThread->isFinished());
}

QTEST_MAIN(tst_CorvenFactory)
#include "tst_corvenfactory.moc"
