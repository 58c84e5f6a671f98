#include "Communication/LinkTiming.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "GuiHarness.h"
#include "Helper.h"
#include "SensorHost.h"
#include "SetupBench.h"
#include "SnackbarLog.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QPointer>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
const QString kFirmware = QStringLiteral("190101120000D1QE");
constexpr quint64 kLeft = Q_UINT64_C(0x00C0FFEE000000D1);
constexpr quint64 kRight = Q_UINT64_C(0x00C0FFEE000000D2);
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/DrimRunHost.qml"));
// Status numbers as the back end has them: completely, partly, none.
constexpr int kCompletely = 0;
constexpr int kNone = 2;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// Problems but Qt's notes that this machine has no Bluetooth (a new start of the program scans
// the session's interfaces, Bluetooth ones included) and the partial data of a failed upload
// that go.
QString problemsAfterRestart(const GuiHarness& gui)
{
    QStringList problems = gui.problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [](const QString& p) {
                                      return p.startsWith(QLatin1String("warning [qt.bluetooth.bluez] "))
                                             || p.contains(QLatin1String("drops unsaved samples"));
                                  }),
                   problems.end());
    return problems.join(QLatin1Char('\n'));
}
} // namespace

// The running edition's run page in the real program, with two simulated sensors on
// pseudo-terminals as an athlete's left and right foot: a run from its initialisation through
// the marks with the stopwatch, stop, finalisation and processing to the plot and the stride
// report on disk; the connection time-out, a page without athletes and an old run's marks.
class tst_GuiDrimRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runFromInitialiseToReport();
    void sensorsThatNeverStartEndTheWait_data();
    void sensorsThatNeverStartEndTheWait();
    void connectionTimeoutShowsUnsuccessful();
    void withoutAthletesNothingStarts();
    void oldFinishedRunMarksAreConverted();
    void runPageFromTheWindowsRunsList();
    void footLostDuringSetupLeavesNoRun();
    void leavingThePageDuringFinalizeSaysSo();
    void silentFootNamedDuringFinalize();
    void processingWithAFootMissingNamesIt();
    void storedRunThatNeverStartedCanBeDeleted();
    void runsListTellsHowFinalizeEnded_data();
    void runsListTellsHowFinalizeEnded();
    void runThatNeverStartedIsListedSo();
    void finalizeAgainTellsOfALostRecordingFirst();
    void finalizeClickedWhileStopFinishes_data();
    void finalizeClickedWhileStopFinishes();
    void footUnpluggedDuringFinalizeToldAtOnce();
    void runCutByAProgramEndIsProcessedWhenOpened();

private:
    bool startDrim();
    // The edition's own window: the list of runs pushes the run page.
    bool startDrimWindow();
    void plugSensors();
    // In the edition's window: a new run of an athlete with both feet, from the runs list to
    // the new-run page showing Initialize.
    bool openNewRunInWindow();
    // From Initialize to the stopped sensors, with a start and an end mark between.
    Measurement* recordAndStop();
    // Opens the run page in the host window, as the list of runs does.
    QObject* openRun(Measurement* measurement, const QVariantMap& properties = {});
    QObject* page() const { return gui->object(QStringLiteral("drimRunPage")); }
    QObject* contextObject(const char* name) const
    {
        return gui->engine()->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
    }
    DrimKitModel* kits() const { return qobject_cast<DrimKitModel*>(contextObject("kitModel")); }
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
    bool tileActive(const QString& tile) const
    {
        QObject* t = gui->object(tile);
        return t && t->property("active").toBool();
    }
    // Clicks a workflow tile once it offers itself.
    bool clickTile(const QString& tile, int timeout = GuiHarness::loadTimeout)
    {
        return QTest::qWaitFor([this, tile] { return tileActive(tile); }, timeout)
            && gui->click(tile);
    }
    QString textOf(const QString& name) const
    {
        QQuickItem* item = gui->item(name);
        return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
    }
    // Shown on screen, not merely made.
    bool visible(const QString& name) const
    {
        QQuickItem* item = gui->item(name);
        return item && item->isVisible() && item->window();
    }
    bool dialogOpen(const QString& name, bool open, int timeout = GuiHarness::loadTimeout) const
    {
        QObject* dialog = gui->object(name);
        return dialog && QTest::qWaitFor([dialog, open] {
            return dialog->property(open ? "opened" : "visible").toBool() == open;
        }, timeout);
    }
    void runSamples(int ticks)
    {
        for (auto& s : sensors)
            s->sensor.runSamples(ticks);
    }

    std::unique_ptr<GuiHarness> gui;
    std::vector<std::unique_ptr<SetupBench::Sensor>> sensors;
    QObject* host = nullptr;
};

void tst_GuiDrimRun::init()
{
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    // The kit follows its sensors by frequent state queries.
    gui->setSetting("Interfaces/DeviceStateRefreshInterval", 500);
    host = nullptr;
}

void tst_GuiDrimRun::cleanup()
{
    gui.reset();
    sensors.clear();
    SensorHost::listSensorPorts({});
    LinkTiming::setTimeScaleForTests(1.0);
}

bool tst_GuiDrimRun::startDrim()
{
    gui->beforeStart([] { LinkTiming::setTimeScaleForTests(0.3); });
    if (!gui->start(CorvenHelper::DRIM))
        return false;
    host = gui->create(kHost);
    return host != nullptr;
}

bool tst_GuiDrimRun::startDrimWindow()
{
    gui->beforeStart([] { LinkTiming::setTimeScaleForTests(0.3); });
    return gui->start(CorvenHelper::DRIM) && dialogOpen(QStringLiteral("dialogIO"), false);
}

void tst_GuiDrimRun::plugSensors()
{
    QStringList ports;
    for (quint64 serial : { kLeft, kRight }) {
        sensors.push_back(std::make_unique<SetupBench::Sensor>(serial));
        sensors.back()->sensor.setFirmware(kFirmware);
        ports << sensors.back()->pty.slavePath();
    }
    SensorHost::listSensorPorts(ports);
}

bool tst_GuiDrimRun::openNewRunInWindow()
{
    plugSensors();
    if (!startDrimWindow())
        return false;
    const auto online = [this] { return contextObject("devOnlineModel")->property("Count").toInt() == 2; };
    if (!QTest::qWaitFor(online, GuiHarness::loadTimeout))
        return false;
    const QString athleteId = kits()->createKitQML(QStringLiteral("Fay"), hex(kLeft), hex(kRight));
    if (!QTest::qWaitFor([this] { return visible(QStringLiteral("newRunButton")); }, GuiHarness::loadTimeout)
        || !gui->click(QStringLiteral("newRunButton")))
        return false;
    return QTest::qWaitFor([this] { return visible(QStringLiteral("drimRunPage")); }, GuiHarness::loadTimeout)
        && dialogOpen(QStringLiteral("dialogIO"), false)
        && QTest::qWaitFor([this, athleteId] { return page()->property("kitID").toString() == athleteId; }, GuiHarness::loadTimeout)
        && QTest::qWaitFor([this] { return tileActive(QStringLiteral("initTile")); }, GuiHarness::loadTimeout);
}

