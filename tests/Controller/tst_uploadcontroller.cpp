// Uploads from simulated sensors behind pseudo-terminals through the program's own road: the
// interface manager, the device manager, the command engine and the measurement controller.
// What a sensor recorded is compared, sample by sample, with what a measurement read back from
// disk holds; failures must be reported as such and must never cost data stored before.

#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/MessageLists.h"
#include "Controller/PreviousUploadKeeper.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "NotificationHub.h"
#include "PrivateMounts.h"
#include "SensorHost.h"
#include "SessionControllers.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TrackSamples.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QUrl>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Made before any thread starts: the mounts of the full-disk case are this process's alone.
const QString g_mountProblem = PrivateMounts::enter();
// Three axes every tick, pressure every tenth, one track the sensor keeps to itself.
const QVector<SimulatedTrack> kTracks = {
    {Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2}, {Track::MPU9250_ACC_Y_RAW, 1, 1, 0, 2},
    {Track::MPU9250_ACC_Z_RAW, 1, 1, 0, 2}, {Track::MS5637_PRESS, 10, 1, 0, 4},
    {Track::MS5637_TEMP, 10, 0, 0, 2},
};
// About 120 ticks of these tracks fill one flash page.
constexpr quint32 kTicksPerPage = 120;
// An activity kit's sensor without raw data: the acceleration tracks are kept to itself, only
// the two-byte counts and steps are recorded, 146 ticks to a page.
const QVector<SimulatedTrack> kCountsAndSteps = {
    {Track::MPU9250_ACC_X_RAW, 1, 0, 0, 2}, {Track::MPU9250_ACC_Y_RAW, 1, 0, 0, 2},
    {Track::MPU9250_ACC_Z_RAW, 1, 0, 0, 2}, {Track::DSP_VESKA_COUNTS_X_TARGET, 1, 1, 0, 2},
    {Track::DSP_VESKA_STEPS_TARGET, 1, 1, 0, 2},
};
// The first simulated sensor's serial; tests format it as lower-case hex with
// QString::number(serial, 16) when they build expected report texts, folder names and kit
// attributes.
constexpr quint64 kFirstSerial = SimulatedSensor::kDefaultSerial;
// One above the first serial, so two sensors in the same test have distinct serials, distinct
// device folders and distinct names in the reports.
constexpr quint64 kSecondSerial = SimulatedSensor::kDefaultSerial + 1;
// The measurement id most tests record and upload; other ids are derived from it by adding 1, 2 or
// 7, so every id a test uses stays distinct.
constexpr quint64 kMeasurement = 0x5e0001;
// Default bound for waitForFinalReport and for most QTRY waits; tests whose runs are longer pass a
// multiple of it, such as twice or four times this value.
constexpr int kUploadTimeoutMs = 30000;

// The text of the report that ends a successful run; isFinal accepts it whatever its progress
// value, and tests compare reports.last().text with it to tell success from failure.
const QString kAllDone = QStringLiteral("all uploads done");

// Warnings of objects driven from a thread they do not live on.
QStringList crossThreadWarnings;
// The handler that was installed before initTestCase; every message is passed on to it so the
// usual output still appears, and cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

// Collects each message that mentions use from another or a different thread and then forwards
// every message. Because cleanup compares the collected list with an empty one, any such warning
// fails the test function that caused it, not a later one.
void watchCrossThreadUse(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("another thread")) || text.contains(QLatin1String("different thread")))
        crossThreadWarnings << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

// Pairs a simulated sensor with the pseudo-terminal through which the host talks to it. The sensor
// member is declared first, so it is built before the pty receives its address and is destroyed
// after the pty.
struct Sensor
{
    explicit Sensor(quint64 serial) : sensor(serial) {}
    SimulatedSensor sensor;
    SimulatedSensorPty pty{&sensor};
};

// One progressUpload notification as the test saw it, in arrival order; init fills the list
// through its connection to the notification hub.
struct Report
{
    QString text;
    // Negative values mark failures: the tests expect -1 for a single sensor's failure and -2 for
    // the report that closes a failed run; 1.0 comes with the closing success report.
    double progress = 0;
    // Reported transfer rate; speedIsDataReceivedPerSecond bounds it in kB/s, and zero means no
    // rate was given with that report.
    double speed = 0;
    // Milliseconds on the test clock, which init restarts, so spacing between reports can be
    // measured.
    qint64 atMs = 0;
};
} // namespace

// Lets QTest::addColumn and QFETCH carry a whole track list as a data column.
Q_DECLARE_METATYPE(QVector<SimulatedTrack>)

class tst_UploadController : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these once around the whole run; init and cleanup wrap each test function and
    // each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    // Gives every row a new session folder, host, measurement controller and upload controller, so
    // no state carries over between rows.
    void init();
    void cleanup();

    // Each function ending in _data fills the rows that its test function of the same name runs
    // once per row.
    void uploadStoresEverySample_data();
    void uploadStoresEverySample();
    void progressEveryHundredMilliseconds();
    void failedFirstUpload_data();
    void failedFirstUpload();
    void firmwareDateDecidesRecordFormat_data();
    void firmwareDateDecidesRecordFormat();
    void reuploadKeepsStoredData_data();
    void reuploadKeepsStoredData();
    void sensorNoLongerHoldsMeasurement_data();
    void sensorNoLongerHoldsMeasurement();
    void speedIsDataReceivedPerSecond();
    void kitSensorsUploadTogetherOneMeasurementEach();
    void offlineSensorsReported_data();
    void offlineSensorsReported();
    void loadOrUnloadDuringUploadKeepsSamples_data();
    void loadOrUnloadDuringUploadKeepsSamples();
    void keptDataComeBack_data();
    void keptDataComeBack();
    void uploadRefusedWhileDataInUse();
    void loadOnAnotherThreadInstallsTheLists();
    void progressNeverStepsBackOverSeveralMeasurements();
    void bookkeeping_data();
    void bookkeeping();
    void measurementTheHostDoesNotListGetsItsDevice();
    void measurementTheHostCannotRecordSaysWhy();
    void sameUploadRequestedTwice_data();
    void sameUploadRequestedTwice();
    void cancelledMidBurstAndAskedAgain_data();
    void cancelledMidBurstAndAskedAgain();
    void stoppedUploadsSayWhy_data();
    void stoppedUploadsSayWhy();
    void silentSensorNamedUntilGivenUp_data();
    void silentSensorNamedUntilGivenUp();
    void reuploadSlotsFollowTheHeader_data();
    void reuploadSlotsFollowTheHeader();
    void recordsThatCannotBeStored_data();
    void recordsThatCannotBeStored();
    void rereadTablesKeepNoMeasurements();
    void uploadDuringRescan_data();
    void uploadDuringRescan();
    void sessionChangeEndsTheUpload_data();
    void sessionChangeEndsTheUpload();
    void measurementChangedMidUpload_data();
    void measurementChangedMidUpload();

private:
    // The sensor stays owned by the sensors list, which cleanup deletes; callers get a raw pointer
    // valid until then.
    Sensor* addSensor(quint64 serial);
    // Returns true only once the host reports every added sensor online, or false after ten
    // seconds.
    bool connectSensors();
    // Creates a measurement on the host that names the given serials; the test keeps ownership in
    // hostMeasurements.
    Measurement* hostMeasurement(quint64 id, const QList<quint64>& serials);
    // Waits for the report that ends an upload run ("all uploads done", or -2 with the failures).
    bool waitForFinalReport(int timeoutMs = kUploadTimeoutMs);
    // Only two kinds of report end a run: the success text, or progress -2 with a text starting
    // "Upload failed:" or "Upload incomplete:". A per-sensor failure such as "Upload failed for
    // sensor ..." carries -1 and a different prefix, so it never ends the wait.
    bool isFinal(const Report& r) const
    {
        return r.text == kAllDone
               || (r.progress == -2 && (r.text.startsWith(QLatin1String("Upload failed:"))
                                        || r.text.startsWith(QLatin1String("Upload incomplete:"))));
    }
    // What a sensor recorded of a measurement, per visible track.
    struct Recorded
    {
        // Serial of the sensor the recording came from; storedMismatch looks the stored tracks up
        // under it.
        quint64 serial = 0;
        // Every track of the recording, visible or not; an empty list means the sensor held no
        // such measurement.
        QVector<SimulatedTrack> tracks;
        // Samples the sensor says it recorded, keyed by track id, for each track in the list
        // above.
        QHash<quint16, QVector<SimulatedSample>> samples;
    };
    // Static: it reads only the given sensor's recorder, so a test can capture what was recorded
    // before the sensor is wiped or changed.
    static Recorded recorded(Sensor* sensor, quint64 id);
    // Empty when the measurement read back from disk holds exactly what the sensor recorded.
    QString storedMismatch(Sensor* sensor, quint64 id);
    // Compares against a recording captured earlier, for tests whose sensor no longer holds the
    // measurement when the stored data are checked.
    QString storedMismatch(const Recorded& expected, quint64 id);
    // Builds the data path followed by the measurement id, a slash and the serial, both in
    // lower-case hex without prefix; this is where one sensor's uploaded tracks of one measurement
    // lie.
    QString deviceFolder(quint64 id, quint64 serial) const
    {
        return CorvenHelper::getDataPath() + QString::number(id, 16) + QLatin1Char('/') + QString::number(serial, 16);
    }
    // times -1: every matching request from then on.
    void fault(Sensor* sensor, SimulatedSensor::FaultKind kind, const QByteArray& command, int skip, int value = 0,
               int times = 1);
    // Per-sensor and closing failures together, in the order they were reported.
    QList<Report> failureReports() const;
    // Returns null once keptDataComeBack has reset the controller, which ends that test's use of
    // it.
    UploadController* uploads() const { return controllers->uploads.get(); }

    // Root of every session folder of the run; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir home;
    // Registered with the factory as the worker thread named "TrackThread"; failedFirstUpload
    // blocks it to delay what an upload queues there.
    QThread trackThread;
    // Reset and rebuilt by keptDataComeBack to act like a new run of the program.
    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<SensorHost> host;
    std::unique_ptr<SessionControllers> controllers;
    // Owned here and deleted in cleanup after the host, so the host has stopped talking to the
    // pseudo-terminals before they close.
    QList<Sensor*> sensors;
    // Owned here; tests that hand a measurement over, or delete it themselves, remove it first so
    // cleanup does not delete it a second time.
    QList<Measurement*> hostMeasurements;
    // Tests clear it before a second upload so reports.last() and failureReports refer to that
    // upload alone.
    QList<Report> reports;
    QElapsedTimer clock;
    // Counts up across the whole run, so rows of the same test function still get distinct session
    // folders.
    int sessionNumber = 0;
};

void tst_UploadController::initTestCase()
{
    // Every session folder lies under this directory, so nothing can run without it.
    QVERIFY(home.isValid());
    // Installed before any test runs, so each cross-thread warning of the run is seen.
    previousHandler = qInstallMessageHandler(watchCrossThreadUse);
    // Run once for the whole run; a failure here fails initTestCase, and Qt Test then skips every
    // test function.
    QVERIFY(SensorHost::prepare(home.path() + QStringLiteral("/first"), 0.05));
    // Debug and info output of every category is turned off, and warnings only for cv.Chunk; other
    // warnings still reach watchCrossThreadUse.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ncv.Chunk.warning=false"));
    // The default that tests which switch this setting to 1 for a kit copy restore right after the
    // copy.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 0);
    // Registered before the thread starts.
    CorvenFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
}

void tst_UploadController::cleanupTestCase()
{
    // Quit and then wait, so the thread has stopped before the QThread member is destroyed with
    // the test object.
    trackThread.quit();
    trackThread.wait();
    qInstallMessageHandler(previousHandler);
}

void tst_UploadController::measurementTheHostCannotRecordSaysWhy()
{
    // As above, in a session that cannot be written: the host cannot store the measurement it
    // makes, and the upload's failure says so, not that the measurement is missing from the list.
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(g_mountProblem));
    // Ten pages of recording give the upload something to store.
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 10 * kTicksPerPage));
    QVERIFY(connectSensors());
    // The session folder that init chose; the read-only mount goes over it.
    const QString session = CorvenHelper::getBasePath();
    // An empty return means the read-only mount was made; otherwise the text says why, and the
    // test is skipped with it.
    const QString mounted = PrivateMounts::readOnly(session);
    if (!mounted.isEmpty())
        QSKIP(qPrintable(mounted));
    // Releases the mount on every way out of the function, including a failed QVERIFY, which
    // returns early.
    const auto unmount = qScopeGuard([&session] { PrivateMounts::release(session); });
    // Precondition: the helper itself sees that the session cannot be written, before any upload
    // begins.
    QVERIFY(!CorvenHelper::getInstance()->storageProblem().isEmpty());
    // Asked for by serial and id alone, with no measurement on the host: the host has to make one,
    // and storing it is what fails here.
    uploads()->scheduleUpload(kFirstSerial, kMeasurement);
    uploads()->uploadMatFromDevice(kFirstSerial);
    QVERIFY(waitForFinalReport());
    const QList<Report> failures = failureReports();
    QVERIFY(!failures.isEmpty());
    // The first failure must name the storage problem; a text about the measurement not being
    // listed would mean that the made measurement was silently lost.
    QVERIFY2(!failures.first().text.contains(QStringLiteral("not listed on this computer")),
             qPrintable(failures.first().text));
}

