/*
 * Exercises the processor base through ProbeProcessor over a Measurement that each test owns. It
 * covers which devices a run selects from the deviceSerial attribute, how progress keys are
 * formed, and how per-kit progress is averaged and published through newProcessingState. It also
 * covers how a run ends or aborts and how it drives the progress and live timers. init gives every
 * test a fresh session, fresh settings, a new measurement and a processor pointed at it, and
 * cleanup tears them down processor first. Runs start on a QtConcurrent worker and are awaited
 * with QTRY macros, because the end of a run and the timer changes arrive as queued signals.
 */
#include "CorvenHelper.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "MeasurementTesting.h"
#include "NotificationHub.h"
#include "ProbeProcessor.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using namespace TrackTesting;

namespace {
using StateMap = QMap<QString, QString>;
// A second device serial beside TrackTesting's kDevice, so tests can tell a run over one device
// from a run over all of them.
constexpr quint64 kSecond = 0xdef;
// Added to the measurement in devicesToProcess; when deviceSerial is absent or 0 it is the one
// device left out of the list.
constexpr quint64 kPlaceholder = 0x123;
} // namespace

// The processor base: which devices a run takes, progress keys and the published per-kit
// progress, abort, the end of a run and the live-mode timer, over a stored measurement.
class tst_Processor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void devicesToProcess_data();
    void devicesToProcess();
    void progressKeys_data();
    void progressKeys();
    void publishedProgress();
    void runOverAMeasurement();
    void abortEndsTheRunAfterTheCurrentDevice();
    void progressTimerFollowsTheRun();
    void liveModeRerunsOnTheTimer();
    void liveRunFinishesWithoutEndingLiveMode();
    void resetKeepsAttributesAndLiveMode();

private:
    void addAcceleration(quint64 device, double x, double y, double z, int count);

    QTemporaryDir tmp;
    // Created once in initTestCase and kept alive across every test of the class.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    // Holds a raw pointer to measurement from init on, which is why cleanup resets it first.
    std::unique_ptr<ProbeProcessor> processor;
};