Measurement* tst_GuiDrimRun::recordAndStop()
{
    if (!clickTile(QStringLiteral("initTile")))
        return nullptr;
    Measurement* measurement = activeMeasurement();
    const auto recording = [this](bool on) {
        return sensors.at(0)->sensor.isRecording() == on && sensors.at(1)->sensor.isRecording() == on;
    };
    if (!measurement || !QTest::qWaitFor([&] { return recording(true); }, GuiHarness::loadTimeout)
        || !QTest::qWaitFor([this] { return tileStatus(QStringLiteral("initTile")) == kCompletely; }, GuiHarness::loadTimeout)
        || !dialogOpen(QStringLiteral("dialogIO"), false) || !clickTile(QStringLiteral("startTile")))
        return nullptr;
    runSamples(1500);
    if (!clickTile(QStringLiteral("endTile")))
        return nullptr;
    runSamples(1500);
    if (!clickTile(QStringLiteral("stopTile")) || !QTest::qWaitFor([&] { return recording(false); }, GuiHarness::loadTimeout)
        || !QTest::qWaitFor([this] { return tileStatus(QStringLiteral("stopTile")) == kCompletely; }, GuiHarness::loadTimeout))
        return nullptr;
    return measurement;
}

QObject* tst_GuiDrimRun::openRun(Measurement* measurement, const QVariantMap& properties)
{
    QVariant result;
    QMetaObject::invokeMethod(host, "openRun", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(measurement)),
                              Q_ARG(QVariant, properties));
    QObject* stack = gui->object(QStringLiteral("pageStack"));
    const bool settled = QTest::qWaitFor([this, stack] {
        QQuickItem* shown = gui->item(QStringLiteral("drimRunPage"));
        return shown && shown->isVisible() && !stack->property("busy").toBool();
    }, GuiHarness::loadTimeout);
    // The page closes the progress dialog that the list of runs opened for it.
    return settled && dialogOpen(QStringLiteral("dialogIO"), false) ? page() : nullptr;
}

void tst_GuiDrimRun::runFromInitialiseToReport()
{
    plugSensors();
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_COMPARE_WITH_TIMEOUT(contextObject("devOnlineModel")->property("Count").toInt(), 2, 30000);
    // "/" and ".." in the athlete's name, which names the report file.
    const QString athlete = QStringLiteral("Anna/../Tempo");
    const QString athleteId = kits()->createKitQML(athlete, hex(kLeft), hex(kRight));
    QObject* run = openRun(nullptr);
    QVERIFY(run);
    QCOMPARE(run->property("title").toString(), QStringLiteral("New Run"));

    // The athlete of the menu is chosen and, online already, needs no connection.
    QTRY_COMPARE(run->property("kitID").toString(), athleteId);
    QCOMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("Drim/lastAthleteID")).toString(), athleteId);
    QCOMPARE(gui->item(QStringLiteral("athleteMenu"))->property("displayText").toString(), athlete);
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("initTile"))->property("hoverText").toString(),
                              QStringLiteral("Initialize"), 20000);
    QVERIFY(!gui->object(QStringLiteral("connectTimer"))->property("running").toBool());
    QTRY_VERIFY(visible(QStringLiteral("leftFootDetails")) && visible(QStringLiteral("rightFootDetails")));
    QVERIFY(gui->item(QStringLiteral("recordRawDataBox"))->property("checked").toBool());
    QVERIFY(gui->click(QStringLiteral("runNumberUp")));
    QCOMPARE(textOf(QStringLiteral("runNumberField")), QStringLiteral("2"));
    QVERIFY(gui->typeText(QStringLiteral("descriptionField"), QStringLiteral("tempo")));
    gui->screenshot(QStringLiteral("new-run"));

    // --- Initialize: both feet set up and recording, the page lets go of them. ---
    QVERIFY(clickTile(QStringLiteral("initTile")));
    Measurement* measurement = activeMeasurement();
    QVERIFY(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.isRecording() && sensors.at(1)->sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("initTile")), kCompletely, 20000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QCOMPARE(measurement->getLabel(), athlete);
    QCOMPARE(measurement->getMeasurementType(), qint32(CorvenHelper::DRIM));
    QCOMPARE(measurement->getAttribute(QStringLiteral("0")).toString(), QStringLiteral("2"));
    QCOMPARE(measurement->getAttribute(QStringLiteral("1")).toString(), QStringLiteral("tempo"));
    const QString runKit = run->property("kitID").toString();
    QVERIFY(!runKit.isEmpty());
    QVERIFY(!visible(QStringLiteral("recordRawDataBox")));
    // The sensors are let go before the run starts, as they are in the minutes an athlete takes.
    QTRY_COMPARE_WITH_TIMEOUT(contextObject("devOnlineModel")->property("Count").toInt(), 0, 30000);

    // --- Marks with the stopwatch: start, one split, end. ---
    QVERIFY(clickTile(QStringLiteral("startTile")));
    QTRY_COMPARE(gui->object(QStringLiteral("startTile"))->property("hoverText").toString(), QStringLiteral("Add Split"));
    runSamples(1500);
    // The stopwatch runs; the split comes after at least 0.3 s of it, the end 0.3 s later.
    QTRY_VERIFY_WITH_TIMEOUT(textOf(QStringLiteral("stopwatchText")) >= QStringLiteral("00:00.30"), 10000);
    QCOMPARE(textOf(QStringLiteral("stopwatchState")), QStringLiteral("(Running)"));
    QVERIFY(clickTile(QStringLiteral("startTile")));
    runSamples(1500);
    QTRY_VERIFY_WITH_TIMEOUT(textOf(QStringLiteral("stopwatchText")) >= QStringLiteral("00:00.60"), 10000);
    QVERIFY(clickTile(QStringLiteral("endTile")));
    QTRY_COMPARE(tileStatus(QStringLiteral("endTile")), kCompletely);
    QVERIFY(!tileActive(QStringLiteral("startTile")));
    QCOMPARE(textOf(QStringLiteral("stopwatchState")), QStringLiteral("(Pause)"));

    const QVariantList marks = measurement->getAnnotationsQml(runKit, Track::USER_TAG_ONE);
    QCOMPARE(marks.size(), 3);
    QStringList texts;
    for (const QVariant& mark : marks)
        texts << mark.toMap().value(QStringLiteral("text")).toString();
    QCOMPARE(texts, QStringList({ "Start", "1", "End" }));
    QCOMPARE(marks.at(0).toMap().value(QStringLiteral("time")).toString(), QStringLiteral("00:00.00"));
    // At 1000 Hz a sample is a millisecond: the increment is the sample difference.
    const qint64 split = marks.at(1).toMap().value(QStringLiteral("sampleNumber")).toLongLong()
                         - marks.at(0).toMap().value(QStringLiteral("sampleNumber")).toLongLong();
    QVERIFY(split >= 300);
    const QString increment = QStringLiteral(" (+%1:%2.%3)")
                                  .arg(split / 60000, 2, 10, QLatin1Char('0'))
                                  .arg((split % 60000) / 1000, 2, 10, QLatin1Char('0'))
                                  .arg((split % 1000) / 10, 2, 10, QLatin1Char('0'));
    QTRY_COMPARE(gui->item(QStringLiteral("splitsList"))->property("count").toInt(), 3);
    QCOMPARE(textOf(QStringLiteral("splitTime_1")),
             marks.at(1).toMap().value(QStringLiteral("time")).toString() + increment);
    QCOMPARE(textOf(QStringLiteral("splitTime_0")), QStringLiteral("00:00.00"));
    const QDateTime runStart = measurement->getAttribute(QStringLiteral("2")).toDateTime();
    const QDateTime runStop = measurement->getAttribute(QStringLiteral("3")).toDateTime();
    QVERIFY(runStart.isValid() && runStop.isValid() && runStart < runStop);
    gui->screenshot(QStringLiteral("running-with-splits"));

    // --- Stop: the sensors are connected again and stopped. ---
    QVERIFY(clickTile(QStringLiteral("stopTile")));
    QTRY_VERIFY_WITH_TIMEOUT(!sensors.at(0)->sensor.isRecording() && !sensors.at(1)->sensor.isRecording(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 30000);

    // --- Finalize: upload, then processing, then the plot with the splits. ---
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kLeft) && measurement->isDeviceUploaded(kRight), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("finaliseTile")), kCompletely, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("plotCustomButton")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(measurement->hasDeviceTrack(runKit, Track::DSP_SPLIT_BASED_AVERAGES), 60000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false, 30000));
    QVERIFY(!visible(QStringLiteral("runTiles")));
    QCOMPARE(textOf(QStringLiteral("plotCustomButton")), QStringLiteral("Report"));
    QCOMPARE(gui->object(QStringLiteral("sidebarAnnotations"))->property("title").toString(), QStringLiteral("Splits"));
    QTRY_COMPARE(gui->object(QStringLiteral("annotationList"))->property("count").toInt(), 3);
    QTRY_VERIFY(visible(QStringLiteral("gctChart")));
    QVERIFY(visible(QStringLiteral("nextRunButton")));
    // The stopwatch stops at the finished run and shows its time.
    QTRY_VERIFY(!visible(QStringLiteral("stopwatchState")));
    QCOMPARE(textOf(QStringLiteral("stopwatchText")), marks.at(2).toMap().value(QStringLiteral("time")).toString());
    gui->screenshot(QStringLiteral("processed-plot"));

    // A split in the sidebar moves the plot there.
    QObject* plot = gui->object(QStringLiteral("plotterController"));
    const int splitSample = marks.at(1).toMap().value(QStringLiteral("sampleNumber")).toInt();
    QVERIFY(gui->click(QStringLiteral("plotSplitArea_1")));
    QTRY_COMPARE_WITH_TIMEOUT(plot->property("centerSampleNumber").toInt(), splitSample, 10000);

    // --- The stride report, exported into the session's Exports folder only. ---
    QVERIFY(gui->click(QStringLiteral("plotCustomButton")));
    QVERIFY(dialogOpen(QStringLiteral("dialogReport"), true));
    QCOMPARE(textOf(QStringLiteral("reportAthlete")), athlete);
    QCOMPARE(textOf(QStringLiteral("reportRunId")), measurement->getMeasurementIDString());
    QCOMPARE(textOf(QStringLiteral("reportRate")), QStringLiteral("1000Hz"));
    QCOMPARE(textOf(QStringLiteral("reportResult")), marks.at(2).toMap().value(QStringLiteral("time")).toString());
    QCOMPARE(textOf(QStringLiteral("reportSplitName_1")), QStringLiteral("Split 1"));
    QCOMPARE(textOf(QStringLiteral("reportSplitName_2")), QStringLiteral("Split Finish"));
    QCOMPARE(textOf(QStringLiteral("reportSplitIncrement_1")), QStringLiteral("+") + increment.mid(3, 8));
    // Whole run, start to split 1, split 1 to finish.
    QTRY_COMPARE(gui->object(QStringLiteral("reportStepRows"))->property("model").value<QObject*>()->property("count").toInt(), 3);
    // No distance or speed is measured: no step length is shown rather than a step rate.
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(textOf(QStringLiteral("reportStepLength_%1").arg(row)), QStringLiteral("-"));
        QCOMPARE(textOf(QStringLiteral("reportSpeed_%1").arg(row)), QStringLiteral("-"));
    }
    QVERIFY(!textOf(QStringLiteral("reportRate_0")).isEmpty());
    gui->screenshot(QStringLiteral("report"));

    QVERIFY(gui->click(QStringLiteral("reportExportButton")));
    QObject* report = gui->object(QStringLiteral("dialogReport"));
    QTRY_VERIFY_WITH_TIMEOUT(!report->property("exportedFile").toString().isEmpty(), 20000);
    const QString file = report->property("exportedFile").toString();
    const QString time = measurement->getStartTime().toString(QStringLiteral("hhmmss"));
    QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("Report_DRIM_AnnaTempo_") + time + QStringLiteral(".png"));
    QCOMPARE(QFileInfo(file).absolutePath() + QLatin1Char('/'), QFileInfo(CorvenHelper::getExportPath()).absoluteFilePath());
    const QImage image(file);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 300 && image.height() > 300);
    // Nothing went beside or above the export folder, nor into the working directory.
    QCOMPARE(QDir(CorvenHelper::getExportPath()).entryList(QDir::Files), QStringList{ QFileInfo(file).fileName() });
    QVERIFY(QDir::current().entryList({ QStringLiteral("Report_DRIM_*") }, QDir::Files).isEmpty());
    QVERIFY(gui->click(QStringLiteral("reportCloseButton")));
    QVERIFY(dialogOpen(QStringLiteral("dialogReport"), false));

    // --- New: the next run, its number one higher. ---
    QVERIFY(gui->click(QStringLiteral("nextRunButton")));
    QTRY_VERIFY(!activeMeasurement());
    QTRY_VERIFY(visible(QStringLiteral("runTiles")));
    QCOMPARE(textOf(QStringLiteral("runNumberField")), QStringLiteral("3"));
    QCOMPARE(run->property("kitID").toString(), athleteId);
    QCOMPARE(textOf(QStringLiteral("stopwatchText")), QStringLiteral("00:00.00"));
    QCOMPARE(tileStatus(QStringLiteral("finaliseTile")), kNone);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::sensorsThatNeverStartEndTheWait_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("reason");
    // A failing command ends the set-up (setupFailed) before the time limit.
    QTest::newRow("start refused") << true << "did not accept the set-up";
    QTest::newRow("state queries refused after the start") << false << "did not accept the set-up";
}

