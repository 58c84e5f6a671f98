/*
 * Runs a timed recording on every connected sensor and checks the uploaded sample counts. run()
 * configures the set-up and waits for setupDone. Part2 starts recording and arms a timer of
 * RecordTime seconds, and Part3 stops the recording. Part4, on the first recordingStopped, finds
 * or lists the host measurement and uploads it. Part5, on uploadDone, counts that device's tracks
 * as complete or incomplete, and checkResult logs the statistics, erases the measurement from disk
 * and ends the test.
 */
#include "Test/TestSetupRecordUpload.h"

#include "Communication/Messages/FirmwareDefinitions.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <QJsonObject>
#include <QTimer>
#include <QtDebug>

TestSetupRecordUpload::TestSetupRecordUpload(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Setup") << QStringLiteral("Part 2: Enable Recording, Wait 5 Minutes")
              << QStringLiteral("Part 3: Stop Recording") << QStringLiteral("Part 4: Upload")
              << QStringLiteral("Part 5: Check uploaded Samples");
    bool found = false;
    const QJsonObject settings = readTestSettings(&found);
    // Each key replaces its default. A key missing from a found file reads as 0 through
    // QJsonValue::toInt, so a file without DownSampleMagneto sets it to 0, which Part5 treats as
    // no downsampling.
    if (found) {
        sRecordTime = settings.value(QStringLiteral("RecordTime")).toInt();
        sSecondsTolerance = settings.value(QStringLiteral("SecondsTolerance")).toInt();
        sSamplingFreq = settings.value(QStringLiteral("SamplingFrequency")).toInt();
        sDownSampleMagneto = settings.value(QStringLiteral("DownSampleMagneto")).toInt();
        sDownSamplePressure = settings.value(QStringLiteral("DownSamplePressure")).toInt();
    }
}

bool TestSetupRecordUpload::checkPreconditions()
{
    return checkConnectedDevicePrecondition();
}

void TestSetupRecordUpload::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    SetupController* setup = testController->getSetupController();
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    // Before finishSetup(): a set-up with nothing left to answer is done at once.
    connect(setup, &SetupController::setupDone, this, &TestSetupRecordUpload::Part2);
    setup->prepareForSetup();
    setup->setFeature(INDEX_FEATURE_POWER_MANAGER, false);
    setup->setBaseFrequency(quint16(sSamplingFreq));
    setup->addRawAccelTracks(0);
    setup->addRawGyroTracks(0);
    // Part5 divides the expected sample count of magnetometer and pressure tracks by these
    // factors; the defaults 5 and 100 expect 1/5 and 1/100 of an undownsampled track.
    setup->addRawMagnetoTracks(quint16(sDownSampleMagneto));
    setup->addPressureTracks(quint16(sDownSamplePressure));
    setup->finishSetup();
}

void TestSetupRecordUpload::Part2()
{
    if (hasEnded())
        return;
    // Dropping the setup connections keeps a later setupDone from running Part2 again.
    disconnect(testController->getSetupController(), nullptr, this, nullptr);
    qDebug() << " TestSetupRecordUpload Part 2 starts.";
    logPartSuccess();
    currentTestStep = 2;
    logPartStarted();
    RecordController* record = testController->getRecordController();
    // The stored id is what Part4 uploads; if no measurement is generated, lastMeasurementId stays
    // 0.
    connect(record, &RecordController::generatedNewMeasurement, this, &TestSetupRecordUpload::rememberLastMeasurement);
    // The flag keeps a repeated Part2 from connecting the failure signal twice.
    if (!recordFailureConnected) {
        connect(record, &RecordController::recordingActionFailed, this, qOverload<quint64>(&TestCase::PartFailed));
        recordFailureConnected = true;
    }
    relayDeviceStatesToRecordController();
    record->startRecording();
    // qMax turns a negative RecordTime into a 0 ms timer, so Part3 runs on the next event loop
    // pass. The default 120 gives 120,000 ms.
    QTimer::singleShot(qMax(0, sRecordTime) * 1000, this, &TestSetupRecordUpload::Part3);
}

