#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Communication/InterfaceManagerPC.h"
#include "ProbeProcessor.h"
#include "SetupBench.h"
#include "SensorHost.h"
#include "WorkGate.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QtConcurrent>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr quint64 kSerial = SimulatedSensor::kDefaultSerial;
const QString kFirmware = QStringLiteral("190101120000M1QE");

// Runs every calibration request with a probe that stores a calibration record for each
// device, as the calibration processor does.
class CalibratingProcessorController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;
    QList<int> requested;
    // When given, calibration runs wait there before they process.
    std::shared_ptr<Gate> calibrationGate;
    // Calibration runs fail at their start.
    bool calibrationFails = false;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        requested << int(id);
        auto* probe = new ProbeProcessor;
        if (calibrationGate && id == KMagnetoCalibrationProcessor)
            probe->onStart = [gate = calibrationGate](ProbeProcessor*) { gate->pass(); };
        if (calibrationFails && id == KMagnetoCalibrationProcessor) {
            probe->onStart = [](ProbeProcessor* processor) {
                emit processor->processingTaskFailed(processor, QStringLiteral("no fit"));
            };
        }
        probe->onDevice = [](ProbeProcessor* processor, quint64 device) {
            calibrationMatrixElipsoid fit{};
            CalibrationDataMatrix record(processor->measurement()->getMeasurementID(), device, fit);
            record.saveToDiskImmediate();
        };
        return probe;
    }
};
} // namespace

// The magnetometer calibration sequence against a simulated sensor on a pseudo-terminal:
// recording, unplugging, turning, plugging in, upload, processing and clean-up.
class tst_MagCalibration : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SetupBench> bench;
    std::unique_ptr<UploadController> uploads;
    std::unique_ptr<CalibratingProcessorController> processors;

    SimulatedSensor& sensor() { return bench->at(0).sensor; }
    CorventeDevice* device() { return bench->host->manager->getDeviceBySerial(kSerial); }

    void build()
    {
        bench = std::make_unique<SetupBench>(QList<quint64>{kSerial}, kFirmware);
        uploads = std::make_unique<UploadController>(bench->host->manager, bench->host->measurements,
                                                     bench->record, nullptr);
        processors = std::make_unique<CalibratingProcessorController>(bench->host->measurements);
        bench->setup->setUploadController(uploads.get());
        bench->setup->setProcessorController(processors.get());
    }

    // The operator unplugs the recording sensor, turns it and plugs it in again; the calibration
    // then stops its recording.
    void turnSensor(const QSignalSpy& steps)
    {
        sensor().runSamples(50);
        bench->at(0).pty.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 3, 10000);
        sensor().runSamples(300);
        QVERIFY(bench->at(0).pty.plug());
        SensorHost::listSensorPorts({bench->at(0).pty.slavePath()});
        bench->host->links->scanUSB();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 4, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!sensor().isRecording(), 10000);
    }

