#include "ActivityKitTesting.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/ResultSwitch.h"
#include "Datalayer/TrackList.h"
#include "DefaultSettings.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TestSession.h"
#include "WorkGate.h"
#include "TestFiles.h"

#include <QDirIterator>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace ProcessorTesting;

namespace {

constexpr quint64 kMeasurementId = 0x71;
constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;
constexpr quint64 kKitId = 0x51;
constexpr quint32 kImuSamples = 3000;
// The exit code of a program ended at a named point of the switch.
constexpr int kEndedAtPoint = 86;
const char kChildSwitch[] = "--run-magnitudes";
const QDateTime kStart(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC);

// The session chosen in the settings, its folder as it is (a later start of the program).
void chooseSession(const QString& folder)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
}

// Every hidden folder of a run at or below the folder.
QStringList hiddenFolders(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ResultSwitch::isHiddenFolderName(it.fileName()))
            found << path;
    }
    return found;
}

// Every entry at or below the folder as "kind: content" by its path there (links not followed,
// each shown with its target; files with their bytes). Without `hidden`, what lies in a run's
// hidden folder is left out.
QMap<QString, QByteArray> treeOf(const QString& folder, bool hidden = true)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (!hidden && ResultSwitch::isHiddenFolderName(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            tree.insert(relative, "link: " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            tree.insert(relative, "folder");
        } else {
            QFile file(path);
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? "file: " + file.readAll() : "unreadable");
        }
    }
    return tree;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

bool link(const QString& target, const QString& path)
{
    return QDir().mkpath(QFileInfo(path).path()) && QFile::link(target, path);
}

