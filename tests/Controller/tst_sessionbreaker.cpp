// Orders around a session change that the overlap table does not drive: work asked for while
// the session is being left, an object listed by a rescan during that wait, leaving to another
// session and straight back while a scan still runs, a rescan overlapping a session change's
// scan, and a delete right after the session began to be left. Checked on disk with the same
// invariants as the overlap table (tests/support/SessionInvariants).

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementHandle.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "ProcessorTesting.h"
#include "SessionControllers.h"
#include "SessionInvariants.h"
#include "SetupBench.h"
#include "TestSupport.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

using namespace SessionInvariants;

namespace {
constexpr quint64 kSerial = 0x5e1a1;
constexpr quint64 kId = 0x5e55;
const QString kLabel = QStringLiteral("walk");
const QString kNewerLabel = QStringLiteral("from elsewhere");
const QString kOtherLabel = QStringLiteral("copy in the other session");
// Long enough for a run to write result chunks one after another, and for an export to read
// several chunks.
constexpr quint32 kLongSamples = 300000;
constexpr quint32 kExportedSamples = 250000;
constexpr int kWaitMs = 60000;

enum class Work { Processing, Export };

QString url(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString();
}
} // namespace

Q_DECLARE_METATYPE(Work)

class tst_SessionBreaker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void workAskedDuringTheWait_data();
    void workAskedDuringTheWait();
    void runOnAnObjectListedDuringTheWait_data();
    void runOnAnObjectListedDuringTheWait();
    void scansAcrossSessionChanges_data();
    void scansAcrossSessionChanges();
    void deleteRightAfterLeaving_data();
    void deleteRightAfterLeaving();
    void deleteOfTheNewerListedObject_data();
    void deleteOfTheNewerListedObject();
    void lastReleaseOnThePoolDuringRescans();
    void queuedRunsAcrossASessionChange_data();
    void queuedRunsAcrossASessionChange();
    void uploadOnAnObjectListedDuringTheWait();

private:
    Measurement* storedMeasurement(quint32 samples, bool oneTrack);
    void listSession();
    // An export given `pool` waits for the pool, held from before it was asked for.
    void startWork(Work work, std::shared_ptr<void>* pool = nullptr);
    bool workEnded(Work work) const;
    // As the profile dialog does it once sessionLeft() came.
    void chooseSession(const QString& session, bool deletingA);
    void writeNewerRecord();

    QTemporaryDir home;
    QThread trackThread;
    int rowNumber = 0;
    QString sessionA;
    QString sessionB;
    std::unique_ptr<SessionControllers> controllers;
    MeasurementController* list = nullptr;
    ProcessorController* processors = nullptr;
    std::unique_ptr<QSignalSpy> leftSpy;
    std::unique_ptr<QSignalSpy> scanSpy;
    QFuture<void> run;
    QStringList processingFailures;
    QStringList exportsWritten;
    QStringList exportFailures;
    int exportsEnded = 0;
    QList<QPointer<Measurement>> made;
    QStringList chooseProblems;
};

void tst_SessionBreaker::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY(SetupBench::prepare(home.path() + QStringLiteral("/start"), CorvenHelper::MERKA));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ncv.Chunk.warning=false"));
    CorvenFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    // One delimited file per export, a sample number per row.
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("Exporter/exportSingleCSVFile"), true);
    helper->setSetting(QStringLiteral("Exporter/exportSeparateCSVFiles"), false);
    helper->setSetting(QStringLiteral("Exporter/exportSampleNr"), true);
    helper->setSetting(QStringLiteral("Exporter/exportSeparationChar"), QStringLiteral(";"));
}

void tst_SessionBreaker::cleanupTestCase()
{
    trackThread.quit();
    trackThread.wait();
}

void tst_SessionBreaker::init()
{
    // Session A holds the measurement; session B an older copy of its record under the same id.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    SessionControllers::TwoSessions sessions;
    QVERIFY(SessionControllers::useTwoSessions(home.path() + QStringLiteral("/row") + QString::number(++rowNumber),
                                               kId, kSerial, kOtherLabel, &sessions));
    sessionA = sessions.a;
    sessionB = sessions.b;

    controllers = std::make_unique<SessionControllers>(SessionControllers::Processors);
    list = controllers->measurements;
    processors = controllers->processors.get();
    leftSpy = std::make_unique<QSignalSpy>(list, &MeasurementController::sessionLeft);
    scanSpy = std::make_unique<QSignalSpy>(list, &MeasurementController::measurementsChanged);
    connect(processors, &ProcessorController::processingFailed, this,
            [this](quint64, QString reason) { processingFailures << reason; });
    run = QFuture<void>();
    processingFailures.clear();
    exportsWritten.clear();
    exportFailures.clear();
    exportsEnded = 0;
    chooseProblems.clear();
}