void tst_UploadController::init()
{
    // A fresh session per test; the settings stay (writing the defaults takes seconds).
    QVERIFY(SessionControllers::useSession(home.path() + QLatin1Char('/') + QTest::currentTestFunction()
                                           + QString::number(++sessionNumber)));
    // Empties the port list, so the new host finds no sensor until connectSensors lists the
    // pseudo-terminals of this test.
    SensorHost::listSensorPorts({});
    // Built before the controllers, which take pointers to both the measurement controller and the
    // host.
    measurements = std::make_unique<MeasurementController>();
    host = std::make_unique<SensorHost>();
    // The helper is given the new host's device model before the upload controller that may use it
    // is made.
    CorvenHelper::getInstance()->setDevicesModel(host->devices);
    controllers = std::make_unique<SessionControllers>(SessionControllers::Uploads, host.get(), measurements.get());
    reports.clear();
    crossThreadWarnings.clear();
    clock.start();
    // With the upload controller as context, this connection ends when the controller is
    // destroyed, whether in cleanup or when keptDataComeBack resets it; each report gets the
    // clock's current time.
    connect(NotificationHub::instance(), &NotificationHub::progressUpload, uploads(),
            [this](QString text, double progress, double speed) {
                reports.append({text, progress, speed, clock.elapsed()});
            });
}

void tst_UploadController::cleanup()
{
    // Goes first, since the controllers hold pointers to the host and the measurement controller
    // that are reset below.
    controllers.reset();
    // Cleared before the host that supplied the model is reset.
    CorvenHelper::getInstance()->setDevicesModel(nullptr);
    host.reset();
    // Sensors go after the host, so their pseudo-terminals close only when nothing reads from them
    // any longer.
    qDeleteAll(sensors);
    sensors.clear();
    // Host measurements are deleted before their controller, whose list they were added to.
    qDeleteAll(hostMeasurements);
    hostMeasurements.clear();
    measurements.reset();
    SensorHost::listSensorPorts({});
    // A check in cleanup counts against the test function that has just run, so a cross-thread
    // warning fails that function.
    QCOMPARE(crossThreadWarnings, QStringList());
}

Sensor* tst_UploadController::addSensor(quint64 serial)
{
    auto* s = new Sensor(serial);
    sensors.append(s);
    return s;
}

// With no sensor added, the first check finds all online and returns true at once.
bool tst_UploadController::connectSensors()
{
    QStringList ports;
    for (Sensor* s : qAsConst(sensors))
        ports << s->pty.slavePath();
    // The host looks for sensors only on the listed ports, here the slave ends of the
    // pseudo-terminals.
    SensorHost::listSensorPorts(ports);
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms for up to ten seconds; qWait keeps events running, so the host can answer
    // the sensors meanwhile.
    while (waited.elapsed() < 10000) {
        bool all = true;
        for (Sensor* s : qAsConst(sensors))
            all = all && host->manager->getDeviceOnline(s->sensor.serial());
        if (all)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The measurement is saved before being listed, so a fresh load from disk, as storedMismatch
// makes, finds it with its devices.
Measurement* tst_UploadController::hostMeasurement(quint64 id, const QList<quint64>& serials)
{
    auto* m = new Measurement(nullptr, id);
    for (quint64 serial : serials)
        m->addDeviceToMeasurement(serial);
    m->saveToDisk();
    measurements->addMeasurementOnHostToList(m);
    hostMeasurements.append(m);
    return m;
}

// Only reports that arrive after the call count, so a closing report of an earlier run cannot end
// this wait.
bool tst_UploadController::waitForFinalReport(int timeoutMs)
{
    const int seen = reports.size();
    QElapsedTimer waited;
    waited.start();
    // qWait runs events, including the init connection that appends to reports; a timeout returns
    // false so callers can QVERIFY it.
    while (waited.elapsed() < timeoutMs) {
        for (int i = seen; i < reports.size(); ++i) {
            if (isFinal(reports.at(i)))
                return true;
        }
        QTest::qWait(10);
    }
    return false;
}

QList<Report> tst_UploadController::failureReports() const
{
    QList<Report> out;
    // Progress below zero marks both kinds of failure: -1 for a single sensor and -2 for the
    // closing report.
    for (const Report& r : reports) {
        if (r.progress < 0)
            out << r;
    }
    return out;
}

tst_UploadController::Recorded tst_UploadController::recorded(Sensor* sensor, quint64 id)
{
    Recorded out;
    out.serial = sensor->sensor.serial();
    // A null result, when the sensor does not hold the id, leaves tracks empty, and storedMismatch
    // then reports "nothing recorded".
    if (const SimulatedRecorder::Measurement* m = sensor->sensor.recorder().measurement(id)) {
        out.tracks = m->tracks;
        for (const SimulatedTrack& t : m->tracks)
            out.samples.insert(t.id, sensor->sensor.expectedSamples(id, t.id));
    }
    return out;
}

QString tst_UploadController::storedMismatch(Sensor* sensor, quint64 id)
{
    return storedMismatch(recorded(sensor, id), id);
}

// Reads the measurement into a fresh object from disk, so only what was written counts, not what
// an in-memory measurement holds. Returns an empty string when every check passes, otherwise each
// problem found, joined with "; ".
QString tst_UploadController::storedMismatch(const Recorded& expected, quint64 id)
{
    const quint64 serial = expected.serial;
    if (expected.tracks.isEmpty())
        return QStringLiteral("nothing recorded");
    Measurement stored(nullptr, id);
    if (!stored.loadSelfFromDisk())
        return QStringLiteral("measurement file not readable");
    // The device must be marked uploaded in the stored measurement before its tracks are compared.
    if (!stored.isDeviceUploaded(serial))
        return QStringLiteral("device not marked uploaded");
    stored.loadMeasurementDataFromDisk();
    QStringList problems;
    for (const SimulatedTrack& t : expected.tracks) {
        Track* track = stored.getDeviceTrack(serial, t.id);
        // A track the sensor keeps to itself, or one of zero width, must not appear on disk at
        // all.
        if (!t.visible || t.width == 0) {
            if (track)
                problems << QStringLiteral("invisible track %1 stored").arg(t.id);
            continue;
        }
        if (!track) {
            problems << QStringLiteral("track %1 missing").arg(t.id);
            continue;
        }
        // A track read back takes its scale from the track table; the upload scaled the raw
        // values by the configuration index, as this does again.
        track->setConfigIndex(t.configIndex);
        QVector<SimulatedSample> samples = expected.samples.value(t.id);
        // Counts above 1000 are stored as 1000.
        if (t.id == Track::DSP_VESKA_COUNTS_X_TARGET) {
            for (SimulatedSample& sample : samples)
                sample.values[0] = qMin<qint64>(sample.values.at(0), 1000);
        }
        const QString m = TrackSamples::mismatch(track, samples);
        if (!m.isEmpty())
            problems << m;
    }
    // Drops the loaded data so the temporary object releases its tracks before it goes.
    stored.unloadAllData();
    return problems.join(QStringLiteral("; "));
}

// Skip is how many matching requests pass before the fault applies: with skip 2 on
// "<GetFlashPage>" the third such request, the header, is the one hit. Value is the fault's
// argument, such as a delay in ms or an error code.
void tst_UploadController::fault(Sensor* sensor, SimulatedSensor::FaultKind kind, const QByteArray& command,
                                 int skip, int value, int times)
{
    SimulatedSensor::Fault f;
    f.kind = kind;
    f.command = command;
    f.skip = skip;
    f.value = value;
    f.times = times;
    sensor->sensor.addFault(f);
}

// ---------------------------------------------------------------------------------------------

void tst_UploadController::uploadStoresEverySample_data()
{
    // Firmware text the sensor reports; its age decides whether records carry a CRC.
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QVector<SimulatedTrack>>("tracks");
    // Ticks are quint32; the literals carry a u suffix so the value matches the column type
    // exactly, as QFETCH requires.
    QTest::addColumn<quint32>("ticks");
    // 100 pages of 120 ticks give 12000 ticks, fetched in bursts of 40, 40 and 20 pages.
    QTest::newRow("records with CRC, 3 bursts") << QStringLiteral("190101120000M1QE") << kTracks
                                                << 100 * kTicksPerPage;
    // Older firmware whose records carry no CRC; 45 pages, 5400 ticks.
    QTest::newRow("records without CRC (firmware of 2017-07-04)")
        << QStringLiteral("170704000000M1QE") << kTracks << 45 * kTicksPerPage;
    // Records of one tick each, many to a page; the last page partly filled.
    QTest::newRow("counts and steps only") << QStringLiteral("190101120000V1QE") << kCountsAndSteps << 300u;
    // 100 × 146 + 17 = 14617 ticks: 100 full pages and a 101st holding 17 ticks, so the last of
    // three bursts ends on a partly filled page.
    QTest::newRow("counts and steps only, 3 bursts")
        << QStringLiteral("190101120000V1QE") << kCountsAndSteps << 100 * 146u + 17;
    QTest::newRow("counts and steps only, without CRC")
        << QStringLiteral("170704000000V1QE") << kCountsAndSteps << 300u;
}

void tst_UploadController::uploadStoresEverySample()
{
    QFETCH(QString, firmware);
    QFETCH(QVector<SimulatedTrack>, tracks);
    QFETCH(quint32, ticks);
    Sensor* s = addSensor(kFirstSerial);
    s->sensor.setFirmware(firmware);
    // Records at 200, so the sampling rate checked after the upload comes from the sensor and not
    // from a default.
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, tracks, 200, ticks));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    // Where the data upload lives while a burst is asked for.
    QSet<QThread*> uploadThreads;
    connect(&s->sensor, &SimulatedSensor::commandReceived, uploads(),
            [&uploadThreads](int, quint8, const QByteArray& token, const QByteArray&) {
                if (token != "<GetFlashPages>")
                    return;
                // The active list maps each device to its list of messages; the data-page messages
                // among them are the ones sampled.
                for (QList<Message*>* list : qAsConst(*MessageLists::instance()->getActiveMessageList())) {
                    for (Message* message : *list) {
                        if (qobject_cast<UploadDataPages*>(message))
                            uploadThreads.insert(message->thread());
                    }
                }
            });

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    // Success needs the closing report at exactly 1.0, no failure report at all and one
    // uploadDone.
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(reports.last().progress, 1.0);
    QCOMPARE(failureReports().size(), 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(m->getSamplingRate(), quint16(200));
    // The record format followed the firmware that the upload asked the sensor for.
    QCOMPARE(CorvenHelper::getInstance()->getDeviceFw(kFirstSerial), firmware);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
    // The track files written when the header announced them were replaced whole.
    QDirIterator leftovers(deviceFolder(kMeasurement, kFirstSerial), {QStringLiteral("*.part")}, QDir::Files,
                           QDirIterator::Subdirectories);
    QVERIFY2(!leftovers.hasNext(), qPrintable(leftovers.hasNext() ? leftovers.next() : QString()));
    // Expected count is the tick count over the track's downsampling, rounded up: 12000 ticks of
    // pressure at 10 give 1200, and 14617 ticks of counts at 1 give 14617.
    for (const SimulatedTrack& t : tracks) {
        if (t.visible)
            QCOMPARE(quint32(s->sensor.expectedSamples(kMeasurement, t.id).size()), ticks / t.downSampling
                                                                                       + (ticks % t.downSampling ? 1 : 0));
    }
    QVERIFY(!uploadThreads.isEmpty());
    // Every data-page message lived on the test's main thread, where the controller runs.
    QCOMPARE(uploadThreads, QSet<QThread*>{QThread::currentThread()});
}

void tst_UploadController::progressEveryHundredMilliseconds()
{
    Sensor* s = addSensor(kFirstSerial);
    // 60 pages of recording take, with the delay below, more than a second to fetch.
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 60 * kTicksPerPage));
    // 20 ms per page: the upload takes more than a second.
    fault(s, SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 0, 20, -1);
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    // Only the periodic progress reports are measured; failures and the closing report have other
    // texts.
    QList<Report> progress;
    for (const Report& r : qAsConst(reports)) {
        if (r.text == QLatin1String("Upload in Progress"))
            progress << r;
    }
    // A run of more than a second at 100 ms steps must give at least five progress reports.
    QVERIFY2(progress.size() >= 5, qPrintable(QString::number(progress.size())));
    // Each report comes strictly later than the one before and never with lower progress.
    for (int i = 1; i < progress.size(); ++i) {
        QVERIFY(progress.at(i).atMs > progress.at(i - 1).atMs);
        QVERIFY(progress.at(i).progress >= progress.at(i - 1).progress);
    }
    // A 100 ms timer keeps its schedule: one late tick brings the next one closer, so only the
    // mean spacing says how often it reports.
    const double meanMs = double(progress.last().atMs - progress.first().atMs) / (progress.size() - 1);
    QVERIFY2(meanMs >= 90, qPrintable(QStringLiteral("reports %1 ms apart on average").arg(meanMs)));
    // Progress reports stay below 1; the value 1.0 comes only with the closing success report.
    QVERIFY(progress.first().progress >= 0 && progress.last().progress < 1);
    QVERIFY(std::any_of(progress.cbegin(), progress.cend(), [](const Report& r) { return r.speed > 0; }));
    QCOMPARE(reports.last().text, kAllDone);
    // The closing report comes no sooner than 75 ms after the last progress report, so a progress
    // report does not arrive just before the run ends.
    QVERIFY(reports.last().atMs - progress.last().atMs >= 75);
    // The periodic report timer has stopped once the run is over.
    QVERIFY(!uploads()->isProgressReportRunning());
}

