// Work on a measurement met midway by what can change the session under it: a rescan of the
// same session, a newer file of the measurement written from elsewhere, two rescans that
// overlap, another session chosen, the session in use deleted, the measurement deleted. Each
// kind of work is stopped at a named moment (a sensor reply held back, the pool held, a run held at
// its start), the event happens, the work goes on and ends, and the disk is checked against
// the same invariants (tests/support/SessionInvariants). Further rows meet work midway with a
// newer record written without a rescan, with work asked for on the newer object a rescan lists
// in place of the held one, and with work asked for while the session is being left.

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/SetupControllerMerka.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "ProbeProcessor.h"
#include "ProcessorTesting.h"
#include "SessionControllers.h"
#include "SessionInvariants.h"
#include "SetupBench.h"
#include "TrackSamples.h"
#include "TypedSetting.h"

#include <QDir>
#include <QDirIterator>
#include <QtCharts/QLineSeries>
#include <QLoggingCategory>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

using namespace QtCharts;
using namespace SessionInvariants;

namespace {
constexpr quint64 kSerial = SimulatedSensor::kDefaultSerial;
constexpr quint64 kId = 0x5e55;
const QString kFirmware = QStringLiteral("190101120000M1QE");
const QString kLabel = QStringLiteral("walk");
const QString kNewerLabel = QStringLiteral("from elsewhere");
const QString kOtherLabel = QStringLiteral("copy in the other session");
const QString kAllDone = QStringLiteral("all uploads done");
// Three axes every tick, pressure every tenth; the upload's pages.
const QVector<SimulatedTrack> kTracks = {
    {Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2},
    {Track::MPU9250_ACC_Y_RAW, 1, 1, 0, 2},
    {Track::MPU9250_ACC_Z_RAW, 1, 1, 0, 2},
    {Track::MS5637_PRESS, 10, 1, 0, 4},
};
constexpr quint32 kTicksPerPage = 120;
constexpr quint32 kPages = 40;
// Stored samples per track of the measurement that is plotted; of the one that is exported (one
// track over three chunks: opening it reads two, the export the last); of the one that is
// processed (long enough for a run to write result chunks one after another).
constexpr quint32 kSamples = 30000;
constexpr quint32 kExportedSamples = 250000;
constexpr quint32 kLongSamples = 300000;
// Bounds only: a 300000-sample run on a loaded machine can take that long.
constexpr int kWaitMs = 60000;

enum class Work { SetUp, LiveStream, Upload, Processing, Export, PlotFill, MagCalibration };
enum class Event {
    Rescan,
    NewerFile,
    OverlappingRescans,
    SessionChange,
    SessionDeleted,
    MeasurementDeleted,
    // A newer record written from elsewhere, no rescan until the work has ended.
    NewerRecordOnly,
    // A newer file and a rescan, then work asked for on the object listed now.
    ExportOfNewer,
    // The same, the newer object opened (its data read) during the work, as a screen shows it.
    ExportOfOpenedNewer,
    RunOfNewer,
    UploadOfNewer,
    // Work asked for while the session is being left (changed, or deleted).
    SetUpWhileChanging,
    SetUpWhileDeleting,
    LiveStreamWhileChanging,
    LiveStreamWhileDeleting,
    MagCalibrationWhileChanging,
    MagCalibrationWhileDeleting,
};

QString url(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString();
}

int fileCountBelow(const QString& folder)
{
    int n = 0;
    // Hidden ones too: a processing run writes its results beside the earlier ones until it ends.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Records a calibration per device, as the calibration processor does.
class CalibratingController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (id != KMagnetoCalibrationProcessor)
            return ProcessorController::makeProcessor(id);
        auto* probe = new ProbeProcessor;
        probe->onDevice = [](ProbeProcessor* processor, quint64 device) {
            calibrationMatrixElipsoid fit{};
            CalibrationDataMatrix record(processor->measurement()->getMeasurementID(), device, fit);
            record.saveToDiskImmediate();
        };
        return probe;
    }
};
} // namespace

Q_DECLARE_METATYPE(Work)
Q_DECLARE_METATYPE(Event)

class tst_SessionOverlaps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void workMeetsEvent_data();
    void workMeetsEvent();

