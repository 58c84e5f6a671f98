/*
 * Queues kPasses runs of every measurement on the host and hands them to the processor controller
 * one at a time. run() builds the queue and connects each measurement's completion signal once.
 * requestNext() starts the head of the queue and records it as awaited.
 * checkSignalProcessingSuccess() accepts only that measurement's completion and schedules the next
 * request. When the queue is empty, checkResult() compares the counters.
 */
#include "Test/TestProcess.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/TestController.h"
#include "Datalayer/Measurement.h"

#include <QTimer>
#include <QtDebug>

TestProcess::TestProcess(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Enable Recording, Upload 1000 Current Values");
}

bool TestProcess::checkPreconditions()
{
    startLogPreconditions();
    endLogPreconditions();
    return true;
}

void TestProcess::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    const QList<Measurement*> measurements = testController->getMeasurementController()->getMeasurementsOnHost();
    if (measurements.isEmpty()) {
        // Nothing to process means nothing would ever report back.
        failWithReason(QStringLiteral("No measurement on the host to process: the test could never end."));
        return;
    }
    // With three measurements, the queue holds 30 entries in the order m1, m2, m3, m1 and so on.
    // UniqueConnection keeps one connection per measurement across all ten passes.
    for (int pass = 0; pass < kPasses; ++pass) {
        for (Measurement* measurement : measurements) {
            connect(measurement, &Measurement::signalProcessingComplete, this,
                    &TestProcess::checkSignalProcessingSuccess, Qt::UniqueConnection);
            requests << measurement;
        }
    }
    requestNext();
}

void TestProcess::requestNext()
{
    if (hasEnded())
        return;
    while (!requests.isEmpty()) {
        // A queued QPointer turns null if its measurement was deleted. Such an entry still counts
        // as started and is counted as failed.
        Measurement* measurement = requests.takeFirst();
        ++measurementsProcessStarted;
        if (!measurement) {
            log() << "Measurement was removed before its processing." << endLine();
            ++measurementsProcessedFail;
            continue;
        }
        bool inUse = false;
        // If any device's track data is in use, the run is skipped.
        for (quint64 device : measurement->getDeviceSerialsInMeasurement())
            inUse = inUse || measurement->isTrackDataInUse(device);
        if (inUse) {
            // The processor controller would refuse the run, and it would never report back.
            log() << "Processing not started, the data are in use: " << measurement->displayName() << endLine();
            ++measurementsProcessedFail;
            continue;
        }
        // awaited is set before the call, because completion may be signalled during the call
        // itself.
        awaited = measurement;
        testController->getProcessorController()->processMeasurementQml(measurement, kActivityProcessor, false, true,
                                                                        QString());
        // The loop waits here for the completion signal; only an empty queue reaches the
        // evaluation.
        return;
    }
    checkResult();
}

void TestProcess::checkSignalProcessingSuccess(Measurement* measurement)
{
    // Only the completion of the run this test asked for counts.
    if (hasEnded() || !measurement || measurement != awaited)
        return;
    awaited = nullptr;
    qDebug().noquote() << "Measurement processed: " + measurement->displayName();
    ++measurementsProcessedSuccess;
    // Queued: a run may report completion inside the request that started it.
    QTimer::singleShot(0, this, &TestProcess::requestNext);
}

void TestProcess::checkResult()
{
    log() << endLine();
    log() << QString(30, QLatin1Char('=')) << endLine();
    log() << "Signal Processings Started: " << quint64(measurementsProcessStarted) << endLine();
    log() << "Signal Processings Suceeded: " << quint64(measurementsProcessedSuccess) << endLine();
    log() << "Signal Processings Failed: " << quint64(measurementsProcessedFail) << endLine();
    // Unless every started run is counted as succeeded or failed, no verdict is given and the test
    // does not end here.
    if (measurementsProcessStarted != measurementsProcessedSuccess + measurementsProcessedFail)
        return;
    // A single failed or skipped run fails the test.
    overallResult = measurementsProcessedFail == 0 ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}
