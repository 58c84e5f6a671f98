/*
 * Checks how the program's QML windows behave when its session folder cannot be written, or is
 * held by another running copy of the program. Each test gets a fresh GuiHarness and starts the
 * program in one edition. Where a test needs a read-only folder, it mounts one through
 * PrivateMounts, and skips when no mount can be made. The test then drives dialogs by their object
 * names and checks the shown texts, the files on disk, the tokens the emulated sensor received,
 * and that the harness recorded no problems beyond the ones registered with allow(). cleanup must
 * release the mount before the harness and its folders go away.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "ExportTesting.h"
#include "GuiHarness.h"
#include "PrivateMounts.h"
#include "SensorHost.h"
#include "SetupBench.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QUrl>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Firmware given to the emulated sensor in startRefusedBeforeTheSensor; only passed through, never
// parsed here.
const QString kFirmware = QStringLiteral("190101120000M1QE");
// One serial serves both as the stored measurement's device and as the emulated sensor, so its
// lowercase hex form appears in deviceRow_ object names and twice in the expected export file
// name.
constexpr quint64 kSerial = Q_UINT64_C(0x00C0FFEE0000C0DE);
// Its hex form names the list row, the delete button and the record and data folder below the data
// path.
constexpr quint64 kMeasurementId = Q_UINT64_C(0x5e55);

// Computed once during static initialization, before QTEST_MAIN's main runs; a non-empty text is
// the reason read-only mounts are unavailable, and makeReadOnly hands it back so each test skips.
const QString g_mountProblem = PrivateMounts::enter();

QString hex(quint64 value)
{
    // Lowercase hex with no prefix or padding: kMeasurementId gives "5e55", so the row is
    // "measurementRowArea_5e55".
    return QString::number(value, 16);
}

// Read apart from the program's code: a program holding a session keeps its lock file locked.
bool lockHeld(const QString& session)
{
    const QByteArray file = QFile::encodeName(session + QStringLiteral("/.corven-session.lock"));
    // A missing or unopenable lock file counts as not held.
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock locks belong to an open file description, so this fresh descriptor conflicts even with
    // a lock held by the GUI in this same process. Any failure, not only EWOULDBLOCK, counts as
    // held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    // Closing drops any lock this probe itself took, so the probe leaves no lock behind.
    return held;
}

// A stored raw-data measurement of one sensor with an accelerometer track.
bool writeMeasurement()
{
    // No parent: the object lives only for this function; what counts is what it saves to disk.
    Measurement m(nullptr, kMeasurementId);
    m.setLabel(QStringLiteral("Hop"));
    m.setStartTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));
    m.setSamplingRate(100);
    m.setMeasurementType(CorvenHelper::MERKA);
    m.addDeviceToMeasurement(kSerial);
    // Without a track nothing is saved, and false makes the caller's check fail.
    Track* track = m.AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0);
    if (!track)
        return false;
    // Fifty samples at indexes 0 to 49 with values n*0.25, from 0 up to 12.25.
    for (quint32 n = 0; n < 50; ++n)
        track->addScalarSample(n, n * 0.25);
    // A failed save returns before the single-track list is written.
    if (!m.saveToDiskImmediate())
        return false;
    m.saveSingleTrackList(kSerial);
    // Later steps work only with what was saved, read back through scanMeasurement.
    m.unloadAllData();
    return true;
}
} // namespace

// What the windows say and what reaches the disk and the sensor when the session folder cannot
// be written (a read-only mount), and where a written export went.
class tst_GuiReadOnlySession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startWarnsInEveryEdition_data();
    void startWarnsInEveryEdition();
    void startRefusedBeforeTheSensor();
    void startSaysSessionInUse_data();
    void startSaysSessionInUse();
    void exportThatWritesNothingFails();
    void exportNamesWhatItWrote_data();
    void exportNamesWhatItWrote();
    void deleteRefusedKeepsTheMeasurement();

private:
    // Only tests that call this get a mount; its result says whether they may go on.
    QString makeReadOnly();
    bool openStoredMeasurement();
    // Chooses the export files and the comma, then confirms.
    bool runExport(bool separate, bool single);
    // Joins the harness's recorded problems one per line for failure messages.
    QString problemsText() const { return gui->problems().join(QLatin1Char('\n')); }
    bool dialogClosed(const QString& name) const
    {
        // A missing dialog counts as not closed, so callers fail instead of passing on nothing.
        QObject* dialog = gui->object(name);
        return dialog && QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); }, 20000);
    }
    bool pageSettled(const QString& name)
    {
        // A page counts as settled only when it is shown and the page stack reports no transition
        // in progress.
        QObject* stack = gui->object(QStringLiteral("pageStack"));
        return QTest::qWaitFor([this, stack, name] {
            return gui->shown(name) && !stack->property("busy").toBool();
        }, 10000);
    }

    // Recreated in every init and destroyed in every cleanup, so no test sees another's program
    // state.
    std::unique_ptr<GuiHarness> gui;
    // Set only by startRefusedBeforeTheSensor; other tests leave it null.
    std::unique_ptr<SetupBench::Sensor> sensor;
    // Folder that currently carries a read-only mount; empty when there is none to release.
    QString mounted;
};

void tst_GuiReadOnlySession::init()
{
    // Clears the sensor port list, so a started program finds no sensor unless a test lists one.
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    // Both screens are switched off in the harness settings for every test before any start.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

void tst_GuiReadOnlySession::cleanup()
{
    // Before the harness removes its folder.
    if (!mounted.isEmpty())
        PrivateMounts::release(mounted);
    mounted.clear();
    // The harness goes only after the mount is released.
    gui.reset();
    sensor.reset();
    // Clears the ports again so the next test starts from an empty list.
    SensorHost::listSensorPorts({});
}

// The session folder read-only from now on; empty when done, else why not.
QString tst_GuiReadOnlySession::makeReadOnly()
{
    // Without the private mount setup no mount can be made; that reason is the answer for every
    // call.
    if (!g_mountProblem.isEmpty())
        return g_mountProblem;
    // The cleaned path is both what gets mounted and what cleanup later releases, so the two calls
    // name the same folder.
    const QString folder = QDir::cleanPath(gui->sessionFolder());
    const QString problem = PrivateMounts::readOnly(folder);
    // Recorded only on success, so cleanup never releases a mount that was not made.
    if (problem.isEmpty())
        mounted = folder;
    return problem;
}

bool tst_GuiReadOnlySession::openStoredMeasurement()
{
    // Null when the QML context has no such property or it is not a MeasurementController; that
    // fails the whole step.
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    if (!controller || !writeMeasurement())
        return false;
    // The measurement was written straight to disk, so the running program has to scan it to list
    // it.
    controller->scanMeasurement(kMeasurementId);
    const QString row = QStringLiteral("measurementRowArea_") + hex(kMeasurementId);
    // Waits up to 20 s for the row, then for the scan's progress dialog to close, before the row
    // is clicked.
    if (!QTest::qWaitFor([this, row] { return gui->shown(row); }, 20000) || !dialogClosed(QStringLiteral("dialogIO")))
        return false;
    return gui->click(row) && pageSettled(QStringLiteral("measurementDetails"));
}

bool tst_GuiReadOnlySession::runExport(bool separate, bool single)
{
    // The export dialog must report opened within 10 s before its boxes are touched.
    if (!gui->click(QStringLiteral("action_Export")))
        return false;
    QObject* dialog = gui->object(QStringLiteral("dialogExport"));
    if (!dialog || !QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }, 10000))
        return false;
    // A click toggles a box, so each box is clicked only when its state differs from the wanted
    // one; for example, separate=false with separateFilesBox checked takes exactly one click.
    for (const auto& box : { qMakePair(QStringLiteral("separateFilesBox"), separate),
                             qMakePair(QStringLiteral("singleFileBox"), single) }) {
        if (gui->item(box.first)->property("checked").toBool() != box.second && !gui->click(box.first))
            return false;
    }
    // Comma is chosen every time, then the positive button confirms.
    return gui->click(QStringLiteral("commaButton")) && gui->click(QStringLiteral("dialogPositiveButton"));
}

void tst_GuiReadOnlySession::startWarnsInEveryEdition_data()
{
    // Each row starts the program in one edition, passed to start as an int.
    QTest::addColumn<int>("edition");
    QTest::newRow("raw data") << int(CorvenHelper::MERKA);
    QTest::newRow("activity") << int(CorvenHelper::VESKA);
    QTest::newRow("football") << int(CorvenHelper::KOLVAR);
    QTest::newRow("running") << int(CorvenHelper::DRIM);
    QTest::newRow("device tests") << int(CorvenHelper::KIMTO);
    QTest::newRow("heart rate") << int(CorvenHelper::VORDANE);
}

void tst_GuiReadOnlySession::startWarnsInEveryEdition()
{
    QFETCH(int, edition);
    QString problem;
    // The hook runs inside start, before the program is launched; the mount's failure reason is
    // caught by reference and only acted on after start returns.
    gui->beforeStart([this, &problem] { problem = makeReadOnly(); });
    // The warning names the folder with a trailing slash.
    const QString warning = QStringLiteral("Storage path not writable: ") + gui->sessionFolder() + QLatin1Char('/');
    // The log says it too; nothing else may complain.
    gui->allow(warning);
    // Start runs even when no mount was made; the skip comes afterwards, so the harness is always
    // started and torn down the same way.
    const bool started = gui->start(edition);
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    QVERIFY2(started, qPrintable(gui->failure() + problemsText()));
    QVERIFY(gui->messages().join(QLatin1Char('\n')).contains(warning));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QVERIFY(explanation);
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 20000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Error"));
    QCOMPARE(explanation->property("explanationText").toString(), warning);
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")), warning);
    gui->screenshot(QStringLiteral("warning"));
    // Nothing was written below the session folder.
    QCOMPARE(ExportTesting::filesBelow(gui->sessionFolder()), QStringList());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiReadOnlySession::startSaysSessionInUse_data()
{
    // The same six editions as the read-only warning.
    startWarnsInEveryEdition_data();
}

// Another program (the program itself, started before) holds the session: every edition's
// window says which session and that another program holds it, lists nothing of it, and its
// Profile dialog refuses that session but changes to another one.
void tst_GuiReadOnlySession::startSaysSessionInUse()
{
    QFETCH(int, edition);
    const QString session = QDir::cleanPath(gui->sessionFolder());
    // A second session folder beside the first, used as the one to change to.
    const QString other = QFileInfo(session).path() + QStringLiteral("/other-session");
    QProcess holder;
    // Runs on every exit, including a failed QVERIFY or a skip: it asks the holder to end, waits
    // up to 60 s, then kills it.
    const auto endHolder = qScopeGuard([&holder]() {
        holder.terminate();
        if (!holder.waitForFinished(60000))
            holder.kill();
        holder.waitForFinished(10000);
    });
    // Runs inside start, before this process's program starts. It stores a measurement in the held
    // session and lists the two sessions as indexes 0 and 1, which chooseSession uses later. It
    // then launches the holder.
    gui->beforeStart([&, edition]() {
        CorvenHelper* helper = CorvenHelper::getInstance();
        // A QVERIFY in this lambda only leaves the lambda; the currentTestFailed check after start
        // catches it.
        QVERIFY(writeMeasurement());
        QVERIFY(helper->createSession(QUrl::fromLocalFile(other).toString()));
        helper->setSessionSetting({QUrl::fromLocalFile(session).toString(), QUrl::fromLocalFile(other).toString()});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The holder runs without a display or sensor ports, so it only takes the session.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("CORVEN_LAUNCHER_SENSOR_PORTS"), QString());
        holder.setProcessEnvironment(environment);
        holder.setStandardOutputFile(QProcess::nullDevice());
        holder.setStandardErrorFile(QProcess::nullDevice());
        holder.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH), QStringList());
        // Waits up to 180 s for the lock or for the holder to exit. An exited holder then fails
        // the next check.
        QVERIFY(QTest::qWaitFor([&]() { return lockHeld(session) || holder.state() == QProcess::NotRunning; },
                                180000));
        QVERIFY(lockHeld(session));
        // Its start wrote its own edition into the settings both programs read.
        helper->setSetting(QStringLiteral("selectedApp"), edition);
    });
    // The text names the session's folder name and then its full path.
    const QString inUse = QStringLiteral("Session \"%1\" (%2) is in use: another program holds it. Nothing of it "
                                         "is read or changed here; choose another session in the Profile dialog, "
                                         "or end this program.")
                              .arg(QFileInfo(session).fileName(), session);
    // The log says it too.
    gui->allow(inUse);
    QVERIFY2(gui->start(edition), qPrintable(gui->failure() + problemsText()));
    // Catches a failure raised inside the beforeStart hook.
    QVERIFY(!QTest::currentTestFailed());
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QVERIFY(explanation);
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 20000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Session in use"));
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")), inUse);
    gui->screenshot(QStringLiteral("in-use"));
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    QVERIFY(controller);
    // The measurement written into the held session must not be read.
    QCOMPARE(controller->getMeasurementsOnHost().size(), 0);
    // The refusal leaves the holder's lock in place.
    QVERIFY(lockHeld(session));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
    // Only the first row goes on to the Profile dialog part.
    if (edition != CorvenHelper::MERKA)
        return;

    // The Profile dialog: the session held stays refused, another one is taken.
    QVERIFY(QMetaObject::invokeMethod(explanation, "close"));
    QTRY_VERIFY(!explanation->property("visible").toBool());
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // Index 1 is the other session from setSessionSetting.
    QVERIFY(gui->chooseSession(1));
    QTRY_COMPARE(CorvenHelper::getBasePath(), other + QLatin1Char('/'));
    // Now the program in this process holds the new session's lock.
    QTRY_VERIFY_WITH_TIMEOUT(lockHeld(other), 20000);
    QCOMPARE(CorvenHelper::getInstance()->sessionInUseProblem(), QString());
    // The new session's scan shows its progress dialog for a moment.
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // Back to index 0, the held session: this change must be refused, with the same text under a
    // different title.
    QVERIFY(gui->chooseSession(0));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 20000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Session not changed"));
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")), inUse);
    gui->screenshot(QStringLiteral("change-refused"));
    // The refusal keeps the program on the other session.
    QCOMPARE(CorvenHelper::getBasePath(), other + QLatin1Char('/'));
    QVERIFY(lockHeld(other));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiReadOnlySession::startRefusedBeforeTheSensor()
{
    // An emulated sensor behind a pseudo-terminal; its slave path becomes the only listed port.
    sensor = std::make_unique<SetupBench::Sensor>(kSerial);
    sensor->sensor.setFirmware(kFirmware);
    SensorHost::listSensorPorts({ sensor->pty.slavePath() });
    // State queries every second: the next one after Start shows what Start sent before it.
    gui->setSetting("Interfaces/DeviceStateRefreshInterval", 1000);
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure() + problemsText()));
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    // Waits up to 60 s for the sensor to appear as the single online device.
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("newMeasurementButton")), 20000);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
    QVERIFY(pageSettled(QStringLiteral("measurementDetails")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("deviceRow_") + hex(kSerial)), 10000);
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Jump")));

    // The folder turns read-only while the program runs (a disk remounted so).
    const QString problem = makeReadOnly();
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    // Counts tokens before Start so that later checks look only at what came after it.
    const int before = sensor->tokens().size();
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 10000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Measurement not started"));
    QCOMPARE(explanation->property("explanationText").toString(),
             QStringLiteral("Storage path not writable: ") + gui->sessionFolder() + QLatin1Char('/'));
    gui->screenshot(QStringLiteral("refused"));

    // The sensor answers further state queries and was sent no command.
    QTRY_VERIFY_WITH_TIMEOUT(sensor->tokens().mid(before).contains("<GetState>"), 20000);
    // commandsOnly must find no command in that tail.
    QCOMPARE(commandsOnly(sensor->tokens().mid(before)), QList<QByteArray>());
    QVERIFY(!sensor->sensor.isRecording());
    // No measurement was made: the form stays, with the name to try again.
    QObject* page = gui->object(QStringLiteral("measurementDetails"));
    // No active measurement exists, and the list stays empty.
    QVERIFY(!page->property("activeMeasurement").value<QObject*>());
    QVERIFY(gui->shown(QStringLiteral("setupForm")));
    QVERIFY(gui->item(QStringLiteral("measurementNameField"))->isEnabled());
    QCOMPARE(gui->textOf(QStringLiteral("measurementNameField")), QStringLiteral("Jump"));
    QCOMPARE(gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementsModel"))
                 .value<QObject*>()->property("Count").toInt(), 0);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiReadOnlySession::exportThatWritesNothingFails()
{
    gui->setSetting("ExpertMode", "true");
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure() + problemsText()));
    // Opened while the folder can still be written, because writing the measurement needs it.
    QVERIFY(openStoredMeasurement());
    const QString problem = makeReadOnly();
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    const QString exports = CorvenHelper::getExportPath();
    // The reason uses the cleaned export path.
    const QString reason = QStringLiteral("Export failed: cannot create the folder ") + QDir::cleanPath(exports);
    // The log names the failure as well.
    gui->allow(QStringLiteral(" Measurement, ") + QStringLiteral("%1").arg(kMeasurementId, 0, 16) + QLatin1Char(' ') + reason);

    // One combined file, no separate files.
    QVERIFY(runExport(false, true));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressContent")), reason, 20000);
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressValue")), QStringLiteral("0%"));
    // The dialog stays up showing the failure, then must close by itself within 20 s.
    QVERIFY(progress->property("visible").toBool());
    gui->screenshot(QStringLiteral("failed"));
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // The export folder was not created.
    QVERIFY(!QFileInfo::exists(exports));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiReadOnlySession::exportNamesWhatItWrote_data()
{
    QTest::addColumn<bool>("separate");
    QTest::addColumn<QString>("written");
    // One file lies directly in the export folder, and the message names that file.
    QTest::newRow("one file: the file") << false << QStringLiteral("Hop_01-03-26_10-00-00_c0ffee0000c0de_c0ffee0000c0de.csv");
    // Separate files: the message names the export folder itself, because written is empty.
    QTest::newRow("a file per track: the folder") << true << QString();
}

void tst_GuiReadOnlySession::exportNamesWhatItWrote()
{
    QFETCH(bool, separate);
    QFETCH(QString, written);
    gui->setSetting("ExpertMode", "true");
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure() + problemsText()));
    QVERIFY(openStoredMeasurement());
    QVERIFY(runExport(separate, true));
    const QString exports = CorvenHelper::getExportPath();
    QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressContent")).startsWith(QStringLiteral("Exported to ")), 20000);
    // The message is the export path with written appended, so for the folder row it ends at the
    // export path.
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressContent")), QStringLiteral("Exported to ") + exports + written);
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Finished"));
    gui->screenshot(QStringLiteral("written"));
    const QStringList files = ExportTesting::filesBelow(exports);
    // Separate and single both checked give two files; single alone gives one.
    QCOMPARE(files.size(), separate ? 2 : 1);
    // filesBelow must give names relative to the folder, since the listing is compared with a bare
    // file name.
    if (!written.isEmpty())
        QCOMPARE(files, QStringList{ written });
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiReadOnlySession::deleteRefusedKeepsTheMeasurement()
{
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure() + problemsText()));
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    // Written after start, so the program only learns of it through the scan.
    QVERIFY(controller && writeMeasurement());
    controller->scanMeasurement(kMeasurementId);
    const QString row = QStringLiteral("measurementRowArea_") + hex(kMeasurementId);
    QTRY_VERIFY_WITH_TIMEOUT(gui->shown(row), 20000);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // The record file sits beside a data folder of the same hex name.
    const QString record = CorvenHelper::getDataPath() + hex(kMeasurementId) + QStringLiteral(".tsm");
    const QString dataFolder = CorvenHelper::getDataPath() + hex(kMeasurementId);
    const QStringList filesBefore = ExportTesting::filesBelow(dataFolder);
    QVERIFY(QFileInfo::exists(record));
    // A non-empty listing makes the later equality check meaningful.
    QVERIFY(!filesBefore.isEmpty());
    const QString problem = makeReadOnly();
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    const QString reason = QStringLiteral("Storage path not writable: ") + gui->sessionFolder() + QLatin1Char('/');
    // The log says it too.
    gui->allow(QStringLiteral("Measurement not deleted: ") + reason);

    QVERIFY(gui->click(QStringLiteral("measurementDelete_") + hex(kMeasurementId)));
    QObject* question = gui->object(QStringLiteral("deleteMeasurementDialog"));
    QTRY_VERIFY_WITH_TIMEOUT(question->property("opened").toBool(), 10000);
    // Confirms the question; the refusal comes after confirmation.
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 10000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Measurement not deleted"));
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")), reason);
    gui->screenshot(QStringLiteral("refused"));

    // Still listed, still on disk: the next start finds what the list shows.
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(dialogClosed(QStringLiteral("dialogExplanation")));
    QVERIFY(gui->shown(row));
    QCOMPARE(gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementsModel"))
                 .value<QObject*>()->property("Count").toInt(), 1);
    QVERIFY(QFileInfo::exists(record));
    // The data folder's listing is unchanged from before the delete.
    QCOMPARE(ExportTesting::filesBelow(dataFolder), filesBefore);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

// Runs each slot, and each data row, between init and cleanup.
QTEST_MAIN(tst_GuiReadOnlySession)
#include "tst_gui_readonlysession.moc"
