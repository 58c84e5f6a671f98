#pragma once

#include "Test/TestCase.h"

#include <QList>
#include <QPointer>

#include "Datalayer/Measurement.h"

// Processing load: ten forced activity processing runs of every measurement on the host.
// The runs are requested one after another (the processor controller refuses a second run of a
// measurement while one goes on); the test passes when every run has reported completion.
class TestProcess : public TestCase
{
    Q_OBJECT
public:
    static constexpr int kPasses = 10;
    static constexpr quint16 kActivityProcessor = 1536;

    TestProcess(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcManyProcessings; }

public slots:
    void checkSignalProcessingSuccess(Measurement* measurement);
    void checkResult();

private:
    // Requests the next run of the queue, or evaluates when none is left.
    void requestNext();

    quint16 measurementsProcessStarted = 0;
    quint16 measurementsProcessedSuccess = 0;
    quint16 measurementsProcessedFail = 0;
    QList<QPointer<Measurement>> requests;
    QPointer<Measurement> awaited;
};