void tst_Processor::initTestCase()
{
    QVERIFY(tmp.isValid());
    // QSignalSpy can only record newProcessingState's map argument, and value<StateMap>() can only
    // read it back, once the type is registered.
    qRegisterMetaType<StateMap>();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_Processor::init()
{
    // Each test function gets its own session under the temporary directory, named after the
    // function.
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    // The defaults of a fresh installation.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 500);
    // Set again before every test because liveModeRerunsOnTheTimer turns processing off and
    // changes the interval, and resetKeepsAttributesAndLiveMode reads back the 500 ms.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), true);
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    processor = std::make_unique<ProbeProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_Processor::cleanup()
{
    // The processor points at the measurement, so it is destroyed first; the measurement's data is
    // unloaded before the measurement itself goes.
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_Processor::addAcceleration(quint64 device, double x, double y, double z, int count)
{
    // Registers the device, then gives it three raw acceleration axes of count samples each,
    // numbered 0 to count-1, every sample of an axis holding the same value.
    measurement->addDeviceToMeasurement(device);
    const QList<QPair<Track::TrackIDs, double>> axes{
        {Track::MPU9250_ACC_X_RAW, x}, {Track::MPU9250_ACC_Y_RAW, y}, {Track::MPU9250_ACC_Z_RAW, z}};
    for (const auto& axis : axes) {
        ProcessorTesting::Samples samples;
        for (int i = 0; i < count; ++i)
            samples << qMakePair(quint32(i), axis.second);
        ProcessorTesting::addInputTrack(measurement.get(), device, axis.first, 4, samples);
    }
}

void tst_Processor::devicesToProcess_data()
{
    QTest::addColumn<QVariant>("deviceSerial");
    QTest::addColumn<QList<quint64>>("devices");
    // Both the absent attribute and 0 select every device except kPlaceholder; an invalid QVariant
    // means setAttribute is never called.
    QTest::newRow("absent attribute: all devices but the placeholder")
        << QVariant() << QList<quint64>{kDevice, kSecond};
    QTest::newRow("0: all devices") << QVariant(quint64(0)) << QList<quint64>{kDevice, kSecond};
    QTest::newRow("one device") << QVariant(kSecond) << QList<quint64>{kSecond};
    // Naming kPlaceholder directly yields an empty list even though that device is in the
    // measurement.
    QTest::newRow("the placeholder alone gives none") << QVariant(kPlaceholder) << QList<quint64>{};
}

void tst_Processor::devicesToProcess()
{
    QFETCH(QVariant, deviceSerial);
    QFETCH(QList<quint64>, devices);
    measurement->addDeviceToMeasurement(kDevice);
    measurement->addDeviceToMeasurement(kPlaceholder);
    measurement->addDeviceToMeasurement(kSecond);
    if (deviceSerial.isValid())
        processor->setAttribute(QStringLiteral("deviceSerial"), deviceSerial);
    QList<quint64> found = processor->getDevicesToProcess();
    // Sorted so the comparison holds whatever order the processor returns the devices in.
    std::sort(found.begin(), found.end());
    QCOMPARE(found, devices);
}

void tst_Processor::progressKeys_data()
{
    QTest::addColumn<quint64>("device");
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("key");
    // The key starts with the device in lowercase hex; a nonzero column is appended in hex without
    // padding, as 3 for column 3 and 1f for column 31, and column 0 adds nothing.
    QTest::newRow("no column") << quint64(0x4A1B) << int(Track::DSP_VEC_MAG_ACC) << 0 << "4a1b80d2";
    QTest::newRow("column 3") << quint64(0x4A1B) << int(Track::DSP_VEC_MAG_ACC) << 3 << "4a1b80d23";
    QTest::newRow("column 31, no padding") << quint64(0x5) << int(Track::MPU9250_ACC_X_RAW) << 31 << "51101f";
}

void tst_Processor::progressKeys()
{
    QFETCH(quint64, device);
    QFETCH(int, track);
    QFETCH(int, column);
    QFETCH(QString, key);
    // devTrackID is called on the class, so no processor state takes part.
    QCOMPARE(Processor::devTrackID(device, Track::TrackIDs(track), column), key);
}

void tst_Processor::publishedProgress()
{
    QSignalSpy state(processor.get(), &Processor::newProcessingState);
    Kit one(0x1);
    Kit two(0x2);
    Kit empty(0x3);
    // Five keys over three kits: one and two get a and b, empty gets only x.
    processor->initProgress(&one, QStringLiteral("a"));
    processor->initProgress(&one, QStringLiteral("b"));
    processor->initProgress(&two, QStringLiteral("a"));
    processor->initProgress(&two, QStringLiteral("b"));
    processor->initProgress(&empty, QStringLiteral("x"));
    // Kit one averages (40 + 100) / 2 = 70; kit two gives (33 + 34) / 2 = 33.5, published as 33;
    // empty's x is never set and shows 0.
    processor->setProgress(&one, QStringLiteral("a"), 40);
    processor->setProgress(&one, QStringLiteral("b"), 100);
    processor->setProgress(&two, QStringLiteral("a"), 33);
    processor->setProgress(&two, QStringLiteral("b"), 34);
    // Keys never registered, and a null kit, change nothing.
    processor->setProgress(&one, QStringLiteral("c"), 0);
    processor->setProgress(&empty, QStringLiteral("y"), 90);
    processor->setProgress(nullptr, QStringLiteral("a"), 90);
    processor->setKitCounters(5, 2);
    // One call of updateProgress emits newProcessingState exactly once.
    processor->updateProgress();
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.last().at(0).toInt(), 3);
    QCOMPARE(state.last().at(1).toInt(), 5);
    QCOMPARE(state.last().at(2).value<StateMap>(), (StateMap{{"1", "70"}, {"2", "33"}, {"3", "0"}}));

    // Six kits: the four alphabetically first names are published.
    std::vector<std::unique_ptr<Kit>> more;
    // Added out of order, so the published selection follows the names, not insertion.
    for (quint64 id : {0xf, 0xe, 0xa, 0xb, 0xc, 0xd})
        more.push_back(std::make_unique<Kit>(id));
    // reset drops the earlier kits, their keys and the kit counters, which the 0 in the second
    // argument below shows.
    processor->reset();
    for (auto& kit : more)
        processor->initProgress(kit.get(), QStringLiteral("s"));
    processor->updateProgress();
    // Kit ids 0xa to 0xf become keys a to f; sorted as strings, a to d are kept and e and f are
    // dropped.
    QCOMPARE(state.last().at(2).value<StateMap>().keys(), (QStringList{"a", "b", "c", "d"}));
    QCOMPARE(state.last().at(1).toInt(), 0);

    // Activity measurements name their kits by the kit's own name.
    measurement->setMeasurementType(1);
    VeskaKit named(0x9);
    named.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Alpha"));
    processor->reset();
    // reset clears the input measurement, so it is set again for the type-1 naming to apply.
    processor->setInputMeasurement(measurement.get());
    processor->initProgress(&named, QStringLiteral("s"));
    processor->updateProgress();
    QCOMPARE(state.last().at(2).value<StateMap>(), (StateMap{{"Alpha", "0"}}));
}

void tst_Processor::runOverAMeasurement()
{
    // (3, 4, 0) has magnitude 5 and (0, 6, 8) magnitude 10, which the DSP_VEC_MAG_ACC checks below
    // expect for every sample.
    addAcceleration(kDevice, 3, 4, 0, 10);
    addAcceleration(kSecond, 0, 6, 8, 6);
    Kit kit(0x42);
    // Progress of this run is published under this kit, which ends as 42 at 100.
    processor->kit = &kit;
    QSignalSpy done(processor.get(), &Processor::AllProcessingsDone);
    QSignalSpy complete(measurement.get(), &Measurement::signalProcessingComplete);
    QSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    QSignalSpy state(processor.get(), &Processor::newProcessingState);

    // Run on a pool thread, so the queued signals must reach this thread's event loop, which the
    // QTRY macros keep spinning.
    const QFuture<void> run = QtConcurrent::run([this]() { processor->startProcessing(); });
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
    QCOMPARE(done.count(), 1);
    // The processor passes itself as the signal's argument.
    QCOMPARE(done.first().at(0).value<Processor*>(), processor.get());
    QCOMPARE(complete.count(), 1);
    QCOMPARE(hub.count(), 1);
    QCOMPARE(hub.first().at(0).toString(), QStringLiteral("All processings done"));
    // A finished run reports 1.0; the aborted run in the next test reports -1.0 with its own
    // message.
    QCOMPARE(hub.first().at(1).toDouble(), 1.0);
    QCOMPARE(measurement->getDeviceTrack(kDevice, Track::DSP_VEC_MAG_ACC)->getScalarSamplePairs().second,
             QVector<double>(10, 5.0).toList());
    QCOMPARE(measurement->getDeviceTrack(kSecond, Track::DSP_VEC_MAG_ACC)->getScalarSamplePairs().second,
             QVector<double>(6, 10.0).toList());
    // The queued start and end of the run publish the state and leave the timer stopped.
    QTRY_VERIFY_WITH_TIMEOUT(state.count() >= 2, 5000);
    // The stop is queued too, and may come after the states on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(!processor->progressTimer()->isActive(), 5000);
    // Called by hand so the last state reflects the finished run, however many timer publishes
    // came before.
    processor->updateProgress();
    QCOMPARE(state.last().at(2).value<StateMap>(), (StateMap{{"42", "100"}}));
}

void tst_Processor::abortEndsTheRunAfterTheCurrentDevice()
{
    addAcceleration(kDevice, 3, 4, 0, 4);
    addAcceleration(kSecond, 0, 6, 8, 4);
    // 0 selects every device, so without the abort both devices would be processed.
    processor->setAttribute(QStringLiteral("deviceSerial"), quint64(0));
    // The hook runs per device; stopping inside the first one ends the loop before the second.
    processor->onDevice = [](ProbeProcessor* p, quint64) { p->stopProcessing(); };
    QSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    QSignalSpy done(processor.get(), &Processor::AllProcessingsDone);
    const QFuture<void> run = QtConcurrent::run([this]() { processor->startProcessing(); });
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
    QCOMPARE(processor->processedDevices().size(), 1);
    QVERIFY(processor->isAborted());
    // checkDoProcess reports false while aborted and true again after reset.
    QVERIFY(!processor->checkDoProcess());
    QCOMPARE(done.count(), 1);
    QCOMPARE(hub.count(), 1);
    QCOMPARE(hub.first().at(0).toString(), QStringLiteral("All processings aborted"));
    QCOMPARE(hub.first().at(1).toDouble(), -1.0);
    // Results whole or none: what the run made before the abort is not kept (there was none before).
    QVERIFY(!measurement->getDeviceTrack(processor->processedDevices().first(), Track::DSP_VEC_MAG_ACC));

    processor->reset();
    QVERIFY(!processor->isAborted());
    QVERIFY(processor->checkDoProcess());
}

void tst_Processor::progressTimerFollowsTheRun()
{
    QSignalSpy state(processor.get(), &Processor::newProcessingState);
    QThread worker;
    QObject onWorker;
    // onWorker lives on worker, so invokeMethod on it runs each lambda there;
    // BlockingQueuedConnection waits for it to finish, which needs worker already started.
    onWorker.moveToThread(&worker);
    worker.start();
    // Started and ended on another thread: the timer is started and stopped on the processor's.
    QMetaObject::invokeMethod(&onWorker, [this]() { emit processor->processingStarted(); }, Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(processor->progressTimer()->isActive(), 5000);
    // The progress timer uses 250 ms, not the live interval setting.
    QCOMPARE(processor->progressTimer()->interval(), 250);
    // Starting publishes one state at once, before any tick.
    QCOMPARE(state.count(), 1);
    // The timer publishes on its own.
    QTRY_VERIFY_WITH_TIMEOUT(state.count() >= 2, 5000);
    // A second start, emitted directly on this thread while the timer already runs; the single end
    // that follows still stops it.
    emit processor->processingStarted();
    QMetaObject::invokeMethod(&onWorker, [this]() { emit processor->AllProcessingsDone(processor.get()); },
                              Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!processor->progressTimer()->isActive(), 5000);
    // Stopped and joined before the QThread is destroyed, since destroying a running QThread is
    // fatal.
    worker.quit();
    worker.wait();
}

void tst_Processor::liveModeRerunsOnTheTimer()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    // 20 ms so several ticks pass well within the timeout.
    helper->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 20);
    processor->finishRuns = false;
    QSignalSpy done(processor.get(), &Processor::AllProcessingsDone);
    QSignalSpy ticks(processor->liveTimer(), &QTimer::timeout);

    // Called twice; the mode stays on and the interval is the setting's 20 ms.
    processor->setLiveMode(true);
    processor->setLiveMode(true);
    QVERIFY(processor->getLiveMode());
    QCOMPARE(processor->liveTimer()->interval(), 20);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 5000);
    // One run per tick, on the processor's own thread.
    QCOMPARE(processor->callNames().count(QStringLiteral("start")), ticks.count());
    // The run starts on the test thread, which is the processor's, not on a pool thread.
    QCOMPARE(processor->calls().first().thread, QThread::currentThread());

    // A changed interval holds from the next tick on.
    helper->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 30);
    const int seen = ticks.count();
    // Waiting for one more tick; by then the timer has picked up the new 30 ms.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() > seen, 5000);
    QCOMPARE(processor->liveTimer()->interval(), 30);

    // Switched off by the setting, the timer goes on without running anything.
    helper->setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), false);
    // Counted after processing is switched off; no later tick adds a start.
    const int runs = processor->callNames().count(QStringLiteral("start"));
    const int before = ticks.count();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= before + 2, 5000);
    QCOMPARE(processor->callNames().count(QStringLiteral("start")), runs);
    QVERIFY(processor->liveTimer()->isActive());

    // Live runs emit no AllProcessingsDone; leaving live mode emits it exactly once, and switching
    // off a second time emits nothing.
    QCOMPARE(done.count(), 0);
    processor->setLiveMode(false);
    QVERIFY(!processor->liveTimer()->isActive());
    QCOMPARE(done.count(), 1);
    processor->setLiveMode(false);
    QCOMPARE(done.count(), 1);
}

