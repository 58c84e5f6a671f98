/*
 * Drives the record controller over a bench of simulated sensors: each case builds the bench with
 * the sensors it needs, which connects them, sets up the tracks to record and clears the commands
 * seen so far, then calls startRecording or stopRecording and compares what each sensor received.
 * Results are checked through the device manager's states, the controller's signals, the sensors
 * themselves and the measurement stored on disk. init prepares a fresh session before each case
 * and cleanup drops the bench, so no case sees another's sensors.
 */
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "NotificationHub.h"
#include "SetupBench.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using Tokens = QList<QByteArray>;

constexpr quint64 kFirst = Q_UINT64_C(0x00C0FFEE000000E1);
constexpr quint64 kSecond = Q_UINT64_C(0x00C0FFEE000000E2);
// The tokens the state queries send, expected at the end of each sensor's list after a start or
// stop.
const Tokens kStateQueries = stateQueryTokens();
} // namespace

// Plain recordings on every connected sensor: started with a new measurement id, refused
// while a sensor records, stopped; failures reported per sensor.
class tst_RecordController : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SetupBench> bench;

    // Must run before any record call in a case; afterwards each sensor's token list holds only
    // what the case itself caused.
    void build(const QList<quint64>& serials)
    {
        bench = std::make_unique<SetupBench>(serials, QStringLiteral("190101120000M1QE"));
        QVERIFY(bench->connectAll());
        // Tracks to record.
        bench->setup->addRawAccelTracks(1);
        // Waits for every set-up reply first, so no set-up command arrives after clearCommands and
        // appears in a case's tokens.
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        bench->clearCommands();
    }

    CorventeDevice::DeviceState recordState(quint64 serial)
    {
        return bench->host->manager->getDeviceBySerial(serial)->getState();
    }

private slots:
    void init()
    {
        QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), CorvenHelper::MERKA));
    }

    void cleanup() { bench.reset(); }

    void recordRefuseStop()
    {
        build({kFirst, kSecond});
        QSignalSpy generated(bench->record, &RecordController::generatedNewMeasurement);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressRecord);

        bench->record->startRecording();
        QCOMPARE(generated.count(), 1);
        // The new measurement id is the signal's first argument and must match what the controller
        // reports as its last one.
        const quint64 id = generated.at(0).at(0).toULongLong();
        QCOMPARE(bench->record->getLastMeasurementId(), id);
        for (quint64 serial : {kFirst, kSecond})
            QTRY_COMPARE_WITH_TIMEOUT(recordState(serial), CorventeDevice::STATE_RUNNING, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        for (const auto& s : bench->sensors) {
            QVERIFY(s->sensor.isRecording());
            QCOMPARE(s->sensor.measurementId(), id);
            // The order matters: the measurement id is set before the feature command, and the
            // state queries come last.
            QCOMPARE(s->tokens(), Tokens({"<SetMeasID>", "<SetFeature>"}) + kStateQueries);
            QCOMPARE(s->payloadsOf("<SetFeature>"), Tokens{QByteArray("\x06\x01")});
        }
        Measurement* measurement = bench->host->measurements->getMeasurementOnHostById(id);
        QVERIFY(measurement);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement().size(), 2);
        // A separate Measurement with the same id reads the file back, showing the two serials
        // reached the disk and not only memory.
        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        QCOMPARE(stored.getDeviceSerialsInMeasurement().size(), 2);

        // Refused while a sensor records: nothing is sent and no measurement is made.
        bench->clearCommands();
        progress.clear();
        // generated stays at one and exactly one progress message with -1 is emitted, so the
        // refusal creates no measurement.
        bench->record->startRecording();
        QCOMPARE(generated.count(), 1);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toString(),
                 QStringLiteral("A connected sensor is already recording, please stop it first."));
        QCOMPARE(progress.at(0).at(1).toDouble(), -1.0);

        // Stopping drops what was still queued for a sensor; the states are asked for later.
        bench->record->updateDevicesState();
        bench->record->stopRecording();
        for (quint64 serial : {kFirst, kSecond})
            QTRY_COMPARE_WITH_TIMEOUT(recordState(serial), CorventeDevice::STATE_IDLE, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        for (const auto& s : bench->sensors) {
            QVERIFY(!s->sensor.isRecording());
            // The length 2 keeps the trailing zero byte, which the literal would otherwise end at,
            // leaving one byte.
            QCOMPARE(s->payloadsOf("<SetFeature>"), Tokens{QByteArray("\x06\x00", 2)});
            // Stopping sends no new measurement id, only the feature command followed by the state
            // queries.
            QCOMPARE(s->tokens(), Tokens{"<SetFeature>"} + kStateQueries);
        }
    }

    // A sensor that refuses to start is reported by its serial only.
    void refusalIsReportedPerSensor()
    {
        build({kFirst, kSecond});
        SimulatedSensor::Fault lowBattery;
        lowBattery.kind = SimulatedSensor::FaultKind::Refuse;
        lowBattery.command = "<SetFeature>";
        lowBattery.value = SimulatedSensor::ERROR_LOW_BATTERY;
        bench->at(1).sensor.addFault(lowBattery);
        QSignalSpy failed(bench->record, &RecordController::recordingActionFailed);

        bench->record->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        // Every failure names the second sensor only, while the first sensor's start still goes
        // through.
        for (const QList<QVariant>& call : qAsConst(failed))
            QCOMPARE(call.at(0).toULongLong(), kSecond);
        QVERIFY(bench->at(0).sensor.isRecording());
        QVERIFY(!bench->at(1).sensor.isRecording());
    }

    void withoutSensorsAnEmptyMeasurementIsStored()
    {
        // With no sensors connected, startRecording still makes and stores a measurement, whose
        // serial list is empty.
        build({});
        QSignalSpy generated(bench->record, &RecordController::generatedNewMeasurement);
        bench->record->startRecording();
        QCOMPARE(generated.count(), 1);
        Measurement stored(nullptr, generated.at(0).at(0).toULongLong());
        QVERIFY(stored.loadSelfFromDisk());
        QVERIFY(stored.getDeviceSerialsInMeasurement().isEmpty());
    }
};

QTEST_MAIN(tst_RecordController)
#include "tst_recordcontroller.moc"
