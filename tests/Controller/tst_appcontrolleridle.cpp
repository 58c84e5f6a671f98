#include "Communication/LinkTiming.h"
#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetState.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/TestController.h"
#include "Datalayer/CorventeDevice.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The set-up controller's failure policy in small: a failed message takes its controller's
// other messages along, without a signal.
class FlushingController : public AppController
{
public:
    using AppController::AppController;

    void messageFailed(quint64 DeviceSerial) override
    {
        AppController::messageFailed(DeviceSerial);
        const QList<Message*> dropped = takeOwnMessages(false);
        for (Message* message : dropped)
            message->discard();
        updateNumberOfTasks();
    }
};
} // namespace

// The engine's idle signal when several controllers share a device's queue, and when messages
// leave without an answer because their device went away: every controller that waits for
// its own isIdle() hears it once the store runs empty, whichever message was the last to go.
class tst_AppControllerIdle : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SimulatedSensorPty> pty;
    std::unique_ptr<SensorHost> host;
    // Created first, so it receives the device manager's frames and disconnects.
    std::unique_ptr<AppController> setup;
    std::unique_ptr<TestController> runner;
    // Requests as the sensor receives them, answers and idle signals as they come, in order.
    QStringList events;

    static quint64 serial() { return SimulatedSensor::kDefaultSerial; }

    template <class Query>
    Query* schedule(AppController* owner)
    {
        auto* query = new Query(serial());
        connect(query, &Message::messageDone, this,
                [this, query] { events << QStringLiteral("done ") + query->getCommandToken(); });
        // Through the runner's own scheduleMessage when it is the owner.
        auto* asRunner = qobject_cast<TestController*>(owner);
        const bool queued = asRunner ? asRunner->scheduleMessage(query, false) : owner->scheduleMessage(query, false);
        if (!queued) {
            delete query;
            return nullptr;
        }
        return query;
    }

    void delay(const QByteArray& command, int ms)
    {
        SimulatedSensor::Fault late;
        late.kind = SimulatedSensor::FaultKind::Delay;
        late.command = command;
        late.value = ms;
        sensor->addFault(late);
    }

    void logIdle(AppController* controller, const QString& name)
    {
        connect(controller, &AppController::isIdle, this, [this, name] { events << QStringLiteral("idle ") + name; });
    }