void tst_UploadController::failedFirstUpload_data()
{
    // Negative kinds are handled by the test itself: -1 damages the header's CRC, -2 puts a folder
    // where a track file belongs, -3 mounts a full file system; other values are fault kinds cast
    // to int.
    QTest::addColumn<int>("faultKind");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("reason");
    // Adds a second row for each case in which the track thread is kept busy until the upload has
    // failed.
    QTest::addColumn<bool>("trackThreadBusy");
    using F = SimulatedSensor::FaultKind;
    // Each case also with the track thread busy until the upload has failed: what the upload
    // queued there for its track list (the saves of the tracks the header announced) then
    // runs after the clean-up.
    const auto add = [](const char* name, int faultKind, const QByteArray& command, int skip, const QString& reason) {
        // The plain row, with the track thread free.
        QTest::newRow(name) << faultKind << command << skip << reason << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, track thread busy").arg(QLatin1String(name))))
                << faultKind << command << skip << reason << true;
    };
    // The table walk asks for two pages (the second holds no entry); the header page comes third.
    add("allocation table refused", int(F::Refuse), QByteArray("<GetFlashPage>"), 0,
        QStringLiteral("the measurement table could not be read"));
    // Skip 2: the two table pages pass, so the third request, the header page, is refused.
    add("header page refused", int(F::Refuse), QByteArray("<GetFlashPage>"), 2,
        QStringLiteral("the measurement header could not be read"));
    add("header page without a valid header", -1, QByteArray(), 0, QStringLiteral("no valid measurement header"));
    // Skip 1: the first burst of data pages passes and the second is refused.
    add("data pages refused", int(F::Refuse), QByteArray("<GetFlashPages>"), 1,
        QStringLiteral("the data upload was aborted"));
    // The sensor goes away at the second burst, after some data have arrived.
    add("unplugged during the data pages", int(F::Unplug), QByteArray("<GetFlashPages>"), 1,
        QStringLiteral("the sensor went offline"));
    // A folder where one track's file belongs: that track alone cannot be saved at the end.
    add("one track cannot be saved", -2, QByteArray(), 0, QStringLiteral("the uploaded data could not be saved"));
    // The disk fills up: files open, but their writes find no space.
    add("the disk is full", -3, QByteArray(), 0, QStringLiteral("the uploaded data could not be saved"));
}

void tst_UploadController::failedFirstUpload()
{
    QFETCH(int, faultKind);
    QFETCH(QByteArray, command);
    QFETCH(int, skip);
    QFETCH(QString, reason);
    QFETCH(bool, trackThreadBusy);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 100 * kTicksPerPage));
    // Sentinel meaning the full-disk mount was never tried, because no burst of pages was asked
    // for.
    const QString notMounted = QStringLiteral("the data pages were never asked for");
    QString fullFolder;
    // Shared with the lambda below, which takes its own copy of the pointer, so the mount result
    // it writes is the one this function reads.
    const auto mountProblem = std::make_shared<QString>(notMounted);
    // Releases the full-disk mount on every way out, including a skip or a failed check.
    const auto unmount = qScopeGuard([&fullFolder] {
        if (!fullFolder.isEmpty())
            PrivateMounts::release(fullFolder);
    });
    if (faultKind == -1) {
        // The sensor still answers every request, but the header it sends does not pass its CRC
        // check.
        QVERIFY(s->sensor.corruptCrc(SimulatedRecorder::CrcTarget::HeaderStatic, kMeasurement));
    } else if (faultKind == -2) {
        // Once the header has made the track files and the data pages are asked for.
        const QString blocker = deviceFolder(kMeasurement, kFirstSerial) + QLatin1Char('/')
                                + QStringLiteral("%1_%2_%3.tsst")
                                      .arg(kMeasurement, 0, 16)
                                      .arg(kFirstSerial, 0, 16)
                                      .arg(int(Track::MS5637_PRESS), 0, 16);
        connect(&s->sensor, &SimulatedSensor::commandReceived, this,
                [blocker](int, quint8, const QByteArray& token, const QByteArray&) {
                    // Once the first burst is asked for, the header has made the track files: the
                    // pressure file is replaced by a folder, once only, since the check for a
                    // folder stops a repeat.
                    if (token == "<GetFlashPages>" && !QFileInfo(blocker).isDir()) {
                        QFile::remove(blocker);
                        QDir().mkpath(blocker);
                    }
                });
    } else if (faultKind == -3) {
        if (!g_mountProblem.isEmpty())
            QSKIP(qPrintable(g_mountProblem));
        // Once the header has made the track files: a file system of one page over their folder.
        fullFolder = deviceFolder(kMeasurement, kFirstSerial);
        connect(&s->sensor, &SimulatedSensor::commandReceived, this,
                [folder = fullFolder, mountProblem, notMounted](int, quint8, const QByteArray& token, const QByteArray&) {
                    // Mounted once, at the first burst request; PrivateMounts::full returns an
                    // empty text when the 4096-byte file system was mounted.
                    if (token == "<GetFlashPages>" && *mountProblem == notMounted)
                        *mountProblem = PrivateMounts::full(folder, 4096);
                });
    } else
        fault(s, SimulatedSensor::FaultKind(faultKind), command, skip, SimulatedSensor::ERROR_GET_FLASH_PAGE);
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    QSignalSpy aborted(uploads(), &UploadController::uploadAborted);
    // Shared with the track thread, which may still wait on it when a check below fails.
    const auto trackThreadFree = std::make_shared<QSemaphore>();
    // The track thread's event dispatcher is an object living on that thread, so functors invoked
    // with it as context run there, in the order queued.
    QObject* onTrackThread = QAbstractEventDispatcher::instance(&trackThread);
    if (trackThreadBusy)
        QMetaObject::invokeMethod(onTrackThread, [trackThreadFree]() { trackThreadFree->acquire(); });
    // Frees the track thread on every way out, including failed checks, so it never stays blocked.
    const auto freeTrackThread = qScopeGuard([&]() {
        if (trackThreadBusy)
            trackThreadFree->release();
    });

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    // The full-disk case counts only if the mount was made; its text otherwise says why not.
    if (!fullFolder.isEmpty())
        QVERIFY2(mountProblem->isEmpty(), qPrintable(*mountProblem));
    if (trackThreadBusy) {
        // Everything queued there before the upload failed has run once this has.
        trackThreadFree->release();
        trackThreadBusy = false;
        const auto drained = std::make_shared<QSemaphore>();
        // A functor queued after everything the upload queued runs last, so once it has released,
        // all earlier work on the track thread has run.
        QMetaObject::invokeMethod(onTrackThread, [drained]() { drained->release(); });
        QVERIFY(drained->tryAcquire(1, 10000));
    }

    QCOMPARE(done.count(), 0);
    QCOMPARE(aborted.count(), 1);
    const QList<Report> failures = failureReports();
    // At least the sensor's own failure and the closing report.
    QVERIFY(failures.size() >= 2);
    const QString serialText = QString::number(kFirstSerial, 16);
    // The first failure names the sensor by its hex serial and gives the reason expected for the
    // row.
    QVERIFY2(failures.first().text.contains(serialText) && failures.first().text.contains(reason),
             qPrintable(failures.first().text));
    QVERIFY(isFinal(reports.last()));
    QCOMPARE(reports.last().progress, -2.0);
    QVERIFY(reports.last().text.contains(serialText));
    for (const Report& r : qAsConst(reports))
        QVERIFY2(r.text != kAllDone, "a failed upload ended as done");
    // The measurement in memory does not count the sensor as uploaded after a failed first upload.
    QVERIFY(!m->isDeviceUploaded(kFirstSerial));
    // The partial data are gone (a mount point itself stays: only its files can go).
    const QDir partial(deviceFolder(kMeasurement, kFirstSerial));
    // Without a mount the device folder must be gone; a mount point cannot be removed, so there
    // only its entries, hidden ones included, must be gone.
    if (fullFolder.isEmpty())
        QVERIFY(!partial.exists());
    else
        QCOMPARE(partial.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // Nor a track-list file naming track files that are not there.
    const QString id = QString::number(kMeasurement, 16);
    // The track list file lies in the measurement folder, named after measurement id and serial
    // with the .tst suffix.
    QVERIFY(!QFile::exists(CorvenHelper::getDataPath() + id + QLatin1Char('/') + id + QLatin1Char('_') + serialText
                           + QStringLiteral(".tst")));
}

void tst_UploadController::firmwareDateDecidesRecordFormat_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("stored");
    QTest::newRow("asked for by the upload") << 0 << true;
    // Read without knowing whether records carry a CRC, each page would give one record.
    QTest::newRow("refused: the upload fails") << -1 << false;
}

void tst_UploadController::firmwareDateDecidesRecordFormat()
{
    QFETCH(int, refusals);
    QFETCH(bool, stored);
    Sensor* s = addSensor(kFirstSerial);
    s->sensor.setFirmware(QStringLiteral("190101120000V1QE"));
    // 300 ticks at 146 to a page fill two pages and part of a third.
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kCountsAndSteps, 100, 300));
    // Only the refusing row adds a fault; its count of -1 covers every firmware request.
    if (refusals != 0)
        fault(s, SimulatedSensor::FaultKind::Refuse, QByteArray("<GetFirmware>"), 0, 0, refusals);
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    QCOMPARE(done.count(), stored ? 1 : 0);
    QCOMPARE(reports.last().text == kAllDone, stored);
    QCOMPARE(m->isDeviceUploaded(kFirstSerial), stored);
    if (stored) {
        QCOMPARE(storedMismatch(s, kMeasurement), QString());
    } else {
        QCOMPARE(reports.last().progress, -2.0);
        // A failed upload leaves no device folder behind.
        QVERIFY(!QDir(deviceFolder(kMeasurement, kFirstSerial)).exists());
    }
}

void tst_UploadController::reuploadKeepsStoredData_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("completes") << QStringLiteral("completes");
    QTest::newRow("sensor unplugged during the data pages") << QStringLiteral("unplugged");
    QTest::newRow("header page refused") << QStringLiteral("header refused");
    QTest::newRow("cancelled during the data pages") << QStringLiteral("cancelled");
}

void tst_UploadController::reuploadKeepsStoredData()
{
    QFETCH(QString, ending);
    Sensor* s = addSensor(kFirstSerial);
    // The first upload has to succeed, so the stored data the re-upload must keep are known to be
    // whole.
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 100 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());

    using F = SimulatedSensor::FaultKind;
    // The faults are added after the first upload so they hit only the re-upload: the sensor goes
    // at its second burst, or its header request is refused.
    if (ending == QLatin1String("unplugged"))
        fault(s, F::Unplug, "<GetFlashPages>", 1);
    else if (ending == QLatin1String("header refused"))
        fault(s, F::Refuse, "<GetFlashPage>", 2, SimulatedSensor::ERROR_GET_FLASH_PAGE);
    // While the new upload runs, the data stored before lie aside; a cancel comes at the second burst.
    bool keptWhileRunning = false;
    int bursts = 0;
    connect(&s->sensor, &SimulatedSensor::commandReceived, uploads(),
            [&](int, quint8, const QByteArray& token, const QByteArray&) {
                if (token != "<GetFlashPages>" && token != "<GetFlashPage>")
                    return;
                keptWhileRunning = keptWhileRunning || PreviousUploadKeeper::hasKept(kMeasurement, kFirstSerial);
                // The cancel comes at the second burst, so part of the new data has already
                // arrived.
                if (token == "<GetFlashPages>" && ++bursts == 2 && ending == QLatin1String("cancelled"))
                    uploads()->cancelAllUploads(m);
            });
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    // Cleared so the checks below see only the re-upload's reports.
    reports.clear();

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    QVERIFY(keptWhileRunning);
    if (ending == QLatin1String("completes")) {
        QCOMPARE(done.count(), 1);
        QCOMPARE(reports.last().text, kAllDone);
    } else {
        QCOMPARE(done.count(), 0);
        QCOMPARE(reports.last().progress, -2.0);
    }
    // Whatever the ending, the sensor counts as uploaded, nothing is left aside, and the stored
    // data match the recording.
    QVERIFY(m->isDeviceUploaded(kFirstSerial));
    QVERIFY(!PreviousUploadKeeper::hasKept(kMeasurement, kFirstSerial));
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
    // The measurement in memory holds the data again, too.
    QVERIFY(m->getDeviceTrack(kFirstSerial, Track::MPU9250_ACC_X_RAW));
}