void tst_SessionBreaker::cleanup()
{
    leftSpy.reset();
    scanSpy.reset();
    processors = nullptr;
    list = nullptr;
    // Frees what the list holds once the runs and the pool's work ended.
    controllers.reset();
    // Objects no longer listed (a deleted row, one a rescan replaced while work held it).
    for (const QPointer<Measurement>& m : qAsConst(made))
        delete m.data();
    made.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Measurement* tst_SessionBreaker::storedMeasurement(quint32 samples, bool oneTrack)
{
    auto* m = new Measurement(nullptr, kId);
    m->setLabel(kLabel);
    m->setSamplingRate(100);
    m->addDeviceToMeasurement(kSerial);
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
    m->saveToDiskImmediate();
    m->unloadAllData();
    return m;
}

void tst_SessionBreaker::listSession()
{
    const int before = scanSpy->count();
    list->reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(scanSpy->count() > before, kWaitMs);
}

void tst_SessionBreaker::startWork(Work work, std::shared_ptr<void>* pool)
{
    Measurement* m = list->getMeasurementOnHostById(kId);
    QVERIFY(m);
    if (work == Work::Processing) {
        run = processors->processMeasurement(kId, ProcessorController::KQuaternionProcessorMadgwick);
        return;
    }
    connect(m, &Measurement::exportEnded, this, [this](bool written, QString message) {
        ++exportsEnded;
        const QString prefix = QStringLiteral("Exported to ");
        if (written)
            exportsWritten << (message.startsWith(prefix) ? message.mid(prefix.size()) : message);
        else
            exportFailures << message;
    });
    m->loadMeasurementDataFromDisk();
    if (pool)
        *pool = WorkGate::holdPool();
    m->Export();
}

bool tst_SessionBreaker::workEnded(Work work) const
{
    return work == Work::Processing ? run.isFinished() : exportsEnded > 0;
}

void tst_SessionBreaker::chooseSession(const QString& session, bool deletingA)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    if (deletingA) {
        helper->setSessionSetting({url(sessionB)});
        // Its failure is one of the findings: the row goes on to see what the work does next.
        if (!helper->deleteSession(url(sessionA)))
            chooseProblems << QStringLiteral("the left session could not be deleted once sessionLeft came");
        helper->setSetting(QStringLiteral("selectedSession"), 0);
    } else {
        helper->setSetting(QStringLiteral("selectedSession"), session == sessionA ? 0 : 1);
    }
    QVERIFY(helper->assureAllDirectoriesExist());
    QCOMPARE(CorvenHelper::getBasePath(), session);
}

void tst_SessionBreaker::writeNewerRecord()
{
    QTest::qWait(20);
    Measurement written(nullptr, kId);
    QVERIFY(written.loadSelfFromDisk());
    written.setLabel(kNewerLabel);
    QVERIFY(written.saveToDiskImmediate());
}

void tst_SessionBreaker::workAskedDuringTheWait_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<bool>("deleting");
    QTest::newRow("processing run x session change") << Work::Processing << false;
    QTest::newRow("processing run x deletion of the session") << Work::Processing << true;
    QTest::newRow("export x session change") << Work::Export << false;
    QTest::newRow("export x deletion of the session") << Work::Export << true;
}

