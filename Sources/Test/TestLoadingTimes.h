#pragma once

#include "Test/TestCase.h"

// File input and output benchmark: ten million samples written to and read back from
// "testIOPerformance.dat" in the data folder as a streamed map, as two streamed lists and as
// raw 12-byte records; every duration is logged in milliseconds. Blocks the main thread.
class TestLoadingTimes : public TestCase
{
    Q_OBJECT
public:
    static constexpr qint64 kSamples = 10000000;
    static constexpr int kRecordSize = 12;

    TestLoadingTimes(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcLoadingTimes; }

    static QString benchmarkFilePath();

public slots:
    void checkResult();

private:
    bool ioFailed = false;
};
