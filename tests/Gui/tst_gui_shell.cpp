/*
 * Drives the shared QML shell pieces through a real engine started by GuiHarness, with
 * ShellHost.qml as the window around them, and checks scripts, dialogs, sessions, exports, device
 * rows and measurement rows by clicks, typed text and property writes. init() gives each test a
 * fresh harness, startHost() starts it, and every test ends by requiring that the harness gathered
 * no problems. Session tests share profilesFolder(), prepareSessions() (which must run before
 * startHost()), chooseSessionRow() and clickAt(). A read-only mount made by a test is kept in
 * mounted, so cleanup() releases it before the harness goes.
 */
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "DefaultSettings.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementHandle.h"
#include "NotificationHub.h"
#include "Datalayer/Track.h"
#include "GuiHarness.h"
#include "PrivateMounts.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QAbstractItemModel>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {
// Before any thread starts: the read-only mounts of this test stay in its own namespace.
const QString g_mountProblem = PrivateMounts::enter();
// The QML file created by startHost() after the harness has started; tests read and write
// properties such as activeMeasurement, useCloud and language on the window it makes.
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/ShellHost.qml"));
// One device serial shared by every measurement the tests build by hand; the sprint in
// measurementRowsShowStoredMeasurements also uses the serial after it to get a second device.
constexpr quint64 kSerial = 0xabc;

// Joins the harness's collected problems one per line, for the failure messages that follow a
// start or end a test.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// Calls a QML function by name through the meta-object system and hands back its return value.
// Only the first four arguments are passed: later ones are dropped. Unused slots stay default
// QGenericArgument values, which invokeMethod treats as absent, so a one-argument call reaches a
// one-parameter function. If the call fails, result stays an invalid QVariant, and the callers'
// toString() or toDateTime() then give an empty value, which makes the comparison fail.
QVariant callJs(QObject* object, const char* function, const QVariantList& args)
{
    QVariant result;
    // Each present argument is wrapped as a QVariant, as QML functions called this way take their
    // parameters.
    QGenericArgument a[4];
    for (int i = 0; i < args.size() && i < 4; ++i)
        a[i] = Q_ARG(QVariant, args.at(i));
    QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]);
    return result;
}

// Lists every file at any depth below root as a path relative to root, so exports in subfolders
// count too and the result can be joined back onto root.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // Sorted so that first() names the same file on every run, whatever order the directory
    // iterator yields.
    files.sort();
    return files;
}
} // namespace

// The shared shell pieces (scripts, lists, common and measurement dialogs) in the real
// engine, around a stand-in edition window that provides the names a main window provides.
class tst_GuiShell : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() before each test function, and once per data row for data-driven ones,
    // and cleanup() after, so no harness, window or mount carries over between cases.
    void init();
    void cleanup();
    void dialogOpensAndCloses_data();
    void dialogOpensAndCloses();
    void scripts();
    void settingsDialogStoresWhatItShows();
    void sessionCreateSwitchDelete();
    void sessionDeleteKeepsForeignFolder();
    void sessionChangeWaitsForRunningWork();
    void sessionTakenElsewhereWhileLeavingIsLeftAlone();
    void sessionWaitCannotBeDismissed_data();
    void sessionWaitCannotBeDismissed();
    void sessionDeleteKeepsSessionInUseChosen_data();
    void sessionDeleteKeepsSessionInUseChosen();
    void sessionDeleteWholeOrRefused_data();
    void sessionDeleteWholeOrRefused();
    void sessionInsideAnotherRefused_data();
    void sessionInsideAnotherRefused();
    void sessionCreatedInAFreshHome();
    void exportWritesFiles();
    void exportNoneExportsNothing();
    void exportWithoutFileKindAsksForOne();
    void emptyListsExplainThemselves();
    void workflowTileClicks_data();
    void workflowTileClicks();
    void taskProgressFinishesAndCloses();
    void deviceListFollowsSensorAndDeletionErasesIt();
    void calibrationDialogFollowsSteps_data();
    void calibrationDialogFollowsSteps();
    void processorChoiceQueues_data();
    void processorChoiceQueues();
    void filterStartDates_data();
    void filterStartDates();
    void filterDialogAppliesDateAndName();
    void videoMappingsListAndDelete();
    void measurementRowsShowStoredMeasurements();
    void deviceSettingsTiles();
    void settingsReadBackOnSecondStart();

private:
    // Starts the harness in the given edition and creates the host window. False if the harness
    // fails to start, the created object is not a QQuickWindow, or the window is not exposed
    // within 20 seconds.
    bool startHost(int edition = CorvenHelper::MERKA);
    // Dialogs are looked up by objectName through the harness; a null result fails later property
    // reads in the caller.
    QObject* dialog(const QString& name) { return gui->object(name); }
    // Where the tests make further sessions: beside the default one, as no session may lie
    // inside another's folder.
    QString profilesFolder() const { return QFileInfo(gui->sessionFolder()).path() + QStringLiteral("/profiles"); }
    // Opens a dialog through its QML open() and waits until its opened property turns true.
    bool openDialog(const QString& name);
    // The controller the engine publishes as the context property "measurementController"; null if
    // that property is missing or of another type.
    MeasurementController* measurementController() const;
    // A measurement of the selected edition listed on the host, started at `start`.
    Measurement* hostMeasurement(const QString& label, const QDateTime& start, qint64 seconds);
    // Before startHost(): session folders made by the program below the harness's session, listed
    // after the default one in this order, each with a file in its data folder; the one named
    // `inUse` is chosen. Their local paths by name.
    QMap<QString, QString> prepareSessions(const QStringList& names, const QString& inUse);
    // Chooses the menu entry of that row in the open profile dialog, by clicks.
    bool chooseSessionRow(int row);
    // A click at the item's centre whatever is above it or whether it is enabled, as a user
    // clicks where a control is seen.
    void clickAt(QQuickItem* target);

    // Recreated in init() and destroyed in cleanup(); settings written through it before start()
    // shape the start.
    std::unique_ptr<GuiHarness> gui;
    // The window made from kHost; set by startHost() and settingsReadBackOnSecondStart, cleared in
    // cleanup().
    QObject* host = nullptr;
    // Path of a read-only mount made by the current test, or empty; cleanup() releases it and
    // clears it.
    QString mounted;
};

void tst_GuiShell::init()
{
    // Each case starts from a new harness; the welcome dialog is switched off so no first-start
    // dialog lies over the controls a test clicks, and tests that need it turn it back on.
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
}

void tst_GuiShell::cleanup()
{
    // The mount is released before the harness is reset, so it never outlives the test that made
    // it.
    if (!mounted.isEmpty())
        PrivateMounts::release(mounted);
    mounted.clear();
    // Cleared together with the harness, so no later test reaches the window of a discarded
    // engine.
    host = nullptr;
    gui.reset();
}

bool tst_GuiShell::startHost(int edition)
{
    // The edition picks which program variant starts; the host window is created only after a
    // successful start, as its QML looks up the names the started engine provides.
    if (!gui->start(edition))
        return false;
    host = gui->create(kHost);
    auto* window = qobject_cast<QQuickWindow*>(host);
    // qobject_cast yields null when the created root is not a window, and then the start counts as
    // failed.
    return window && QTest::qWaitForWindowExposed(window, 20000);
}

bool tst_GuiShell::openDialog(const QString& name)
{
    // Returns false at once when no dialog has that name or it has no open() method, rather than
    // waiting out the timeout.
    QObject* target = dialog(name);
    if (!target || !QMetaObject::invokeMethod(target, "open"))
        return false;
    // Dialogs open with a transition, so opened, not visible, tells that they are ready for
    // clicks.
    return QTest::qWaitFor([target]() { return target->property("opened").toBool(); }, 10000);
}

void tst_GuiShell::dialogOpensAndCloses_data()
{
    // Each row pairs a dialog's objectName with the objectName of the button that closes it; some
    // dialogs close by their positive button, others by a negative or their own close button.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("closeButton");
    QTest::newRow("settings") << "dialogSettings" << "dialogPositiveButton";
    QTest::newRow("profile") << "sessionChooser" << "dialogNegativeButton";
    QTest::newRow("welcome") << "firstStart" << "dialogPositiveButton";
    QTest::newRow("cloud") << "dialogSynchronization" << "dialogPositiveButton";
    QTest::newRow("task progress") << "dialogIO" << "dialogNegativeButton";
    QTest::newRow("explanation") << "dialogExplanation" << "dialogPositiveButton";
    QTest::newRow("export") << "dialogExport" << "dialogNegativeButton";
    QTest::newRow("device data deletion") << "dialogDeleteMeasurements" << "deleteCancelButton";
    QTest::newRow("calibration") << "dialogCalibration" << "calibrationCloseButton";
    QTest::newRow("processors") << "processorChooser" << "dialogPositiveButton";
    QTest::newRow("measurement filter") << "dialogFilterMeasurements" << "dialogPositiveButton";
    QTest::newRow("video mappings") << "videoAssigner" << "videoDoneButton";
}

