#include "Communication/LinkTiming.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "GuiHarness.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SetupBench.h"
#include "SnackbarLog.h"
#include "TrackSamples.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
const QString kFirmware = QStringLiteral("190101120000M1QE");
constexpr quint64 kSerial = Q_UINT64_C(0x00C0FFEE0000C0DE);
// The status number of a tile whose step is done, as the back end has it.
constexpr int kCompletely = 0;
// The window's delayed close after an upload's end.
constexpr int kUploadCloseMs = 2000;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

SimulatedSensor::Fault hold(const QByteArray& command, int skip)
{
    SimulatedSensor::Fault fault;
    fault.kind = SimulatedSensor::FaultKind::Hold;
    fault.command = command;
    fault.skip = skip;
    fault.times = 1;
    return fault;
}
} // namespace

// What the raw-data edition's window says about work that did not end as planned: an upload
// aborted and asked for again at once keeps its progress dialog until it ends, and a set-up
// that a session change stopped is reported as a measurement that was not started, with
// nothing of it left behind. Driven by clicks, with a simulated sensor on a pseudo-terminal.
class tst_GuiMerkaOutcomes : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void uploadAgainRightAfterAbort();
    void taskShownWhileTheLastOneEnds();
    void failureKeptWhenTheNextTaskBegins_data();
    void failureKeptWhenTheNextTaskBegins();
    void setupStoppedBySessionChange();
    void startThatCannotStart_data();
    void startThatCannotStart();

private:
    bool startMerka();
    // A measurement named `name` started from the set-up form; false when the page did not open.
    bool startMeasurement(const QString& name);
    QObject* page() const { return gui->object(QStringLiteral("measurementDetails")); }
    Measurement* activeMeasurement() const
    {
        QObject* p = page();
        return p ? qobject_cast<Measurement*>(p->property("activeMeasurement").value<QObject*>()) : nullptr;
    }
    int tileStatus(const QString& tile) const
    {
        QObject* t = gui->object(tile);
        return t ? t->property("stateStatus").toInt() : -1;
    }
    bool dialogClosed(const QString& name) const
    {
        QObject* dialog = gui->object(name);
        return dialog && QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); },
                                         GuiHarness::loadTimeout);
    }
    bool pageSettled(const QString& name) const
    {
        QObject* stack = gui->object(QStringLiteral("pageStack"));
        return QTest::qWaitFor([this, stack, name] {
            return gui->shown(name) && !stack->property("busy").toBool();
        }, GuiHarness::loadTimeout);
    }
    int measurementCount() const
    {
        QObject* controller =
            gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>();
        auto* list = qobject_cast<MeasurementController*>(controller);
        return list ? list->getMeasurementsOnHost().size() : -1;
    }
    QString problemsText() const { return gui->problems().join(QLatin1Char('\n')); }
    // Problems but Qt's notes that this machine has no Bluetooth: a session change scans the
    // new session's interfaces, Bluetooth ones included.
    QStringList problemsButBluetooth() const
    {
        QStringList problems = gui->problems();
        problems.erase(std::remove_if(problems.begin(), problems.end(), [](const QString& p) {
                           return p.startsWith(QLatin1String("warning [qt.bluetooth.bluez] "));
                       }),
                       problems.end());
        return problems;
    }

    std::unique_ptr<GuiHarness> gui;
    std::unique_ptr<SetupBench::Sensor> sensor;
};

void tst_GuiMerkaOutcomes::init()
{
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    sensor = std::make_unique<SetupBench::Sensor>(kSerial);
    sensor->sensor.setFirmware(kFirmware);
    SensorHost::listSensorPorts({sensor->pty.slavePath()});
}

void tst_GuiMerkaOutcomes::cleanup()
{
    gui.reset();
    sensor.reset();
    SensorHost::listSensorPorts({});
    LinkTiming::setTimeScaleForTests(1.0);
}

bool tst_GuiMerkaOutcomes::startMerka()
{
    if (!gui->start(CorvenHelper::MERKA) || !dialogClosed(QStringLiteral("dialogIO")))
        return false;
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    return QTest::qWaitFor([online] { return online->property("Count").toInt() == 1; }, 60000);
}

bool tst_GuiMerkaOutcomes::startMeasurement(const QString& name)
{
    if (!QTest::qWaitFor([this] { return gui->shown(QStringLiteral("newMeasurementButton")); }, 20000)
        || !gui->click(QStringLiteral("newMeasurementButton")) || !pageSettled(QStringLiteral("measurementDetails"))
        || !QTest::qWaitFor([this] { return gui->shown(QStringLiteral("deviceRow_") + hex(kSerial)); }, 10000)
        || !gui->typeText(QStringLiteral("measurementNameField"), name)
        || !gui->click(QStringLiteral("startButton")))
        return false;
    return QTest::qWaitFor([this] { return activeMeasurement() != nullptr; }, 10000);
}