// Work asked for after sessionLeaving() (the window is still open while the profile dialog
// waits) must be refused or ended as the work running then; it must never be reported done in a
// session that is gone, nor write into the left session after sessionLeft().
void tst_SessionBreaker::workAskedDuringTheWait()
{
    QFETCH(Work, work);
    QFETCH(bool, deleting);
    made << storedMeasurement(work == Work::Processing ? kLongSamples : kExportedSamples, work == Work::Export);
    listSession();
    const Snapshot otherBefore = snapshot(sessionB);

    list->leaveSession(deleting);
    startWork(work);
    QTRY_VERIFY_WITH_TIMEOUT(leftSpy->count() > 0, kWaitMs);
    const bool endedBeforeLeft = workEnded(work);
    const Snapshot atLeft = snapshot(sessionA);
    chooseSession(sessionB, deleting);
    listSession();
    QTRY_VERIFY_WITH_TIMEOUT(workEnded(work), kWaitMs);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    Expectations expected;
    expected.session = sessionA;
    expected.sessionDeleted = deleting;
    expected.id = kId;
    expected.label = kLabel;
    expected.untouched = {{sessionB, otherBefore}};
    expected.exportsWritten = exportsWritten;
    expected.exportRows = int(kExportedSamples);
    QStringList found = chooseProblems + problems(expected, list);
    if (!deleting) {
        for (const QString& change : changes(atLeft, sessionA))
            found << QStringLiteral("written into the left session after sessionLeft: ") + change;
    }
    const bool reportedDone = work == Work::Processing ? processingFailures.isEmpty() : !exportsWritten.isEmpty();
    if (reportedDone)
        found << QStringLiteral("work asked for after sessionLeaving was neither refused nor ended: it %1 (%2)")
                     .arg(work == Work::Processing ? QStringLiteral("ran to its end without failing")
                                                   : QStringLiteral("reported \"Exported to ") + exportsWritten.join(", ") + "\"")
                     .arg(endedBeforeLeft ? QStringLiteral("the session was left only after it")
                                          : QStringLiteral("it ended after sessionLeft"));
    qInfo() << "processing failures" << processingFailures << "exports written" << exportsWritten << "export failures"
            << exportFailures << "ended before sessionLeft" << endedBeforeLeft;
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_SessionBreaker::runOnAnObjectListedDuringTheWait_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<bool>("deleting");
    QTest::newRow("processing run x session change") << Work::Processing << false;
    QTest::newRow("processing run x deletion of the session") << Work::Processing << true;
    QTest::newRow("export x session change") << Work::Export << false;
    QTest::newRow("export x deletion of the session") << Work::Export << true;
}

// While the wait is held open by work on the listed object, a rescan finds a newer file of the
// measurement (a cloud download) and lists a new object; work is asked for on it. The wait must
// cover that work too, or the work must be ended.
void tst_SessionBreaker::runOnAnObjectListedDuringTheWait()
{
    QFETCH(Work, work);
    QFETCH(bool, deleting);
    made << storedMeasurement(work == Work::Processing ? kLongSamples : kExportedSamples, work == Work::Export);
    listSession();
    Measurement* first = list->getMeasurementOnHostById(kId);
    QVERIFY(first);
    const Snapshot otherBefore = snapshot(sessionB);
    auto holder = std::make_unique<MeasurementHandle>(first, HoldPurpose::Plot);

    list->leaveSession(deleting);
    writeNewerRecord();
    listSession();
    Measurement* listed = list->getMeasurementOnHostById(kId);
    QVERIFY(listed);
    QVERIFY2(listed != first, "the newer file was not listed");
    // An export is quick: it waits for the pool until the session was chosen.
    std::shared_ptr<void> pool;
    startWork(work, &pool);
    // Refused at once is as good as waited for.
    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(leftSpy->count() > 0, kWaitMs);
    const bool runningAtLeft = !workEnded(work);
    const Snapshot atLeft = snapshot(sessionA);
    chooseSession(sessionB, deleting);
    pool.reset();
    listSession();
    QTRY_VERIFY_WITH_TIMEOUT(workEnded(work), kWaitMs);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    Expectations expected;
    expected.session = sessionA;
    expected.sessionDeleted = deleting;
    expected.id = kId;
    expected.label = kNewerLabel;
    expected.untouched = {{sessionB, otherBefore}};
    expected.exportsWritten = exportsWritten;
    expected.exportRows = int(kExportedSamples);
    QStringList found = chooseProblems + problems(expected, list);
    if (runningAtLeft)
        found << QStringLiteral("sessionLeft came while %1 of the left session still ran")
                     .arg(work == Work::Processing ? QStringLiteral("a processing run") : QStringLiteral("an export"));
    if (!deleting) {
        for (const QString& change : changes(atLeft, sessionA))
            found << QStringLiteral("written into the left session after sessionLeft: ") + change;
    }
    qInfo() << "processing failures" << processingFailures << "exports written" << exportsWritten
            << "export failures" << exportFailures << "running at sessionLeft" << runningAtLeft;
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_SessionBreaker::scansAcrossSessionChanges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("chosen");
    // "scan": a rescan of the session chosen; "A"/"B": leave and choose that session, then scan
    // it; "hold": the pool is held from here (no scan ends); "free": it goes on.
    QTest::newRow("to B and straight back to A, B's scan still running")
        << QStringList{"hold", "B", "A", "free"} << QStringLiteral("A");
    QTest::newRow("to B while a rescan of A still runs") << QStringList{"hold", "scan", "B", "free"}
                                                         << QStringLiteral("B");
    QTest::newRow("a rescan of B while B's first scan still runs")
        << QStringList{"hold", "B", "scan", "free"} << QStringLiteral("B");
    QTest::newRow("A, B, A, B, scans all held") << QStringList{"hold", "B", "A", "B", "free"}
                                                << QStringLiteral("B");
    QTest::newRow("to B and back to A, each scan ended") << QStringList{"B", "A"} << QStringLiteral("A");
}

