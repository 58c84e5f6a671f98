/*
 * Checks the GUI harness against a small host window loaded from ActionBarHost.qml. It tests which
 * items count as appeared, and how an action is triggered through its bar button or through the
 * overflow menu. The program and the host window start once in initTestCase and are shared by
 * every case. The trigger cases read the host's triggerCount and lastTriggered properties to see
 * which action ran, and that count only grows across cases.
 */
#include "CorvenHelper.h"
#include "GuiHarness.h"
#include "SensorHost.h"

#include <QQuickItem>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {
// Built from the CORVEN_TEST_SOURCE_DIR macro, so the host QML is read from the source tree on
// disk rather than from compiled resources.
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/ActionBarHost.qml"));
} // namespace

// The screen tests' harness drives the window as a user does: it waits for what has finished
// appearing, and reaches an action of the action bar by its button or through the overflow menu.
class tst_GuiHarness : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void appearedOnceFadesAndScalingsEnd_data();
    void appearedOnceFadesAndScalingsEnd();
    void triggerActionByButtonOrOverflowMenu_data();
    void triggerActionByButtonOrOverflowMenu();

private:
    std::unique_ptr<GuiHarness> gui;
    QObject* host = nullptr;
};

// One program and host for every case: each case leaves the bar as it found it.
void tst_GuiHarness::initTestCase()
{
    // An empty port list before start; rolesPageSetsUwbRole passes a simulated sensor's port at
    // this point instead.
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    // The harness's failure text is the message if start fails; create's problems are the message
    // if the host does not load.
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure()));
    host = gui->create(kHost);
    QVERIFY2(host, qPrintable(gui->problems().join(QLatin1Char('\n'))));
}

void tst_GuiHarness::cleanupTestCase()
{
    host = nullptr;
    gui.reset();
}

void tst_GuiHarness::appearedOnceFadesAndScalingsEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("appeared");
    QTest::newRow("at rest") << "atRest" << true;
    // A scale just under its end value still counts as appeared. An item that is fading, growing,
    // hidden or missing does not.
    QTest::newRow("scale a hair short of its end, as a menu's scale-in under load") << "hairShort" << true;
    QTest::newRow("still fading in") << "fadingIn" << false;
    QTest::newRow("inside an item still growing in") << "growingIn" << false;
    QTest::newRow("hidden") << "hidden" << false;
    QTest::newRow("not there") << "noSuchItem" << false;
}

void tst_GuiHarness::appearedOnceFadesAndScalingsEnd()
{
    QFETCH(QString, name);
    QFETCH(bool, appeared);
    QCOMPARE(gui->appeared(name), appeared);
}

void tst_GuiHarness::triggerActionByButtonOrOverflowMenu_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inMenu");
    QTest::addColumn<bool>("triggered");
    QTest::newRow("a button of the bar") << "Two" << false << true;
    QTest::newRow("the first entry of the overflow menu") << "Three" << true << true;
    QTest::newRow("the last entry of the overflow menu") << "Five" << true << true;
    QTest::newRow("an action that is nowhere") << "Nine" << true << false;
}

void tst_GuiHarness::triggerActionByButtonOrOverflowMenu()
{
    QFETCH(QString, name);
    QFETCH(bool, inMenu);
    QFETCH(bool, triggered);
    const int before = host->property("triggerCount").toInt();
    // Before the trigger, a bar button has appeared. Menu entries and the action that is nowhere
    // have not, because the menu is still closed.
    QCOMPARE(gui->appeared(QStringLiteral("action_") + name), !inMenu);
    // A missing action gets a 2000 ms bound, so the failing case does not wait the full 20000 ms a
    // found action is given.
    QCOMPARE(gui->triggerAction(name, triggered ? 20000 : 2000), triggered);
    if (triggered) {
        QTRY_COMPARE(host->property("triggerCount").toInt(), before + 1);
        QCOMPARE(host->property("lastTriggered").toString(), name);
    } else {
        QCOMPARE(host->property("triggerCount").toInt(), before);
        // Escape closes the overflow menu that the failed search left open, so the next case
        // starts from the bar at rest.
        QTest::keyClick(qobject_cast<QWindow*>(host), Qt::Key_Escape);
    }
    // The menu closes behind the chosen entry, or at Escape.
    QTRY_VERIFY(!gui->appeared(QStringLiteral("overflow_Three")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_GuiHarness)
#include "tst_gui_harness.moc"