void tst_GuiDrimRun::sensorsThatNeverStartEndTheWait()
{
    QFETCH(bool, refuse);
    QFETCH(QString, reason);
    plugSensors();
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_COMPARE_WITH_TIMEOUT(contextObject("devOnlineModel")->property("Count").toInt(), 2, 30000);
    kits()->createKitQML(QStringLiteral("Ben"), hex(kLeft), hex(kRight));
    // Long enough that the refusal, however slow the machine, ends the wait before the limit.
    QObject* run = openRun(nullptr, { { QStringLiteral("startTimeout"), 15 } });
    QVERIFY(run);
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("initTile"))->property("hoverText").toString(),
                              QStringLiteral("Initialize"), 20000);
    // The sensors refuse to start recording, or start and never tell their state.
    SimulatedSensor::Fault fault;
    fault.kind = SimulatedSensor::FaultKind::Refuse;
    fault.command = refuse ? "<SetFeature>" : "<GetState>";
    fault.value = SimulatedSensor::ERROR_LOW_BATTERY;
    for (auto& s : sensors)
        s->sensor.addFault(fault);
    QVERIFY(clickTile(QStringLiteral("initTile")));
    // The wait ends with an explanation, never behind a dialog without buttons.
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 30000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Sensors did not start"));
    QVERIFY2(explanation->property("explanationText").toString().contains(reason),
             qPrintable(explanation->property("explanationText").toString()));
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QVERIFY(!gui->object(QStringLiteral("disconnectTimer"))->property("running").toBool());
    // The run never started: it is gone, a sensor that did start is stopped, and the page is a
    // new run of the athlete again.
    QTRY_VERIFY(!activeMeasurement());
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sensors.at(0)->sensor.isRecording() && !sensors.at(1)->sensor.isRecording(), 20000);
    QCOMPARE(run->property("title").toString(), QStringLiteral("New Run"));
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("initTile"))->property("hoverText").toString(),
                              QStringLiteral("Initialize"), 20000);
    gui->screenshot(QStringLiteral("sensors-did-not-start"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::connectionTimeoutShowsUnsuccessful()
{
    // The athlete's sensors are nowhere to be found.
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText(*gui)));
    kits()->createKitQML(QStringLiteral("Cleo"), hex(kLeft), hex(kRight));
    QObject* run = openRun(nullptr, { { QStringLiteral("connectTimeout"), 1 } });
    QVERIFY(run);
    QObject* tile = gui->object(QStringLiteral("initTile"));
    QCOMPARE(tile->property("hoverText").toString(), QStringLiteral("Connect"));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    // Choosing the athlete connected; the time runs out.
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 10000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Connection unsuccessful"));
    QCOMPARE(explanation->property("explanationText").toString(),
             QStringLiteral("Please check both sensors are powered on and try again"));
    QCOMPARE(tile->property("progress").toDouble(), 0.0);
    // The explanation fits its dialog.
    QQuickItem* text = gui->item(QStringLiteral("explanationText"));
    QVERIFY(text->mapToScene(QPointF(text->width(), 0)).x()
            <= explanation->property("x").toDouble() + explanation->property("width").toDouble());
    gui->screenshot(QStringLiteral("connection-unsuccessful"));
    QMetaObject::invokeMethod(explanation, "close");
    QVERIFY(dialogOpen(QStringLiteral("dialogExplanation"), false));

    // Connect is offered again and, clicked, runs out again.
    QVERIFY(tile->property("active").toBool());
    QVERIFY(gui->click(QStringLiteral("initTile")));
    QTRY_VERIFY(tile->property("progress").toDouble() > 0.0);
    QVERIFY(!tile->property("active").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 10000);
    QCOMPARE(tile->property("progress").toDouble(), 0.0);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::withoutAthletesNothingStarts()
{
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* run = openRun(nullptr);
    QVERIFY(run);
    QQuickItem* menu = gui->item(QStringLiteral("athleteMenu"));
    QCOMPARE(menu->property("count").toInt(), 0);
    QCOMPARE(menu->property("displayText").toString(), QStringLiteral("(No Athletes defined)"));
    QCOMPARE(menu->property("helperText").toString(), QStringLiteral("(No Athletes defined)"));
    QVERIFY(!gui->object(QStringLiteral("initTile"))->property("active").toBool());
    QVERIFY(gui->click(QStringLiteral("initTile")));
    QVERIFY(!activeMeasurement());
    QVERIFY(!gui->object(QStringLiteral("connectTimer"))->property("running").toBool());
    QCOMPARE(run->property("kitID").toString(), QString());
    gui->screenshot(QStringLiteral("no-athletes"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::oldFinishedRunMarksAreConverted()
{
    QVERIFY2(startDrimWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    QVERIFY(controller);
    // A finalised run of an older version: "Split n" texts and no run times.
    Measurement* measurement = controller->generateMeasurementOnHost();
    measurement->setMeasurementType(CorvenHelper::DRIM);
    measurement->setLabel(QStringLiteral("Dora"));
    measurement->setSamplingRate(1000);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const QDateTime stop = start.addSecs(100);
    measurement->setStartTime(start);
    measurement->setStopTime(stop);
    DrimKit athlete(0x77);
    athlete.setKitAttribute(DrimKit::ATTR_KIT_NAME, QStringLiteral("Dora"));
    athlete.setKitAttribute(DrimKit::ATTR_KIT_STATE, int(DrimKit::STATE_UPLOADED));
    Kit* copy = measurement->copyKitToMeasurement(&athlete);
    QVERIFY(copy);
    const quint64 kitId = copy->getID();
    const QList<QPair<quint32, QString>> old{
        { 1000, "Run Start" }, { 31000, "Split 1" }, { 61000, "Split 2" }, { 91000, "Run End" } };
    for (const auto& mark : old) {
        measurement->insertUserAnnotation(kitId, Track::USER_TAG_ONE, mark.first,
                                          { { "text", mark.second }, { "time", QStringLiteral("old") } });
    }
    measurement->saveToDisk();
    controller->addMeasurementOnHostToList(measurement);

    // Opened from the window's list of runs, as the operator does.
    const QString row = QStringLiteral("runRowArea_") + measurement->getMeasurementIDString();
    QTRY_VERIFY_WITH_TIMEOUT(visible(row), 20000);
    QVERIFY(gui->click(row));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("drimRunPage")), 20000);
    QObject* run = page();
    QTRY_VERIFY_WITH_TIMEOUT(run->property("isMeasurementFinished").toBool(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("annotationList"))->property("count").toInt(), 4, 20000);
    const QVariantList marks = measurement->getAnnotationsQml(hex(kitId), Track::USER_TAG_ONE);
    QCOMPARE(marks.size(), 4);
    QStringList texts;
    QStringList times;
    QList<quint32> samples;
    for (const QVariant& mark : marks) {
        texts << mark.toMap().value(QStringLiteral("text")).toString();
        times << mark.toMap().value(QStringLiteral("time")).toString();
        samples << mark.toMap().value(QStringLiteral("sampleNumber")).toUInt();
    }
    QCOMPARE(texts, QStringList({ "Start", "1", "2", "End" }));
    // Middle marks keep their times; the end shows the run time (start to stop of the run).
    QCOMPARE(times, QStringList({ "00:00.00", "old", "old", "01:40.00" }));
    QCOMPARE(samples, QList<quint32>({ 1000, 31000, 61000, 91000 }));
    // The missing run times come from the measurement's and are stored.
    QCOMPARE(measurement->getAttribute(QStringLiteral("2")).toDateTime(), start);
    QCOMPARE(measurement->getAttribute(QStringLiteral("3")).toDateTime(), stop);
    QCOMPARE(textOf(QStringLiteral("stopwatchText")), QStringLiteral("01:40.00"));
    QCOMPARE(run->property("title").toString(), QStringLiteral("Dora"));
    QVERIFY(visible(QStringLiteral("plotCustomButton")));
    // The picture once the page has slid in and its loading dialog has gone.
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QTRY_COMPARE(gui->item(QStringLiteral("drimRunPage"))->x(), 0.0);
    gui->screenshot(QStringLiteral("old-run"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::runPageFromTheWindowsRunsList()
{
    plugSensors();
    QVERIFY2(startDrimWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_COMPARE_WITH_TIMEOUT(contextObject("devOnlineModel")->property("Count").toInt(), 2, 30000);
    const QString athleteId = kits()->createKitQML(QStringLiteral("Emil"), hex(kLeft), hex(kRight));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("newRunButton")), 20000);
    QVERIFY(gui->click(QStringLiteral("newRunButton")));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("drimRunPage")), 20000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QObject* run = page();
    QTRY_COMPARE(run->property("kitID").toString(), athleteId);
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("initTile"))->property("hoverText").toString(),
                              QStringLiteral("Initialize"), 20000);
    QTRY_VERIFY(visible(QStringLiteral("leftFootDetails")));
    gui->screenshot(QStringLiteral("window-new-run"));

    // A foot's badge opens the window's athlete dialog for the athlete.
    QVERIFY(gui->click(QStringLiteral("leftFootBadgeArea")));
    QVERIFY(dialogOpen(QStringLiteral("athleteConfiguration"), true));
    QCOMPARE(gui->object(QStringLiteral("athleteConfiguration"))->property("currentKitID").toString(), athleteId);
    gui->screenshot(QStringLiteral("window-athlete-dialog"));
    QMetaObject::invokeMethod(gui->object(QStringLiteral("athleteConfiguration")), "close");
    QVERIFY(dialogOpen(QStringLiteral("athleteConfiguration"), false));
    QVERIFY(kits()->getKitByIdString(athleteId));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::footLostDuringSetupLeavesNoRun()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    SnackbarLog snackbar(gui->object(QStringLiteral("snackbar")));
    const auto startsTold = [&snackbar] {
        QStringList told = snackbar.texts();
        told.erase(std::remove_if(told.begin(), told.end(), [](const QString& text) {
                       return !text.endsWith(QLatin1String(" started"));
                   }),
                   told.end());
        return told;
    };
    // The left foot is lost while its tracks are set up.
    SimulatedSensor::Fault unplug;
    unplug.kind = SimulatedSensor::FaultKind::Unplug;
    unplug.command = "<AddTrack>";
    unplug.times = 1;
    sensors.at(0)->sensor.addFault(unplug);
    QVERIFY(clickTile(QStringLiteral("initTile")));
    QTRY_VERIFY(activeMeasurement());
    const quint64 failedId = activeMeasurement()->getMeasurementID();
    const QString failedFile = activeMeasurement()->getAbsoluteFileName();
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 60000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Sensors did not start"));
    gui->screenshot(QStringLiteral("foot-lost-in-setup"));

    // The run never started: it is gone, listed nowhere and stored nowhere, and the page is a
    // new run again; the foot that did start is stopped.
    QTRY_VERIFY(!activeMeasurement());
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0);
    QTRY_VERIFY(!QFile::exists(failedFile));
    QVERIFY(QDir(CorvenHelper::getDataPath()).entryList({ hex(failedId) + QLatin1Char('*') }).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!sensors.at(1)->sensor.isRecording(), 20000);
    QCOMPARE(page()->property("title").toString(), QStringLiteral("New Run"));
    QCOMPARE(gui->object(QStringLiteral("initTile"))->property("hoverText").toString(), QStringLiteral("Connect"));
    QMetaObject::invokeMethod(explanation, "close");
    QVERIFY(dialogOpen(QStringLiteral("dialogExplanation"), false));
    gui->screenshot(QStringLiteral("after-lost-setup"));
    // A run whose set-up failed was never told as started.
    QVERIFY2(startsTold().isEmpty(), qPrintable(startsTold().join(QLatin1Char('\n'))));

    // The foot is back: Initialize is offered again, and works.
    sensors.at(0)->sensor.clearFaults();
    QVERIFY(sensors.at(0)->pty.plug());
    SensorHost::listSensorPorts({ sensors.at(0)->pty.slavePath(), sensors.at(1)->pty.slavePath() });
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("initTile"))->property("hoverText").toString(),
                              QStringLiteral("Initialize"), 30000);
    QVERIFY(clickTile(QStringLiteral("initTile"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.isRecording() && sensors.at(1)->sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("initTile")), kCompletely, 20000);
    QVERIFY(activeMeasurement() && activeMeasurement()->getMeasurementID() != failedId);
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 1);
    // The run that did start is told, once.
    QTRY_COMPARE_WITH_TIMEOUT(startsTold(), QStringList{ QStringLiteral("Measurement Fay Run 1 started") }, 20000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    gui->screenshot(QStringLiteral("initialised-after-lost-setup"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::leavingThePageDuringFinalizeSaysSo()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = recordAndStop();
    QVERIFY(measurement);
    const quint64 id = measurement->getMeasurementID();
    // The pages' answers wait, so the page is left while both uploads run.
    SimulatedSensor::Fault hold;
    hold.kind = SimulatedSensor::FaultKind::Hold;
    hold.command = "<GetFlashPages>";
    for (auto& s : sensors)
        s->sensor.addFault(hold);
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    auto* uploads = qobject_cast<UploadController*>(contextObject("uploadController"));
    QVERIFY(uploads);
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.holdingReplies() && sensors.at(1)->sensor.holdingReplies()
                                 && uploads->runningUploads().size() == 2,
                             30000);
    // Esc puts the upload dialog away, then the back arrow leaves the page.
    QTest::keyClick(gui->mainWindow(), Qt::Key_Escape);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QVERIFY(gui->click(QStringLiteral("backButton")));

    // The window's task dialog tells which uploads stopped, and why.
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), true, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."), 10000);
    const QString content = gui->textOf(QStringLiteral("taskProgressContent"));
    for (quint64 serial : { kLeft, kRight }) {
        QVERIFY2(content.contains(QStringLiteral("Sensor %1: the run page was closed").arg(hex(serial))),
                 qPrintable(content));
    }
    gui->screenshot(QStringLiteral("left-during-finalize"));
    QVERIFY(uploads->runningUploads().isEmpty());
    QVERIFY(uploads->pendingMeasurements(kLeft).isEmpty() && uploads->pendingMeasurements(kRight).isEmpty());
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    Measurement* listed = controller->getMeasurementOnHostById(id);
    QVERIFY(listed && !listed->isDeviceUploaded(kLeft) && !listed->isDeviceUploaded(kRight));
    for (quint64 serial : { kLeft, kRight }) {
        gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: the run page was closed")
                       .arg(hex(id), hex(serial)));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// The left foot stays connected but answers no request for pages during Finalize: the task
// dialog names it from the first time-out of its page request on (its upload asks again), and
// Abort ends the uploads at once. The left foot's partial data go; the right foot's stay.
void tst_GuiDrimRun::silentFootNamedDuringFinalize()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = recordAndStop();
    QVERIFY(measurement);
    const quint64 id = measurement->getMeasurementID();
    SimulatedSensor::Fault silence;
    silence.kind = SimulatedSensor::FaultKind::Silence;
    silence.command = "<GetFlashPages>";
    sensors.at(0)->sensor.addFault(silence);
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    auto* uploads = qobject_cast<UploadController*>(contextObject("uploadController"));
    QVERIFY(uploads);
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));

    // Named before the first repeat of the request has gone unanswered too: the pages are
    // asked for again every 120 s, 36 s at the link scale of these tests. (A failed wait waits
    // twice as long again: within Qt Test's limit of 300 s per test function.)
    const int retryMs = 36000;
    const QString note = QStringLiteral("Sensor %1 is not answering; asking again").arg(hex(kLeft));
    QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressContent")).contains(note), retryMs + 40000);
    QVERIFY(sensors.at(0)->tokens().count("<GetFlashPages>") <= 2);
    QVERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Upload in Progress"));
    QVERIFY(!gui->textOf(QStringLiteral("taskProgressContent")).contains(hex(kRight)));
    // The silent foot has no check mark while it is named as not answering.
    QTRY_VERIFY(visible(QStringLiteral("leftFootTroubleIcon")));
    QCOMPARE(textOf(QStringLiteral("leftFootTrouble")), QStringLiteral("the sensor is not answering"));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kRight), 60000);
    QCOMPARE(uploads->runningUploads().keys(), QList<quint64>{kLeft});
    QVERIFY(visible(QStringLiteral("leftFootTroubleIcon")));
    QVERIFY(!visible(QStringLiteral("rightFootTroubleIcon")));
    gui->screenshot(QStringLiteral("left-foot-silent"));

    QCOMPARE(gui->textOf(QStringLiteral("dialogNegativeButton")), QStringLiteral("Abort"));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    // At once: nothing runs or waits any more.
    QVERIFY(uploads->runningUploads().isEmpty());
    QVERIFY(uploads->pendingMeasurements(kLeft).isEmpty() && uploads->pendingMeasurements(kRight).isEmpty());
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QTRY_COMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
    QVERIFY(!measurement->isDeviceUploaded(kLeft));
    QVERIFY(measurement->isDeviceUploaded(kRight));
    QVERIFY(!QFileInfo::exists(CorvenHelper::getDataPath() + hex(id) + QLatin1Char('/') + hex(kLeft)));
    QVERIFY(tileStatus(QStringLiteral("finaliseTile")) != kCompletely);
    gui->screenshot(QStringLiteral("aborted"));

    gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: cancelled").arg(hex(id), hex(kLeft)));
    QStringList problems = gui->problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [](const QString& p) { return p.contains(QLatin1String("drops unsaved samples")); }),
                   problems.end());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void tst_GuiDrimRun::processingWithAFootMissingNamesIt()
{
    gui->setSetting("ExpertMode", true);
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = recordAndStop();
    QVERIFY(measurement);
    const quint64 id = measurement->getMeasurementID();
    const QString runKit = page()->property("kitID").toString();
    // The left foot is lost during the upload.
    SimulatedSensor::Fault unplug;
    unplug.kind = SimulatedSensor::FaultKind::Unplug;
    unplug.command = "<GetFlashPages>";
    unplug.times = 1;
    sensors.at(0)->sensor.addFault(unplug);
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kRight), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed."), 30000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QVERIFY(!measurement->isDeviceUploaded(kLeft));
    QVERIFY(tileStatus(QStringLiteral("finaliseTile")) != kCompletely);
    const QStringList leftTracks = measurement->getTrackIDsForDevice(hex(kLeft));

    // Process anyway: the right foot is processed, the left named as missing.
    QVERIFY(gui->triggerAction(QStringLiteral("Process")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 60000);
    const QString text = explanation->property("explanationText").toString();
    QVERIFY2(text.contains(hex(kLeft)) && text.contains(QStringLiteral("left")), qPrintable(text));
    QVERIFY2(!text.contains(hex(kRight)), qPrintable(text));
    gui->screenshot(QStringLiteral("processed-without-left-foot"));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->hasDeviceTrack(runKit, Track::DSP_GROUND_CONTACT_TIME_RIGHT), 30000);
    QVERIFY(!measurement->getDeviceTrack(Helper::quint64FromHexString(runKit), Track::DSP_GROUND_CONTACT_TIME_LEFT));
    QCOMPARE(measurement->getTrackIDsForDevice(hex(kLeft)), leftTracks);
    QVERIFY(!visible(QStringLiteral("plotCustomButton")));

    const QString upload = QStringLiteral("Upload of measurement %1 from device %2 failed: ").arg(hex(id), hex(kLeft));
    gui->allow(upload + QStringLiteral("the sensor went offline"));
    gui->allow(QStringLiteral("Processing of measurement %1 is incomplete: No data of the left foot sensor %2 in this "
                              "run: only the other foot was processed.").arg(hex(id), hex(kLeft)));
    QStringList problems = gui->problems();
    // The partial data of the failed upload go.
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [](const QString& p) { return p.contains(QLatin1String("drops unsaved samples")); }),
                   problems.end());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void tst_GuiDrimRun::storedRunThatNeverStartedCanBeDeleted()
{
    QVERIFY2(startDrimWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    // Left by a program that ended during the set-up: the athlete's kit never recorded.
    Measurement* measurement = controller->generateMeasurementOnHost();
    measurement->setMeasurementType(CorvenHelper::DRIM);
    measurement->setLabel(QStringLiteral("Gil"));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    measurement->setStartTime(start);
    measurement->setStopTime(start);
    DrimKit athlete(0x78);
    athlete.setKitAttribute(DrimKit::ATTR_KIT_NAME, QStringLiteral("Gil"));
    athlete.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, hex(kLeft));
    athlete.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, hex(kRight));
    athlete.setKitAttribute(DrimKit::ATTR_KIT_STATE, int(DrimKit::STATE_CONFIGURED));
    QVERIFY(measurement->copyKitToMeasurement(&athlete));
    QVERIFY(measurement->saveToDiskImmediate());
    controller->addMeasurementOnHostToList(measurement);
    const QString id = measurement->getMeasurementIDString();
    const QString file = measurement->getAbsoluteFileName();

    const QString row = QStringLiteral("runRowArea_") + id;
    QTRY_VERIFY_WITH_TIMEOUT(visible(row), 20000);
    QVERIFY(gui->click(row));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("drimRunPage")), 20000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("unstartedRow")), 20000);
    QCOMPARE(textOf(QStringLiteral("unstartedLabel")), QStringLiteral("This run did not start. Delete it?"));
    QVERIFY(!tileActive(QStringLiteral("startTile")));
    QTRY_COMPARE(gui->item(QStringLiteral("drimRunPage"))->x(), 0.0);
    gui->screenshot(QStringLiteral("unstarted-run"));

    QVERIFY(gui->click(QStringLiteral("deleteUnstartedRunButton")));
    QTRY_VERIFY_WITH_TIMEOUT(!gui->item(QStringLiteral("drimRunPage")), 20000);
    QTRY_VERIFY(!gui->item(row));
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0);
    QVERIFY(!QFile::exists(file));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiDrimRun::runsListTellsHowFinalizeEnded_data()
{
    QTest::addColumn<bool>("leavePage");
    QTest::addColumn<QString>("status");
    QTest::newRow("a foot unplugged during Finalize") << false << "Upload failed";
    QTest::newRow("the run page left during Finalize") << true << "Upload stopped";
}