// What the chosen session lists is what its folder holds, under its own label; a lookup by id
// finds its object, and a save of that object writes only its own session's record.
void tst_SessionBreaker::scansAcrossSessionChanges()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, chosen);
    made << storedMeasurement(1000, true);
    listSession();
    const QString chosenFolder = chosen == QLatin1String("A") ? sessionA : sessionB;
    const QString otherFolder = chosen == QLatin1String("A") ? sessionB : sessionA;

    std::shared_ptr<void> pool;
    int scans = scanSpy->count();
    for (const QString& step : qAsConst(steps)) {
        if (step == QLatin1String("hold")) {
            pool = WorkGate::holdPool();
        } else if (step == QLatin1String("free")) {
            pool.reset();
        } else if (step == QLatin1String("scan")) {
            ++scans;
            list->reloadStorables();
        } else {
            const int left = leftSpy->count();
            list->leaveSession(false);
            QTRY_VERIFY_WITH_TIMEOUT(leftSpy->count() > left, kWaitMs);
            chooseSession(step == QLatin1String("A") ? sessionA : sessionB, false);
            ++scans;
            list->reloadStorables();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(scanSpy->count() >= scans, kWaitMs);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const Snapshot otherBefore = snapshot(otherFolder);
    Expectations expected;
    expected.session = chosenFolder;
    expected.id = kId;
    expected.label = chosen == QLatin1String("A") ? kLabel : kOtherLabel;
    QStringList found = chooseProblems + problems(expected, list);
    Measurement* found1 = list->getMeasurementOnHostById(kId);
    if (!found1) {
        found << QStringLiteral("the lookup by id finds nothing for a measurement the chosen session lists");
    } else {
        if (found1->getLabel() != expected.label)
            found << QStringLiteral("the lookup by id gives \"%1\", not \"%2\"").arg(found1->getLabel(), expected.label);
        if (QDir::cleanPath(found1->sessionDataPath()) != QDir::cleanPath(CorvenHelper::getDataPath()))
            found << QStringLiteral("the looked up object is of %1, not of the chosen session %2")
                         .arg(found1->sessionDataPath(), CorvenHelper::getDataPath());
        // A save of what the chosen session lists.
        list->setAttribute(QString::number(kId, 16), QStringLiteral("note"), QStringLiteral("saved"));
        QCoreApplication::sendPostedEvents();
        QThreadPool::globalInstance()->waitForDone(kWaitMs);
        for (const QString& change : changes(otherBefore, otherFolder))
            found << QStringLiteral("a save in the chosen session changed the other one: ") + change;
        Measurement stored(nullptr, kId);
        QTRY_VERIFY_WITH_TIMEOUT(stored.loadSelfFromDisk()
                                     && stored.getAttribute(QStringLiteral("note"), QString()).toString()
                                            == QLatin1String("saved"),
                                 kWaitMs);
        if (stored.getLabel() != expected.label)
            found << QStringLiteral("after the save the chosen session's record reads \"%1\"").arg(stored.getLabel());
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_SessionBreaker::deleteRightAfterLeaving_data()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("processing run") << Work::Processing;
    QTest::newRow("export") << Work::Export;
}

// The session begins to be left while work runs on the measurement; the operator deletes the
// measurement at once. The delete is refused, or it is whole and stays so.
void tst_SessionBreaker::deleteRightAfterLeaving()
{
    QFETCH(Work, work);
    made << storedMeasurement(work == Work::Processing ? kLongSamples : kExportedSamples, work == Work::Export);
    listSession();
    QPointer<Measurement> m = list->getMeasurementOnHostById(kId);
    made << m;
    startWork(work);
    list->leaveSession(false);
    const QString refusal = list->getMeasurementsOnHostModel()->deleteMeasurement(QString::number(kId, 16));
    const bool deleted = refusal.isEmpty();
    qInfo() << "delete" << (deleted ? QStringLiteral("reported done") : refusal);
    if (deleted) {
        QVERIFY2(!QFileInfo::exists(sessionA + QStringLiteral("Data/") + QString::number(kId, 16) + ".tsm"),
                 "the delete reported success, the record stayed");
    }
    QTRY_VERIFY_WITH_TIMEOUT(workEnded(work), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(leftSpy->count() > 0, kWaitMs);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    Expectations expected;
    expected.session = sessionA;
    expected.id = kId;
    expected.label = kLabel;
    expected.deleted = deleted;
    expected.exportsWritten = exportsWritten;
    expected.exportRows = int(kExportedSamples);
    QStringList found = chooseProblems + problems(expected, list);
    if (!deleted && !storedRecords(sessionA).contains(kId))
        found << QStringLiteral("the delete was refused, the record went");
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_SessionBreaker::deleteOfTheNewerListedObject_data()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("processing run") << Work::Processing;
    QTest::newRow("export") << Work::Export;
}

// Work holds the measurement's object; a rescan lists a newer file of it in its place; the
// operator deletes the row. The work still uses the measurement's data folder: the delete is
// refused, or it is whole, stays so, and the work does not report a success it lost.
void tst_SessionBreaker::deleteOfTheNewerListedObject()
{
    QFETCH(Work, work);
    made << storedMeasurement(work == Work::Processing ? kLongSamples : kExportedSamples, work == Work::Export);
    listSession();
    QPointer<Measurement> first = list->getMeasurementOnHostById(kId);
    QVERIFY(first);
    made << first;
    std::unique_ptr<MeasurementHandle> screen;
    std::shared_ptr<void> pool;
    auto gate = std::make_shared<Gate>();
    // Also when a check fails on the way: the run must not wait for ever.
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    if (work == Work::Processing) {
        // The run waits on the pool, holding the measurement and its data, until the delete
        // was asked for.
        controllers->heldProcessors()->holdRunsAt(gate);
        startWork(work);
        QVERIFY2(gate->waitReached(kWaitMs), "the run never started");
    } else {
        // Open on a screen, so the rescan keeps it.
        screen = std::make_unique<MeasurementHandle>(first, HoldPurpose::Plot);
    }
    writeNewerRecord();
    listSession();
    Measurement* listed = list->getMeasurementOnHostById(kId);
    QVERIFY(listed);
    QVERIFY2(listed != first, "the newer file was not listed");
    if (work == Work::Export) {
        // The screen exports what it shows; the export waits for the pool.
        startWork(work, &pool);
    }
    const QString refusal = list->getMeasurementsOnHostModel()->deleteMeasurement(QString::number(kId, 16));
    const bool deleted = refusal.isEmpty();
    if (work == Work::Processing)
        QVERIFY2(!run.isFinished(), "the run went past its gate");
    pool.reset();
    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(workEnded(work), kWaitMs);
    screen.reset();
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    Expectations expected;
    expected.session = sessionA;
    expected.id = kId;
    expected.label = kNewerLabel;
    expected.deleted = deleted;
    expected.exportsWritten = exportsWritten;
    expected.exportRows = int(kExportedSamples);
    QStringList found = problems(expected, list);
    if (!deleted && !storedRecords(sessionA).contains(kId))
        found << QStringLiteral("the delete was refused (%1), the record went").arg(refusal);
    if (deleted && work == Work::Processing && processingFailures.isEmpty())
        found << QStringLiteral("the measurement was deleted under the run, the run ended without failing");
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("delete %1\n").arg(deleted ? QStringLiteral("reported done") : refusal)
                                         + found.join(QLatin1Char('\n'))));
}

// The last hold of a superseded object is dropped on the pool while the main thread ends a
// rescan (which frees what nobody holds): the release must not touch the object once freed.
// Meant for the sanitizer builds as much as for this one.
void tst_SessionBreaker::lastReleaseOnThePoolDuringRescans()
{
    made << storedMeasurement(100, true);
    listSession();
    for (int round = 0; round < 40; ++round) {
        QPointer<Measurement> held = list->getMeasurementOnHostById(kId);
        QVERIFY(held);
        auto handle = std::make_shared<MeasurementHandle>(held, HoldPurpose::Plot);
        writeNewerRecord();
        const int before = scanSpy->count();
        list->reloadStorables();
        QSemaphore go;
        QFuture<void> drop = QtConcurrent::run([handle, &go]() mutable {
            go.acquire();
            handle.reset();
        });
        handle.reset();
        // Dropped while the scan's end is handled.
        go.release();
        QTRY_VERIFY_WITH_TIMEOUT(scanSpy->count() > before, kWaitMs);
        drop.waitForFinished();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY_WITH_TIMEOUT(!held, kWaitMs);
    }
    Expectations expected;
    expected.session = sessionA;
    expected.id = kId;
    expected.label = kNewerLabel;
    const QStringList found = problems(expected, list);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_SessionBreaker::queuedRunsAcrossASessionChange_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::newRow("session change") << false;
    QTest::newRow("deletion of the session") << true;
}

// Two runs queued on the measurement; the session is left while the first runs. No run of the
// queue may go on after sessionLeft: not in the left session, not on the chosen session's
// measurement of the same id.
void tst_SessionBreaker::queuedRunsAcrossASessionChange()
{
    QFETCH(bool, deleting);
    made << storedMeasurement(kLongSamples, false);
    listSession();
    const Snapshot otherBefore = snapshot(sessionB);
    QStringList progress;
    connect(NotificationHub::instance(), &NotificationHub::progressProcess, this,
            [&progress](QString text, double) { progress << text; });
    const QString id = QString::number(kId, 16);
    const QString device = QString::number(kSerial, 16);
    const QString processor = QString::number(ProcessorController::KQuaternionProcessorMadgwick);
    // The first run waits on the pool until the session began to be left; the second is queued.
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    controllers->heldProcessors()->holdRunsAt(gate);
    processors->addProcessingToQueueQml(id, device, processor, false);
    processors->addProcessingToQueueQml(id, device, processor, false);
    QVERIFY2(gate->waitReached(kWaitMs), "the first run never started");

    list->leaveSession(deleting);
    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(leftSpy->count() > 0, kWaitMs);
    const Snapshot atLeft = snapshot(sessionA);
    const int failuresAtLeft = processingFailures.size();
    chooseSession(sessionB, deleting);
    listSession();
    // Whatever the queue does next has time to show.
    QTest::qWait(2000);
    QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0, kWaitMs);
    QCoreApplication::sendPostedEvents();
    QTest::qWait(500);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    Expectations expected;
    expected.session = sessionA;
    expected.sessionDeleted = deleting;
    expected.id = kId;
    expected.label = kLabel;
    expected.untouched = {{sessionB, otherBefore}};
    QStringList found = chooseProblems + problems(expected, list);
    if (!deleting) {
        for (const QString& change : changes(atLeft, sessionA))
            found << QStringLiteral("written into the left session after sessionLeft: ") + change;
    }
    if (processingFailures.size() > failuresAtLeft)
        found << QStringLiteral("a queued run ended after sessionLeft: ") + processingFailures.mid(failuresAtLeft).join("; ");
    if (progress.contains(QStringLiteral("All processings done")))
        found << QStringLiteral("the queue reported \"All processings done\"");
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("failures %1; progress %2\n")
                                             .arg(processingFailures.join("; "), progress.join("; "))
                                         + found.join(QLatin1Char('\n'))));
}

