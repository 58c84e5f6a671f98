/*
 * Runs the activity endurance loop as a chain of timer and signal callbacks. run starts Part1,
 * which builds and sets up a measurement and arms timers for a device-state request, the idle
 * check and, optionally, an early stop. checkAllDevicesAreIdle then fails the test, schedules
 * Part2 after the upload delay, or goes straight to nexIteration. Part2 starts the upload and a
 * watchdog, and checkResult checks each reported sensor, calling nexIteration once every expected
 * serial has reported. Every callback first checks hasEnded, so timers and signals that arrive
 * after testEnd do nothing.
 */
#include "Test/TestVESKA.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"

#include <QJsonObject>

namespace {
// A separator line of 30 '=' signs for the log.
QString rule()
{
    return QString(30, QLatin1Char('='));
}
// Base 16 with no prefix or padding, so 255 gives "ff".
QString hex(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

TestVESKA::TestVESKA(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Setup and start recording") << QStringLiteral("Part 2: Upload and check results");
    bool found = false;
    const QJsonObject settings = readTestSettings(&found);
    // Only a settings file that was found overrides the member defaults. In a found file, an
    // absent RecordTime, StopWhileRecording or Iterations reads as 0, because a missing JSON value
    // converts to 0; only SecondsTolerance keeps its default when absent.
    if (found) {
        sRecordTime = quint16(settings.value(QStringLiteral("RecordTime")).toInt());
        sStopWhileRecording = settings.value(QStringLiteral("StopWhileRecording")).toInt() != 0;
        sIterations = settings.value(QStringLiteral("Iterations")).toInt();
        if (settings.contains(QStringLiteral("SecondsTolerance")))
            sSecondsTolerance = settings.value(QStringLiteral("SecondsTolerance")).toInt();
    }
    // The watchdog is armed anew in each Part2 and stopped in nexIteration.
    WaitUploadTimer.setSingleShot(true);
    connect(&WaitUploadTimer, &QTimer::timeout, this, &TestVESKA::uploadDidNotHappen);
}

bool TestVESKA::checkPreconditions()
{
    return checkConnectedDevicePrecondition();
}

void TestVESKA::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    Part1();
}

void TestVESKA::Part1()
{
    if (hasEnded())
        return;
    SetupController* setup = testController->getSetupController();
    // Part1 runs again on every iteration, and a second connect would call the failure slots twice
    // per signal; the flag keeps these connections to one each.
    if (!failureSignalsConnected) {
        connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
        connect(testController->getDeviceManager(), &DeviceManager::deviceDisconnected, this, &TestVESKA::disconnectFail);
        connect(testController->getRecordController(), &RecordController::recordingActionFailed, this,
                qOverload<quint64>(&TestCase::PartFailed));
        failureSignalsConnected = true;
    }
    MeasurementController* measurements = testController->getMeasurementController();
    activeMeasurement = measurements->generateMeasurementOnHost();
    activeMeasurement->setLabel(QStringLiteral("TestVESKA Testcase"));
    activeMeasurement->setMeasurementType(1);
    activeMeasurement->saveToDiskImmediate();
    if (!measurements->addMeasurementOnHostToList(activeMeasurement)) {
        failWithReason(QStringLiteral("The test's activity measurement was not listed: the running edition lists no activity measurements."));
        return;
    }
    testController->getKitsModel()->addAllOnlineKitsToMeasurement(activeMeasurement->getMeasurementID());

    // The start lies the scaled start delay ahead and the stop lies sRecordTime seconds after the
    // start. With scaledMs leaving values unchanged and the defaults, the start is 10 s from now
    // and the stop 40 s from now.
    const QDateTime start = QDateTime::currentDateTime().addMSecs(scaledMs(qint64(sStartDelay) * 1000));
    const QDateTime stop = start.addSecs(sRecordTime);
    activeMeasurement->setStartTime(start);
    activeMeasurement->setStopTime(stop);
    log() << rule() << endLine();
    log() << "Iteration: " << QString::number(sIterations) << endLine();
    log() << rule() << endLine();
    log() << "Test VESKA, measurement start: " << start.toString(Qt::TextDate) << ",stop: "
          << stop.toString(Qt::TextDate) << endLine();
    log() << rule() << endLine();

    // The check reads the raw accelerometer tracks: they must be recorded and kept.
    setup->setupVESKA(activeMeasurement, sWipeDevices, true, true, true, false);
    // Only the first iteration may wipe the sensors; later iterations keep what is on them.
    sWipeDevices = false;
    activeMeasurement->saveToDiskImmediate();

    // Each hip and back sensor of the measurement's activity kits is expected both to be idle
    // after the window and to upload. A serial of 0 means the kit has no such sensor, and kits of
    // other types are skipped. The sets hold each serial only once across iterations.
    for (quint64 kitId : activeMeasurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<VeskaKit*>(activeMeasurement->getKit(kitId));
        if (!kit)
            continue;
        for (quint64 serial : {kit->getHipSerial(), kit->getBpSerial()}) {
            if (serial == 0)
                continue;
            ExpectedUploadSerials.insert(serial);
            ExpectedIdleDevices.insert(serial);
        }
    }
    if (ExpectedIdleDevices.isEmpty() && ExpectedUploadSerials.isEmpty()) {
        // Nothing would ever be uploaded, so the loop could never end.
        failWithReason(QStringLiteral("No online activity kit with a sensor to record: nothing to test."));
        return;
    }

    // These are delays from now in milliseconds, each building on the previous one: end of the
    // recording window, then the state request, then the idle check. With scaledMs unchanged and
    // the defaults (30 s recording, 10 s delays), they come to 40000, 50000 and 60000 ms.
    const qint64 windowEnd = qint64(sRecordTime) * 1000 + scaledMs(qint64(sStartDelay) * 1000);
    const qint64 stateRequest = windowEnd + scaledMs(qint64(sCheckStateDelay) * 1000);
    const qint64 idleCheck = stateRequest + scaledMs(qint64(sStateUpdateDelay) * 1000);
    // Owned by the test, so an ended test leaves no step behind.
    QTimer::singleShot(int(stateRequest), this, [setup]() { setup->requestAllDeviceState(); });
    QTimer::singleShot(int(idleCheck), this, &TestVESKA::checkAllDevicesAreIdle);
    // The early stop falls halfway through the window using integer halving (31 s gives 15 s), the
    // same halving recordedSeconds applies to the expected sample count.
    if (sStopWhileRecording)
        QTimer::singleShot(int((sRecordTime / 2) * 1000 + scaledMs(qint64(sStartDelay) * 1000)), this,
                           &TestVESKA::StopRecording);
}

void TestVESKA::StopRecording()
{
    // activeMeasurement is a QPointer, so a deleted measurement reads as null here and nothing is
    // stopped.
    if (!hasEnded() && activeMeasurement)
        testController->getSetupController()->stopVESKARecording(activeMeasurement);
}

void TestVESKA::checkAllDevicesAreIdle()
{
    if (hasEnded())
        return;
    log() << " current time is: " << QDateTime::currentDateTime().toString(Qt::TextDate)
          << " checking whether all devices are idle after measurement time." << endLine();
    // Iterates a copy because idle serials are removed from the set itself. A sensor the device
    // manager no longer knows gets state -1, is never idle, and so stays in the set and fails the
    // test.
    const QSet<quint64> snapshot = ExpectedIdleDevices;
    for (quint64 serial : snapshot) {
        CorventeDevice* device = testController->getDeviceManager()->getDeviceBySerial(serial);
        const int state = device ? int(device->getState()) : -1;
        log() << "State of device " << hex(serial) << " after record period: " << QString::number(state) << endLine();
        if (state == CorventeDevice::STATE_IDLE)
            ExpectedIdleDevices.remove(serial);
    }
    if (!ExpectedIdleDevices.isEmpty()) {
        overallResult = RESULT_FAIL;
        log() << "Devices not idle after recording period: " << quint64(ExpectedIdleDevices.size()) << endLine();
        testEnd();
        return;
    }
    // Without an upload, the iteration ends here and nexIteration starts the next one at once.
    // sUploadDelay is passed as milliseconds, unlike the other delays, which are seconds.
    if (sDoUpload) {
        log() << "Start Upload in: " << quint64(sUploadDelay) << " ms " << endLine();
        QTimer::singleShot(sUploadDelay, this, &TestVESKA::Part2);
    } else {
        log() << "Skip upload, next iteration. " << endLine();
        nexIteration();
    }
}

void TestVESKA::Part2()
{
    if (hasEnded())
        return;
    currentTestStep = 2;
    logPartStarted();
    UploadController* upload = testController->getUploadController();
    // UniqueConnection keeps a single connection per signal even though Part2 runs on every
    // iteration.
    connect(upload, &UploadController::uploadAborted, this, qOverload<>(&TestCase::PartFailed), Qt::UniqueConnection);
    connect(upload, &UploadController::uploadDone, this, &TestVESKA::checkResult, Qt::UniqueConnection);
    // Times the upload for the log line written in nexIteration.
    measureUploadTime.start();
    upload->uploadVeskaMeasurement(activeMeasurement, true);
    log() << "updload started. " << endLine();
    // Once no iterations remain, the test ends as passed as soon as the upload has been started.
    if (sIterations == 0) {
        overallResult = RESULT_PASS;
        testEnd();
        return;
    }
    // An awaited upload that never reports would otherwise hold the loop for ever.
    WaitUploadTimer.start(scaledMs(kUploadWatchdogMs));
}

qint64 TestVESKA::recordedSeconds() const
{
    // Mirrors the early stop in Part1, which halves the window by integer division.
    return sStopWhileRecording ? sRecordTime / 2 : sRecordTime;
}

// Checks one track of one sensor in three steps: it must be in the sensor's track list, have at
// least `minimum` samples, and lie within the tolerance of recordedSeconds times kActivityRate. As
// a side effect it updates nrOfTracks. With the defaults, 30 s give 1920 expected samples and a 6
// s tolerance of 384, so counts from 1537 to 2303 pass.
bool TestVESKA::checkTrack(quint64 serial, Track::TrackIDs trackId, quint32 minimum)
{
    TrackList* tracks = activeMeasurement ? activeMeasurement->getTrackList(serial) : nullptr;
    nrOfTracks = tracks ? tracks->numberOfTracks() : 0;
    Track* track = tracks && tracks->containsTrack(trackId) ? tracks->getTrackById(quint16(trackId), false) : nullptr;
    const QString label = Track::LabelFromId(trackId);
    const QString id = hex(quint64(trackId));
    if (!track) {
        log() << "track Missing from Tracklist: " << label << "," << id << endLine();
        return false;
    }
    const quint32 actual = track->getNumberOfSamples();
    if (actual < minimum) {
        log() << "track has too little samples:" << label << "," << id << " expected / got: " << quint64(minimum)
              << "/" << quint64(actual) << endLine();
        return false;
    }
    // Not only a floor: the count must match what the sensor was asked to record.
    const qint64 expected = recordedSeconds() * kActivityRate;
    // A negative tolerance counts as 0, and the allowed gap is at least 1, so a tolerance of 0
    // accepts only the exact count.
    const qint64 tolerance = qint64(qMax(0, sSecondsTolerance)) * kActivityRate;
    if (qAbs(qint64(actual) - expected) >= qMax<qint64>(1, tolerance)) {
        log() << "track samples differ from the recording:" << label << "," << id << " expected / got: "
              << quint64(expected) << "/" << quint64(actual) << " Tolerance: " << quint64(tolerance) << endLine();
        return false;
    }
    log() << "track present and complete:" << label << "," << id << " expected / got: " << quint64(expected) << "/"
          << quint64(actual) << endLine();
    return true;
}

// Handles every uploadDone from the upload controller, one call per reported sensor of the active
// measurement.
void TestVESKA::checkResult(qulonglong DeviceSerial, qulonglong MeasurementId)
{
    if (hasEnded())
        return;
    // Uploads of other measurements are none of this test's business.
    if (!activeMeasurement || MeasurementId != activeMeasurement->getMeasurementID())
        return;
    // The serial is removed before its tracks are checked. The iteration moves on only once every
    // expected serial has been removed by a passing report.
    ExpectedUploadSerials.remove(DeviceSerial);
    log() << "Measurement uploaded: " << quint64(MeasurementId) << endLine();
    TrackList* tracks = activeMeasurement->getTrackList(DeviceSerial);
    nrOfTracks = tracks ? tracks->numberOfTracks() : 0;
    log() << endLine();
    log() << rule() << endLine();
    log() << "Device: << " << hex(DeviceSerial) << endLine();
    log() << rule() << endLine();
    log() << "tracks:   " << quint64(nrOfTracks) << endLine();
    log() << rule() << endLine();
    // Each call uses one second of samples as its floor. All three calls run, so each track logs
    // its own outcome even after an earlier one fails.
    const bool x = checkTrack(DeviceSerial, Track::MPU9250_ACC_X_RAW, kActivityRate);
    const bool y = checkTrack(DeviceSerial, Track::MPU9250_ACC_Y_RAW, kActivityRate);
    const bool z = checkTrack(DeviceSerial, Track::MPU9250_ACC_Z_RAW, kActivityRate);
    log() << rule() << endLine();
    log() << endLine();
    log() << "=Messages:====================" << endLine();
    log() << "success  = " << quint64(qMax(0, testController->getSuccess())) << endLine();
    log() << "fail     = " << quint64(qMax(0, testController->getFail())) << endLine();
    log() << "tAverage = " << quint64(qMax(0, testController->getTAverage())) << endLine();
    log() << "kB/s Average = " << quint64(qMax(0, testController->getKbpsAverage())) << endLine();
    // A passing sensor only waits for the others, while a failing sensor ends the whole test.
    if (x && y && z) {
        overallResult = RESULT_PASS;
        if (ExpectedUploadSerials.isEmpty())
            nexIteration();
        return;
    }
    overallResult = RESULT_FAIL;
    testEnd();
}

void TestVESKA::nexIteration()
{
    // Stopping the watchdog here keeps it from firing during the next iteration's recording and
    // idle wait.
    WaitUploadTimer.stop();
    // The count is tested before it drops: a value of 0 or less ends the test, and any positive
    // value starts another Part1.
    const qint32 before = sIterations--;
    if (before <= 0) {
        testEnd();
        return;
    }
    if (sDoUpload) {
        log() << endLine();
        log() << rule() << endLine();
        // A timer that was never started logs 0.
        log() << "Upload took " << quint64(measureUploadTime.isValid() ? measureUploadTime.elapsed() : 0) << " ms ." << endLine();
        log() << rule() << endLine();
        log() << endLine();
    }
    Part1();
}

// A disconnect of any device, not only an expected one, fails the test.
void TestVESKA::disconnectFail(qulonglong DeviceSerial)
{
    if (hasEnded())
        return;
    log() << rule() << endLine();
    log() << "Device: << " << hex(DeviceSerial) << " Disconnected, Test Failed!" << endLine();
    log() << rule() << endLine();
    overallResult = RESULT_FAIL;
    testEnd();
}

// Fails the test whatever measurement the abort belongs to.
void TestVESKA::uploadAborted(qulonglong serial, qulonglong measurementId)
{
    Q_UNUSED(measurementId)
    if (hasEnded())
        return;
    log() << endLine();
    log() << rule() << endLine();
    log() << "Upload was aborted for device" << hex(serial) << endLine();
    log() << rule() << endLine();
    overallResult = RESULT_FAIL;
    testEnd();
}

// Runs when the watchdog expires. It lists the serials still awaited, in decimal, unlike the hex
// used in other log lines.
void TestVESKA::uploadDidNotHappen()
{
    if (hasEnded())
        return;
    log() << endLine();
    log() << rule() << endLine();
    log() << "Not all expected uploads took place in the given time" << endLine();
    log() << "Uploads still expected: " << endLine();
    QString awaited;
    for (quint64 serial : qAsConst(ExpectedUploadSerials))
        awaited += QString::number(serial) + QStringLiteral("      ");
    log() << awaited << endLine();
    log() << rule() << endLine();
    overallResult = RESULT_FAIL;
    testEnd();
}
