/*
 * GUI tests that start the DRIM edition through GuiHarness, drive its QML window by object name
 * (clicking, typing, waiting for dialogs) and check both what the window shows and what the data
 * layer holds: the kit model, `.drk` files on disk and the measurement model. init builds a fresh
 * harness before every test function and data row, and cleanup tears it down again. Tests that
 * need hardware call plugSensors before startDrim, so two simulated sensors on pseudo-terminals
 * are offered through SensorHost::listSensorPorts when the program starts. The private helpers
 * wrap the recurring waits and lookups. Each test ends by requiring that the harness recorded no
 * problems.
 */
#include "Controller/MeasurementController.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "GuiHarness.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {
// Serials of the two simulated feet. hex() prints them in lower case without leading zeros, so the
// left one appears as "c0ffee0000d1a1" in object names and texts.
constexpr quint64 kLeftSerial = Q_UINT64_C(0x00C0FFEE0000D1A1);
constexpr quint64 kRightSerial = Q_UINT64_C(0x00C0FFEE0000D1B2);
// Model code "D" at index 12: a sensor of the running edition.
const QString kFirmware = QStringLiteral("190101120000D1QE");
// Sensor feature bit of the timed identification.
constexpr int kTimedIdentify = 0;

// Base-16 text with no prefix or padding. The window's object names such as "unassignedDevice_…"
// and the sensor name labels are compared against this form.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Each spy entry is the argument list of one commandReceived emission, and the third argument is
// compared with the token. Returns true at the first match and false for an empty spy.
bool sawCommand(const QSignalSpy& spy, const QByteArray& token)
{
    for (const QList<QVariant>& command : spy) {
        if (command.at(2).toByteArray() == token)
            return true;
    }
    return false;
}

// Returns only the file names, not full paths, of the `*.drk` files in the kit folder. Callers
// prepend getKitPath() to load one, and use the count as the number of kits stored on disk.
QStringList kitFiles()
{
    return QDir(CorvenHelper::getKitPath()).entryList({QStringLiteral("*.drk")}, QDir::Files);
}
} // namespace

// The running edition's window in the real program: its sections and dialogs, athletes made
// and changed from the athlete dialog with simulated foot sensors on pseudo-terminals, and the
// list of runs over stored measurements.
class tst_GuiDrim : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after every test function, and once per data row for
    // data-driven ones. Each row therefore gets its own program run.
    void init();
    void cleanup();
    void windowSections_data();
    void windowSections();
    void athleteCreatedWithBothSensors();
    void cancellingANewAthlete_data();
    void cancellingANewAthlete();
    void selectWithoutRowClearsFoot();
    void deletingAnAthlete_data();
    void deletingAnAthlete();
    void runsListShowsStoredRuns();
    void deletingARun();
    void emptyRunsListExplains();
    void storageNotWritable();
    void notificationsReachTheWindow();

private:
    // Sets the ExpertMode setting before starting, then waits out the start-up scan dialog.
    // Returns false if the start fails or the dialog does not close in time.
    bool startDrim(bool expert = false);
    QObject* contextObject(const char* name) const;
    KitModel* kits() const { return qobject_cast<KitModel*>(contextObject("kitModel")); }
    // With open true it waits for the popup's "opened" property. With open false it waits for
    // "visible" to become false, so closing counts only once the popup is fully hidden. Times out
    // after 10 s.
    bool waitOpen(const QString& dialog, bool open = true);
    // True only for an item that exists, is attached to a window and is visible. A missing item
    // counts as not shown rather than failing.
    bool shown(const QString& name) const;
    // For a missing item it returns a text naming it, so a failed QCOMPARE shows which object was
    // absent instead of an empty string.
    QString textOf(const QString& name) const;
    bool openSection(const QString& title, const QString& readyItem);
    // Creates a kit directly through the QML-invokable method, without the dialog. An empty result
    // means no kit id came back.
    QString createKit(const QString& name, const QString& left, const QString& right);
    // A stored run of the running edition, listed by the window.
    Measurement* storeRun(const QString& label, const QDateTime& start, const QDateTime& stop);
    // Builds both simulated sensors and their pseudo-terminals and publishes the slave paths as
    // the sensor ports.
    void plugSensors();
    QString problemsText() const { return gui->problems().join(QLatin1Char('\n')); }

    // The harness owns the running program. cleanup resets it first, before the sensors it may be
    // talking to.
    std::unique_ptr<GuiHarness> gui;
    std::unique_ptr<SimulatedSensor> left;
    std::unique_ptr<SimulatedSensor> right;
    // Each pty receives a raw pointer to its sensor, so cleanup resets the ptys before the
    // sensors.
    std::unique_ptr<SimulatedSensorPty> leftPty;
    std::unique_ptr<SimulatedSensorPty> rightPty;
};