// A run whose Finalize ended without both feet is not listed like a finished one, and the
// list says the same after the program starts again.
void tst_GuiDrimRun::runsListTellsHowFinalizeEnded()
{
    QFETCH(bool, leavePage);
    QFETCH(QString, status);
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = recordAndStop();
    QVERIFY(measurement);
    const QString id = measurement->getMeasurementIDString();
    auto* uploads = qobject_cast<UploadController*>(contextObject("uploadController"));
    SimulatedSensor::Fault fault;
    fault.command = "<GetFlashPages>";
    if (leavePage) {
        // The pages' answers wait, so the page is left while both uploads run.
        fault.kind = SimulatedSensor::FaultKind::Hold;
        for (auto& s : sensors)
            s->sensor.addFault(fault);
    } else {
        fault.kind = SimulatedSensor::FaultKind::Unplug;
        fault.times = 1;
        sensors.at(0)->sensor.addFault(fault);
    }
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    if (leavePage) {
        QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.holdingReplies() && sensors.at(1)->sensor.holdingReplies()
                                     && uploads->runningUploads().size() == 2,
                                 30000);
        QTest::keyClick(gui->mainWindow(), Qt::Key_Escape);
        QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kRight), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed."), 30000);
        QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    }
    QVERIFY(gui->click(QStringLiteral("backButton")));
    const QString runTime = QStringLiteral("runTime_") + id;
    QTRY_VERIFY_WITH_TIMEOUT(visible(runTime), 20000);
    QTRY_COMPARE(textOf(runTime), status);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    gui->screenshot(QStringLiteral("runs-list"));

    // The record says it: so does the list of the program started again.
    SensorHost::listSensorPorts({});
    QVERIFY2(gui->restart(), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_VERIFY_WITH_TIMEOUT(visible(runTime), 20000);
    // The row shows before its record's status is read.
    QTRY_COMPARE_WITH_TIMEOUT(textOf(runTime), status, 20000);
    gui->screenshot(QStringLiteral("runs-list-after-restart"));

    for (quint64 serial : { kLeft, kRight }) {
        const QString upload = QStringLiteral("Upload of measurement %1 from device %2 failed: ").arg(id, hex(serial));
        gui->allow(upload + QStringLiteral("the run page was closed"));
        gui->allow(upload + QStringLiteral("the sensor went offline"));
    }
    QVERIFY2(problemsAfterRestart(*gui).isEmpty(), qPrintable(problemsAfterRestart(*gui)));
}