// The track ids a stored track list names.
QList<quint64> listedIds(const QString& listFile)
{
    QFile file(listFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDataStream stream(&file);
    qint64 version = 0;
    quint64 serial = 0;
    quint64 id = 0;
    QMap<quint64, QString> names;
    stream >> version >> serial >> id >> names;
    return stream.status() == QDataStream::Ok ? names.keys() : QList<quint64>();
}

// Every key of the measurement's track lists, in memory and on disk.
QList<quint64> listKeys(Measurement* measurement)
{
    QList<quint64> keys = measurement->getDeviceSerialsInMeasurement() + measurement->getKitIDsInMeasurement();
    const QString folder = measurement->sessionDataPath() + QString::number(measurement->getMeasurementID(), 16);
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.tst")}, QDir::Files)) {
        const QString key = name.section(QLatin1Char('_'), 1).section(QLatin1Char('.'), 0, 0);
        keys << key.toULongLong(nullptr, 16);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    keys.removeAll(0);
    return keys;
}

// "key/track id" -> sample count of every track of the measurement.
QMap<QString, quint32> sampleCounts(Measurement* measurement)
{
    QMap<QString, quint32> counts;
    for (quint64 key : listKeys(measurement)) {
        TrackList* list = measurement->getTrackListConst(key);
        if (!list)
            continue;
        for (Track* track : list->getAllTracks())
            counts.insert(QString::number(key, 16) + QLatin1Char('/') + QString::number(track->getTrackId(), 16),
                          track->getNumberOfSamples());
    }
    return counts;
}

// The measurement as the next start finds it: a fresh measurement controller scans the session
// folder chosen now, and its data are read.
class NextStart
{
public:
    NextStart()
    {
        controller.reloadStorables();
        if (QTest::qWaitFor([this]() { return controller.getMeasurementOnHostById(kMeasurementId) != nullptr; },
                            30000)) {
            measurement = controller.getMeasurementOnHostById(kMeasurementId);
            measurement->loadMeasurementDataFromDisk();
        }
    }
    ~NextStart()
    {
        if (measurement)
            measurement->unloadAllData();
        controller.getMeasurementsOnHostModel()->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    NextStart(const NextStart&) = delete;
    NextStart& operator=(const NextStart&) = delete;

    // "id: count x value" of the device's tracks of these ids ("id: none" when not listed).
    QStringList state(quint64 serial, const QList<Track::TrackIDs>& ids) const
    {
        QStringList out;
        for (Track::TrackIDs id : ids) {
            Track* t = track(measurement, serial, id);
            QString text = QString::number(id, 16) + QStringLiteral(": ");
            if (!t) {
                out << text + QStringLiteral("none");
                continue;
            }
            t->requestData(0, Track::kLastSampleNumber);
            const auto pairs = t->getScalarSamplePairs();
            t->releaseData(0, Track::kLastSampleNumber);
            QSet<double> values(pairs.second.cbegin(), pairs.second.cend());
            QStringList shown;
            for (double v : values)
                shown << QString::number(v, 'g', 6);
            std::sort(shown.begin(), shown.end());
            out << text + QString::number(pairs.first.size()) + QStringLiteral(" x ") + shown.join(QLatin1Char(','));
        }
        return out;
    }

    MeasurementController controller;
    Measurement* measurement = nullptr;
};

// The magnitudes run of a program that ends at the point CORVEN_TEST_END_AT names, on the
// session folder given.
int runMagnitudes(const QString& session)
{
    TestSupport::useProgramSettings();
    chooseSession(session);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    MeasurementTesting::TrackThread trackThread;
    MeasurementController measurements;
    ProcessorController processors(&measurements);
    measurements.reloadStorables();
    if (!QTest::qWaitFor([&]() { return measurements.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000))
        return 2;
    const QFuture<void> run =
        processors.processMeasurement(kMeasurementId, ProcessorController::KMagnetoMagnitudeProcessor);
    if (!QTest::qWaitFor([&]() { return run.isFinished(); }, 60000))
        return 3;
    measurements.getMeasurementsOnHostModel()->clear();
    return 0;
}

// A magnitude run whose results are staged when it waits at the gate, before they are settled.
class HeldAfterWriting : public CommonProcessor
{
public:
    explicit HeldAfterWriting(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    void startProcessing() override
    {
        CommonProcessor::startProcessing();
        gate->pass();
    }

private:
    std::shared_ptr<Gate> gate;
};

// A run that writes a kit's result (a list of no sensor, as the running edition's kit results)
// and waits at the gate before it is settled.
class HeldAfterWritingForAKit : public CommonProcessor
{
public:
    explicit HeldAfterWritingForAKit(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    void startProcessing() override
    {
        if (Track* result = freshTrack(kKitId, Track::DSP_STRIDE_RATE)) {
            for (quint32 n = 0; n < 50; ++n)
                result->addScalarSample(n, 7.0);
        }
        gate->pass();
    }

private:
    std::shared_ptr<Gate> gate;
};

class HoldingController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    bool forAKit = false;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (id == KMagnetoMagnitudeProcessor && forAKit)
            return new HeldAfterWritingForAKit(gate);
        if (id == KMagnetoMagnitudeProcessor)
            return new HeldAfterWriting(gate);
        return ProcessorController::makeProcessor(id);
    }
};

// Where a magnitude run is when the program ends.
enum class EndMeets { BeforeWriting, Written, Settling };

// A magnitude run that waits at `gate` (before it writes, or once its results are staged) until
// the test opens it or the program's end asks it to stop. `stopAsked` opens at that request.
class EndedMidway : public CommonProcessor
{
public:
    EndedMidway(EndMeets where, std::shared_ptr<Gate> gate, std::shared_ptr<Gate> stopAsked)
        : where(where), gate(std::move(gate)), stopAsked(std::move(stopAsked))
    {
    }
    void startProcessing() override
    {
        if (where == EndMeets::BeforeWriting)
            gate->pass();
        CommonProcessor::startProcessing();
        if (where != EndMeets::BeforeWriting)
            gate->pass();
    }
    void stopProcessing() override
    {
        CommonProcessor::stopProcessing();
        stopAsked->open();
        gate->open();
    }

private:
    EndMeets where;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Gate> stopAsked;
};

class EndingController : public ProcessorController
{
public:
    EndingController(MeasurementController* measurements, EndMeets where)
        : ProcessorController(measurements), where(where)
    {
    }
    EndMeets where;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<Gate> stopAsked = std::make_shared<Gate>();

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (id == KMagnetoMagnitudeProcessor)
            return new EndedMidway(where, gate, stopAsked);
        return ProcessorController::makeProcessor(id);
    }
};

} // namespace

// Results of a processing run take the place of the earlier ones whole: every processor of a
// run is a step of it, the switch is one step a program end cannot cut in half, and what a run
// left behind goes at the next scan. Each case reads the session again as the next start does.
class tst_ResultSwitch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyEditionLeavesItsResultsInPlace_data();
    void everyEditionLeavesItsResultsInPlace();
    void programEndDuringTheSwitch();
    void hiddenFolderAtTheNextScan_data();
    void hiddenFolderAtTheNextScan();
    void programEndWhileARunGoes_data();
    void programEndWhileARunGoes();
    void kitResultsOutliveAnUnloadDuringTheRun();
    void stagedResultsChangedBeforeTheSwitch_data();
    void stagedResultsChangedBeforeTheSwitch();
    void linksAreNotFollowed_data();
    void linksAreNotFollowed();

private:
    void addRestingSensor(quint64 serial);
    void addFootContacts(quint64 serial, quint32 first, double contact);
    // Two devices with magnetometer inputs; earlier magnitudes (100 samples of 42) for both of
    // the first device and the raw one of the second.
    void addMagnitudeInputs();
    // Runs the processor through the controller and waits for the run's end.
    bool run(ProcessorController::AvailabeProcessors id);
    // The stored measurement listed by a scan, as at a start (the measurement controller owns
    // what it lists), with a controller whose magnitude runs wait at its gate; null when the
    // scan did not list it.
    HoldingController* listedWithHeldRuns(bool forAKit);
    // Every hidden folder gone and every listed track readable with its samples.
    void checkReadAsNextStart(const QMap<QString, quint32>& counts);

    QTemporaryDir tmp;
    QString session;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<MeasurementController> measurementController;
    std::unique_ptr<ProcessorController> controller;
    std::unique_ptr<Measurement> measurement;
};

void tst_ResultSwitch::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_ResultSwitch::init()
{
    session = tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        session += QLatin1Char('_') + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(TestSession::use(session));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    measurementController = std::make_unique<MeasurementController>();
    controller = std::make_unique<ProcessorController>(measurementController.get());
}