void tst_GuiMerkaOutcomes::uploadAgainRightAfterAbort()
{
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText()));
    // A recording of about a hundred flash pages: three bursts of the upload.
    QVERIFY(startMeasurement(QStringLiteral("Walk")));
    const quint64 id = activeMeasurement()->getMeasurementID();
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("startTile")), kCompletely, 20000);
    sensor->sensor.runSamples(8000);
    QVERIFY(gui->click(QStringLiteral("stopTile")));
    QTRY_VERIFY_WITH_TIMEOUT(!sensor->sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 20000);

    // The first burst of data pages is kept on its way while the operator aborts.
    const int first = sensor->sensor.addFault(hold("<GetFlashPages>", 0));
    QVERIFY(gui->click(QStringLiteral("uploadTile")));
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.holdingReplies(), 20000);
    QCOMPARE(gui->textOf(QStringLiteral("dialogNegativeButton")), QStringLiteral("Abort"));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    // The aborted run ends: its dialog is gone and its end started the delayed close.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool()
                                 && gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed."),
                             10000);
    QElapsedTimer sinceAbortEnded;
    sinceAbortEnded.start();
    sensor->sensor.removeFault(first);
    // The new run's second burst waits until the test lets it go, after its first was shown.
    sensor->sensor.addFault(hold("<GetFlashPages>", 1));
    sensor->sensor.releaseHeld();

    // Upload again at once: the dialog is this run's until it ends.
    QVERIFY(gui->click(QStringLiteral("uploadTile")));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.holdingReplies(), 20000);
    QTRY_VERIFY(gui->textOf(QStringLiteral("taskProgressValue")).endsWith(QLatin1Char('%')));
    const int pastOldClose = kUploadCloseMs + 1000 - int(sinceAbortEnded.elapsed());
    QVERIFY2(!QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); }, qMax(pastOldClose, 0)),
             "the new upload's dialog closed while the upload ran");
    QVERIFY(dialog->property("opened").toBool());
    QVERIFY(dialog->property("hasActions").toBool());
    QCOMPARE(gui->textOf(QStringLiteral("dialogNegativeButton")), QStringLiteral("Abort"));
    QVERIFY(gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Please wait..."));
    QVERIFY(gui->textOf(QStringLiteral("taskProgressValue")) != QLatin1String("100%"));
    gui->screenshot(QStringLiteral("uploadingAgain"));

    // Let go, the upload ends, and only then the dialog closes.
    sensor->sensor.clearFaults();
    sensor->sensor.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("uploadTile")), kCompletely, 60000);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    {
        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        stored.loadMeasurementDataFromDisk();
        QVERIFY(stored.isDeviceUploaded(kSerial));
        Track* samples = stored.getDeviceTrack(kSerial, Track::MPU9250_MAG_X_RAW);
        QVERIFY(samples);
        QCOMPARE(TrackSamples::mismatch(samples, sensor->sensor.expectedSamples(id, Track::MPU9250_MAG_X_RAW)),
                 QString());
        stored.unloadAllData();
    }
    gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: cancelled").arg(hex(id), hex(kSerial)));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

// The window's progress dialog still shows the end of one task when the next one begins: it
// shows the new task and stays until that one ends.
void tst_GuiMerkaOutcomes::taskShownWhileTheLastOneEnds()
{
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText()));
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    NotificationHub* hub = NotificationHub::instance();
    hub->sendProgressIO(QStringLiteral("Importing..."), -1);
    QTRY_VERIFY(dialog->property("opened").toBool());
    hub->sendProgressIO(QStringLiteral("Ready"), 1);
    QTRY_COMPARE(gui->textOf(QStringLiteral("taskProgressValue")), QStringLiteral("100%"));
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    hub->sendProgressIO(QStringLiteral("Initializing..."), -1);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Initializing..."));
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Please wait..."));
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressValue")), QString());
    // The end before closes the dialog a second after it: past that, the new task still shows.
    const int pastOldClose = 1000 + 1000 - int(sinceEnd.elapsed());
    QVERIFY2(!QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); }, qMax(pastOldClose, 0)),
             "the dialog closed while its task ran");
    gui->screenshot(QStringLiteral("nextTask"));
    hub->sendProgressIO(QStringLiteral("Ready"), 1);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiMerkaOutcomes::failureKeptWhenTheNextTaskBegins_data()
{
    QTest::addColumn<bool>("failureFirst");
    QTest::newRow("the failure, then the next task") << true;
    QTest::newRow("the next task, then the failure") << false;
}