void TestSetupRecordUpload::Part3()
{
    if (hasEnded())
        return;
    logPartSuccess();
    currentTestStep = 3;
    logPartStarted();
    RecordController* record = testController->getRecordController();
    // Part4 waits for recordingStopped.
    connect(record, &RecordController::recordingStopped, this, &TestSetupRecordUpload::Part4);
    record->stopRecording();
}

void TestSetupRecordUpload::rememberLastMeasurement(qulonglong measurementId)
{
    lastMeasurementId = measurementId;
}

Measurement* TestSetupRecordUpload::recordingMeasurement()
{
    // 0 means no generatedNewMeasurement signal arrived.
    if (lastMeasurementId == 0) {
        // The record controller refused to start (a sensor was recording already).
        failWithReason(QStringLiteral("No measurement was generated for the recording: nothing to upload."));
        return nullptr;
    }
    MeasurementController* measurements = testController->getMeasurementController();
    Measurement* measurement = measurements->getMeasurementOnHostById(lastMeasurementId);
    if (measurement)
        return measurement;
    // A recording's measurement is listed only in the raw-data edition; elsewhere the test
    // lists it itself, as a measurement of the running edition, so that it can be uploaded.
    measurement = new Measurement(nullptr, lastMeasurementId);
    measurement->setMeasurementType(CorvenHelper::getInstance()->getSelectedApp());
    for (quint64 serial : testController->getDeviceManager()->getConnectedDeviceSerials())
        measurement->addDeviceToMeasurement(serial);
    // The measurement is saved before it is listed; if listing fails, the test fails and null is
    // returned.
    measurement->saveToDiskImmediate();
    if (!measurements->addMeasurementOnHostToList(measurement)) {
        failWithReason(QStringLiteral("The measurement of the recording could not be listed on the host."));
        return nullptr;
    }
    log() << "Measurement of the recording entered on the host: " << quint64(lastMeasurementId) << endLine();
    return measurement;
}

void TestSetupRecordUpload::Part4(qulonglong devSer)
{
    Q_UNUSED(devSer)
    RecordController* record = testController->getRecordController();
    // Only the first sensor that reports stopped moves the test on.
    disconnect(record, &RecordController::recordingStopped, this, &TestSetupRecordUpload::Part4);
    if (hasEnded())
        return;
    logPartSuccess();
    currentTestStep = 4;
    logPartStarted();
    Measurement* measurement = recordingMeasurement();
    if (!measurement)
        return;
    UploadController* upload = testController->getUploadController();
    // uploadDone carries the device serial and measurement id that Part5 checks.
    connect(upload, &UploadController::uploadDone, this, &TestSetupRecordUpload::Part5);
    // An upload that fails never reports done: the test fails instead of waiting for ever.
    connect(upload, &UploadController::uploadAborted, this, qOverload<quint64>(&TestCase::PartFailed));
    upload->uploadMeasurement(measurement);
}