void tst_GuiDrim::init()
{
    // Clears any port list left over from an earlier test, so only ports published by this test
    // are seen.
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    // Welcome and splash screens are switched off so neither stands in front of the main window
    // the tests drive.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

// Order matters: the program stops first, then the port list is emptied, then the pseudo-terminals
// go, and only then the sensors they point to.
void tst_GuiDrim::cleanup()
{
    gui.reset();
    SensorHost::listSensorPorts({});
    leftPty.reset();
    rightPty.reset();
    left.reset();
    right.reset();
}

bool tst_GuiDrim::startDrim(bool expert)
{
    // Stored as the strings "true"/"false", like the CloudSync/Enabled setting in windowSections.
    gui->setSetting("ExpertMode", expert ? "true" : "false");
    if (!gui->start(CorvenHelper::DRIM))
        return false;
    // The scan of the stored items at start shows the modal progress dialog for a moment.
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    // Fails if the dialog object does not exist. If it was never shown, "visible" is already false
    // and the wait ends at once. Otherwise it waits up to GuiHarness::loadTimeout.
    return dialog && QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); },
                                     GuiHarness::loadTimeout);
}

QObject* tst_GuiDrim::contextObject(const char* name) const
{
    // Looks the name up in the engine's root context. An unknown name or a non-object value gives
    // a null pointer.
    return gui->engine()->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
}

bool tst_GuiDrim::waitOpen(const QString& dialog, bool open)
{
    QObject* target = gui->object(dialog);
    return target && QTest::qWaitFor([target, open] {
        // "opened" is used for opening because a popup can be visible while still in its enter
        // transition.
        return target->property(open ? "opened" : "visible").toBool() == open;
    }, 10000);
}

bool tst_GuiDrim::shown(const QString& name) const
{
    QQuickItem* item = gui->item(name);
    // item->window() is checked as well as isVisible(), so an item detached from any window is not
    // counted as shown.
    return item && item->window() && item->isVisible();
}