void tst_ResultSwitch::cleanup()
{
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (measurementController)
        measurementController->getMeasurementsOnHostModel()->clear();
    measurementController.reset();
    if (measurement)
        measurement->unloadAllData();
    measurement.reset();
}

void tst_ResultSwitch::addRestingSensor(quint64 serial)
{
    measurement->addDeviceToMeasurement(serial);
    QList<quint32> numbers;
    for (quint32 n = 0; n < kImuSamples; ++n)
        numbers << n;
    const QList<Track::TrackIDs> ids{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                     Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                     Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    // Gravity along z, no turn, a field along x.
    const QList<double> values{0, 0, 1, 0, 0, 0, 30, 0, 40};
    for (int i = 0; i < ids.size(); ++i)
        addScalarTrack(measurement.get(), serial, ids.at(i), numbers,
                       QVector<double>(int(kImuSamples), values.at(i)).toList());
}

void tst_ResultSwitch::addFootContacts(quint64 serial, quint32 first, double contact)
{
    QList<quint32> numbers;
    QList<double> values;
    QList<double> stamps;
    for (quint32 t = first, i = 1; t < 21000; t += 1200, ++i) {
        numbers << i;
        values << contact;
        stamps << t;
    }
    addScalarTrack(measurement.get(), serial, Track::DSP_GROUND_CONTACT_TIME, numbers, values);
    addScalarTrack(measurement.get(), serial, Track::DSP_GROUND_CONTACT_TIME_TIME, numbers, stamps);
}

void tst_ResultSwitch::addMagnitudeInputs()
{
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    measurement->setSamplingRate(100);
    measurement->setStartTime(kStart);
    QList<quint32> numbers;
    QList<quint32> half;
    for (quint32 n = 0; n < 200; ++n) {
        numbers << n;
        if (n % 2 == 0)
            half << n;
    }
    const QList<double> earlier = QVector<double>(half.size(), 42.0).toList();
    for (quint64 serial : {kLeft, kRight}) {
        measurement->addDeviceToMeasurement(serial);
        const QList<QPair<Track::TrackIDs, double>> inputs{
            {Track::MPU9250_MAG_X_RAW, 3}, {Track::MPU9250_MAG_Y_RAW, 4}, {Track::MPU9250_MAG_Z_RAW, 0},
            {Track::MAG_X_COMP, 0},        {Track::MAG_Y_COMP, 3},        {Track::MAG_Z_COMP, 4}};
        for (const auto& input : inputs)
            addScalarTrack(measurement.get(), serial, input.first, numbers,
                           QVector<double>(numbers.size(), input.second).toList());
        addScalarTrack(measurement.get(), serial, Track::DSP_VEC_MAG_MAGNETOMETER, half, earlier);
        if (serial == kLeft)
            addScalarTrack(measurement.get(), serial, Track::DSP_VEC_MAG_COMP_MAGNETOMETER, half, earlier);
    }
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
}

HoldingController* tst_ResultSwitch::listedWithHeldRuns(bool forAKit)
{
    cleanup();
    measurementController = std::make_unique<MeasurementController>();
    auto* holding = new HoldingController(measurementController.get());
    holding->forAKit = forAKit;
    controller.reset(holding);
    measurementController->reloadStorables();
    const bool listed = QTest::qWaitFor(
        [this]() { return measurementController->getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000);
    return listed ? holding : nullptr;
}

bool tst_ResultSwitch::run(ProcessorController::AvailabeProcessors id)
{
    QSignalSpy ended(controller.get(), &ProcessorController::allProcessingsFinished);
    const QFuture<void> future = controller->processMeasurement(kMeasurementId, quint16(id));
    if (!QTest::qWaitFor([&]() { return future.isFinished(); }, 120000))
        return false;
    // A kit run ends on the pool after the call returned.
    if (id == ProcessorController::KVeskaProcessor && !QTest::qWaitFor([&]() { return ended.count() > 0; }, 120000))
        return false;
    QCoreApplication::processEvents();
    return true;
}

void tst_ResultSwitch::checkReadAsNextStart(const QMap<QString, quint32>& counts)
{
    const QString data = CorvenHelper::getDataPath();
    NextStart next;
    QVERIFY(next.measurement);
    QCOMPARE(hiddenFolders(session), QStringList());
    const QMap<QString, quint32> read = sampleCounts(next.measurement);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > 0)
            QVERIFY2(read.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" has %1 samples, not %2")
                                                                              .arg(read.value(it.key()))
                                                                              .arg(it.value())));
    }
    // The stored lists name every track with samples, and every track they name is there.
    const QString folder = data + QString::number(kMeasurementId, 16) + QLatin1Char('/');
    QSet<QString> listed;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.tst")}, QDir::Files)) {
        const QString key = name.section(QLatin1Char('_'), 1).section(QLatin1Char('.'), 0, 0);
        for (quint64 id : listedIds(folder + name)) {
            const QString track = key + QLatin1Char('/') + QString::number(id, 16);
            QVERIFY2(read.contains(track), qPrintable(track + QStringLiteral(" is listed but not found")));
            listed << track;
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > 0)
            QVERIFY2(listed.contains(it.key()), qPrintable(it.key() + QStringLiteral(" is not listed")));
    }
}

