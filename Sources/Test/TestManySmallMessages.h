#pragma once

#include "Test/TestCase.h"

// Ten thousand firmware queries per sensor through the runner; passes when none failed.
class TestManySmallMessages : public TestCase
{
    Q_OBJECT
public:
    static constexpr int kQueriesPerSensor = 10000;

    TestManySmallMessages(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcManySmallMessages; }
    void testEnd() override;

    void Part1();

public slots:
    void checkResultPart1();

private:
    ResultCode resultPart1 = RESULT_FAIL;
    bool refreshSwitchedOff = false;
};