private:
    // --- The work: made ready, stopped at its moment, let go, ended ---
    void prepareWork(Work work);
    void startWork(Work work);
    void resumeWork(Work work);
    void endWork(Work work);
    // --- The event: what happens at the moment, and what follows once the work goes on ---
    void beginEvent(Event event, bool poolHeld);
    void finishEvent(Event event);
    void chooseSession(int index, bool deleting);
    // Asks for work on the newer object a rescan listed in place of the held one: refused, in
    // the words used for the held one.
    void workOnNewer(Event event);
    // Asks for work while the session is being left: refused with the reason, nothing started.
    void askWhileLeaving(Event event);
    // Once the upload of the held object has ended, the object listed in its place exports
    // every sample the upload stored; `opened`: it was opened during the upload and stays open.
    void exportNewerAfterUpload(bool opened);

    // Acceleration and gyroscope tracks of that many samples, or one acceleration track.
    Measurement* storedMeasurement(quint32 samples, bool oneTrack = false);
    MeasurementController* list() { return bench->host->measurements; }
    SimulatedSensor& sensor() { return bench->at(0).sensor; }
    // Calls by name what the tree may not have yet; false when it has no such method.
    bool leaveSession(bool deleting);
    void writeNewerRecord();
    // Empty when the session's record counts the sensor as uploaded and its files hold every
    // sample the sensor recorded.
    QString uploadMismatch();

    QTemporaryDir home;
    QThread trackThread;
    int rowNumber = 0;
    QString sessionA;
    QString sessionB;
    std::unique_ptr<SetupBench> bench;
    std::unique_ptr<SessionControllers> controllers;
    ProcessorController* processors = nullptr;
    UploadController* uploads = nullptr;
    // For work asked for on the newer object where the row's own work brought none.
    std::unique_ptr<ProcessorController> ownProcessors;
    std::unique_ptr<UploadController> ownUploads;
    std::unique_ptr<LiveController> live;
    std::unique_ptr<PlotterBackend> plotter;
    std::unique_ptr<QSignalSpy> leftSpy;
    std::unique_ptr<QSignalSpy> scanSpy;
    std::unique_ptr<QLineSeries> series;
    std::shared_ptr<void> pool;
    std::shared_ptr<Gate> runGate;
    QPointer<Measurement> worked;
    quint64 workedId = kId;
    Expectations expected;
    int scansAsked = 0;

    // What the work reported.
    bool uploadEnded = false;
    bool uploadDone = false;
    QStringList exportsWritten;
    int exportsEnded = 0;
    QFuture<void> run;
    bool processingFailed = false;
    int setupEnds = 0;
    QList<int> calibrationSteps;
    // Of work asked for on the newer object or while the session is being left.
    QList<QPair<bool, QString>> newerExports;
    QStringList processingFailures;
    QStringList uploadFailures;
    QStringList notStarted;
};

void tst_SessionOverlaps::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY(SetupBench::prepare(home.path() + QStringLiteral("/start"), CorvenHelper::MERKA));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ncv.Chunk.warning=false"));
    CorvenFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
}

void tst_SessionOverlaps::cleanupTestCase()
{
    trackThread.quit();
    trackThread.wait();
}

void tst_SessionOverlaps::cleanup()
{
    pool.reset();
    if (runGate)
        runGate->open();
    if (!bench)
        return;
    sensor().releaseHeld();
    plotter.reset();
    series.reset();
    live.reset();
    uploads = nullptr;
    processors = nullptr;
    ownUploads.reset();
    ownProcessors.reset();
    // Ends uploads and runs and waits for the pool; the bench's host owns the list.
    controllers.reset();
    leftSpy.reset();
    scanSpy.reset();
    QList<Measurement*> left = list()->getMeasurementsOnHost();
    list()->getMeasurementsOnHostModel()->clear();
    for (Measurement* m : left)
        m->unloadAllData();
    bench.reset();
    qDeleteAll(left);
    // A deleted row's object: the list no longer owns it.
    delete worked.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SensorHost::listSensorPorts({});
}

bool tst_SessionOverlaps::leaveSession(bool deleting)
{
    MeasurementController* controller = list();
    if (controller->metaObject()->indexOfSignal("sessionLeft()") >= 0 && !leftSpy)
        leftSpy = std::make_unique<QSignalSpy>(controller, SIGNAL(sessionLeft()));
    if (controller->metaObject()->indexOfMethod("leaveSession(bool)") >= 0)
        return QMetaObject::invokeMethod(controller, "leaveSession", Q_ARG(bool, deleting));
    return QMetaObject::invokeMethod(controller, "leaveSession");
}

Measurement* tst_SessionOverlaps::storedMeasurement(quint32 samples, bool oneTrack)
{
    auto* m = new Measurement(nullptr, kId);
    m->setLabel(kLabel);
    m->setSamplingRate(100);
    m->addDeviceToMeasurement(kSerial);
    if (samples > 0) {
        QList<quint32> numbers;
        QList<double> gravity;
        QList<double> still;
        for (quint32 n = 0; n < samples; ++n) {
            numbers << n;
            gravity << 1.0;
            still << 0.0;
        }
        using namespace ProcessorTesting;
        addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, numbers, gravity);
        if (!oneTrack) {
            addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, numbers, still);
            addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, numbers, still);
            addScalarTrack(m, kSerial, Track::MPU9250_GYR_X_RAW, numbers, still);
            addScalarTrack(m, kSerial, Track::MPU9250_GYR_Y_RAW, numbers, still);
            addScalarTrack(m, kSerial, Track::MPU9250_GYR_Z_RAW, numbers, still);
        }
        m->saveAllTrackLists();
    }
    m->saveToDiskImmediate();
    return m;
}