void tst_ResultSwitch::everyEditionLeavesItsResultsInPlace_data()
{
    QTest::addColumn<QString>("edition");
    // Results that must come back with samples, as "key/track id".
    QTest::addColumn<QStringList>("results");
    const auto of = [](quint64 key, Track::TrackIDs id) {
        return QString::number(key, 16) + QLatin1Char('/') + QString::number(id, 16);
    };
    QTest::newRow("activity kit run") << "activity"
                                      << QStringList{of(ActivityKitTesting::kHip, Track::DSP_VESKA_COUNTS_RELEVANT)};
    QTest::newRow("running-edition run")
        << "running"
        << QStringList{of(kKitId, Track::DSP_GROUND_CONTACT_TIME_LEFT), of(kLeft, Track::DSP_QUAT_MAHONY),
                       of(kRight, Track::DSP_QUAT_MAHONY), of(kLeft, Track::DSP_GYR_X_COMP),
                       of(kRight, Track::DSP_GYR_Z_COMP)};
    QTest::newRow("orientation") << "orientation"
                                 << QStringList{of(kLeft, Track::DSP_QUAT_MADGWICK),
                                                of(kRight, Track::DSP_QUAT_MADGWICK),
                                                of(kLeft, Track::DSP_GYR_Y_COMP)};
    QTest::newRow("goniometry") << "goniometry"
                                << QStringList{of(kLeft, Track::DSP_GONIO_PITCH), of(kRight, Track::DSP_GONIO_ROLL)};
    QTest::newRow("common steps") << "common"
                                  << QStringList{of(kLeft, Track::DSP_VEC_MAG_MAGNETOMETER),
                                                 of(kLeft, Track::DSP_GYR_X_COMP)};
}

// Each edition's processing over a small recording: nothing of the run stays hidden in the
// session, and the next start finds every result the run made, with its samples.
void tst_ResultSwitch::everyEditionLeavesItsResultsInPlace()
{
    QFETCH(QString, edition);
    QFETCH(QStringList, results);
    QList<ProcessorController::AvailabeProcessors> runs;
    if (edition == QLatin1String("activity")) {
        setupDefaultSettings();
        measurement = ActivityKitTesting::makeMeasurement(kMeasurementId, kStart, 1800);
        using namespace ActivityKitTesting;
        QVERIFY(addKit(measurement.get(), 0x77, kHip, 0));
        addInputTrack(measurement.get(), kHip, Track::DSP_VESKA_COUNTS_X_TARGET, 0, constant(0, 128, 301, 300));
        addInputTrack(measurement.get(), kHip, Track::DSP_VESKA_STEPS_TARGET, 0, constant(0, 128, 301, 4));
        addInputTrack(measurement.get(), kHip, Track::BLE_HEARTRATE, 0, constant(0, 64, 601, 120));
        addInputTrack(measurement.get(), kHip, Track::MS5637_PRESS, 0, constant(0, 128, 301, 900));
        store(measurement.get());
        runs << ProcessorController::KVeskaProcessor;
    } else {
        measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
        measurement->setMeasurementType(int(CorvenHelper::DRIM));
        measurement->setSamplingRate(1000);
        measurement->setStartTime(kStart);
        addRestingSensor(kLeft);
        addRestingSensor(kRight);
        if (edition == QLatin1String("running")) {
            measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kStart.addSecs(2));
            measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME), kStart.addSecs(20));
            addFootContacts(kLeft, 1000, 250);
            addFootContacts(kRight, 1600, 240);
            DrimKit kit(kKitId);
            kit.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
            kit.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
            QVERIFY(measurement->copyKitToMeasurement(&kit));
            runs << ProcessorController::KDrimProcessor;
        } else if (edition == QLatin1String("orientation")) {
            runs << ProcessorController::KQuaternionProcessorMadgwick;
        } else if (edition == QLatin1String("goniometry")) {
            runs << ProcessorController::KQuaternionProcessorMadgwick << ProcessorController::KGonioMetry;
        } else {
            runs << ProcessorController::KMagnetoMagnitudeProcessor << ProcessorController::KGyroCompensatedProcessor
                 << ProcessorController::KMagnetoCompensationProcessor;
        }
    }
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    measurementController->addMeasurementOnHostToList(measurement.get());
    for (ProcessorController::AvailabeProcessors id : qAsConst(runs))
        QVERIFY(run(id));
    const QMap<QString, quint32> counts = sampleCounts(measurement.get());
    for (const QString& result : qAsConst(results))
        QVERIFY2(counts.value(result) > 0, qPrintable(result + QStringLiteral(" was not made")));
    QCOMPARE(hiddenFolders(session), QStringList());
    cleanup();
    checkReadAsNextStart(counts);
}

