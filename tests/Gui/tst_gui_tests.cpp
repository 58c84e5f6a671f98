/*
 * Screen tests for the device-test edition, each slot with a fresh GuiHarness made in init and
 * dropped in cleanup. After startKimto, registerTest swaps a test type's factory in the window's
 * TestController for one making ScriptedTest, so a button click runs a test whose end the slot
 * controls; the slot then reads the button's background and text colours, the page's active
 * button, its blink animation and the shared ran list. Sensor slots hand the simulated sensors'
 * pty paths to SensorHost before the start, wait for the online model's rows, then check what the
 * SimulatedSensor received or which features it holds.
 */
#include "Controller/TestController.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "GuiHarness.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "Test/TestCase.h"

#include <QAbstractItemModel>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {
// A test whose course the screen test chooses: it ends by itself, fails, refuses its
// preconditions or runs until the screen test releases it.
class ScriptedTest : public TestCase
{
public:
    // Pass and Fail end by themselves on the next event-loop pass after run, FailPreconditions is
    // refused before run, and Held runs until the screen test calls finish.
    enum Outcome { Pass, Fail, FailPreconditions, Held };

    // ran points at the fixture's list, which must outlive every test made here; each run appends
    // its id to it.
    ScriptedTest(TestController* runner, TestType id, Outcome outcome, QList<int>* ran)
        : TestCase(runner, runner)
        , id(id)
        , outcome(outcome)
        , ran(ran)
    {
        testParts << QStringLiteral("Part 1: Scripted");
    }

    // Only FailPreconditions refuses, logging its reason between the start and end of the
    // precondition log; the data row for this outcome expects run never to be reached, so the id
    // never lands in ran.
    bool checkPreconditions() override
    {
        if (outcome != FailPreconditions)
            return true;
        startLogPreconditions();
        logPreconFailed(QStringLiteral("scripted refusal."));
        endLogPreconditions();
        return false;
    }

    // The base run comes first, then the id is recorded and the test marked running at step 1
    // before its start and part are logged. Pass and Fail are finished through a zero-delay timer,
    // so finish runs only after run has returned; Held schedules nothing.
    void run() override
    {
        TestCase::run();
        ran->append(int(id));
        overallResult = RESULT_RUNNING;
        currentTestStep = 1;
        testStart();
        logPartStarted();
        if (outcome == Pass || outcome == Fail)
            QTimer::singleShot(0, this, [this] { finish(outcome == Pass); });
    }

    // Public so a slot can end a Held test. A failure goes only through PartFailed; a pass logs
    // the part's success, sets the result to pass and ends the test.
    void finish(bool pass)
    {
        if (!pass) {
            PartFailed();
            return;
        }
        logPartSuccess();
        overallResult = RESULT_PASS;
        testEnd();
    }

    // Distinct per type: the name is "Scripted" followed by the enum's numeric value.
    QString Name() const override { return QStringLiteral("Scripted") + QString::number(int(id)); }
    TestType Id() const override { return id; }

private:
    TestType id;
    Outcome outcome;
    QList<int>* ran;
};

QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// The object name the page gives a test's button, e.g. TcVESKA gives "testButton_TcVESKA"; a value
// without a key gives just "testButton_".
QString buttonName(TestCase::TestType type)
{
    return QStringLiteral("testButton_") + QString::fromLatin1(QMetaEnum::fromType<TestCase::TestType>().valueToKey(type));
}

// The backgrounds the page gives a passed and a failed test button, compared against their
// backgroundColor property.
const QColor kPassColour("yellowgreen");
const QColor kFailColour("red");
} // namespace

// The device-test edition's window with the real runner, controllers and a simulated sensor:
// tests are started from their buttons and their outcome read from the buttons' colours.
class tst_GuiTests : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sectionsAndNarrowWindow();
    void testButtonShowsOutcome_data();
    void testButtonShowsOutcome();
    void secondTestBlinksOnlyWhenItStarts();
    void testsWithoutButtonChangeNothing();
    void sequenceRunsFiveTestsInOrder();
    void commandButtonsReachSensor_data();
    void commandButtonsReachSensor();
    void setFeatureFromMenus();
    void featureToolChangesOnlyThatSensor();

