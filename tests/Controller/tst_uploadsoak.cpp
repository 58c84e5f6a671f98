// One measurement under everything a user can do to it at once: uploads and re-uploads from a
// simulated sensor behind a pseudo-terminal while its data are loaded, unloaded, processed and
// exported and the session folder is scanned again, in a pseudo-random order; it and another
// measurement of the session are deleted now and then; another session is chosen and, a little
// later, the first one again. After each round every stored sample must be what the sensor
// recorded, and the session folders what tests/support/SessionInvariants asks of them. Rounds go on for CORVEN_SOAK_SECONDS (default
// 75): what is rare shows only by repetition. The order comes from a seed, printed at the start;
// CORVEN_SOAK_SEED replays one.
// Meant to run under ThreadSanitizer and AddressSanitizer as well.

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/PreviousUploadKeeper.h"
#include "Controller/ProcessorController.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "Datalayer/MeasurementsModel.h"
#include "ProbeProcessor.h"
#include "SessionInvariants.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TrackSamples.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cstdio>
#include <memory>
#include <numeric>

namespace {
const QVector<SimulatedTrack> kTracks = {
    {Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2},
    {Track::MPU9250_ACC_Y_RAW, 1, 1, 0, 2},
    {Track::MPU9250_ACC_Z_RAW, 1, 1, 0, 2},
    {Track::MS5637_PRESS, 10, 1, 0, 4},
};
constexpr quint32 kTicksPerPage = 120;
constexpr quint32 kPages = 80;
constexpr quint64 kMeasurement = 0x50a4;
// Another measurement of the session, deleted and made again now and then.
constexpr quint64 kBystander = 0x50a5;
// A first upload and a re-upload at least, however short the soak.
constexpr int kMinRounds = 2;
constexpr int kDefaultSeconds = 75;
// Generous: sanitizer builds on a loaded machine are slow.
constexpr int kRoundTimeoutMs = 240000;
// Repeats of one first upload that each met the storm's work first (or a trip to the other
// session). Only a bound on repeats: a mark that outlived its work fails the in-use check
// that ends every round.
constexpr int kFirstUploadTries = 30;

const QString kAllDone = QStringLiteral("all uploads done");

// The processor id the soak's runs get; a probe that computes the acceleration magnitude after
// loading the data, as the common processor does.
constexpr int kProbeId = ProcessorController::KMagnetoMagnitudeProcessor;

class ProbingController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (id != kProbeId)
            return ProcessorController::makeProcessor(id);
        auto* probe = new ProbeProcessor;
        probe->onStart = [this](ProbeProcessor* p) {
            ++runs;
            if (Measurement* m = p->measurement())
                m->loadMeasurementDataFromDisk();
        };
        return probe;
    }

public:
    std::atomic<int> runs{0};
};
} // namespace

class tst_UploadSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everythingAtOnce();

private:
    QString storedMismatch(SimulatedSensor& sensor);

    QTemporaryDir home;
    QThread trackThread;
};

void tst_UploadSoak::initTestCase()
{
    QVERIFY(home.isValid());
    const QString firstSession = home.path() + QStringLiteral("/session");
    const QString otherSession = home.path() + QStringLiteral("/other");
    QVERIFY(SensorHost::prepare(firstSession, 0.05));
    CorvenHelper::getInstance()->setSetting(
        QStringLiteral("sessions"),
        QStringList{QUrl::fromLocalFile(firstSession).toString(), QUrl::fromLocalFile(otherSession).toString()});
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
    QCOMPARE(CorvenHelper::getBasePath(), firstSession + QLatin1Char('/'));
    // The storm's refusals are expected by the thousand and checked through the notifications:
    // left out of the log, so that a failure's own lines are what a cut log keeps.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ncv.Chunk.warning=false\n"
                                                    "cv.Data.warning=false\ncv.Processing.warning=false\n"
                                                    "cv.Upload.warning=false"));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 0);
    CorvenFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
}

void tst_UploadSoak::cleanupTestCase()
{
    trackThread.quit();
    trackThread.wait();
}