// A program that ends at each move of the switch (and just before and after it): the next start
// finds the earlier results of every track or the new ones of every track, never a mixture, and
// no hidden folder.
void tst_ResultSwitch::programEndDuringTheSwitch()
{
    addMagnitudeInputs();
    cleanup();
    const QString pristine = session;
    const QList<Track::TrackIDs> ids{Track::DSP_VEC_MAG_MAGNETOMETER, Track::DSP_VEC_MAG_COMP_MAGNETOMETER};
    const QString rawId = QString::number(Track::DSP_VEC_MAG_MAGNETOMETER, 16);
    const QString compId = QString::number(Track::DSP_VEC_MAG_COMP_MAGNETOMETER, 16);
    const QStringList earlier{rawId + ": 100 x 42", compId + ": 100 x 42", rawId + ": 100 x 42", compId + ": none"};
    const QStringList fresh{rawId + ": 200 x 5", compId + ": 200 x 5", rawId + ": 200 x 5", compId + ": 200 x 5"};

    // Ends the program at the point; false when it ran to its end without passing there.
    const auto endAt = [&](const QString& point, bool* ended) {
        const QString folder = tmp.path() + QStringLiteral("/end-at-") + point;
        QVERIFY(TestFiles::copyTree(pristine, folder));
        chooseSession(folder);
        session = folder;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVEN_TEST_END_AT"), point);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildSwitch), folder});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        *ended = child.exitCode() == kEndedAtPoint;
        QVERIFY2(*ended || child.exitCode() == 0,
                 qPrintable(point + QStringLiteral(": exit code %1").arg(child.exitCode())));

        NextStart next;
        QVERIFY2(next.measurement, qPrintable(point));
        const QStringList found = next.state(kLeft, ids) + next.state(kRight, ids);
        QVERIFY2(found == (point == QLatin1String("switch-journal") ? earlier : fresh),
                 qPrintable(point + QStringLiteral(": ") + found.join(QStringLiteral("; "))));
        QCOMPARE(hiddenFolders(folder), QStringList());
        // What the lists name is there, with samples.
        const QString measurementFolder = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
        for (quint64 serial : {kLeft, kRight}) {
            const QList<quint64> listed = listedIds(
                measurementFolder + QStringLiteral("/%1_%2.tst").arg(kMeasurementId, 0, 16).arg(serial, 0, 16));
            for (quint64 id : listed) {
                Track* t = track(next.measurement, serial, Track::TrackIDs(id));
                QVERIFY2(t && t->getNumberOfSamples() > 0,
                         qPrintable(point
                                    + QStringLiteral(": listed track %1 of %2").arg(id, 0, 16).arg(serial, 0, 16)));
            }
            const bool compListed = listed.contains(quint64(Track::DSP_VEC_MAG_COMP_MAGNETOMETER));
            QCOMPARE(compListed, serial == kLeft || point != QLatin1String("switch-journal"));
        }
    };

    bool ended = false;
    endAt(QStringLiteral("switch-journal"), &ended);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(ended);
    int renames = 0;
    for (; renames < 100; ++renames) {
        endAt(QStringLiteral("switch-rename-%1").arg(renames), &ended);
        QVERIFY(!QTest::currentTestFailed());
        if (!ended)
            break;
    }
    endAt(QStringLiteral("switch-moved"), &ended);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(ended);
    // Four results (each a chunk folder and a track file; three with an earlier one that moves
    // aside) and two lists (each with an earlier one).
    QCOMPARE(renames, 18);
}

void tst_ResultSwitch::hiddenFolderAtTheNextScan_data()
{
    QTest::addColumn<QString>("left");
    QTest::newRow("left by a run that never settled: removed") << "staged";
    QTest::newRow("journal naming a path outside the measurement: nothing moves, kept") << "hostile";
    QTest::newRow("of a run going now: kept by a rescan") << "going";
}