// An upload's failure and the next task (a session's scan) reach the progress dialog close
// together, in either order: the failure stays in sight for its two seconds, under "Failed."
// or on its own line below the next task, and the dialog does not close before.
void tst_GuiMerkaOutcomes::failureKeptWhenTheNextTaskBegins()
{
    QFETCH(bool, failureFirst);
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText()));
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    NotificationHub* hub = NotificationHub::instance();
    const QString failure = QStringLiteral("Upload failed:\nSensor %1: another session was chosen").arg(hex(kSerial));
    const auto readable = [this, dialog, &failure] {
        return dialog->property("visible").toBool()
               && ((gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed.")
                    && gui->textOf(QStringLiteral("taskProgressContent")) == failure)
                   || gui->textOf(QStringLiteral("taskFailureNote")) == failure);
    };
    QElapsedTimer sinceFailure;
    if (failureFirst) {
        hub->sendProgressUpload(failure, -2, 0);
        sinceFailure.start();
        QTRY_VERIFY(dialog->property("opened").toBool());
        hub->sendProgressIO(QStringLiteral("Initializing..."), -1);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Initializing..."));
        QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Please wait..."));
        QCOMPARE(gui->textOf(QStringLiteral("taskFailureNote")), failure);
    } else {
        hub->sendProgressIO(QStringLiteral("Initializing..."), -1);
        QTRY_VERIFY(dialog->property("opened").toBool());
        hub->sendProgressUpload(failure, -2, 0);
        sinceFailure.start();
        QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
    }
    QVERIFY(readable());
    gui->screenshot(QStringLiteral("nextTaskBegun"));
    hub->sendProgressIO(QStringLiteral("Ready"), 1);
    QVERIFY(readable());
    QVERIFY(gui->textOf(QStringLiteral("taskProgressValue")) == QLatin1String(failureFirst ? "100%" : "0%"));
    gui->screenshot(QStringLiteral("nextTaskEnded"));
    // In sight until two seconds after it came, whatever the next task's end closes at.
    const int stillToShow = 2000 - 100 - int(sinceFailure.elapsed());
    QVERIFY2(!QTest::qWaitFor([&readable] { return !readable(); }, qMax(stillToShow, 0)),
             "the failure went before its two seconds");
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiMerkaOutcomes::setupStoppedBySessionChange()
{
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText()));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString second = gui->sessionFolder() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(second));
    const QStringList sessions = helper->getSessionSetting();
    QCOMPARE(sessions.size(), 1);
    helper->setSessionSetting(sessions + QStringList{QUrl::fromLocalFile(second).toString()});
    const QString firstData = CorvenHelper::getDataPath();
    const QString firstKits = CorvenHelper::getKitPath();

    SnackbarLog snackbar(gui->object(QStringLiteral("snackbar")));
    const QString started = QStringLiteral("Measurement Walk started");

    // The sensor answers the set-up's base frequency only when the test lets it.
    sensor->sensor.addFault(hold("<SetBaseFreq>", 0));
    QVERIFY(startMeasurement(QStringLiteral("Walk")));
    const quint64 id = activeMeasurement()->getMeasurementID();
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.holdingReplies(), 20000);
    QVERIFY(QFileInfo::exists(firstData + hex(id) + QStringLiteral(".tsm")));

    // Another session is chosen while the set-up waits.
    QVERIFY(gui->backToList());
    QVERIFY(gui->chooseSession(1));
    QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1);
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 10000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Measurement not started"));
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")),
             QStringLiteral("Measurement Walk was not started: another session was chosen."));
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    gui->screenshot(QStringLiteral("notStarted"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(dialogClosed(QStringLiteral("dialogExplanation")));

    // The sensor's late answers start nothing; nothing of the measurement is left anywhere.
    sensor->sensor.clearFaults();
    sensor->sensor.releaseHeld();
    QVERIFY(!QFileInfo::exists(firstData + hex(id) + QStringLiteral(".tsm")));
    QVERIFY(!QFileInfo::exists(firstData + hex(id)));
    QCOMPARE(QDir(firstKits).entryList(QDir::Files), QStringList());
    QVERIFY(QDir(second + QStringLiteral("/Data")).entryList(QDir::Files).isEmpty());
    // A set-up that never started its sensors was never told as started.
    QVERIFY2(!snackbar.texts().contains(started), qPrintable(snackbar.texts().join(QLatin1Char('\n'))));

    // Back in the first session the measurement is not listed, and a new start records.
    QVERIFY(gui->chooseSession(0));
    QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 0);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("newMeasurementButton")), 20000);
    QVERIFY(!gui->item(QStringLiteral("measurementRowArea_") + hex(id)));
    QVERIFY(!sensor->sensor.isRecording());
    gui->screenshot(QStringLiteral("firstSessionAgain"));
    QVERIFY(startMeasurement(QStringLiteral("Walk")));
    QVERIFY(activeMeasurement()->getMeasurementID() != id);
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    QCOMPARE(sensor->sensor.measurementId(), activeMeasurement()->getMeasurementID());
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("startTile")), kCompletely, 20000);
    // The start that did record is told, once.
    QTRY_COMPARE_WITH_TIMEOUT(snackbar.texts().count(started), 1, 20000);
    gui->screenshot(QStringLiteral("startedAgain"));

    gui->allow(QStringLiteral("Set-up stopped: another session was chosen before the sensors had answered it"));
    QVERIFY2(problemsButBluetooth().isEmpty(), qPrintable(problemsButBluetooth().join(QLatin1Char('\n'))));
}