private slots:
    void init()
    {
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        sensor = std::make_unique<SimulatedSensor>();
        pty = std::make_unique<SimulatedSensorPty>(sensor.get());
        connect(sensor.get(), &SimulatedSensor::commandReceived, this,
                [this](int, quint8, const QByteArray& token) { events << QString::fromLatin1(token); });
        SensorHost::listSensorPorts({pty->slavePath()});
        host = std::make_unique<SensorHost>();
        setup = std::make_unique<AppController>(host->manager, nullptr);
        runner = std::make_unique<TestController>(host->manager, host->measurements, nullptr, nullptr, nullptr,
                                                  nullptr, host->kits);
        logIdle(setup.get(), QStringLiteral("setup"));
        logIdle(runner.get(), QStringLiteral("runner"));
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);
        events.clear();
    }

    void cleanup()
    {
        runner.reset();
        setup.reset();
        host.reset();
        pty.reset();
        sensor.reset();
    }

    // The runner's queries end first, another controller's last: both hear the idle, once,
    // after the last answer. The runner used to wait for ever.
    void ownerOfAnEarlierMessageHearsIdle()
    {
        QVERIFY(schedule<GetState>(runner.get()));
        QVERIFY(schedule<GetFeatures>(runner.get()));
        QVERIFY(schedule<GetBatVoltage>(setup.get()));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("idle runner"), 10000);
        QCOMPARE(events, QStringList({"<GetState>", "done <GetState>", "<GetFeatures>", "done <GetFeatures>",
                                      "<GetBatVoltage>", "done <GetBatVoltage>", "idle setup", "idle runner"}));
    }

    // A device test that starts while the sensor's first firmware query is still on its way:
    // the answer queues the address query behind the test's queries. The runner hears the
    // idle once that query is answered too.
    void answerThatQueuesMoreWorkDelaysTheIdle()
    {
        delay("<GetFirmware>", 2000);
        setup->requestDeviceFirmware(serial());
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("<GetFirmware>"), 10000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(schedule<GetState>(runner.get()));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("idle runner"), 10000);
        QCOMPARE(events.count("done <GetState>"), 3);
        QCOMPARE(events.count("idle runner"), 1);
        QCOMPARE(events.count("idle setup"), 1);
        QVERIFY2(events.indexOf("<GetBtAddr>") >= 0
                     && events.indexOf("<GetBtAddr>") < events.indexOf("idle runner"),
                 qPrintable(events.join(", ")));
        QCOMPARE(runner->getFail(), 0);
        QCOMPARE(runner->getSuccess(), 3);
    }

    // The device record goes offline while a message waits in its queue and its link has not
    // told the engine yet: the message is dropped at sending time, reports its abort once, and
    // the idle follows.
    void deviceOfflineAtSendingDropsTheMessageAndIdleFollows()
    {
        delay("<GetState>", 500);
        QVERIFY(schedule<GetState>(setup.get()));
        GetBatVoltage* queued = schedule<GetBatVoltage>(setup.get());
        QVERIFY(queued);
        QSignalSpy aborted(queued, &Message::messageAborted);
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("<GetState>"), 10000);
        host->manager->getDeviceBySerial(serial())->setOnline(false);

        QTRY_VERIFY_WITH_TIMEOUT(events.contains("idle setup"), 10000);
        QCOMPARE(events, QStringList({"<GetState>", "done <GetState>", "idle setup"}));
        QCOMPARE(aborted.count(), 1);
    }

    // A sensor unplugged with queries of two controllers queued and pending: each owner hears
    // the idle once, and the runner counts every query of its own as failed, sent or not.
    void unplugTellsEveryOwner_data()
    {
        QTest::addColumn<bool>("runnerPending");
        QTest::newRow("the runner's query on its way") << true;
        QTest::newRow("another controller's query on its way") << false;
    }

    void unplugTellsEveryOwner()
    {
        QFETCH(bool, runnerPending);
        delay("<GetState>", 20000);
        AppController* first = runnerPending ? static_cast<AppController*>(runner.get()) : setup.get();
        AppController* second = runnerPending ? setup.get() : static_cast<AppController*>(runner.get());
        QVERIFY(schedule<GetState>(first));
        QVERIFY(schedule<GetBatVoltage>(second));
        QVERIFY(schedule<GetFeatures>(runner.get()));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("<GetState>"), 10000);

        pty->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("idle runner") && events.contains("idle setup"), 10000);
        QVERIFY(!host->manager->getDeviceOnline(serial()));
        QCOMPARE(events.count("idle runner"), 1);
        QCOMPARE(events.count("idle setup"), 1);
        QCOMPARE(runner->getFail(), 2);
        QCOMPARE(runner->getSuccess(), 0);
    }

    // A controller whose failed query flushes its other queries: the runner, whose query was
    // answered before them, still hears the idle.
    void flushAfterAFailureStillTellsTheOthers()
    {
        LinkTiming::setTimeScaleForTests(0.05); // twenty tries in three seconds
        FlushingController flushing(host->manager, nullptr);
        logIdle(&flushing, QStringLiteral("flushing"));
        SimulatedSensor::Fault silent;
        silent.kind = SimulatedSensor::FaultKind::Silence;
        silent.command = "<GetBatVoltage>";
        sensor->addFault(silent);
        QVERIFY(schedule<GetState>(runner.get()));
        QVERIFY(schedule<GetBatVoltage>(&flushing));
        QVERIFY(schedule<GetFeatures>(&flushing));

        QTRY_VERIFY_WITH_TIMEOUT(events.contains("idle runner"), 20000);
        QCOMPARE(flushing.getMessagesFailed(), 1ULL);
        QCOMPARE(events.count("<GetFeatures>"), 0);
        QCOMPARE(events.count("idle runner"), 1);
        QCOMPARE(runner->getSuccess(), 1);
        QCOMPARE(runner->getFail(), 0);
    }

    // Failed queries of the runner count once, as failed, not again when they are disposed of.
    void runnerCountsAFailedQueryOnce()
    {
        SimulatedSensor::Fault refuse;
        refuse.kind = SimulatedSensor::FaultKind::Refuse;
        refuse.command = "<GetState>";
        refuse.value = 1;
        sensor->addFault(refuse);
        QVERIFY(schedule<GetState>(runner.get()));
        QVERIFY(schedule<GetBatVoltage>(runner.get()));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("idle runner"), 10000);
        QCOMPARE(runner->getFail(), 1);
        QCOMPARE(runner->getSuccess(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_AppControllerIdle)
#include "tst_appcontrolleridle.moc"
