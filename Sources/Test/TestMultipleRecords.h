#pragma once

#include "Test/TestCase.h"

// One sensor: set-up, a recording start, a state query, then a second recording start that
// the sensor must refuse and a firmware query that it must answer.
class TestMultipleRecords : public TestCase
{
    Q_OBJECT
public:
    TestMultipleRecords(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcTestMultipleRecords; }

public slots:
    void Part2();
    void Part3();
    void Part4(quint64 deviceSerial);
    void CheckPart4();
    void Part5();
    void Part6();
    void FinalPart();

private:
    // The first connected sensor; 0 (and the test failed with a log line) when none is left.
    quint64 firstSensorOrFail();
    void disconnectSetup();
};