// As the processing run above, with an upload from the simulated sensor: the newer file's object
// is uploaded into while the session is left; the upload's end must not reach the chosen
// session's measurement of the same id, nor write into the left session after sessionLeft.
void tst_SessionBreaker::uploadOnAnObjectListedDuringTheWait()
{
    constexpr quint64 serial = SimulatedSensor::kDefaultSerial;
    const QVector<SimulatedTrack> tracks = {
        {Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2},
        {Track::MPU9250_ACC_Y_RAW, 1, 1, 0, 2},
        {Track::MPU9250_ACC_Z_RAW, 1, 1, 0, 2},
    };
    auto bench = std::make_unique<SetupBench>(QList<quint64>{serial}, QStringLiteral("190101120000M1QE"));
    SimulatedSensor& sensor = bench->at(0).sensor;
    MeasurementController* measurements = bench->host->measurements;
    QSignalSpy left(measurements, &MeasurementController::sessionLeft);
    QSignalSpy scans(measurements, &MeasurementController::measurementsChanged);
    QVERIFY(sensor.recordMeasurement(kId, tracks, 100, 40 * 120));
    auto uploads = std::make_unique<UploadController>(bench->host->manager, measurements, bench->record, nullptr);
    bool uploadEnded = false;
    QString uploadEnd;
    connect(NotificationHub::instance(), &NotificationHub::progressUpload, uploads.get(),
            [&](QString text, double progress, double) {
                if (text == QLatin1String("all uploads done") || progress == -2) {
                    uploadEnded = true;
                    uploadEnd = text;
                }
            });
    QVERIFY(bench->connectAll());
    auto* first = new Measurement(nullptr, kId);
    first->setLabel(kLabel);
    first->addDeviceToMeasurement(serial);
    QVERIFY(first->saveToDiskImmediate());
    QVERIFY(measurements->addMeasurementOnHostToList(first));
    auto screen = std::make_unique<MeasurementHandle>(first, HoldPurpose::Plot);

    measurements->leaveSession(false);
    writeNewerRecord();
    int before = scans.count();
    measurements->reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(scans.count() > before, kWaitMs);
    Measurement* listed = measurements->getMeasurementOnHostById(kId);
    QVERIFY(listed);
    QVERIFY2(listed != first, "the newer file was not listed");
    // The third burst of pages is held back: the upload is midway.
    SimulatedSensor::Fault hold;
    hold.kind = SimulatedSensor::FaultKind::Hold;
    hold.command = "<GetFlashPages>";
    hold.skip = 2;
    hold.times = 1;
    sensor.addFault(hold);
    uploads->uploadMeasurement(listed);
    QTRY_VERIFY_WITH_TIMEOUT(sensor.holdingReplies() || uploadEnded, kWaitMs);
    screen.reset();
    QTRY_VERIFY_WITH_TIMEOUT(left.count() > 0, kWaitMs);
    const bool runningAtLeft = !uploadEnded;
    const Snapshot atLeft = snapshot(sessionA);
    const Snapshot otherBefore = snapshot(sessionB);
    chooseSession(sessionB, false);
    before = scans.count();
    measurements->reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(scans.count() > before, kWaitMs);
    sensor.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(uploadEnded, kWaitMs);
    QThreadPool::globalInstance()->waitForDone(kWaitMs);
    QCoreApplication::sendPostedEvents();

    QStringList found;
    if (runningAtLeft)
        found << QStringLiteral("sessionLeft came while an upload of the left session still ran");
    for (const QString& change : changes(otherBefore, sessionB))
        found << QStringLiteral("the chosen session changed by the left session's upload: ") + change;
    for (const QString& change : changes(atLeft, sessionA))
        found << QStringLiteral("written into the left session after sessionLeft: ") + change;
    Measurement other(nullptr, kId);
    if (other.loadSelfFromDisk() && other.isDeviceUploaded(serial))
        found << QStringLiteral("the chosen session's record of the same id counts the sensor as uploaded");
    qInfo() << "upload ended with" << uploadEnd;
    const QList<Measurement*> shown = measurements->getMeasurementsOnHost();
    measurements->getMeasurementsOnHostModel()->clear();
    uploads.reset();
    bench.reset();
    qDeleteAll(shown);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SensorHost::listSensorPorts({});
    found.removeDuplicates();
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("upload ended with \"%1\"\n").arg(uploadEnd)
                                         + found.mid(0, 12).join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_SessionBreaker)
#include "tst_sessionbreaker.moc"