// The program ends while the sensors are being set up: the run never started, and the list
// says so; its delete confirmation names the run as well as the athlete.
void tst_GuiDrimRun::runThatNeverStartedIsListedSo()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    SimulatedSensor::Fault hold;
    hold.kind = SimulatedSensor::FaultKind::Hold;
    hold.command = "<SetFeatures>";
    for (auto& s : sensors)
        s->sensor.addFault(hold);
    QVERIFY(clickTile(QStringLiteral("initTile")));
    QTRY_VERIFY(activeMeasurement());
    const QString id = activeMeasurement()->getMeasurementIDString();
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.holdingReplies() && sensors.at(1)->sensor.holdingReplies(), 30000);

    SensorHost::listSensorPorts({});
    QVERIFY2(gui->restart(), qPrintable(gui->failure() + problemsText(*gui)));
    const QString runTime = QStringLiteral("runTime_") + id;
    QTRY_VERIFY_WITH_TIMEOUT(visible(runTime), 20000);
    QCOMPARE(textOf(runTime), QStringLiteral("Not started"));
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    gui->screenshot(QStringLiteral("never-started"));

    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    Measurement* run = controller->getMeasurementOnHostById(Helper::quint64FromHexString(id));
    QVERIFY(run);
    const QString file = run->getAbsoluteFileName();
    const QDateTime start = run->getStartTime();
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString when = start.date().toString(helper->getDateFormat()) + QLatin1Char(' ')
                         + start.time().toString(helper->getTimeFormat());
    QVERIFY(gui->click(QStringLiteral("runDelete_") + id));
    QVERIFY(dialogOpen(QStringLiteral("deleteRunDialog"), true));
    QCOMPARE(textOf(QStringLiteral("deleteRunLabel")), QStringLiteral("Fay"));
    QCOMPARE(textOf(QStringLiteral("deleteRunWhen")), when);
    gui->screenshot(QStringLiteral("delete-confirmation"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(dialogOpen(QStringLiteral("deleteRunDialog"), false));
    QTRY_VERIFY(!gui->item(runTime));
    QVERIFY(!QFile::exists(file));
    QVERIFY2(problemsAfterRestart(*gui).isEmpty(), qPrintable(problemsAfterRestart(*gui)));
}

// A foot's recording is lost after a Finalize that stored only the other foot: Finalize again
// says so at once and reads nothing again.
void tst_GuiDrimRun::finalizeAgainTellsOfALostRecordingFirst()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = recordAndStop();
    QVERIFY(measurement);
    const QString id = measurement->getMeasurementIDString();
    SimulatedSensor::Fault unplug;
    unplug.kind = SimulatedSensor::FaultKind::Unplug;
    unplug.command = "<GetFlashPages>";
    unplug.times = 1;
    sensors.at(1)->sensor.addFault(unplug);
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kLeft), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed."), 30000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));

    // The right foot comes back without its recording.
    SimulatedSensor& right = sensors.at(1)->sensor;
    right.clearFaults();
    right.flash().eraseAll();
    right.recorder().afterErase();
    QVERIFY(sensors.at(1)->pty.plug());
    SensorHost::listSensorPorts({ sensors.at(0)->pty.slavePath(), sensors.at(1)->pty.slavePath() });
    const auto pageRequests = [this] { return sensors.at(0)->tokens().count("<GetFlashPages>"); };
    const int leftRead = pageRequests();
    QVERIFY(leftRead > 0);

    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), true));
    QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."), 30000);
    const QString content = gui->textOf(QStringLiteral("taskProgressContent"));
    QVERIFY2(content.contains(QStringLiteral("Sensor %1: the sensor no longer holds measurement %2").arg(hex(kRight), id)),
             qPrintable(content));
    gui->screenshot(QStringLiteral("lost-recording"));
    // The stored foot was not read again and stays stored.
    QCOMPARE(pageRequests(), leftRead);
    QVERIFY(measurement->isDeviceUploaded(kLeft));
    QVERIFY(!measurement->isDeviceUploaded(kRight));

    const QString upload = QStringLiteral("Upload of measurement %1 from device %2 failed: ").arg(id, hex(kRight));
    gui->allow(upload + QStringLiteral("the sensor went offline"));
    gui->allow(upload + QStringLiteral("the sensor no longer holds measurement %1").arg(id));
    QStringList problems = gui->problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [](const QString& p) { return p.contains(QLatin1String("drops unsaved samples")); }),
                   problems.end());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void tst_GuiDrimRun::finalizeClickedWhileStopFinishes_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("Stop finishes: the upload follows") << false;
    QTest::newRow("a foot is lost during Stop: Finalize is refused in words") << true;
}