void tst_UploadController::sensorNoLongerHoldsMeasurement_data()
{
    QTest::addColumn<bool>("uploadedBefore");
    QTest::addColumn<bool>("otherRecording");
    QTest::newRow("never uploaded, sensor wiped") << false << false;
    QTest::newRow("never uploaded, sensor wiped and recording another measurement") << false << true;
    QTest::newRow("uploaded before, sensor wiped: the stored data stay") << true << false;
    QTest::newRow("uploaded before, another measurement on the sensor: the stored data stay") << true << true;
}

// The same sensor plugged in again without the recording: a failure, never "uploaded".
void tst_UploadController::sensorNoLongerHoldsMeasurement()
{
    QFETCH(bool, uploadedBefore);
    QFETCH(bool, otherRecording);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 20 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    // Captured before the wipe, since afterwards the sensor no longer holds this recording to
    // compare with.
    const Recorded before = recorded(s, kMeasurement);
    if (uploadedBefore) {
        uploads()->uploadMeasurement(m);
        QVERIFY(waitForFinalReport());
        QCOMPARE(reports.last().text, kAllDone);
    }
    // Asks the sensor to erase its recordings; the wait that follows ends once the simulated
    // recorder no longer lists the measurement, or after ten seconds.
    uploads()->deleteAllDataBlocks();
    QTRY_VERIFY_WITH_TIMEOUT(!s->sensor.recorder().measurement(kMeasurement), 10000);
    if (otherRecording)
        QVERIFY(s->sensor.recordMeasurement(kMeasurement + 7, kTracks, 100, 5 * kTicksPerPage));
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    QSignalSpy aborted(uploads(), &UploadController::uploadAborted);
    reports.clear();

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    QCOMPARE(done.count(), 0);
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(reports.last().progress, -2.0);
    // The exact wording of the closing report, with serial and id in hex.
    const QString reason = QStringLiteral("Sensor %1: the sensor no longer holds measurement %2")
                               .arg(QString::number(kFirstSerial, 16), QString::number(kMeasurement, 16));
    QCOMPARE(reports.last().text, QStringLiteral("Upload failed:\n") + reason);
    // Only a sensor uploaded before still counts as uploaded, and its data stay as they were.
    QCOMPARE(m->isDeviceUploaded(kFirstSerial), uploadedBefore);
    if (uploadedBefore) {
        QCOMPARE(storedMismatch(before, kMeasurement), QString());
    } else {
        // Loaded afresh from disk, so what was written is checked, not the in-memory object.
        Measurement stored(nullptr, kMeasurement);
        QVERIFY(stored.loadSelfFromDisk());
        QVERIFY(!stored.isDeviceUploaded(kFirstSerial));
        QVERIFY(!QDir(deviceFolder(kMeasurement, kFirstSerial)).exists());
    }
}

// The speed shown is the page data that arrived per second, not how quickly one burst came
// once asked for: here each burst of 40 pages waits 400 ms for its first page, so no more than
// 80 kB arrive in any 400 ms, about 200 kB/s (a few timer ticks early and the edges of the
// 3 s window allow 240), however fast the pages of a burst follow each other.
void tst_UploadController::speedIsDataReceivedPerSecond()
{
    Sensor* s = addSensor(kFirstSerial);
    // 400 pages give ten bursts of 40, enough reports to measure a speed.
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 400 * kTicksPerPage));
    // Each burst request adds one more single-use delay of 400 ms, so the delays keep pace with
    // the bursts rather than slowing each page.
    connect(&s->sensor, &SimulatedSensor::commandReceived, uploads(),
            [this, s](int, quint8, const QByteArray& token, const QByteArray&) {
                if (token == "<GetFlashPages>")
                    fault(s, SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 0, 400, 1);
            });
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    QCOMPARE(reports.last().text, kAllDone);
    int withSpeed = 0;
    for (const Report& r : qAsConst(reports)) {
        // Every report, not only the progress ones, stays within 250 kB/s.
        QVERIFY2(r.speed <= 250, qPrintable(QStringLiteral("%1 kB/s at %2 ms").arg(r.speed).arg(r.atMs)));
        withSpeed += r.speed > 0 ? 1 : 0;
    }
    // At least five reports carried a speed, so the bound above was actually tested.
    QVERIFY2(withSpeed >= 5, qPrintable(QString::number(withSpeed)));
}

void tst_UploadController::kitSensorsUploadTogetherOneMeasurementEach()
{
    // A second measurement on both sensors, so each sensor has two uploads in turn.
    constexpr quint64 kOther = kMeasurement + 1;
    Sensor* hip = addSensor(kFirstSerial);
    Sensor* backpack = addSensor(kSecondSerial);
    for (Sensor* s : {hip, backpack}) {
        QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 50 * kTicksPerPage));
        QVERIFY(s->sensor.recordMeasurement(kOther, kTracks, 100, 50 * kTicksPerPage));
        // 2 ms per page keeps each upload long enough to overlap with the other sensor's.
        fault(s, SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 0, 2, -1);
    }
    QVERIFY(connectSensors());
    hostMeasurement(kMeasurement, {kFirstSerial, kSecondSerial});
    hostMeasurement(kOther, {kFirstSerial, kSecondSerial});
    VeskaKit kit(0x1);
    // Hip and backpack serials go in as hex text, the form the kit keeps them in.
    kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(kFirstSerial, 16));
    kit.setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(kSecondSerial, 16));

    // Requests in the order both sensors received them: (sensor, token, first page of the request).
    struct Request
    {
        // Index of the sensor in the sensors list: 0 for the hip, 1 for the backpack.
        int sensor;
        QByteArray token;
        // Linear page address taken from the payload at offset 0, the first page the request asks
        // for.
        quint32 page;
    };
    QList<Request> requests;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value, so each lambda tags requests with its own sensor.
        connect(&sensors.at(i)->sensor, &SimulatedSensor::commandReceived, uploads(),
                [&requests, i](int, quint8, const QByteArray& token, const QByteArray& payload) {
                    if (token == "<GetFlashPages>" || token == "<GetFlashPage>")
                        requests.append({i, token, SimulatedFlash::Address::fromPayload(payload, 0).linear()});
                });
    }
    QSignalSpy done(uploads(), &UploadController::uploadDone);

    uploads()->uploadKit(kMeasurement, &kit);
    uploads()->uploadKit(kOther, &kit);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    // Two sensors times two measurements give four completed uploads.
    QCOMPARE(done.count(), 4);

    for (int i = 0; i < 2; ++i) {
        const SimulatedRecorder& recorder = sensors.at(i)->sensor.recorder();
        // The measurement queued last starts first; the other one's header follows its last page.
        const SimulatedRecorder::Measurement* first = recorder.measurement(kOther);
        const SimulatedRecorder::Measurement* second = recorder.measurement(kMeasurement);
        int lastOfFirst = -1;
        int headerOfSecond = -1;
        for (int r = 0; r < requests.size(); ++r) {
            const Request& q = requests.at(r);
            if (q.sensor != i)
                continue;
            // A burst starting after the header and at or before the last page belongs to the
            // first measurement's data; the latest such index is kept.
            if (q.token == "<GetFlashPages>" && q.page > first->headerPage && q.page <= first->lastPage)
                lastOfFirst = r;
            if (q.token == "<GetFlashPage>" && q.page == second->headerPage)
                headerOfSecond = r;
        }
        // Both events must have been seen on this sensor for the order check to mean anything.
        QVERIFY(lastOfFirst >= 0 && headerOfSecond >= 0);
        QVERIFY2(headerOfSecond > lastOfFirst, "a sensor uploaded two measurements at once");
    }
    // Both sensors were fetching data pages at the same time.
    auto span = [&requests](int sensor) {
        int from = -1, to = -1;
        for (int r = 0; r < requests.size(); ++r) {
            if (requests.at(r).sensor == sensor && requests.at(r).token == "<GetFlashPages>") {
                from = from < 0 ? r : from;
                to = r;
            }
        }
        return qMakePair(from, to);
    };
    const auto a = span(0);
    const auto b = span(1);
    // The spans overlap when each starts before the other ends: spans (2, 20) and (5, 25) overlap,
    // while (2, 4) and (5, 25) do not.
    QVERIFY2(a.first < b.second && b.first < a.second, "the kit's sensors uploaded one after the other");

    for (Sensor* s : {hip, backpack}) {
        QCOMPARE(storedMismatch(s, kMeasurement), QString());
        QCOMPARE(storedMismatch(s, kOther), QString());
    }
}

void tst_UploadController::offlineSensorsReported_data()
{
    QTest::addColumn<bool>("kits");
    QTest::addColumn<bool>("backpackOnline");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("measurement, every sensor offline: nothing uploaded, not done")
        << false << false << -2.0
        << QStringLiteral("No data to upload. Measurement not found or all devices offline.");
    QTest::newRow("activity kit, both sensors offline") << true << false << -2.0
                                                       << QStringLiteral("No data to upload. Measurement not found or all devices offline.");
    // The backpack uploads, but the hip is offline: the first report is -1 and names the kit and
    // the missing sensor.
    QTest::newRow("activity kit, hip sensor offline") << true << true << -1.0 << QStringLiteral("Kit A: Hip\n");
}

void tst_UploadController::offlineSensorsReported()
{
    QFETCH(bool, kits);
    QFETCH(bool, backpackOnline);
    QFETCH(double, progress);
    QFETCH(QString, text);
    // Only the backpack is ever added; the first serial has no sensor at all, so it is offline
    // throughout.
    if (backpackOnline) {
        Sensor* backpack = addSensor(kSecondSerial);
        QVERIFY(backpack->sensor.recordMeasurement(kMeasurement, kTracks, 100, 10 * kTicksPerPage));
        QVERIFY(connectSensors());
    }
    // Names both serials, whether or not a sensor is online for them.
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial, kSecondSerial});
    if (kits) {
        VeskaKit kit(0xa);
        kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Kit A"));
        kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(kFirstSerial, 16));
        kit.setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(kSecondSerial, 16));
        // The measurement keeps a copy of the activity edition's kind.
        CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 1);
        const bool copied = m->copyKitToMeasurement(&kit) != nullptr;
        CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 0);
        QVERIFY(copied);
        // false: kits are not forced.
        uploads()->uploadVeskaMeasurement(m, false);
    } else {
        uploads()->uploadMeasurement(m);
    }
    // The first report is checked without waiting, so it has been made before the upload call
    // returns.
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.first().progress, progress);
    QCOMPARE(reports.first().text, text);
    // Only where a sensor is online does the run go on to a closing report.
    if (backpackOnline) {
        QVERIFY(waitForFinalReport());
        QCOMPARE(reports.last().text, kAllDone);
    }
}

void tst_UploadController::loadOrUnloadDuringUploadKeepsSamples_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<quint32>("pages");
    // Row texts name where in the program the action comes from; the action runs at the second
    // burst.
    QTest::newRow("load, as a processing run starts it") << QStringLiteral("load") << 100u;
    QTest::newRow("load in the background") << QStringLiteral("parallel load") << 100u;
    // 400 pages keep the upload running long after the background load begins.
    QTest::newRow("load in the background, long upload") << QStringLiteral("parallel load") << 400u;
    QTest::newRow("unload in the background, as a closing page asks") << QStringLiteral("parallel unload") << 100u;
    QTest::newRow("unload") << QStringLiteral("unload") << 100u;
}