void tst_SessionOverlaps::writeNewerRecord()
{
    // A later stamp than any save of the work's object so far, as a cloud sync's download.
    QTest::qWait(20);
    Measurement written(nullptr, workedId);
    QVERIFY(written.loadSelfFromDisk());
    written.setLabel(kNewerLabel);
    QVERIFY(written.saveToDiskImmediate());
    expected.label = kNewerLabel;
}

QString tst_SessionOverlaps::uploadMismatch()
{
    Measurement stored(nullptr, kId);
    if (!stored.loadSelfFromDisk())
        return QStringLiteral("the uploaded measurement's record does not read");
    if (!stored.isDeviceUploaded(kSerial))
        return QStringLiteral("the upload reported done, the stored record does not count the sensor as uploaded");
    stored.loadMeasurementDataFromDisk();
    QStringList wrong;
    for (const SimulatedTrack& t : kTracks) {
        Track* track = stored.getDeviceTrack(kSerial, t.id);
        if (!track) {
            wrong << QStringLiteral("uploaded track %1 missing").arg(t.id);
            continue;
        }
        track->setConfigIndex(t.configIndex);
        const QString m = TrackSamples::mismatch(track, sensor().expectedSamples(kId, t.id));
        if (!m.isEmpty())
            wrong << QStringLiteral("uploaded track %1: %2").arg(t.id).arg(m);
    }
    stored.unloadAllData();
    return wrong.join(QLatin1Char('\n'));
}

void tst_SessionOverlaps::workMeetsEvent_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<Event>("event");
    const QList<QPair<Work, QString>> works = {
        {Work::SetUp, QStringLiteral("set-up")},
        {Work::LiveStream, QStringLiteral("live stream")},
        {Work::Upload, QStringLiteral("upload")},
        {Work::Processing, QStringLiteral("processing run")},
        {Work::Export, QStringLiteral("export")},
        {Work::PlotFill, QStringLiteral("plot fill")},
        {Work::MagCalibration, QStringLiteral("magnetometer calibration")},
    };
    const QList<QPair<Event, QString>> events = {
        {Event::Rescan, QStringLiteral("rescan")},
        {Event::NewerFile, QStringLiteral("newer file and rescan")},
        {Event::OverlappingRescans, QStringLiteral("two overlapping rescans")},
        {Event::SessionChange, QStringLiteral("session change")},
        {Event::SessionDeleted, QStringLiteral("deletion of the session in use")},
        {Event::MeasurementDeleted, QStringLiteral("deletion of the measurement")},
    };
    for (const auto& work : works) {
        for (const auto& event : events)
            QTest::newRow(qPrintable(work.second + QStringLiteral(" x ") + event.second)) << work.first << event.first;
    }
    // The upload's end meets a record it did not read: the upload goes into it, or fails.
    QTest::newRow("upload x newer record, no rescan before the upload's end") << Work::Upload << Event::NewerRecordOnly;
    // In use belongs to the measurement: work on the newer object waits for the held one's.
    QTest::newRow("upload x export of the newer listed object") << Work::Upload << Event::ExportOfNewer;
    // Its lists read during the upload are read again: the export after it writes every row.
    QTest::newRow("upload x export of the newer listed object opened during the upload")
        << Work::Upload << Event::ExportOfOpenedNewer;
    QTest::newRow("upload x processing run of the newer listed object") << Work::Upload << Event::RunOfNewer;
    QTest::newRow("live stream x export of the newer listed object") << Work::LiveStream << Event::ExportOfNewer;
    QTest::newRow("live stream x processing run of the newer listed object") << Work::LiveStream << Event::RunOfNewer;
    QTest::newRow("live stream x upload of the newer listed object") << Work::LiveStream << Event::UploadOfNewer;
    // One gate for new work: nothing starts while the session is being left.
    const QList<QPair<Event, QString>> asked = {
        {Event::SetUpWhileChanging, QStringLiteral("set-up asked for during the session change's wait")},
        {Event::SetUpWhileDeleting, QStringLiteral("set-up asked for during the session deletion's wait")},
        {Event::LiveStreamWhileChanging, QStringLiteral("live stream asked for during the session change's wait")},
        {Event::LiveStreamWhileDeleting, QStringLiteral("live stream asked for during the session deletion's wait")},
        {Event::MagCalibrationWhileChanging,
         QStringLiteral("magnetometer calibration asked for during the session change's wait")},
        {Event::MagCalibrationWhileDeleting,
         QStringLiteral("magnetometer calibration asked for during the session deletion's wait")},
    };
    for (const auto& event : asked)
        QTest::newRow(qPrintable(QStringLiteral("upload x ") + event.second)) << Work::Upload << event.first;
}