QString tst_GuiDrim::textOf(const QString& name) const
{
    QQuickItem* item = gui->item(name);
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

bool tst_GuiDrim::openSection(const QString& title, const QString& readyItem)
{
    // Section tabs are named "tab_" plus the section title, for example "tab_Athletes".
    if (!gui->click(QStringLiteral("tab_") + title))
        return false;
    // A section counts as ready once its marker item is shown and the "sectionLoading" indicator
    // is gone. This covers sections whose content loads asynchronously.
    return QTest::qWaitFor([this, readyItem] { return shown(readyItem) && !shown(QStringLiteral("sectionLoading")); },
                           GuiHarness::loadTimeout);
}

QString tst_GuiDrim::createKit(const QString& name, const QString& leftSerial, const QString& rightSerial)
{
    QString id;
    // The return value of invokeMethod is not checked. If the call does not run, id stays empty,
    // which callers test with isEmpty().
    QMetaObject::invokeMethod(kits(), "createKitQML", Q_RETURN_ARG(QString, id), Q_ARG(QString, name),
                              Q_ARG(QString, leftSerial), Q_ARG(QString, rightSerial));
    return id;
}

// The run is created and filled in memory only. Callers must call saveToDiskImmediate() and
// addMeasurementOnHostToList() themselves for it to be stored and listed.
Measurement* tst_GuiDrim::storeRun(const QString& label, const QDateTime& start, const QDateTime& stop)
{
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    Measurement* run = controller->generateMeasurementOnHost();
    run->setMeasurementType(CorvenHelper::DRIM);
    run->setLabel(label);
    run->setStartTime(start);
    run->setStopTime(stop);
    return run;
}

void tst_GuiDrim::plugSensors()
{
    left = std::make_unique<SimulatedSensor>(kLeftSerial);
    right = std::make_unique<SimulatedSensor>(kRightSerial);
    // Both sensors get the same firmware string. The comment at kFirmware ties it to the running
    // edition.
    left->setFirmware(kFirmware);
    right->setFirmware(kFirmware);
    leftPty = std::make_unique<SimulatedSensorPty>(left.get());
    rightPty = std::make_unique<SimulatedSensorPty>(right.get());
    // From here on the program's port enumeration returns exactly these two slave paths.
    SensorHost::listSensorPorts({leftPty->slavePath(), rightPty->slavePath()});
}

void tst_GuiDrim::windowSections_data()
{
    QTest::addColumn<bool>("expert");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QStringList>("buttons");
    // Without cloud, four actions fit as buttons and no overflow button appears.
    QTest::newRow("operator without cloud: runs and athletes, four actions")
        << false << false << QStringList{"Runs", "Athletes"}
        << QStringList{"Profile", "Settings", "Version Info", "Updates"};
    // With cloud, only three actions are visible buttons. Version Info and Updates are still
    // reached in the dialog loop below through triggerAction.
    QTest::newRow("expert with cloud: devices and tests too; three actions and the overflow menu")
        << true << true << QStringList{"Runs", "Athletes", "Devices", "Tests"}
        << QStringList{"Synchronization", "Profile", "Settings"};
}

void tst_GuiDrim::windowSections()
{
    QFETCH(bool, expert);
    QFETCH(bool, cloud);
    QFETCH(QStringList, sections);
    QFETCH(QStringList, buttons);
    // Cloud use is decided from the setting at start, so it is written before startDrim.
    gui->setSetting("CloudSync/Enabled", cloud ? "true" : "false");
    QVERIFY2(startDrim(expert), qPrintable(gui->failure() + problemsText()));
    QQuickWindow* window = gui->mainWindow();
    QCOMPARE(window->title(), QStringLiteral("Corven DRIM"));
    QCOMPARE(window->property("expertMode").toBool(), expert);
    QCOMPARE(window->property("useCloud").toBool(), cloud);
    // The tab order is part of the check: sectionTitles must equal the list exactly.
    QCOMPARE(window->property("sectionTitles").toStringList(), sections);
    // Not a mobile device: tabs, no drawer.
    QCOMPARE(window->property("drawerActive").toBool(), false);
    for (const QString& section : sections)
        QVERIFY2(shown(QStringLiteral("tab_") + section), qPrintable(section));
    for (const QString& button : buttons)
        QVERIFY2(shown(QStringLiteral("action_") + button), qPrintable(button));
    // The overflow button appears exactly when cloud is on, matching the three-button layout of
    // that row.
    QCOMPARE(shown(QStringLiteral("overflowButton")), cloud);
    // No cloud server here, yet the synchronisation stays reachable.
    if (cloud)
        QVERIFY(gui->item(QStringLiteral("action_Synchronization"))->isEnabled());
    // The storage is writable: no error.
    QVERIFY(!gui->object(QStringLiteral("dialogExplanation"))->property("visible").toBool());
    // The runs section is the first one shown. Its button is "newRunButton", and the generic
    // "newMeasurementButton" must not exist in this edition.
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("newRunButton")), 20000);
    QVERIFY(!gui->item(QStringLiteral("newMeasurementButton")));
    gui->screenshot(QStringLiteral("runs"));

    QVERIFY(openSection(QStringLiteral("Athletes"), QStringLiteral("newAthleteButton")));
    gui->screenshot(QStringLiteral("athletes"));
    if (expert) {
        // Devices and Tests exist only in expert mode. Each is ready once its own marker item is
        // shown.
        QVERIFY(openSection(QStringLiteral("Devices"), QStringLiteral("onlineSection")));
        QVERIFY(openSection(QStringLiteral("Tests"), QStringLiteral("testButton_TcLoadingTimes")));
    }

    // The dialogs of the action bar open.
    QList<QPair<QString, QString>> dialogs {
        {"Profile", "sessionChooser"}, {"Settings", "dialogSettings"},
        {"Version Info", "versionInfo"}, {"Updates", "softwareUpdater"}};
    // Synchronization is tested first when present; the other four dialogs follow in both rows.
    if (cloud)
        dialogs.prepend({"Synchronization", "dialogSynchronization"});
    for (const auto& d : dialogs) {
        QObject* dialog = gui->object(d.second);
        QVERIFY2(dialog, qPrintable(d.second));
        QVERIFY2(gui->triggerAction(d.first), qPrintable(d.first));
        // Waits for "opened" rather than "visible", so the screenshot shows the finished opening
        // transition.
        QTRY_VERIFY2_WITH_TIMEOUT(dialog->property("opened").toBool(), qPrintable(d.second), 10000);
        gui->screenshot(d.second);
        // Closed through its own method, then the loop waits until it is hidden before opening the
        // next one, so two dialogs are never open together.
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }
    // Problems are collected by the harness for the whole run. Any one not allowed fails the test.
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