void tst_UploadController::loadOrUnloadDuringUploadKeepsSamples()
{
    QFETCH(QString, action);
    QFETCH(quint32, pages);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, pages * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    int bursts = 0;
    connect(&s->sensor, &SimulatedSensor::commandReceived, uploads(),
            [&](int, quint8, const QByteArray& token, const QByteArray&) {
                // Acts once, at the second burst, so some data have arrived and more are to come.
                if (token != "<GetFlashPages>" || ++bursts != 2)
                    return;
                if (action == QLatin1String("load"))
                    m->loadMeasurementDataFromDisk();
                else if (action == QLatin1String("parallel load"))
                    m->parallelLoadMeasurementDataFromDisk();
                else if (action == QLatin1String("parallel unload"))
                    m->parallelUnloadAllData();
                else
                    m->unloadAllData();
            });
    QSignalSpy done(uploads(), &UploadController::uploadDone);

    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    // Proves the action above ran at all.
    QVERIFY(bursts >= 2);
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(done.count(), 1);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
    // What the measurement holds in memory is what the sensor recorded, too.
    QCOMPARE(m->getNumberOfSamples(kFirstSerial, Track::MPU9250_ACC_X_RAW), pages * kTicksPerPage);
    // Nothing is held once the upload is over: an unload now empties the measurement.
    QVERIFY(!m->isTrackDataInUse(kFirstSerial));
    m->unloadAllData();
    QVERIFY(!m->getTrackListConst(kFirstSerial));
}

void tst_UploadController::keptDataComeBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("program closed during a re-upload") << QStringLiteral("closed");
    QTest::newRow("start-up after a run that left a kept copy") << QStringLiteral("restart");
    QTest::newRow("upload asked for after the sensor was wiped") << QStringLiteral("wiped");
}

void tst_UploadController::keptDataComeBack()
{
    QFETCH(QString, how);
    Sensor* s = addSensor(kFirstSerial);
    // 60 pages of recording give the re-upload enough bursts to be cut off midway.
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 60 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    // Captured before the re-upload, the recording the restored data must still match.
    const Recorded expected = recorded(s, kMeasurement);
    QCOMPARE(storedMismatch(expected, kMeasurement), QString());

    if (how == QLatin1String("closed")) {
        // 5 ms per page, so the second burst comes while much remains to fetch.
        fault(s, SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 0, 5, -1);
        int bursts = 0;
        connect(&s->sensor, &SimulatedSensor::commandReceived, this,
                [&](int, quint8, const QByteArray& token, const QByteArray&) {
                    if (token == "<GetFlashPages>" && ++bursts == 2)
                        QTimer::singleShot(0, this, [this]() { controllers->uploads.reset(); });
                });
        uploads()->uploadMeasurement(m);
        // Waits until the upload controller is gone, standing for the program closing during the
        // re-upload.
        QTRY_VERIFY_WITH_TIMEOUT(!uploads(), kUploadTimeoutMs);
    } else {
        // What a re-upload does first, and then nothing more: the run ended there.
        QVERIFY(PreviousUploadKeeper::keep(m, kFirstSerial));
        m->clearDataForDevice(kFirstSerial);
        QVERIFY(!m->isDeviceUploaded(kFirstSerial));
        if (how == QLatin1String("restart")) {
            // A new run of the program starts with a new keeper state; the files are what counts.
            hostMeasurements.removeAll(m);
            // The controller goes before its measurement is deleted, and a new one reads the
            // session from disk, as a new program run would.
            measurements.reset();
            delete m;
            m = nullptr;
            measurements = std::make_unique<MeasurementController>();
            measurements->reloadStorables();
            // The reload can take time, so the test waits up to ten seconds for the measurement to
            // be listed.
            QTRY_VERIFY_WITH_TIMEOUT(measurements->getMeasurementOnHostById(kMeasurement), 10000);
            QVERIFY(measurements->getMeasurementOnHostById(kMeasurement)->isDeviceUploaded(kFirstSerial));
        } else {
            // The sensor no longer holds the measurement, so the upload cannot fetch it; the wait
            // ends once the kept data are back and counted as uploaded.
            uploads()->deleteAllDataBlocks();
            QTRY_VERIFY_WITH_TIMEOUT(!s->sensor.recorder().measurement(kMeasurement), 10000);
            uploads()->uploadMeasurement(m);
            QTRY_VERIFY_WITH_TIMEOUT(m->isDeviceUploaded(kFirstSerial), kUploadTimeoutMs);
            QVERIFY(m->getDeviceTrack(kFirstSerial, Track::MPU9250_ACC_X_RAW));
        }
    }
    // m is null in the restart case, where the check above already looked at the reloaded
    // measurement.
    if (m)
        QVERIFY(m->isDeviceUploaded(kFirstSerial));
    QVERIFY(!PreviousUploadKeeper::hasKept(kMeasurement, kFirstSerial));
    QCOMPARE(storedMismatch(expected, kMeasurement), QString());
}

void tst_UploadController::uploadRefusedWhileDataInUse()
{
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 20 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    // Loads the stored tracks so there is data in memory to hold in use.
    m->loadMeasurementDataFromDisk();
    // An export or a processing run reads the tracks: a re-upload must not pull them away.
    m->beginTrackDataUse(kFirstSerial);
    Track* inUse = m->getDeviceTrack(kFirstSerial, Track::MPU9250_ACC_X_RAW);
    QVERIFY(inUse);
    reports.clear();
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().progress, -2.0);
    // The closing report is a failure that says the data are in use.
    QVERIFY2(reports.last().text.contains(QStringLiteral("in use")), qPrintable(reports.last().text));
    // Same Track object, still holding all 20 × 120 = 2400 samples.
    QCOMPARE(m->getDeviceTrack(kFirstSerial, Track::MPU9250_ACC_X_RAW), inUse);
    QCOMPARE(inUse->getNumberOfSamples(), 20 * kTicksPerPage);
    QVERIFY(m->isDeviceUploaded(kFirstSerial));
    // Ends the use begun above, so cleanup finds nothing held.
    m->endTrackDataUse(kFirstSerial);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
}

void tst_UploadController::loadOnAnotherThreadInstallsTheLists()
{
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 10 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    m->unloadAllData();
    // After the unload the device's track list is gone, so the load below has to build it anew.
    QVERIFY(!m->getTrackListConst(kFirstSerial));
    // A processing run loads on the pool and reads the tracks right after the load returns.
    const quint32 seen = QtConcurrent::run([m]() {
                             m->loadMeasurementDataFromDisk();
                             return m->getNumberOfSamples(kFirstSerial, Track::MPU9250_ACC_X_RAW);
                         }).result();
    // 10 pages of 120 ticks: 1200 samples.
    QCOMPARE(seen, 10 * kTicksPerPage);
}

void tst_UploadController::progressNeverStepsBackOverSeveralMeasurements()
{
    Sensor* s = addSensor(kFirstSerial);
    const QList<quint64> ids = {kMeasurement, kMeasurement + 1, kMeasurement + 2};
    for (quint64 id : ids)
        QVERIFY(s->sensor.recordMeasurement(id, kTracks, 100, 120 * kTicksPerPage));
    // Three bursts of 40 pages each, 60 ms apiece: several reports per upload.
    fault(s, SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 0, 60, -1);
    QVERIFY(connectSensors());
    // The three measurements queue on one sensor and run one after another.
    for (quint64 id : ids)
        uploads()->uploadMeasurement(hostMeasurement(id, {kFirstSerial}));
    // 360 delayed pages: on a loaded machine more than one upload's usual bound.
    QVERIFY(waitForFinalReport(4 * kUploadTimeoutMs));
    QCOMPARE(reports.last().text, kAllDone);
    // Progress is checked across all three uploads together, starting from 0.
    double last = 0;
    for (const Report& r : qAsConst(reports)) {
        if (r.text != QLatin1String("Upload in Progress"))
            continue;
        QVERIFY2(r.progress >= last, qPrintable(QStringLiteral("%1 after %2").arg(r.progress).arg(last)));
        last = r.progress;
    }
    for (quint64 id : ids)
        QCOMPARE(storedMismatch(s, id), QString());
}

namespace {
// One value per situation of the bookkeeping test; each row of bookkeeping_data names one.
enum class Bookkeeping {
    KitUploading,
    KitProcessingForced,
    DeviceZero,
    SameMeasurementTwice,
    PageReportWithoutUpload,
    RunningHalfAndOneCompleted,
    PendingAndRunningHalf,
    ReportOfAnotherMeasurement,
    CancelRunningMeasurement,
    CancelPendingMeasurement,
};
} // namespace
// Lets the enum be a data column that QFETCH reads.
Q_DECLARE_METATYPE(Bookkeeping)

void tst_UploadController::bookkeeping_data()
{
    // What the controller holds right after the requests (pending ids of the first sensor, the
    // progress timer), the value of a progress report made then (NaN: none made), and how the
    // run ends: uploads done and whether its last report is "all uploads done".
    QTest::addColumn<Bookkeeping>("scenario");
    // Ids pending on the first sensor just after the requests; a duplicate shows as a repeated id.
    QTest::addColumn<QList<quint64>>("pending");
    QTest::addColumn<bool>("timer");
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("uploadsDone");
    QTest::addColumn<bool>("allDone");
    // NaN stands for no report made; it is compared with qIsNaN, since NaN never equals itself.
    const double none = qQNaN();
    const quint64 a = kMeasurement;
    // A kit in the uploading state is skipped unless forced, so no flash page is ever asked for.
    QTest::newRow("kit uploading, not forced: skipped, nothing requested")
        << Bookkeeping::KitUploading << QList<quint64>() << false << none << 0 << false;
    QTest::newRow("kit processing, forced: uploaded")
        << Bookkeeping::KitProcessingForced << QList<quint64>{a} << false << none << 1 << true;
    QTest::newRow("device 0 queues nothing and asks for no table")
        << Bookkeeping::DeviceZero << QList<quint64>() << false << none << 0 << false;
    QTest::newRow("same measurement queued twice is uploaded once")
        << Bookkeeping::SameMeasurementTwice << QList<quint64>{a, a} << false << none << 1 << true;
    QTest::newRow("page report without a running upload starts the timer")
        << Bookkeeping::PageReportWithoutUpload << QList<quint64>() << true << none << 0 << true;
    // The first sensor's b at 0.5 and the second sensor's completed a at 1.0 average to (0.5 +
    // 1.0) / 2 = 0.75.
    QTest::newRow("one running at 0.5 and one completed report 0.75")
        << Bookkeeping::RunningHalfAndOneCompleted << QList<quint64>() << true << 0.75 << 2 << true;
    // The pending a counts 0 and the running b 0.5: (0 + 0.5) / 2 = 0.25.
    QTest::newRow("one pending and one running at 0.5 report 0.25")
        << Bookkeeping::PendingAndRunningHalf << QList<quint64>{a} << true << 0.25 << 2 << true;
    QTest::newRow("page report of another measurement leaves the running one alone")
        << Bookkeeping::ReportOfAnotherMeasurement << QList<quint64>{a} << true << none << 2 << true;
    // Cancelling b leaves a to run alone, so one upload is done, but the run ends with the
    // cancellation, not with "all uploads done".
    QTest::newRow("cancelling the running measurement keeps the other one's pending upload")
        << Bookkeeping::CancelRunningMeasurement << QList<quint64>() << true << none << 1 << false;
    QTest::newRow("cancelling the pending measurement keeps the other one's running upload")
        << Bookkeeping::CancelPendingMeasurement << QList<quint64>() << true << none << 1 << true;
}