void tst_SessionOverlaps::workMeetsEvent()
{
    QFETCH(Work, work);
    QFETCH(Event, event);

    // Two sessions the program made; the other one holds an older copy of the measurement's
    // record (a copied session folder), which must never show in the first nor be written.
    SessionControllers::TwoSessions sessions;
    QVERIFY(SessionControllers::useTwoSessions(home.path() + QStringLiteral("/row") + QString::number(++rowNumber),
                                               kId, kSerial, kOtherLabel, &sessions));
    sessionA = sessions.a;
    sessionB = sessions.b;

    expected = Expectations();
    expected.session = sessionA;
    expected.id = kId;
    expected.label = kLabel;
    expected.exportRows = int(kExportedSamples);
    workedId = kId;
    scansAsked = 0;
    uploadEnded = uploadDone = false;
    exportsWritten.clear();
    exportsEnded = setupEnds = 0;
    run = QFuture<void>();
    runGate = std::make_shared<Gate>();
    processingFailed = false;
    calibrationSteps.clear();
    newerExports.clear();
    processingFailures.clear();
    uploadFailures.clear();
    notStarted.clear();

    bench = std::make_unique<SetupBench>(QList<quint64>{kSerial}, kFirmware);
    scanSpy = std::make_unique<QSignalSpy>(list(), &MeasurementController::measurementsChanged);
    prepareWork(work);
    if (QTest::currentTestFailed())
        return;
    expected.untouched = {{sessionB, snapshot(sessionB)}};

    startWork(work);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(worked, "the work's measurement went before the event");
    beginEvent(event, pool != nullptr);
    if (QTest::currentTestFailed())
        return;
    resumeWork(work);
    finishEvent(event);
    if (QTest::currentTestFailed())
        return;
    endWork(work);
    if (QTest::currentTestFailed())
        return;
    if (work == Work::Upload && (event == Event::ExportOfNewer || event == Event::ExportOfOpenedNewer)) {
        exportNewerAfterUpload(event == Event::ExportOfOpenedNewer);
        if (QTest::currentTestFailed())
            return;
    }
    if (event == Event::NewerRecordOnly) {
        // The next rescan lists what the upload's end stored.
        ++scansAsked;
        list()->reloadStorables();
    }
    // Every scan asked for has ended.
    QTRY_VERIFY_WITH_TIMEOUT(scanSpy->count() >= scansAsked, kWaitMs);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    expected.exportsWritten = exportsWritten;
    // An upload reported whole: the sensor's samples are stored in the measurement's session.
    QStringList found = problems(expected, list());
    if (uploadDone) {
        if (!storedRecords(sessionA).contains(kId))
            found << QStringLiteral("the upload reported \"all uploads done\", its measurement has no record");
        else if (CorvenHelper::getBasePath() == sessionA)
            found << uploadMismatch();
        Measurement* listed = list()->getMeasurementOnHostById(kId);
        if (CorvenHelper::getBasePath() == sessionA && listed && !listed->isDeviceUploaded(kSerial))
            found << QStringLiteral("the upload reported \"all uploads done\", the listed measurement does not "
                                    "count the sensor as uploaded");
    }
    if (work == Work::Processing && !processingFailed && CorvenHelper::getBasePath() == sessionA
        && storedRecords(sessionA).contains(kId)) {
        // A run that ended without failing stored a result for every sample.
        Measurement stored(nullptr, kId);
        stored.loadSelfFromDisk();
        stored.loadMeasurementDataFromDisk();
        Track* result = stored.getDeviceTrack(kSerial, Track::DSP_QUAT_MADGWICK);
        const quint32 samples = result ? result->getNumberOfSamples() : 0;
        if (samples != kLongSamples)
            found << QStringLiteral("the processing run ended without failing, %1 of %2 results stored")
                         .arg(samples)
                         .arg(kLongSamples);
        stored.unloadAllData();
    }
    found.removeAll(QString());
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_SessionOverlaps::prepareWork(Work work)
{
    MeasurementController* measurements = list();
    switch (work) {
    case Work::SetUp: {
        QVERIFY(bench->connectAll());
        Measurement* m = storedMeasurement(0);
        const QDateTime now = QDateTime::currentDateTime();
        m->setStartTime(now);
        m->setStopTime(now);
        QVERIFY(m->saveToDiskImmediate());
        QVERIFY(measurements->addMeasurementOnHostToList(m));
        worked = m;
        connect(bench->setup, &SetupController::setupDone, this, [this]() { ++setupEnds; });
        connect(bench->setup, &SetupController::setupFailed, this, [this]() { ++setupEnds; });
        break;
    }
    case Work::LiveStream: {
        live = std::make_unique<LiveController>(bench->host->manager, measurements, nullptr);
        QVERIFY(bench->connectAll());
        live->requestDeviceFirmware(kSerial);
        live->scheduleMessage(new SetBaseFreq(kSerial, 100), false);
        live->scheduleMessage(new AddTrack(kSerial, Track::MPU9250_ACC_X_RAW, 1, 1, 0), false);
        live->scheduleMessage(new SetMeasurementId(kSerial, kId), false);
        QTRY_COMPARE_WITH_TIMEOUT(sensor().measurementId(), kId, kWaitMs);
        Measurement* m = storedMeasurement(0);
        QVERIFY(measurements->addMeasurementOnHostToList(m));
        worked = m;
        break;
    }
    case Work::Upload: {
        QVERIFY(sensor().recordMeasurement(kId, kTracks, 100, kPages * kTicksPerPage));
        controllers = std::make_unique<SessionControllers>(SessionControllers::Uploads, bench->host.get(),
                                                           measurements, bench->record);
        uploads = controllers->uploads.get();
        QVERIFY(bench->connectAll());
        Measurement* m = storedMeasurement(0);
        QVERIFY(measurements->addMeasurementOnHostToList(m));
        worked = m;
        connect(NotificationHub::instance(), &NotificationHub::progressUpload, uploads,
                [this](QString text, double progress, double) {
                    if (text == kAllDone || progress == -2) {
                        uploadEnded = true;
                        uploadDone = text == kAllDone;
                    }
                });
        break;
    }
    case Work::Processing:
    case Work::Export:
    case Work::PlotFill: {
        Measurement* m = work == Work::PlotFill ? storedMeasurement(kSamples)
                         : work == Work::Export ? storedMeasurement(kExportedSamples, true)
                                                : storedMeasurement(kLongSamples);
        m->unloadAllData();
        QVERIFY(measurements->addMeasurementOnHostToList(m));
        worked = m;
        controllers = std::make_unique<SessionControllers>(SessionControllers::Processors, bench->host.get(),
                                                           measurements);
        processors = controllers->processors.get();
        connect(processors, &ProcessorController::processingFailed, this, [this]() { processingFailed = true; });
        connect(m, &Measurement::exportEnded, this, [this](bool written, QString message) {
            ++exportsEnded;
            const QString prefix = QStringLiteral("Exported to ");
            if (written && message.startsWith(prefix))
                exportsWritten << message.mid(prefix.size());
            else if (written)
                exportsWritten << message;
        });
        break;
    }
    case Work::MagCalibration: {
        controllers = std::make_unique<SessionControllers>(SessionControllers::Uploads, bench->host.get(),
                                                           measurements, bench->record);
        controllers->useProcessors(std::make_unique<CalibratingController>(measurements));
        uploads = controllers->uploads.get();
        processors = controllers->processors.get();
        bench->setup->setUploadController(uploads);
        bench->setup->setProcessorController(processors);
        QVERIFY(bench->connectAll());
        connect(bench->setup, &SetupController::calibrationStep, this,
                [this](SetupController::MagnetoCalibration step) { calibrationSteps << int(step); });
        break;
    }
    }
}

void tst_SessionOverlaps::startWork(Work work)
{
    switch (work) {
    case Work::SetUp: {
        // The last set-up command's answer is held back.
        SimulatedSensor::Fault hold;
        hold.kind = SimulatedSensor::FaultKind::Hold;
        hold.command = "<SetTime>";
        hold.times = 1;
        sensor().addFault(hold);
        auto* merka = qobject_cast<SetupControllerMerka*>(bench->setup);
        QVERIFY(merka);
        QVERIFY(!merka->setupMerka(worked, true, false, false, false, false, false, false, false, false, false,
                                   false, 100)
                     .isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sensor().holdingReplies(), kWaitMs);
        break;
    }
    case Work::LiveStream: {
        live->startLiveStream(worked);
        QTRY_VERIFY_WITH_TIMEOUT(sensor().isLive(), kWaitMs);
        // Streaming, with samples in the measurement and at least one periodic save behind it.
        QVERIFY(QTest::qWaitFor(
            [this]() {
                sensor().runSamples(20);
                Track* t = worked ? worked->getDeviceTrack(kSerial, Track::MPU9250_ACC_X_RAW) : nullptr;
                return t && t->getNumberOfSamples() > 200;
            },
            kWaitMs));
        break;
    }
    case Work::Upload: {
        // The third burst of pages is held back: the upload is midway.
        SimulatedSensor::Fault hold;
        hold.kind = SimulatedSensor::FaultKind::Hold;
        hold.command = "<GetFlashPages>";
        hold.skip = 2;
        hold.times = 1;
        sensor().addFault(hold);
        uploads->uploadMeasurement(worked);
        QTRY_VERIFY_WITH_TIMEOUT(sensor().holdingReplies(), kWaitMs);
        break;
    }
    case Work::Processing:
        // The run waits on the pool, holding the measurement and its data.
        controllers->heldProcessors()->holdRunsAt(runGate);
        run = processors->processMeasurement(kId, ProcessorController::KQuaternionProcessorMadgwick);
        QVERIFY2(runGate->waitReached(kWaitMs), "the run never started");
        break;
    case Work::Export:
        // Opened, as a screen shows it; asked for while the pool is busy: it waits to read its
        // chunks.
        worked->loadMeasurementDataFromDisk();
        pool = WorkGate::holdPool();
        worked->Export();
        break;
    case Work::PlotFill: {
        plotter = std::make_unique<PlotterBackend>(list());
        series = std::make_unique<QLineSeries>();
        pool = WorkGate::holdPool();
        PlotterBackendParameters* params = plotter->getParams();
        params->MeasurementIdStr = QString::number(kId, 16);
        params->DeviceIdStr = QString::number(kSerial, 16);
        params->series2D = {QVariant::fromValue(series.get())};
        params->setProperty("trackId", uint(Track::MPU9250_ACC_Z_RAW));
        params->rangeLeft = 0;
        params->rangeRight = kSamples - 1;
        plotter->updateXYParallel(params);
        break;
    }
    case Work::MagCalibration: {
        MeasurementsModel* host = list()->getMeasurementsOnHostModel();
        const int before = host->rowCount();
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QCOMPARE(host->rowCount(), before + 1);
        worked = list()->getMeasurementsOnHost().first();
        workedId = worked->getMeasurementID();
        expected.id = workedId;
        expected.label = worked->getLabel();
        // Recording: the operator is to unplug and turn the sensor.
        QTRY_VERIFY_WITH_TIMEOUT(calibrationSteps.size() >= 2, kWaitMs);
        sensor().runSamples(50);
        break;
    }
    }
}

void tst_SessionOverlaps::resumeWork(Work work)
{
    switch (work) {
    case Work::SetUp:
    case Work::Upload:
        sensor().releaseHeld();
        break;
    case Work::LiveStream:
        if (sensor().isLive())
            sensor().runSamples(100);
        break;
    case Work::Export:
    case Work::PlotFill:
        pool.reset();
        break;
    case Work::Processing:
        runGate->open();
        break;
    case Work::MagCalibration:
        // The operator unplugs the sensor, turns it and plugs it in again.
        bench->at(0).pty.unplug();
        QTest::qWait(200);
        sensor().runSamples(300);
        QVERIFY(bench->at(0).pty.plug());
        SensorHost::listSensorPorts({bench->at(0).pty.slavePath()});
        bench->host->links->scanUSB();
        break;
    }
}

void tst_SessionOverlaps::endWork(Work work)
{
    switch (work) {
    case Work::SetUp:
        // Ended by the session, or answered.
        QTRY_VERIFY_WITH_TIMEOUT(setupEnds > 0 || bench->pendingMessages == 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, kWaitMs);
        break;
    case Work::LiveStream:
        if (live->isStreaming())
            live->stopLiveStream();
        QTRY_VERIFY_WITH_TIMEOUT(!sensor().isLive(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!live->isStreaming(), kWaitMs);
        break;
    case Work::Upload:
        QTRY_VERIFY_WITH_TIMEOUT(uploadEnded, kWaitMs);
        break;
    case Work::Processing:
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), kWaitMs);
        break;
    case Work::Export:
        QTRY_VERIFY_WITH_TIMEOUT(exportsEnded > 0, kWaitMs);
        break;
    case Work::PlotFill:
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kWaitMs));
        QCoreApplication::sendPostedEvents();
        break;
    case Work::MagCalibration:
        // Through to its end, or stopped by the session.
        bench->setup->requestAllDeviceState();
        QTRY_VERIFY_WITH_TIMEOUT(calibrationSteps.contains(6) || bench->pendingMessages == 0, kWaitMs);
        QTest::qWait(200);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, kWaitMs);
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!worked || !worked->isInUse(), kWaitMs);
}

