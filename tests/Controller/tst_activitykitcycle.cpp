#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "ProbeProcessor.h"
#include "SetupBench.h"
#include "TestSupport.h"
#include "TrackSamples.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr quint64 kHip = Q_UINT64_C(0x00C0FFEE000000A1);
constexpr quint64 kBackpack = Q_UINT64_C(0x00C0FFEE000000B2);
const QString kFirmware = QStringLiteral("190101120000V1QE");

// The processor controller with a probe in place of the activity processor: it marks the kit
// processed, as the activity processor does when it succeeds.
class ProbingController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;
    // The calls of each probe when it started, as it recorded them.
    QList<QStringList> started;
    Kit* kit = nullptr;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (id != KVeskaProcessor)
            return ProcessorController::makeProcessor(id);
        auto* probe = new ProbeProcessor;
        Kit* processed = kit;
        probe->onStart = [this, processed](ProbeProcessor* running) {
            const QStringList calls = running->callNames();
            // The kit and this controller live on the main thread.
            QMetaObject::invokeMethod(
                processed,
                [this, processed, calls] {
                    started << calls;
                    processed->setIsProcessed(KVeskaProcessor);
                    processed->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSED);
                },
                Qt::QueuedConnection);
        };
        return probe;
    }
};

int stateOf(Kit* kit)
{
    return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
}
} // namespace

