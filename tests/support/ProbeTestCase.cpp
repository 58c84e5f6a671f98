/*
 * Runs probe test cases whose run() follows a fixed script chosen by Behaviour. Some pass or fail
 * at once or one event-loop turn later, one never ends, and one refuses its preconditions. The
 * query behaviours schedule firmware queries through the runner and judge its success and fail
 * counts once every answer or failure is in. registerProbeTestCases registers a factory for each
 * enum value under kFirstId plus that value.
 */
#include "ProbeTestCase.h"

#include "Communication/Messages/GetFirmware.h"
#include "Controller/DeviceManager.h"
#include "Controller/TestController.h"

#include <QMetaEnum>
#include <QTimer>

ProbeTestCase::ProbeTestCase(TestController* runner, Behaviour behaviour)
    : TestCase(runner, runner)
    , behaviour(behaviour)
{
    // Two titled parts; PartsProtocol also reaches step 3, which has no title here.
    testParts << QStringLiteral("Part 1: Probe") << QStringLiteral("Part 2: Probe again");
}

void ProbeTestCase::registerProbeTestCases()
{
    const QMetaEnum behaviours = QMetaEnum::fromType<Behaviour>();
    // Walks the enum through its meta object, so each Behaviour value is registered; PassLater,
    // value 1, gets id 902.
    for (int i = 0; i < behaviours.keyCount(); ++i) {
        const auto kind = Behaviour(behaviours.value(i));
        TestController::registerTestCaseForTests(idOf(kind), [kind](TestController* runner) {
            return new ProbeTestCase(runner, kind);
        });
    }
}

QString ProbeTestCase::nameOf(Behaviour behaviour)
{
    // valueToKey gives the enumerator's name, so PassAtOnce becomes "ProbePassAtOnce".
    return QStringLiteral("Probe") + QString::fromLatin1(QMetaEnum::fromType<Behaviour>().valueToKey(behaviour));
}

QString ProbeTestCase::Name() const
{
    return nameOf(behaviour);
}

TestCase::TestType ProbeTestCase::Id() const
{
    return TestType(idOf(behaviour));
}

bool ProbeTestCase::checkPreconditions()
{
    if (behaviour != FailPreconditions)
        return true;
    startLogPreconditions();
    logPreconFailed(QStringLiteral("the probe always refuses."));
    endLogPreconditions();
    return false;
}

void ProbeTestCase::run()
{
    TestCase::run();
    ran = true;
    // Every behaviour starts as running with part 1 started, even NeverEnds, which then stays that
    // way.
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    switch (behaviour) {
    case PassAtOnce:
        logPartSuccess();
        overallResult = RESULT_PASS;
        testEnd();
        break;
    case PassLater:
        // With this as context, the queued call is dropped if the test case is destroyed first.
        QTimer::singleShot(0, this, [this] {
            logPartSuccess();
            overallResult = RESULT_PASS;
            testEnd();
        });
        break;
    case FailPart: {
        // A real signal, so the log can name the sender of the failure.
        auto* trigger = new QTimer(this);
        trigger->setSingleShot(true);
        connect(trigger, &QTimer::timeout, this, qOverload<>(&TestCase::PartFailed));
        trigger->start(0);
        break;
    }
    case NeverEnds:
    case FailPreconditions:
        break;
    case SensorQueries:
        sendQueries();
        break;
    case FailWithQueuedQueries:
        queueQueries(testController->getDeviceManager()->getConnectedDeviceSerials(), kQueuedQueries);
        // Fails right after queuing, so the queries are still scheduled with the runner when the
        // case ends.
        PartFailed();
        break;
    case PartsProtocol:
        logPartSuccess();
        currentTestStep = 2;
        logPartStarted();
        logPartSuccess();
        currentTestStep = 3;
        logPartStarted();
        logPartSuccess();
        overallResult = RESULT_PASS;
        testEnd();
        break;
    }
}

void ProbeTestCase::sendQueries()
{
    DeviceManager* devices = testController->getDeviceManager();
    const QList<quint64> serials = devices->getConnectedDeviceSerials();
    if (serials.isEmpty()) {
        // Started before the sensor was found: go on once it is.
        connect(devices, &DeviceManager::deviceConnected, this, &ProbeTestCase::sendQueries,
                Qt::UniqueConnection);
        return;
    }
    // Dropping the connection keeps a later sensor from queuing a second batch.
    disconnect(devices, &DeviceManager::deviceConnected, this, &ProbeTestCase::sendQueries);
    queueQueries(serials, kQueriesPerSensor);
}

void ProbeTestCase::queueQueries(const QList<quint64>& serials, int count)
{
    for (quint64 serial : serials) {
        for (int i = 0; i < count; ++i) {
            auto* query = new GetFirmware(serial);
            // A query the runner refuses is deleted and not counted, so queriesSent counts only
            // scheduled ones.
            if (!testController->scheduleMessage(query, false)) {
                delete query;
                continue;
            }
            ++queriesSent;
            // Queued: the runner's counts hold this answer by then, whenever the engine
            // connects its own slots.
            connect(query, &Message::messageDone, this, &ProbeTestCase::judgeQueries, Qt::QueuedConnection);
            connect(query, &Message::messageFailed, this, &ProbeTestCase::judgeQueries, Qt::QueuedConnection);
        }
    }
}

void ProbeTestCase::judgeQueries()
{
    // Waits until answers and failures together reach queriesSent; with 2 sensors and 5 queries
    // each, it acts on the tenth.
    if (testController->getSuccess() + testController->getFail() < queriesSent)
        return;
    // Calls that arrive after the result is set return here, so the case ends at most once.
    if (getResult() != RESULT_RUNNING)
        return;
    // Passes only if nothing failed and every query succeeded; with no query sent it fails.
    if (testController->getFail() > 0 || testController->getSuccess() != queriesSent || queriesSent == 0) {
        PartFailed();
        return;
    }
    logPartSuccess();
    log() << "Firmware queries answered: " << quint64(testController->getSuccess()) << endLine();
    overallResult = RESULT_PASS;
    testEnd();
}