// Finalize clicked while Stop is still finishing (the left foot's answers held back) is not
// dropped: the task dialog says it waits for Stop, and the upload runs once Stop has finished;
// a Stop that cannot finish is told as such.
void tst_GuiDrimRun::finalizeClickedWhileStopFinishes()
{
    QFETCH(bool, unplug);
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(clickTile(QStringLiteral("initTile")));
    Measurement* measurement = activeMeasurement();
    QVERIFY(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.isRecording() && sensors.at(1)->sensor.isRecording(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("initTile")), kCompletely, 30000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QVERIFY(clickTile(QStringLiteral("startTile")));
    runSamples(1500);
    QVERIFY(clickTile(QStringLiteral("endTile")));
    runSamples(1500);

    // The left foot's answers from its first feature command on wait: Stop is held midway.
    SimulatedSensor::Fault hold;
    hold.kind = SimulatedSensor::FaultKind::Hold;
    hold.command = "<SetFeature>";
    hold.times = 1;
    sensors.at(0)->sensor.addFault(hold);
    QVERIFY(clickTile(QStringLiteral("stopTile")));
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->sensor.holdingReplies(), 30000);
    QCOMPARE(tileStatus(QStringLiteral("stopTile")), kNone);
    QVERIFY(!tileActive(QStringLiteral("finaliseTile")));

    QVERIFY(gui->click(QStringLiteral("finaliseTile")));
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), true, 10000));
    QCOMPARE(gui->object(QStringLiteral("dialogIO"))->property("title").toString(), QStringLiteral("Finalize"));
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressContent")),
             QStringLiteral("Stop is still finishing. The upload starts once both sensors have stopped."));
    QCOMPARE(gui->textOf(QStringLiteral("dialogNegativeButton")), QStringLiteral("Abort"));
    gui->screenshot(QStringLiteral("finalize-waits-for-stop"));

    if (unplug) {
        sensors.at(0)->sensor.clearFaults();
        sensors.at(0)->sensor.unplug();
        QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
        QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 30000);
        QCOMPARE(explanation->property("title").toString(), QStringLiteral("Finalize not started"));
        QCOMPARE(explanation->property("explanationText").toString(),
                 QStringLiteral("Stop did not finish, so nothing was uploaded. Please check both sensors are powered "
                                "on and stop again."));
        QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
        gui->screenshot(QStringLiteral("finalize-refused"));
        QVERIFY(!measurement->isDeviceUploaded(kLeft) && !measurement->isDeviceUploaded(kRight));
        QVERIFY(tileStatus(QStringLiteral("finaliseTile")) != kCompletely);
    } else {
        sensors.at(0)->sensor.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kLeft) && measurement->isDeviceUploaded(kRight), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("finaliseTile")), kCompletely, 30000);
        QVERIFY(!sensors.at(0)->sensor.isRecording() && !sensors.at(1)->sensor.isRecording());
        // The processing that follows ends before the program does.
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("plotCustomButton")), 60000);
        QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false, 30000));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// The left foot is unplugged during Finalize while the right foot's upload is held midway: the