// Full athlete flow: create, name, assign both feet, store, identify, release one foot and cancel.
void tst_GuiDrim::athleteCreatedWithBothSensors()
{
    plugSensors();
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    auto* unassigned = qobject_cast<QAbstractItemModel*>(contextObject("devUnassignedModel"));
    // Both simulated sensors must be listed as unassigned before the athlete dialog can offer
    // them. Discovery may take up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(unassigned->rowCount(), 2, 20000);
    QVERIFY(openSection(QStringLiteral("Athletes"), QStringLiteral("newAthleteButton")));

    // A new athlete: the name first; no confirming without it.
    QVERIFY(gui->click(QStringLiteral("newAthleteButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    // Opening the dialog already creates the kit, before anything is confirmed.
    QCOMPARE(kits()->rowCount(), 1);
    QVERIFY(!gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    QCOMPARE(textOf(QStringLiteral("leftSensorName")), QStringLiteral("(not assigned)"));
    QCOMPARE(textOf(QStringLiteral("leftSensorButton")), QStringLiteral("Select"));
    // Markup in the name checks that it is stored and shown as typed, not rendered as rich text.
    const QString name = QStringLiteral("<b>Lena</b>");
    QVERIFY(gui->typeText(QStringLiteral("athleteNameField"), name));
    // Written as typed, before the dialog is confirmed.
    QCOMPARE(kits()->getKitByIndex(0)->getKitAttributeQML(DrimKit::ATTR_KIT_NAME), name);
    gui->screenshot(QStringLiteral("athlete_dialog"));

    // The left foot from the unassigned sensors.
    QVERIFY(gui->click(QStringLiteral("leftSensorButton")));
    QVERIFY(waitOpen(QStringLiteral("sensorSelection")));
    // Retried because the list fills in asynchronously. Entries are named "unassignedDevice_" plus
    // the serial in hex.
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kLeftSerial)));
    QVERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kRightSerial)));
    QCOMPARE(textOf(QStringLiteral("unassignedDevicesCount")), QStringLiteral("2 unassigned Devices"));
    QVERIFY(gui->click(QStringLiteral("unassignedDevice_") + hex(kLeftSerial)));
    gui->screenshot(QStringLiteral("sensor_selection"));
    // Confirming the selection returns to the athlete dialog, which must be open again before
    // continuing.
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    QCOMPARE(textOf(QStringLiteral("leftSensorName")), hex(kLeftSerial));
    // Once a foot is assigned, the same button turns into "Release".
    QCOMPARE(textOf(QStringLiteral("leftSensorButton")), QStringLiteral("Release"));

    // The right foot: only the other sensor is still offered.
    QVERIFY(gui->click(QStringLiteral("rightSensorButton")));
    QVERIFY(waitOpen(QStringLiteral("sensorSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kRightSerial)));
    // The left sensor, now assigned, is no longer offered, which leaves only the right one.
    QVERIFY(!gui->item(QStringLiteral("unassignedDevice_") + hex(kLeftSerial)));
    QVERIFY(gui->click(QStringLiteral("unassignedDevice_") + hex(kRightSerial)));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    QCOMPARE(textOf(QStringLiteral("rightSensorName")), hex(kRightSerial));
    gui->screenshot(QStringLiteral("athlete_configured"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    // Waits until the dialog is hidden, not just closing, before reading the model.
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration"), false));

    // In the kit model and on disk.
    QCOMPARE(kits()->rowCount(), 1);
    auto* kit = qobject_cast<DrimKit*>(kits()->getKitByIndex(0));
    QVERIFY(kit);
    QCOMPARE(kit->getName(), name);
    QCOMPARE(kit->getLeftSerial(), kLeftSerial);
    QCOMPARE(kit->getRightSerial(), kRightSerial);
    // Retried because the file may appear on disk after the dialog has closed.
    QTRY_COMPARE(kitFiles().size(), 1);
    // A separate kit object loads the file, so the check reads what was written rather than the
    // in-memory kit.
    DrimKit stored(0);
    const QString file = CorvenHelper::getKitPath() + kitFiles().constFirst();
    // Retried until the loaded file already holds the right serial, since a copy on disk may
    // briefly lag behind the model.
    QTRY_VERIFY2(stored.loadManualFromDisk(file) && stored.getRightSerial() == kRightSerial, qPrintable(file));
    QCOMPARE(stored.getName(), name);
    QCOMPARE(stored.getLeftSerial(), kLeftSerial);

    // Listed with the name as typed, markup and all, and both feet set and online.
    QQuickItem* label = gui->item(QStringLiteral("athleteName_") + name);
    QVERIFY(label);
    QCOMPARE(label->property("text").toString(), name);
    // PlainText makes the label show the tags literally instead of rendering bold text.
    QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    for (const QString& foot : {QStringLiteral("athleteLeft_"), QStringLiteral("athleteRight_")}) {
        QQuickItem* tile = gui->item(foot + name);
        QVERIFY2(tile, qPrintable(foot));
        QVERIFY(tile->property("assigned").toBool());
        // Retried because the online state comes from the sensor connection, not from the kit.
        QTRY_VERIFY(tile->property("online").toBool());
    }
    gui->screenshot(QStringLiteral("athletes_list"));

    // The identify button lights both feet for a while.
    QSignalSpy leftCommands(left.get(), &SimulatedSensor::commandReceived);
    QSignalSpy rightCommands(right.get(), &SimulatedSensor::commandReceived);
    QVERIFY(gui->click(QStringLiteral("athleteIdentify_") + name));
    // Passes when either a "<SetFeature>" command reached the sensor or its timed-identification
    // feature bit is set.
    QTRY_VERIFY_WITH_TIMEOUT(sawCommand(leftCommands, "<SetFeature>") || left->feature(kTimedIdentify), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(sawCommand(rightCommands, "<SetFeature>") || right->feature(kTimedIdentify), 10000);

    // Releasing the left foot: offered again.
    QVERIFY(gui->click(QStringLiteral("athleteSettings_") + name));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    QCOMPARE(gui->item(QStringLiteral("athleteNameField"))->property("text").toString(), name);
    // Clicking "Release" clears the foot at once in the kit, with no dialog in between.
    QVERIFY(gui->click(QStringLiteral("leftSensorButton")));
    QCOMPARE(kit->getLeftSerial(), quint64(0));
    QCOMPARE(textOf(QStringLiteral("leftSensorName")), QStringLiteral("(not assigned)"));
    QCOMPARE(textOf(QStringLiteral("leftSensorButton")), QStringLiteral("Select"));
    QVERIFY(gui->click(QStringLiteral("leftSensorButton")));
    QVERIFY(waitOpen(QStringLiteral("sensorSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kLeftSerial)));
    // Only the released left sensor is offered. The right one stays assigned to this athlete.
    QVERIFY(!gui->item(QStringLiteral("unassignedDevice_") + hex(kRightSerial)));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    // The first Cancel leaves the sensor selection; the second cancels the athlete dialog itself.
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration"), false));
    // A named athlete stays when the dialog is cancelled.
    QCOMPARE(kits()->rowCount(), 1);
    // The release is not undone by cancelling: the left tile stays unassigned.
    QTRY_VERIFY(!gui->item(QStringLiteral("athleteLeft_") + name)->property("assigned").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

// Whether cancelling keeps a new athlete depends only on whether a name is left in the field.
void tst_GuiDrim::cancellingANewAthlete_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("backspaces");
    QTest::addColumn<int>("kitsLeft");
    QTest::newRow("name never typed: no kit") << QString() << 0 << 0;
    QTest::newRow("name typed: the athlete stays") << QStringLiteral("Tom") << 0 << 1;
    // Three backspaces erase "Tom" completely, so the name is empty again and the kit is dropped
    // as if nothing had been typed.
    QTest::newRow("name typed and erased: no kit") << QStringLiteral("Tom") << 3 << 0;
}

void tst_GuiDrim::cancellingANewAthlete()
{
    QFETCH(QString, typed);
    QFETCH(int, backspaces);
    QFETCH(int, kitsLeft);
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    QVERIFY(openSection(QStringLiteral("Athletes"), QStringLiteral("newAthleteButton")));
    QVERIFY(gui->click(QStringLiteral("newAthleteButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    // The new athlete exists while it is configured.
    QCOMPARE(kits()->rowCount(), 1);
    if (!typed.isEmpty())
        QVERIFY(gui->typeText(QStringLiteral("athleteNameField"), typed));
    for (int i = 0; i < backspaces; ++i)
        QTest::keyClick(gui->mainWindow(), Qt::Key_Backspace);
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration"), false));
    QTRY_COMPARE(kits()->rowCount(), kitsLeft);
    // Model and disk must agree: a dropped kit leaves no file behind.
    QTRY_COMPARE(kitFiles().size(), kitsLeft);
    if (kitsLeft)
        QVERIFY(shown(QStringLiteral("athleteName_") + typed));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

// Confirming the sensor selection with no row clicked clears the foot and does not pick the
// offered sensor.
void tst_GuiDrim::selectWithoutRowClearsFoot()
{
    plugSensors();
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    auto* unassigned = qobject_cast<QAbstractItemModel*>(contextObject("devUnassignedModel"));
    QTRY_COMPARE_WITH_TIMEOUT(unassigned->rowCount(), 2, 20000);
    // An empty left serial makes a kit with only the right foot assigned.
    const QString id = createKit(QStringLiteral("Mia"), QString(), hex(kRightSerial));
    QVERIFY(!id.isEmpty());
    QVERIFY(openSection(QStringLiteral("Athletes"), QStringLiteral("newAthleteButton")));
    QTRY_VERIFY(shown(QStringLiteral("athleteSettings_Mia")));
    QVERIFY(gui->click(QStringLiteral("athleteSettings_Mia")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    QCOMPARE(textOf(QStringLiteral("leftSensorButton")), QStringLiteral("Select"));

    // A sensor is offered, but none is chosen: confirming leaves the left foot empty.
    QVERIFY(gui->click(QStringLiteral("leftSensorButton")));
    QVERIFY(waitOpen(QStringLiteral("sensorSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kLeftSerial)));
    // Confirm stays enabled even though nothing was chosen, which is exactly the case this test
    // covers.
    QVERIFY(gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration")));
    auto* kit = qobject_cast<DrimKit*>(kits()->getKitByIndex(0));
    QCOMPARE(kit->getLeftSerial(), quint64(0));
    // The untouched right foot keeps its serial.
    QCOMPARE(kit->getRightSerial(), kRightSerial);
    QCOMPARE(textOf(QStringLiteral("leftSensorName")), QStringLiteral("(not assigned)"));
    QCOMPARE(textOf(QStringLiteral("rightSensorName")), hex(kRightSerial));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("athleteConfiguration"), false));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiDrim::deletingAnAthlete_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("kitsLeft");
    // Delete removes the kit from the model and its file from the kit folder.
    QTest::newRow("Delete erases the kit and its file") << QStringLiteral("dialogPositiveButton") << 0;
    QTest::newRow("Cancel keeps it") << QStringLiteral("dialogNegativeButton") << 1;
}

void tst_GuiDrim::deletingAnAthlete()
{
    QFETCH(QString, button);
    QFETCH(int, kitsLeft);
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    // No sensors are plugged here, so the kit's serials refer to sensors that are never online.
    QVERIFY(!createKit(QStringLiteral("Noah"), hex(kLeftSerial), hex(kRightSerial)).isEmpty());
    QVERIFY(openSection(QStringLiteral("Athletes"), QStringLiteral("newAthleteButton")));
    QTRY_VERIFY(shown(QStringLiteral("athleteDelete_Noah")));
    // Waits for the kit's file so that the delete case below really removes one.
    QTRY_COMPARE(kitFiles().size(), 1);
    // Sensors set but not connected.
    QVERIFY(gui->item(QStringLiteral("athleteLeft_Noah"))->property("assigned").toBool());
    // An assigned foot shows "assigned" true but "online" false while its sensor is absent.
    QVERIFY(!gui->item(QStringLiteral("athleteLeft_Noah"))->property("online").toBool());
    QVERIFY(gui->click(QStringLiteral("athleteDelete_Noah")));
    QVERIFY(waitOpen(QStringLiteral("athleteDeleteDialog")));
    QCOMPARE(textOf(QStringLiteral("athleteDeleteName")), QStringLiteral("Noah"));
    gui->screenshot(QStringLiteral("asking"));
    QVERIFY(gui->click(button));
    QVERIFY(waitOpen(QStringLiteral("athleteDeleteDialog"), false));
    QTRY_COMPARE(kits()->rowCount(), kitsLeft);
    // Checked once, not retried: by the time the model count has settled, the file must already
    // match.
    QCOMPARE(kitFiles().size(), kitsLeft);
    // The row stays visible only when Cancel was chosen.
    QCOMPARE(shown(QStringLiteral("athleteName_Noah")), kitsLeft == 1);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiDrim::runsListShowsStoredRuns()
{
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    // Run attributes are set under the attribute number turned into text.
    const QString runNumber = QString::number(Measurement::ATTR_DRIM_RUN_NUMBER);
    const QString description = QString::number(Measurement::ATTR_DRIM_RUN_DESCRIPTION);
    const QString runStart = QString::number(Measurement::ATTR_DRIM_RUN_START_TIME);
    const QString runStop = QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME);

    // Finished, with the run's own start and end: their difference.
    Measurement* timed = storeRun(QStringLiteral("<i>Anna</i>"), start, start.addSecs(600));
    timed->setAttribute(runNumber, 3);
    timed->setAttribute(description, QStringLiteral("<b>tempo</b>"));
    timed->setAttribute(runStart, start.addSecs(60));
    timed->setAttribute(runStop, start.addMSecs(60000 + 83450));
    // Finished without run times (older runs): the recording's length.
    Measurement* untimed = storeRun(QStringLiteral("Ben"), start.addSecs(-7200), start.addSecs(-7200 + 125));
    untimed->setAttribute(runNumber, 1);
    // Started, not stopped: start and stop still equal.
    Measurement* running = storeRun(QStringLiteral("Cleo"), start.addSecs(1800), start.addSecs(1800));
    running->setAttribute(runNumber, 2);
    running->setAttribute(runStart, start.addSecs(1810));
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    for (Measurement* run : {timed, untimed, running}) {
        // Saved first, then added to the controller's list, which the window shows.
        QVERIFY(run->saveToDiskImmediate());
        controller->addMeasurementOnHostToList(run);
    }

    const QString timedId = timed->getMeasurementIDString();
    const QString untimedId = untimed->getMeasurementIDString();
    const QString runningId = running->getMeasurementIDString();
    // Waits for the last added row, after which all three are expected to be listed.
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("runRow_") + runningId), 20000);
    QVERIFY(!shown(QStringLiteral("noRunsRow")));
    QCOMPARE(textOf(QStringLiteral("runTime_") + timedId), QStringLiteral("01:23.45"));
    QCOMPARE(textOf(QStringLiteral("runTime_") + untimedId), QStringLiteral("02:05.00"));
    QCOMPARE(textOf(QStringLiteral("runTime_") + runningId), QStringLiteral("Running..."));
    // The number shown is the run-number attribute, not the position in the list: 3 for the first
    // run stored.
    QCOMPARE(textOf(QStringLiteral("runNumber_") + timedId), QStringLiteral("3"));
    QCOMPARE(textOf(QStringLiteral("runNumber_") + runningId), QStringLiteral("2"));
    // User texts as typed, never as markup.
    for (const QString& name : {QStringLiteral("runLabel_") + timedId, QStringLiteral("runDescription_") + timedId}) {
        QQuickItem* item = gui->item(name);
        QVERIFY2(item, qPrintable(name));
        QCOMPARE(item->property("textFormat").toInt(), int(Qt::PlainText));
    }
    QCOMPARE(textOf(QStringLiteral("runLabel_") + timedId), QStringLiteral("<i>Anna</i>"));
    QCOMPARE(textOf(QStringLiteral("runDescription_") + timedId), QStringLiteral("<b>tempo</b>"));
    // The date and time of the run's start.
    const QDateTime shownStart = start.addSecs(60);
    QCOMPARE(textOf(QStringLiteral("runDate_") + timedId),
             shownStart.date().toString(CorvenHelper::getInstance()->getDateFormat()));
    QCOMPARE(textOf(QStringLiteral("runClock_") + timedId),
             shownStart.time().toString(CorvenHelper::getInstance()->getTimeFormat()));
    gui->screenshot(QStringLiteral("runs_list"));

    // The filter opens from the header.
    QVERIFY(gui->click(QStringLiteral("runsFilterButton")));
    QVERIFY(waitOpen(QStringLiteral("dialogFilterMeasurements")));
    // The generic measurement filter dialog is titled for runs in this edition.
    QCOMPARE(gui->object(QStringLiteral("dialogFilterMeasurements"))->property("title").toString(),
             QStringLiteral("Filter Runs"));
    gui->screenshot(QStringLiteral("filter"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("dialogFilterMeasurements"), false));
    // Confirming the unchanged filter still lists the run.
    QVERIFY(shown(QStringLiteral("runRow_") + timedId));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiDrim::deletingARun()
{
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-600);
    Measurement* kept = storeRun(QStringLiteral("Kept"), start, start.addSecs(30));
    // Two runs are stored so the test can show that deleting one leaves the other.
    Measurement* gone = storeRun(QStringLiteral("Gone"), start.addSecs(60), start.addSecs(90));
    auto* controller = qobject_cast<MeasurementController*>(contextObject("measurementController"));
    for (Measurement* run : {kept, gone}) {
        QVERIFY(run->saveToDiskImmediate());
        controller->addMeasurementOnHostToList(run);
    }
    const QString keptId = kept->getMeasurementIDString();
    const QString goneId = gone->getMeasurementIDString();
    // The file path is taken while the run exists, so the file can be checked after the run is
    // deleted.
    const QString goneFile = gone->getAbsoluteFileName();
    QVERIFY(QFile::exists(goneFile));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("runDelete_") + goneId), 20000);

    QVERIFY(gui->click(QStringLiteral("runDelete_") + goneId));
    QVERIFY(waitOpen(QStringLiteral("deleteRunDialog")));
    QCOMPARE(textOf(QStringLiteral("deleteRunLabel")), QStringLiteral("Gone"));
    gui->screenshot(QStringLiteral("asking"));
    // Cancel first: nothing goes.
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("deleteRunDialog"), false));
    QVERIFY(QFile::exists(goneFile));
    QVERIFY(shown(QStringLiteral("runRow_") + goneId));

    QVERIFY(gui->click(QStringLiteral("runDelete_") + goneId));
    QVERIFY(waitOpen(QStringLiteral("deleteRunDialog")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    // The row disappears, then the file must be gone and the kept run must remain as the only
    // model row.
    QTRY_VERIFY(!gui->item(QStringLiteral("runRow_") + goneId));
    QVERIFY(!QFile::exists(goneFile));
    QVERIFY(shown(QStringLiteral("runRow_") + keptId));
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 1);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiDrim::emptyRunsListExplains()
{
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    // With no stored runs, a placeholder row replaces the list.
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("noRunsRow")), 20000);
    QCOMPARE(textOf(QStringLiteral("noRunsLabel")), QStringLiteral("No Runs yet"));
    // The info button on the placeholder opens the shared explanation dialog with run-specific
    // texts.
    QVERIFY(gui->click(QStringLiteral("noRunsInfo")));
    QVERIFY(waitOpen(QStringLiteral("dialogExplanation")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("No Runs yet"));
    QCOMPARE(explanation->property("explanationText").toString(), QStringLiteral("This list will display all your Runs."));
    gui->screenshot(QStringLiteral("no_runs"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiDrim::storageNotWritable()
{
    // A session folder below a plain file can be neither made nor written, even by root.
    const QString blocker = gui->sessionFolder() + QStringLiteral("-blocker");
    const QString folder = blocker + QStringLiteral("/session");
    // Runs before the program starts: it creates the blocker file and points the sessions setting
    // at the folder beneath it as a file URL.
    gui->beforeStart([blocker, folder] {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    });
    // The log says it too.
    gui->allow(QStringLiteral("Storage path not writable: ") + folder + QLatin1Char('/'));
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    // The base path is still the configured folder with a trailing slash, although it cannot be
    // created.
    QCOMPARE(CorvenHelper::getBasePath(), folder + QLatin1Char('/'));
    QVERIFY(waitOpen(QStringLiteral("dialogExplanation")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Error"));
    QCOMPARE(explanation->property("explanationText").toString(),
             QStringLiteral("Storage path not writable: ") + folder + QLatin1Char('/'));
    // The visible text item must show the same message as the dialog property.
    QCOMPARE(textOf(QStringLiteral("explanationText")), QStringLiteral("Storage path not writable: ") + folder + QLatin1Char('/'));
    // The long path stays inside the dialog.
    QQuickItem* text = gui->item(QStringLiteral("explanationText"));
    // Retried until the layout has given the text a width.
    QTRY_VERIFY(text->width() > 0);
    // The long path must fit inside the dialog's width without being cut off.
    QVERIFY(text->width() <= explanation->property("width").toReal());
    QVERIFY(text->property("truncated").toBool() == false);
    gui->screenshot(QStringLiteral("not_writable"));
    // Nothing was made below the file.
    QVERIFY(QFileInfo(blocker).isFile());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

void tst_GuiDrim::notificationsReachTheWindow()
{
    QVERIFY2(startDrim(), qPrintable(gui->failure() + problemsText()));
    // Both popups are looked up once and observed while notifications are emitted straight from
    // the hub.
    QObject* dialogIO = gui->object(QStringLiteral("dialogIO"));
    QObject* snackbar = gui->object(QStringLiteral("snackbar"));
    NotificationHub* hub = NotificationHub::instance();

    // Connection notices are not shown; a running task opens the progress dialog.
    emit hub->progressConnection(QStringLiteral("Sensor connected"), 1.0);
    emit hub->progressIO(QStringLiteral("Scanning"), 0.0);
    QTRY_VERIFY(dialogIO->property("opened").toBool());
    QCOMPARE(dialogIO->property("title").toString(), QStringLiteral("Scanning"));
    QVERIFY(!snackbar->property("opened").toBool());

    // Upload progress, then an upload with no sensor online: a failure, never 100%.
    emit hub->progressUpload(QStringLiteral("Uploading"), 0.25, 2048.0);
    QCOMPARE(dialogIO->property("taskProgressValue").toString(), QStringLiteral("25%"));
    QCOMPARE(dialogIO->property("taskProgressContent").toString(), QStringLiteral("Speed: 2.00 MB/s"));
    // A negative progress value marks the task as failed, and the shown progress drops to 0%
    // instead of reaching 100%.
    emit hub->progressUpload(QStringLiteral("No sensor online"), -2.0, 0.0);
    QCOMPARE(dialogIO->property("finishedLabelText").toString(), QStringLiteral("Failed."));
    QCOMPARE(dialogIO->property("taskProgressValue").toString(), QStringLiteral("0%"));
    gui->screenshot(QStringLiteral("upload_failed"));
    // The failed dialog closes by itself within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!dialogIO->property("visible").toBool(), 10000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText()));
}

// Creates the application and runs every private slot in declaration order. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_GuiDrim)
#include "tst_gui_drim.moc"