void tst_ResultSwitch::hiddenFolderAtTheNextScan()
{
    QFETCH(QString, left);
    const bool going = left == QLatin1String("going");
    addMagnitudeInputs();
    const QString folder = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
    const QList<Track::TrackIDs> ids{Track::DSP_VEC_MAG_MAGNETOMETER, Track::DSP_VEC_MAG_COMP_MAGNETOMETER};
    if (!going) {
        // What a run leaves when the program ends before its results are settled.
        const QString staged = folder + QStringLiteral("/.results-1f-2a/71/a1/") + QString::number(ids.first(), 16);
        QVERIFY(QDir().mkpath(staged));
        QFile part(staged + QStringLiteral("/71_a1_1_0.tstc"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        QVERIFY(part.write("half") == 4);
        part.close();
        const QString outside = session + QStringLiteral("/outside");
        if (left == QLatin1String("hostile")) {
            QFile journal(folder + QStringLiteral("/.results-1f-2a/") + ResultSwitch::journalName());
            QVERIFY(journal.open(QIODevice::WriteOnly));
            journal.write(R"({"moves": [{"target": "a1/80d3"}, {"target": "../../outside", "new": "71/a1/80d3"}]})");
            journal.close();
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("theirs") == 6);
        }
        cleanup();
        QCOMPARE(hiddenFolders(session).size(), 1);
        NextStart next;
        QVERIFY(next.measurement);
        if (left == QLatin1String("hostile")) {
            QCOMPARE(hiddenFolders(session).size(), 1);
            QVERIFY(QFileInfo(outside).isFile());
        } else {
            QCOMPARE(hiddenFolders(session), QStringList());
        }
        const QString rawId = QString::number(ids.first(), 16);
        QCOMPARE(next.state(kLeft, {ids.first()}), QStringList{rawId + ": 100 x 42"});
        return;
    }
    HoldingController* holding = listedWithHeldRuns(false);
    QVERIFY(holding);
    const QFuture<void> future =
        controller->processMeasurement(kMeasurementId, ProcessorController::KMagnetoMagnitudeProcessor);
    // Open also when a check fails, so that the run ends with the test.
    const auto openGate = qScopeGuard([gate = holding->gate]() { gate->open(); });
    QVERIFY(holding->gate->waitReached(60000));
    const QStringList staged = hiddenFolders(session);
    QCOMPARE(staged.size(), 1);
    // A rescan of the session, and a second read of the measurement's data, while the run goes.
    QSignalSpy scanned(measurementController.get(), &MeasurementController::measurementsChanged);
    measurementController->reloadStorables();
    QVERIFY(scanned.wait(30000));
    {
        Measurement other(nullptr, kMeasurementId);
        other.setSessionDataPath(CorvenHelper::getDataPath());
        other.loadMeasurementDataFromDisk();
        other.unloadAllData();
    }
    QCOMPARE(hiddenFolders(session), staged);
    holding->gate->open();
    QVERIFY(QTest::qWaitFor([&]() { return future.isFinished(); }, 60000));
    QCoreApplication::processEvents();
    QCOMPARE(hiddenFolders(session), QStringList());
    cleanup();
    NextStart next;
    QVERIFY(next.measurement);
    const QString rawId = QString::number(ids.first(), 16);
    QCOMPARE(next.state(kLeft, {ids.first()}), QStringList{rawId + ": 200 x 5"});
}

// The measurement's data are unloaded (its page left, the window closed) while a run has a kit's
// result staged: the kit's list stays with the run, and the result is in place afterwards.
void tst_ResultSwitch::kitResultsOutliveAnUnloadDuringTheRun()
{
    addMagnitudeInputs();
    HoldingController* holding = listedWithHeldRuns(true);
    QVERIFY(holding);
    Measurement* listed = measurementController->getMeasurementOnHostById(kMeasurementId);
    const QFuture<void> future =
        controller->processMeasurement(kMeasurementId, ProcessorController::KMagnetoMagnitudeProcessor);
    const auto openGate = qScopeGuard([gate = holding->gate]() { gate->open(); });
    QVERIFY(holding->gate->waitReached(60000));
    TrackList* kitList = listed->getTrackListConst(kKitId);
    QVERIFY(kitList);
    listed->unloadAllData();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(listed->getTrackListConst(kKitId), kitList);
    holding->gate->open();
    QVERIFY(QTest::qWaitFor([&]() { return future.isFinished(); }, 60000));
    QCoreApplication::processEvents();
    QCOMPARE(hiddenFolders(session), QStringList());
    cleanup();
    NextStart next;
    QVERIFY(next.measurement);
    QCOMPARE(next.state(kKitId, {Track::DSP_STRIDE_RATE}),
             QStringList{QString::number(Track::DSP_STRIDE_RATE, 16) + QStringLiteral(": 50 x 7")});
}

void tst_ResultSwitch::stagedResultsChangedBeforeTheSwitch_data()
{
    // What changes while the run waits with its results staged, relative to its hidden folder
    // ("%1": a result's track id; empty: the hidden folder itself, as another program's scan
    // removes it): removed, or made a link to a folder outside the session.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("toLink");
    QTest::newRow("the hidden folder removed") << QString() << false;
    QTest::newRow("a result's chunk folder removed") << "71/a1/%1" << false;
    QTest::newRow("a result's only chunk file removed") << "71/b2/%1/71_b2_%1_0.tstc" << false;
    QTest::newRow("a result's chunk folder a link") << "71/a1/%1" << true;
    QTest::newRow("the folder of the earlier results a link") << "aside" << true;
    QTest::newRow("the folder of the staged track lists a link") << "lists" << true;
    QTest::newRow("the hidden folder a link") << QString() << true;
}

// Results staged by a run change before the switch (someone else removed them, or put a link on
// the way): the run fails, nothing outside is touched, and the earlier results stay as they
// were, byte for byte, for the next start.
void tst_ResultSwitch::stagedResultsChangedBeforeTheSwitch()
{
    QFETCH(QString, path);
    QFETCH(bool, toLink);
    addMagnitudeInputs();
    const QString folder = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
    const QString outside = session + QStringLiteral("-outside");
    QVERIFY(writeFile(outside + QStringLiteral("/theirs"), "theirs"));
    HoldingController* holding = listedWithHeldRuns(false);
    QVERIFY(holding);
    const QMap<QString, QByteArray> before = treeOf(folder);
    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    const QFuture<void> future =
        controller->processMeasurement(kMeasurementId, ProcessorController::KMagnetoMagnitudeProcessor);
    const auto openGate = qScopeGuard([gate = holding->gate]() { gate->open(); });
    QVERIFY(holding->gate->waitReached(60000));
    const QStringList staged = hiddenFolders(session);
    QCOMPARE(staged.size(), 1);
    const QString changed = path.isEmpty()
        ? staged.first()
        : staged.first() + QLatin1Char('/') + path.arg(Track::DSP_VEC_MAG_MAGNETOMETER, 0, 16);
    if (toLink) {
        // The staged entry moves outside (a folder of its own there), a link to it takes its
        // place.
        QString to = outside;
        if (QFileInfo::exists(changed)) {
            to += QStringLiteral("/moved");
            QVERIFY(QDir().rename(changed, to));
        }
        QVERIFY(link(to, changed));
    } else {
        // The results are on disk at the gate: what goes is there before it goes.
        QVERIFY2(QFileInfo::exists(changed), qPrintable(changed));
        QVERIFY(QFileInfo(changed).isDir() ? QDir(changed).removeRecursively() : QFile::remove(changed));
    }
    const QMap<QString, QByteArray> outsideBefore = treeOf(outside);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Processing of measurement 71 failed: ")));
    holding->gate->open();
    QVERIFY(QTest::qWaitFor([&]() { return future.isFinished(); }, 60000));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("the results could not all be saved"));
    QCoreApplication::processEvents();
    QCOMPARE(hiddenFolders(session), QStringList());
    QCOMPARE(treeOf(outside).keys(), outsideBefore.keys());
    QCOMPARE(treeOf(outside), outsideBefore);
    cleanup();
    NextStart next;
    QVERIFY(next.measurement);
    const QList<Track::TrackIDs> ids{Track::DSP_VEC_MAG_MAGNETOMETER, Track::DSP_VEC_MAG_COMP_MAGNETOMETER};
    const QString rawId = QString::number(Track::DSP_VEC_MAG_MAGNETOMETER, 16);
    const QString compId = QString::number(Track::DSP_VEC_MAG_COMP_MAGNETOMETER, 16);
    QCOMPARE(next.state(kLeft, ids) + next.state(kRight, ids),
             QStringList({rawId + ": 100 x 42", compId + ": 100 x 42", rawId + ": 100 x 42", compId + ": none"}));
    QCOMPARE(treeOf(folder), before);
    QCOMPARE(treeOf(outside), outsideBefore);
}

