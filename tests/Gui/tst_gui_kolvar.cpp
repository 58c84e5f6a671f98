/*
 * Drives the KOLVAR edition's main window in the real program through GuiHarness. It covers the
 * sections and actions at start, the drawer in a narrow window, creating and reopening a
 * measurement, the progress dialog fed through NotificationHub, setting a UWB role on a simulated
 * sensor, the host announcer switch, and a section dropped part-way through its background build.
 * init gives each case a fresh harness with the welcome and splash screens off, and each case
 * calls startKolvar before it touches the window. Items are found by object name and polled with
 * QTRY or qWaitFor. Every case ends by requiring that the harness reported no problems.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Communication/Messages/FirmwareDefinitions.h"
#include "Datalayer/Measurement.h"
#include "GuiHarness.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlIncubationController>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

QString textOf(const GuiHarness& gui, const QString& name)
{
    QQuickItem* item = gui.item(name);
    // A missing item yields a text that names it, so a failed comparison shows which item was
    // absent instead of an empty string.
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

// Order matters: it must equal the window's sectionTitles, and each entry is also the suffix of
// the tab_ and drawerItem_ object names.
const QStringList kSections { "Measurements", "Roles", "Devices", "Tests", "Event Log" };

// Builds a section in the background as the window's section loader does, under `holder`.
class SectionIncubator : public QQmlIncubator
{
public:
    // Asynchronous mode builds the object only when the engine's incubation controller runs, so
    // sectionDroppedWhileLoading can advance it step by step.
    explicit SectionIncubator(QQuickItem* holder) : QQmlIncubator(Asynchronous), m_holder(holder) {}

protected:
    void setInitialState(QObject* object) override
    {
        // Runs before the object's bindings and completion, so the section sits under the holder
        // for its whole build. setParentItem sets only a visual parent, not QObject ownership.
        if (auto* item = qobject_cast<QQuickItem*>(object))
            item->setParentItem(m_holder);
    }

private:
    QQuickItem* m_holder;
};
} // namespace

// The football edition's window in the real program under Xvfb: sections, actions, progress
// handlers, the measurement page, the UWB roles page and the edition's settings block.
class tst_GuiKolvar : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowOpensClean_data();
    void windowOpensClean();
    void narrowWindowUsesDrawer();
    void measurementCreatedAndReopened();
    void emptyNameCreatesNothing();
    void ioProgressShowsAndCloses();
    void uploadProgress();
    void connectionAndProcessProgress();
    void rolesPageSetsUwbRole();
    void hostAnnouncerWrittenAtOnce_data();
    void hostAnnouncerWrittenAtOnce();
    void sectionDroppedWhileLoading_data();
    void sectionDroppedWhileLoading();

private:
    bool startKolvar();
    QObject* dialogIO() const { return gui->object(QStringLiteral("dialogIO")); }
    bool shown(const QString& name) const
    {
        QQuickItem* found = gui->item(name);
        // A name that resolves to no item counts as not shown, so this is safe to poll before a
        // page is created.
        return found && found->isVisible();
    }
    // The named item is shown and the page stack has ended its transition.
    bool pageShown(const QString& name) const
    {
        // Waits up to 20000 ms for both the item and an idle stack, so clicks do not land on a
        // page that is still sliding in.
        return QTest::qWaitFor([this, name] {
            QObject* stack = gui->object(QStringLiteral("pageStack"));
            return shown(name) && stack && !stack->property("busy").toBool();
        }, 20000);
    }

    std::unique_ptr<GuiHarness> gui;
};

void tst_GuiKolvar::init()
{
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    // The simulated sensor is of the raw-data edition's model.
    gui->setSetting("ShowAllDeviceTypes", true);
}

void tst_GuiKolvar::cleanup()
{
    gui.reset();
}

bool tst_GuiKolvar::startKolvar()
{
    // The window is only usable once startup's first section has loaded and the scan at start has
    // shown and closed the IO dialog.
    if (!gui->start(CorvenHelper::KOLVAR))
        return false;
    // The first section is shown once loaded, and the scan at start shows its progress and
    // closes again.
    return QTest::qWaitFor([this] {
        QObject* progress = gui->object(QStringLiteral("dialogIO"));
        // The dialog must exist before its visible property is read. Until it does, the wait keeps
        // polling rather than passing on a null object.
        return gui->item(QStringLiteral("measurementsPage")) != nullptr && progress
            && !progress->property("visible").toBool();
    }, GuiHarness::loadTimeout);
}

void tst_GuiKolvar::windowOpensClean_data()
{
    QTest::addColumn<bool>("splash");
    QTest::addColumn<bool>("expert");
    QTest::newRow("plain") << false << false;
    QTest::newRow("splash, expert") << true << true;
}

void tst_GuiKolvar::windowOpensClean()
{
    QFETCH(bool, splash);
    QFETCH(bool, expert);
    gui->setSetting("Gui/GuiShowSplashScreen", splash);
    // ExpertMode and CloudSync/Enabled are stored as the strings "true" and "false". The window's
    // properties are checked as booleans below.
    gui->setSetting("ExpertMode", expert ? "true" : "false");
    gui->setSetting("CloudSync/Enabled", "false");
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    QCOMPARE(window->title(), QStringLiteral("Corven KOLVAR"));
    QCOMPARE(window->property("expertMode").toBool(), expert);
    QCOMPARE(window->property("useCloud").toBool(), false);
    QCOMPARE(window->property("sectionTitles").toStringList(), kSections);
    for (const QString& section : kSections)
        QVERIFY2(gui->item(QStringLiteral("tab_") + section), qPrintable(section));
    for (const char* action : { "Session", "Settings", "Version Info", "Updates" })
        QVERIFY2(gui->item(QStringLiteral("action_") + QLatin1String(action)), action);
    QVERIFY(gui->item(QStringLiteral("noMeasurementsRow")));
    if (splash) {
        // It keeps the main window from input while it shows.
        QObject* splashWindow = gui->object(QStringLiteral("splashScreen"));
        QVERIFY(splashWindow);
        // The splash screen is waited out before the screenshot and the section clicks, since it
        // holds input away from the main window.
        QTRY_VERIFY_WITH_TIMEOUT(!splashWindow->property("visible").toBool(), 20000);
    }
    gui->screenshot(QStringLiteral("main"));

    // Every section opens without a message.
    const QStringList pages { "measurementsPage", "rolesPage", "onlineDeviceList", "testsPage", "eventLogPage" };
    // Starts at index 1 because startKolvar has already waited for the first section,
    // measurementsPage. The pages list runs parallel to kSections.
    for (int i = 1; i < kSections.size(); ++i) {
        QVERIFY(gui->click(QStringLiteral("tab_") + kSections.at(i)));
        QTRY_VERIFY2_WITH_TIMEOUT(gui->item(pages.at(i)), qPrintable(pages.at(i)), 30000);
        gui->screenshot(kSections.at(i));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::narrowWindowUsesDrawer()
{
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    QVERIFY(!window->property("drawerActive").toBool());
    // 450 units, below the drawer's bound of 500 (800 units is the window's maxWidth).
    const qreal narrow = 450.0 * window->property("maxWidth").toReal() / 800.0;
    // Clearing the minimum width lets the window shrink below the size it may have been given at
    // start.
    window->setMinimumWidth(0);
    window->setWidth(int(narrow));
    QTRY_VERIFY(window->property("drawerActive").toBool());
    // In drawer mode the tab bar is gone, so its first tab no longer resolves.
    QTRY_VERIFY(!gui->item(QStringLiteral("tab_Measurements")));
    // The single area shows the first section until another is chosen.
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementsPage")), 20000);
    QVERIFY(gui->click(QStringLiteral("backButton")));
    QObject* drawer = gui->object(QStringLiteral("navDrawer"));
    QTRY_VERIFY(drawer->property("opened").toBool());
    for (const QString& section : kSections)
        QVERIFY2(gui->item(QStringLiteral("drawerItem_") + section), qPrintable(section));
    gui->screenshot(QStringLiteral("drawer"));
    QVERIFY(gui->click(QStringLiteral("drawerItem_Roles")));
    QTRY_VERIFY(!drawer->property("visible").toBool());
    // Choosing Roles in the drawer swaps the single area's component to the roles screen.
    QCOMPARE(window->property("selectedComponent").toUrl(), QUrl(QStringLiteral("qrc:/qml/Screens/KOLVAR/Ulvera.qml")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("rolesPage")), 20000);
    QVERIFY(!shown(QStringLiteral("measurementsPage")));
    gui->screenshot(QStringLiteral("roles in drawer"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::measurementCreatedAndReopened()
{
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
    QVERIFY(pageShown(QStringLiteral("measurementNameField")));
    QQuickItem* create = gui->item(QStringLiteral("createMeasurementButton"));
    QVERIFY(create);
    // Create stays disabled while the name field is empty and becomes enabled once text is typed.
    QVERIFY(!create->isEnabled());
    // The name carries markup, so the snackbar and the list row are checked to show the tags as
    // plain text rather than render them.
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Match <b>1</b>")));
    QTRY_VERIFY(create->isEnabled());
    gui->screenshot(QStringLiteral("new"));
    QVERIFY(gui->click(QStringLiteral("createMeasurementButton")));

    // Stored as a football measurement and listed.
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    QVERIFY(controller);
    // The measurement is read back through the context's controller, then from its file, to show
    // that label and type were written to disk as well as held in memory.
    QTRY_COMPARE(controller->getMeasurementsOnHost().size(), 1);
    Measurement* created = controller->getMeasurementsOnHost().first();
    QCOMPARE(created->getLabel(), QStringLiteral("Match <b>1</b>"));
    QCOMPARE(created->getMeasurementType(), qint32(CorvenHelper::KOLVAR));
    const QString id = created->getMeasurementIDString();
    const QString file = CorvenHelper::getDataPath() + id + QStringLiteral(".tsm");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file), 10000);
    // Loads a second instance from disk by ID, with no parent, independent of the controller's
    // copy.
    Measurement stored(nullptr, created->getMeasurementID());
    QVERIFY(stored.loadSelfFromDisk());
    QCOMPARE(stored.getLabel(), QStringLiteral("Match <b>1</b>"));
    QCOMPARE(stored.getMeasurementType(), qint32(CorvenHelper::KOLVAR));
    QTRY_COMPARE(textOf(*gui, QStringLiteral("snackbarText")), QStringLiteral("Measurement Match <b>1</b> created"));
    QCOMPARE(gui->item(QStringLiteral("snackbarText"))->property("textFormat").toInt(), int(Qt::PlainText));
    QTRY_VERIFY(!shown(QStringLiteral("createMeasurementButton")));
    // Once created, the name field is locked and the create button hides, so the page turns into
    // the measurement's info view.
    QVERIFY(!gui->item(QStringLiteral("measurementNameField"))->isEnabled());
    QCOMPARE(textOf(*gui, QStringLiteral("measurementDeviceCount")), QStringLiteral("0"));
    gui->screenshot(QStringLiteral("created"));

    // Back in the list, the row opens the same measurement again.
    QVERIFY(gui->click(QStringLiteral("backButton")));
    // The new row is keyed by the measurement's ID string, which is also the stem of its .tsm
    // file.
    QVERIFY(pageShown(QStringLiteral("measurementRowArea_") + id));
    QQuickItem* label = gui->item(QStringLiteral("measurementLabel_") + id);
    QCOMPARE(label->property("text").toString(), QStringLiteral("Match <b>1</b>"));
    QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    gui->screenshot(QStringLiteral("listed"));
    QVERIFY(gui->click(QStringLiteral("measurementRowArea_") + id));
    QVERIFY(pageShown(QStringLiteral("measurementInfo")));
    QCOMPARE(gui->item(QStringLiteral("measurementNameField"))->property("text").toString(), QStringLiteral("Match <b>1</b>"));
    QVERIFY(!shown(QStringLiteral("createMeasurementButton")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::emptyNameCreatesNothing()
{
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
    QVERIFY(pageShown(QStringLiteral("measurementNameField")));
    QVERIFY(gui->click(QStringLiteral("measurementNameField")));
    // Return in the empty field is the only attempt to create. The snackbar must ask for a name
    // instead.
    QTest::keyClick(gui->mainWindow(), Qt::Key_Return);
    QTRY_COMPARE(textOf(*gui, QStringLiteral("snackbarText")), QStringLiteral("Please enter a name for the measurement"));
    // This holds only if the data path has no .tsm files when the case starts.
    QVERIFY(QDir(CorvenHelper::getDataPath()).entryList({ QStringLiteral("*.tsm") }, QDir::Files).isEmpty());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::ioProgressShowsAndCloses()
{
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* dialog = dialogIO();
    // Any leftover IO dialog from startup must close first, or the opened check below could pass
    // on the old dialog.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Loading measurement"), 0.3);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Loading measurement"));
    gui->screenshot(QStringLiteral("io"));
    // A value of 1 ends the task. The label and value are read at once, before the timed close,
    // with no QTRY.
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Done Exporting measurement"), 1);
    // The text stays readable until the dialog closes.
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressLabel")), QStringLiteral("Done Exporting measurement"));
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("100%"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::uploadProgress()
{
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* dialog = dialogIO();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
    NotificationHub* hub = NotificationHub::instance();
    hub->sendProgressUpload(QStringLiteral("Uploading 1a2b"), 0.426, 96.0);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Uploading 1a2b"));
    // 0.426 shows as 42%, not 43%, so the percentage is cut rather than rounded. The circle keeps
    // the exact fraction.
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("42%"));
    QVERIFY(textOf(*gui, QStringLiteral("taskProgressContent")).startsWith(QStringLiteral("Speed: ")));
    QQuickItem* circle = gui->item(QStringLiteral("taskProgressCircle"));
    QVERIFY(!circle->property("indeterminate").toBool());
    QCOMPARE(circle->property("value").toReal(), 0.426);
    gui->screenshot(QStringLiteral("uploading"));

    // -1 only names what is missing; the dialog stays.
    QSignalSpy closed(dialog, SIGNAL(closed()));
    // Here the text is a sensor name, not a title. It goes into finishedLabelText after the fixed
    // prefix and a line break, and leaves the title and percentage as they were.
    hub->sendProgressUpload(QStringLiteral("1a2b"), -1, 0);
    QCOMPARE(dialog->property("finishedLabelText").toString(), QStringLiteral("Upload incomplete from: \n1a2b"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Uploading 1a2b"));
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("42%"));
    // Longer than any of the handler's timed closes.
    QVERIFY(!closed.wait(2500));
    QVERIFY(dialog->property("visible").toBool());

    // -2: failed, shown as such (not as a full circle), then closed.
    hub->sendProgressUpload(QStringLiteral("Upload failed for sensor 1a2b"), -2, 0);
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("0%"));
    QCOMPARE(circle->property("value").toReal(), 0.0);
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressContent")), QStringLiteral("Upload failed for sensor 1a2b"));
    gui->screenshot(QStringLiteral("failed"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);

    // 1 closes a running upload's dialog.
    hub->sendProgressUpload(QStringLiteral("Uploading 1a2b"), 0.9, 10.0);
    QTRY_VERIFY(dialog->property("opened").toBool());
    hub->sendProgressUpload(QStringLiteral("all uploads done"), 1, 0);
    QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("100%"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::connectionAndProcessProgress()
{
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* dialog = dialogIO();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
    NotificationHub* hub = NotificationHub::instance();
    hub->sendProgressConnection(QStringLiteral("Device 1a2b connected"), 1);
    // A connection message goes to the snackbar, not to the progress dialog.
    QTRY_COMPARE(textOf(*gui, QStringLiteral("snackbarText")), QStringLiteral("Device 1a2b connected"));

    // A process message is shown in the dialog that an IO message opened: it retitles the dialog
    // and closes it at 1.
    hub->sendProgressIO(QStringLiteral("Processing"), 0);
    QTRY_VERIFY(dialog->property("opened").toBool());
    hub->sendProgressProcess(QStringLiteral("Processing 1a2b: 40%"), 0.4);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Processing 1a2b: 40%"));
    hub->sendProgressProcess(QStringLiteral("All processings done"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::rolesPageSetsUwbRole()
{
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    // The simulated sensor is served on a pseudo-terminal, and its slave path is the only port
    // given to the program before start.
    SensorHost::listSensorPorts({ pty.slavePath() });
    // No periodic state refresh: its updates rebuild the row under the pointer.
    gui->setSetting("Interfaces/DeviceStateRefreshInterval", 0);
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* online = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
    // Up to 60000 ms for the program to find and list the sensor on the pseudo-terminal.
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 60000);
    const auto role = [online](const char* name) {
        // Looks up a role's number by its name in the model's roleNames and reads it from the
        // first row, the only one present.
        return online->data(online->index(0, 0), online->roleNames().key(QByteArray(name)));
    };
    const QString serial = role("Name").toString();
    QVERIFY(!serial.isEmpty());
    // Identified and queried: the row no longer changes under the pointer.
    QTRY_VERIFY_WITH_TIMEOUT(!role("Firmware").toString().isEmpty(), 20000);

    QVERIFY(gui->click(QStringLiteral("tab_Roles")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("roleRow_") + serial), 20000);
    QCOMPARE(textOf(*gui, QStringLiteral("roleText_") + serial), QStringLiteral("Tag"));
    // The sensor starts as a tag, and its role feature bit is still unset.
    QVERIFY(!sensor.feature(INDEX_FEATURE_DECA_ROLE));
    gui->screenshot(QStringLiteral("roles"));

    // The page's own dialog: found through the page, which a section loader made.
    QObject* dialog = gui->item(QStringLiteral("rolesPage"))->findChild<QObject*>(QStringLiteral("roleSettingsDialog"));
    QVERIFY(dialog);
    // A row rebuilt by a state report between press and release takes no click: the operator
    // clicks again.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool()
                                 || (gui->click(QStringLiteral("roleSettings_") + serial) && false), 20000);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(textOf(*gui, QStringLiteral("roleSerialText")), serial);
    QVERIFY(gui->item(QStringLiteral("roleTag"))->property("checked").toBool());
    QVERIFY(gui->click(QStringLiteral("roleAnchor")));
    QTRY_VERIFY(gui->item(QStringLiteral("roleAnchor"))->property("checked").toBool());
    gui->screenshot(QStringLiteral("role dialog"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!dialog->property("visible").toBool());

    // The sensor takes the role and the row shows what it reports back.
    QTRY_VERIFY_WITH_TIMEOUT(sensor.feature(INDEX_FEATURE_DECA_ROLE), 20000);
    QVERIFY(!sensor.feature(INDEX_FEATURE_DECA_TIMEMASTER));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, QStringLiteral("roleText_") + serial), QStringLiteral("Anchor"), 20000);
    gui->screenshot(QStringLiteral("anchor"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::hostAnnouncerWrittenAtOnce_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("shownChecked");
    QTest::addColumn<QString>("afterClick");
    QTest::newRow("on") << "true" << true << "false";
    QTest::newRow("off") << "false" << false << "true";
}

void tst_GuiKolvar::hostAnnouncerWrittenAtOnce()
{
    QFETCH(QString, stored);
    QFETCH(bool, shownChecked);
    QFETCH(QString, afterClick);
    // The setting is stored as a string, and afterClick is the opposite string, since one click
    // toggles it.
    gui->setSetting("Network/HostAnnouncerActive", stored);
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(gui->click(QStringLiteral("action_Settings")));
    QObject* settings = gui->object(QStringLiteral("dialogSettings"));
    QTRY_VERIFY(settings->property("opened").toBool());
    QQuickItem* announcer = gui->item(QStringLiteral("hostAnnouncerSwitch"));
    QVERIFY(announcer);
    QCOMPARE(announcer->property("checked").toBool(), shownChecked);
    gui->screenshot(QStringLiteral("settings"));
    QVERIFY(gui->click(QStringLiteral("hostAnnouncerSwitch")));
    // The new value is read from the stored settings while the dialog stays open, so the write
    // happens on the click, not when the dialog is confirmed.
    QTRY_COMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("Network/HostAnnouncerActive")).toString(), afterClick);
    QVERIFY(settings->property("visible").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiKolvar::sectionDroppedWhileLoading_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("measurements") << "qrc:/qml/Measurements.qml";
    // Each source is one of the window's five sections, loaded here from the program's resources.
    QTest::newRow("roles") << "qrc:/qml/Screens/KOLVAR/Ulvera.qml";
    QTest::newRow("devices") << "qrc:/qml/DevicesListModifyable.qml";
    QTest::newRow("tests") << "qrc:/qml/Screens/Kimto/Tests.qml";
    QTest::newRow("event log") << "qrc:/qml/Screens/Kimto/EventLog.qml";
}

// A section loads in the background and is dropped part-way when the operator leaves it or the
// window closes. Here the section is built step by step in the window's engine and dropped at
// steps all through its build: no creation may stay pending (Qt then holds back every later
// binding error, and a later control at the same address runs what was left on freed memory),
// and nothing may crash.
void tst_GuiKolvar::sectionDroppedWhileLoading()
{
    QFETCH(QString, source);
    QVERIFY2(startKolvar(), qPrintable(gui->failure() + problemsText(*gui)));
    QQmlEngine* engine = gui->engine();
    QQmlIncubationController* controller = engine->incubationController();
    QVERIFY(controller);
    QQmlContext* context = qmlContext(gui->mainWindow());
    QQuickItem* holder = gui->mainWindow()->contentItem();

    // Qt reports a binding error at once only while no creation is in progress.
    const QString probeName = QStringLiteral("droppedSectionProbe");
    // Creates a throwaway object whose binding names an undefined id. It counts the messages
    // containing the probe name before and after, and passes each new message to allow, so the
    // expected warning is not counted as a problem. It is true only if the object was built and a
    // new message appeared.
    const auto errorReported = [&] {
        QQmlComponent probe(engine);
        probe.setData("import QtQuick 2.15\nQtObject { property int probe: droppedSectionProbe.x }", QUrl());
        const int before = gui->messages().filter(probeName).size();
        QTest::ignoreMessage(QtWarningMsg, "<Unknown File>:2: ReferenceError: droppedSectionProbe is not defined");
        QScopedPointer<QObject> object(probe.create());
        const QStringList seen = gui->messages().filter(probeName);
        for (const QString& message : seen)
            gui->allow(message.mid(message.indexOf(QLatin1String("] ")) + 2));
        return object && seen.size() > before;
    };
    // Checked before any section is built, so a later false result points to a creation left
    // pending by a drop.
    QVERIFY(errorReported());

    QQmlComponent component(engine, QUrl(source));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Stays false, so each incubateWhile call advances the build by one step and returns.
    std::atomic<bool> keepGoing { false };
    int steps = 0;
    {
        SectionIncubator incubator(holder);
        component.create(incubator, context);
        // A full build first counts how many steps the section takes. 100000 caps the loop if the
        // build never finishes.
        while (incubator.isLoading() && steps < 100000) {
            controller->incubateWhile(&keepGoing);
            ++steps;
        }
        QVERIFY(incubator.isReady());
        // A visual parent does not own the object, so the completed section is deleted here rather
        // than left under the window's content item.
        delete incubator.object();
    }
    // At least two steps are needed, so that there is a drop point inside the build.
    QVERIFY(steps > 1);
    // Spreads about 40 drops over the build. For 200 steps the stride is 5 and the drops are at 1,
    // 6, … 196. Below 40 steps every step is tried.
    const int stride = std::max(1, steps / 40);
    for (int drop = 1; drop < steps; drop += stride) {
        SectionIncubator incubator(holder);
        component.create(incubator, context);
        for (int step = 0; step < drop && incubator.isLoading(); ++step)
            controller->incubateWhile(&keepGoing);
        // drop stays below the step count, so the build must still be running when it is cleared.
        QVERIFY(incubator.isLoading());
        // Cancels the partial build. The probe then shows whether the engine still counts a
        // creation in progress.
        incubator.clear();
        QVERIFY2(errorReported(), qPrintable(QStringLiteral("a creation stays pending after a drop at step %1 of %2")
                                                 .arg(drop).arg(steps)));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

QTEST_MAIN(tst_GuiKolvar)
#include "tst_gui_kolvar.moc"