void tst_UploadController::bookkeeping()
{
    using B = Bookkeeping;
    QFETCH(Bookkeeping, scenario);
    QFETCH(QList<quint64>, pending);
    QFETCH(bool, timer);
    QFETCH(double, progress);
    QFETCH(int, uploadsDone);
    QFETCH(bool, allDone);
    const quint64 a = kMeasurement;
    const quint64 b = kMeasurement + 1;
    Sensor* first = addSensor(kFirstSerial);
    Sensor* second = addSensor(kSecondSerial);
    // a is 10 pages and b 40 on both sensors, so a finishes quickly while b is long enough to be
    // caught running.
    QVERIFY(first->sensor.recordMeasurement(a, kTracks, 100, 10 * kTicksPerPage));
    QVERIFY(first->sensor.recordMeasurement(b, kTracks, 100, 40 * kTicksPerPage));
    QVERIFY(second->sensor.recordMeasurement(a, kTracks, 100, 10 * kTicksPerPage));
    QVERIFY(second->sensor.recordMeasurement(b, kTracks, 100, 40 * kTicksPerPage));
    // Where b is met running on the first sensor, its pages after the 20th are held back until
    // the checks are made: it is running, with its first pages reported, however slow the
    // machine. Elsewhere 100 ms per request of pages.
    const bool bMetRunning = scenario == B::RunningHalfAndOneCompleted || scenario == B::PendingAndRunningHalf
                             || scenario == B::ReportOfAnotherMeasurement || scenario == B::CancelRunningMeasurement
                             || scenario == B::CancelPendingMeasurement;
    for (Sensor* s : {first, second}) {
        // Holds the first sensor's pages after the 20th until releaseHeld below.
        if (s == first && bMetRunning)
            fault(s, SimulatedSensor::FaultKind::Hold, "<GetFlashPages>", 20);
        else
            fault(s, SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 0, 100, -1);
    }
    QVERIFY(connectSensors());
    Measurement* ma = hostMeasurement(a, {kFirstSerial, kSecondSerial});
    Measurement* mb = hostMeasurement(b, {kFirstSerial, kSecondSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    // Flash reads the first sensor was asked for (allocation table, header and data pages).
    int flashReads = 0;
    connect(&first->sensor, &SimulatedSensor::commandReceived, uploads(),
            [&flashReads](int, quint8, const QByteArray& token, const QByteArray&) {
                flashReads += token.startsWith("<GetFlashPage") ? 1 : 0;
            });
    // A page report as a data upload sends it, outside any upload.
    UploadDataPages reporter(kFirstSerial, a);
    connect(&reporter, &UploadDataPages::uploadPageDone, uploads(), &UploadController::uploadPageDone);
    // Asks for a report now and returns the progress of the last report in the list.
    const auto reportNow = [this]() {
        uploads()->reportProgressToGUI();
        return reports.last().progress;
    };
    // A serial with no running upload gives a default-constructed entry, so this never fails for a
    // missing serial.
    const auto runningId = [this](quint64 serial) { return uploads()->runningUploads().value(serial).measurementID; };
    double reported = qQNaN();

    switch (scenario) {
    case B::KitUploading:
    case B::KitProcessingForced: {
        VeskaKit kit(0xa);
        kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(kFirstSerial, 16));
        // The kit copy takes the kind of the selected edition, so the setting is 1 only for the
        // copy.
        CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 1);
        Kit* copy = ma->copyKitToMeasurement(&kit);
        CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 0);
        QVERIFY(copy);
        const bool forced = scenario == B::KitProcessingForced;
        // Uploading state for the skipped row, processing state for the forced one.
        copy->setKitAttribute(VeskaKit::ATTR_KIT_STATE,
                              forced ? int(VeskaKit::STATE_PROCESSING) : int(VeskaKit::STATE_UPLOADING));
        uploads()->uploadVeskaMeasurement(ma, forced);
        if (!forced) {
            // Every kit skipped: nothing could be uploaded.
            QCOMPARE(reports.size(), 1);
            QCOMPARE(reports.first().progress, -2.0);
        }
        break;
    }
    case B::DeviceZero:
        uploads()->scheduleUpload(0, a);
        uploads()->uploadMatFromDevice(0);
        QCOMPARE(uploads()->pendingMeasurements(0), QList<quint64>());
        // Device 0 has no scheduled list, or an empty one: no table was asked for.
        QVERIFY(!MessageLists::instance()->getScheduledMessageList()->contains(0)
                || MessageLists::instance()->getScheduledMessageList()->value(0)->isEmpty());
        break;
    case B::SameMeasurementTwice:
        uploads()->scheduleUpload(kFirstSerial, a);
        uploads()->scheduleUpload(kFirstSerial, a);
        uploads()->uploadMatFromDevice(kFirstSerial);
        break;
    case B::PageReportWithoutUpload:
        // A page report with nothing running still starts the progress timer, as the row expects.
        emit reporter.uploadPageDone(kFirstSerial, a, 0, 0.5f);
        QVERIFY(uploads()->runningUploads().isEmpty());
        break;
    case B::RunningHalfAndOneCompleted:
        uploads()->scheduleUpload(kSecondSerial, a);
        uploads()->uploadMatFromDevice(kSecondSerial);
        uploads()->scheduleUpload(kFirstSerial, b);
        uploads()->uploadMatFromDevice(kFirstSerial);
        // Waits until the second sensor's a is done and the first sensor's b is held running.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1 && runningId(kFirstSerial) == b, kUploadTimeoutMs);
        emit reporter.uploadPageDone(kFirstSerial, b, 0, 0.5f);
        reported = reportNow();
        break;
    case B::PendingAndRunningHalf:
    case B::ReportOfAnotherMeasurement:
    case B::CancelRunningMeasurement:
    case B::CancelPendingMeasurement:
        // Queued last, b starts first; a waits behind it.
        uploads()->scheduleUpload(kFirstSerial, a);
        uploads()->scheduleUpload(kFirstSerial, b);
        uploads()->uploadMatFromDevice(kFirstSerial);
        // Running, and its first pages have been reported.
        QTRY_VERIFY_WITH_TIMEOUT(runningId(kFirstSerial) == b && uploads()->isProgressReportRunning(), kUploadTimeoutMs);
        if (scenario == B::PendingAndRunningHalf) {
            emit reporter.uploadPageDone(kFirstSerial, b, 0, 0.5f);
            reported = reportNow();
        } else if (scenario == B::ReportOfAnotherMeasurement) {
            // A report naming a must not change b's running entry.
            const float before = uploads()->runningUploads().value(kFirstSerial).progress;
            emit reporter.uploadPageDone(kFirstSerial, a, 0, 0.9f);
            QCOMPARE(runningId(kFirstSerial), b);
            QCOMPARE(uploads()->runningUploads().value(kFirstSerial).progress, before);
        } else {
            // Cancels b, the running one, or a, the pending one.
            uploads()->cancelAllUploads(scenario == B::CancelRunningMeasurement ? mb : ma);
            // The other measurement's upload goes on, or starts in place of the cancelled one.
            QCOMPARE(runningId(kFirstSerial), scenario == B::CancelRunningMeasurement ? a : b);
        }
        break;
    }

    QCOMPARE(uploads()->pendingMeasurements(kFirstSerial), pending);
    QCOMPARE(uploads()->isProgressReportRunning(), timer);
    if (qIsNaN(progress))
        QVERIFY(qIsNaN(reported));
    else
        QCOMPARE(reported, progress);
    // Lets the held pages go so any running upload can finish; with nothing held it changes
    // nothing.
    first->sensor.releaseHeld();

    // These two scenarios start no run, so there is no closing report to wait for.
    if (scenario != B::KitUploading && scenario != B::DeviceZero) {
        const bool ended = waitForFinalReport(kUploadTimeoutMs * 2);
        // On a timeout the reports seen so far are printed to show where the run stopped.
        if (!ended) {
            for (const Report& r : qAsConst(reports))
                qWarning() << r.text << r.progress << r.atMs;
        }
        QVERIFY(ended);
    }
    QCOMPARE(done.count(), uploadsDone);
    QCOMPARE(!reports.isEmpty() && reports.last().text == kAllDone, allDone);
    // Only scenarios that start an upload ask the first sensor for flash pages.
    QCOMPARE(flashReads > 0, scenario != B::KitUploading && scenario != B::DeviceZero
                                    && scenario != B::PageReportWithoutUpload);
    // What was uploaded is stored whole; a cancelled upload leaves nothing of its own.
    for (const QList<QVariant>& d : qAsConst(done)) {
        Sensor* s = d.at(0).toULongLong() == kFirstSerial ? first : second;
        QCOMPARE(storedMismatch(s, d.at(1).toULongLong()), QString());
    }
    if (scenario == B::CancelRunningMeasurement) {
        // a, not the cancelled b, is the one completed upload.
        QCOMPARE(done.first().at(1).toULongLong(), a);
        QVERIFY(!mb->isDeviceUploaded(kFirstSerial));
        QVERIFY(reports.last().text.contains(QStringLiteral("cancelled")));
    } else if (scenario == B::CancelPendingMeasurement) {
        QCOMPARE(done.first().at(1).toULongLong(), b);
        QVERIFY(!ma->isDeviceUploaded(kFirstSerial));
    }
}

void tst_UploadController::measurementTheHostDoesNotListGetsItsDevice()
{
    // An upload asked for by device and measurement id alone, as a sensor's list of recordings
    // offers it: the host makes the measurement, which must then name the sensor.
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 10 * kTicksPerPage));
    QVERIFY(connectSensors());
    // Precondition: the host does not list the measurement before the upload.
    QVERIFY(!measurements->getMeasurementOnHostById(kMeasurement));
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    uploads()->scheduleUpload(kFirstSerial, kMeasurement);
    uploads()->uploadMatFromDevice(kFirstSerial);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(done.count(), 1);
    Measurement* made = measurements->getMeasurementOnHostById(kMeasurement);
    QVERIFY(made);
    // The measurement the host made names exactly the one sensor.
    QCOMPARE(made->getDeviceSerialsInMeasurement(), QList<quint64>{kFirstSerial});
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
    // The same holds for what was written to disk, samples included: 10 × 120 = 1200.
    Measurement stored(nullptr, kMeasurement);
    QVERIFY(stored.loadSelfFromDisk());
    QCOMPARE(stored.getDeviceSerialsInMeasurement(), QList<quint64>{kFirstSerial});
    stored.loadMeasurementDataFromDisk();
    QCOMPARE(stored.getNumberOfSamples(kFirstSerial, Track::MPU9250_ACC_X_RAW), 10 * kTicksPerPage);
    stored.unloadAllData();
}

void tst_UploadController::sameUploadRequestedTwice_data()
{
    QTest::addColumn<bool>("whileRunning");
    QTest::newRow("twice before the table arrives") << false;
    QTest::newRow("again while it runs") << true;
}

void tst_UploadController::sameUploadRequestedTwice()
{
    QFETCH(bool, whileRunning);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 120 * kTicksPerPage));
    // The first pages are held until the upload has been asked for again.
    if (whileRunning)
        fault(s, SimulatedSensor::FaultKind::Hold, "<GetFlashPages>", 0);
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    uploads()->uploadMeasurement(m);
    if (whileRunning)
        QTRY_VERIFY_WITH_TIMEOUT(s->sensor.holdingReplies()
                                     && uploads()->runningUploads().value(kFirstSerial).measurementID == kMeasurement,
                                 kUploadTimeoutMs);
    // The same request again, before or during the first upload, depending on the row.
    uploads()->uploadMeasurement(m);
    s->sensor.releaseHeld();
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(failureReports().size(), 0);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
    QVERIFY(m->isDeviceUploaded(kFirstSerial));
    QVERIFY(!PreviousUploadKeeper::hasKept(kMeasurement, kFirstSerial));
    // Asked for before the table came, both requests are one upload; asked for again while it
    // ran, the second fetches the data anew after the first is stored.
    QCOMPARE(done.count(), whileRunning ? 2 : 1);
}

void tst_UploadController::stoppedUploadsSayWhy_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("waiting for their tables") << false;
    QTest::newRow("while the pages come") << true;
}

