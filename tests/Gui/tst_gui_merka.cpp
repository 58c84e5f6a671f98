/*
 * Drives the raw-data edition's real window through a `GuiHarness` and checks what the operator
 * sees and what ends up in settings, measurement files and exports. QtTest runs each private slot
 * between `init` and `cleanup`: `init` makes a fresh harness with the welcome and splash screens
 * off, and `cleanup` drops it, drops any simulated sensor and empties the sensor port list. A test
 * that needs a device calls `plugSensor` before `startMerka`, so the program finds the sensor's
 * pseudo-terminal when it starts. The test then waits for `devOnlineModel` to count it. Tests
 * navigate by object names built from the helpers below. Nearly all tests end by requiring the
 * harness's problem list to be empty.
 */
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "ExportTesting.h"
#include "GuiHarness.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SetupBench.h"
#include "TrackSamples.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QXYSeries>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace QtCharts;

namespace {
// Firmware text handed to the simulated sensor in `plugSensor`; the tests only pass it through and
// never compare against it.
const QString kFirmware = QStringLiteral("190101120000M1QE");
// Serial of the simulated sensor; its `hex` form names the device's row and eye button, and ends
// the exported file's name.
constexpr quint64 kSerial = Q_UINT64_C(0x00C0FFEE0000C0DE);
// Status numbers as the back end has them: completely, partly, none.
constexpr int kCompletely = 0;
// The "partly" status between the two has no constant, because no test compares a tile against it.
constexpr int kNone = 2;

// Lower-case base-16 digits with no "0x" and no padding (255 gives "ff"), the form the object
// names and file names here are compared with.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// One problem per line, appended to failure messages; empty when the harness reported nothing.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// The item is there and shown: in a window, not still being loaded.
bool shown(const GuiHarness& gui, const QString& name)
{
    // A null item means no object of that name exists yet, so the check is false rather than a
    // crash.
    QQuickItem* item = gui.item(name);
    // An item that exists but has no window is still being loaded; both conditions guard against
    // clicking or reading it too early.
    return item && item->window() && item->isVisible();
}

// Empty when the scalar track holds exactly the recorded samples: the same numbers, each value
// the raw one times `scale` (the scale of the chosen range); else the first difference.
QString sampleMismatch(Track* track, const QVector<SimulatedSample>& expected, double scale)
{
    // `first` holds the sample numbers and `second` the values at the same indexes; the size check
    // comes first so the indexed loop below stays in range.
    const auto stored = track->getScalarSamplePairs();
    if (stored.first.size() != expected.size())
        return QStringLiteral("%1 samples, expected %2").arg(stored.first.size()).arg(expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // Numbers must match exactly and in the same order, so a dropped, doubled or reordered
        // sample shows as the first index where they part.
        if (stored.first.at(i) != expected.at(i).number)
            return QStringLiteral("sample %1 has number %2, expected %3").arg(i).arg(stored.first.at(i)).arg(expected.at(i).number);
        // `qFuzzyCompare` cannot compare against zero, so 1.0 is added to both sides; for example,
        // raw 4096 at scale 1/2048 expects 2.0 g and is compared as 3.0 against 3.0.
        if (!qFuzzyCompare(stored.second.at(i) + 1.0, double(expected.at(i).values.at(0)) * scale + 1.0))
            return QStringLiteral("sample %1 is %2, expected raw %3").arg(expected.at(i).number)
                .arg(stored.second.at(i)).arg(expected.at(i).values.at(0));
    }
    // An empty result means a match, which callers check with `QCOMPARE` against `QString()`.
    return QString();
}

// The measurement files of the session.
QStringList measurementsOnDisk()
{
    // Only files ending in .tsm are listed, sorted by name, so two calls compare equal when no
    // measurement file was added or removed in between.
    return QDir(CorvenHelper::getDataPath()).entryList({QStringLiteral("*.tsm")}, QDir::Files, QDir::Name);
}

QString textOf(const GuiHarness& gui, const QString& name)
{
    QQuickItem* item = gui.item(name);
    // A missing item gives a text naming it, so a failed comparison shows which item was absent
    // instead of an empty string.
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}
} // namespace

// The raw-data edition's window in the real program: sections, settings, the measurement page's
// set-up form, and one measurement from set-up through recording, upload, processing and plots
// to its export, with a simulated sensor on a pseudo-terminal.
class tst_GuiMerka : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls `init` before and `cleanup` after each test function and each data row.
    void init();
    void cleanup();
    // Each `_data` slot adds rows that QtTest feeds, one run per row, to the slot of the same name
    // without the suffix.
    void windowSections_data();
    void windowSections();
    void welcomeDialogTexts();
    void settingsBlockWritesAtOnce();
    void scalingWrittenOnlyWhenChosen_data();
    void scalingWrittenOnlyWhenChosen();
    void quaternionsLimitRateAndRange();
    void returnKeyStartsOnlyNamedNewMeasurement();
    void timedMeasurementStartingInPast();
    void stopBeforeFutureStartMovesStart();
    void rawDataPathToExport();
    void liveViewKeepsEachSignalOnItsTrack();
    void uploadClickedWhileStopFinishes_data();
    void uploadClickedWhileStopFinishes();

private:
    // Writes the expert flag before starting and then waits out the start-up progress dialog;
    // false when either step fails.
    bool startMerka(bool expert = false);
    // Waits up to 20 s for the list's New button, then clicks it and waits until the details page
    // has settled.
    bool openNewMeasurement();
    // The page is shown and the page stack's transition has ended.
    bool pageSettled(const QString& name);
    // Null until the measurement details page exists, so the callers below check the result before
    // using it.
    QObject* page() const { return gui->object(QStringLiteral("measurementDetails")); }
    // Null both when the page is missing and when its property holds no `Measurement`; tests poll
    // this with QTRY to wait until a start has made the measurement.
    Measurement* activeMeasurement() const
    {
        QObject* p = page();
        return p ? qobject_cast<Measurement*>(p->property("activeMeasurement").value<QObject*>()) : nullptr;
    }
    // -1 for a missing tile, a value that matches neither `kCompletely` nor `kNone`, so any
    // comparison against those fails.
    int tileStatus(const QString& tile) const
    {
        QObject* t = gui->object(tile);
        return t ? t->property("stateStatus").toInt() : -1;
    }
    // False when no such dialog exists or it is still visible after `GuiHarness::loadTimeout`.
    bool dialogClosed(const QString& name) const
    {
        QObject* dialog = gui->object(name);
        return dialog && QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); },
                                         GuiHarness::loadTimeout);
    }
    void plugSensor();
    void pressReturn();

    // Made anew in each `init` and released in each `cleanup`, so settings and windows never carry
    // over between tests.
    std::unique_ptr<GuiHarness> gui;
    // Set only by tests that call `plugSensor`; null in the others.
    std::unique_ptr<SetupBench::Sensor> sensor;
};

