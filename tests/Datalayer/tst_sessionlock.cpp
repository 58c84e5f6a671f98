#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/SessionLock.h"
#include "Datalayer/Track.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "WorkGate.h"

#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ProcessorTesting;

namespace {

constexpr quint64 kMeasurementId = 0x71;
constexpr quint64 kLeft = 0xa1;
constexpr quint8 kEdition = CorvenHelper::VESKA;
const char kHoldSwitch[] = "--hold";
const char kHoldRunSwitch[] = "--hold-run";
// Generous: a program start renders its window in software on a loaded machine.
constexpr int kProgramMs = 180000;

QString lockFile(const QString& session)
{
    return session + QStringLiteral("/.corven-session.lock");
}

// Read apart from the program's code: a holder keeps its lock file locked while it runs.
bool lockHeld(const QString& session)
{
    const int fd = ::open(QFile::encodeName(lockFile(session)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// The process number the lock file names; 0 without one.
qint64 lockOwner(const QString& session)
{
    QLockFile lock(lockFile(session));
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

void chooseSession(const QString& folder)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    helper->setSetting(QStringLiteral("selectedApp"), int(kEdition));
}

// Every hidden folder of a run at or below the folder.
QStringList hiddenFolders(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1String(".results-")))
            found << path;
    }
    found.sort();
    return found;
}

// A stored measurement of two magnetometer inputs and earlier magnitudes (100 samples of 42).
bool storeMagnitudeInputs()
{
    Measurement measurement(nullptr, kMeasurementId);
    measurement.setMeasurementType(int(kEdition));
    measurement.setSamplingRate(100);
    QList<quint32> numbers;
    QList<quint32> half;
    for (quint32 n = 0; n < 200; ++n) {
        numbers << n;
        if (n % 2 == 0)
            half << n;
    }
    measurement.addDeviceToMeasurement(kLeft);
    const QList<QPair<Track::TrackIDs, double>> inputs{
        {Track::MPU9250_MAG_X_RAW, 3}, {Track::MPU9250_MAG_Y_RAW, 4}, {Track::MPU9250_MAG_Z_RAW, 0},
        {Track::MAG_X_COMP, 0},        {Track::MAG_Y_COMP, 3},        {Track::MAG_Z_COMP, 4}};
    for (const auto& input : inputs)
        addScalarTrack(&measurement, kLeft, input.first, numbers, QVector<double>(numbers.size(), input.second).toList());
    addScalarTrack(&measurement, kLeft, Track::DSP_VEC_MAG_MAGNETOMETER, half,
                   QVector<double>(half.size(), 42.0).toList());
    const bool saved = measurement.saveToDiskImmediate();
    measurement.saveAllTrackLists();
    measurement.unloadAllData();
    return saved;
}

// A magnitude run whose results are staged when it waits at the gate.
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

class HoldingController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (id == KMagnetoMagnitudeProcessor)
            return new HeldAfterWriting(gate);
        return ProcessorController::makeProcessor(id);
    }
};

void say(const char* line)
{
    std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
}

// Blocks until the parent writes a line or closes the channel.
void awaitParent()
{
    QFile in;
    if (in.open(stdin, QIODevice::ReadOnly))
        in.readLine();
}

// A program on the session chosen in the settings: scans it (taking its lock) and, with
// `holdRun`, starts a magnitude run that waits at a gate once its results are staged. Says
// "held", waits for the parent, lets the run end and says "done".
int holdSession(bool holdRun)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    CorvenHelper::getInstance()->assureAllDirectoriesExist();
    QDir().mkpath(CorvenHelper::getAppLogPath());
    MeasurementTesting::TrackThread trackThread;
    MeasurementController measurements;
    HoldingController processors(&measurements);
    measurements.reloadStorables();
    if (!QTest::qWaitFor([&]() { return measurements.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000))
        return 2;
    QFuture<void> run;
    if (holdRun) {
        run = processors.processMeasurement(kMeasurementId, ProcessorController::KMagnetoMagnitudeProcessor);
        if (!processors.gate->waitReached(60000))
            return 3;
    }
    say("held");
    awaitParent();
    processors.gate->open();
    if (holdRun && !QTest::qWaitFor([&]() { return run.isFinished(); }, 120000))
        return 4;
    QCoreApplication::processEvents();
    const QList<Measurement*> listed = measurements.getMeasurementsOnHost();
    measurements.getMeasurementsOnHostModel()->clear();
    for (Measurement* measurement : listed)
        measurement->unloadAllData();
    qDeleteAll(listed);
    say("done");
    return 0;
}