private:
    bool startKimto();
    // The named item is there and shown: in a window, not still being loaded.
    bool shown(const QString& name) const
    {
        QQuickItem* found = gui->item(name);
        return found && found->window() && found->isVisible();
    }
    bool showTests();
    // Scrolls the section so the named item lies inside the view, then clicks it.
    bool clickVisible(const QString& name);
    void registerTest(TestCase::TestType type, ScriptedTest::Outcome outcome);
    ScriptedTest* runningTest() const;
    QQuickItem* button(TestCase::TestType type) const { return gui->item(buttonName(type)); }
    // Invalid when the button is not there.
    QColor background(TestCase::TestType type) const
    {
        QQuickItem* b = button(type);
        return b ? b->property("backgroundColor").value<QColor>() : QColor();
    }
    QQuickItem* activeButton() const;
    QObject* blink() const;
    void pressKey(Qt::Key key);
    // Opens the menu with a click and steps to the entry with the arrow keys, then confirms.
    // A long menu may open under the pointer, which then highlights the entry it rests on:
    // the steps start from the highlighted entry, with the pointer moved off the list.
    bool chooseWithKeys(const QString& menu, int index);

    std::unique_ptr<GuiHarness> gui;
    QList<int> ran;
};

void tst_GuiTests::init()
{
    // A new harness for every slot, so settings and registered tests never carry over; cleanup
    // destroys it.
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    // The simulated sensor is of the raw-data edition's model.
    gui->setSetting("ShowAllDeviceTypes", true);
    ran.clear();
}

void tst_GuiTests::cleanup()
{
    gui.reset();
}

bool tst_GuiTests::startKimto()
{
    return gui->start(CorvenHelper::KIMTO);
}

bool tst_GuiTests::showTests()
{
    if (!gui->click(QStringLiteral("tab_Tests")))
        return false;
    // The section loads asynchronously: done once its last row is shown.
    return QTest::qWaitFor([this] {
        return shown(buttonName(TestCase::TcLoadingTimes));
    }, 30000);
}

bool tst_GuiTests::clickVisible(const QString& name)
{
    QQuickItem* target = gui->item(name);
    if (!target)
        return false;
    // Every scrollable Flickable ancestor is moved, innermost first, so nested views each bring
    // the target in.
    for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        const qreal viewHeight = up->height();
        const qreal contentHeight = up->property("contentHeight").toReal();
        // A view whose content fits has nothing to scroll and keeps its position.
        if (contentHeight <= viewHeight)
            continue;
        QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
        // Mapping into the content item gives the target's place in the content, whatever the
        // view's present scroll.
        const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
        // Centres the target, bounded to the scroll range: a 400-high view over 1000 of content
        // with the target at 900 asks for 700, bounded to 600.
        const qreal wanted = qBound<qreal>(0, y - viewHeight / 2, contentHeight - viewHeight);
        up->setProperty("contentY", wanted);
    }
    // Lets the new scroll positions take effect before the click is aimed at the target's place.
    QCoreApplication::processEvents();
    return gui->click(name);
}

void tst_GuiTests::registerTest(TestCase::TestType type, ScriptedTest::Outcome outcome)
{
    // The factory keeps a pointer to the fixture's list, which lives longer than the harness.
    QList<int>* list = &ran;
    // Needs a started window, as root() does; each time the type is scheduled the factory makes a
    // new ScriptedTest.
    gui->root()->getTestController()->registerTestCase(quint64(type), [type, outcome, list](TestController* runner) {
        return new ScriptedTest(runner, type, outcome, list);
    });
}

ScriptedTest* tst_GuiTests::runningTest() const
{
    // The cast relies on the current test having been made by registerTest; callers only use it
    // for types registered so.
    return static_cast<ScriptedTest*>(gui->root()->getTestController()->getCurrentTest());
}

QQuickItem* tst_GuiTests::activeButton() const
{
    QQuickItem* page = gui->item(QStringLiteral("testsPage"));
    // Null while the tests page is not loaded or no test button is active.
    return page ? page->property("activeTestButton").value<QQuickItem*>() : nullptr;
}

QObject* tst_GuiTests::blink() const
{
    QQuickItem* page = gui->item(QStringLiteral("testsPage"));
    return page ? page->findChild<QObject*>(QStringLiteral("testBlink")) : nullptr;
}