void tst_SessionOverlaps::beginEvent(Event event, bool poolHeld)
{
    // A scan's end cannot come while the work holds the pool: it is awaited after.
    const auto rescan = [&]() {
        ++scansAsked;
        list()->reloadStorables();
    };
    switch (event) {
    case Event::Rescan:
        rescan();
        break;
    case Event::NewerFile:
        writeNewerRecord();
        rescan();
        break;
    case Event::OverlappingRescans:
        writeNewerRecord();
        rescan();
        rescan();
        break;
    case Event::SessionChange:
        QVERIFY(leaveSession(false));
        break;
    case Event::SessionDeleted:
        QVERIFY(leaveSession(true));
        break;
    case Event::NewerRecordOnly:
        writeNewerRecord();
        break;
    case Event::ExportOfNewer:
    case Event::ExportOfOpenedNewer:
    case Event::RunOfNewer:
    case Event::UploadOfNewer:
        writeNewerRecord();
        rescan();
        QTRY_VERIFY_WITH_TIMEOUT(scanSpy->count() >= scansAsked, kWaitMs);
        workOnNewer(event);
        break;
    case Event::SetUpWhileChanging:
    case Event::LiveStreamWhileChanging:
    case Event::MagCalibrationWhileChanging:
        QVERIFY(leaveSession(false));
        askWhileLeaving(event);
        break;
    case Event::SetUpWhileDeleting:
    case Event::LiveStreamWhileDeleting:
    case Event::MagCalibrationWhileDeleting:
        QVERIFY(leaveSession(true));
        askWhileLeaving(event);
        break;
    case Event::MeasurementDeleted: {
        // A row of the list, as the screen deletes it.
        QVERIFY(list()->getMeasurementsOnHostModel()->getByIdString(QString::number(workedId, 16)));
        const bool recorded = storedRecords(sessionA).contains(workedId);
        const QString refusal =
            list()->getMeasurementsOnHostModel()->deleteMeasurement(QString::number(workedId, 16));
        expected.deleted = refusal.isEmpty();
        if (expected.deleted) {
            QVERIFY2(!QFileInfo::exists(sessionA + QStringLiteral("Data/") + QString::number(workedId, 16) + ".tsm"),
                     "the delete reported success, the record stayed");
        } else {
            // Refused: nothing of it went.
            QCOMPARE(storedRecords(sessionA).contains(workedId), recorded);
        }
        break;
    }
    }
    if (!poolHeld && scansAsked > 0)
        QTRY_VERIFY_WITH_TIMEOUT(scanSpy->count() >= scansAsked, kWaitMs);
}