// A child holding the session; started on the settings as they are.
class Holder
{
public:
    explicit Holder(bool holdRun)
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(holdRun ? kHoldRunSwitch : kHoldSwitch)});
    }
    ~Holder()
    {
        if (child.state() != QProcess::NotRunning) {
            child.closeWriteChannel();
            if (!child.waitForFinished(120000))
                child.kill();
            child.waitForFinished(10000);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool said(const QByteArray& line, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!heard.contains(line + '\n')) {
            if (deadline.hasExpired() || child.state() == QProcess::NotRunning)
                return heard.contains(line + '\n');
            child.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
            heard += child.readAllStandardOutput();
        }
        return true;
    }
    // Lets it end; its exit code (-1: it did not end in time).
    int end()
    {
        child.write("go\n");
        child.closeWriteChannel();
        if (!said("done", 120000) || !child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        return child.exitCode();
    }

    QProcess child;
    QByteArray heard;
};

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("CORVEN_LAUNCHER_SENSOR_PORTS"), QString());
    return environment;
}

// The measurement as the next start finds it: a fresh controller scans the session chosen now.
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
        const QList<Measurement*> listed = controller.getMeasurementsOnHost();
        controller.getMeasurementsOnHostModel()->clear();
        for (Measurement* m : listed)
            m->unloadAllData();
        qDeleteAll(listed);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    NextStart(const NextStart&) = delete;
    NextStart& operator=(const NextStart&) = delete;

    // "count x value" of the magnitude track of the sensor.
    QString magnitudes() const
    {
        Track* t = measurement ? track(measurement, kLeft, Track::DSP_VEC_MAG_MAGNETOMETER) : nullptr;
        if (!t)
            return QStringLiteral("none");
        t->requestData(0, Track::kLastSampleNumber);
        const auto pairs = t->getScalarSamplePairs();
        t->releaseData(0, Track::kLastSampleNumber);
        QSet<double> values(pairs.second.cbegin(), pairs.second.cend());
        QStringList shown;
        for (double v : values)
            shown << QString::number(v, 'g', 6);
        std::sort(shown.begin(), shown.end());
        return QString::number(pairs.first.size()) + QStringLiteral(" x ") + shown.join(QLatin1Char(','));
    }

    MeasurementController controller;
    Measurement* measurement = nullptr;
};

} // namespace

// One program per session: the program that scans a session holds a lock in its folder, and a
// second program on that session reads and writes nothing of it. Holders are real processes.
class tst_SessionLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void secondProgramLeavesAHeldRunAlone();
    void secondProgramReadsAndWritesNothing();
    void secondProgramStartLeavesEveryEntry_data();
    void secondProgramStartLeavesEveryEntry();
    void lockOfAKilledProgramIsTakenOver();
    void oddLockEntriesAreNoFreeSession_data();
    void oddLockEntriesAreNoFreeSession();
    void sessionChangeMovesTheLock();
    // Last: it switches the program's own keeping of its session on for the process.
    void heldSessionStaysWhenAnotherProgramChooses();

private:
    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    QString session;
};

void tst_SessionLock::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_SessionLock::cleanupTestCase()
{
    trackThread.reset();
    // Before the temporary folder goes.
    SessionLock::release();
}

void tst_SessionLock::init()
{
    session = tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction());
    QVERIFY(TestSession::use(session));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    chooseSession(session);
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    QVERIFY(storeMagnitudeInputs());
}