void tst_GuiTests::pressKey(Qt::Key key)
{
    QQuickWindow* window = gui->mainWindow();
    // A press and release sent to the main window, which hands them to the focused item, here the
    // open menu.
    QTest::sendKeyEvent(QTest::Press, window, key, QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, window, key, QString(), Qt::NoModifier);
}

bool tst_GuiTests::chooseWithKeys(const QString& menu, int index)
{
    QQuickItem* field = gui->item(menu);
    if (!field || !clickVisible(menu))
        return false;
    auto* popup = field->property("popup").value<QObject*>();
    if (!popup || !QTest::qWaitFor([popup]() { return popup->property("opened").toBool(); }, 10000))
        return false;
    QQuickWindow* window = gui->mainWindow();
    QTest::mouseMove(window, QPoint(1, window->height() - 2));
    // Steps are counted from the highlighted entry: from 2 to 5 gives three Down presses, from 7
    // to 5 two Up presses.
    const int from = field->property("highlightedIndex").toInt();
    for (int i = from; i < index; ++i)
        pressKey(Qt::Key_Down);
    for (int i = from; i > index; --i)
        pressKey(Qt::Key_Up);
    // Returns true once Return is sent; callers check the menu's currentIndex or currentText
    // themselves.
    pressKey(Qt::Key_Return);
    return true;
}