void tst_Processor::liveRunFinishesWithoutEndingLiveMode()
{
    // A one-minute interval keeps the live timer from firing during the test.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 60000);
    processor->setLiveMode(true);
    QSignalSpy done(processor.get(), &Processor::AllProcessingsDone);
    QSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    // In live mode the end of a run only notifies the hub; the processor stays live and
    // AllProcessingsDone is not emitted.
    processor->finishedProcessing();
    QCOMPARE(done.count(), 0);
    QCOMPARE(hub.count(), 1);
    QCOMPARE(hub.first().at(0).toString(), QStringLiteral("All processings done"));
    QVERIFY(processor->getLiveMode());
}

void tst_Processor::resetKeepsAttributesAndLiveMode()
{
    // setAttributes replaces the whole map, as the empty call at the end shows.
    processor->setAttributes({{QStringLiteral("ProcessorId"), 2307}});
    processor->setAttribute(QStringLiteral("deviceSerial"), kDevice);
    processor->setLiveMode(true);
    // Aborted before reset so the test can see reset clear the abort.
    processor->stopProcessing();
    processor->reset();
    // reset clears the input measurement and the abort but keeps attributes, live mode and the
    // live interval.
    QCOMPARE(processor->measurement(), nullptr);
    QVERIFY(!processor->isAborted());
    QCOMPARE(processor->getAttribute(QStringLiteral("ProcessorId")).toInt(), 2307);
    QCOMPARE(processor->getAttribute(QStringLiteral("deviceSerial")).toULongLong(), kDevice);
    // An attribute that was never set reads as an invalid QVariant.
    QVERIFY(!processor->getAttribute(QStringLiteral("quatAlgo")).isValid());
    QVERIFY(processor->getLiveMode());
    // 500 comes from the setting made in init.
    QCOMPARE(processor->liveTimer()->interval(), 500);
    processor->setAttributes({});
    QVERIFY(!processor->getAttribute(QStringLiteral("ProcessorId")).isValid());
}

QTEST_GUILESS_MAIN(tst_Processor)
#include "tst_processor.moc"
