#include "Communication/LinkTiming.h"
#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetIsCharging.h"
#include "Communication/Messages/GetState.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// The command engine against a simulated sensor on a pseudo-terminal: queue order across
// controllers, resends, disposal and the idle signal.
class tst_AppController : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SimulatedSensorPty> pty;
    std::unique_ptr<SensorHost> host;
    std::vector<std::unique_ptr<AppController>> controllers;
    // Requests as the sensor receives them and answers as the controllers take them, in order.
    QStringList events;

    static quint64 serial() { return SimulatedSensor::kDefaultSerial; }

    AppController* controller(int index)
    {
        while (int(controllers.size()) <= index)
            controllers.push_back(std::make_unique<AppController>(host->manager, nullptr));
        return controllers[size_t(index)].get();
    }

    // Queues the message and logs its answer as "done <token>".
    template <class Query>
    Query* schedule(AppController* owner, bool flush = false)
    {
        auto* query = new Query(serial());
        connect(query, &Message::messageDone, this,
                [this, query] { events << QStringLiteral("done ") + query->getCommandToken(); });
        if (!owner->scheduleMessage(query, flush)) {
            delete query;
            return nullptr;
        }
        return query;
    }

    void silence(const QByteArray& command, int times = -1)
    {
        SimulatedSensor::Fault fault;
        fault.kind = SimulatedSensor::FaultKind::Silence;
        fault.command = command;
        fault.times = times;
        sensor->addFault(fault);
    }

    int received(const QString& token) const { return events.count(token); }