void tst_GuiMerkaOutcomes::startThatCannotStart_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no sensor connected") << false << QStringLiteral("no sensor is connected");
    QTest::newRow("the sensor does not answer") << true << QStringLiteral("sensor %1 did not answer").arg(hex(kSerial));
}

// Start with no sensor to record: the window says why, the form stays for the next start, and
// nothing of the measurement is left in the session (no record, no kit).
void tst_GuiMerkaOutcomes::startThatCannotStart()
{
    QFETCH(bool, connected);
    QFETCH(QString, reason);
    // What the session's measurement and kit folders hold.
    const auto session = [] {
        QStringList entries;
        for (const QString& folder : {CorvenHelper::getDataPath(), CorvenHelper::getKitPath()}) {
            QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next();
        }
        entries.sort();
        return entries;
    };
    QStringList before;
    std::unique_ptr<SnackbarLog> snackbar;
    if (connected) {
        // The set-up's first command goes unanswered; its repeats come ten times as fast.
        gui->beforeStart([] { LinkTiming::setTimeScaleForTests(0.1); });
        SimulatedSensor::Fault silence;
        silence.kind = SimulatedSensor::FaultKind::Silence;
        silence.command = "<SetFeatures>";
        sensor->sensor.addFault(silence);
        QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText()));
        before = session();
        snackbar = std::make_unique<SnackbarLog>(gui->object(QStringLiteral("snackbar")));
        QVERIFY(startMeasurement(QStringLiteral("Walk")));
    } else {
        sensor.reset();
        SensorHost::listSensorPorts({});
        QVERIFY2(gui->start(CorvenHelper::MERKA) && dialogClosed(QStringLiteral("dialogIO")),
                 qPrintable(gui->failure() + problemsText()));
        QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("newMeasurementButton")), 20000);
        QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
        QVERIFY(pageSettled(QStringLiteral("measurementDetails")));
        QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Walk")));
        before = session();
        snackbar = std::make_unique<SnackbarLog>(gui->object(QStringLiteral("snackbar")));
        QVERIFY(gui->click(QStringLiteral("startButton")));
    }

    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 60000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Measurement not started"));
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")),
             QStringLiteral("Measurement Walk was not started: %1.").arg(reason));
    gui->screenshot(QStringLiteral("notStarted"));
    QCOMPARE(session(), before);
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(dialogClosed(QStringLiteral("dialogExplanation")));

    // The form is there for the next start.
    QTRY_VERIFY(gui->shown(QStringLiteral("startButton")));
    QVERIFY(!activeMeasurement());
    QVERIFY(gui->item(QStringLiteral("measurementNameField"))->isEnabled());
    QCOMPARE(gui->textOf(QStringLiteral("measurementNameField")), QStringLiteral("Walk"));
    gui->screenshot(QStringLiteral("formAgain"));
    if (connected) {
        QVERIFY(!sensor->sensor.isRecording());
        sensor->sensor.clearFaults();
    }
    QCOMPARE(session(), before);
    QVERIFY2(!snackbar->texts().contains(QStringLiteral("Measurement Walk started")),
             qPrintable(snackbar->texts().join(QLatin1Char('\n'))));
    QVERIFY(gui->backToList());
    QCOMPARE(measurementCount(), 0);
    if (!connected)
        gui->allow(QStringLiteral("Raw-data set-up refused: ") + reason);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

QTEST_MAIN(tst_GuiMerkaOutcomes)
#include "tst_gui_merkaoutcomes.moc"