// task dialog names the left foot and why at once, before the right foot's upload ends, and the
// left foot's check mark goes; the right one keeps its own.
void tst_GuiDrimRun::footUnpluggedDuringFinalizeToldAtOnce()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = recordAndStop();
    QVERIFY(measurement);
    const QString id = measurement->getMeasurementIDString();
    SimulatedSensor::Fault unplug;
    unplug.kind = SimulatedSensor::FaultKind::Unplug;
    unplug.command = "<GetFlashPages>";
    unplug.times = 1;
    sensors.at(0)->sensor.addFault(unplug);
    SimulatedSensor::Fault hold;
    hold.kind = SimulatedSensor::FaultKind::Hold;
    hold.command = "<GetFlashPages>";
    hold.times = 1;
    sensors.at(1)->sensor.addFault(hold);
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(sensors.at(1)->sensor.holdingReplies(), 30000);

    const QString told = QStringLiteral("Upload failed for sensor %1: the sensor went offline").arg(hex(kLeft));
    QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressContent")).contains(told), 30000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), true));
    // The right foot's upload is still held: told before it ends.
    QVERIFY(sensors.at(1)->sensor.holdingReplies());
    QVERIFY(!measurement->isDeviceUploaded(kRight));
    QTRY_VERIFY(visible(QStringLiteral("leftFootTroubleIcon")));
    QCOMPARE(textOf(QStringLiteral("leftFootTrouble")), QStringLiteral("the sensor went offline"));
    QVERIFY(!visible(QStringLiteral("rightFootTroubleIcon")));
    gui->screenshot(QStringLiteral("left-foot-unplugged"));

    // Still told while the right foot's pages arrive, until the run's end says it all.
    sensors.at(1)->sensor.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kRight), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."), 30000);
    QVERIFY(gui->textOf(QStringLiteral("taskProgressContent")).contains(hex(kLeft)));
    QVERIFY(visible(QStringLiteral("leftFootTroubleIcon")));
    QVERIFY(!visible(QStringLiteral("rightFootTroubleIcon")));
    gui->screenshot(QStringLiteral("after-finalize"));

    gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: the sensor went offline").arg(id, hex(kLeft)));
    QStringList problems = gui->problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [](const QString& p) { return p.contains(QLatin1String("drops unsaved samples")); }),
                   problems.end());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// The program ends while a finalized run shows "Processing..." (its run waits for the run's
