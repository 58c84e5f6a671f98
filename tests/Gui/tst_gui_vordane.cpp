/*
 * Starts the VORDANE edition of the program through a GuiHarness, finds QML items and objects by
 * objectName, and checks what the window shows and does. The window is checked with expert mode
 * and cloud sync on or off, along with the settings dialog writing values, the current-state page,
 * and the live page plotting and exporting a measurement saved to disk before start. init writes
 * the settings each start reads, every test calls startVordane before touching the window, and
 * cleanup destroys the harness so the next test gets a fresh program. Most tests end by requiring
 * the harness's problem list to be empty.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "GuiHarness.h"

#include <QDirIterator>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {
// Joins the collected problems one per line so a failing check prints all of them in its message.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

QString textOf(const GuiHarness& gui, const QString& name)
{
    QQuickItem* item = gui.item(name);
    // A missing item yields a text naming it rather than an empty string, so a failed comparison
    // shows which objectName was not found.
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

QStringList exportedFiles()
{
    QStringList files;
    // Collects every .csv at any depth below the export path; tests only compare emptiness, so any
    // csv file there counts as an export.
    QDirIterator it(CorvenHelper::getExportPath(), { QStringLiteral("*.csv") }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Id under which storeShirtMeasurement saves the measurement and under which the live-page test
// scans and looks it up; both must use the same value.
const quint64 kMeasurementId = 0xc0de;
// Samples per track; the live-page test expects exactly this many points on every plotted line.
const quint32 kSamples = 200;

// A shirt recording as the live stream stores it: the host device's motion and ECG tracks.
void storeShirtMeasurement()
{
    // The storage directories must exist before the measurement is saved.
    CorvenHelper::getInstance()->assureAllDirectoriesExist();
    const quint64 serial = CorvenHelper::getMobileDeviceSerial();
    Measurement m(nullptr, kMeasurementId);
    m.setLabel(QStringLiteral("Shirt"));
    // Start a minute before now and stop now, so the recording has a positive duration.
    m.setStartTime(QDateTime::currentDateTime().addSecs(-60));
    m.setStopTime(QDateTime::currentDateTime());
    m.setSamplingRate(100);
    m.setMeasurementType(CorvenHelper::VORDANE);
    m.addDeviceToMeasurement(serial);
    // Three motion and three ECG tracks; the live-page test expects three lines in each of its two
    // plots.
    const QList<Track::TrackIDs> tracks { Track::MOBILE_ACC_X, Track::MOBILE_ACC_Y, Track::MOBILE_ACC_Z,
                                          Track::CC_ECG_CHANNEL_1, Track::CC_ECG_CHANNEL_2, Track::CC_ECG_CHANNEL_3 };
    for (int t = 0; t < tracks.size(); ++t) {
        Track* track = m.AddTrackFromID(serial, quint16(tracks.at(t)), 0);
        QVERIFY(track);
        for (quint32 n = 0; n < kSamples; ++n)
            track->addScalarSample(n, double((n + 7 * t) % 20) - 10.0);
    }
    // The measurement and the device's track list are written to disk before the in-memory data is
    // released; the running program later loads it from disk.
    QVERIFY(m.saveToDiskImmediate());
    m.saveSingleTrackList(serial);
    m.unloadAllData();
}
} // namespace

// The cardio edition's window in the real program under Xvfb: sections by expert mode, actions,
// the live page, the current-state page and the edition's settings block.
class tst_GuiVordane : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowOpensClean_data();
    void windowOpensClean();
    void expertModeSwitchedOnTakesEffect();
    void currentStatePageShowsMapAndGauge();
    void actionsWithoutShirtReachNothing();
    void livePageStartsStopsAndExports();
    void settingsFieldsWrittenAsTyped_data();
    void settingsFieldsWrittenAsTyped();

private:
    bool startVordane();
    // A missing item counts as not shown, so checks for hidden items also pass when the item does
    // not exist.
    bool shown(const QString& name) const
    {
        QQuickItem* found = gui->item(name);
        return found && found->isVisible();
    }

    // Created in init and destroyed in cleanup, so each test drives its own program instance with
    // its own settings.
    std::unique_ptr<GuiHarness> gui;
};

void tst_GuiVordane::init()
{
    gui = std::make_unique<GuiHarness>();
    // Defaults written before any start; individual tests override ExpertMode and
    // CloudSync/Enabled before calling startVordane.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    gui->setSetting("CloudSync/Enabled", "false");
}

void tst_GuiVordane::cleanup()
{
    gui.reset();
}

bool tst_GuiVordane::startVordane()
{
    // A successful start is not enough: the test then waits up to 20 s for the live page to become
    // visible, in whichever layout expert mode selects.
    if (!gui->start(CorvenHelper::VORDANE))
        return false;
    return QTest::qWaitFor([this] { return shown(QStringLiteral("cardioLivePage")); }, 20000);
}

void tst_GuiVordane::windowOpensClean_data()
{
    // Rows pair the two settings with the section titles expected; only expert mode lists
    // sections, and the cloud row checks the action buttons' layout.
    QTest::addColumn<bool>("expert");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QStringList>("sections");
    QTest::newRow("operator") << false << false << QStringList();
    QTest::newRow("expert") << true << false << QStringList { "Measurement", "CurrentState" };
    QTest::newRow("cloud on, offline") << false << true << QStringList();
}

void tst_GuiVordane::windowOpensClean()
{
    QFETCH(bool, expert);
    QFETCH(bool, cloud);
    QFETCH(QStringList, sections);
    // Written before start because the window reads both settings when it starts.
    gui->setSetting("ExpertMode", expert ? "true" : "false");
    gui->setSetting("CloudSync/Enabled", cloud ? "true" : "false");
    // The failure message combines the harness's own failure text with any collected problems.
    QVERIFY2(startVordane(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    QCOMPARE(window->title(), QString());
    QCOMPARE(window->property("expertMode").toBool(), expert);
    QCOMPARE(window->property("useCloud").toBool(), cloud);
    QCOMPARE(window->property("sectionTitles").toStringList(), sections);
    // Each tab is visible exactly when its section is listed, so in the non-expert rows both tabs
    // are hidden.
    for (const QString& section : { QStringLiteral("Measurement"), QStringLiteral("CurrentState") })
        QCOMPARE(shown(QStringLiteral("tab_") + section), sections.contains(section));
    // The live page sits on the window without expert mode, else in the first tab.
    QCOMPARE(shown(QStringLiteral("operatorPage")), !expert);
    QVERIFY(gui->item(QStringLiteral("editionBanner")));
    QCOMPARE(textOf(*gui, QStringLiteral("noShirtLabel")), QStringLiteral("No cardio shirt connected."));
    // Five buttons at most: with the cloud's action the last two go to the overflow menu.
    for (const char* action : { "Start", "Stop", "Export" })
        QVERIFY2(shown(QStringLiteral("action_") + QLatin1String(action)), action);
    // Without the cloud, Session and Settings are plain buttons, and the overflow button and
    // Synchronization are hidden.
    for (const char* action : { "Session", "Settings" })
        QCOMPARE(shown(QStringLiteral("action_") + QLatin1String(action)), !cloud);
    QCOMPARE(shown(QStringLiteral("overflowButton")), cloud);
    QCOMPARE(shown(QStringLiteral("action_Synchronization")), cloud);
    if (cloud)
        QVERIFY(!gui->item(QStringLiteral("action_Synchronization"))->isEnabled());
    // The window holds no task progress dialog and shows no splash screen.
    QVERIFY(!gui->object(QStringLiteral("dialogIO")));
    QVERIFY(!gui->object(QStringLiteral("splashScreen")));
    gui->screenshot(QStringLiteral("main"));
    // Any warning collected during the whole run fails the row.
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVordane::expertModeSwitchedOnTakesEffect()
{
    gui->setSetting("ExpertMode", "false");
    QVERIFY2(startVordane(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    // ExpertMode starts as false, so the switch is expected to show unchecked when the dialog
    // opens.
    QVERIFY(gui->click(QStringLiteral("action_Settings")));
    QObject* settings = gui->object(QStringLiteral("dialogSettings"));
    QTRY_VERIFY(settings->property("opened").toBool());
    QQuickItem* expertSwitch = gui->item(QStringLiteral("expertModeSwitch"));
    QVERIFY(expertSwitch);
    QVERIFY(!expertSwitch->property("checked").toBool());
    gui->screenshot(QStringLiteral("settings"));
    QVERIFY(gui->click(QStringLiteral("expertModeSwitch")));
    // The setting is written as soon as the switch is clicked, before the dialog is confirmed.
    QTRY_COMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("ExpertMode")).toString(), QStringLiteral("true"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!settings->property("visible").toBool());

    // Until the next start only the live page comes as a section.
    QTRY_COMPARE(window->property("sectionTitles").toStringList(), QStringList { "Measurement" });
    QTRY_VERIFY(shown(QStringLiteral("tab_Measurement")));
    QVERIFY(!shown(QStringLiteral("tab_CurrentState")));
    QTRY_VERIFY(!shown(QStringLiteral("operatorPage")));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("cardioLivePage")), 20000);
    gui->screenshot(QStringLiteral("switched on"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));

    // The restart keeps the stored settings, so ExpertMode is now true from the start and both
    // sections appear.
    QVERIFY2(gui->restart(), qPrintable(gui->failure()));
    QTRY_COMPARE(gui->mainWindow()->property("sectionTitles").toStringList(),
                 (QStringList { "Measurement", "CurrentState" }));
    QTRY_VERIFY(shown(QStringLiteral("tab_CurrentState")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVordane::currentStatePageShowsMapAndGauge()
{
    gui->setSetting("ExpertMode", "true");
    QVERIFY2(startVordane(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(gui->click(QStringLiteral("tab_CurrentState")));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("currentStatePage")), 20000);
    QQuickItem* map = gui->item(QStringLiteral("currentStateMap"));
    QVERIFY(map);
    // The map is expected to open at zoom level 14.
    QCOMPARE(map->property("zoomLevel").toReal(), 14.0);
    // Drawn from its own items only: no tile server is named anywhere.
    QObject* plugin = map->property("plugin").value<QObject*>();
    QVERIFY(plugin);
    QCOMPARE(plugin->property("name").toString(), QStringLiteral("itemsoverlay"));
    QVERIFY(gui->item(QStringLiteral("currentStateGauge")));
    // Before any position fix the page shows this placeholder text.
    QCOMPARE(textOf(*gui, QStringLiteral("positionText")), QStringLiteral("No position yet."));
    gui->screenshot(QStringLiteral("current state"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVordane::actionsWithoutShirtReachNothing()
{
    QVERIFY2(startVordane(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* page = gui->item(QStringLiteral("cardioLivePage"));
    // Start, Stop, Export and Start again are clicked with no shirt; each click must reach its
    // button, but none may have any effect.
    for (const char* action : { "action_Start", "action_Stop", "action_Export", "action_Start" })
        QVERIFY2(gui->click(QLatin1String(action)), action);
    // Lets queued reactions to the clicks run before the state is checked.
    QCoreApplication::processEvents();
    QVERIFY(!page->property("running").toBool());
    QVERIFY(exportedFiles().isEmpty());
    QVERIFY(shown(QStringLiteral("noShirtLabel")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVordane::livePageStartsStopsAndExports()
{
    // Runs before the program starts, so the measurement is already on disk when the window comes
    // up.
    gui->beforeStart([] { storeShirtMeasurement(); });
    QVERIFY2(startVordane(), qPrintable(gui->failure() + problemsText(*gui)));
    // The controller is taken from the QML root context property "measurementController" and must
    // be a MeasurementController.
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    QVERIFY(controller);
    // The edition does not scan stored measurements; the test hands one to the page as the
    // shirt's object would.
    controller->scanMeasurement(kMeasurementId);
    Measurement* measurement = controller->getMeasurementOnHostById(kMeasurementId);
    QVERIFY(measurement);
    QSignalSpy loaded(measurement, &Measurement::loadedMeasurementDataFromDisk);
    QObject* page = gui->item(QStringLiteral("cardioLivePage"));
    page->setProperty("measurementObj", QVariant::fromValue<QObject*>(measurement));
    // The signal may already have fired during setProperty, so a recorded emission counts as well
    // as one arriving within 20 s.
    QVERIFY(loaded.count() > 0 || loaded.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("ecgPlot")), 20000);
    QVERIFY(shown(QStringLiteral("gForcePlot")));
    QVERIFY(!shown(QStringLiteral("noShirtLabel")));
    QObject* plotter = gui->object(QStringLiteral("plotterController"));
    QVERIFY(plotter);
    QCOMPARE(plotter->property("deviceSerial").toString(), CorvenHelper::getMobileDeviceSerialString());
    // Two plotters, one for the g-force plot and one for the ECG plot.
    QCOMPARE(plotter->property("plotters").toList().size(), 2);
    QCOMPARE(plotter->property("detailRangeLength").toInt(), 1000);
    // The sample counts are read only after the plotter stops waiting for data.
    QTRY_VERIFY_WITH_TIMEOUT(!plotter->property("__waitingForData").toBool(), 20000);
    // Both plots are filled from the stored tracks: every line holds the stored samples.
    for (const QString& plot : { QStringLiteral("gForcePlot"), QStringLiteral("ecgPlot") }) {
        QObject* chart = gui->item(plot)->findChild<QObject*>(QStringLiteral("multiLineChart"));
        QVERIFY(chart);
        // The points of each track's line (the chart's other series mark annotations).
        QQmlExpression lines(qmlContext(chart), chart, QStringLiteral(
            "(function() { var n = []; for (var i = 0; i < count; ++i)"
            " if (series(i).name === 'line') n.push(series(i).count); return n })()"));
        // Each plot holds three lines, and every line must reach kSamples (200) points.
        QTRY_COMPARE_WITH_TIMEOUT(lines.evaluate().toList().size(), 3, 20000);
        for (int line = 0; line < 3; ++line)
            QTRY_COMPARE_WITH_TIMEOUT(lines.evaluate().toList().at(line).toInt(), int(kSamples), 20000);
    }
    gui->screenshot(QStringLiteral("live page"));

    // Export writes the measurement's files.
    QVERIFY(exportedFiles().isEmpty());
    QVERIFY(gui->click(QStringLiteral("action_Export")));
    QTRY_VERIFY_WITH_TIMEOUT(!exportedFiles().isEmpty(), 20000);

    // Start once, a second start changes nothing; stop likewise.
    QVERIFY(gui->click(QStringLiteral("action_Start")));
    QTRY_VERIFY(page->property("running").toBool());
    QVERIFY(plotter->property("liveMode").toBool());
    QVERIFY(gui->click(QStringLiteral("action_Start")));
    QVERIFY(page->property("running").toBool());
    QVERIFY(plotter->property("liveMode").toBool());
    QVERIFY(gui->click(QStringLiteral("action_Stop")));
    QTRY_VERIFY(!page->property("running").toBool());
    QVERIFY(!plotter->property("liveMode").toBool());
    QVERIFY(gui->click(QStringLiteral("action_Stop")));
    QVERIFY(!page->property("running").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Each row names the input's objectName, the settings key it writes, and the text typed into it.
void tst_GuiVordane::settingsFieldsWrittenAsTyped_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::newRow("shirt") << "cardioShirtField" << "Cardio/deviceAddress" << "11:22:33:44:55:66";
    QTest::newRow("heart-rate sensor") << "hrSensorField" << "LocalSensors/HrMac" << "aa:bb:cc:dd:ee:ff";
    QTest::newRow("MQTT rate") << "mqttRateField" << "Network/MQTTrate" << "250";
}

void tst_GuiVordane::settingsFieldsWrittenAsTyped()
{
    QFETCH(QString, field);
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QVERIFY2(startVordane(), qPrintable(gui->failure() + problemsText(*gui)));
    // The stored value is read before the dialog opens, to show that opening it writes nothing.
    const QString before = CorvenHelper::getInstance()->getSetting(key).toString();
    QVERIFY(gui->click(QStringLiteral("action_Settings")));
    QObject* settings = gui->object(QStringLiteral("dialogSettings"));
    QTRY_VERIFY(settings->property("opened").toBool());
    QQuickItem* input = gui->item(field);
    QVERIFY(input);
    // Opening shows the stored value and writes nothing.
    QCOMPARE(input->property("text").toString(), before);
    QCOMPARE(CorvenHelper::getInstance()->getSetting(key).toString(), before);
    // The operator selects the old text and types over it.
    QVERIFY(gui->click(field));
    // Ctrl+A selects the existing text so the typed characters replace it.
    QTest::keyClick(gui->mainWindow(), Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : typed)
        QTest::keyClick(gui->mainWindow(), c.toLatin1());
    // Written with every change, while the dialog is still open.
    QTRY_COMPARE(CorvenHelper::getInstance()->getSetting(key).toString(), typed);
    // The value was stored without the dialog being confirmed or closed.
    QVERIFY(settings->property("visible").toBool());
    gui->screenshot(QStringLiteral("typed"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

QTEST_MAIN(tst_GuiVordane)
#include "tst_gui_vordane.moc"