void tst_GuiTests::sectionsAndNarrowWindow()
{
    // The message joins the start failure with any problems the harness gathered.
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    QCOMPARE(window->title(), CorvenHelper::getInstance()->nameHostSoftware());
    // The event log is the first section.
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("requestEventLogButton")), 20000);
    QVERIFY(gui->item(QStringLiteral("tab_Event Log")));
    gui->screenshot(QStringLiteral("eventlog"));
    QVERIFY(showTests());
    // Choosing the tests section hides the event log's content.
    QVERIFY(!shown(QStringLiteral("requestEventLogButton")));
    gui->screenshot(QStringLiteral("tests"));
    // Scrolls to the device list at the bottom for the screenshot.
    QVERIFY(clickVisible(QStringLiteral("testDevicesList")));
    gui->screenshot(QStringLiteral("tests_bottom"));

    // Narrower than 500 units: the drawer lists the sections instead of the tabs.
    QObject* drawer = gui->object(QStringLiteral("navDrawer"));
    QVERIFY(drawer);
    // At the starting size the drawer is disabled and the tab bar used.
    QVERIFY(!drawer->property("enabled").toBool());
    // 300 wide is below the 500-unit limit.
    window->resize(300, 700);
    QTRY_VERIFY(drawer->property("enabled").toBool());
    QTRY_VERIFY(!gui->item(QStringLiteral("tabBar")) || !gui->item(QStringLiteral("tabBar"))->isVisible());
    // The content area shows the chosen section, the event log at first.
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("requestEventLogButton")), 20000);
    QVERIFY(QMetaObject::invokeMethod(drawer, "open"));
    // Position 1.0 means fully open.
    QTRY_COMPARE(drawer->property("position").toReal(), 1.0);
    gui->screenshot(QStringLiteral("drawer"));
    QVERIFY(gui->click(QStringLiteral("drawerItem_Tests")));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("testSequenceButton")), 20000);
    // Choosing a section closes the drawer by itself.
    QTRY_VERIFY(!drawer->property("visible").toBool());
    QVERIFY(!shown(QStringLiteral("requestEventLogButton")));
    gui->screenshot(QStringLiteral("narrow"));

    // Back above the limit the drawer is disabled again and the tabs return.
    window->resize(1280, 800);
    QTRY_VERIFY(!drawer->property("enabled").toBool());
    QTRY_VERIFY(gui->item(QStringLiteral("tab_Tests")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiTests::testButtonShowsOutcome_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<bool>("blinks");
    // Both blinking rows use Held so the running state can be checked before finish is called with
    // the row's pass value.
    QTest::newRow("passing test blinks, then yellowgreen")
        << int(TestCase::TcVESKA) << int(ScriptedTest::Held) << true << true;
    QTest::newRow("failing test blinks, then red")
        << int(TestCase::TcLoadingTimes) << int(ScriptedTest::Held) << false << true;
    QTest::newRow("refused preconditions: no blinking, red at once")
        << int(TestCase::TcBigDataVESKA) << int(ScriptedTest::FailPreconditions) << false << false;
}

void tst_GuiTests::testButtonShowsOutcome()
{
    QFETCH(int, type);
    QFETCH(int, outcome);
    QFETCH(bool, pass);
    QFETCH(bool, blinks);
    const auto testType = TestCase::TestType(type);
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    registerTest(testType, ScriptedTest::Outcome(outcome));
    QVERIFY(showTests());
    // Made before the click so it sees the runner's report; its last one carries the type as first
    // argument.
    QSignalSpy reports(gui->root()->getTestController(), &TestController::testCaseSignal);
    QVERIFY2(button(testType), qPrintable(problemsText(*gui)));
    // While the test runs the background must stay this colour; only the text colour alternates.
    const QColor before = background(testType);

    QVERIFY(clickVisible(buttonName(testType)));
    if (blinks) {
        QTRY_VERIFY(runningTest());
        QCOMPARE(activeButton(), button(testType));
        QVERIFY(blink()->property("running").toBool());
        const QColor text = button(testType)->property("textColor").value<QColor>();
        // The text colour changing over time shows the blink is animating, not just started.
        QTRY_VERIFY(button(testType)->property("textColor").value<QColor>() != text);
        QCOMPARE(background(testType), before);
        gui->screenshot(QStringLiteral("running"));
        runningTest()->finish(pass);
    }
    QTRY_COMPARE(background(testType), pass ? kPassColour : kFailColour);
    QVERIFY(!blink()->property("running").toBool());
    // A refused test never reaches run and leaves no active button.
    QCOMPARE(ran.contains(type), blinks);
    QCOMPARE(activeButton(), blinks ? button(testType) : nullptr);
    QCOMPARE(reports.last().at(0).toInt(), type);
    gui->screenshot(QStringLiteral("done"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiTests::secondTestBlinksOnlyWhenItStarts()
{
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    registerTest(TestCase::TcVESKA, ScriptedTest::Held);
    registerTest(TestCase::TcUploadFlashPages, ScriptedTest::Held);
    QVERIFY(showTests());
    QVERIFY(clickVisible(buttonName(TestCase::TcVESKA)));
    QTRY_VERIFY(runningTest());
    // The second click only schedules, so two tests are scheduled and the first is still the
    // running one.
    QVERIFY(clickVisible(buttonName(TestCase::TcUploadFlashPages)));
    QCOMPARE(gui->root()->getTestController()->scheduledTestCount(), 2);
    QCOMPARE(runningTest()->Id(), TestCase::TcVESKA);
    QCOMPARE(activeButton(), button(TestCase::TcVESKA));

    runningTest()->finish(true);
    // Ending the first starts the second, which takes over the active button and the blink.
    QTRY_VERIFY(runningTest() && runningTest()->Id() == TestCase::TcUploadFlashPages);
    QCOMPARE(activeButton(), button(TestCase::TcUploadFlashPages));
    QVERIFY(blink()->property("running").toBool());
    QCOMPARE(background(TestCase::TcVESKA), kPassColour);
    gui->screenshot(QStringLiteral("second running"));

    runningTest()->finish(false);
    QTRY_COMPARE(background(TestCase::TcUploadFlashPages), kFailColour);
    QCOMPARE(background(TestCase::TcVESKA), kPassColour);
    // Each test ran once, in the order clicked.
    QCOMPARE(ran, (QList<int>{int(TestCase::TcVESKA), int(TestCase::TcUploadFlashPages)}));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Tests started from the command line that have no button leave the page as it was.
void tst_GuiTests::testsWithoutButtonChangeNothing()
{
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    registerTest(TestCase::TcCurrentValues, ScriptedTest::Pass);
    registerTest(TestCase::TcTestMultipleRecords, ScriptedTest::Fail);
    QVERIFY(showTests());
    // The types that have buttons on the page; the two scheduled below are not among them.
    const QList<TestCase::TestType> mapped{TestCase::TcBigDataVESKA, TestCase::TcVESKA, TestCase::TcManyProcessings,
                                           TestCase::TcManySmallMessages, TestCase::TcUploadFlashPages,
                                           TestCase::TcSetupRecordUpload, TestCase::TcInvalidAddressRange,
                                           TestCase::TcLoadingTimes};
    QList<QColor> before;
    for (TestCase::TestType type : mapped)
        before << background(type);

    TestController* runner = gui->root()->getTestController();
    QSignalSpy reports(runner, &TestController::testCaseSignal);
    // Scheduled on the runner directly, past the buttons, as the command line would do.
    runner->scheduleNewTestCase(TestCase::TcCurrentValues);
    runner->scheduleNewTestCase(TestCase::TcTestMultipleRecords);
    runner->startTesting();
    // Two starts and two ends.
    QTRY_COMPARE(reports.count(), 4);
    QCOMPARE(ran, (QList<int>{int(TestCase::TcCurrentValues), int(TestCase::TcTestMultipleRecords)}));
    // Lets queued screen updates from the reports land before the colours are compared.
    QCoreApplication::processEvents();
    for (int i = 0; i < mapped.size(); ++i)
        QCOMPARE(background(mapped.at(i)), before.at(i));
    QCOMPARE(activeButton(), nullptr);
    QVERIFY(!blink()->property("running").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiTests::sequenceRunsFiveTestsInOrder()
{
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    // TcUploadFlashPages fails, yet ran must still list all five, so a failure does not stop the
    // sequence.
    const QList<int> order{TestCase::TcManyProcessings, TestCase::TcManySmallMessages, TestCase::TcUploadFlashPages,
                           TestCase::TcSetupRecordUpload, TestCase::TcInvalidAddressRange};
    for (int type : order)
        registerTest(TestCase::TestType(type), type == TestCase::TcUploadFlashPages ? ScriptedTest::Fail : ScriptedTest::Pass);
    QVERIFY(showTests());
    QVERIFY(clickVisible(QStringLiteral("testSequenceButton")));
    QTRY_COMPARE(ran, order);
    for (int type : order) {
        QTRY_COMPARE(background(TestCase::TestType(type)),
                     type == TestCase::TcUploadFlashPages ? kFailColour : kPassColour);
    }
    // The sequence button itself has no colour of its own.
    QVERIFY(gui->item(QStringLiteral("testSequenceButton"))->property("backgroundColor").value<QColor>()
            != kPassColour);
    gui->screenshot(QStringLiteral("sequence"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiTests::commandButtonsReachSensor_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("command");
    // Each row: the section holding the button, its object name and the command the sensor must
    // receive.
    QTest::newRow("store settings") << "Tests" << "storeSettingsButton" << QByteArray("<StoreSettings>");
    QTest::newRow("delete measurement data") << "Tests" << "deleteMeasurementsButton" << QByteArray("<DelMeas>");
    QTest::newRow("reboot") << "Tests" << "rebootButton" << QByteArray("<Reboot>");
    QTest::newRow("power off") << "Tests" << "powerOffButton" << QByteArray("<PowerOff>");
    QTest::newRow("event log upload") << "Event Log" << "requestEventLogButton" << QByteArray("<GetFlashPage>");
    QTest::newRow("event log erase") << "Event Log" << "deleteEventLogButton" << QByteArray("<DeleteBlock>");
}

void tst_GuiTests::commandButtonsReachSensor()
{
    QFETCH(QString, section);
    QFETCH(QString, button);
    QFETCH(QByteArray, command);
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
    // Listed before the start so the host's scan finds the simulated sensor's pty.
    SensorHost::listSensorPorts({pty.slavePath()});
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* online = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
    // Waits up to 60 seconds until the online model lists one sensor.
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 60000);
    if (section == QLatin1String("Tests"))
        QVERIFY(showTests());
    QTRY_VERIFY_WITH_TIMEOUT(shown(button), 20000);

    QVERIFY(clickVisible(button));
    auto sent = [&commands, &command]() {
        // Argument 2 of commandReceived holds the command bytes; other traffic before or after the
        // match is ignored.
        for (const QList<QVariant>& c : qAsConst(commands)) {
            if (c.at(2).toByteArray() == command)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sent(), 20000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiTests::setFeatureFromMenus()
{
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    SensorHost::listSensorPorts({pty.slavePath()});
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* online = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 60000);
    QVERIFY(showTests());
    const int feature = 5;
    // Feature 5 starts cleared on the simulated sensor.
    QVERIFY(!sensor.feature(feature));

    // Chosen as an operator does: open the menu, step to the entry, confirm.
    QVERIFY(chooseWithKeys(QStringLiteral("featureMenu"), feature));
    QTRY_COMPARE(gui->item(QStringLiteral("featureMenu"))->property("currentIndex").toInt(), feature);
    QCOMPARE(gui->item(QStringLiteral("featureMenu"))->property("currentText").toString(),
             CorvenHelper::featureIndexToString(feature));
    // Entry 1 of the value menu is "true", as checked next.
    QVERIFY(chooseWithKeys(QStringLiteral("featureValueMenu"), 1));
    QTRY_COMPARE(gui->item(QStringLiteral("featureValueMenu"))->property("currentText").toString(), QStringLiteral("true"));
    gui->screenshot(QStringLiteral("chosen"));

    QVERIFY(clickVisible(QStringLiteral("setFeatureButton")));
    QTRY_VERIFY_WITH_TIMEOUT(sensor.feature(feature), 20000);
    // No other feature may be set: only bit 5 gives a mask of 32.
    QCOMPARE(sensor.features(), quint64(1) << feature);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiTests::featureToolChangesOnlyThatSensor()
{
    SimulatedSensor first(SimulatedSensor::kDefaultSerial);
    // Consecutive serials, so the two sensors appear under different names.
    SimulatedSensor second(SimulatedSensor::kDefaultSerial + 1);
    SimulatedSensorPty firstPty(&first);
    SimulatedSensorPty secondPty(&second);
    SensorHost::listSensorPorts({firstPty.slavePath(), secondPty.slavePath()});
    QVERIFY2(startKimto(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* online = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 2, 60000);
    QVERIFY(showTests());
    // The feature tool is not loaded until its toggle is clicked.
    QVERIFY(!gui->item(QStringLiteral("featureTool")));
    QVERIFY(clickVisible(QStringLiteral("showFeatureToolBox")));
    QTRY_VERIFY(gui->item(QStringLiteral("featureTool")));

    // The role id whose name is "Name", used to read each online row's sensor name.
    const int nameRole = online->roleNames().key(QByteArrayLiteral("Name"));
    QStringList names;
    for (int row = 0; row < 2; ++row) {
        names << online->data(online->index(row, 0), nameRole).toString();
        QTRY_VERIFY(gui->item(QStringLiteral("featureColumn_") + names.last()));
        // Each sensor's column has one box for each of bits 0 to 31.
        for (int bit = 0; bit < 32; ++bit)
            QVERIFY(gui->item(QStringLiteral("featureBox_%1_%2").arg(names.last()).arg(bit)));
    }
    gui->screenshot(QStringLiteral("two sensors"));

    const int bit = 3;
    const QString box = QStringLiteral("featureBox_%1_%2").arg(names.first()).arg(bit);
    QVERIFY(!gui->item(box)->property("checked").toBool());
    QVERIFY(clickVisible(box));
    // The first column's name is read as a hex serial to find which sensor it shows, e.g. "1A" is
    // 26.
    SimulatedSensor& target = first.serial() == names.first().toULongLong(nullptr, 16) ? first : second;
    SimulatedSensor& other = &target == &first ? second : first;
    QTRY_VERIFY_WITH_TIMEOUT(target.feature(bit), 20000);
    // A stored-settings count above zero shows the change was stored after being set.
    QTRY_VERIFY_WITH_TIMEOUT(target.settingsStored() > 0, 20000);
    QVERIFY(!other.feature(bit));
    // The box follows what the sensor reports after its state was read again.
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(box)->property("checked").toBool(), 20000);
    // The other sensor's box for the same bit stays unchecked.
    QVERIFY(!gui->item(QStringLiteral("featureBox_%1_%2").arg(names.at(1)).arg(bit))->property("checked").toBool());
    gui->screenshot(QStringLiteral("ticked"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

QTEST_MAIN(tst_GuiTests)
#include "tst_gui_tests.moc"