// Opens each dialog by its open() method, closes it by a click on its named button, and requires
// it hidden within 10 seconds without any problem logged, so a broken binding in any listed dialog
// fails its row.
void tst_GuiShell::dialogOpensAndCloses()
{
    QFETCH(QString, name);
    QFETCH(QString, closeButton);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openDialog(name));
    gui->screenshot(QStringLiteral("open"));
    QVERIFY(gui->click(closeButton));
    QObject* target = dialog(name);
    QTRY_VERIFY_WITH_TIMEOUT(!target->property("visible").toBool(), 10000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::scripts()
{
    // One row per call: a label for failure messages, the QML function's name, its arguments and
    // the exact string expected back.
    struct Case
    {
        const char* name;
        const char* function;
        QVariantList args;
        QVariant expected;
    };
    QList<Case> cases;
    // Batteries: at 3.95 V while charging the charging icon for 90 is expected, at 3.4 V without
    // charging the icon for 20, and 4.0 V maps to a fixed colour.
    cases.append(Case { "3.95 V charging", "getBatteryLevelIcon", QVariantList { 3.95, true }, QVariant("device/battery_charging_90") });
    cases.append(Case { "3.4 V", "getBatteryLevelIcon", QVariantList { 3.4, false }, QVariant("device/battery_20") });
    cases.append(Case { "4.0 V colour", "getBatteryLevelColor", QVariantList { 4.0 }, QVariant("#8bc34a") });
    // The first argument is the seconds since the device was last seen and the second its signal
    // in dBm: a device seen 121 seconds ago shows no bars even at a strong -50 dBm, -60 dBm gives
    // four bars and -81 dBm none.
    cases.append(Case { "belt 121 s ago", "getSignalStrengthIcon", QVariantList { 121, -50 }, QVariant("device/signal_cellular_0_bar") });
    cases.append(Case { "belt at -60 dBm", "getSignalStrengthIcon", QVariantList { 10, -60 }, QVariant("device/signal_cellular_4_bar") });
    cases.append(Case { "belt at -81 dBm", "getSignalStrengthIcon", QVariantList { 10, -81 }, QVariant("device/signal_cellular_0_bar") });
    // The expected text keeps two spaces between "2h" and "ago": 7200 seconds is exactly 2 hours,
    // and the comparison is exact.
    cases.append(Case { "added 2 h ago", "btleStatusText", QVariantList { 7200, QVariant(), -127 }, QVariant("Added 2h  ago") });
    cases.append(Case { "not scanned", "btleStatusText", QVariantList { 18144001, QVariant(), -50 }, QVariant("Not scanned recently") });
    // secsToTimeString's second argument limits the units below days: with 3, 90061 seconds is
    // 86400 + 3600 + 60 + 1, so one of each unit in singular; with 0, 3600 seconds rounds down to
    // "0 days ". Every result keeps a trailing space.
    cases.append(Case { "0 s in words", "secsToTimeString", QVariantList { 0, 3 }, QVariant("0 seconds ") });
    cases.append(Case { "90061 s in words", "secsToTimeString", QVariantList { 90061, 3 }, QVariant("1 day 1 hour 1 minute 1 second ") });
    cases.append(Case { "3600 s to days", "secsToTimeString", QVariantList { 3600, 0 }, QVariant("0 days ") });
    // secsToHMString does not fold hours into days: 90000 / 3600 gives "25h ". secsToDHMString
    // with 59 seconds and two units stops at minutes, giving "0m ".
    cases.append(Case { "25 h", "secsToHMString", QVariantList { 90000, 2 }, QVariant("25h ") });
    cases.append(Case { "59 s to minutes", "secsToDHMString", QVariantList { 59, 2 }, QVariant("0m ") });
    // Milliseconds become mm:ss.hh with hundredths cut off, not rounded: 61234 gives 01:01.23 and
    // 999 gives 00:00.99.
    cases.append(Case { "60000 ms", "msToTimeString", QVariantList { 60000 }, QVariant("01:00.00") });
    cases.append(Case { "61234 ms", "msToTimeString", QVariantList { 61234 }, QVariant("01:01.23") });
    cases.append(Case { "999 ms", "msToTimeString", QVariantList { 999 }, QVariant("00:00.99") });
    // Rates up to 1024 kB/s stay in kB/s; 1100 / 1024 is about 1.074, shown as "1.07 MB/s".
    cases.append(Case { "1024 kB/s", "toFormattedKilobytesString", QVariantList { 1024 }, QVariant("1024 kB/s") });
    cases.append(Case { "1100 kB/s", "toFormattedKilobytesString", QVariantList { 1100 }, QVariant("1.07 MB/s") });
    // Hex output is lower case and padded to at least two digits: 10 becomes "0a", while 4096
    // needs four digits, "1000".
    cases.append(Case { "hex 10", "decimalToHex", QVariantList { 10, QVariant() }, QVariant("0a") });
    cases.append(Case { "hex 4096", "decimalToHex", QVariantList { 4096, QVariant() }, QVariant("1000") });
    // Track ids map to icon names by sensor kind: the raw X acceleration to the accelerometer
    // icon, the pressure sensor's temperature track to the temperature icon.
    cases.append(Case { "accelerometer icon", "getTrackIdIcon", QVariantList { int(Track::MPU9250_ACC_X_RAW) }, QVariant("sensor/accelerometer") });
    cases.append(Case { "temperature icon", "getTrackIdIcon", QVariantList { int(Track::MS5637_TEMP) }, QVariant("sensor/temperature") });
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // The scripts object is found by objectName in the started engine, so every case runs against
    // the same loaded script.
    QObject* scripts = gui->object(QStringLiteral("commonScripts"));
    QVERIFY(scripts);
    // One window for every case: each case names itself when it fails.
    for (const Case& c : qAsConst(cases)) {
        // Compared as strings so a wrong type returned by QML shows up as a wrong text in the
        // message.
        const QString result = callJs(scripts, c.function, c.args).toString();
        QVERIFY2(result == c.expected.toString(),
                 qPrintable(QStringLiteral("%1: \"%2\" instead of \"%3\"").arg(c.name, result, c.expected.toString())));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::settingsDialogStoresWhatItShows()
{
    // Both switches start on so that a click on each turns it off, and the stored "false" proves
    // the click reached the setting.
    gui->setSetting("Gui/GuiShowWelcomeScreen", true);
    gui->setSetting("Gui/GuiShowSplashScreen", true);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    QVERIFY(openDialog(QStringLiteral("dialogSettings")));
    QVERIFY(gui->item(QStringLiteral("welcomeSwitch"))->property("checked").toBool());
    QVERIFY(gui->click(QStringLiteral("welcomeSwitch")));
    QVERIFY(gui->click(QStringLiteral("splashSwitch")));
    // The cloud switch starts in whatever state the defaults give, so the check is relative: the
    // host's useCloud flips at the click, before the dialog is confirmed.
    const bool cloudBefore = host->property("useCloud").toBool();
    QVERIFY(gui->click(QStringLiteral("cloudSwitch")));
    QCOMPARE(host->property("useCloud").toBool(), !cloudBefore);
    gui->screenshot(QStringLiteral("changed"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!dialog(QStringLiteral("dialogSettings"))->property("visible").toBool());
    // Settings are read back as strings: the dialog stores booleans as "true" and "false".
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiShowWelcomeScreen")).toString(), QStringLiteral("false"));
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiShowSplashScreen")).toString(), QStringLiteral("false"));
    QCOMPARE(helper->getSetting(QStringLiteral("CloudSync/Enabled")).toString(),
             cloudBefore ? QStringLiteral("false") : QStringLiteral("true"));
    // The scaling slider was not touched, so the stored factor stays 1.0.
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiScalingFactor")).toDouble(), 1.0);

    // Opening again shows what is stored, not what the controls held.
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), QStringLiteral("true"));
    QVERIFY(openDialog(QStringLiteral("dialogSettings")));
    QVERIFY(gui->item(QStringLiteral("welcomeSwitch"))->property("checked").toBool());
    QVERIFY(!gui->item(QStringLiteral("splashSwitch"))->property("checked").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::sessionCreateSwitchDelete()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    // Further sessions go into profilesFolder(), beside the default session, which the harness
    // sets up as the one listed session.
    const QString parent = profilesFolder();
    QVERIFY(QDir().mkpath(parent));
    // lastSessionPath points the create dialog at the profiles folder as the parent of a new
    // session; the URL string form is what the setting holds.
    helper->setSetting(QStringLiteral("lastSessionPath"), QUrl::fromLocalFile(parent).toString());
    const QStringList before = helper->getSessionSetting();
    QCOMPARE(before.size(), 1);
    // Saved into the default session so that, once the program returns there, the measurement can
    // be found again by its id.
    Measurement* kept = hostMeasurement(QStringLiteral("kept"), QDateTime::currentDateTime(), 60);
    QVERIFY(kept->saveToDiskImmediate());
    const quint64 keptId = kept->getMeasurementID();

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    // The delete button starts disabled with the default session chosen, so the first session
    // cannot be deleted from the dialog.
    QVERIFY(!gui->item(QStringLiteral("deleteSessionButton"))->isEnabled());
    QVERIFY(gui->click(QStringLiteral("createSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("createSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->typeText(QStringLiteral("sessionNameField"), QStringLiteral("trial_2")));
    gui->screenshot(QStringLiteral("create"));
    QVERIFY(gui->click(QStringLiteral("createSessionConfirm")));
    const QString created = parent + QStringLiteral("/trial_2");
    QTRY_VERIFY(QFileInfo(created).isDir());
    // A created session is appended to the list as the parent's file URL plus its name, so the
    // default session stays at index 0 and the new one lands at index 1.
    QCOMPARE(helper->getSessionSetting(), before + QStringList { QUrl::fromLocalFile(parent).toString() + "/trial_2" });

    // The profile dialog is back with the new session chosen; confirming switches to it.
    QTRY_VERIFY(dialog(QStringLiteral("sessionChooser"))->property("opened").toBool());
    QCOMPARE(dialog(QStringLiteral("sessionChooser"))->property("selectedSession").toInt(), 1);
    gui->screenshot(QStringLiteral("profile"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    // Confirming stores the chosen index and moves the base path to the new folder, which always
    // ends with a slash.
    QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1);
    QCOMPARE(CorvenHelper::getBasePath(), created + QLatin1Char('/'));
    // The new session's data folder is empty, so the host's measurement list empties once the
    // switch has reloaded it.
    QTRY_VERIFY_WITH_TIMEOUT(measurementController()->getMeasurementsOnHost().isEmpty(), 10000);

    // Deleting it with its data removes the folder and leaves the selection on a session that exists.
    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QCOMPARE(dialog(QStringLiteral("sessionChooser"))->property("selectedSession").toInt(), 1);
    QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
    // With the data box ticked the folder goes too; without it only the list entry goes, as
    // sessionDeleteKeepsForeignFolder shows.
    QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
    gui->screenshot(QStringLiteral("delete"));
    QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    QTRY_VERIFY(!QFileInfo::exists(created));
    // The list is back to its single default entry and the selection moves to index 0, while the
    // profiles folder that held the deleted session remains.
    QCOMPARE(helper->getSessionSetting(), before);
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 0);
    QVERIFY(QFileInfo(parent).isDir());
    // The session in use went: the list shows the one now chosen.
    QTRY_VERIFY_WITH_TIMEOUT(measurementController()->getMeasurementOnHostById(keptId), 10000);
    QCOMPARE(measurementController()->getMeasurementsOnHost().size(), 1);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::sessionDeleteKeepsForeignFolder()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    // A folder the program did not create, listed as a session by hand.
    const QString foreign = gui->sessionFolder() + QStringLiteral("/foreign");
    QVERIFY(QDir().mkpath(foreign));
    QFile keep(foreign + QStringLiteral("/notes.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QStringList before = helper->getSessionSetting();
    helper->setSessionSetting(before + QStringList { QUrl::fromLocalFile(foreign).toString() });
    // The list has two entries here, default and foreign, so the dialog's selectedSession of 1
    // picks the foreign one for deletion.
    helper->setSetting(QStringLiteral("selectedSession"), 7); // beyond the list: the last entry

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QCOMPARE(dialog(QStringLiteral("sessionChooser"))->property("selectedSession").toInt(), 1);
    QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
    QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    // Its data cannot go: the session stays as it was and the window says why.
    QObject* explanation = dialog(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY(explanation->property("opened").toBool());
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Session not deleted"));
    // The refusal text names the folder by its local path, not by the file URL stored in the list.
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")),
             QStringLiteral("Cannot delete %1: the program did not create it as a session").arg(foreign));
    gui->screenshot(QStringLiteral("refused"));
    QCOMPARE(helper->getSessionSetting(), before + QStringList { QUrl::fromLocalFile(foreign).toString() });
    QVERIFY(QFileInfo::exists(foreign + QStringLiteral("/notes.txt")));
    // Clicked by position rather than by name: the profile dialog's own positive button is on
    // screen too, and a lookup by objectName could reach that one.
    clickAt(explanation->property("positiveButton").value<QQuickItem*>());
    QTRY_VERIFY(!explanation->property("visible").toBool());

    // Taken from the list only, it goes from the list and its folder stays.
    QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    QTRY_COMPARE(helper->getSessionSetting(), before);
    QVERIFY(QFileInfo::exists(foreign + QStringLiteral("/notes.txt")));
    // The deleted entry was the chosen one, so the program must move the selection back inside the
    // shortened list.
    const int selected = helper->getSetting(QStringLiteral("selectedSession")).toInt();
    QVERIFY(selected >= 0 && selected < before.size());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Work on the session in use that takes a while to end (held as a processing run or an upload
// holds its measurement): choosing another session, or deleting this one, shows the wait and
// goes on only once the work has let go; the folder of a deleted session goes only then.
void tst_GuiShell::sessionChangeWaitsForRunningWork()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString parent = profilesFolder();
    QVERIFY(QDir().mkpath(parent));
    helper->setSetting(QStringLiteral("lastSessionPath"), QUrl::fromLocalFile(parent).toString());
    // The default session's base path, to check that the switch is held back while the work runs
    // and that it returns here after the deletion.
    const QString first = CorvenHelper::getBasePath();
    const QString created = parent + QStringLiteral("/trial_3");
    QObject* leaveDialog = dialog(QStringLiteral("leaveSessionDialog"));
    QVERIFY(leaveDialog);
    // The handle holds the measurement for processing until it is reset; that hold is what makes
    // leaving the session wait.
    auto work = std::make_unique<MeasurementHandle>(
        hostMeasurement(QStringLiteral("busy"), QDateTime::currentDateTime(), 60), HoldPurpose::Processing);
    QVERIFY((*work)->saveToDiskImmediate());

    // Another session chosen.
    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QVERIFY(gui->click(QStringLiteral("createSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("createSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->typeText(QStringLiteral("sessionNameField"), QStringLiteral("trial_3")));
    QVERIFY(gui->click(QStringLiteral("createSessionConfirm")));
    QTRY_VERIFY(dialog(QStringLiteral("sessionChooser"))->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(leaveDialog->property("opened").toBool());
    QVERIFY(gui->shown(QStringLiteral("leaveSessionBusy")));
    QCOMPARE(gui->textOf(QStringLiteral("leaveSessionText")),
             QStringLiteral("Waiting for the running work of this session to end..."));
    gui->screenshot(QStringLiteral("waiting for the work to end"));
    // A short pause shows that the wait lasts and is not merely slow to end: the controller still
    // reports leaving and the base path has not moved.
    QTest::qWait(300);
    QVERIFY(measurementController()->isLeavingSession());
    QCOMPARE(CorvenHelper::getBasePath(), first);
    // Releasing the hold lets the pending switch complete: the wait dialog hides and the base path
    // moves to the new session at index 1.
    work.reset();
    QTRY_VERIFY(!leaveDialog->property("visible").toBool());
    QTRY_COMPARE(CorvenHelper::getBasePath(), created + QLatin1Char('/'));
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(measurementController()->getMeasurementsOnHost().isEmpty(), 10000);

    // The session in use deleted with its data.
    work = std::make_unique<MeasurementHandle>(
        hostMeasurement(QStringLiteral("busy too"), QDateTime::currentDateTime(), 60), HoldPurpose::Processing);
    QVERIFY((*work)->saveToDiskImmediate());
    QVERIFY(QFileInfo::exists((*work)->getAbsoluteFileName()));
    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QCOMPARE(dialog(QStringLiteral("sessionChooser"))->property("selectedSession").toInt(), 1);
    QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
    QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    QTRY_VERIFY(leaveDialog->property("opened").toBool());
    gui->screenshot(QStringLiteral("waiting before the deletion"));
    QTest::qWait(300);
    // During the wait the held measurement's file and its session stay on disk, and the base path
    // is still the session being deleted.
    QVERIFY(QFileInfo::exists((*work)->getAbsoluteFileName()));
    QCOMPARE(CorvenHelper::getBasePath(), created + QLatin1Char('/'));
    work.reset();
    // Only after the hold ends does the folder go; the program then returns to the default session
    // at index 0.
    QTRY_VERIFY(!QFileInfo::exists(created));
    QTRY_VERIFY(!leaveDialog->property("visible").toBool());
    QCOMPARE(CorvenHelper::getBasePath(), first);
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 0);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// The session chosen while this session's work runs is taken by another program before that
// work ended: the change goes no further, and nothing of that session is made or changed here.
void tst_GuiShell::sessionTakenElsewhereWhileLeavingIsLeftAlone()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString parent = profilesFolder();
    QVERIFY(QDir().mkpath(parent));
    helper->setSetting(QStringLiteral("lastSessionPath"), QUrl::fromLocalFile(parent).toString());
    const QString created = parent + QStringLiteral("/trial_5");
    QObject* leaveDialog = dialog(QStringLiteral("leaveSessionDialog"));
    QVERIFY(leaveDialog);
    auto work = std::make_unique<MeasurementHandle>(
        hostMeasurement(QStringLiteral("busy"), QDateTime::currentDateTime(), 60), HoldPurpose::Processing);
    QVERIFY((*work)->saveToDiskImmediate());

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QVERIFY(gui->click(QStringLiteral("createSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("createSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->typeText(QStringLiteral("sessionNameField"), QStringLiteral("trial_5")));
    QVERIFY(gui->click(QStringLiteral("createSessionConfirm")));
    QTRY_VERIFY(dialog(QStringLiteral("sessionChooser"))->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(leaveDialog->property("opened").toBool());

    // Another program takes the chosen session while this one waits for its work.
    QProcess other;
    // The flock tool holds the lock file in the chosen session's folder while it runs sleep 600,
    // so the session counts as in use by another program for as long as the test needs it.
    other.start(QStringLiteral("flock"), {created + QStringLiteral("/.corven-session.lock"), QStringLiteral("sleep"),
                                          QStringLiteral("600")});
    QVERIFY(other.waitForStarted(10000));
    // The scope guard kills the locking process on every exit from the test, including a failed
    // check that returns early.
    const auto end = qScopeGuard([&other]() {
        other.kill();
        other.waitForFinished(10000);
    });
    // Waits until the program itself reports the lock, so the snapshot of the folder is taken only
    // once the other holder is visible.
    QTRY_VERIFY(!helper->sessionHeldElsewhere(created).isEmpty());
    const QStringList before = TestFiles::entriesBelow(created);

    work.reset();
    QTRY_VERIFY(!leaveDialog->property("visible").toBool());
    // The base path is still expected to name the chosen session once the wait ends; what must not
    // happen is any write below that folder.
    QTRY_COMPARE(CorvenHelper::getBasePath(), created + QLatin1Char('/'));
    // Runs pending events so queued work started by the switch has its chance to touch the folder
    // before the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(TestFiles::entriesBelow(created), before);
}

QMap<QString, QString> tst_GuiShell::prepareSessions(const QStringList& names, const QString& inUse)
{
    // Paths are built now from the harness's session folder, so the caller can use them before the
    // start has run.
    QMap<QString, QString> paths;
    for (const QString& name : names)
        paths.insert(name, profilesFolder() + QLatin1Char('/') + name);
    // Runs inside the harness just before the program starts, so the program finds these sessions
    // already listed and the chosen one in use. A failing QVERIFY here records the failure and
    // leaves the lambda early.
    gui->beforeStart([names, paths, inUse]() {
        CorvenHelper* helper = CorvenHelper::getInstance();
        QStringList listed = helper->getSessionSetting();
        // Index 0 is the default session already listed, so the first prepared name lands at 1.
        // With earlier, now, precious and later and "now" in use, chosen becomes 2.
        int chosen = 0;
        for (const QString& name : names) {
            const QString path = paths.value(name);
            // Made through createSession() so each folder is a session the program created and may
            // delete with its data.
            QVERIFY(helper->createSession(QUrl::fromLocalFile(path).toString()));
            QVERIFY(QDir().mkpath(path + QStringLiteral("/Data")));
            QFile data(path + QStringLiteral("/Data/notes.txt"));
            // A four-byte file in each session's Data folder, which the tests check to see whether
            // that session's data survived.
            QVERIFY(data.open(QIODevice::WriteOnly) && data.write("kept") == 4);
            if (name == inUse)
                chosen = listed.size();
            listed << QUrl::fromLocalFile(path).toString();
        }
        helper->setSessionSetting(listed);
        helper->setSetting(QStringLiteral("selectedSession"), chosen);
    });
    return paths;
}

bool tst_GuiShell::chooseSessionRow(int row)
{
    // Menu entries are named by row index; row 0 is the default session.
    const QString entry = QStringLiteral("menuEntry_%1").arg(row);
    // Opens the session menu, waits for the entry to appear and clicks it; false if any click
    // fails or the entry never shows.
    if (!gui->click(QStringLiteral("sessionMenu"))
        || !QTest::qWaitFor([this, &entry]() { return gui->shown(entry); }, 20000) || !gui->click(entry))
        return false;
    QObject* chooser = dialog(QStringLiteral("sessionChooser"));
    // Also waits until the entry has gone, so the menu has closed and the next click is not taken
    // by its popup.
    return QTest::qWaitFor([chooser, row]() { return chooser->property("selectedSession").toInt() == row; }, 10000)
           && QTest::qWaitFor([this, &entry]() { return !gui->shown(entry); }, 20000);
}

void tst_GuiShell::clickAt(QQuickItem* target)
{
    // QVERIFY in a void helper records the failure and returns before the click is sent.
    QVERIFY(target && target->window());
    // The centre is mapped to scene coordinates and the click is sent to the window, so whichever
    // item lies on top there receives it, even when the target itself is disabled or covered.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void tst_GuiShell::sessionWaitCannotBeDismissed_data()
{
    // True deletes the session in use with its data; false chooses the last prepared session
    // instead; both must wait for the held measurement.
    QTest::addColumn<bool>("deleting");
    QTest::newRow("deleting the session in use") << true;
    QTest::newRow("changing to a later session") << false;
}

// While the work of the session in use ends, the wait stays (Escape included) and the session
// list cannot change under the pending action: a second deletion or choice is not taken, and
// once the work has ended the session asked for, named by its folder, is the one deleted or
// chosen.
void tst_GuiShell::sessionWaitCannotBeDismissed()
{
    QFETCH(bool, deleting);
    const QStringList names = {QStringLiteral("earlier"), QStringLiteral("now"), QStringLiteral("precious"),
                               QStringLiteral("later")};
    const QMap<QString, QString> paths = prepareSessions(names, QStringLiteral("now"));
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QStringList listed = helper->getSessionSetting();
    // The default session plus the four prepared ones, at indices 0 to 4 with "now" at 2 and
    // "later" at 4.
    QCOMPARE(listed.size(), 5);
    QCOMPARE(CorvenHelper::getBasePath(), paths.value(QStringLiteral("now")) + QLatin1Char('/'));
    auto work = std::make_unique<MeasurementHandle>(
        hostMeasurement(QStringLiteral("busy"), QDateTime::currentDateTime(), 60), HoldPurpose::Processing);
    QVERIFY((*work)->saveToDiskImmediate());
    QObject* chooser = dialog(QStringLiteral("sessionChooser"));
    QObject* leaveDialog = dialog(QStringLiteral("leaveSessionDialog"));
    QObject* deleteDialog = dialog(QStringLiteral("deleteSessionDialog"));

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QCOMPARE(chooser->property("selectedSession").toInt(), 2);
    if (deleting) {
        QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
        QTRY_VERIFY(deleteDialog->property("opened").toBool());
        QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
        QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    } else {
        // Row 4 is "later"; the change is started by confirming the profile dialog.
        QVERIFY(chooseSessionRow(4));
        QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    }
    QTRY_VERIFY(leaveDialog->property("opened").toBool());
    // The delete question has closed by the time the wait shows, so any later click cannot reach
    // it.
    QTRY_VERIFY(!deleteDialog->property("visible").toBool());
    QVERIFY(measurementController()->isLeavingSession());

    // Escape does not take the wait away.
    QSignalSpy hiding(leaveDialog, SIGNAL(aboutToHide()));
    auto* window = qobject_cast<QQuickWindow*>(host);
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(hiding.count(), 0);
    QVERIFY(leaveDialog->property("opened").toBool());
    gui->screenshot(QStringLiteral("escape pressed"));

    // A second deletion (of the earlier session) and a second choice are not taken, by clicks
    // on the profile dialog beneath or on one opened again.
    if (!chooser->property("opened").toBool())
        QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    gui->screenshot(QStringLiteral("profile during the wait"));
    // The dialog still shows the pending choice: 2 for the deletion of "now", 4 for the change to
    // "later".
    QCOMPARE(chooser->property("selectedSession").toInt(), deleting ? 2 : 4);
    // A positional click that a blocked menu must not answer: no entry of the session list may
    // appear.
    clickAt(gui->item(QStringLiteral("sessionMenu")));
    QCoreApplication::processEvents();
    QVERIFY(!gui->shown(QStringLiteral("menuEntry_1")));
    // The harness's click by name fails on controls that are disabled during the wait; the
    // positional click after it checks that nothing beneath opens a second delete question.
    QVERIFY(!gui->click(QStringLiteral("sessionMenu")));
    QVERIFY(!gui->click(QStringLiteral("deleteSessionButton")));
    clickAt(gui->item(QStringLiteral("deleteSessionButton")));
    QCoreApplication::processEvents();
    QVERIFY(!deleteDialog->property("visible").toBool());
    QVERIFY(!gui->click(QStringLiteral("createSessionButton")));
    QCOMPARE(helper->getSessionSetting(), listed);
    // The stored list and selection are unchanged while the wait lasts, so the pending action
    // still finds the session it was asked for.
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 2);
    QVERIFY(leaveDialog->property("opened").toBool());
    QVERIFY(QFileInfo::exists((*work)->getAbsoluteFileName()));

    work.reset();
    QTRY_VERIFY(!leaveDialog->property("visible").toBool());
    QTRY_VERIFY(!measurementController()->isLeavingSession());
    // Only the session asked for may lose its data; "precious", which sits right after "now", must
    // keep its file when the deletion removes "now".
    for (const QString& name : names) {
        const bool gone = deleting && name == QLatin1String("now");
        QVERIFY2(QFileInfo::exists(paths.value(name) + QStringLiteral("/Data/notes.txt")) == !gone, qPrintable(name));
    }
    QStringList expected = listed;
    // "now" was at index 2, so the deletion takes exactly that entry and shifts "precious" and
    // "later" down by one.
    if (deleting)
        expected.removeAt(2);
    QCOMPARE(helper->getSessionSetting(), expected);
    // After a deletion the program is back on the harness's default session at index 0; after a
    // change it is on "later" at index 4.
    const QString inUse = deleting ? gui->sessionFolder() : paths.value(QStringLiteral("later"));
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), deleting ? 0 : 4);
    QCOMPARE(CorvenHelper::getBasePath(), inUse + QLatin1Char('/'));
    // The dialog may be closed by then; when it still shows, it must follow the session now in use
    // and allow choices again.
    if (chooser->property("visible").toBool()) {
        // The profile dialog shows the session now in use, and takes choices again.
        QTRY_COMPARE(chooser->property("selectedSession").toInt(), deleting ? 0 : 4);
        QVERIFY(gui->item(QStringLiteral("sessionMenu"))->isEnabled());
        gui->screenshot(QStringLiteral("after the wait"));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::sessionDeleteKeepsSessionInUseChosen_data()
{
    // row is the list index of the session deleted, withData whether its folder goes too, and
    // inUseAfter the index of "now" afterwards.
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<int>("inUseAfter");
    // Deleting "earlier" at row 1 shifts "now" from 2 to 1; deleting "later" at row 3 leaves "now"
    // at 2.
    QTest::newRow("an earlier session with its data") << 1 << true << 1;
    QTest::newRow("a later session, from the list only") << 3 << false << 2;
}

// Deleting a session that is not in use leaves the session in use chosen in the profile
// dialog, named by its folder; confirming then changes nothing.
void tst_GuiShell::sessionDeleteKeepsSessionInUseChosen()
{
    QFETCH(int, row);
    QFETCH(bool, withData);
    QFETCH(int, inUseAfter);
    const QStringList names = {QStringLiteral("earlier"), QStringLiteral("now"), QStringLiteral("later")};
    const QMap<QString, QString> paths = prepareSessions(names, QStringLiteral("now"));
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QStringList listed = helper->getSessionSetting();
    const QString now = paths.value(QStringLiteral("now"));
    // Rows count the default session at 0, so row 1 is names[0]; the folder kept here is the one
    // whose survival depends on withData.
    const QString deleted = paths.value(names.at(row - 1));
    QObject* chooser = dialog(QStringLiteral("sessionChooser"));
    QObject* leaveDialog = dialog(QStringLiteral("leaveSessionDialog"));
    // Counts openings of the wait dialog: deleting a session not in use must never open it.
    QSignalSpy waits(leaveDialog, SIGNAL(aboutToShow()));

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QVERIFY(chooseSessionRow(row));
    QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
    if (withData)
        QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
    QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    QStringList expected = listed;
    // The list entry goes whether or not the data box was ticked.
    expected.removeAt(row);
    QTRY_COMPARE(helper->getSessionSetting(), expected);
    QCOMPARE(QFileInfo::exists(deleted), !withData);
    QTRY_COMPARE(chooser->property("selectedSession").toInt(), inUseAfter);
    // The menu shows the session in use by its folder's name, and the storage label shows the
    // folder that holds it.
    QCOMPARE(gui->item(QStringLiteral("sessionMenu"))->property("selectedText").toString(), QStringLiteral("now"));
    QCOMPARE(gui->textOf(QStringLiteral("storageLocation")), profilesFolder());
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), inUseAfter);
    // The base path is untouched: the session in use never changed.
    QCOMPARE(CorvenHelper::getBasePath(), now + QLatin1Char('/'));
    gui->screenshot(QStringLiteral("after the deletion"));

    // Once the question has gone: while it fades, its shade takes the click.
    QTRY_VERIFY(!dialog(QStringLiteral("deleteSessionDialog"))->property("visible").toBool());
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!chooser->property("visible").toBool());
    QCOMPARE(waits.count(), 0);
    QVERIFY(!measurementController()->isLeavingSession());
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), inUseAfter);
    QCOMPARE(CorvenHelper::getBasePath(), now + QLatin1Char('/'));
    QVERIFY(QFileInfo::exists(now + QStringLiteral("/Data/notes.txt")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::sessionDeleteWholeOrRefused_data()
{
    // deleted names the session tried, readOnly the path below its folder mounted read-only, and
    // duringWait whether the mount comes only after the wait has begun.
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QString>("readOnly"); // below the deleted session's folder
    QTest::addColumn<bool>("duringWait"); // made read-only while the session's work ends
    QTest::newRow("the session in use, its data folder read-only") << "now" << "Data" << false;
    QTest::newRow("the session in use, read-only once its work ends") << "now" << "Data" << true;
    // An empty readOnly mounts the whole session folder read-only.
    QTest::newRow("another session, read-only as a whole") << "later" << "" << false;
}

// A session folder that cannot be removed whole is not touched: the session stays listed (and
// in use if it was), and the window says what stays and why, as a measurement's delete does.
void tst_GuiShell::sessionDeleteWholeOrRefused()
{
    QFETCH(QString, deleted);
    QFETCH(QString, readOnly);
    QFETCH(bool, duringWait);
    // g_mountProblem is empty only when the private mount namespace could be entered; without it
    // no read-only mount can be made.
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + g_mountProblem));
    const QStringList names = {QStringLiteral("earlier"), QStringLiteral("now"), QStringLiteral("later")};
    const QMap<QString, QString> paths = prepareSessions(names, QStringLiteral("now"));
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QStringList listed = helper->getSessionSetting();
    const QString folder = paths.value(deleted);
    const QString now = paths.value(QStringLiteral("now"));
    // +1 for the default session at index 0, so "now" is row 2 and "later" row 3.
    const int row = names.indexOf(deleted) + 1;
    QObject* leaveDialog = dialog(QStringLiteral("leaveSessionDialog"));
    QObject* explanation = dialog(QStringLiteral("dialogExplanation"));
    QSignalSpy waits(leaveDialog, SIGNAL(aboutToShow()));
    std::unique_ptr<MeasurementHandle> work;
    QString record;
    // Only the session in use gets a held measurement, so deleting it has running work to wait
    // for.
    if (deleted == QLatin1String("now")) {
        work = std::make_unique<MeasurementHandle>(
            hostMeasurement(QStringLiteral("busy"), QDateTime::currentDateTime(), 60), HoldPurpose::Processing);
        QVERIFY((*work)->saveToDiskImmediate());
        record = (*work)->getAbsoluteFileName();
    }
    // cleanPath turns the joined folder and empty readOnly into the folder itself, without a
    // trailing slash, which is also how the reason names it.
    const QString mountPoint = QDir::cleanPath(folder + QLatin1Char('/') + readOnly);
    // Remembers the mount only when it succeeded, so cleanup() releases just what was made; an
    // error text means no mount.
    const auto makeReadOnly = [this, &mountPoint]() {
        const QString problem = PrivateMounts::readOnly(mountPoint);
        if (problem.isEmpty())
            mounted = mountPoint;
        return problem;
    };
    if (!duringWait) {
        const QString problem = makeReadOnly();
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    }
    // The expected reason names the mount point and the error the file system gives for a
    // read-only folder.
    const QString reason = QStringLiteral("Cannot delete %1: Read-only file system").arg(mountPoint);

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    // Row 2, the session in use, is already chosen when the dialog opens.
    if (row != 2)
        QVERIFY(chooseSessionRow(row));
    QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
    QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    if (duringWait) {
        QTRY_VERIFY(leaveDialog->property("opened").toBool());
        // Mounted only once the wait shows, so the deletion is tried after the work ends and must
        // still refuse; the log message that refusal writes is allowed beforehand.
        const QString problem = makeReadOnly();
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
        gui->allow(QStringLiteral("Session folder not deleted: ") + reason);
        work.reset();
        QTRY_VERIFY(!leaveDialog->property("visible").toBool());
    }
    QTRY_VERIFY(explanation->property("opened").toBool());
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Session not deleted"));
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")), reason);
    gui->screenshot(QStringLiteral("refused"));
    // With the mount made up front the refusal comes before any wait, even though work holds a
    // measurement; with the mount made during the wait, the wait shows once.
    QCOMPARE(waits.count(), duringWait ? 1 : 0);
    QVERIFY(!measurementController()->isLeavingSession());

    // Nothing went: the session is listed, the one in use stays in use with its measurements.
    QCOMPARE(helper->getSessionSetting(), listed);
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 2);
    QCOMPARE(CorvenHelper::getBasePath(), now + QLatin1Char('/'));
    // The session marker and the Data note remain, so nothing inside the folder was removed in
    // part.
    QVERIFY(CorvenHelper::isMarkedSession(folder));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Data/notes.txt")));
    if (!record.isEmpty()) {
        QVERIFY(QFileInfo::exists(record));
        // The held measurement's file stayed and the host still lists that one measurement.
        QTRY_COMPARE_WITH_TIMEOUT(measurementController()->getMeasurementsOnHost().size(), 1, 10000);
    }
    // Its own button: the profile dialog's is showing too.
    clickAt(explanation->property("positiveButton").value<QQuickItem*>());
    QTRY_VERIFY(!explanation->property("visible").toBool());
    QObject* chooser = dialog(QStringLiteral("sessionChooser"));
    QVERIFY(chooser->property("opened").toBool());
    // The profile dialog still lists every session, no fewer than before the refusal.
    QCOMPARE(chooser->property("sessionsModel").toStringList().size(), listed.size());
    // Released before the final check so the hold does not outlast the test.
    work.reset();
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::sessionInsideAnotherRefused_data()
{
    // action is create or delete; parent, name, title and reason describe the attempt and the
    // refusal expected for it.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("parent"); // where a session is made, below the profiles folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    // %1 stands for the profiles folder's path, put in before comparing.
    QTest::addColumn<QString>("reason"); // %1: the profiles folder
    QTest::newRow("made inside another session's folder")
        << "create" << "Outer" << "Inner" << "Session not created"
        << "Cannot create %1/Outer/Inner: it lies inside session \"Outer\" (%1/Outer)";
    QTest::newRow("made under a name already listed")
        << "create" << "" << "Outer" << "Session not created" << "Session %1/Outer already existing";
    // Here "Outer" holds "Inner", both listed by prepareSessions(), and "Outer" is deleted with
    // its data.
    QTest::newRow("a session holding the one in use deleted with its data")
        << "delete" << "" << "" << "Session not deleted"
        << "Cannot delete %1/Outer: it holds session \"Inner\" (%1/Outer/Inner)";
}

// A session's folder never holds another listed session: making one inside another's folder
// (or a second of a name) is refused with the reason, and a session that holds another
// (listed before this rule) is not deleted with its data, naming the one inside. Nothing on
// disk or in the list changes, and the session in use stays in use.
void tst_GuiShell::sessionInsideAnotherRefused()
{
    QFETCH(QString, action);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, reason);
    const bool deleting = action == QLatin1String("delete");
    // For deletion the in-use session is the nested one, so deleting "Outer" would take the
    // session in use with it.
    const QStringList names = deleting ? QStringList {QStringLiteral("Outer"), QStringLiteral("Outer/Inner")}
                                       : QStringList {QStringLiteral("Outer")};
    const QString inUse = names.last();
    const QMap<QString, QString> paths = prepareSessions(names, inUse);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString profiles = profilesFolder();
    // Points the create dialog's parent folder at profiles/parent; with parent "Outer" a new
    // "Inner" would lie inside that session, while an empty parent gives the profiles folder
    // itself.
    helper->setSetting(QStringLiteral("lastSessionPath"), QUrl::fromLocalFile(QDir::cleanPath(profiles + QLatin1Char('/') + parent)).toString());
    const QStringList listed = helper->getSessionSetting();
    const int selected = helper->getSetting(QStringLiteral("selectedSession")).toInt();
    const QString basePath = CorvenHelper::getBasePath();
    QCOMPARE(basePath, paths.value(inUse) + QLatin1Char('/'));
    // Every entry below the profiles folder, hidden ones included, so a stray marker or lock file
    // made by a refused action shows up in the comparison.
    const auto entries = [&profiles]() {
        QStringList all;
        QDirIterator it(profiles, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        all.sort();
        return all;
    };
    const QStringList before = entries();
    QObject* chooser = dialog(QStringLiteral("sessionChooser"));
    QObject* explanation = dialog(QStringLiteral("dialogExplanation"));
    QSignalSpy waits(dialog(QStringLiteral("leaveSessionDialog")), SIGNAL(aboutToShow()));

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    if (deleting) {
        // Row 1 is "Outer", the outer of the two nested sessions.
        QVERIFY(chooseSessionRow(1));
        QVERIFY(gui->click(QStringLiteral("deleteSessionButton")));
        QTRY_VERIFY(dialog(QStringLiteral("deleteSessionDialog"))->property("opened").toBool());
        QVERIFY(gui->click(QStringLiteral("deleteSessionDataBox")));
        QVERIFY(gui->click(QStringLiteral("deleteSessionConfirm")));
    } else {
        QVERIFY(gui->click(QStringLiteral("createSessionButton")));
        QTRY_VERIFY(dialog(QStringLiteral("createSessionDialog"))->property("opened").toBool());
        QVERIFY(gui->typeText(QStringLiteral("sessionNameField"), name));
        gui->screenshot(QStringLiteral("asked"));
        QVERIFY(gui->click(QStringLiteral("createSessionConfirm")));
    }
    QTRY_VERIFY(explanation->property("opened").toBool());
    QCOMPARE(explanation->property("title").toString(), title);
    // QString::replace changes reason in place; every %1 becomes the profiles folder.
    QCOMPARE(gui->textOf(QStringLiteral("explanationText")), reason.replace(QLatin1String("%1"), profiles));
    QTRY_VERIFY(chooser->property("opened").toBool());
    gui->screenshot(QStringLiteral("refused"));

    QCOMPARE(entries(), before);
    QCOMPARE(helper->getSessionSetting(), listed);
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), selected);
    QCOMPARE(CorvenHelper::getBasePath(), basePath);
    for (const QString& session : names) {
        QVERIFY2(CorvenHelper::isMarkedSession(paths.value(session)), qPrintable(session));
        QVERIFY2(QFileInfo::exists(paths.value(session) + QStringLiteral("/Data/notes.txt")), qPrintable(session));
    }
    // Neither refusal started a wait, not even the deletion whose session contains the one in use.
    QCOMPARE(waits.count(), 0);
    // Its own button: the profile dialog's is showing too.
    clickAt(explanation->property("positiveButton").value<QQuickItem*>());
    QTRY_VERIFY(!explanation->property("visible").toBool());
    QVERIFY(chooser->property("opened").toBool());
    QCOMPARE(chooser->property("sessionsModel").toStringList().size(), listed.size());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// A first start in a fresh home: Create Session offers a folder beside the default session,
// where a session of a new name is made by clicks; a name already listed is refused with the
// reason shown before CREATE.
void tst_GuiShell::sessionCreatedInAFreshHome()
{
    // Runs before the start: the listed sessions, the chosen index and the last parent folder are
    // removed from the user's settings and the program's defaults written in their place.
    gui->beforeStart([]() {
        // As in a home where the program never ran: the program's own defaults.
        {
            // The QSettings object is scoped so it is destroyed, and its removals written, before
            // setupDefaultSettings() runs.
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corven"),
                               QStringLiteral("Corven"));
            for (const char* key : {"sessions", "selectedSession", "lastSessionPath"})
                settings.remove(QLatin1String(key));
        }
        setupDefaultSettings();
    });
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    CorvenHelper* helper = CorvenHelper::getInstance();
    // The default session folder the program derives from its own defaults; the base path ends in
    // a slash, the cleaned folder does not.
    const QString storage = QDir::cleanPath(CorvenHelper::defaultSessionFolder(*helper));
    QCOMPARE(CorvenHelper::getBasePath(), storage + QLatin1Char('/'));
    const QString beside = QFileInfo(storage).path();
    const QStringList before = helper->getSessionSetting();
    QCOMPARE(before.size(), 1);

    QVERIFY(openDialog(QStringLiteral("sessionChooser")));
    QVERIFY(gui->click(QStringLiteral("createSessionButton")));
    QTRY_VERIFY(dialog(QStringLiteral("createSessionDialog"))->property("opened").toBool());
    // With no lastSessionPath stored, the create dialog offers the folder that holds the default
    // session.
    QCOMPARE(gui->textOf(QStringLiteral("parentFolderLabel")), beside);
    QVERIFY(!gui->item(QStringLiteral("createSessionProblem"))->isVisible());
    // The default session's name: said before CREATE.
    QVERIFY(gui->typeText(QStringLiteral("sessionNameField"), QFileInfo(storage).fileName()));
    QTRY_VERIFY(gui->item(QStringLiteral("createSessionProblem"))->isVisible());
    QCOMPARE(gui->textOf(QStringLiteral("createSessionProblem")),
             QStringLiteral("Session %1 already existing").arg(storage));
    gui->screenshot(QStringLiteral("fresh-home-name-taken"));
    QQuickWindow* window = gui->item(QStringLiteral("sessionNameField"))->window();
    // One Backspace per typed character empties the field, so the new name is typed into an empty
    // field.
    for (int i = 0; i < QFileInfo(storage).fileName().size(); ++i) {
        QTest::sendKeyEvent(QTest::Press, window, Qt::Key_Backspace, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, Qt::Key_Backspace, QString(), Qt::NoModifier);
    }
    QVERIFY(gui->typeText(QStringLiteral("sessionNameField"), QStringLiteral("trial_4")));
    QTRY_VERIFY(!gui->item(QStringLiteral("createSessionProblem"))->isVisible());
    gui->screenshot(QStringLiteral("fresh-home-offered"));
    QVERIFY(gui->click(QStringLiteral("createSessionConfirm")));
    const QString created = beside + QStringLiteral("/trial_4");
    QTRY_VERIFY(QFileInfo(created).isDir());
    // A session made by clicks carries the program's marker, unlike a folder made by hand.
    QVERIFY(CorvenHelper::isMarkedSession(created));
    QCOMPARE(helper->getSessionSetting(),
             before + QStringList{QUrl::fromLocalFile(beside).toString() + QStringLiteral("/trial_4")});
    QTRY_VERIFY(dialog(QStringLiteral("sessionChooser"))->property("opened").toBool());
    QCOMPARE(dialog(QStringLiteral("sessionChooser"))->property("selectedSession").toInt(), 1);
    QVERIFY(!dialog(QStringLiteral("dialogExplanation"))->property("opened").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::exportWritesFiles()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // Built by the test and owned by the unique_ptr, not by the controller; the host sees it only
    // through activeMeasurement.
    auto measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setLabel(QStringLiteral("Run 1"));
    measurement->setStartTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));
    measurement->setSamplingRate(100);
    measurement->addDeviceToMeasurement(kSerial);
    Track* scalar = measurement->AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0);
    // Five scalar samples, numbered 0 to 4, with values of half the sample number.
    for (quint32 n = 0; n < 5; ++n)
        scalar->addScalarSample(n, n * 0.5);
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement.get()));

    // Separate CSV files on, a single file off, and a semicolon separator that matches neither
    // radio button.
    gui->setSetting("Exporter/exportSeparateCSVFiles", true);
    gui->setSetting("Exporter/exportSingleCSVFile", false);
    gui->setSetting("Exporter/exportSeparationChar", QStringLiteral(";"));
    QVERIFY(openDialog(QStringLiteral("dialogExport")));
    // A separator that is neither comma nor tab leaves both choices open; exporting writes a tab.
    QVERIFY(!gui->item(QStringLiteral("commaButton"))->property("checked").toBool());
    QVERIFY(!gui->item(QStringLiteral("tabButton"))->property("checked").toBool());
    QVERIFY(gui->click(QStringLiteral("tracksSectionExpand")));
    QQuickItem* section = gui->item(QStringLiteral("tracksSection"));
    // Waits for the section's expand animation to reach its forced height, so the track boxes
    // inside are laid out before they are looked up.
    QTRY_COMPARE(section->height(), section->property("forcedHeight").toReal());
    QVERIFY(gui->item(QStringLiteral("trackBox_") + QString::number(int(Track::MPU9250_ACC_X_RAW))));
    gui->screenshot(QStringLiteral("tracks"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    const QString exports = CorvenHelper::getExportPath();
    QTRY_VERIFY_WITH_TIMEOUT(!filesBelow(exports).isEmpty(), 20000);
    // After the export the stored separator is a tab, as none of the radio buttons was checked.
    QCOMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("Exporter/exportSeparationChar")).toString(),
             QStringLiteral("\t"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog(QStringLiteral("dialogIO"))->property("opened").toBool(), 10000);
    // The first exported file by sorted relative path; it may still be written when it first
    // appears, hence the wait for a non-zero size.
    QFile file(exports + QLatin1Char('/') + filesBelow(exports).first());
    QTRY_VERIFY(file.size() > 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("Acc. X [g]")), qPrintable(text));
    // The tab appears as the column separator in the exported rows.
    QVERIFY2(text.contains(QStringLiteral("4\t0\t")), qPrintable(text));
    // Cleared before the unique_ptr destroys the measurement at the end of the function, so the
    // host never holds a pointer past its lifetime.
    host->setProperty("activeMeasurement", QVariant());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::exportNoneExportsNothing()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    auto measurement = std::make_unique<Measurement>(nullptr, 0x5f);
    measurement->addDeviceToMeasurement(kSerial);
    Track* scalar = measurement->AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0);
    scalar->addScalarSample(0, 1.0);
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement.get()));
    QVERIFY(openDialog(QStringLiteral("dialogExport")));
    QVERIFY(gui->click(QStringLiteral("tracksSectionExpand")));
    QQuickItem* section = gui->item(QStringLiteral("tracksSection"));
    QTRY_COMPARE(section->height(), section->property("forcedHeight").toReal());
    // Unticking all tracks empties tracksToExport and disables the export button.
    QVERIFY(gui->click(QStringLiteral("noTracksButton")));
    QTRY_VERIFY(!gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    QCOMPARE(dialog(QStringLiteral("dialogExport"))->property("tracksToExport").toList().size(), 0);
    gui->screenshot(QStringLiteral("none"));
    // The harness's click fails on the disabled button; the short wait gives any export the time
    // to produce a file before the folder is checked.
    QVERIFY(!gui->click(QStringLiteral("dialogPositiveButton")));
    QTest::qWait(300);
    QVERIFY(filesBelow(CorvenHelper::getExportPath()).isEmpty());
    // Closed by its negative button, with no export started.
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    host->setProperty("activeMeasurement", QVariant());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::exportWithoutFileKindAsksForOne()
{
    gui->setSetting("Exporter/exportSeparateCSVFiles", true);
    gui->setSetting("Exporter/exportSingleCSVFile", false);
    gui->setSetting("Exporter/exportSeparationChar", QStringLiteral(","));
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    auto measurement = std::make_unique<Measurement>(nullptr, 0x60);
    measurement->addDeviceToMeasurement(kSerial);
    measurement->AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement.get()));
    QVERIFY(openDialog(QStringLiteral("dialogExport")));
    // The stored comma shows as the checked separator when the dialog opens.
    QVERIFY(gui->item(QStringLiteral("commaButton"))->property("checked").toBool());
    // Unticking separate files leaves no file kind at all, as the single-file option is off.
    QVERIFY(gui->click(QStringLiteral("separateFilesBox")));
    // The switch to tab is made here only to check that it is not stored when the export is
    // refused.
    QVERIFY(gui->click(QStringLiteral("tabButton")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(gui->object(QStringLiteral("snackbar"))->property("opened").toBool());
    QCOMPARE(gui->object(QStringLiteral("snackbar"))->property("text").toString(),
             QStringLiteral("Please select at least one file to export!"));
    gui->screenshot(QStringLiteral("snackbar"));
    // Nothing stored, nothing exported.
    CorvenHelper* helper = CorvenHelper::getInstance();
    // The refused export keeps the stored settings: separate files still on and the separator
    // still a comma.
    QCOMPARE(helper->getSetting(QStringLiteral("Exporter/exportSeparateCSVFiles")).toString(), QStringLiteral("true"));
    QCOMPARE(helper->getSetting(QStringLiteral("Exporter/exportSeparationChar")).toString(), QStringLiteral(","));
    QVERIFY(!dialog(QStringLiteral("dialogIO"))->property("visible").toBool());
    QVERIFY(filesBelow(CorvenHelper::getExportPath()).isEmpty());
    host->setProperty("activeMeasurement", QVariant());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::emptyListsExplainThemselves()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // With no sensor and no measurement both lists show their empty rows.
    QVERIFY(gui->item(QStringLiteral("noDevicesRow")));
    QVERIFY(gui->item(QStringLiteral("noMeasurementsRow")));
    // The info button beside the empty devices row opens the shared explanation dialog with its
    // own title.
    QVERIFY(gui->click(QStringLiteral("noDevicesInfo")));
    QTRY_VERIFY(dialog(QStringLiteral("dialogExplanation"))->property("opened").toBool());
    QCOMPARE(dialog(QStringLiteral("dialogExplanation"))->property("title").toString(),
             QStringLiteral("No connected devices"));
    gui->screenshot(QStringLiteral("explanation"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::deviceListFollowsSensorAndDeletionErasesIt()
{
    // Shows every device type, so the simulated sensor is listed whatever kind it reports.
    gui->setSetting("ShowAllDeviceTypes", true);
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
    // Restricts the port scan to the pseudo-terminal behind the simulated sensor, before the
    // start, so the host finds that sensor and no other.
    SensorHost::listSensorPorts({ pty.slavePath() });
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(gui->item(QStringLiteral("noDevicesRow")));

    // The sensor comes online: the list shows its row instead of the empty-list row.
    auto* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    auto* model = qobject_cast<QAbstractItemModel*>(online);
    QVERIFY(model);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 60000);
    // The row's serial comes from the model's "Name" role, looked up by role name since role
    // numbers belong to the model.
    const int nameRole = model->roleNames().key(QByteArrayLiteral("Name"));
    const QString serial = model->data(model->index(0, 0), nameRole).toString();
    QVERIFY(!serial.isEmpty());
    QTRY_VERIFY(gui->item(QStringLiteral("deviceRow_") + serial));
    // The empty row may be destroyed or only hidden once a device is listed; either passes.
    QTRY_VERIFY(!gui->item(QStringLiteral("noDevicesRow")) || !gui->item(QStringLiteral("noDevicesRow"))->isVisible());
    gui->screenshot(QStringLiteral("online"));

    QObject* deletion = dialog(QStringLiteral("dialogDeleteMeasurements"));
    // The deletion dialog is told which sensor to erase through its deviceSerial property before
    // it is opened.
    deletion->setProperty("deviceSerial", serial);
    QVERIFY(openDialog(QStringLiteral("dialogDeleteMeasurements")));
    QVERIFY(gui->click(QStringLiteral("deleteConfirmButton")));
    // While the deletion runs the cancel button is disabled.
    QVERIFY(!gui->item(QStringLiteral("deleteCancelButton"))->isEnabled());
    gui->screenshot(QStringLiteral("deleting"));
    // The spy's third argument holds each command's token; the erase counts as sent once any
    // recorded command carries the delete token.
    auto sawDelete = [&commands]() {
        for (const QList<QVariant>& command : qAsConst(commands)) {
            if (command.at(2).toByteArray() == QByteArrayLiteral("<DelMeas>"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sawDelete(), 20000);
    // The dialog closes by itself once its wait has run.
    QTRY_VERIFY_WITH_TIMEOUT(!deletion->property("visible").toBool(), 15000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::workflowTileClicks_data()
{
    // Tile states are set straight on the two tile items; selected is whether the second tile
    // counts as active and reacts to a click.
    QTest::addColumn<int>("previousStatus");
    QTest::addColumn<int>("ownStatus");
    QTest::addColumn<bool>("actionEnable");
    QTest::addColumn<bool>("actionDisable");
    QTest::addColumn<double>("progress");
    QTest::addColumn<bool>("selected");
    // Status values as the back end numbers them: 0 completely, 1 partly, 2 none.
    QTest::newRow("previous step done") << 0 << 2 << false << false << 0.0 << true;
    // A step whose previous step has not begun cannot be chosen, nor can a completed step unless
    // it may be repeated, a disabled one, or one in progress.
    QTest::newRow("previous step not begun") << 2 << 2 << false << false << 0.0 << false;
    QTest::newRow("own step complete") << 0 << 0 << false << false << 0.0 << false;
    QTest::newRow("complete but repeatable") << 0 << 0 << true << false << 0.0 << true;
    QTest::newRow("disabled") << 1 << 2 << false << true << 0.0 << false;
    QTest::newRow("in progress") << 1 << 2 << false << false << 0.5 << false;
}

void tst_GuiShell::workflowTileClicks()
{
    QFETCH(int, previousStatus);
    QFETCH(int, ownStatus);
    QFETCH(bool, actionEnable);
    QFETCH(bool, actionDisable);
    QFETCH(double, progress);
    QFETCH(bool, selected);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* first = gui->item(QStringLiteral("firstTile"));
    QQuickItem* second = gui->item(QStringLiteral("secondTile"));
    QVERIFY(first && second);
    first->setProperty("stateStatus", previousStatus);
    second->setProperty("stateStatus", ownStatus);
    second->setProperty("actionEnable", actionEnable);
    second->setProperty("actionDisable", actionDisable);
    second->setProperty("progress", progress);
    // The tile's active property must agree with the expected outcome before the click, and the
    // click must then emit selected() exactly once or not at all.
    QCOMPARE(second->property("active").toBool(), selected);
    QSignalSpy spy(second, SIGNAL(selected()));
    QVERIFY(gui->click(QStringLiteral("secondTileMouseArea")));
    QTRY_COMPARE(spy.count(), selected ? 1 : 0);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::taskProgressFinishesAndCloses()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* progress = dialog(QStringLiteral("dialogIO"));
    // Set before opening to check that the dialog resets the label on each opening.
    progress->setProperty("finishedLabelText", QStringLiteral("Upload incomplete"));
    QVERIFY(openDialog(QStringLiteral("dialogIO")));
    // Every opening starts from the active state.
    QCOMPARE(gui->item(QStringLiteral("taskProgressLabel"))->property("text").toString(), QStringLiteral("Please wait..."));
    QCOMPARE(progress->property("finishedLabelText").toString(), QStringLiteral("Finished"));
    QVERIFY(gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    // timedClose(300) switches to the finished state at once, at 100 % with the finished label and
    // cancel disabled, and hides the dialog after the delay; the 5-second wait covers that delay.
    QVERIFY(QMetaObject::invokeMethod(progress, "timedClose", Q_ARG(QVariant, 300)));
    QCOMPARE(gui->item(QStringLiteral("taskProgressValue"))->property("text").toString(), QStringLiteral("100%"));
    QCOMPARE(gui->item(QStringLiteral("taskProgressLabel"))->property("text").toString(), QStringLiteral("Finished"));
    QVERIFY(!gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    gui->screenshot(QStringLiteral("finished"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 5000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

MeasurementController* tst_GuiShell::measurementController() const
{
    return qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
}

Measurement* tst_GuiShell::hostMeasurement(const QString& label, const QDateTime& start, qint64 seconds)
{
    MeasurementController* controller = measurementController();
    // Made by the controller, typed as the selected edition's application, then given label, start
    // and stop before being added to the host's list, so list bindings see complete data.
    Measurement* measurement = controller->generateMeasurementOnHost();
    measurement->setMeasurementType(CorvenHelper::getInstance()->getSelectedApp());
    measurement->setLabel(label);
    measurement->setStartTime(start);
    // seconds is the duration; the stop time is the start plus that many seconds.
    measurement->setStopTime(start.addSecs(seconds));
    controller->addMeasurementOnHostToList(measurement);
    return measurement;
}

void tst_GuiShell::calibrationDialogFollowsSteps_data()
{
    // step is the calibration step emitted; the other columns are what the dialog must show for
    // it.
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("progress");
    QTest::newRow("wait for unplug") << int(SetupController::MagCalWaitUnplug) << "Please unplug device"
                                     << "CalibUnplug.png" << "Cancel" << false;
    QTest::newRow("sampling") << int(SetupController::MagCalSample) << "Now rotate device in every direction..."
                              << "CalibRotate.png" << "Cancel" << true;
    QTest::newRow("finished") << int(SetupController::MagCalFinished) << "Finished!" << "CalibFinished.png" << "Done"
                              << false;
    // The upload step leaves the dialog in its initial state: start text, initial picture and a
    // Cancel button.
    QTest::newRow("upload changes nothing") << int(SetupController::MagCalUpload)
                                            << "To start calibration, press start" << "CalibInit.png" << "Cancel"
                                            << false;
}

void tst_GuiShell::calibrationDialogFollowsSteps()
{
    QFETCH(int, step);
    QFETCH(QString, status);
    QFETCH(QString, picture);
    QFETCH(QString, button);
    QFETCH(bool, progress);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* calibration = dialog(QStringLiteral("dialogCalibration"));
    // The device name holds markup, and the check expects it unchanged in the label text.
    calibration->setProperty("deviceName", QStringLiteral("<b>Left</b> foot"));
    QVERIFY(openDialog(QStringLiteral("dialogCalibration")));
    QCOMPARE(gui->item(QStringLiteral("calibrationDeviceName"))->property("text").toString(),
             QStringLiteral("Calibrating device: <b>Left</b> foot"));
    QVERIFY(gui->item(QStringLiteral("calibrationStartButton"))->isVisible());

    // The step signal is emitted directly on the setup controller, as the program sends it during
    // a calibration, without any device.
    emit gui->root()->getSetupController()->calibrationStep(SetupController::MagnetoCalibration(step));
    QCOMPARE(gui->item(QStringLiteral("calibrationStatus"))->property("text").toString(), status);
    QVERIFY(gui->item(QStringLiteral("calibrationPicture"))->property("source").toString().endsWith(picture));
    QCOMPARE(gui->item(QStringLiteral("calibrationCloseButton"))->property("text").toString(), button);
    QCOMPARE(gui->item(QStringLiteral("calibrationProgress"))->isVisible(), progress);
    gui->screenshot(QStringLiteral("step"));

    // Opened again it starts over, whatever step the last calibration reached.
    QVERIFY(gui->click(QStringLiteral("calibrationCloseButton")));
    QTRY_VERIFY(!calibration->property("visible").toBool());
    QVERIFY(openDialog(QStringLiteral("dialogCalibration")));
    QCOMPARE(gui->item(QStringLiteral("calibrationStatus"))->property("text").toString(),
             QStringLiteral("To start calibration, press start"));
    QVERIFY(gui->item(QStringLiteral("calibrationPicture"))->property("source").toString().endsWith("CalibInit.png"));
    QCOMPARE(gui->item(QStringLiteral("calibrationCloseButton"))->property("text").toString(), QStringLiteral("Cancel"));
    QVERIFY(!gui->item(QStringLiteral("calibrationProgress"))->isVisible());
    QVERIFY(gui->item(QStringLiteral("calibrationStartButton"))->isVisible());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::processorChoiceQueues_data()
{
    // Each edition lists its own processors, in this order; editions with an empty list offer
    // none.
    QTest::addColumn<int>("edition");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("raw-data") << int(CorvenHelper::MERKA)
                              << QStringList { "StrideLength", "Goniometry", "Madgwick Quaternions", "Mahony Quaternions",
                                               "Accelerometer EarthReferenced", "Magnetometer Compensation" };
    QTest::newRow("football") << int(CorvenHelper::KOLVAR)
                              << QStringList { "Deca Position", "Deca Speed", "Detect Sprints", "Ball detection" };
    QTest::newRow("activity") << int(CorvenHelper::VESKA) << QStringList();
    QTest::newRow("running") << int(CorvenHelper::DRIM) << QStringList();
    QTest::newRow("test") << int(CorvenHelper::KIMTO) << QStringList();
}

void tst_GuiShell::processorChoiceQueues()
{
    QFETCH(int, edition);
    QFETCH(QStringList, entries);
    QVERIFY2(startHost(edition), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = hostMeasurement(QStringLiteral("Queued"), QDateTime(QDate(2026, 3, 1), QTime(9, 0)), 60);
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement));
    QVERIFY(openDialog(QStringLiteral("processorChooser")));
    QStringList shown;
    // Counts choices by objectName index until one is missing, so the shown list ends at the first
    // gap.
    for (int row = 0; gui->item(QStringLiteral("processorChoice_%1").arg(row)); ++row)
        shown << gui->item(QStringLiteral("processorChoice_%1").arg(row))->property("text").toString();
    QCOMPARE(shown, entries);
    gui->screenshot(QStringLiteral("choices"));
    if (!entries.isEmpty()) {
        // The first choice queues its processor on the measurement; the queue runs it to its end.
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
        QVERIFY(gui->click(QStringLiteral("processorChoice_0")));
        QTRY_VERIFY_WITH_TIMEOUT(dialog(QStringLiteral("dialogIO"))->property("opened").toBool(), 10000);
        const auto ended = [&progress]() {
            for (const QList<QVariant>& report : qAsConst(progress)) {
                // A report of 1.0 in its second argument means the processor ran to its end; qAbs
                // accepts -1.0 as well.
                if (qAbs(report.at(1).toDouble()) == 1.0)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
    }
    // Closed through its close() method, then the active measurement is cleared, as the
    // measurement belongs to the host's list.
    QVERIFY(QMetaObject::invokeMethod(dialog(QStringLiteral("processorChooser")), "close"));
    host->setProperty("activeMeasurement", QVariant());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::filterStartDates_data()
{
    // now is the moment passed to filterStart, week chooses the week's start over the day's, and
    // expected is the start computed.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("week");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime monday(QDate(2026, 3, 2), QTime(0, 0));
    // "today" starts at midnight of the same day: 15:20 on the 4th gives 00:00 on the 4th.
    QTest::newRow("today") << QDateTime(QDate(2026, 3, 4), QTime(15, 20)) << false
                           << QDateTime(QDate(2026, 3, 4), QTime(0, 0));
    QTest::newRow("this week on a Monday") << QDateTime(QDate(2026, 3, 2), QTime(8, 0)) << true << monday;
    // Weeks run Monday to Sunday: Monday at 00:00 is its own week's start, and Sunday 23:59 on the
    // 8th still falls in the week of Monday the 2nd.
    QTest::newRow("this week at Monday midnight") << monday << true << monday;
    QTest::newRow("this week on a Wednesday") << QDateTime(QDate(2026, 3, 4), QTime(12, 0)) << true << monday;
    QTest::newRow("this week on a Sunday") << QDateTime(QDate(2026, 3, 8), QTime(23, 59)) << true << monday;
    // 1 April 2026 is a Wednesday, two days after Monday 30 March, so the week's start lies in the
    // month before.
    QTest::newRow("this week across a month") << QDateTime(QDate(2026, 4, 1), QTime(7, 0)) << true
                                              << QDateTime(QDate(2026, 3, 30), QTime(0, 0));
}

void tst_GuiShell::filterStartDates()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, week);
    QFETCH(QDateTime, expected);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // filterStart is called as a pure function with a fixed now, so the results do not depend on
    // the clock.
    const QVariant start = callJs(dialog(QStringLiteral("dialogFilterMeasurements")), "filterStart",
                                  QVariantList { now, week });
    QCOMPARE(start.toDateTime(), expected);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::filterDialogAppliesDateAndName()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    const QDate today = QDate::currentDate();
    // Qt numbers weekdays from Monday = 1 to Sunday = 7, so adding 1 - dayOfWeek gives this week's
    // Monday: on a Thursday that is today minus 3.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    // Thirty seconds after midnight, so each run lies inside its day; the third run, three days
    // before Monday, falls in the week before.
    hostMeasurement(QStringLiteral("Today run"), QDateTime(today, QTime(0, 0, 30)), 60);
    hostMeasurement(QStringLiteral("Week run"), QDateTime(monday, QTime(0, 0, 30)), 60);
    hostMeasurement(QStringLiteral("Old run"), QDateTime(monday.addDays(-3), QTime(12, 0)), 60);
    auto* filtered = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("filteredMeasurementsModel")).value<QObject*>());
    QVERIFY(filtered);
    QTRY_COMPARE(filtered->rowCount(), 3);

    // Confirms the filter dialog and waits until it hides, so the model has had the filter applied
    // before rows are counted.
    const auto apply = [this]() {
        if (!gui->click(QStringLiteral("dialogPositiveButton")))
            return false;
        QObject* target = dialog(QStringLiteral("dialogFilterMeasurements"));
        return QTest::qWaitFor([target]() { return !target->property("visible").toBool(); }, 10000);
    };
    QVERIFY(openDialog(QStringLiteral("dialogFilterMeasurements")));
    // The today button stays disabled until the date filter is switched on.
    QVERIFY(!gui->item(QStringLiteral("filterTodayButton"))->isEnabled());
    QVERIFY(gui->click(QStringLiteral("filterDateBox")));
    QVERIFY(gui->click(QStringLiteral("filterTodayButton")));
    QVERIFY(apply());
    // Today's filter keeps only the today run, unless today is Monday, when the week run also
    // falls on today.
    QTRY_COMPARE(filtered->rowCount(), monday == today ? 2 : 1);

    QVERIFY(openDialog(QStringLiteral("dialogFilterMeasurements")));
    QVERIFY(gui->click(QStringLiteral("filterWeekButton")));
    gui->screenshot(QStringLiteral("week"));
    QVERIFY(apply());
    // The week filter keeps the today and week runs and drops the old run.
    QTRY_COMPARE(filtered->rowCount(), 2);

    // Without the date filter, by name: the menu lists every measurement's name.
    QVERIFY(openDialog(QStringLiteral("dialogFilterMeasurements")));
    // Unticking the date box removes the date filter, so the name filter alone decides.
    QVERIFY(gui->click(QStringLiteral("filterDateBox")));
    QTRY_VERIFY(!gui->item(QStringLiteral("filterDateBox"))->property("checked").toBool());
    QVERIFY(gui->click(QStringLiteral("filterNameBox")));
    QTRY_VERIFY(gui->item(QStringLiteral("filterNameBox"))->property("checked").toBool());
    QTRY_VERIFY(gui->item(QStringLiteral("filterNameMenu"))->isEnabled());
    QVERIFY(gui->click(QStringLiteral("filterNameMenu")));
    int oldRun = -1;
    // The menu's order of names is not fixed, so the old run's row is found by its text.
    for (int row = 0; row < 3; ++row) {
        QQuickItem* entry = gui->item(QStringLiteral("menuEntry_%1").arg(row));
        // The assignment inside QTRY_VERIFY refreshes entry on each retry until the menu row
        // exists.
        QTRY_VERIFY(entry = gui->item(QStringLiteral("menuEntry_%1").arg(row)));
        if (entry->property("text").toString() == QLatin1String("Old run"))
            oldRun = row;
    }
    QVERIFY(oldRun >= 0);
    gui->screenshot(QStringLiteral("names"));
    QVERIFY(gui->click(QStringLiteral("menuEntry_%1").arg(oldRun)));
    QQuickItem* menu = gui->item(QStringLiteral("filterNameMenu"));
    QTRY_COMPARE(menu->property("selectedText").toString(), QStringLiteral("Old run"));
    // Waits for the name menu's popup to close before confirming, so the click reaches the
    // dialog's button.
    QTRY_VERIFY(!menu->property("popup").value<QObject*>()->property("visible").toBool());
    QVERIFY(apply());
    QTRY_COMPARE(filtered->rowCount(), 1);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::videoMappingsListAndDelete()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    Measurement* measurement = hostMeasurement(QStringLiteral("Filmed"), QDateTime(QDate(2026, 3, 1), QTime(9, 0)), 60);
    // Two small files in a videos folder under the session; their contents do not matter, only
    // their file names appear.
    const QString folder = gui->sessionFolder() + QStringLiteral("/videos");
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"first <b>take.mp4", "second.mp4"}) {
        QFile video(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write("not really a video");
        video.close();
        measurement->addVideoMapping(QUrl::fromLocalFile(video.fileName()));
    }
    QCOMPARE(measurement->getVideoMappings().value<QList<QObject*>>().size(), 2);
    // The property name is used exactly as the dialog's QML spells it.
    gui->object(QStringLiteral("videoAssigner"))->setProperty("measurmentObj", QVariant::fromValue<QObject*>(measurement));
    QVERIFY(openDialog(QStringLiteral("videoAssigner")));
    QTRY_VERIFY(gui->item(QStringLiteral("videoFile_1")));
    QCOMPARE(gui->item(QStringLiteral("videoFile_0"))->property("text").toString(),
             QStringLiteral("File: first <b>take.mp4"));
    // The file name holds markup; plain text format shows it literally.
    QCOMPARE(gui->item(QStringLiteral("videoFile_0"))->property("textFormat").toInt(), int(Qt::PlainText));
    gui->screenshot(QStringLiteral("two"));
    QVERIFY(gui->click(QStringLiteral("deleteVideo_0")));
    QTRY_COMPARE(measurement->getVideoMappings().value<QList<QObject*>>().size(), 1);
    // Deleting the first mapping moves the second into row 0.
    QTRY_COMPARE(gui->item(QStringLiteral("videoFile_0"))->property("text").toString(), QStringLiteral("File: second.mp4"));
    QVERIFY(!gui->item(QStringLiteral("videoFile_1")) || !gui->item(QStringLiteral("videoFile_1"))->isVisible());
    QVERIFY(gui->click(QStringLiteral("videoDoneButton")));
    gui->object(QStringLiteral("videoAssigner"))->setProperty("measurmentObj", QVariant());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::measurementRowsShowStoredMeasurements()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // The session starts empty, so the empty-measurements row shows.
    QVERIFY(gui->item(QStringLiteral("noMeasurementsRow"))->isVisible());
    const QDateTime start(QDate(2026, 3, 1), QTime(10, 0, 0));
    {
        // Stored on the session, then read from disk as a start does.
        Measurement sprint(nullptr, 0x61);
        sprint.setLabel(QStringLiteral("Sprint <b>A</b>"));
        sprint.setStartTime(start);
        // 5400 seconds is 1 hour 30 minutes, the duration the rows table expects.
        sprint.setStopTime(start.addSecs(5400));
        for (quint64 serial : {kSerial, kSerial + 1}) {
            sprint.addDeviceToMeasurement(serial);
            for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                       Track::MS5637_TEMP})
                sprint.AddTrackFromID(serial, id, 0)->addScalarSample(0, 1.0);
            // The track list of each device is saved along with the measurement file.
            sprint.saveSingleTrackList(serial);
        }
        QVERIFY(sprint.saveToDiskImmediate());
        Measurement walk(nullptr, 0x62);
        walk.setLabel(QStringLiteral("Walk"));
        walk.setStartTime(start.addDays(1));
        // 61 seconds shows as "1 minute 1 second ".
        walk.setStopTime(start.addDays(1).addSecs(61));
        walk.addDeviceToMeasurement(kSerial);
        QVERIFY(walk.saveToDiskImmediate());
    }
    measurementController()->reloadStorables();
    // Rows are named by the measurement id in hex, so ids 0x61 and 0x62 give "61" and "62".
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementRow_61")), 10000);
    QTRY_VERIFY(gui->item(QStringLiteral("measurementRow_62")));
    QVERIFY(!gui->item(QStringLiteral("noMeasurementsRow"))->isVisible());

    struct Row
    {
        const char* id;
        const char* label;
        const char* devices;
        const char* duration;
        QDateTime from;
        QDateTime to;
        // Row entries pair each measurement with the texts its list row must show.
        int icons; // -1: not checked (the track lists of stored measurements load with their data)
    };
    // One kept in memory with its track list: one icon per sensor, whatever its axes.
    MeasurementController* controller = measurementController();
    Measurement* live = controller->generateMeasurementOnHost();
    live->setLabel(QStringLiteral("Live"));
    live->setStartTime(start.addDays(2));
    live->setStopTime(start.addDays(2).addSecs(30));
    live->addDeviceToMeasurement(kSerial);
    // Four tracks, three accelerometer axes and one temperature track, give two icons: one per
    // sensor, not per track.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                               Track::MS5637_TEMP})
        live->AddTrackFromID(kSerial, id, 0)->addScalarSample(0, 1.0);
    controller->addMeasurementOnHostToList(live);
    const QString liveId = live->getMeasurementIDString();
    QTRY_VERIFY(gui->item(QStringLiteral("measurementRow_") + liveId));
    const Row rows[] = {
        { "61", "Sprint <b>A</b>", "2 devices", "1 hour 30 minutes ", start, start.addSecs(5400), -1 },
        { "62", "Walk", "1 devices", "1 minute 1 second ", start.addDays(1), start.addDays(1).addSecs(61), -1 },
        { "", "Live", "1 devices", "30 seconds ", start.addDays(2), start.addDays(2).addSecs(30), 2 },
    };
    const QString format = QStringLiteral("dd.MM.yy hh:mm:ss");
    for (const Row& row : rows) {
        // An empty id stands for the live measurement, whose id the controller chose.
        const QString id = row.id[0] ? QString::fromLatin1(row.id) : liveId;
        QQuickItem* label = gui->item(QStringLiteral("measurementLabel_") + id);
        // Labels are plain text, so the markup in "Sprint <b>A</b>" shows as typed.
        QCOMPARE(label->property("text").toString(), QLatin1String(row.label));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        // The device count text does not switch to singular: one device reads "1 devices".
        QCOMPARE(gui->item(QStringLiteral("measurementDevices_") + id)->property("text").toString(),
                 QLatin1String(row.devices));
        QCOMPARE(gui->item(QStringLiteral("measurementDuration_") + id)->property("text").toString(),
                 QLatin1String(row.duration));
        // Both the start and the end are shown in the dd.MM.yy hh:mm:ss format.
        QCOMPARE(gui->item(QStringLiteral("measurementFrom_") + id)->property("subtitled").toString(),
                 row.from.toString(format));
        QCOMPARE(gui->item(QStringLiteral("measurementTo_") + id)->property("subtitled").toString(),
                 row.to.toString(format));
        if (row.icons >= 0)
            QCOMPARE(gui->item(QStringLiteral("measurementTrackIcons_") + id)->property("count").toInt(), row.icons);
    }
    gui->screenshot(QStringLiteral("rows"));

    // Deleting through the row's button and its question removes the row.
    QVERIFY(gui->click(QStringLiteral("measurementDelete_62")));
    QTRY_VERIFY(dialog(QStringLiteral("deleteMeasurementDialog"))->property("opened").toBool());
    gui->screenshot(QStringLiteral("delete"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!gui->item(QStringLiteral("measurementRow_62")));
    QVERIFY(gui->item(QStringLiteral("measurementRow_61")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::deviceSettingsTiles()
{
    gui->setSetting("ShowAllDeviceTypes", true);
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
    SensorHost::listSensorPorts({ pty.slavePath() });
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* online = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 20000);
    // Reads a role of the first device row by its role name.
    const auto role = [online](const char* name) {
        return online->data(online->index(0, 0), online->roleNames().key(QByteArray(name)));
    };
    const QString serial = role("Name").toString();
    // The firmware arrives after the device is listed, so the test waits for it before comparing
    // the settings page with it.
    QTRY_VERIFY(!role("Firmware").toString().isEmpty());
    QTRY_VERIFY(gui->item(QStringLiteral("settingsButton_") + serial));
    QVERIFY(gui->click(QStringLiteral("settingsButton_") + serial));
    // The dialog lives in the row's delegate: it is found by what it shows.
    const auto settingsShown = [this, &serial]() {
        QQuickItem* text = gui->item(QStringLiteral("deviceSerialText_") + serial);
        return text && text->isVisible();
    };
    QTRY_VERIFY(settingsShown());
    QCOMPARE(gui->item(QStringLiteral("deviceSerialText_") + serial)->property("text").toString(), serial);
    QCOMPARE(gui->item(QStringLiteral("deviceFirmwareText_") + serial)->property("text").toString(),
             role("Firmware").toString());
    QVERIFY(gui->item(QStringLiteral("deviceBatteryText_") + serial)->property("text").toString().endsWith('V'));
    // A sensor never calibrated shows "(never)".
    QCOMPARE(gui->item(QStringLiteral("deviceCalibratedText_") + serial)->property("text").toString(),
             QStringLiteral("Calibrated: (never)"));
    gui->screenshot(QStringLiteral("tiles"));

    // The payload of the first command with that token; null when none came.
    const auto firstCommand = [&commands](const QByteArray& token) {
        for (const QList<QVariant>& command : qAsConst(commands)) {
            if (command.at(2).toByteArray() == token)
                return command.at(3).toByteArray().isNull() ? QByteArray("") : command.at(3).toByteArray();
        }
        return QByteArray();
    };
    // The Bluetooth switch sends the feature to the sensor.
    QQuickItem* bluetooth = gui->item(QStringLiteral("bluetoothSwitch_") + serial);
    const bool wasOn = bluetooth->property("checked").toBool();
    QVERIFY(gui->click(QStringLiteral("bluetoothSwitch_") + serial));
    QTRY_VERIFY_WITH_TIMEOUT(firstCommand("<SetFeature>").size() >= 2, 20000);
    // The second payload byte is the new state: 0 when the switch was on before the click, 1 when
    // it was off.
    QCOMPARE(int(quint8(firstCommand("<SetFeature>").at(1))), wasOn ? 0 : 1);

    // A typed label goes to the device model at once.
    QVERIFY(gui->typeText(QStringLiteral("deviceLabelField_") + serial, QStringLiteral("Hip")));
    // The typed label reaches the device model's DeviceLabel role without any confirmation.
    QTRY_COMPARE(role("DeviceLabel").toString(), QStringLiteral("Hip"));

    // Deleting the sensor's data asks first, then sends the command.
    QVERIFY(gui->click(QStringLiteral("memoryDeleteButton_") + serial));
    QTRY_VERIFY(gui->item(QStringLiteral("memoryDeleteQuestion_") + serial)->isVisible());
    QQuickItem* slider = gui->item(QStringLiteral("memorySlider_") + serial);
    // During the question the memory slider is hidden or absent.
    QVERIFY(!slider || !slider->isVisible());
    QVERIFY(gui->click(QStringLiteral("memoryDeleteYes_") + serial));
    QVERIFY(gui->item(QStringLiteral("memoryDeleting_") + serial)->isVisible());
    gui->screenshot(QStringLiteral("deleting"));
    // The delete command is sent once the question is answered yes.
    QTRY_VERIFY_WITH_TIMEOUT(!firstCommand("<DelMeas>").isNull(), 20000);

    // "Calibrate" hands the device to the device list's calibration dialog.
    QVERIFY(gui->click(QStringLiteral("calibrateButton_") + serial));
    QTRY_VERIFY(!settingsShown());
    QTRY_VERIFY(gui->item(QStringLiteral("calibrationDeviceName")));
    // The calibration dialog names the device by the label typed earlier, not by its serial.
    QCOMPARE(gui->item(QStringLiteral("calibrationDeviceName"))->property("text").toString(),
             QStringLiteral("Calibrating device: Hip"));
    gui->screenshot(QStringLiteral("calibration"));
    QVERIFY(gui->click(QStringLiteral("calibrationCloseButton")));
    QTRY_VERIFY(!gui->item(QStringLiteral("calibrationDeviceName")) || !gui->item(QStringLiteral("calibrationDeviceName"))->isVisible());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiShell::settingsReadBackOnSecondStart()
{
    // The welcome switch starts on, so the click in the dialog turns it off for the second start
    // to read.
    gui->setSetting("Gui/GuiShowWelcomeScreen", true);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openDialog(QStringLiteral("dialogSettings")));
    QVERIFY(gui->click(QStringLiteral("languageMenu")));
    QTRY_VERIFY(gui->item(QStringLiteral("menuEntry_1")));
    // Row 1 of the language menu is German; the second start must report the language code "ge".
    QCOMPARE(gui->item(QStringLiteral("menuEntry_1"))->property("text").toString(), QStringLiteral("Deutsch"));
    QVERIFY(gui->click(QStringLiteral("menuEntry_1")));
    QTRY_VERIFY(!gui->item(QStringLiteral("menuEntry_1")) || !gui->item(QStringLiteral("menuEntry_1"))->isVisible());
    QVERIFY(gui->click(QStringLiteral("formatMenu")));
    QTRY_VERIFY(gui->item(QStringLiteral("menuEntry_1")));
    QVERIFY(gui->click(QStringLiteral("menuEntry_1")));
    QTRY_COMPARE(gui->item(QStringLiteral("formatMenu"))->property("selectedIndex").toInt(), 1);
    // Two steps of 10 up from 100 %.
    QVERIFY(gui->click(QStringLiteral("welcomeSwitch")));
    QQuickItem* slider = gui->item(QStringLiteral("scalingSlider"));
    slider->forceActiveFocus();
    // Each Right press moves the slider one step of 10 from its 100 % start, giving 120.
    QTest::keyClick(slider->window(), Qt::Key_Right);
    QTest::keyClick(slider->window(), Qt::Key_Right);
    QTRY_COMPARE(slider->property("value").toDouble(), 120.0);
    gui->screenshot(QStringLiteral("changed"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!dialog(QStringLiteral("dialogSettings"))->property("visible").toBool());

    // The next start reads what the dialog wrote.
    host = nullptr;
    QVERIFY2(gui->restart(), qPrintable(gui->failure()));
    host = gui->create(kHost);
    QVERIFY(host && QTest::qWaitForWindowExposed(qobject_cast<QQuickWindow*>(host), 20000));
    QCOMPARE(host->property("language").toString(), QStringLiteral("ge"));
    CorvenHelper* helper = CorvenHelper::getInstance();
    // Format row 1 stores a year-first date and a twelve-hour time with AM/PM.
    QCOMPARE(helper->getDateFormat(), QStringLiteral("yy/MM/dd"));
    QCOMPARE(helper->getTimeFormat(), QStringLiteral("hh:mm:ss AP"));
    const QVariant shown = callJs(gui->object(QStringLiteral("commonScripts")), "getFormattedDate",
                                  QVariantList { QDateTime(QDate(2026, 3, 1), QTime(9, 0)) });
    // 1 March 2026 in the yy/MM/dd format is "26/03/01".
    QCOMPARE(shown.toString(), QStringLiteral("26/03/01"));
    // Reopened after the restart, the dialog shows every value the first start stored: German,
    // format 1, the welcome switch off and the slider at 120.
    QVERIFY(openDialog(QStringLiteral("dialogSettings")));
    QCOMPARE(gui->item(QStringLiteral("languageMenu"))->property("selectedIndex").toInt(), 1);
    QCOMPARE(gui->item(QStringLiteral("formatMenu"))->property("selectedIndex").toInt(), 1);
    QVERIFY(!gui->item(QStringLiteral("welcomeSwitch"))->property("checked").toBool());
    QCOMPARE(gui->item(QStringLiteral("scalingSlider"))->property("value").toDouble(), 120.0);
    gui->screenshot(QStringLiteral("second start"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

QTEST_MAIN(tst_GuiShell)
#include "tst_gui_shell.moc"