private slots:
    void init() { QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), 0)); }
    void cleanup()
    {
        processors.reset();
        uploads.reset();
        bench.reset();
    }

    void fullRun_data()
    {
        QTest::addColumn<bool>("recordStuck");
        QTest::newRow("the temporary measurement goes") << false;
        // A directory where the record is: it cannot be erased, as in a read-only session.
        QTest::newRow("its record cannot be erased") << true;
    }

    void fullRun()
    {
        QFETCH(bool, recordStuck);
        build();
        QVERIFY(bench->connectAll());
        QVERIFY(!device()->getLastCalibration().isValid());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        MeasurementsModel* host = bench->host->measurements->getMeasurementsOnHostModel();
        const int measurementsBefore = host->rowCount();

        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QCOMPARE(host->rowCount(), measurementsBefore + 1);
        const quint64 id = bench->host->measurements->getMeasurementsOnHost().first()->getMeasurementID();
        const QString folder = CorvenHelper::getDataPath() + QString::number(id, 16);
        const QPointer<Measurement> temporary = bench->host->measurements->getMeasurementOnHostById(id);
        if (recordStuck) {
            const QString record = temporary->getAbsoluteFileName();
            QVERIFY(QFile::remove(record));
            QVERIFY(QDir().mkpath(record + QStringLiteral("/inside")));
        }
        // Counts are waited for as "at least": the next step may follow before the wait looks;
        // the whole sequence is checked at the end.
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 2, 10000);
        QVERIFY(sensor().isRecording());
        QCOMPARE(bench->at(0).payloadsOf("<SetBaseFreq>").size(), 1);
        QCOMPARE(bench->at(0).payloadsOf("<AddTrack>").size(), 3);

        turnSensor(steps);
        if (QTest::currentTestFailed())
            return;
        // The idle state shows with the next state query.
        bench->setup->requestAllDeviceState();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 7, 20000);

        QList<int> seen;
        for (const QList<QVariant>& step : steps)
            seen << step.at(0).toInt();
        QCOMPARE(seen, QList<int>({0, 1, 2, 3, 4, 5, 6}));
        QCOMPARE(processors->requested, QList<int>({2305}));
        QVERIFY(device()->getLastCalibration().isValid());
        // The temporary measurement is gone with its files; the identify LED is off again.
        if (recordStuck) {
            // Still listed, and the listed object lives on.
            QCOMPARE(host->rowCount(), measurementsBefore + 1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(temporary);
            QCOMPARE(bench->host->measurements->getMeasurementOnHostById(id), temporary.data());
        } else {
            // Erased once the processing run has let go of it, which may follow the last step.
            QTRY_COMPARE_WITH_TIMEOUT(host->rowCount(), measurementsBefore, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 10000);
        }
        const QByteArray identifyOff("\x0f\x00", 2);
        QTRY_COMPARE_WITH_TIMEOUT(bench->at(0).payloadsOf("<SetFeature>").value(4), identifyOff, 10000);
        const QList<QByteArray> features = bench->at(0).payloadsOf("<SetFeature>");
        QCOMPARE(features.mid(0, 2), QList<QByteArray>({QByteArray("\x0f\x01", 2), QByteArray("\x06\x01", 2)}));
        QVERIFY(features.contains(QByteArray("\x06\x00", 2)));
        QCOMPARE(features.last(), identifyOff);
    }

    // An upload of another measurement does not move the calibration on to processing.
    void otherUploadDoesNotMoveItOn()
    {
        build();
        QVERIFY(bench->connectAll());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, 10000);
        emit uploads->uploadDone(0x77, 0x1234);
        QCOMPARE(steps.count(), 2);
    }

    // A calibration waits for the operator with its measurement held: leaving the session ends
    // it, so the session is left; the next unplug moves nothing on.
    void sessionChangeEndsIt()
    {
        build();
        QVERIFY(bench->connectAll());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 2, 10000);
        const QPointer<Measurement> temporary = bench->host->measurements->getMeasurementsOnHost().first();
        QVERIFY(temporary && temporary->isHeld());
        QSignalSpy left(bench->host->measurements, &MeasurementController::sessionLeft);
        QTest::ignoreMessage(QtWarningMsg, "Magnetometer calibration stopped: another session was chosen");
        bench->host->measurements->leaveSession();
        QVERIFY(left.wait(5000));
        QVERIFY(!temporary->isInUse());
        const int stepsBefore = steps.count();
        bench->at(0).pty.unplug();
        QTest::qWait(300);
        QCOMPARE(steps.count(), stepsBefore);
    }

    // The end of another measurement's run, while the calibration's run goes, does not finish
    // the calibration: it finishes with its own run.
    void otherRunsEndDoesNotFinishIt()
    {
        build();
        auto gate = std::make_shared<Gate>();
        processors->calibrationGate = gate;
        const auto openGate = qScopeGuard([gate]() { gate->open(); });
        QVERIFY(bench->connectAll());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 2, 10000);
        turnSensor(steps);
        if (QTest::currentTestFailed())
            return;
        bench->setup->requestAllDeviceState();
        // The calibration's run is held before it processed anything.
        QVERIFY(gate->waitReached(30000));
        QCOMPARE(steps.count(), 6);

        // Another measurement's run, started and ended meanwhile.
        constexpr quint64 kOther = 0x5157;
        bench->host->measurements->addMeasurementOnHost(kOther);
        QVERIFY(bench->host->measurements->getMeasurementOnHostById(kOther));
        QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
        processors->processMeasurement(kOther, ProcessorController::KMagnetoMagnitudeProcessor);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(steps.count(), 6);
        QVERIFY(!device()->getLastCalibration().isValid());

        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 7, 30000);
        QCOMPARE(steps.last().at(0).toInt(), 6);
        QVERIFY(device()->getLastCalibration().isValid());
    }

    // A calibration whose run fails ends without a calibration: never as done.
    void failedRunIsNoCalibration()
    {
        build();
        processors->calibrationFails = true;
        QVERIFY(bench->connectAll());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        MeasurementsModel* host = bench->host->measurements->getMeasurementsOnHostModel();
        const int measurementsBefore = host->rowCount();
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 2, 10000);
        turnSensor(steps);
        if (QTest::currentTestFailed())
            return;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Processing of measurement .* failed: no fit$")));
        QTest::ignoreMessage(QtWarningMsg, "Magnetometer calibration stopped: no fit");
        bench->setup->requestAllDeviceState();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 7, 30000);
        QCOMPARE(steps.last().at(0).toInt(), 0);
        // Its run's end does not finish it afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(host->rowCount(), measurementsBefore, 10000);
        QCOMPARE(steps.count(), 7);
        QVERIFY(!device()->getLastCalibration().isValid());
        const QByteArray identifyOff("\x0f\x00", 2);
        QTRY_COMPARE_WITH_TIMEOUT(bench->at(0).payloadsOf("<SetFeature>").last(), identifyOff, 10000);
    }

    // A rescan of the session is under way when the calibration ends: its temporary measurement
    // still goes, record and all, once every scan ended.
    void endsWhileTheSessionIsScanned()
    {
        build();
        auto gate = std::make_shared<Gate>();
        processors->calibrationGate = gate;
        const auto openGate = qScopeGuard([gate]() { gate->open(); });
        QVERIFY(bench->connectAll());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        MeasurementController* measurements = bench->host->measurements;
        MeasurementsModel* host = measurements->getMeasurementsOnHostModel();
        const int measurementsBefore = host->rowCount();
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        const quint64 id = measurements->getMeasurementsOnHost().first()->getMeasurementID();
        const QPointer<Measurement> temporary = measurements->getMeasurementOnHostById(id);
        const QString record = temporary->getAbsoluteFileName();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 2, 10000);
        turnSensor(steps);
        if (QTest::currentTestFailed())
            return;
        bench->setup->requestAllDeviceState();
        QVERIFY(gate->waitReached(30000));

        // Every other pool thread waits, and one more task queues ahead of the scan: the run's
        // thread takes that one once the run is done, so the scan starts only when let go.
        QThreadPool* pool = QThreadPool::globalInstance();
        auto hold = std::make_shared<QSemaphore>();
        QSemaphore started;
        const int idle = pool->maxThreadCount() - pool->activeThreadCount();
        QList<QFuture<void>> holders;
        for (int i = 0; i <= idle; ++i)
            holders << QtConcurrent::run(pool, [hold, &started]() {
                started.release();
                hold->acquire();
            });
        QVERIFY(started.tryAcquire(idle, 10000));
        const auto letGo = qScopeGuard([&]() {
            hold->release(idle + 1);
            for (QFuture<void>& holder : holders)
                holder.waitForFinished();
        });
        QSignalSpy scans(measurements, &MeasurementController::measurementsChanged);
        measurements->reloadStorables();
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= 7, 30000);
        QVERIFY(device()->getLastCalibration().isValid());
        QTRY_VERIFY_WITH_TIMEOUT(started.available() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!temporary || !temporary->isInUse(), 10000);
        QCoreApplication::processEvents();

        hold->release(idle + 1);
        QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, 10000);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(measurements->getMeasurementOnHostById(id), nullptr);
        QCOMPARE(host->rowCount(), measurementsBefore);
        QVERIFY(!QFileInfo::exists(record));
    }

    void unknownSerialChangesNothing()
    {
        build();
        QVERIFY(bench->connectAll());
        QSignalSpy steps(bench->setup, &SetupController::calibrationStep);
        const int before = bench->host->measurements->getMeasurementsOnHostModel()->rowCount();
        bench->setup->startMagCalibration(QStringLiteral("77"));
        bench->setup->startMagCalibration(QStringLiteral("zz"));
        QCOMPARE(steps.count(), 0);
        QCOMPARE(bench->host->measurements->getMeasurementsOnHostModel()->rowCount(), before);
    }
};

QTEST_MAIN(tst_MagCalibration)
#include "tst_magcalibration.moc"