// The program started a second time on the session of a run waiting with its staged results:
// it says which session another program holds and ends, and the first program's files, its
// hidden folder of staged results included, stay as they were; that run's results are then
// read back whole.
void tst_SessionLock::secondProgramLeavesAHeldRunAlone()
{
    Holder first(true);
    QVERIFY2(first.said("held", 120000), first.heard.constData());
    const QStringList staged = hiddenFolders(session);
    QCOMPARE(staged.size(), 1);
    // A start on the held session makes none of its missing folders (nor a write probe).
    QVERIFY(QDir(session + QStringLiteral("/Firmware")).removeRecursively());
    const QStringList before = TestFiles::entriesBelow(session, QDir::Files);

    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH),
                 {QStringLiteral("--test"), QStringLiteral("99"), QStringLiteral("--exit-after-test")});
    QVERIFY(second.waitForFinished(kProgramMs));
    const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 3, qPrintable(QStringLiteral("exit code %1\n").arg(second.exitCode()) + errors));
    const QString expected = QStringLiteral("Session \"secondProgramLeavesAHeldRunAlone\" (%1) is in use: another "
                                            "program holds it. Nothing of it is read or changed here; choose another "
                                            "session in the Profile dialog, or end this program. The tests were not "
                                            "run.")
                                 .arg(session);
    QVERIFY2(errors.split(QLatin1Char('\n')).contains(expected), qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1String("No such TestCaseID")), qPrintable(errors));
    QCOMPARE(hiddenFolders(session), staged);
    QCOMPARE(TestFiles::entriesBelow(session, QDir::Files), before);
    QVERIFY(!QFileInfo::exists(session + QStringLiteral("/Firmware")));

    QCOMPARE(first.end(), 0);
    // The program's start wrote its edition's settings: as they were.
    chooseSession(session);
    NextStart next;
    QVERIFY(next.measurement);
    QCOMPARE(next.magnitudes(), QStringLiteral("200 x 5"));
    QCOMPARE(hiddenFolders(session), QStringList());
}

// While another program holds the session, a scan here lists nothing of it and settles
// nothing, no record is written, new work is refused with the reason, and the session cannot
// be deleted; once that program ended, the same controller lists the session.
void tst_SessionLock::secondProgramReadsAndWritesNothing()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    Holder first(false);
    QVERIFY2(first.said("held", 120000), first.heard.constData());
    // A hidden folder of a run that a scan here would settle.
    const QString data = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
    QVERIFY(QDir().mkpath(data + QStringLiteral("/.results-1f-2a/71/a1")));
    QVERIFY(lockHeld(session));
    const QStringList before = TestFiles::entriesBelow(session, QDir::Files);

    MeasurementController controller;
    QSignalSpy scanned(&controller, &MeasurementController::measurementsChanged);
    controller.reloadStorables();
    QVERIFY(scanned.count() > 0 || scanned.wait(30000));
    QCoreApplication::processEvents();
    QCOMPARE(controller.getMeasurementsOnHost().size(), 0);
    const QString refusal = QStringLiteral("Session \"secondProgramReadsAndWritesNothing\" (%1) is in use: another "
                                           "program holds it. Nothing of it is read or changed here; choose another "
                                           "session in the Profile dialog, or end this program.")
                                .arg(session);
    QCOMPARE(helper->sessionInUseProblem(), refusal);
    QCOMPARE(SessionLock::heldElsewhere(session), refusal);
    QCOMPARE(Measurement::newWorkRefusal(Measurement::NewWork::SetUp), QStringLiteral("another program holds the session"));
    {
        Measurement other(nullptr, 0x72);
        other.setMeasurementType(int(kEdition));
        QVERIFY(!other.saveToDiskImmediate());
        QVERIFY(!QFileInfo::exists(other.getAbsoluteFileName()));
    }
    QVERIFY2(helper->sessionDeletionProblem(QUrl::fromLocalFile(session).toString()).contains(
                 QLatin1String("another program uses it")),
             qPrintable(helper->sessionDeletionProblem(QUrl::fromLocalFile(session).toString())));
    QCOMPARE(TestFiles::entriesBelow(session, QDir::Files), before);
    QCOMPARE(hiddenFolders(session).size(), 1);

    QCOMPARE(first.end(), 0);
    controller.reloadStorables();
    QVERIFY(QTest::qWaitFor([&]() { return controller.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000));
    QCOMPARE(helper->sessionInUseProblem(), QString());
    QCOMPARE(Measurement::newWorkRefusal(Measurement::NewWork::SetUp), QString());
    QCOMPARE(lockOwner(session), QCoreApplication::applicationPid());
    const QList<Measurement*> listed = controller.getMeasurementsOnHost();
    controller.getMeasurementsOnHostModel()->clear();
    qDeleteAll(listed);
}

void tst_SessionLock::secondProgramStartLeavesEveryEntry_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("applicationLog");
    QTest::newRow("upload staged for the cloud") << QStringLiteral("CloudSync/Outgoing/Data/staged.bin") << false;
    QTest::newRow("download being unpacked") << QStringLiteral("CloudSync/Incoming/Data/fetched.bin") << false;
    QTest::newRow("application log switched on") << QString() << true;
}

