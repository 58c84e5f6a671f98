#pragma once

#include "Test/TestCase.h"

class Message;

// Switches the sensors' communication test on and off, then reads a window of ten flash pages
// a hundred times per sensor, one page further each time. Passes when no message failed.
class TestUploadFlashPages : public TestCase
{
    Q_OBJECT
public:
    static constexpr int kUploadPasses = 100;
    static constexpr int kWindowPages = 10;

    TestUploadFlashPages(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcUploadFlashPages; }

public slots:
    void checkResultPart1();
    void checkResultPart2();
    void Part2();
    void testEnd() override;

private:
    // Queues one message through the runner; false when the runner refused it.
    bool send(Message* message);

    ResultCode resultPart1 = RESULT_FAIL;
    ResultCode resultPart2 = RESULT_FAIL;
};