// data, which an export reads): the next start lists the run as not processed and its page
// says so; the page opened by a click processes it through the queue, which waits while the
// run's data are in use, and the start after that reads the results back.
void tst_GuiDrimRun::runCutByAProgramEndIsProcessedWhenOpened()
{
    QVERIFY2(openNewRunInWindow(), qPrintable(gui->failure() + problemsText(*gui)));
    QPointer<Measurement> measurement = recordAndStop();
    QVERIFY(measurement);
    const QString id = measurement->getMeasurementIDString();
    const QString runKit = page()->property("kitID").toString();
    const quint64 kitKey = Helper::quint64FromHexString(runKit);
    measurement->beginTrackDataUse(kitKey);
    QVERIFY(clickTile(QStringLiteral("finaliseTile"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->isDeviceUploaded(kLeft) && measurement->isDeviceUploaded(kRight), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("dialogIO"))->property("title").toString(),
                              QStringLiteral("Processing..."), 30000);
    QVERIFY(!measurement->isHeldFor(HoldPurpose::Processing));
    gui->screenshot(QStringLiteral("processing-when-the-program-ends"));

    // The program ends; the export's end goes with it.
    SensorHost::listSensorPorts({});
    QVERIFY2(gui->restart([&measurement, kitKey] {
                 if (measurement)
                     measurement->endTrackDataUse(kitKey);
             }),
             qPrintable(gui->failure() + problemsText(*gui)));
    const QString runTime = QStringLiteral("runTime_") + id;
    QTRY_VERIFY_WITH_TIMEOUT(visible(runTime), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(runTime), QStringLiteral("Not processed"), 20000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    gui->screenshot(QStringLiteral("runs-list-not-processed"));

    // Its results are read when the page opens: the processing waits.
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    Measurement* run = controller->getMeasurementOnHostById(Helper::quint64FromHexString(id));
    QVERIFY(run);
    run->beginTrackDataUse(kitKey);
    auto endUse = qScopeGuard([run, kitKey] { run->endTrackDataUse(kitKey); });
    QVERIFY(gui->click(QStringLiteral("runRowArea_") + id));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("drimRunPage")) && activeMeasurement() == run, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("processingDueLabel")), 20000);
    QCOMPARE(textOf(QStringLiteral("processingDueLabel")), QStringLiteral("This run is not processed yet."));
    QVERIFY(visible(QStringLiteral("processDueRunButton")));
    QVERIFY(!run->isHeldFor(HoldPurpose::Processing));
    QTRY_VERIFY(dialogOpen(QStringLiteral("dialogIO"), true));
    gui->screenshot(QStringLiteral("run-page-not-processed"));

    QSignalSpy finished(contextObject("processorController"), SIGNAL(allProcessingsFinished()));
    endUse.dismiss();
    run->endTrackDataUse(kitKey);
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("plotCustomButton")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("processingDueRow")), 30000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false, 30000));
    QCOMPARE(finished.count(), 1);
    QTRY_VERIFY(visible(QStringLiteral("gctChart")));
    gui->screenshot(QStringLiteral("run-page-processed"));

    // The next start reads it as processed: listed with its run time, opened with its plot and
    // nothing processed again.
    QVERIFY2(gui->restart(), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_VERIFY_WITH_TIMEOUT(visible(runTime), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(textOf(runTime).contains(QLatin1Char(':')), 20000);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    QSignalSpy again(contextObject("processorController"), SIGNAL(allProcessingsFinished()));
    QVERIFY(gui->click(QStringLiteral("runRowArea_") + id));
    QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("plotCustomButton")), 60000);
    QTRY_VERIFY(visible(QStringLiteral("gctChart")));
    QVERIFY(!visible(QStringLiteral("processingDueRow")));
    auto* runKits = qobject_cast<KitModel*>(contextObject("kitInMeasurementModel"));
    Kit* kit = runKits->getKitByIdString(runKit);
    QVERIFY(kit);
    QVERIFY(kit->isProcessed(ProcessorController::KDrimProcessor));
    QCOMPARE(kit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt(), int(DrimKit::STATE_PROCESSED));
    Measurement* reread = activeMeasurement();
    QVERIFY(reread);
    QTRY_VERIFY_WITH_TIMEOUT(reread->hasDeviceTrack(runKit, Track::DSP_SPLIT_BASED_AVERAGES), 20000);
    QCOMPARE(again.count(), 0);
    QVERIFY(dialogOpen(QStringLiteral("dialogIO"), false));
    gui->screenshot(QStringLiteral("processed-after-restart"));
    QVERIFY2(problemsAfterRestart(*gui).isEmpty(), qPrintable(problemsAfterRestart(*gui)));
}

QTEST_MAIN(tst_GuiDrimRun)
#include "tst_gui_drimrun.moc"