void tst_ResultSwitch::linksAreNotFollowed_data()
{
    // A leftover hidden folder in the measurement's folder "m" with a journal, beside a folder
    // "outside" the session; paths below are relative to "m" (a link is "path -> target").
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("journal");
    // Whether the hidden folder stays (it cannot be finished) once the next start scanned.
    QTest::addColumn<bool>("kept");
    const QString hidden = QStringLiteral(".results-1f-2a");
    const QString chunks = QStringLiteral("a1/") + QString::number(Track::DSP_VEC_MAG_MAGNETOMETER, 16);
    QTest::newRow("journal naming a path through a link in the measurement's folder")
        << QStringList{QStringLiteral("lnk -> outside")}
        << QStringLiteral(R"({"moves": [{"target": "%1"}, {"target": "lnk/theirs"}]})").arg(chunks) << true;
    QTest::newRow("hidden folder that is a link")
        << QStringList{hidden + QStringLiteral(" -> outside")}
        << QStringLiteral(R"({"moves": [{"target": "%1"}]})").arg(chunks) << false;
    QTest::newRow("aside folder that is a link")
        << QStringList{hidden + QStringLiteral("/aside -> outside")}
        << QStringLiteral(R"({"moves": [{"target": "%1"}]})").arg(chunks) << true;
    QTest::newRow("new path through a link")
        << QStringList{hidden + QStringLiteral("/new -> outside")}
        << QStringLiteral(R"({"moves": [{"target": "a1/extra", "new": "new/theirs"}]})") << true;
    QTest::newRow("new entry that is a link")
        << QStringList{hidden + QStringLiteral("/71/") + chunks + QStringLiteral(" -> outside")}
        << QStringLiteral(R"({"moves": [{"target": "%1", "new": "71/%1"}]})").arg(chunks) << true;
    QTest::newRow("measurement folder that is a link, with a hidden folder there")
        << QStringList{QStringLiteral("../72 -> outside")} << QString() << false;
}

// A leftover switch whose paths lead through a link: the next start moves nothing through it (a
// link in a hidden folder's place goes as a link), nothing outside is touched and the earlier
// results stay whole.
void tst_ResultSwitch::linksAreNotFollowed()
{
    QFETCH(QStringList, links);
    QFETCH(QString, journal);
    QFETCH(bool, kept);
    addMagnitudeInputs();
    cleanup();
    const QString folder = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
    const QString hidden = folder + QStringLiteral("/.results-1f-2a");
    const QString outside = session + QStringLiteral("-outside");
    QVERIFY(writeFile(outside + QStringLiteral("/theirs"), "theirs"));
    QVERIFY(writeFile(outside + QStringLiteral("/a1/keep"), "kept"));
    QVERIFY(writeFile(outside + QStringLiteral("/.results-3c-4d/theirs"), "staged of theirs"));
    for (const QString& made : links) {
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + made.section(QStringLiteral(" -> "), 0, 0));
        QVERIFY2(link(outside, path), qPrintable(path));
    }
    if (!journal.isEmpty())
        QVERIFY(writeFile(hidden + QLatin1Char('/') + ResultSwitch::journalName(), journal.toUtf8()));
    const QMap<QString, QByteArray> outsideBefore = treeOf(outside);
    const QMap<QString, QByteArray> earlier = treeOf(folder, false);
    QCOMPARE(QFileInfo(hidden).exists(), !journal.isEmpty());

    NextStart next;
    QVERIFY(next.measurement);
    QCOMPARE(treeOf(outside), outsideBefore);
    QCOMPARE(treeOf(folder, false), earlier);
    // A link in a hidden folder's place goes itself.
    QCOMPARE(QFileInfo(hidden).exists() || QFileInfo(hidden).isSymLink(), kept);
    QCOMPARE(hiddenFolders(session).size(), kept ? 1 : 0);
    const QList<Track::TrackIDs> ids{Track::DSP_VEC_MAG_MAGNETOMETER, Track::DSP_VEC_MAG_COMP_MAGNETOMETER};
    const QString rawId = QString::number(Track::DSP_VEC_MAG_MAGNETOMETER, 16);
    const QString compId = QString::number(Track::DSP_VEC_MAG_COMP_MAGNETOMETER, 16);
    QCOMPARE(next.state(kLeft, ids) + next.state(kRight, ids),
             QStringList({rawId + ": 100 x 42", compId + ": 100 x 42", rawId + ": 100 x 42", compId + ": none"}));
}