// The program started a second time on a held session is refused; its start leaves every file
// and folder of that session as it was: the first program's cloud files, and no log of its own.
void tst_SessionLock::secondProgramStartLeavesEveryEntry()
{
    QFETCH(QString, file);
    QFETCH(bool, applicationLog);
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), applicationLog);
    const auto logOff = qScopeGuard(
        [helper]() { helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), false); });
    Holder first(false);
    QVERIFY2(first.said("held", 120000), first.heard.constData());
    if (!file.isEmpty()) {
        QFile staged(session + QLatin1Char('/') + file);
        QVERIFY(QDir().mkpath(QFileInfo(staged).path()));
        QVERIFY(staged.open(QIODevice::WriteOnly));
        QVERIFY(staged.write("the first program's") > 0);
    }
    const QStringList before = TestFiles::entriesBelow(session);

    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH),
                 {QStringLiteral("--test"), QStringLiteral("99"), QStringLiteral("--exit-after-test")});
    QVERIFY(second.waitForFinished(kProgramMs));
    const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 3, qPrintable(QStringLiteral("exit code %1\n").arg(second.exitCode()) + errors));
    if (!file.isEmpty())
        QVERIFY2(QFileInfo::exists(session + QLatin1Char('/') + file), qPrintable(file + QStringLiteral(" was removed")));
    QCOMPARE(TestFiles::entriesBelow(session), before);
    QCOMPARE(first.end(), 0);
}

// The program killed while it holds the session leaves its lock file; the next program takes
// the session over and scans it.
void tst_SessionLock::lockOfAKilledProgramIsTakenOver()
{
    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH), QStringList());
    QVERIFY(program.waitForStarted(30000));
    const auto end = qScopeGuard([&program]() {
        program.kill();
        program.waitForFinished(30000);
    });
    QVERIFY(QTest::qWaitFor([&]() { return lockHeld(session) || program.state() == QProcess::NotRunning; },
                            kProgramMs));
    QVERIFY(lockHeld(session));
    QCOMPARE(lockOwner(session), program.processId());

    // SIGKILL: nothing of the program's own ends runs.
    program.kill();
    QVERIFY(program.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(lockFile(session)));
    QVERIFY(!lockHeld(session));

    chooseSession(session);
    NextStart next;
    QVERIFY(next.measurement);
    QCOMPARE(next.magnitudes(), QStringLiteral("100 x 42"));
    QCOMPARE(CorvenHelper::getInstance()->sessionInUseProblem(), QString());
    QVERIFY(lockHeld(session));
    QCOMPARE(lockOwner(session), QCoreApplication::applicationPid());
}

// What lies at the lock file's place and is no lock held by a program that ended: an empty file
// just made (its maker locks it next), a folder, a pipe (never read: that would wait for ever), a
// link. The session is refused with what is wrong, and gets none of its missing folders.
void tst_SessionLock::oddLockEntriesAreNoFreeSession_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("inUse");
    QTest::newRow("empty file made just now") << QStringLiteral("empty") << true;
    QTest::newRow("folder") << QStringLiteral("folder") << false;
    QTest::newRow("pipe") << QStringLiteral("pipe") << false;
    QTest::newRow("dangling link") << QStringLiteral("link") << false;
}

void tst_SessionLock::oddLockEntriesAreNoFreeSession()
{
    QFETCH(QString, entry);
    QFETCH(bool, inUse);
    SessionLock::release();
    const QString lock = lockFile(session);
    QFile::remove(lock);
    const QByteArray name = QFile::encodeName(lock);
    if (entry == QLatin1String("empty")) {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (entry == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lock));
    } else if (entry == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else {
        QCOMPARE(::symlink("/nonexistent/corven-lock", name.constData()), 0);
    }
    const auto tidy = qScopeGuard([&]() {
        QDir(lock).removeRecursively();
        QFile::remove(lock);
        SessionLock::release();
    });
    const QString expected = inUse ? SessionLock::inUseText(session)
                                   : QStringLiteral("Session \"%1\" (%2) cannot be used: %3 is no plain file, so "
                                                    "the session cannot be locked for this program.")
                                         .arg(QFileInfo(session).fileName(), session, lock);
    QVERIFY(QDir(session + QStringLiteral("/Firmware")).removeRecursively());
    CorvenHelper* helper = CorvenHelper::getInstance();
    QCOMPARE(helper->sessionHeldElsewhere(session), expected);
    QVERIFY(!helper->assureAllDirectoriesExist());
    QVERIFY(!QFileInfo::exists(session + QStringLiteral("/Firmware")));
    QCOMPARE(SessionLock::take(session), expected);
    QCOMPARE(helper->sessionInUseProblem(), expected);
    QVERIFY(QFileInfo(lock).isSymLink() || QFileInfo::exists(lock));
}