void tst_UploadController::stoppedUploadsSayWhy()
{
    QFETCH(bool, running);
    Sensor* first = addSensor(kFirstSerial);
    Sensor* second = addSensor(kSecondSerial);
    for (Sensor* s : {first, second}) {
        QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 40 * kTicksPerPage));
        // The pages are held back: the uploads are midway however slow the machine.
        fault(s, SimulatedSensor::FaultKind::Hold, "<GetFlashPages>", 0);
    }
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial, kSecondSerial});
    // Names only the first sensor and is never uploaded.
    Measurement* other = hostMeasurement(kMeasurement + 1, {kFirstSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    uploads()->uploadMeasurement(m);
    // With the pages held, both uploads run; otherwise both measurements are still pending, since
    // the tables have not arrived.
    if (running) {
        QTRY_VERIFY_WITH_TIMEOUT(uploads()->runningUploads().size() == 2 && first->sensor.holdingReplies()
                                     && second->sensor.holdingReplies(),
                                 kUploadTimeoutMs);
    } else {
        QCOMPARE(uploads()->pendingMeasurements(kFirstSerial), QList<quint64>{kMeasurement});
        QCOMPARE(uploads()->pendingMeasurements(kSecondSerial), QList<quint64>{kMeasurement});
    }
    // Another measurement has nothing to stop.
    QCOMPARE(uploads()->stopUploads(other, QStringLiteral("the run page was closed")), 0);
    // Both sensors' uploads of m, running or pending.
    QCOMPARE(uploads()->stopUploads(m, QStringLiteral("the run page was closed")), 2);
    // Both are gone right after the call, before any event runs.
    QVERIFY(uploads()->runningUploads().isEmpty());
    QVERIFY(uploads()->pendingMeasurements(kFirstSerial).isEmpty() && uploads()->pendingMeasurements(kSecondSerial).isEmpty());
    QVERIFY(waitForFinalReport());
    const QString first16 = QString::number(kFirstSerial, 16);
    const QString second16 = QString::number(kSecondSerial, 16);
    QStringList failures;
    for (const Report& r : failureReports())
        failures << r.text;
    // The exact order: each sensor's failure with the reason, then the closing report listing
    // both.
    QCOMPARE(failures, (QStringList{
                           QStringLiteral("Upload failed for sensor %1: the run page was closed").arg(first16),
                           QStringLiteral("Upload failed for sensor %1: the run page was closed").arg(second16),
                           QStringLiteral("Upload failed:\nSensor %1: the run page was closed\nSensor %2: the run page was "
                                          "closed").arg(first16, second16)}));
    // Nor does a table that arrives meanwhile start one.
    QVERIFY(uploads()->runningUploads().isEmpty());
    QCOMPARE(done.count(), 0);
    QVERIFY(!m->isDeviceUploaded(kFirstSerial) && !m->isDeviceUploaded(kSecondSerial));
}

void tst_UploadController::silentSensorNamedUntilGivenUp_data()
{
    QTest::addColumn<int>("skip");
    // The table walk asks for two pages; the header page comes third.
    QTest::newRow("table unanswered") << 0;
    // Skip 2 lets the two table pages through and silences the header request onward.
    QTest::newRow("header unanswered") << 2;
}

// A sensor that answers no more flash page requests: from the first time-out on, every report
// of the running uploads names it, the other sensor's upload goes on, and once the request's
// tries are used up its upload fails saying the sensor stopped answering.
void tst_UploadController::silentSensorNamedUntilGivenUp()
{
    QFETCH(int, skip);
    Sensor* silent = addSensor(kFirstSerial);
    Sensor* other = addSensor(kSecondSerial);
    for (Sensor* s : {silent, other})
        QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 40 * kTicksPerPage));
    // Count -1: every request from the skipped ones on goes unanswered.
    fault(silent, SimulatedSensor::FaultKind::Silence, "<GetFlashPage>", skip, 0, -1);
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial, kSecondSerial});
    uploads()->uploadMeasurement(m);
    // 60 s, since the silent request is tried several times before it is given up.
    QVERIFY(waitForFinalReport(60000));

    // The note a progress report carries while the sensor is silent; the serial is in hex.
    const QString note = QStringLiteral("\nSensor %1 is not answering; asking again").arg(kFirstSerial, 0, 16);
    const auto named = std::find_if(reports.cbegin(), reports.cend(),
                                    [&note](const Report& r) { return r.text.contains(note); });
    QVERIFY2(named != reports.cend(), "the silent sensor was never named");
    QVERIFY(named->text.startsWith(QLatin1String("Upload in Progress\n")));
    // The note names only the silent sensor, not the one still answering.
    QVERIFY(!named->text.contains(QString::number(kSecondSerial, 16)));
    // Named in every progress report from then on, until its failure.
    const auto failed = std::find_if(named, reports.cend(), [](const Report& r) { return r.progress == -1; });
    QVERIFY(failed != reports.cend());
    // Every progress report between the two carries the note; other reports may come between them.
    for (auto r = named; r != failed; ++r) {
        QVERIFY2(!r->text.startsWith(QLatin1String("Upload in Progress")) || r->text.contains(note),
                 qPrintable(r->text));
    }
    QCOMPARE(failed->text, QStringLiteral("Upload failed for sensor %1: the sensor stopped answering")
                               .arg(kFirstSerial, 0, 16));
    QCOMPARE(reports.last().progress, -2.0);
    // The closing report gives the reason, not the retry note.
    QVERIFY(!reports.last().text.contains(QLatin1String("not answering")));
    QVERIFY(!m->isDeviceUploaded(kFirstSerial));
    // The other sensor's upload finished and is stored whole.
    QVERIFY(m->isDeviceUploaded(kSecondSerial));
    QCOMPARE(storedMismatch(other, kMeasurement), QString());
}

void tst_UploadController::cancelledMidBurstAndAskedAgain_data()
{
    // Pages of the measurement's 100 (bursts of 40, 40 and 20) that arrive before the rest of
    // their burst is held back.
    QTest::addColumn<int>("pagesBefore");
    QTest::newRow("before the first page of the first burst") << 0;
    // 20 pages into the first burst of 40.
    QTest::newRow("after 20 pages of the first burst") << 20;
    // 40 pages of the first burst and 10 of the second.
    QTest::newRow("after 10 pages of the second burst") << 50;
}

void tst_UploadController::cancelledMidBurstAndAskedAgain()
{
    // The held pages of the cancelled burst reach the host after the new upload's table
    // request has gone out: none of them may pass for its answer.
    QFETCH(int, pagesBefore);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 100 * kTicksPerPage));
    // The fault lets pagesBefore pages through and holds the rest of the burst.
    fault(s, SimulatedSensor::FaultKind::Hold, "<GetFlashPages>", pagesBefore);
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    QSignalSpy done(uploads(), &UploadController::uploadDone);
    MessageLists* lists = MessageLists::instance();
    // Copy of the first sensor's list in the given map, or an empty list if it has none.
    const auto listed = [lists](MessageLists::DeviceLists* map) {
        const QList<Message*>* list = map->value(kFirstSerial);
        return list ? *list : QList<Message*>();
    };
    // Total pages the running data-page message has received, or -1 when none is active.
    const auto pagesReceived = [&]() -> qint64 {
        for (Message* message : listed(lists->getActiveMessageList()))
            if (auto* pages = qobject_cast<UploadDataPages*>(message))
                return pages->getPagesReceivedTotal();
        return -1;
    };
    // The queries that the sensor's first firmware answer brings go out now: queued behind the
    // held burst, the first of them, not the table request, would be the next request sent.
    uploads()->requestDeviceFirmware(kFirstSerial);
    QTRY_VERIFY_WITH_TIMEOUT(CorvenHelper::getInstance()->getDeviceFwRevision(kFirstSerial) != 0
                                 && listed(lists->getScheduledMessageList()).isEmpty()
                                 && listed(lists->getActiveMessageList()).isEmpty(),
                             kUploadTimeoutMs);

    uploads()->uploadMeasurement(m);
    // Waits until the burst is held with exactly pagesBefore pages received.
    QTRY_VERIFY_WITH_TIMEOUT(s->sensor.holdingReplies() && pagesReceived() == pagesBefore, kUploadTimeoutMs);
    // Cancel, ask again, then release: the held pages reach the host after the new upload's table
    // request.
    uploads()->cancelAllUploads(m);
    uploads()->uploadMeasurement(m);
    s->sensor.releaseHeld();
    QVERIFY(waitForFinalReport());

    QStringList failures;
    for (const Report& r : qAsConst(reports)) {
        // Only per-sensor failures, -1; the closing -2 report is left out.
        if (r.progress == -1)
            failures << r.text;
    }
    // The cancellation is the only failure: no late page stood in for the table.
    QCOMPARE(failures.join(QLatin1Char('\n')),
             QStringLiteral("Upload failed for sensor %1: cancelled").arg(QString::number(kFirstSerial, 16)));
    // The upload asked for again finished and is stored whole.
    QCOMPARE(done.count(), 1);
    QVERIFY(m->isDeviceUploaded(kFirstSerial));
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
}

void tst_UploadController::reuploadSlotsFollowTheHeader_data()
{
    // Which track files a load had read just before a re-upload put them aside.
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("tracksRead");
    // Four tracks are stored: three axes and pressure, since the temperature track is not visible.
    QTest::newRow("every track, files in slot order") << QStringLiteral("all") << 4;
    QTest::newRow("every track, the pressure file oldest") << QStringLiteral("pressure first") << 4;
    QTest::newRow("only the pressure track") << QStringLiteral("pressure only") << 1;
}

void tst_UploadController::reuploadSlotsFollowTheHeader()
{
    QFETCH(QString, read);
    QFETCH(int, tracksRead);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 20 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    // Unloads so the early read below starts from files only.
    m->unloadAllData();

    // A load reads the lists as a folder scan finds the track files, oldest first.
    const QDir folder(deviceFolder(kMeasurement, kFirstSerial));
    const QString pressure = QStringLiteral("%1_%2_%3.tsst")
                                 .arg(QString::number(kMeasurement, 16), QString::number(kFirstSerial, 16),
                                      QString::number(Track::MS5637_PRESS, 16));
    QVERIFY(folder.exists(pressure));
    QTemporaryDir aside;
    QStringList movedAside;
    // Dated back one day, so a scan ordered oldest first meets the pressure file first.
    if (read == QLatin1String("pressure first")) {
        QFile file(folder.filePath(pressure));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    } else if (read == QLatin1String("pressure only")) {
        // The three other track files go aside, so the early read finds only pressure.
        for (const QString& name : folder.entryList({QStringLiteral("*.tsst")}, QDir::Files)) {
            if (name != pressure && QFile::rename(folder.filePath(name), aside.filePath(name)))
                movedAside << name;
        }
        QCOMPARE(movedAside.size(), 3);
    }
    // Built and loaded with metadata only, as a load that reads the lists before any samples.
    TrackList* readEarly = CorvenFactory::constructTrackList(kFirstSerial, kMeasurement);
    readEarly->setLoadMode(Storable::MetaDataOnly);
    QVERIFY(readEarly->loadSelfFromDisk());
    // The files come back before the re-upload, which needs them.
    for (const QString& name : qAsConst(movedAside))
        QVERIFY(QFile::rename(aside.filePath(name), folder.filePath(name)));
    QCOMPARE(int(readEarly->numberOfTracks()), tracksRead);

    // The load installs what it read once the re-upload has begun, before the header arrives.
    connect(&s->sensor, &SimulatedSensor::commandReceived, uploads(),
            [&](int, quint8, const QByteArray& token, const QByteArray&) {
                // Installed once the re-upload holds the data in use and asks for a single page;
                // clearing the pointer installs it only once.
                if (token == "<GetFlashPage>" && readEarly && m->isTrackDataInUse(kFirstSerial)) {
                    m->setDeviceTrackList(readEarly);
                    readEarly = nullptr;
                }
            });
    reports.clear();
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    // The read was installed during the re-upload.
    QVERIFY(!readEarly);
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
    // Pressure every tenth tick over 20 pages: 20 × 120 / 10 = 240 = 2 × 120.
    QCOMPARE(m->getNumberOfSamples(kFirstSerial, Track::MS5637_PRESS), 2 * kTicksPerPage);
}

void tst_UploadController::recordsThatCannotBeStored_data()
{
    // Record CRCs damaged in the sensor's flash: one record, or every record of data page
    // `page` (-1: every page). A lone bad record is dropped as the protocol has no resend of
    // it; a page of which nothing can be stored fails the upload.
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("reupload");
    QTest::addColumn<bool>("done");
    // -2 damages one record only, the middle one.
    QTest::newRow("one record: dropped, upload done") << -2 << false << true;
    QTest::newRow("every record of one page: upload failed") << 7 << false << false;
    // Page 19 is the last of 20 data pages, counted from 0.
    QTest::newRow("every record of the last page: upload failed") << 19 << false << false;
    // -1 damages every record.
    QTest::newRow("every record: upload failed") << -1 << false << false;
    QTest::newRow("every record of one page in a re-upload: earlier data back") << 7 << true << false;
}

void tst_UploadController::recordsThatCannotBeStored()
{
    QFETCH(int, page);
    QFETCH(bool, reupload);
    QFETCH(bool, done);
    // 20 data pages, so page indexes 7 and 19 both lie inside.
    constexpr quint32 kPages = 20;
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, kPages * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    // Captured before any damage, so a restored earlier upload can be compared with it.
    const Recorded expected = recorded(s, kMeasurement);
    if (reupload) {
        uploads()->uploadMeasurement(m);
        QVERIFY(waitForFinalReport());
        QCOMPARE(reports.last().text, kAllDone);
        reports.clear();
    }

    const SimulatedRecorder::Measurement* onFlash = s->sensor.recorder().measurement(kMeasurement);
    QVERIFY(onFlash);
    // Copied, so the damage below does not change the list being walked.
    const QVector<SimulatedRecorder::RecordPosition> records = onFlash->records;
    const quint32 firstDataPage = onFlash->headerPage + 1;
    // Data pages run from just after the header to the last page: 20 of them.
    QCOMPARE(onFlash->lastPage - firstDataPage + 1, kPages);
    int damaged = 0;
    for (int i = 0; i < records.size(); ++i) {
        // Example: with 2000 records, -2 hits only index 1000; with page 7 it hits each record on
        // header page + 8.
        const bool hit = page == -1 || (page == -2 && i == records.size() / 2)
                         || (page >= 0 && records.at(i).page == firstDataPage + quint32(page));
        if (hit) {
            QVERIFY(s->sensor.corruptCrc(SimulatedRecorder::CrcTarget::RecordContent, kMeasurement, i));
            ++damaged;
        }
    }
    // A row that damages nothing would test nothing.
    QVERIFY(damaged > 0);
    QSignalSpy uploaded(uploads(), &UploadController::uploadDone);
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());

    if (done) {
        QCOMPARE(reports.last().text, kAllDone);
        QCOMPARE(uploaded.count(), 1);
        QVERIFY(m->isDeviceUploaded(kFirstSerial));
        // Everything but the dropped record's samples.
        QCOMPARE(m->getNumberOfSamples(kFirstSerial, Track::MPU9250_ACC_X_RAW), kPages * kTicksPerPage - 1);
        return;
    }
    QCOMPARE(uploaded.count(), 0);
    QCOMPARE(reports.last().progress, -2.0);
    for (const Report& r : qAsConst(reports))
        QVERIFY2(r.text != kAllDone, "a lost page ended as done");
    const QString reason = failureReports().first().text;
    // The reason counts the damaged records out of all records.
    QVERIFY2(reason.contains(QStringLiteral("%1 of %2 sample records could not be stored").arg(damaged).arg(records.size())),
             qPrintable(reason));
    QVERIFY2(reason.contains(QStringLiteral("stored nothing")), qPrintable(reason));
    // Nothing is left aside whatever the ending.
    QVERIFY(!PreviousUploadKeeper::hasKept(kMeasurement, kFirstSerial));
    if (reupload) {
        // The data of the upload before are back, unchanged, and still count as uploaded.
        QVERIFY(m->isDeviceUploaded(kFirstSerial));
        QCOMPARE(storedMismatch(expected, kMeasurement), QString());
    } else {
        QVERIFY(!m->isDeviceUploaded(kFirstSerial));
        QVERIFY(!QDir(deviceFolder(kMeasurement, kFirstSerial)).exists());
        Measurement stored(nullptr, kMeasurement);
        QVERIFY(stored.loadSelfFromDisk());
        QVERIFY(!stored.isDeviceUploaded(kFirstSerial));
    }
}