QString tst_UploadSoak::storedMismatch(SimulatedSensor& sensor)
{
    const quint64 serial = sensor.serial();
    Measurement stored(nullptr, kMeasurement);
    if (!stored.loadSelfFromDisk())
        return QStringLiteral("measurement file not readable");
    if (!stored.isDeviceUploaded(serial))
        return QStringLiteral("device not marked uploaded");
    stored.loadMeasurementDataFromDisk();
    QStringList problems;
    for (const SimulatedTrack& t : kTracks) {
        Track* track = stored.getDeviceTrack(serial, t.id);
        if (!track) {
            problems << QStringLiteral("track %1 missing").arg(t.id);
            continue;
        }
        track->setConfigIndex(t.configIndex);
        const QString m = TrackSamples::mismatch(track, sensor.expectedSamples(kMeasurement, t.id));
        if (!m.isEmpty())
            problems << m;
    }
    stored.unloadAllData();
    return problems.join(QStringLiteral("; "));
}

void tst_UploadSoak::everythingAtOnce()
{
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    QVERIFY(sensor.recordMeasurement(kMeasurement, kTracks, 100, kPages * kTicksPerPage));
    // A millisecond per page keeps each upload long enough for the other actions to meet it.
    SimulatedSensor::Fault delay;
    delay.kind = SimulatedSensor::FaultKind::Delay;
    delay.command = "<GetFlashPages>";
    delay.value = 1;
    delay.times = -1;
    sensor.addFault(delay);

    SensorHost::listSensorPorts({});
    auto measurements = std::make_unique<MeasurementController>();
    auto host = std::make_unique<SensorHost>();
    CorvenHelper::getInstance()->setDevicesModel(host->devices);
    auto processors = std::make_unique<ProbingController>(measurements.get());
    auto uploads = std::make_unique<UploadController>(host->manager, measurements.get(), nullptr, processors.get());
    SensorHost::listSensorPorts({pty.slavePath()});
    QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(sensor.serial()), 20000);

    const auto create = [&](quint64 id) {
        auto* created = new Measurement(nullptr, id);
        created->addDeviceToMeasurement(sensor.serial());
        created->saveToDisk();
        measurements->addMeasurementOnHostToList(created);
    };
    create(kMeasurement);
    create(kBystander);
    const QString firstSession = CorvenHelper::getBasePath();
    const QString otherSession = home.path() + QStringLiteral("/other/");
    // Made before its snapshots: a first visit would mark it as the program's own.
    QVERIFY(CorvenHelper::getInstance()->createSession(QUrl::fromLocalFile(otherSession).toString()));
    const QString hexId = QString::number(kMeasurement, 16);

    QStringList finals;
    QStringList failures;
    connect(NotificationHub::instance(), &NotificationHub::progressUpload, uploads.get(),
            [&](QString text, double progress, double) {
                if (text == kAllDone || progress == -2)
                    finals << text;
                else if (progress == -1)
                    failures << text;
            });

    CorvenHelper* helper = CorvenHelper::getInstance();
    int scansRunning = 0;
    // A delete from the list reports a change too: not a scan's end.
    bool deleting = false;
    connect(measurements.get(), &MeasurementController::measurementsChanged, this, [&scansRunning, &deleting]() {
        if (scansRunning > 0 && !deleting)
            --scansRunning;
    });
    const auto rescan = [&]() {
        ++scansRunning;
        measurements->reloadStorables();
    };
    // As the session chooser does it: the session is left, and once its work has ended the
    // session asked for last is chosen and scanned.
    bool away = false;
    int choice = -1;
    connect(measurements.get(), &MeasurementController::sessionLeft, this, [&]() {
        const int index = std::exchange(choice, -1);
        if (index < 0)
            return;
        helper->setSetting(QStringLiteral("selectedSession"), index);
        helper->assureAllDirectoriesExist();
        rescan();
    });
    const auto chooseSession = [&](int index) {
        choice = index;
        away = index != 0;
        measurements->leaveSession();
    };

    // After a session change and back the first session's scan lists a new object, and the one
    // before goes once nothing holds it: the measurement is looked up by id each time, and none
    // is used while the other session is chosen, nor once it was deleted.
    int exports = 0;
    bool deleted = false;
    // Deleted objects the list no longer owns; freed at the end.
    QList<QPointer<Measurement>> deletedObjects;
    QStringList stormProblems;
    QStringList exportsWritten;
    QList<QPointer<Measurement>> seen;
    const auto current = [&]() -> Measurement* {
        if (away || deleted)
            return nullptr;
        Measurement* listed = measurements->getMeasurementOnHostById(kMeasurement);
        if (listed && !seen.contains(listed)) {
            seen << listed;
            connect(listed, &Measurement::allExportsDone, this, [&exports]() { ++exports; });
            connect(listed, &Measurement::exportEnded, this,
                    [&exportsWritten, &stormProblems](bool written, QString message) {
                        const QString prefix = QStringLiteral("Exported to ");
                        if (!written)
                            return;
                        const QString file = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
                        exportsWritten << file;
                        // An upload stores all or nothing: an export that found nothing fails.
                        const int rows = SessionInvariants::exportedRows(file);
                        if (rows != int(kPages * kTicksPerPage))
                            stormProblems << QStringLiteral("export reported written held %1 of %2 rows when it was "
                                                            "reported: %3")
                                                 .arg(rows)
                                                 .arg(kPages * kTicksPerPage)
                                                 .arg(file);
                    });
        }
        return listed;
    };

    bool seeded = false;
    quint32 seed = qEnvironmentVariable("CORVEN_SOAK_SEED").toUInt(&seeded);
    if (!seeded)
        seed = QRandomGenerator::system()->generate();
    bool timed = false;
    int seconds = qEnvironmentVariableIntValue("CORVEN_SOAK_SECONDS", &timed);
    if (!timed || seconds < 0)
        seconds = kDefaultSeconds;
    std::printf("Soak of %d s with seed %u (CORVEN_SOAK_SEED=%u replays its order)\n", seconds, seed, seed);
    std::fflush(stdout);
    QRandomGenerator random(seed);
    int actions[8] = {};
    int deletes = 0;
    int refusedDeletes = 0;
    int trips = 0;
    int returns = 0;
    // The storm's tick of the round at which the other session is chosen; -1: none.
    int ticks = 0;
    int tripAt = -1;
    // The round's upload waited or ran when the other session was chosen.
    bool uploadMetTrip = false;
    QTimer storm;
    connect(&storm, &QTimer::timeout, this, [&]() {
        ++ticks;
        if (away) {
            // Back a few ticks later: work on the first session's objects may end meanwhile.
            if (random.bounded(4) == 0) {
                chooseSession(0);
                ++returns;
            }
            return;
        }
        if (ticks == tripAt) {
            uploadMetTrip = uploads->runningUploads().contains(sensor.serial())
                            || !uploads->pendingMeasurements(sensor.serial()).isEmpty();
            chooseSession(1);
            ++trips;
            // Or straight back, the two scans overlapping.
            if (random.bounded(3) == 0) {
                chooseSession(0);
                ++returns;
            }
            return;
        }
        Measurement* m = current();
        if (!m)
            return; // the scan has not listed it yet, or it was deleted
        int action = int(random.bounded(8));
        // Its own delete, rarely: one that succeeds ends what the round checks of the upload.
        if (action == 7 && random.bounded(4) != 0)
            action = 5;
        ++actions[action];
        switch (action) {
        case 0: m->loadMeasurementDataFromDisk(); break;
        case 1: m->parallelLoadMeasurementDataFromDisk(); break;
        case 2: m->parallelUnloadAllData(); break;
        case 3: processors->processMeasurement(kMeasurement, kProbeId, false, false, QString()); break;
        case 4: m->Export(); break;
        case 6: {
            // Another measurement goes whole, and is made again.
            const QString bystander = QString::number(kBystander, 16);
            // Deleted as a row of the list: a scan may not have listed it yet.
            Measurement* other = measurements->getMeasurementsOnHostModel()->getByIdString(bystander);
            if (!other)
                break;
            deleting = true;
            const QString refusal = measurements->getMeasurementsOnHostModel()->deleteMeasurement(bystander);
            deleting = false;
            if (!refusal.isEmpty())
                stormProblems << QStringLiteral("unused measurement not deleted: ") + refusal;
            else if (QFileInfo::exists(firstSession + QStringLiteral("Data/") + bystander + QStringLiteral(".tsm"))
                     || QFileInfo::exists(firstSession + QStringLiteral("Data/") + bystander))
                stormProblems << QStringLiteral("unused measurement reported deleted, its files stayed: ")
                                     + QDir(firstSession + QStringLiteral("Data"))
                                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                           .join(QLatin1Char(' '));
            else
                other->deleteLater();
            create(kBystander);
            break;
        }
        case 7: {
            // Whole, or refused with a reason while work holds it.
            if (measurements->getMeasurementsOnHostModel()->getByIdString(hexId) != m)
                break;
            deleting = true;
            const QString refusal = measurements->getMeasurementsOnHostModel()->deleteMeasurement(hexId);
            deleting = false;
            if (refusal.isEmpty()) {
                deleted = true;
                seen.removeAll(m);
                deletedObjects << m;
                ++deletes;
            } else {
                ++refusedDeletes;
            }
            break;
        }
        default: rescan(); break;
        }
    });

    int stored = 0;
    int storedSinceCreated = 0;
    int stoppedBySessionChange = 0;
    // Failed tries of the current first upload, one after another; failed first uploads in all.
    int refusedFirstUploads = 0;
    int failedFirstUploads = 0;
    // What an export that ran finds stored: an upload is whole or stores nothing, and no export
    // starts while one runs.
    const auto exportedSamples = [&]() {
        return storedSinceCreated > 0 || finals.contains(kAllDone) ? int(kPages * kTicksPerPage) : 0;
    };
    QElapsedTimer soak;
    soak.start();
    int round = 0;
    for (; round < kMinRounds || soak.elapsed() < qint64(seconds) * 1000; ++round) {
        finals.clear();
        failures.clear();
        exportsWritten.clear();
        // The other session's files, which nothing of this one may change.
        SessionInvariants::Expectations expected;
        expected.session = firstSession;
        expected.id = kMeasurement;
        expected.untouched = {{otherSession, SessionInvariants::snapshot(otherSession)}};
        // The storm begins with the upload and goes on for a while after it, at a pace of its own.
        storm.setInterval(5 + int(random.bounded(26)));
        // A trip to the other session in one round of three, while the upload runs or after it;
        // the first re-upload's comes early, so that an upload is stopped by it in every soak.
        ticks = 0;
        uploadMetTrip = false;
        if (round == 1)
            tripAt = 1 + int(random.bounded(10));
        else
            tripAt = random.bounded(3) == 0 ? 1 + int(random.bounded(60)) : -1;
        QPointer<Measurement> m = current();
        QVERIFY(m);
        uploads->uploadMeasurement(m);
        storm.start();
        QTRY_VERIFY_WITH_TIMEOUT(!finals.isEmpty(), kRoundTimeoutMs);
        const int actionsSoFar = std::accumulate(std::begin(actions), std::end(actions), 0);
        QTRY_VERIFY_WITH_TIMEOUT((deleted || std::accumulate(std::begin(actions), std::end(actions), 0) >= actionsSoFar + 20)
                                     && ticks >= tripAt,
                                 kRoundTimeoutMs);
        storm.stop();
        // The checks read the first session's files, once its scans have listed it again.
        if (away) {
            chooseSession(0);
            ++returns;
        }
        QTRY_VERIFY_WITH_TIMEOUT(choice < 0 && scansRunning == 0, kRoundTimeoutMs);
        QVERIFY2(stormProblems.isEmpty(), qPrintable(stormProblems.join(QLatin1Char('\n'))));
        if (deleted) {
            // Nothing that ran on it brings it back; its export reports, if any, are whole.
            QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, kRoundTimeoutMs);
            const QList<QPointer<Measurement>> objects = seen + deletedObjects;
            QTRY_VERIFY_WITH_TIMEOUT(std::all_of(objects.cbegin(), objects.cend(),
                                                 [](const QPointer<Measurement>& o) { return !o || !o->isInUse(); }),
                                     kRoundTimeoutMs);
            expected.deleted = true;
            expected.exportsWritten = exportsWritten;
            expected.exportRows = exportedSamples();
            const QStringList found = SessionInvariants::problems(expected, measurements.get());
            QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("seed %1 round %2, deleted: ").arg(seed).arg(round)
                                                 + found.join(QLatin1Char('\n'))));
            // Made again: its next upload is a first one.
            deleted = false;
            create(kMeasurement);
            storedSinceCreated = 0;
            refusedFirstUploads = 0;
            continue;
        }
        m = current();
        QVERIFY(m);
        // Everything started in the round ends, and with it every use of the tracks; objects that
        // a scan replaced are freed once that work lets them go.
        QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, kRoundTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m->isTrackDataInUse(sensor.serial()), kRoundTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(seen.cbegin(), seen.cend(),
                                             [&m](const QPointer<Measurement>& o) { return !o || o == m; }),
                                 kRoundTimeoutMs);
        const QString outcome = QStringLiteral("seed %1 round %2: ").arg(seed).arg(round)
                                + failures.join(QLatin1Char('\n')) + QLatin1Char('\n') + finals.join(QLatin1Char('\n'));
        // A session change ends the upload then and there, before its files change session.
        if (uploadMetTrip)
            QVERIFY2(failures.size() == 1 && failures.first().contains(QLatin1String("another session was chosen")),
                     qPrintable(outcome));
        expected.exportsWritten = exportsWritten;
        expected.exportRows = exportedSamples();
        const QStringList found = SessionInvariants::problems(expected, measurements.get());
        QVERIFY2(found.isEmpty(), qPrintable(outcome + QLatin1Char('\n') + found.join(QLatin1Char('\n'))));
        if (finals.last() == kAllDone) {
            QVERIFY2(failures.isEmpty(), qPrintable(outcome));
            ++stored;
            ++storedSinceCreated;
            refusedFirstUploads = 0;
        } else {
            // The only acceptable failures: an upload that found the data in use (a processing run
            // or an export holds every device of the measurement), or one that another session
            // stopped; either left what was stored alone.
            QVERIFY2(failures.size() == 1
                         && (failures.first().contains(QLatin1String("in use"))
                             || failures.first().contains(QLatin1String("another session was chosen"))),
                     qPrintable(outcome));
            if (failures.first().contains(QLatin1String("another session was chosen")))
                ++stoppedBySessionChange;
            if (storedSinceCreated == 0) {
                // A refused first upload stored nothing and marked nothing: the round is repeated.
                QVERIFY(!m->isDeviceUploaded(sensor.serial()));
                QVERIFY(!PreviousUploadKeeper::hasKept(kMeasurement, sensor.serial()));
                ++failedFirstUploads;
                QVERIFY2(++refusedFirstUploads < kFirstUploadTries, "the first upload never found the data free");
                --round;
                continue;
            }
        }
        QVERIFY(m->isDeviceUploaded(sensor.serial()));
        QVERIFY(!PreviousUploadKeeper::hasKept(kMeasurement, sensor.serial()));
        const QString mismatch = storedMismatch(sensor);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("seed %1 round %2 (%3): ").arg(seed).arg(round).arg(finals.last())
                                                + mismatch));
        // And what the measurement shows once loaded again.
        m->unloadAllData();
        m->loadMeasurementDataFromDisk();
        QCOMPARE(m->getNumberOfSamples(sensor.serial(), Track::MPU9250_ACC_X_RAW), kPages * kTicksPerPage);
    }
    std::printf("Soak: %d rounds, %d stored, %d actions, %d rescans, %d trips to the other session"
                " (%d uploads stopped by them), %d deletes of the measurement (%d refused),"
                " %d first uploads repeated\n",
                round, stored, std::accumulate(std::begin(actions), std::end(actions), 0), actions[5], trips,
                stoppedBySessionChange, deletes, refusedDeletes, failedFirstUploads);
    std::fflush(stdout);
    QVERIFY(stored >= 1);
    // Every action but the rare delete of the measurement itself.
    for (int i = 0; i < 7; ++i)
        QVERIFY(actions[i] > 0);
    QVERIFY(trips > 0);
    QCOMPARE(returns, trips);
    // Processing runs and exports did run, not only get refused.
    QVERIFY(processors->runs > 0);
    QVERIFY(exports > 0);

    uploads.reset();
    processors.reset();
    CorvenHelper::getInstance()->setDevicesModel(nullptr);
    host.reset();
    qDeleteAll(measurements->getMeasurementsOnHost());
    measurements.reset();
    for (const QPointer<Measurement>& gone : deletedObjects)
        delete gone.data();
    SensorHost::listSensorPorts({});
}

QTEST_MAIN(tst_UploadSoak)
#include "tst_uploadsoak.moc"
