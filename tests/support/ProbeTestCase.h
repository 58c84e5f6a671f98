#pragma once

#include "Test/TestCase.h"

#include <QString>

class TestController;

// Test cases with a known outcome, for the runner's own tests. Their ids lie outside the
// program's test ids; registerProbeTestCases() makes every runner of the process know them.
class ProbeTestCase : public TestCase
{
    Q_OBJECT
public:
    enum Behaviour {
        PassAtOnce,        // ends inside run() with RESULT_PASS
        PassLater,         // ends one event-loop turn after run()
        FailPart,          // part 1 fails one event-loop turn after run()
        NeverEnds,         // announces itself and then waits for ever
        FailPreconditions, // its precondition check fails
        SensorQueries,     // asks each connected sensor for its firmware through the runner
        PartsProtocol,     // walks through two titled parts and one untitled part, then passes
        FailWithQueuedQueries // queues kQueuedQueries firmware queries per sensor, fails at once
    };
    Q_ENUM(Behaviour)

    static constexpr quint64 kFirstId = 901;
    static constexpr int kQueriesPerSensor = 5;
    static constexpr int kQueuedQueries = 50;

    ProbeTestCase(TestController* runner, Behaviour behaviour);

    // The probe of each behaviour under the id kFirstId + behaviour.
    static void registerProbeTestCases();
    static quint64 idOf(Behaviour behaviour) { return kFirstId + quint64(behaviour); }
    static QString nameOf(Behaviour behaviour);

    bool checkPreconditions() override;
    void run() override;
    QString Name() const override;
    TestType Id() const override;

    bool ranBody() const { return ran; }

private:
    void sendQueries();
    // Queues `count` firmware queries to each connected sensor through the runner.
    void queueQueries(const QList<quint64>& serials, int count);
    void judgeQueries();

    Behaviour behaviour;
    bool ran = false;
    int queriesSent = 0;
};