void tst_GuiMerka::init()
{
    // Starts from an empty port list, so the program finds a sensor only when a test lists one
    // through `plugSensor`.
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    // Both screens are turned off so that no start-up dialog covers the window;
    // `welcomeDialogTexts` turns the welcome screen back on for itself.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

void tst_GuiMerka::cleanup()
{
    // The harness goes before the sensor it may still be talking to; the port list is then emptied
    // for the next test.
    gui.reset();
    sensor.reset();
    SensorHost::listSensorPorts({});
}

bool tst_GuiMerka::startMerka(bool expert)
{
    // Stored as the strings "true" or "false", the same form the other tests use for settings.
    gui->setSetting("ExpertMode", expert ? "true" : "false");
    // The scan of the stored items at start shows the modal progress dialog for a moment.
    return gui->start(CorvenHelper::MERKA) && dialogClosed(QStringLiteral("dialogIO"));
}

bool tst_GuiMerka::openNewMeasurement()
{
    // The list's New button can take a while after start, hence the long 20 s wait.
    if (!QTest::qWaitFor([this] { return shown(*gui, QStringLiteral("newMeasurementButton")); }, 20000))
        return false;
    // The scan of the stored items at start shows the modal progress dialog for a moment.
    if (!dialogClosed(QStringLiteral("dialogIO")))
        return false;
    // Fails when the click does not reach the button, for example if it is hidden or covered.
    if (!gui->click(QStringLiteral("newMeasurementButton")))
        return false;
    // Only once the page stack has settled can the form's items be clicked and read.
    return pageSettled(QStringLiteral("measurementDetails"));
}

bool tst_GuiMerka::pageSettled(const QString& name)
{
    // Fetched once and captured, so every poll below reads the same stack object.
    QObject* stack = gui->object(QStringLiteral("pageStack"));
    return QTest::qWaitFor([this, stack, name] {
        // The new page must be shown and the stack must no longer be busy with its transition
        // before this returns true.
        return shown(*gui, name) && !stack->property("busy").toBool();
    }, GuiHarness::loadTimeout);
}

void tst_GuiMerka::plugSensor()
{
    // Makes a simulated sensor with the fixed serial, listening on a pseudo-terminal of its own.
    sensor = std::make_unique<SetupBench::Sensor>(kSerial);
    sensor->sensor.setFirmware(kFirmware);
    // Lists that sensor's terminal as the only port; the call must come before `startMerka` for
    // the program to find the sensor when it starts.
    SensorHost::listSensorPorts({sensor->pty.slavePath()});
}

void tst_GuiMerka::pressReturn()
{
    // Sent to the main window rather than to an item, so the key goes to whatever has focus.
    QTest::keyClick(gui->mainWindow(), Qt::Key_Return);
    // Processes pending events so the key's effect is in place before the next check runs.
    QCoreApplication::processEvents();
}

void tst_GuiMerka::windowSections_data()
{
    QTest::addColumn<bool>("expert");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QStringList>("buttons");
    // Operator mode without the cloud: two sections, and all four actions fit in the bar.
    QTest::newRow("operator without cloud: four actions in the bar")
        << false << false << QStringList{"Measurements", "Devices"}
        << QStringList{"Session", "Settings", "Version Info", "Updates"};
    // Expert mode with the cloud adds the Tests section; the bar shows three actions and moves the
    // rest to the overflow button.
    QTest::newRow("expert with cloud: the tests; three actions and the overflow menu")
        << true << true << QStringList{"Measurements", "Devices", "Tests"}
        << QStringList{"Synchronization", "Session", "Settings"};
}

void tst_GuiMerka::windowSections()
{
    QFETCH(bool, expert);
    QFETCH(bool, cloud);
    QFETCH(QStringList, sections);
    QFETCH(QStringList, buttons);
    // Written before the start, because the window reads it on loading.
    gui->setSetting("CloudSync/Enabled", cloud ? "true" : "false");
    QVERIFY2(startMerka(expert), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    QCOMPARE(window->title(), QStringLiteral("Corven MERKA"));
    QCOMPARE(window->property("expertMode").toBool(), expert);
    QCOMPARE(window->property("useCloud").toBool(), cloud);
    // Compares the whole list, so both the order and the count of the section titles must match.
    QCOMPARE(window->property("sectionTitles").toStringList(), sections);
    for (const QString& section : sections)
        QVERIFY2(shown(*gui, QStringLiteral("tab_") + section), qPrintable(section));
    // No row has a Kits section; a tab named that way must not exist at all.
    QVERIFY(!gui->item(QStringLiteral("tab_Kits")));
    for (const QString& button : buttons)
        QVERIFY2(shown(*gui, QStringLiteral("action_") + button), qPrintable(button));
    // The overflow button is expected in the cloud row only.
    QCOMPARE(shown(*gui, QStringLiteral("overflowButton")), cloud);
    // No cloud server here: synchronisation stays disabled.
    if (cloud)
        QVERIFY(!gui->item(QStringLiteral("action_Synchronization"))->isEnabled());
    // The measurement list loads late, so its New button gets 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("newMeasurementButton")), 20000);
    gui->screenshot(QStringLiteral("measurements"));

    // Each section shows when its tab is chosen.
    QVERIFY(gui->click(QStringLiteral("tab_Devices")));
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("onlineSection")), 20000);
    // Waits until the loading indicator is gone, so the screenshot shows the loaded section.
    QTRY_VERIFY_WITH_TIMEOUT(!shown(*gui, QStringLiteral("sectionLoading")), 20000);
    gui->screenshot(QStringLiteral("devices"));
    if (expert) {
        QVERIFY(gui->click(QStringLiteral("tab_Tests")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("testButton_TcLoadingTimes")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(*gui, QStringLiteral("sectionLoading")), 20000);
        gui->screenshot(QStringLiteral("tests"));
    }

    // The dialogs of the action bar open.
    const QList<QPair<QString, QString>> dialogs {
        {"Session", "sessionChooser"}, {"Settings", "dialogSettings"},
        {"Version Info", "versionInfo"}, {"Updates", "softwareUpdater"}};
    // The same four actions run in both rows, including the two the expert row does not list among
    // its bar buttons; `triggerAction` goes by the action's name.
    for (const auto& d : dialogs) {
        QVERIFY2(gui->triggerAction(d.first), qPrintable(d.first));
        QObject* dialog = gui->object(d.second);
        QVERIFY2(dialog, qPrintable(d.second));
        // Waits for `opened` rather than `visible`, so the screenshot is taken after the opening
        // transition.
        QTRY_VERIFY2(dialog->property("opened").toBool(), qPrintable(d.second));
        gui->screenshot(d.second);
        // Each dialog is closed and must be invisible before the next one opens, so no two dialogs
        // are stacked.
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }
    // Any warning raised while switching sections or opening dialogs fails the test here.
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::welcomeDialogTexts()
{
    // Overrides the off value that `init` set, so the first-start dialog shows.
    gui->setSetting("Gui/GuiShowWelcomeScreen", true);
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* welcome = gui->object(QStringLiteral("firstStart"));
    QVERIFY(welcome);
    QTRY_VERIFY(welcome->property("opened").toBool());
    QCOMPARE(welcome->property("title").toString(), QStringLiteral("Welcome to Corven MERKA"));
    // Only the start of the body is compared, so later sentences can change without breaking the
    // test.
    QVERIFY(welcome->property("bodyText").toString().startsWith(
        QStringLiteral("Congratulations on your Corven MERKA installation!\nCorven MERKA lets you")));
    QVERIFY(welcome->property("sampleDataText").toString().contains(QStringLiteral("sample data  of a short")));
    gui->screenshot(QStringLiteral("welcome"));
    // The sample-data box is ticked before confirming, so the import path runs along with closing
    // the dialog.
    QVERIFY(gui->click(QStringLiteral("importSampleDataBox")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!welcome->property("visible").toBool());
    // Confirming the dialog must also store that the welcome screen is not wanted again, as the
    // string "false".
    QCOMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("Gui/GuiShowWelcomeScreen")).toString(),
             QStringLiteral("false"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::settingsBlockWritesAtOnce()
{
    // Starts from "true", so the switch must come up checked and the first click turns it off.
    gui->setSetting("Interfaces/AutoConnectBluetooth", "true");
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(gui->triggerAction(QStringLiteral("Settings")));
    QObject* dialog = gui->object(QStringLiteral("dialogSettings"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QQuickItem* autoConnect = gui->item(QStringLiteral("autoConnectBluetoothSwitch"));
    QVERIFY(autoConnect);
    QVERIFY(autoConnect->property("checked").toBool());
    gui->screenshot(QStringLiteral("settings"));
    // Written at the click, before the dialog closes.
    QVERIFY(gui->click(QStringLiteral("autoConnectBluetoothSwitch")));
    // QTRY allows the write to land shortly after the click; the dialog is still open at this
    // point, so the value is not saved on close.
    QTRY_COMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("Interfaces/AutoConnectBluetooth")).toString(),
                 QStringLiteral("false"));
    // The second click must write "true" back, so both directions are covered.
    QVERIFY(gui->click(QStringLiteral("autoConnectBluetoothSwitch")));
    QTRY_COMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("Interfaces/AutoConnectBluetooth")).toString(),
                 QStringLiteral("true"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::scalingWrittenOnlyWhenChosen_data()
{
    // The raw text stored for the factor before the start.
    QTest::addColumn<QString>("stored");
    // Whether the slider is moved one step before saving.
    QTest::addColumn<bool>("move");
    // The text expected in the settings file after the dialog is confirmed.
    QTest::addColumn<QString>("written");
    // Warnings are said once per value in a process: each row has a value of its own.
    QTest::newRow("a word stays when the slider is not moved") << "banana" << false << "banana";
    // A number above the allowed range is also only ignored at runtime; the stored text stays
    // untouched.
    QTest::newRow("above eight stays when the slider is not moved") << "20" << false << "20";
    // Moving the slider once from 100 to 110 writes 110 / 100 = 1.1 over the word.
    QTest::newRow("moving the slider replaces a word") << "kiwi" << true << "1.1";
}

void tst_GuiMerka::scalingWrittenOnlyWhenChosen()
{
    QFETCH(QString, stored);
    QFETCH(bool, move);
    QFETCH(QString, written);
    // The bad value is stored before the start, so the first read of it already warns.
    gui->setSetting("Gui/GuiScalingFactor", stored);
    // The expected warning text with the stored value filled in; each row's value is different, so
    // each row raises its own warning.
    const QString warning = QStringLiteral("Setting Gui/GuiScalingFactor = \"%1\" is not a number from 0.25 to 8; "
                                           "its default 1 is used.").arg(stored);
    // Allowed, so the warning does not count as a problem, but it stays in the message list
    // counted below.
    gui->allow(warning);
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    // The factor the window's sizes are made with, without the screen's density.
    const auto factorInUse = [this] {
        QQuickWindow* window = gui->mainWindow();
        QQmlExpression factor(qmlContext(window), window,
                              QStringLiteral("Units.multiplier / commonScripts.getDeviceDpiMul()"));
        const QVariant value = factor.evaluate();
        // -1 on an evaluation error, a value no comparison below expects.
        return factor.hasError() ? -1.0 : value.toDouble();
    };
    // Both a word and a number above the range fall back to the default factor 1.
    QCOMPARE(factorInUse(), 1.0);

    QVERIFY(gui->triggerAction(QStringLiteral("Settings")));
    QObject* dialog = gui->object(QStringLiteral("dialogSettings"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QQuickItem* slider = gui->item(QStringLiteral("scalingSlider"));
    // The slider works in percent, so factor 1 shows as 100.
    QCOMPARE(slider->property("value").toDouble(), 100.0);
    if (move) {
        // The slider needs focus for the arrow key to reach it.
        slider->forceActiveFocus();
        // One Right key is one step, from 100 to 110.
        QTest::keyClick(slider->window(), Qt::Key_Right);
        QTRY_COMPARE(slider->property("value").toDouble(), 110.0);
    }
    gui->screenshot(QStringLiteral("settings"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(dialogClosed(QStringLiteral("dialogSettings")));

    // Reads the settings file directly, after the dialog has closed, to see what was actually
    // written to disk.
    const QSettings file(CorvenHelper::getInstance()->settingsFileName(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("Gui/GuiScalingFactor")).toString(), written);
    // The factor in use follows the move immediately; without a move it stays at the default 1.
    QCOMPARE(factorInUse(), move ? 1.1 : 1.0);
    // Said once, however often the value was read.
    const QStringList messages = gui->messages();
    // `endsWith` tolerates any prefix the harness puts before the text; exactly one match means
    // the warning was said once however often the value was read.
    QCOMPARE(std::count_if(messages.cbegin(), messages.cend(),
                           [&warning](const QString& message) { return message.endsWith(warning); }),
             std::ptrdiff_t(1));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::quaternionsLimitRateAndRange()
{
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openNewMeasurement());
    QQuickItem* menu = gui->item(QStringLiteral("frequencyMenu"));
    // The form offers ten rates, with 1000 Hz chosen by default.
    QCOMPARE(menu->property("count").toInt(), 10);
    QCOMPARE(menu->property("selectedText").toString(), QStringLiteral("1000 Hz"));
    // The range the operator chose is taken back by the quaternions.
    QVERIFY(gui->click(QStringLiteral("highRangeButton")));
    QVERIFY(gui->item(QStringLiteral("highRangeButton"))->property("checked").toBool());
    gui->screenshot(QStringLiteral("form"));

    // With the 9-axis quaternions on, only 200 Hz remains and the range falls back to high
    // sensitivity, with high range disabled.
    QVERIFY(gui->click(QStringLiteral("quaternions9Box")));
    QCOMPARE(menu->property("count").toInt(), 1);
    QCOMPARE(menu->property("selectedText").toString(), QStringLiteral("200 Hz"));
    QVERIFY(gui->item(QStringLiteral("highSensitivityButton"))->property("checked").toBool());
    QVERIFY(!gui->item(QStringLiteral("highRangeButton"))->isEnabled());
    gui->screenshot(QStringLiteral("quaternions"));

    // Both quaternion boxes: still limited until both are off again.
    QVERIFY(gui->click(QStringLiteral("quaternions6Box")));
    // Switching 9-axis off while 6-axis is still on must keep the single rate.
    QVERIFY(gui->click(QStringLiteral("quaternions9Box")));
    QCOMPARE(menu->property("count").toInt(), 1);
    QVERIFY(gui->click(QStringLiteral("quaternions6Box")));
    // With both boxes off, all ten rates come back but 200 Hz stays selected; it does not jump
    // back to 1000 Hz.
    QCOMPARE(menu->property("count").toInt(), 10);
    QCOMPARE(menu->property("selectedText").toString(), QStringLiteral("200 Hz"));
    // The high range can be chosen again, although the earlier choice is not restored.
    QVERIFY(gui->item(QStringLiteral("highRangeButton"))->isEnabled());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::returnKeyStartsOnlyNamedNewMeasurement()
{
    // A start is told only once a sensor records it.
    plugSensor();
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    // The model counts the sensors seen online; up to 60 s is allowed for the sensor on the
    // pseudo-terminal to be found.
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);
    QVERIFY(openNewMeasurement());
    // The set-up form lists the sensor by its hex serial.
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("deviceRow_") + hex(kSerial)), 10000);
    QQuickItem* name = gui->item(QStringLiteral("measurementNameField"));
    // The name field is expected to have focus on opening, so Return is pressed while it holds
    // focus.
    QTRY_VERIFY(name->hasActiveFocus());
    // The Start button stays disabled while the name is empty.
    QVERIFY(!gui->item(QStringLiteral("startButton"))->isEnabled());

    // Without a name: a hint, nothing made.
    pressReturn();
    // Return with an empty name only shows a hint in the snackbar.
    QTRY_COMPARE(textOf(*gui, QStringLiteral("snackbarText")), QStringLiteral("Please enter a name for the measurement"));
    // No measurement has been made by the empty-name Return.
    QVERIFY(!activeMeasurement());

    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Jump")));
    QVERIFY(gui->item(QStringLiteral("startButton"))->isEnabled());
    // With a name, Return starts the measurement just as the Start button would.
    pressReturn();
    QTRY_VERIFY(activeMeasurement());
    Measurement* measurement = activeMeasurement();
    QCOMPARE(measurement->getLabel(), QStringLiteral("Jump"));
    // The new measurement is of the edition's own type.
    QCOMPARE(measurement->getMeasurementType(), qint32(CorvenHelper::MERKA));
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    // The "started" message appears only after the sensor records, hence the same 20 s allowance.
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, QStringLiteral("snackbarText")), QStringLiteral("Measurement Jump started"),
                              20000);
    // Once started, the form gives way to the measurement's info, and the name can no longer be
    // edited.
    QVERIFY(!shown(*gui, QStringLiteral("startButton")));
    QVERIFY(!shown(*gui, QStringLiteral("setupForm")));
    QVERIFY(shown(*gui, QStringLiteral("measurementInfo")));
    QVERIFY(!gui->item(QStringLiteral("measurementNameField"))->isEnabled());
    // Not expert: only the video assignment in the bar.
    QVERIFY(shown(*gui, QStringLiteral("action_AssignVideo")));
    // Outside expert mode these actions do not exist at all, so the item lookup returns null.
    for (const char* action : {"action_Stop", "action_Upload", "action_Process", "action_Export"})
        QVERIFY2(!gui->item(QString::fromLatin1(action)), action);
    gui->screenshot(QStringLiteral("started"));

    // Return on an opened measurement's page does nothing.
    const QStringList before = measurementsOnDisk();
    pressReturn();
    // A second Return must neither replace the active measurement nor write a new file.
    QCOMPARE(activeMeasurement(), measurement);
    QCOMPARE(measurementsOnDisk(), before);

    // Stored with its kit and the chosen sampling mode.
    Measurement stored(nullptr, measurement->getMeasurementID());
    // A separate `Measurement` with the same ID reads the file written to disk; QTRY waits until
    // the save holds the one kit.
    QTRY_VERIFY(stored.loadSelfFromDisk() && stored.getNumberOfKitsInMeasurement() == 1);
    QCOMPARE(stored.getLabel(), QStringLiteral("Jump"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::timedMeasurementStartingInPast()
{
    // A start needs a sensor to record it.
    plugSensor();
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);
    QVERIFY(openNewMeasurement());
    QVERIFY(!shown(*gui, QStringLiteral("timedStart")));
    QVERIFY(gui->click(QStringLiteral("timedBox")));
    QVERIFY(shown(*gui, QStringLiteral("timedStart")));
    QVERIFY(shown(*gui, QStringLiteral("timedEnd")));
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Night")));
    gui->screenshot(QStringLiteral("timed"));
    // The form's start is today 06:00, its end a week later at 23:00.
    const QDateTime formStart(QDate::currentDate(), QTime(6, 0, 0));
    const QDateTime formEnd(QDate::currentDate().addDays(7), QTime(23, 0, 0));
    // A one-second margin on each side of the click covers the time the start takes.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QTRY_VERIFY(activeMeasurement());
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);
    Measurement* measurement = activeMeasurement();
    // Which branch runs depends on the clock: at 09:15 the 06:00 start is in the past and becomes
    // the click time, while before 06:00 the form's start is kept as it is.
    if (formStart < before) {
        // A start in the past becomes the moment of the click.
        QVERIFY2(measurement->getStartTime() >= before && measurement->getStartTime() <= after,
                 qPrintable(measurement->getStartTime().toString(Qt::ISODateWithMs)));
    } else {
        QCOMPARE(measurement->getStartTime(), formStart);
    }
    // The end is kept in both cases.
    QCOMPARE(measurement->getStopTime(), formEnd);
    // The duration text shows a span from start to end.
    QVERIFY(textOf(*gui, QStringLiteral("durationText")).contains(QStringLiteral(" to ")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::stopBeforeFutureStartMovesStart()
{
    plugSensor();
    // Expert mode is needed for the Stop action used below.
    QVERIFY2(startMerka(true), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);
    QVERIFY(openNewMeasurement());
    QVERIFY(gui->click(QStringLiteral("timedBox")));
    // The first of next month, picked on the calendar.
    QVERIFY(gui->click(QStringLiteral("timedStartDatePicker")));
    QObject* picker = gui->object(QStringLiteral("datePickerDialog"));
    QTRY_VERIFY(picker->property("opened").toBool());
    // Goes to the next month and picks its first day in the calendar.
    QVERIFY(gui->click(QStringLiteral("nextMonth")));
    QVERIFY(gui->click(QStringLiteral("day1")));
    gui->screenshot(QStringLiteral("datePicker"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!picker->property("visible").toBool());
    // Starts from day 1 before adding a month, so the end of a month cannot shift the result; on
    // 31 Jan this gives 1 Feb.
    const QDate firstOfNext = QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1).addMonths(1);
    // The date field shows the picked day in the program's own date format.
    QCOMPARE(textOf(*gui, QStringLiteral("timedStartDate")), firstOfNext.toString(CorvenHelper::getInstance()->getDateFormat()));

    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Later")));
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QTRY_VERIFY(activeMeasurement());
    Measurement* measurement = activeMeasurement();
    // The start is 06:00 on the picked day, the form's default time.
    QCOMPARE(measurement->getStartTime(), QDateTime(firstOfNext, QTime(6, 0, 0)));

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    // Stopping before a start that lies in the future moves the start to the stop time.
    QVERIFY(gui->click(QStringLiteral("action_Stop")));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);
    // The stop is the click time, within one second either way.
    QVERIFY(measurement->getStopTime() >= before && measurement->getStopTime() <= after);
    // The start now equals the stop, so the measurement has a length of zero.
    QCOMPARE(measurement->getStartTime(), measurement->getStopTime());
    // Saved so.
    Measurement stored(nullptr, measurement->getMeasurementID());
    // The reloaded copy confirms that the moved start was saved as well.
    QTRY_VERIFY(stored.loadSelfFromDisk() && stored.getStopTime() == measurement->getStopTime());
    QCOMPARE(stored.getStartTime(), measurement->getStopTime());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::rawDataPathToExport()
{
    plugSensor();
    // Expert mode gives the Process action used later.
    QVERIFY2(startMerka(true), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);

    // Set-up: name, 100 Hz, high range, accelerometer, gyroscope and magnetometer (the defaults).
    QVERIFY(openNewMeasurement());
    // Up to 10 s for the sensor's row to appear in the form.
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("deviceRow_") + hex(kSerial)), 10000);
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Walk")));
    // The fifth entry of the rate menu is 100 Hz; the menu must be open before it is clicked.
    QVERIFY(gui->click(QStringLiteral("frequencyMenu")));
    QTRY_VERIFY(shown(*gui, QStringLiteral("menuEntry_4")));
    QVERIFY(gui->click(QStringLiteral("menuEntry_4")));
    QTRY_COMPARE(gui->item(QStringLiteral("frequencyMenu"))->property("selectedText").toString(), QStringLiteral("100 Hz"));
    // Waits until the menu has closed, so later clicks are not covered by it.
    QTRY_VERIFY(!shown(*gui, QStringLiteral("menuEntry_4")));
    // The high range: its samples carry the tracks' own scales.
    QVERIFY(gui->click(QStringLiteral("highRangeButton")));
    // The high range was just chosen, so its scales apply to the stored samples checked below.
    gui->screenshot(QStringLiteral("setup"));
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QTRY_VERIFY(activeMeasurement());
    Measurement* measurement = activeMeasurement();
    // Kept to reload the measurement from disk and to find its row later.
    const quint64 id = measurement->getMeasurementID();

    // Recording on the sensor, followed by the start tile.
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    // The sensor records under the measurement's own ID.
    QCOMPARE(sensor->sensor.measurementId(), id);
    // The start tile is done once the sensor confirms the recording.
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("startTile")), kCompletely, 20000);
    // The info texts must show the chosen rate, mode and one device.
    QCOMPARE(textOf(*gui, QStringLiteral("samplingRateText")), QStringLiteral("100Hz"));
    QCOMPARE(textOf(*gui, QStringLiteral("samplingModeText")), QStringLiteral("High Range (16G, 2000dps)"));
    QCOMPARE(textOf(*gui, QStringLiteral("devicesCountText")), QStringLiteral("1"));
    // The sensor produces 400 ticks of samples.
    sensor->sensor.runSamples(400);
    gui->screenshot(QStringLiteral("recording"));

    // Stop from its tile.
    QCOMPARE(tileStatus(QStringLiteral("uploadTile")), kNone);
    // The upload tile was still untouched before Stop was clicked.
    QVERIFY(gui->click(QStringLiteral("stopTile")));
    QTRY_VERIFY_WITH_TIMEOUT(!sensor->sensor.isRecording(), 20000);
    // Stop is done once the sensor has stopped recording.
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 20000);
    QVERIFY(measurement->getStopTime() >= measurement->getStartTime());

    // Upload from its tile, with the progress dialog and its Abort button.
    QVERIFY(gui->click(QStringLiteral("uploadTile")));
    // The upload shows the shared progress dialog.
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY(progress->property("opened").toBool());
    // The dialog has actions, the Abort button among them.
    QVERIFY(progress->property("hasActions").toBool());
    gui->screenshot(QStringLiteral("uploading"));
    // Up to 60 s for the whole upload.
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("uploadTile")), kCompletely, 60000);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // One icon appears per uploaded sensor group: three here.
    QTRY_COMPARE(gui->item(QStringLiteral("trackIcons"))->property("count").toInt(), 3);
    gui->screenshot(QStringLiteral("uploaded"));

    // Every sample the sensor recorded is stored, in its own track.
    // In the high range: 2048 per g, 16.4 per degree per second; the magnetometer's own scale.
    const QList<QPair<Track::TrackIDs, double>> recorded {
        {Track::MPU9250_ACC_X_RAW, 1.0 / 2048.0}, {Track::MPU9250_ACC_Y_RAW, 1.0 / 2048.0},
        {Track::MPU9250_ACC_Z_RAW, 1.0 / 2048.0}, {Track::MPU9250_GYR_X_RAW, 1.0 / 16.4},
        {Track::MPU9250_GYR_Y_RAW, 1.0 / 16.4}, {Track::MPU9250_GYR_Z_RAW, 1.0 / 16.4},
        {Track::MPU9250_MAG_X_RAW, 0.0}, {Track::MPU9250_MAG_Y_RAW, 0.0}, {Track::MPU9250_MAG_Z_RAW, 0.0}};
    // The accelerometer's sample count, read inside the block and compared with the export later.
    quint32 accSamples = 0;
    {
        // A local copy inside its own block, whose loaded data is unloaded before the block ends.
        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        // Loads the sample data as well as the measurement's description.
        stored.loadMeasurementDataFromDisk();
        QVERIFY(stored.isDeviceUploaded(kSerial));
        for (const auto& track : recorded) {
            // Every recorded track must exist on disk for this sensor.
            Track* samples = stored.getDeviceTrack(kSerial, track.first);
            QVERIFY2(samples, qPrintable(hex(track.first)));
            // The sensor's own record of what it sent for this track under this measurement ID.
            const QVector<SimulatedSample> expected = sensor->sensor.expectedSamples(id, track.first);
            QVERIFY2(!expected.isEmpty(), qPrintable(hex(track.first)));
            QCOMPARE(samples->getNumberOfSamples(), quint32(expected.size()));
            // A scale of 0 marks the magnetometer tracks, which are checked against the sensor's
            // own scale by `TrackSamples::mismatch`; the others use `sampleMismatch` with the
            // range's scale.
            if (track.second == 0.0)
                QCOMPARE(TrackSamples::mismatch(samples, expected), QString());
            else
                QCOMPARE(sampleMismatch(samples, expected, track.second), QString());
        }
        // Taken from the accelerometer's X track, for the comparison with the exported rows.
        accSamples = stored.getDeviceTrack(kSerial, Track::MPU9250_ACC_X_RAW)->getNumberOfSamples();
        stored.unloadAllData();
    }
    // As few as one in ten of the 400 ticks run is accepted for the accelerometer.
    QVERIFY(accSamples >= 400 / 10);

    // Processing from the expert action: Mahony quaternions.
    QVERIFY(gui->click(QStringLiteral("action_Process")));
    // The processor chooser opens from the Process action.
    QObject* chooser = gui->object(QStringLiteral("processorChooser"));
    QTRY_VERIFY(chooser->property("opened").toBool());
    // The spy is made before the click, so no progress signal is missed.
    QSignalSpy processed(NotificationHub::instance(), &NotificationHub::progressProcess);
    QVERIFY(gui->click(QStringLiteral("processorChoice_3")));
    // Waits for a progress signal whose second argument is 1.0, which the test takes as full
    // progress.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(processed.cbegin(), processed.cend(),
                                         [](const QList<QVariant>& s) { return s.at(1).toDouble() == 1.0; }),
                             60000);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // The chooser is closed by hand once processing has ended.
    QMetaObject::invokeMethod(chooser, "close");
    QTRY_VERIFY(!chooser->property("visible").toBool());
    // The Mahony quaternion track now belongs to the device, listed by the enum's decimal value.
    QTRY_VERIFY(measurement->getTrackIDsForDevice(hex(kSerial)).contains(QString::number(int(Track::DSP_QUAT_MAHONY))));

    // Plots of the device: the eye button opens the plot page on this measurement and sensor.
    // The page asks for the device's saved plot set, which a first view has not.
    gui->allow(QStringLiteral("Couldn't open save file. \"") + measurement->generateFileName()
               + QStringLiteral("PlotterSettings") + hex(kSerial) + QLatin1Char('"'));
    // The eye button is named by the device's hex serial.
    QVERIFY(gui->click(QStringLiteral("eyeButton_") + hex(kSerial)));
    QVERIFY(pageSettled(QStringLiteral("plotterController")));
    QObject* plotter = gui->object(QStringLiteral("plotterController"));
    // The plot page opens on this sensor.
    QCOMPARE(plotter->property("deviceSerial").toString(), hex(kSerial));
    // No plots chosen before for this device: the chooser offers them; the accelerometer plot.
    QObject* plotChooser = gui->object(QStringLiteral("plotterChooser"));
    // A first view of this device has no saved plots, so the chooser opens on its own.
    QTRY_VERIFY_WITH_TIMEOUT(plotChooser->property("opened").toBool(), 20000);
    // The card's name carries the plot type's enum value.
    const QString accPlot = QStringLiteral("chooserCard_") + QString::number(int(PlotterBackend::KxyzAccLineSeries));
    QTRY_VERIFY(shown(*gui, accPlot));
    gui->screenshot(QStringLiteral("plotChooser"));
    QVERIFY(gui->click(accPlot));
    // Picking the card adds one plot to the page.
    QTRY_COMPARE(plotter->property("plotters").toList().size(), 1);
    QMetaObject::invokeMethod(plotChooser, "close");
    QTRY_VERIFY(!plotChooser->property("visible").toBool());
    QObject* bar = gui->object(QStringLiteral("plotterBottomBar"));
    // The bottom bar previews three tracks.
    QCOMPARE(bar->property("previewTrackIDs").toList().size(), 3);
    // The bar's range ends at the measurement's highest sample number.
    QCOMPARE(bar->property("maxSampleNumber").toInt(), int(measurement->getMaxSample()));
    gui->screenshot(QStringLiteral("plots"));
    QVERIFY(gui->click(QStringLiteral("backButton")));
    // Going back must settle on the measurement page before its export tile is clicked.
    QVERIFY(pageSettled(QStringLiteral("measurementDetails")));

    // Export from its tile: all tracks in one comma-separated file.
    const QString exports = CorvenHelper::getExportPath();
    // The export path was read before the click, so the files found below are the ones this export
    // made.
    QVERIFY(gui->click(QStringLiteral("exportTile")));
    QObject* exportDialog = gui->object(QStringLiteral("dialogExport"));
    QTRY_VERIFY(exportDialog->property("opened").toBool());
    // The export dialog is bound to this same measurement.
    QCOMPARE(exportDialog->property("measurementObj").value<QObject*>(), measurement);
    // A click toggles a box, so each box is clicked only when it is not already in the wanted
    // state.
    if (gui->item(QStringLiteral("separateFilesBox"))->property("checked").toBool())
        QVERIFY(gui->click(QStringLiteral("separateFilesBox")));
    if (!gui->item(QStringLiteral("singleFileBox"))->property("checked").toBool())
        QVERIFY(gui->click(QStringLiteral("singleFileBox")));
    // Comma chosen as the separator, which the parsing below relies on.
    QVERIFY(gui->click(QStringLiteral("commaButton")));
    gui->screenshot(QStringLiteral("export"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    // Exactly one file is expected below the export path.
    QTRY_VERIFY_WITH_TIMEOUT(ExportTesting::filesBelow(exports).size() == 1, 30000);
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // The names from `filesBelow` are joined onto the export path to get the full path.
    const QString file = exports + ExportTesting::filesBelow(exports).first();
    // The file name starts with the measurement's label and ends with the serial and ".csv".
    QVERIFY2(QFileInfo(file).fileName().startsWith(QStringLiteral("Walk_")), qPrintable(file));
    QVERIFY(file.endsWith(QStringLiteral("_") + hex(kSerial) + QStringLiteral(".csv")));

    // One row per sample number, the accelerometer's values as stored.
    const QStringList lines = ExportTesting::readText(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Lines before the header are skipped; the header is the first line starting with "SampleNr,".
    int header = -1;
    for (int i = 0; i < lines.size() && header < 0; ++i) {
        if (lines.at(i).startsWith(QStringLiteral("SampleNr,")))
            header = i;
    }
    // On failure the first 20 lines are shown, to see what the file holds instead.
    QVERIFY2(header >= 0, qPrintable(lines.mid(0, 20).join(QLatin1Char('\n'))));
    const QStringList labels = lines.at(header).split(QLatin1Char(','));
    // The column must be after the first, since the first holds the sample number.
    const int accX = labels.indexOf(QStringLiteral("Acc. X [g]"));
    QVERIFY2(accX > 0, qPrintable(lines.at(header)));
    // Keyed by sample number, so rows are ordered and each number can appear once.
    QMap<quint32, QStringList> rows;
    for (const QString& line : lines.mid(header + 1)) {
        const QStringList columns = line.split(QLatin1Char(','));
        // A first column that is not a number, or a number seen before, fails the test with that
        // line.
        bool numeric = false;
        const quint32 number = columns.at(0).toUInt(&numeric);
        QVERIFY2(numeric && !rows.contains(number), qPrintable(line));
        rows.insert(number, columns);
    }
    // A fresh copy from disk is the reference for the exported values.
    Measurement stored(nullptr, id);
    QVERIFY(stored.loadSelfFromDisk());
    stored.loadMeasurementDataFromDisk();
    Track* acc = stored.getDeviceTrack(kSerial, Track::MPU9250_ACC_X_RAW);
    QVERIFY(acc);
    const auto samples = acc->getScalarSamplePairs();
    // The same count as after the upload, so nothing changed on disk since.
    QCOMPARE(quint32(samples.first.size()), accSamples);
    for (int i = 0; i < samples.first.size(); ++i) {
        const quint32 number = samples.first.at(i);
        QVERIFY2(rows.contains(number), qPrintable(QString::number(number)));
        // Each stored value must appear with four decimals, e.g. 0.5 as "0.5000".
        QCOMPARE(rows.value(number).at(accX), QString::number(samples.second.at(i), 'f', 4));
    }
    // Rows beyond the accelerometer's come from the other tracks only.
    QStringList extra;
    // Collects rows whose number has no accelerometer sample.
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (!samples.first.contains(it.key()))
            extra << it.value().join(QLatin1Char(','));
    }
    // At most one such row is accepted; it is printed with `qInfo` so it shows in the log.
    QVERIFY2(extra.size() <= 1, qPrintable(extra.join(QLatin1Char('\n'))));
    if (!extra.isEmpty())
        qInfo().noquote() << "Export row without accelerometer sample:" << extra.first();
    // Frees the reference copy's samples.
    stored.unloadAllData();
    // The export tile stays selectable.
    QVERIFY(gui->object(QStringLiteral("exportTile"))->property("active").toBool());

    // Back in the list, the measurement opens again with what it holds.
    QVERIFY(gui->click(QStringLiteral("backButton")));
    QObject* stack = gui->object(QStringLiteral("pageStack"));
    // Depth 1 is the list page alone, and busy false means the transition has ended.
    QTRY_VERIFY_WITH_TIMEOUT(stack->property("depth").toInt() == 1 && !stack->property("busy").toBool(), 10000);
    // The list row is named by the measurement ID in hex.
    const QString row = QStringLiteral("measurementRowArea_") + hex(id);
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, row), 10000);
    QVERIFY(gui->click(row));
    QVERIFY(pageSettled(QStringLiteral("measurementDetails")));
    // Reopening shows the same `Measurement` object, not a new copy.
    QTRY_COMPARE(activeMeasurement(), measurement);
    // The page shows the stored label, and the name field stays locked.
    QCOMPARE(gui->item(QStringLiteral("measurementNameField"))->property("text").toString(), QStringLiteral("Walk"));
    QVERIFY(!gui->item(QStringLiteral("measurementNameField"))->isEnabled());
    QVERIFY(!shown(*gui, QStringLiteral("setupForm")));
    QCOMPARE(textOf(*gui, QStringLiteral("samplingRateText")), QStringLiteral("100Hz"));
    QCOMPARE(textOf(*gui, QStringLiteral("samplingModeText")), QStringLiteral("High Range (16G, 2000dps)"));
    QCOMPARE(textOf(*gui, QStringLiteral("devicesCountText")), QStringLiteral("1"));
    // Every tile of the finished steps shows as done after reopening.
    for (const char* tile : {"startTile", "stopTile", "uploadTile", "exportTile"})
        QTRY_VERIFY2(tileStatus(QString::fromLatin1(tile)) == kCompletely, tile);
    gui->screenshot(QStringLiteral("reopened"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// The live view of a recording sensor, opened from its row: the plot page reads the
// measurement's tracks back from disk before the stream starts, their files here the newest
// first. Every sample streamed at full speed lands on its own track, and none is dropped.
void tst_GuiMerka::liveViewKeepsEachSignalOnItsTrack()
{
    // `setTrackWidth` is set right after plugging, before the program starts and sets up the
    // measurement.
    plugSensor();
    // Tracks of three widths, as the real sensor has them.
    sensor->sensor.setTrackWidth(Track::MS5637_PRESS, 4);
    sensor->sensor.setTrackWidth(Track::MS5637_TEMP, 1);
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    // Up to 60 s for the sensor to be counted online.
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);

    // Accelerometer, gyroscope and magnetometer (the defaults), air pressure and temperature.
    QVERIFY(openNewMeasurement());
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("deviceRow_") + hex(kSerial)), 10000);
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Live")));
    // Adds pressure and temperature to the default tracks.
    QVERIFY(gui->click(QStringLiteral("airPressureBox")));
    QVERIFY(gui->click(QStringLiteral("temperatureBox")));
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QTRY_VERIFY(activeMeasurement());
    Measurement* measurement = activeMeasurement();
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    // The stream's tracks exist once the start tile is done.
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("startTile")), kCompletely, 20000);

    // The set-up's track files, the newest first by their times.
    QList<Track::TrackIDs> ids;
    // The set-up's tracks are read by index from the sensor's track list.
    TrackList* setUp = measurement->getTrackList(kSerial);
    for (quint16 i = 0; i < setUp->numberOfTracks(); ++i)
        ids << Track::TrackIDs(setUp->getTrackIdByIndex(quint8(i)));
    // Both added tracks must be among them; on failure the count found is shown.
    QVERIFY2(ids.contains(Track::MS5637_PRESS) && ids.contains(Track::MS5637_TEMP), qPrintable(QString::number(ids.size())));
    // Base time 100 s in the past, so every file time set below lies in the past.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    for (int i = 0; i < ids.size(); ++i) {
        QFile file(measurement->getDeviceTrack(kSerial, ids.at(i))->getAbsoluteFileName());
        // The file is opened because `setFileTime` works only on an open file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Track i gets base + (count − i) s, so the first track is the newest; with five tracks, i
        // = 0 gets base + 5 s and i = 4 gets base + 1 s.
        QVERIFY(file.setFileTime(base.addSecs(ids.size() - i), QFileDevice::FileModificationTime));
    }

    // The eye button of a recording sensor opens the live view.
    gui->allow(QStringLiteral("Couldn't open save file. \"") + measurement->generateFileName()
               + QStringLiteral("PlotterSettings") + hex(kSerial) + QLatin1Char('"'));
    // Opened while recording, the eye button leads to the live view.
    QVERIFY(gui->click(QStringLiteral("eyeButton_") + hex(kSerial)));
    QVERIFY(pageSettled(QStringLiteral("plotterController")));
    QObject* plotter = gui->object(QStringLiteral("plotterController"));
    QVERIFY(plotter->property("liveMode").toBool());
    // The sensor is streaming once the view is up.
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isLive(), 20000);
    // The accelerometer's plot from the chooser that a first view offers.
    QObject* plotChooser = gui->object(QStringLiteral("plotterChooser"));
    // The chooser is offered as on a first view, and the accelerometer plot is picked from it.
    QTRY_VERIFY_WITH_TIMEOUT(plotChooser->property("opened").toBool(), 20000);
    const QString accPlot = QStringLiteral("chooserCard_") + QString::number(int(PlotterBackend::KxyzAccLineSeries));
    QTRY_VERIFY(shown(*gui, accPlot));
    QVERIFY(gui->click(accPlot));
    QTRY_COMPARE(plotter->property("plotters").toList().size(), 1);
    QMetaObject::invokeMethod(plotChooser, "close");
    QTRY_VERIFY(!plotChooser->property("visible").toBool());
    // The sensor's every n-th tick of a down-sampled track.
    QHash<quint16, quint32> every;
    // Down-sampled tracks keep only every n-th tick; a 0 is taken as 1, so the modulo below never
    // divides by zero.
    for (const SimulatedTrack& t : sensor->sensor.tracks())
        every.insert(t.id, qMax<quint32>(1, t.downSampling));
    // A track holds up to `last` when it has samples and reaches `last` rounded down to its step;
    // with last 3006 and step 4, it must reach 3004.
    const auto holds = [&](Track::TrackIDs id, quint32 last) {
        Track* track = measurement->getDeviceTrack(kSerial, id);
        return track && track->getNumberOfSamples() > 0
               && track->getMaxSampleNumber() >= last - last % every.value(id, 1);
    };
    // Five ticks per poll until the first track has any sample, so the burst below does not start
    // before the stream is being stored.
    QVERIFY(QTest::qWaitFor([&] {
        sensor->sensor.runSamples(5);
        return holds(ids.first(), 0);
    }, 20000));

    // At full speed: thousands of records in one write.
    sensor->sensor.runSamples(3000);
    // The last sample sent is taken as one below the sensor's counter.
    const quint32 last = sensor->sensor.sampleCounter() - 1;
    // Every track must reach the end of the burst within 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ids.cbegin(), ids.cend(), [&](Track::TrackIDs id) { return holds(id, last); }),
                             30000);
    // The plot draws the newest samples.
    const QVariantMap entry = plotter->property("plotters").toList().first().toMap();
    auto* frame = qvariant_cast<QQuickItem*>(entry.value(QStringLiteral("plotterObj")));
    QQuickItem* chart = frame ? qvariant_cast<QQuickItem*>(frame->property("plotter")) : nullptr;
    QVERIFY(chart);
    // Adds up the points of every XY series the chart holds; series of other kinds count as none.
    const auto drawn = [chart]() {
        int points = 0;
        for (int i = 0; i < chart->property("count").toInt(); ++i) {
            QAbstractSeries* series = nullptr;
            QMetaObject::invokeMethod(chart, "series", Q_RETURN_ARG(QAbstractSeries*, series), Q_ARG(int, i));
            if (auto* xy = qobject_cast<QXYSeries*>(series))
                points += xy->count();
        }
        return points;
    };
    // The live view shows the window that ends at the present moment (the start time at the
    // sampling rate), where a real sensor's newest samples are. A loaded machine gets here later
    // than the burst reaches: the sensor records on up to the present while the view is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // QTRY re-evaluates this lambda on each poll; each time the sensor is topped up to ten
            // samples beyond the measurement's current sample number, so it is never behind the
            // clock.
            const quint32 due = measurement->getAbsoluteSampleNumber() + 10;
            if (sensor->sensor.sampleCounter() < due)
                sensor->sensor.runSamples(int(due - sensor->sensor.sampleCounter()));
            // More than 100 drawn points means the view is showing samples.
            return drawn() > 100;
        }(),
        GuiHarness::loadTimeout);
    // Every sample sent is stored before the tracks are compared with the recording.
    const quint32 sent = sensor->sensor.sampleCounter() - 1;
    // After the top-ups, every track must hold all samples sent before they are compared.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ids.cbegin(), ids.cend(), [&](Track::TrackIDs id) { return holds(id, sent); }),
                             GuiHarness::loadTimeout);
    gui->screenshot(QStringLiteral("live"));
    for (Track::TrackIDs id : qAsConst(ids)) {
        Track* track = measurement->getDeviceTrack(kSerial, id);
        QVector<SimulatedSample> expected;
        // The expected samples step from the track's first to its last number by its down-sampling
        // step, with values from the generator at the track's width.
        for (quint32 n = track->getMinSampleNumber(); n <= track->getMaxSampleNumber(); n += every.value(id, 1))
            expected.append({n, SimulatedSampleGenerator::values(id, n, sensor->sensor.trackWidth(id))});
        const QString wrong = TrackSamples::mismatch(track, expected);
        // The track's label is named in the failure, so a sample on the wrong track shows where it
        // went.
        QVERIFY2(wrong.isEmpty(), qPrintable(Track::LabelFromId(id) + QStringLiteral(": ") + wrong));
    }

    // Back on the measurement page, the stream ends.
    QVERIFY(gui->click(QStringLiteral("backButton")));
    // Leaving the plot page must end the stream.
    QVERIFY(pageSettled(QStringLiteral("measurementDetails")));
    QTRY_VERIFY_WITH_TIMEOUT(!sensor->sensor.isLive(), 20000);
    // The measurement then releases the track data the view was using.
    QTRY_VERIFY_WITH_TIMEOUT(!measurement->isTrackDataInUse(kSerial), 10000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiMerka::uploadClickedWhileStopFinishes_data()
{
    QTest::addColumn<bool>("unplug");
    // Stop is only held back, and the queued upload runs once Stop finishes.
    QTest::newRow("Stop finishes: the upload follows") << false;
    // The sensor is unplugged while Stop is held, so the upload must be refused with an
    // explanation.
    QTest::newRow("the sensor is lost during Stop: the upload is refused in words") << true;
}

// Upload clicked on its tile while Stop is still finishing (the sensor's answers held back) is
// not dropped: the task dialog says it waits for Stop, and the upload runs once Stop has
// finished; a Stop that cannot finish is told as such.
void tst_GuiMerka::uploadClickedWhileStopFinishes()
{
    QFETCH(bool, unplug);
    plugSensor();
    // Operator mode: Stop and Upload are used from their tiles.
    QVERIFY2(startMerka(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    QTRY_COMPARE_WITH_TIMEOUT(online->property("Count").toInt(), 1, 60000);
    QVERIFY(openNewMeasurement());
    QTRY_VERIFY_WITH_TIMEOUT(shown(*gui, QStringLiteral("deviceRow_") + hex(kSerial)), 10000);
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Held")));
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QTRY_VERIFY(activeMeasurement());
    Measurement* measurement = activeMeasurement();
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("startTile")), kCompletely, 20000);
    // The start's progress dialog must be gone before the upload opens it again.
    QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    // Gives the sensor recorded data to upload later.
    sensor->sensor.runSamples(400);

    // The answer to the record-off and every frame behind it wait: Stop is held midway.
    SimulatedSensor::Fault hold;
    // A Hold fault keeps back the answer to the first "<SetFeature>" command, and every frame
    // behind it.
    hold.kind = SimulatedSensor::FaultKind::Hold;
    hold.command = "<SetFeature>";
    hold.times = 1;
    // The fault is added just before Stop, so only Stop's command is caught.
    sensor->sensor.addFault(hold);
    QVERIFY(gui->click(QStringLiteral("stopTile")));
    // Waits until the sensor is actually holding replies, so Stop is midway.
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.holdingReplies(), 20000);
    // Stop is not done while its answer is held.
    QCOMPARE(tileStatus(QStringLiteral("stopTile")), kNone);
    // The upload tile is not active yet, but the click below must still be taken.
    QVERIFY(!gui->object(QStringLiteral("uploadTile"))->property("active").toBool());

    QVERIFY(gui->click(QStringLiteral("uploadTile")));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY(progress->property("opened").toBool());
    // The dialog carries the upload's title and says it is waiting for Stop.
    QCOMPARE(progress->property("title").toString(), QStringLiteral("Uploading"));
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressContent")),
             QStringLiteral("Stop is still finishing. The upload starts once the sensors have stopped."));
    // Abort stays available during the wait.
    QVERIFY(progress->property("hasActions").toBool());
    gui->screenshot(QStringLiteral("upload-waits-for-stop"));

    if (unplug) {
        // Faults are cleared before the sensor is unplugged.
        sensor->sensor.clearFaults();
        sensor->sensor.unplug();
        QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
        // Up to 30 s for the failed Stop to be explained.
        QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 30000);
        QCOMPARE(explanation->property("title").toString(), QStringLiteral("Upload not started"));
        // The text says Stop did not finish and asks to check the sensors.
        QCOMPARE(explanation->property("explanationText").toString(),
                 QStringLiteral("Stop did not finish, so nothing was uploaded. Please check the sensors are connected "
                                "and stop again."));
        QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
        gui->screenshot(QStringLiteral("upload-refused"));
        // Nothing was uploaded for this sensor.
        QVERIFY(!measurement->isDeviceUploaded(kSerial));
    } else {
        // Sends the held replies, so Stop can finish.
        sensor->sensor.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 30000);
        // The queued upload then runs to the end without another click.
        QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("uploadTile")), kCompletely, 60000);
        QVERIFY(measurement->isDeviceUploaded(kSerial));
        // The sensor has stopped recording by the time the upload is done.
        QVERIFY(!sensor->sensor.isRecording());
        QVERIFY(dialogClosed(QStringLiteral("dialogIO")));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Creates the application object and runs the private slots in the order they are declared.
QTEST_MAIN(tst_GuiMerka)
#include "tst_gui_merka.moc"