void tst_SessionOverlaps::finishEvent(Event event)
{
    switch (event) {
    case Event::SessionChange:
    case Event::SetUpWhileChanging:
    case Event::LiveStreamWhileChanging:
    case Event::MagCalibrationWhileChanging:
        chooseSession(1, false);
        break;
    case Event::SessionDeleted:
    case Event::SetUpWhileDeleting:
    case Event::LiveStreamWhileDeleting:
    case Event::MagCalibrationWhileDeleting:
        chooseSession(0, true);
        break;
    default:
        break;
    }
}

void tst_SessionOverlaps::chooseSession(int index, bool deleting)
{
    // As the profile dialog does it: the session's work has ended first.
    if (leftSpy)
        QTRY_VERIFY_WITH_TIMEOUT(leftSpy->count() > 0, kWaitMs);
    CorvenHelper* helper = CorvenHelper::getInstance();
    if (deleting) {
        helper->setSessionSetting({url(sessionB)});
        QVERIFY(helper->deleteSession(url(sessionA)));
        expected.sessionDeleted = true;
    }
    helper->setSetting(QStringLiteral("selectedSession"), index);
    QVERIFY(helper->assureAllDirectoriesExist());
    QCOMPARE(CorvenHelper::getBasePath(), sessionB);
    ++scansAsked;
    list()->reloadStorables();
}