// The automatic cycle of an activity kit against two simulated sensors, wired as the
// composition root wires it: set-up, recording, the stop request after the measurement's stop
// time, the upload once the sensors are quiet and the processing once both are uploaded.
class tst_ActivityKitCycle : public QObject
{
    Q_OBJECT

private slots:
    void recordStopUploadProcess()
    {
        QTemporaryDir session;
        QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), CorvenHelper::VESKA));
        TestSupport::setSetting("VESKA/AutomaticMode", true);
        // The sensors' state is asked often, so that the kit follows them quickly.
        TestSupport::setSetting("Interfaces/DeviceStateRefreshInterval", 300);
        qRegisterMetaType<Kit*>();
        auto bench = std::make_unique<SetupBench>(QList<quint64>{kHip, kBackpack}, kFirmware);
        QVERIFY(bench->connectAll());
        SensorHost& host = *bench->host;
        // As the composition root does: the firmware date of a device record decides the
        // record format of an upload.
        CorvenHelper::getInstance()->setDevicesModel(host.devices);

        auto processorOwner = std::make_unique<ProbingController>(host.measurements);
        ProbingController& processor = *processorOwner;
        std::unique_ptr<UploadController> upload(
            new UploadController(host.manager, host.measurements, bench->record, &processor));
        std::unique_ptr<KitModel> inMeasurement(CorvenFactory::getKitModel(true, host.devices, host.measurements));
        auto* kits = qobject_cast<VeskaKitModel*>(host.kits);
        auto* shown = qobject_cast<VeskaKitModel*>(inMeasurement.get());
        QVERIFY(kits && shown);
        QAbstractItemModelTester tester(shown, QAbstractItemModelTester::FailureReportingMode::QtTest);
        connect(shown, &KitModel::stopKit, bench->setup, &SetupController::stopVESKAKit);
        connect(shown, &KitModel::startUploadKit, upload.get(), &UploadController::uploadKit);
        connect(shown, &KitModel::startProcessKit, &processor, &ProcessorController::processKit);
        QSignalSpy stops(shown, &KitModel::stopKit);
        QSignalSpy uploads(shown, &KitModel::startUploadKit);
        QSignalSpy processings(shown, &KitModel::startProcessKit);
        QSignalSpy uploaded(upload.get(), &UploadController::uploadDone);

        // A kit of the two sensors, copied into a measurement whose window starts now.
        const QString kitId = kits->createKitQML(QStringLiteral("Anna"), QString::number(kHip, 16),
                                                 QString::number(kBackpack, 16), QString(), QString(), QString());
        Measurement* measurement = host.measurements->generateMeasurementOnHost();
        measurement->setMeasurementType(1);
        const QDateTime now = QDateTime::currentDateTime();
        measurement->setStartTime(now.addSecs(-1));
        measurement->setStopTime(now.addSecs(3600));
        host.measurements->addMeasurementOnHostToList(measurement);
        kits->setKitSelected(kits->getKitByIdString(kitId), true);
        kits->addSelectedKitsToMeasurement(QString::number(measurement->getMeasurementID(), 16));
        QVERIFY(shown->loadKitsForMeasurement(measurement));
        Kit* kit = shown->getKitByIdString(kitId);
        QVERIFY(kit);
        QCOMPARE(stateOf(kit), int(VeskaKit::STATE_CONFIGURED));
        processor.kit = kit;

        // Set-up: initialized; the sensors start on their own clock and the kit follows.
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        bench->setup->setupVESKA(measurement, false, false, true, false, false);
        QVERIFY(done.wait(10000));
        QVERIFY(stateOf(kit) == VeskaKit::STATE_INITIALIZED || stateOf(kit) == VeskaKit::STATE_RUNNING);
        QTRY_COMPARE_WITH_TIMEOUT(bench->at(0).sensor.state(), SimulatedSensor::STATE_RUNNING, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->at(1).sensor.state(), SimulatedSensor::STATE_RUNNING, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(kit), int(VeskaKit::STATE_RUNNING), 10000);
        for (int i = 0; i < 2; ++i)
            bench->at(i).sensor.runSamples(300);
        QCOMPARE(stops.count(), 0);

        // The stop time passes while the sensors still record: the next change of a sensor
        // (its battery) asks for the stop, and the quiet kit is uploaded and processed.
        measurement->setStopTime(QDateTime::currentDateTime().addSecs(-1));
        bench->at(0).sensor.setBatteryVoltage(3950);
        QTRY_VERIFY_WITH_TIMEOUT(stops.count() >= 1, 10000);
        QCOMPARE(stops.first().at(0).value<Kit*>(), kit);
        QTRY_COMPARE_WITH_TIMEOUT(bench->at(0).sensor.state(), SimulatedSensor::STATE_IDLE, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->at(1).sensor.state(), SimulatedSensor::STATE_IDLE, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(uploads.count(), 1, 10000);
        QCOMPARE(uploads.first().at(0).toULongLong(), measurement->getMeasurementID());
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(processings.count(), 1, 10000);
        QCOMPARE(processings.first().at(1).value<Kit*>(), kit);
        QCOMPARE(processings.first().at(2).toInt(), int(ProcessorController::KVeskaProcessor));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(kit), int(VeskaKit::STATE_PROCESSED), 10000);
        QCOMPARE(processor.started.size(), 1);
        QCOMPARE(processor.started.first().filter(QStringLiteral("kit ")),
                 QStringList({QStringLiteral("kit ") + kitId + QStringLiteral(" unforced")}));
        QCOMPARE(shown->getKitsProcessed(), quint8(1));

        // Both sensors' recordings are stored with the measurement, every sample of them.
        Measurement stored(nullptr, measurement->getMeasurementID());
        QVERIFY(stored.loadSelfFromDisk());
        stored.loadMeasurementDataFromDisk();
        for (int i = 0; i < 2; ++i) {
            const quint64 serial = bench->at(i).sensor.serial();
            QVERIFY(stored.isDeviceUploaded(serial));
            for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_STEPS_TARGET}) {
                Track* track = stored.getDeviceTrack(serial, id);
                QVERIFY(track);
                QVector<SimulatedSample> recorded
                    = bench->at(i).sensor.expectedSamples(measurement->getMeasurementID(), id);
                QVERIFY(recorded.size() >= 300);
                // Counts above 1000 are stored as 1000.
                if (id == Track::DSP_VESKA_COUNTS_X_TARGET) {
                    for (SimulatedSample& sample : recorded)
                        sample.values[0] = qMin<qint64>(sample.values.at(0), 1000);
                }
                QCOMPARE(track->getNumberOfSamples(), quint32(recorded.size()));
                QCOMPARE(TrackSamples::mismatch(track, recorded), QString());
            }
        }
        stored.unloadAllData();
        // Nothing more is asked for once processed.
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(processings.count(), 1);

        shown->clearKitsInMeasurementList();
        inMeasurement.reset();
        upload.reset();
        processorOwner.reset();
        CorvenHelper::getInstance()->setDevicesModel(nullptr);
        bench.reset();
    }
};

QTEST_GUILESS_MAIN(tst_ActivityKitCycle)
#include "tst_activitykitcycle.moc"