private slots:
    void init()
    {
        // Retries 900 ms apart: no resend but the ones a test provokes.
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        sensor = std::make_unique<SimulatedSensor>();
        pty = std::make_unique<SimulatedSensorPty>(sensor.get());
        connect(sensor.get(), &SimulatedSensor::commandReceived, this,
                [this](int, quint8, const QByteArray& token) { events << QString::fromLatin1(token); });
        SensorHost::listSensorPorts({pty->slavePath()});
        host = std::make_unique<SensorHost>();
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);
        events.clear();
    }

    void cleanup()
    {
        controllers.clear();
        host.reset();
        pty.reset();
        sensor.reset();
    }

    // Controllers share one queue per device: requests go out in the order scheduled, each
    // after the answer to the one before, and idle follows the last answer for every owner.
    void requestsGoOutInScheduledOrderAcrossControllers()
    {
        AppController* setup = controller(0);
        AppController* record = controller(1);
        QSignalSpy setupIdle(setup, &AppController::isIdle);
        QSignalSpy recordIdle(record, &AppController::isIdle);
        QVERIFY(schedule<GetState>(setup));
        QVERIFY(schedule<GetBatVoltage>(record));
        QVERIFY(schedule<GetFeatures>(setup));
        QTRY_COMPARE_WITH_TIMEOUT(setupIdle.count(), 1, 10000);
        QCOMPARE(events, QStringList({"<GetState>", "done <GetState>", "<GetBatVoltage>",
                                      "done <GetBatVoltage>", "<GetFeatures>", "done <GetFeatures>"}));
        QCOMPARE(recordIdle.count(), 1);
        QCOMPARE(setupIdle.count(), 1);
        QCOMPARE(setup->getMessagesDone(), 2ULL);
        QCOMPARE(record->getMessagesDone(), 1ULL);
    }

    // Five controllers tick; the due resend goes out once and the message stays with its owner,
    // which handles the answer and reports idle.
    void dueRetryIsSentOnceAndKeepsItsOwner()
    {
        for (int i = 0; i < 5; ++i)
            controller(i);
        AppController* owner = controller(2);
        QList<std::shared_ptr<QSignalSpy>> idle;
        for (const auto& c : controllers)
            idle << std::make_shared<QSignalSpy>(c.get(), &AppController::isIdle);
        silence("<GetState>", 1);
        QVERIFY(schedule<GetState>(owner));
        QTRY_COMPARE_WITH_TIMEOUT(received("done <GetState>"), 1, 10000);
        QCOMPARE(received("<GetState>"), 2);
        QCOMPARE(owner->getMessagesTimedOut(), 1ULL);
        QTRY_COMPARE(idle.at(2)->count(), 1);
        for (int i : {0, 1, 3, 4})
            QCOMPARE(idle.at(i)->count(), 0);
    }

    // A device that goes away takes its pending and queued messages with it.
    void disconnectDisposesEveryMessageOfTheDevice()
    {
        AppController* owner = controller(0);
        SimulatedSensor::Fault late;
        late.kind = SimulatedSensor::FaultKind::Delay;
        late.command = "<GetState>";
        late.value = 20000;
        sensor->addFault(late);
        QList<Message*> messages{schedule<GetState>(owner), schedule<GetBatVoltage>(owner),
                                 schedule<GetFeatures>(owner), schedule<GetIsCharging>(owner)};
        QVERIFY(!messages.contains(nullptr));
        QList<std::shared_ptr<QSignalSpy>> aborted;
        for (Message* message : qAsConst(messages))
            aborted << std::make_shared<QSignalSpy>(message, &Message::messageAborted);
        QTRY_VERIFY_WITH_TIMEOUT(received("<GetState>") >= 1, 10000);

        pty->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!host->manager->getDeviceOnline(serial()), 10000);
        for (const auto& spy : qAsConst(aborted))
            QCOMPARE(spy->count(), 1);
        // The pending one reports to its controller too; the queued ones were never sent.
        QCOMPARE(owner->getMessagesAborted(), 1ULL);
        QCOMPARE(owner->getMessagesDone(), 0ULL);
        // Offline: refused and left with the caller.
        GetState refused(serial());
        QVERIFY(!owner->scheduleMessage(&refused, false));
    }

    // Scheduling with flush drops what the device had queued and pending; the dropped request
    // goes away with its retry timer, so it neither goes out again nor reports later.
    void flushDropsQueuedAndPendingMessages()
    {
        AppController* owner = controller(0);
        silence("<GetState>");
        const QPointer<GetState> pending = schedule<GetState>(owner);
        const QPointer<GetFeatures> queued = schedule<GetFeatures>(owner);
        QTRY_VERIFY_WITH_TIMEOUT(received("<GetState>") >= 1, 10000);

        QVERIFY(schedule<GetBatVoltage>(owner, true));
        QTRY_COMPARE_WITH_TIMEOUT(received("done <GetBatVoltage>"), 1, 10000);
        QTRY_VERIFY(pending.isNull() && queued.isNull());
        QCOMPARE(received("<GetFeatures>"), 0);
        QCOMPARE(owner->getMessagesFailed(), 0ULL);
    }

    // A request that is never answered fails after its last retry and leaves at once: the
    // device's next request goes out and idle follows.
    void failedRequestLeavesAndIdleFollows()
    {
        LinkTiming::setTimeScaleForTests(0.05); // twenty tries in three seconds
        AppController* owner = controller(0);
        QSignalSpy idle(owner, &AppController::isIdle);
        silence("<GetState>");
        QVERIFY(schedule<GetState>(owner));
        QVERIFY(schedule<GetBatVoltage>(owner));
        QTRY_COMPARE_WITH_TIMEOUT(received("done <GetBatVoltage>"), 1, 20000);
        QCOMPARE(owner->getMessagesFailed(), 1ULL);
        QCOMPARE(owner->getMessagesAborted(), 1ULL);
        QCOMPARE(received("<GetState>"), 20);
        QTRY_COMPARE(idle.count(), 1);

        // Alone in the queue, a failing request still ends in idle.
        QVERIFY(schedule<GetState>(owner));
        QTRY_COMPARE_WITH_TIMEOUT(idle.count(), 2, 20000);
        QCOMPARE(owner->getMessagesFailed(), 2ULL);
    }
};

QTEST_MAIN(tst_AppController)
#include "tst_appcontroller.moc"
