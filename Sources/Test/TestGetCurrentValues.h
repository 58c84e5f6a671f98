#pragma once

#include "Test/TestCase.h"

class Message;

// Sets the sensors up at 1000 Hz with frequency tracks and one gyroscope axis, switches
// sampling on, asks a thousand times for the current values and switches sampling off again.
// Passes when no message of the runner failed.
class TestGetCurrentValues : public TestCase
{
    Q_OBJECT
public:
    static constexpr int kQueriesPerSensor = 1000;

    TestGetCurrentValues(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcCurrentValues; }

public slots:
    void Part2();
    void checkResult();

private:
    bool send(Message* message);
};