void tst_ResultSwitch::programEndWhileARunGoes_data()
{
    QTest::addColumn<int>("where");
    QTest::newRow("run held before it wrote anything") << int(EndMeets::BeforeWriting);
    QTest::newRow("run held with its results staged") << int(EndMeets::Written);
    QTest::newRow("run settling its results") << int(EndMeets::Settling);
}

// The program ends (its processor controller goes first, as the composition root ends it) while
// a run goes: no crash, the end waits for the run, and the next start finds the earlier results
// of every track or the new ones of every track, and no hidden folder.
void tst_ResultSwitch::programEndWhileARunGoes()
{
    QFETCH(int, where);
    const auto meets = EndMeets(where);
    addMagnitudeInputs();
    cleanup();
    measurementController = std::make_unique<MeasurementController>();
    auto* ending = new EndingController(measurementController.get(), meets);
    controller.reset(ending);
    const std::shared_ptr<Gate> gate = ending->gate;
    const std::shared_ptr<Gate> stopAsked = ending->stopAsked;
    const auto openGates = qScopeGuard([&]() {
        gate->open();
        stopAsked->open();
    });
    measurementController->reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(measurementController->getMeasurementOnHostById(kMeasurementId), 30000);
    Measurement* listed = measurementController->getMeasurementOnHostById(kMeasurementId);
    controller->processMeasurement(kMeasurementId, ProcessorController::KMagnetoMagnitudeProcessor);
    QVERIFY(gate->waitReached(60000));
    // Outlives the thread that passes it.
    Gate locked;
    std::thread holder;
    const auto joinHolder = qScopeGuard([&]() {
        // Let go also when a check failed.
        stopAsked->open();
        if (holder.joinable())
            holder.join();
    });
    if (meets == EndMeets::Settling) {
        // A device's second result's chunk list is held until the end asks the run to stop; the
        // run goes into its settle (its results kept) and saves the device's first result anew
        // (whichever device comes first), and the controller ends while the settle waits.
        const QStringList hidden = hiddenFolders(session);
        QCOMPARE(hidden.size(), 1);
        const QString first = hidden.first() + QStringLiteral("/71/b2/71_b2_80d3.tsst");
        const auto inode = [](const QString& path) {
            struct stat info{};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
        };
        const quint64 before = inode(first);
        QVERIFY(before != 0);
        TrackList* list = listed->getTrackList(kRight);
        QVERIFY(list);
        Track* last = list->getTrackById(quint16(Track::DSP_VEC_MAG_COMP_MAGNETOMETER), false);
        QVERIFY(last);
        holder = std::thread([last, stopAsked, &locked]() {
            std::lock_guard<ChunkListMutex> hold(*last->getChunkListMutex());
            locked.pass();
            stopAsked->pass();
        });
        QVERIFY(locked.waitReached(30000));
        locked.open();
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(inode(first) != before, 60000);
    }
    // As the program ends: the processor controller first, while the tracks' thread still runs.
    controller.reset();
    if (holder.joinable())
        holder.join();
    cleanup();

    NextStart next;
    QVERIFY(next.measurement);
    QCOMPARE(hiddenFolders(session), QStringList());
    const QList<Track::TrackIDs> ids{Track::DSP_VEC_MAG_MAGNETOMETER, Track::DSP_VEC_MAG_COMP_MAGNETOMETER};
    const QString rawId = QString::number(Track::DSP_VEC_MAG_MAGNETOMETER, 16);
    const QString compId = QString::number(Track::DSP_VEC_MAG_COMP_MAGNETOMETER, 16);
    const QStringList earlier{rawId + ": 100 x 42", compId + ": 100 x 42", rawId + ": 100 x 42", compId + ": none"};
    const QStringList fresh{rawId + ": 200 x 5", compId + ": 200 x 5", rawId + ": 200 x 5", compId + ": 200 x 5"};
    const QStringList found = next.state(kLeft, ids) + next.state(kRight, ids);
    qInfo().noquote() << "Found at the next start:" << found.join(QStringLiteral("; "));
    // A settle that began before the end was asked for keeps the run's results.
    QCOMPARE(found, meets == EndMeets::Settling ? fresh : earlier);
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], kChildSwitch) == 0) {
        QCoreApplication app(argc, argv);
        return runMagnitudes(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    tst_ResultSwitch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resultswitch.moc"