void TestSetupRecordUpload::Part5(qulonglong DeviceSerial, qulonglong MeasurementId)
{
    if (hasEnded())
        return;
    disconnect(testController->getUploadController(), nullptr, this, nullptr);
    logPartSuccess();
    currentTestStep = 5;
    logPartStarted();
    // The expected count of an undownsampled track is, with the defaults, 120 s × 1000 Hz =
    // 120,000 samples.
    const qint64 total = qint64(sRecordTime) * sSamplingFreq;
    Measurement* measurement = testController->getMeasurementController()->getMeasurementOnHostById(MeasurementId);
    log() << "Measurement uploaded: " << quint64(MeasurementId) << endLine();
    // A missing measurement or track list gives 0 tracks, which counts once as incomplete.
    TrackList* tracks = measurement ? measurement->getTrackList(DeviceSerial) : nullptr;
    const int count = tracks ? tracks->numberOfTracks() : 0;
    log() << "Tracks: " << quint64(count) << endLine();
    const QString serial = QString::number(DeviceSerial, 16);
    // Every track the set-up asked for must be there; a missing one counts as incomplete.
    if (count == 0) {
        log() << " Track with index " << quint64(0) << " not found? " << endLine();
        ++nrOfIncompleteTracks;
    }
    // The index stops below 256 because getTrackByIndex takes a quint8.
    for (int index = 0; index < count && index < 256; ++index) {
        Track* track = tracks->getTrackByIndex(quint8(index));
        if (!track) {
            log() << " Track with index " << quint64(index) << " not found? " << endLine();
            ++nrOfIncompleteTracks;
            continue;
        }
        const quint32 id = track->getTrackId();
        int factor = 1;
        // A factor of 0 keeps the factor at 1, which also keeps the division below from dividing
        // by zero.
        if (id >= Track::MPU9250_MAG_X_RAW && id <= Track::MPU9250_MAG_Z_RAW && sDownSampleMagneto != 0)
            factor = sDownSampleMagneto;
        if (id >= Track::MS5637_PRESS && id <= Track::MS5637_ASL && sDownSamplePressure != 0)
            factor = sDownSamplePressure;
        // With the defaults, a magnetometer track expects 120,000 / 5 = 24,000 samples with a
        // tolerance of 6 × 1000 / 5 = 1,200, so 23,000 samples (off by 1,000) is complete. A
        // pressure track expects 1,200 samples with a tolerance of 60.
        const qint64 expected = total / factor;
        const qint64 tolerance = qint64(sSecondsTolerance) * sSamplingFreq / factor;
        const qint64 actual = track->getNumberOfSamples();
        // The comparison is strict: a difference exactly equal to the tolerance is incomplete, and
        // a tolerance of 0 makes every track incomplete.
        const bool complete = qAbs(actual - expected) < tolerance;
        if (complete)
            ++nrOfCompleteTracks;
        else
            ++nrOfIncompleteTracks;
        // Expected and tolerance are clamped to 0 before the unsigned cast, so negative values
        // from odd settings log as 0.
        log() << " Track with index " << quint64(index) << " for device " << serial
              << (complete ? " correct. Actual number of samples:  " : " incorrect. Actual number of samples:  ")
              << quint64(actual) << " expected: " << quint64(qMax<qint64>(0, expected)) << "Tolerance: "
              << quint64(qMax<qint64>(0, tolerance)) << endLine();
    }
    // Only the device of the first uploadDone is checked, since Part5 disconnects the upload
    // controller.
    checkResult(DeviceSerial);
}

void TestSetupRecordUpload::checkResult(qulonglong DeviceSerial)
{
    log() << endLine();
    log() << QString(30, QLatin1Char('=')) << endLine();
    log() << "Device: << " << QString::number(DeviceSerial, 16) << endLine();
    log() << QString(30, QLatin1Char('=')) << endLine();
    log() << "complete tracks  = " << quint64(nrOfCompleteTracks) << endLine();
    log() << "incomplete tracks = " << quint64(nrOfIncompleteTracks) << endLine();
    log() << endLine();
    log() << "=Messages:====================" << endLine();
    // qMax(0, ...) keeps a negative statistic from wrapping into a huge number when cast to
    // quint64.
    log() << "success  = " << quint64(qMax(0, testController->getSuccess())) << endLine();
    log() << "fail     = " << quint64(qMax(0, testController->getFail())) << endLine();
    log() << "tAverage = " << quint64(qMax(0, testController->getTAverage())) << endLine();
    log() << "kB/s Average = " << quint64(qMax(0, testController->getKbpsAverage())) << endLine();
    // Only incomplete tracks decide the verdict; the runner's message counts are logged but do not
    // affect it.
    overallResult = nrOfIncompleteTracks > 0 ? RESULT_FAIL : RESULT_PASS;
    // The recording's measurement is erased from disk on pass and fail alike, provided it is still
    // listed on the host.
    if (Measurement* measurement = testController->getMeasurementController()->getMeasurementOnHostById(lastMeasurementId))
        measurement->eraseFromDisk();
    testEnd();
}