// A scan of another session takes that session's lock and gives up the one held before; every
// controller of the process shares the lock, so a second one rescans the session held. A copy
// of a held session's folder (its lock file copied along) is no session in use.
void tst_SessionLock::sessionChangeMovesTheLock()
{
    const QString a = session;
    const QString b = tmp.path() + QStringLiteral("/change-b");
    QDir(b).removeRecursively();
    QVERIFY(QDir().mkpath(b));
    MeasurementController first;
    MeasurementController second;

    first.reloadStorables();
    QVERIFY(QTest::qWaitFor([&]() { return first.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000));
    QVERIFY(lockHeld(a));
    QVERIFY(!lockHeld(b));

    chooseSession(b);
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    first.reloadStorables();
    QVERIFY(lockHeld(b));
    QVERIFY(!lockHeld(a));
    QVERIFY(!QFileInfo::exists(lockFile(a)));
    QSignalSpy scanned(&second, &MeasurementController::measurementsChanged);
    second.reloadStorables();
    QVERIFY(scanned.count() > 0 || scanned.wait(30000));
    QCOMPARE(CorvenHelper::getInstance()->sessionInUseProblem(), QString());

    // The copy names this process, as the folder it was copied from.
    chooseSession(a);
    first.reloadStorables();
    QVERIFY(QTest::qWaitFor([&]() { return first.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000));
    const QString copy = tmp.path() + QStringLiteral("/change-copy");
    QVERIFY(TestFiles::copyTree(a, copy));
    QCOMPARE(lockOwner(copy), QCoreApplication::applicationPid());
    QVERIFY(!lockHeld(copy));
    chooseSession(copy);
    second.reloadStorables();
    QVERIFY(QTest::qWaitFor([&]() { return second.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000));
    QVERIFY(lockHeld(copy));
    QVERIFY(!lockHeld(a));

    for (MeasurementController* controller : {&first, &second}) {
        const QList<Measurement*> listed = controller->getMeasurementsOnHost();
        controller->getMeasurementsOnHostModel()->clear();
        for (Measurement* m : listed)
            m->unloadAllData();
        qDeleteAll(listed);
    }
}

// The program keeps the session it holds when another program of the same user chooses another
// one in the settings they share; its own choice moves it.
void tst_SessionLock::heldSessionStaysWhenAnotherProgramChooses()
{
    const QString other = tmp.path() + QStringLiteral("/other-choice");
    QVERIFY(QDir().mkpath(other));
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QStringList{QUrl::fromLocalFile(session).toString(),
                                                               QUrl::fromLocalFile(other).toString()});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    SessionLock::keepHeldSession();
    MeasurementController controller;
    controller.reloadStorables();
    QVERIFY(QTest::qWaitFor([&]() { return controller.getMeasurementOnHostById(kMeasurementId) != nullptr; }, 30000));

    {
        // Another program's choice: written to the file, not through this program.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corven"),
                           QStringLiteral("Corven"));
        settings.setValue(QStringLiteral("selectedSession"), 1);
        settings.sync();
    }
    QCOMPARE(CorvenHelper::getBasePath(), session + QLatin1Char('/'));
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toString(), QStringLiteral("1"));

    helper->setSetting(QStringLiteral("selectedSession"), 1);
    QCOMPARE(CorvenHelper::getBasePath(), other + QLatin1Char('/'));
    controller.reloadStorables();
    QVERIFY(lockHeld(other));
    QVERIFY(!lockHeld(session));
    QCOMPARE(CorvenHelper::getBasePath(), other + QLatin1Char('/'));
    QCoreApplication::processEvents();
    const QList<Measurement*> listed = controller.getMeasurementsOnHost();
    controller.getMeasurementsOnHostModel()->clear();
    qDeleteAll(listed);
}

int main(int argc, char** argv)
{
    if (argc == 2 && (qstrcmp(argv[1], kHoldSwitch) == 0 || qstrcmp(argv[1], kHoldRunSwitch) == 0)) {
        QCoreApplication app(argc, argv);
        TestSupport::useProgramSettings();
        return holdSession(qstrcmp(argv[1], kHoldRunSwitch) == 0);
    }
    QCoreApplication app(argc, argv);
    tst_SessionLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionlock.moc"