void tst_SessionOverlaps::workOnNewer(Event event)
{
    Measurement* newer = list()->getMeasurementOnHostById(workedId);
    QVERIFY2(newer && newer != worked, "the rescan did not list the newer file in place of the held object");
    const QString inUse = QStringLiteral("the measurement's data are in use");
    const QString dataFolder = sessionA + QStringLiteral("Data/") + QString::number(workedId, 16);
    const int filesBefore = fileCountBelow(dataFolder);
    switch (event) {
    case Event::ExportOfNewer:
    case Event::ExportOfOpenedNewer: {
        connect(newer, &Measurement::exportEnded, this,
                [this](bool written, QString message) { newerExports << qMakePair(written, message); });
        if (event == Event::ExportOfOpenedNewer)
            newer->loadMeasurementDataFromDisk();
        newer->Export();
        QTRY_VERIFY_WITH_TIMEOUT(!newerExports.isEmpty(), kWaitMs);
        QCOMPARE(newerExports.first(), qMakePair(false, QStringLiteral("Export failed: ") + inUse));
        break;
    }
    case Event::RunOfNewer: {
        if (!processors) {
            ownProcessors = std::make_unique<ProcessorController>(list());
            processors = ownProcessors.get();
        }
        connect(processors, &ProcessorController::processingFailed, this,
                [this](quint64, QString reason) { processingFailures << reason; });
        run = processors->processMeasurement(workedId, ProcessorController::KQuaternionProcessorMadgwick);
        QCOMPARE(processingFailures, QStringList{inUse});
        break;
    }
    case Event::UploadOfNewer: {
        // The sensor holds the measurement too: an upload that started would clear the folder
        // the stream saves into.
        QVERIFY(sensor().recordMeasurement(workedId, kTracks, 100, 2 * kTicksPerPage));
        if (!uploads) {
            ownUploads = std::make_unique<UploadController>(bench->host->manager, list(), bench->record, nullptr);
            uploads = ownUploads.get();
        }
        connect(NotificationHub::instance(), &NotificationHub::progressUpload, uploads,
                [this](QString text, double progress, double) {
                    if (progress == -1)
                        uploadFailures << text;
                });
        uploads->uploadMeasurement(newer);
        QTRY_VERIFY_WITH_TIMEOUT(!uploadFailures.isEmpty(), kWaitMs);
        QCOMPARE(uploadFailures.first(),
                 QStringLiteral("Upload failed for sensor %1: %2").arg(QString::number(kSerial, 16), inUse));
        QVERIFY(uploads->runningUploads().isEmpty());
        QVERIFY(uploads->pendingMeasurements(kSerial).isEmpty());
        break;
    }
    default:
        QFAIL("not work on the newer object");
    }
    QVERIFY2(fileCountBelow(dataFolder) >= filesBefore, "files of the held object's data folder went");
}