void tst_UploadController::rereadTablesKeepNoMeasurements()
{
    // Each table read lists the sensor's measurements anew: the earlier read's go.
    Sensor* s = addSensor(kFirstSerial);
    // Three measurements of one page each on the same sensor.
    for (quint64 id = kMeasurement; id < kMeasurement + 3; ++id)
        QVERIFY(s->sensor.recordMeasurement(id, kTracks, 100, kTicksPerPage));
    QVERIFY(connectSensors());
    auto* helper = CorvenHelper::getInstance();
    // Flushes deferred deletes first, so measurements only waiting for deletion do not count as
    // alive.
    const auto alive = [helper]() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return helper->measurementsCreated() - helper->measurementsDestroyed();
    };
    // Each table read finds all three again, so after read n the spy counts 3 × n.
    QSignalSpy found(measurements.get(), &MeasurementController::newMeasurementFound);
    quint64 afterFirst = 0;
    for (int read = 1; read <= 3; ++read) {
        uploads()->uploadMatFromDevice(kFirstSerial);
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 3 * read, kUploadTimeoutMs);
        // The sensor's model still lists three, not an accumulation.
        QCOMPARE(measurements->getMeasurementsOnDeviceModel(kFirstSerial)->rowCount(), 3);
        if (read == 1)
            afterFirst = alive();
        else
            QCOMPARE(alive(), afterFirst);
    }
}

// A rescan of the session folder runs while an upload ends or starts. During the scan the
// upload still works on the measurement it started with: one that ends (done or cancelled)
// stores its data or ends its use of them, and one that starts uploads into the stored record,
// which keeps its label. Afterwards the same object is listed and a new upload of it runs.
void tst_UploadController::uploadDuringRescan_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("done during the scan") << QStringLiteral("done");
    QTest::newRow("cancelled during the scan") << QStringLiteral("cancelled");
    QTest::newRow("started during the scan") << QStringLiteral("started");
}

void tst_UploadController::uploadDuringRescan()
{
    QFETCH(QString, when);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 100 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    m->setLabel(QStringLiteral("walk"));
    // Saved at once, so the rescan reads the label from disk.
    QVERIFY(m->saveToDiskImmediate());
    QSignalSpy scans(measurements.get(), &MeasurementController::measurementsChanged);
    // While held, the rescan cannot finish; releasing it lets the scan end.
    std::shared_ptr<void> pool;
    // The watch on the sensor's commands ends with this function.
    QObject watch;
    // Counts bursts, so the rescan starts at the second.
    int bursts = 0;

    if (when == QLatin1String("started")) {
        // The rescan is started first, then the upload by serial and id, as its table arrives.
        pool = WorkGate::holdPool();
        measurements->reloadStorables();
        uploads()->scheduleUpload(kFirstSerial, kMeasurement);
        uploads()->uploadMatFromDevice(kFirstSerial);
    } else {
        connect(&s->sensor, &SimulatedSensor::commandReceived, &watch,
                [&](int, quint8, const QByteArray& token, const QByteArray&) {
                    if (token != "<GetFlashPages>" || ++bursts != 2)
                        return;
                    // Started from the event loop, not inside the sensor's command handler.
                    QTimer::singleShot(0, &watch, [&]() {
                        pool = WorkGate::holdPool();
                        measurements->reloadStorables();
                        if (when == QLatin1String("cancelled"))
                            uploads()->cancelAllUploads(m);
                    });
                });
        uploads()->uploadMeasurement(m);
    }
    QVERIFY(waitForFinalReport());
    // The rescan was started, so the upload really ran during it.
    QVERIFY(pool);
    // No scan result while the pool is held.
    QCOMPARE(scans.count(), 0);
    pool.reset();
    QVERIFY(scans.wait(10000));
    // The same measurement object is listed after the scan, not a new one.
    QCOMPARE(measurements->getMeasurementsOnHost(), QList<Measurement*>{m});

    if (when == QLatin1String("cancelled")) {
        QCOMPARE(reports.last().progress, -2.0);
        QVERIFY2(reports.last().text.contains(QStringLiteral("cancelled")), qPrintable(reports.last().text));
        // The cancelled upload has ended its use of the data.
        QVERIFY(!m->isAnyTrackDataInUse());
        QVERIFY(!m->isDeviceUploaded(kFirstSerial));
    } else {
        QCOMPARE(reports.last().text, kAllDone);
        QCOMPARE(storedMismatch(s, kMeasurement), QString());
    }
    Measurement stored(nullptr, kMeasurement);
    QVERIFY(stored.loadSelfFromDisk());
    // The label saved before the upload is still on disk.
    QCOMPARE(stored.getLabel(), QStringLiteral("walk"));

    // Nothing of the upload is left in use: the next one runs.
    reports.clear();
    // A new upload runs to the end: nothing of the previous one is left in use.
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());
}

void tst_UploadController::sessionChangeEndsTheUpload_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("reason");
    // Plain literals go into the QString column, as Qt Test converts them.
    QTest::newRow("another session chosen") << false << "another session was chosen";
    QTest::newRow("the session in use deleted") << true << "the session was deleted";
}

// The session is left during the data upload: the upload ends as failed with the reason, and the
// session counts as left only once its clean-up is done.
void tst_UploadController::sessionChangeEndsTheUpload()
{
    QFETCH(bool, deleting);
    QFETCH(QString, reason);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 100 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    QSignalSpy left(measurements.get(), &MeasurementController::sessionLeft);
    // Starts true, so the check below fails unless the lambda saw the measurement free when the
    // session was left.
    bool inUseWhenLeft = true;
    connect(measurements.get(), &MeasurementController::sessionLeft, m,
            [&]() { inUseWhenLeft = m->isInUse(); });
    QObject watch;
    int bursts = 0;
    connect(&s->sensor, &SimulatedSensor::commandReceived, &watch,
            [&](int, quint8, const QByteArray& token, const QByteArray&) {
                if (token != "<GetFlashPages>" || ++bursts != 2)
                    return;
                // Leaves the session from the event loop, during the second burst.
                QTimer::singleShot(0, &watch, [&]() { measurements->leaveSession(deleting); });
            });
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    QCOMPARE(reports.last().progress, -2.0);
    QVERIFY2(reports.last().text.contains(reason), qPrintable(reports.last().text));
    // The session counts as left once, possibly after the closing report.
    QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 10000);
    QVERIFY(!inUseWhenLeft);
    QVERIFY(!m->isDeviceUploaded(kFirstSerial));
}

void tst_UploadController::measurementChangedMidUpload_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted: refused, naming the upload") << QStringLiteral("deleted");
    QTest::newRow("a newer file listed: the end goes into it, its label kept") << QStringLiteral("newer");
}

// Midway through an upload the operator deletes its measurement, or a rescan lists a newer
// file of it (a cloud download). The upload's end writes only where its result belongs: the
// delete was refused and the measurement stays listed and whole, or the newer record keeps
// its label and counts the sensor as uploaded.
void tst_UploadController::measurementChangedMidUpload()
{
    QFETCH(QString, change);
    Sensor* s = addSensor(kFirstSerial);
    QVERIFY(s->sensor.recordMeasurement(kMeasurement, kTracks, 100, 100 * kTicksPerPage));
    QVERIFY(connectSensors());
    Measurement* m = hostMeasurement(kMeasurement, {kFirstSerial});
    m->setLabel(QStringLiteral("walk"));
    QVERIFY(m->saveToDiskImmediate());
    // Becomes null when the measurement is deleted.
    QPointer<Measurement> guard(m);
    QSignalSpy scans(measurements.get(), &MeasurementController::measurementsChanged);
    // Stays "not asked" unless the delete was tried.
    QString refusal = QStringLiteral("not asked");
    QObject watch;
    int bursts = 0;
    connect(&s->sensor, &SimulatedSensor::commandReceived, &watch,
            [&](int, quint8, const QByteArray& token, const QByteArray&) {
                if (token != "<GetFlashPages>" || ++bursts != 2)
                    return;
                QTimer::singleShot(0, &watch, [&]() {
                    if (change == QLatin1String("deleted")) {
                        // The model returns the refusal text, or an empty string when the delete
                        // goes through.
                        refusal = measurements->getMeasurementsOnHostModel()->deleteMeasurement(
                            m->getMeasurementIDString());
                        return;
                    }
                    // A newer record of the same measurement written to disk with another label,
                    // then listed by a rescan.
                    Measurement written(nullptr, kMeasurement);
                    QVERIFY(written.loadSelfFromDisk());
                    written.setLabel(QStringLiteral("from the cloud"));
                    QVERIFY(written.saveToDiskImmediate());
                    measurements->reloadStorables();
                });
            });
    if (change == QLatin1String("deleted"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Measurement not deleted: ")));
    uploads()->uploadMeasurement(m);
    QVERIFY(waitForFinalReport());
    // The upload completes either way.
    QCOMPARE(reports.last().text, kAllDone);
    QCOMPARE(storedMismatch(s, kMeasurement), QString());

    if (change == QLatin1String("deleted")) {
        QCOMPARE(refusal, QStringLiteral("The measurement is in use by an upload; delete it when that has ended."));
        // The measurement is still listed, and on disk counts the sensor as uploaded.
        QCOMPARE(measurements->getMeasurementsOnHost(), QList<Measurement*>{m});
        Measurement stored(nullptr, kMeasurement);
        QVERIFY(stored.loadSelfFromDisk());
        QVERIFY(stored.isDeviceUploaded(kFirstSerial));
        // Once the upload has ended, the same delete goes through, whole.
        QCOMPARE(measurements->getMeasurementsOnHostModel()->deleteMeasurement(m->getMeasurementIDString()),
                 QString());
        // The file and the data folder are both gone.
        QVERIFY(!QFile::exists(stored.getAbsoluteFileName()));
        QVERIFY(!QDir(CorvenHelper::getDataPath() + QString::number(kMeasurement, 16)).exists());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= 1, 10000);
    // The earlier object goes with the upload's hold; the newer one is listed.
    hostMeasurements.removeAll(m);
    // Waits until the earlier object is gone, the guard then being null.
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
    const QList<Measurement*> listed = measurements->getMeasurementsOnHost();
    QCOMPARE(listed.size(), 1);
    // The listed record is the newer one, label kept, with the sensor uploaded.
    QCOMPARE(listed.first()->getLabel(), QStringLiteral("from the cloud"));
    QVERIFY(listed.first()->isDeviceUploaded(kFirstSerial));
    Measurement stored(nullptr, kMeasurement);
    QVERIFY(stored.loadSelfFromDisk());
    QCOMPARE(stored.getLabel(), QStringLiteral("from the cloud"));
    QVERIFY(stored.isDeviceUploaded(kFirstSerial));
    // Its upload from the device is complete too.
    QVERIFY(stored.uploadFromDeviceComplete(kFirstSerial));
}


// Creates the application object and runs every test function in declaration order; the moc
// include is needed because the test class with Q_OBJECT is declared in this file.
QTEST_MAIN(tst_UploadController)
#include "tst_uploadcontroller.moc"