void tst_SessionOverlaps::exportNewerAfterUpload(bool opened)
{
    QVERIFY2(uploadDone, "the upload did not end done");
    Measurement* newer = list()->getMeasurementOnHostById(workedId);
    QVERIFY(newer && newer != worked);
    // One delimited file, a sample number per row.
    CorvenHelper* helper = CorvenHelper::getInstance();
    const bool single = TypedSetting::readBool(QStringLiteral("Exporter/exportSingleCSVFile"));
    const bool separate = TypedSetting::readBool(QStringLiteral("Exporter/exportSeparateCSVFiles"));
    helper->setSetting(QStringLiteral("Exporter/exportSingleCSVFile"), true);
    helper->setSetting(QStringLiteral("Exporter/exportSeparateCSVFiles"), false);
    newerExports.clear();
    // Opened, as a screen shows it (one opened during the upload is still open).
    if (!opened)
        newer->loadMeasurementDataFromDisk();
    newer->Export();
    QTRY_VERIFY_WITH_TIMEOUT(!newerExports.isEmpty(), kWaitMs);
    helper->setSetting(QStringLiteral("Exporter/exportSingleCSVFile"), single);
    helper->setSetting(QStringLiteral("Exporter/exportSeparateCSVFiles"), separate);
    const QString prefix = QStringLiteral("Exported to ");
    QVERIFY2(newerExports.first().first && newerExports.first().second.startsWith(prefix),
             qPrintable(newerExports.first().second));
    exportsWritten << newerExports.first().second.mid(prefix.size());
    expected.exportRows = int(kPages * kTicksPerPage);
}

void tst_SessionOverlaps::askWhileLeaving(Event event)
{
    const bool deleting = event == Event::SetUpWhileDeleting || event == Event::LiveStreamWhileDeleting
                          || event == Event::MagCalibrationWhileDeleting;
    const QString reason = deleting ? QStringLiteral("the session was deleted")
                                    : QStringLiteral("another session was chosen");
    MeasurementController* measurements = list();
    QVERIFY(measurements->isLeavingSession());
    QVERIFY(!sensor().isRecording());
    QVERIFY(!sensor().isLive());
    bench->clearCommands();
    const int rowsBefore = measurements->getMeasurementsOnHostModel()->rowCount();
    switch (event) {
    case Event::SetUpWhileChanging:
    case Event::SetUpWhileDeleting: {
        // As the raw-data edition's window starts one: made, stored and listed, then set up.
        Measurement* m = measurements->generateMeasurementOnHost();
        const quint64 id = m->getMeasurementID();
        m->setLabel(QStringLiteral("asked during the wait"));
        m->setMeasurementType(CorvenHelper::MERKA);
        const QDateTime now = QDateTime::currentDateTime();
        m->setStartTime(now);
        m->setStopTime(now);
        m->saveToDisk();
        QVERIFY(measurements->addMeasurementOnHostToList(m));
        auto* merka = qobject_cast<SetupControllerMerka*>(bench->setup);
        QVERIFY(merka);
        int failed = 0;
        connect(bench->setup, &SetupController::setupFailed, this, [&failed]() { ++failed; });
        connect(bench->setup, &SetupController::measurementNotStarted, this,
                [this](QString label, QString why) { notStarted << label + QStringLiteral(": ") + why; });
        const QString kit = merka->setupMerka(m, true, false, false, false, false, false, false, false, false,
                                              false, false, 100);
        disconnect(bench->setup, &SetupController::setupFailed, this, nullptr);
        QVERIFY2(kit.isEmpty(), "the set-up started");
        QCOMPARE(failed, 1);
        QCOMPARE(notStarted, QStringList{QStringLiteral("asked during the wait: ") + reason});
        // The measurement made for it is no record of the session.
        QVERIFY(!measurements->getMeasurementOnHostById(id));
        QVERIFY(!storedRecords(sessionA).contains(id));
        break;
    }
    case Event::LiveStreamWhileChanging:
    case Event::LiveStreamWhileDeleting:
        if (!live)
            live = std::make_unique<LiveController>(bench->host->manager, measurements, nullptr);
        live->startLiveStream(worked);
        QVERIFY2(!live->isStreaming(), "the live stream started");
        break;
    case Event::MagCalibrationWhileChanging:
    case Event::MagCalibrationWhileDeleting:
        connect(bench->setup, &SetupController::calibrationStep, this,
                [this](SetupController::MagnetoCalibration step) { calibrationSteps << int(step); });
        bench->setup->startMagCalibration(QString::number(kSerial, 16));
        QVERIFY2(calibrationSteps.isEmpty(), "the calibration started");
        QCOMPARE(measurements->getMeasurementsOnHostModel()->rowCount(), rowsBefore);
        break;
    default:
        QFAIL("not work asked for while leaving");
    }
    // Nothing reached the sensor: once every queued command is answered, none set it up.
    QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, kWaitMs);
    const QList<QByteArray> sent = bench->at(0).tokens();
    for (const char* token : {"<ResetTracks>", "<AddTrack>", "<SetMeasurementId>", "<SetBaseFreq>"})
        QVERIFY2(!sent.contains(token), token);
    QVERIFY(!sensor().isRecording());
    QVERIFY(!sensor().isLive());
}

QTEST_MAIN(tst_SessionOverlaps)
#include "tst_sessionoverlaps.moc"
