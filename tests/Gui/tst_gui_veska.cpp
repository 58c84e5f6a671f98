/*
 * GUI tests that start the whole program through GuiHarness, drive its QML window by object names,
 * and check texts, properties, visibility and files on disk. Before each test, init builds a fresh
 * harness with the welcome and splash screens turned off. A test may change settings or queue
 * setup with beforeStart, and must do so before start; cleanup then destroys the harness. The
 * helpers in the anonymous namespace look up items and texts, and store writes measurements, each
 * with one kit copy, to disk before the program scans them at start. Most tests wait for the
 * start-up progress dialog dialogIO to hide before acting, and end by requiring that the harness
 * collected no problems.
 */
#include "CorvenHelper.h"
#include "NotificationHub.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "GuiHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {
// Joins the harness's problem messages one per line, so a failing QVERIFY2 prints every one of
// them; with no problems the result is an empty string.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// The first visible item named `name` below `from`.
QQuickItem* findBelow(QQuickItem* from, const QString& name)
{
    // Searches depth-first in child order, so a match deep inside an earlier child wins over a
    // later sibling; a hidden item is skipped but its own children are still searched.
    if (!from)
        return nullptr;
    // The child list is copied once before the loop rather than read on every step.
    const QList<QQuickItem*> children = from->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == name && child->isVisible())
            return child;
        if (QQuickItem* found = findBelow(child, name))
            return found;
    }
    // Null when from has no children or nothing below it matches.
    return nullptr;
}

// Objects of the measurement overview (its dialogs are no items).
QObject* overviewObject(const GuiHarness& gui, const QString& name)
{
    // findChild searches QObject children recursively, so it reaches objects that a walk over
    // childItems would miss; the result is null while the overview is not loaded.
    QQuickItem* overview = gui.item(QStringLiteral("veskaMeasurements"));
    return overview ? overview->findChild<QObject*>(name) : nullptr;
}

QString textOf(const GuiHarness& gui, const QString& name)
{
    QQuickItem* item = gui.item(name);
    // A missing item yields a placeholder naming it instead of an empty string, so a failed
    // comparison shows which item was absent and a QTRY_COMPARE keeps polling until the item
    // appears.
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

// One input row for store; both times are seconds relative to the moment store runs, e.g. 86400
// and 8 * 86400 mean a start in one day and a stop in eight.
struct StoredMeasurement
{
    quint64 id;
    QString label;
    int kitState; // of its one kit; -1: no kit
    // Passed to setMeasurementType; the tests use the edition constants of CorvenHelper.
    qint32 type;
    qint64 startFromNowSecs;
    qint64 stopFromNowSecs;
};

// Writes the measurements into the session as the program stores them, with one kit copy in
// the given state, from which a measurement takes its status.
void store(const QList<StoredMeasurement>& measurements)
{
    // The data directories must exist before saveToDiskImmediate writes into them.
    CorvenHelper::getInstance()->assureAllDirectoriesExist();
    // One timestamp serves every row, so offsets of different rows stay comparable.
    const QDateTime now = QDateTime::currentDateTime();
    for (const StoredMeasurement& stored : measurements) {
        // The file name is derived from this id: the deletion test expects the hex id plus ".tsm"
        // in the data path, e.g. "a1.tsm".
        Measurement measurement(nullptr, stored.id);
        measurement.setLabel(stored.label);
        measurement.setMeasurementType(stored.type);
        measurement.setStartTime(now.addSecs(stored.startFromNowSecs));
        measurement.setStopTime(now.addSecs(stored.stopFromNowSecs));
        if (stored.kitState >= 0) {
            // The kit id is the measurement id plus 0x100, e.g. kPending 0xa1 gives kit 0x1a1.
            VeskaKit kit(stored.id + 0x100);
            kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Subject"));
            kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, stored.kitState);
            // QVERIFY returns only from store, so a failure here records a failed test and skips
            // the remaining rows, but the calling code goes on.
            QVERIFY(measurement.copyKitToMeasurement(&kit));
        }
        // Called after the kit copy, so the copied kit's state is taken into account in the
        // status.
        measurement.updateMeasurementStatus();
        // A row without a kit (kitState -1) is saved as well; it skips only the copy.
        QVERIFY(measurement.saveToDiskImmediate());
    }
}

// Ids of the stored measurements; in hex they form the suffixes of object names, e.g. kActive
// gives "measurementRow_a2".
const quint64 kPending = 0xa1;
const quint64 kActive = 0xa2;
const quint64 kFinished = 0xa3;
const quint64 kRawData = 0xa4;
// Contains rich-text tags, so a label rendered as markup would differ from this text.
const QString kMarkupLabel = QStringLiteral("<b>Week</b> 2");
} // namespace

// The activity edition's window: sections, actions, the measurement overview over stored
// measurements and the edition's settings block, in the real program under Xvfb.
class tst_GuiVeska : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function under QtTest's slot convention.
    void init();
    // Runs after each test function, even one that failed.
    void cleanup();
    void windowOpensClean_data();
    void windowOpensClean();
    void welcomeDialogHoldsBackTaskProgress();
    void narrowWindowListsSectionsInDrawer();
    void overviewSortsStoredMeasurements();
    void emptyOverviewExplainsItself();
    void deletingPendingMeasurementErasesIt();
    void automaticModeWrittenAtOnce_data();
    void automaticModeWrittenAtOnce();

private:
    // Owned harness, replaced for every test so that settings and program state do not carry over.
    std::unique_ptr<GuiHarness> gui;
};

void tst_GuiVeska::init()
{
    // Made before any setting is written, because setSetting acts on this harness.
    gui = std::make_unique<GuiHarness>();
    // Off by default; welcomeDialogHoldsBackTaskProgress and the "splash at start" row turn them
    // back on before start.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

void tst_GuiVeska::cleanup()
{
    gui.reset();
}

void tst_GuiVeska::windowOpensClean_data()
{
    // Each row sets the three settings and lists the expected section titles in order, because
    // sectionTitles is compared as an ordered list.
    QTest::addColumn<bool>("expert");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<bool>("splash");
    QTest::addColumn<QStringList>("sections");
    const QStringList operatorSections { "Measurements", "Kits", "Heart Rate Belts" };
    QTest::newRow("operator") << false << false << false << operatorSections;
    // Expert mode appends Devices and Tests after the operator sections.
    QTest::newRow("expert") << true << false << false
                            << (operatorSections + QStringList { "Devices", "Tests" });
    QTest::newRow("cloud on, offline") << false << true << false << operatorSections;
    QTest::newRow("splash at start") << false << false << true << operatorSections;
}

void tst_GuiVeska::windowOpensClean()
{
    QFETCH(bool, expert);
    QFETCH(bool, cloud);
    QFETCH(bool, splash);
    QFETCH(QStringList, sections);
    // These two settings are given as the strings "true"/"false", while the splash setting is
    // passed as a bool.
    gui->setSetting("ExpertMode", expert ? "true" : "false");
    gui->setSetting("CloudSync/Enabled", cloud ? "true" : "false");
    gui->setSetting("Gui/GuiShowSplashScreen", splash);
    // On failure the message joins the harness's failure text with every collected problem.
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    QCOMPARE(window->objectName(), QStringLiteral("mainWindow"));
    // The bar names the program; the window has no title of its own.
    QCOMPARE(window->title(), QString());
    QCOMPARE(textOf(*gui, QStringLiteral("editionTitle")), QStringLiteral("Corven VESKA"));
    QObject* root = gui->mainWindow();
    QCOMPARE(root->property("expertMode").toBool(), expert);
    QCOMPARE(root->property("useCloud").toBool(), cloud);
    QCOMPARE(root->property("sectionTitles").toStringList(), sections);
    // Only these two sections depend on expert mode: each tab must exist exactly when the row
    // expects the section.
    for (const QString& section : { QStringLiteral("Devices"), QStringLiteral("Tests") })
        QCOMPARE(gui->item(QStringLiteral("tab_") + section) != nullptr, sections.contains(section));
    for (const QString& section : sections)
        QVERIFY2(gui->item(QStringLiteral("tab_") + section), qPrintable(section));
    // The first section is the measurement overview.
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("veskaMeasurements")), 10000);

    for (const char* action : { "Profile", "Settings", "Version Info", "Updates" })
        QVERIFY2(gui->item(QStringLiteral("action_") + QLatin1String(action)), action);
    // The synchronization action must exist only when cloud sync is enabled, and in that case it
    // must be disabled.
    QQuickItem* sync = gui->item(QStringLiteral("action_Synchronization"));
    QCOMPARE(sync != nullptr, cloud);
    if (sync)
        QVERIFY(!sync->isEnabled());
    if (splash) {
        QObject* splashWindow = gui->object(QStringLiteral("splashScreen"));
        QVERIFY(splashWindow);
        QVERIFY(splashWindow->property("width").toInt() > 0);
    }
    // The scan at start shows its progress and closes again.
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    // Waits up to 10 s for the start-up progress dialog to close before the screenshot and the
    // final problem check.
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    gui->screenshot(QStringLiteral("main"));
    // Any problem collected during the run, for instance a warning, fails the row.
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeska::welcomeDialogHoldsBackTaskProgress()
{
    gui->setSetting("Gui/GuiShowWelcomeScreen", true);
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* welcome = gui->object(QStringLiteral("firstStart"));
    QVERIFY(welcome);
    // QTRY_VERIFY polls with its default timeout until the welcome dialog reports itself open.
    QTRY_VERIFY(welcome->property("opened").toBool());
    NotificationHub* hub = NotificationHub::instance();
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    // The start-up progress must be gone first, so the signal below is the only thing that could
    // show the dialog.
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    // Progress sent while the welcome dialog is open; after 200 ms the progress dialog must still
    // be hidden.
    emit hub->progressIO(QStringLiteral("Scanning"), 0.0);
    QTest::qWait(200);
    QVERIFY(!progress->property("visible").toBool());
    gui->screenshot(QStringLiteral("welcome"));

    // Closed while the welcome dialog is still open: nothing is shown or reported on the way.
    QVERIFY2(gui->restart(), qPrintable(gui->failure() + problemsText(*gui)));
    // restart builds new objects, so the welcome and progress objects are looked up again instead
    // of reusing the old pointers.
    welcome = gui->object(QStringLiteral("firstStart"));
    QTRY_VERIFY(welcome->property("opened").toBool());
    // Closes the welcome dialog through its positive button.
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!welcome->property("visible").toBool());
    progress = gui->object(QStringLiteral("dialogIO"));
    // With the welcome dialog closed, the same signal must now open the progress dialog under the
    // title it carries.
    emit hub->progressIO(QStringLiteral("Scanning"), 0.0);
    QTRY_VERIFY(progress->property("opened").toBool());
    QCOMPARE(progress->property("title").toString(), QStringLiteral("Scanning"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeska::narrowWindowListsSectionsInDrawer()
{
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    QQuickWindow* window = gui->mainWindow();
    QQuickItem* page = gui->item(QStringLiteral("mainPage"));
    QVERIFY(page);
    QVERIFY(!window->property("drawerActive").toBool());
    QVERIFY(gui->item(QStringLiteral("tab_Measurements")));
    // 450 units: narrower than the drawer's bound of 500 (the window is 1000 units at most wide).
    const qreal narrow = 450.0 * window->property("maxWidth").toReal() / 1000.0;
    // Cleared so that setWidth is not raised back to the window's minimum.
    window->setMinimumWidth(0);
    window->setWidth(int(narrow));
    QTRY_VERIFY(window->property("drawerActive").toBool());
    // In drawer mode the section tabs disappear while the overview stays loaded.
    QTRY_VERIFY(!gui->item(QStringLiteral("tab_Measurements")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("veskaMeasurements")), 10000);
    // In the narrow layout the back button opens the navigation drawer.
    QVERIFY(gui->click(QStringLiteral("backButton")));
    QObject* drawer = gui->object(QStringLiteral("navDrawer"));
    QTRY_VERIFY(drawer->property("opened").toBool());
    for (const char* section : { "Measurements", "Kits", "Heart Rate Belts" })
        QVERIFY2(gui->item(QStringLiteral("drawerItem_") + QLatin1String(section)), section);
    gui->screenshot(QStringLiteral("drawer"));
    QVERIFY(gui->click(QStringLiteral("drawerItem_Measurements")));
    QTRY_VERIFY(!drawer->property("visible").toBool());
    // Picking a section in the drawer closes it and selects that section's screen.
    QCOMPARE(window->property("selectedComponent").toUrl(),
             QUrl(QStringLiteral("qrc:/qml/Screens/VESKA/Measurements.qml")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeska::overviewSortsStoredMeasurements()
{
    // Runs store before the program starts, so the scan at start finds the files.
    gui->beforeStart([] {
        store({
            { kPending, QStringLiteral("Next week"), VeskaKit::STATE_CONFIGURED, CorvenHelper::VESKA, 86400, 8 * 86400 },
            { kActive, kMarkupLabel, VeskaKit::STATE_RUNNING, CorvenHelper::VESKA, -2 * 3600, 3 * 86400 },
            { kFinished, QStringLiteral("Last week"), VeskaKit::STATE_PROCESSED, CorvenHelper::VESKA, -9 * 86400, -2 * 86400 },
            { kRawData, QStringLiteral("Raw data"), -1, CorvenHelper::MERKA, -3600, 3600 },
        });
    });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("veskaMeasurements")), 10000);
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);

    struct Expected
    {
        const char* list;
        quint64 id;
        const char* header;
    };
    // Each list must show only its own measurement, and its header must count one.
    const QList<Expected> expected {
        { "activeList", kActive, "Active (1)" },
        { "pendingList", kPending, "Pending (1)" },
        { "finishedList", kFinished, "Finished (1)" },
    };
    for (const Expected& e : expected) {
        const QString list = QLatin1String(e.list);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, list + QStringLiteral("Header")), QString::fromLatin1(e.header), 10000);
        QQuickItem* view = gui->item(list + QStringLiteral("View"));
        QVERIFY(view);
        // Every stored id is checked in every list; the raw-data row of the other type and without
        // a kit must appear in none of them.
        for (quint64 id : { kPending, kActive, kFinished, kRawData }) {
            const QString row = QStringLiteral("measurementRow_") + QString::number(id, 16);
            QTRY_COMPARE(findBelow(view, row) != nullptr, id == e.id);
        }
    }
    // The active measurement in detail, with the time since its start and until its stop.
    const QString active = QString::number(kActive, 16);
    QCOMPARE(textOf(*gui, QStringLiteral("activeSubjects_") + active), QStringLiteral("1"));
    // The start was two hours back; the optional "1m" allows for a minute passing between store
    // and this read.
    QVERIFY2(textOf(*gui, QStringLiteral("activeStart_") + active).contains(QRegularExpression(QStringLiteral("\\(2h (1m )?ago\\)$"))),
             qPrintable(textOf(*gui, QStringLiteral("activeStart_") + active)));
    QVERIFY2(textOf(*gui, QStringLiteral("activeStop_") + active).contains(QStringLiteral("until finished")),
             qPrintable(textOf(*gui, QStringLiteral("activeStop_") + active)));
    // A name is shown as it was typed, never as markup.
    QQuickItem* label = gui->item(QStringLiteral("measurementLabel_") + active);
    QCOMPARE(label->property("text").toString(), kMarkupLabel);
    // PlainText keeps the tags of kMarkupLabel visible as typed.
    QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(textOf(*gui, QStringLiteral("measurementSubjects_") + QString::number(kPending, 16)),
             QStringLiteral("1 Subjects"));
    // Only the pending and finished lists offer deletion.
    QVERIFY(!gui->item(QStringLiteral("measurementDelete_") + active));
    QVERIFY(gui->item(QStringLiteral("measurementDelete_") + QString::number(kPending, 16)));
    QVERIFY(gui->item(QStringLiteral("measurementDelete_") + QString::number(kFinished, 16)));
    gui->screenshot(QStringLiteral("overview"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeska::emptyOverviewExplainsItself()
{
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("veskaMeasurements")), 10000);
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    QCOMPARE(textOf(*gui, QStringLiteral("pendingListHeader")), QStringLiteral("Pending (0)"));
    QVERIFY(gui->item(QStringLiteral("activeListEmpty")));
    QVERIFY(gui->click(QStringLiteral("pendingListEmptyInfo")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QTRY_VERIFY(explanation->property("opened").toBool());
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("No pending measurements."));
    QCOMPARE(explanation->property("explanationText").toString(),
             QStringLiteral("Set a new measurement to show up here."));
    gui->screenshot(QStringLiteral("explanation"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!explanation->property("visible").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeska::deletingPendingMeasurementErasesIt()
{
    gui->beforeStart([] {
        store({
            { kPending, QStringLiteral("Next week"), VeskaKit::STATE_CONFIGURED, CorvenHelper::VESKA, 86400, 8 * 86400 },
            { kFinished, QStringLiteral("Last week"), VeskaKit::STATE_PROCESSED, CorvenHelper::VESKA, -9 * 86400, -2 * 86400 },
        });
    });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    const QString pending = QString::number(kPending, 16);
    // The file store wrote for the pending measurement, e.g. "a1.tsm" in the data path.
    const QString file = CorvenHelper::getDataPath() + pending + QStringLiteral(".tsm");
    QVERIFY(QFileInfo::exists(file));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDelete_") + pending), 10000);

    // Cancel keeps it.
    QVERIFY(gui->click(QStringLiteral("measurementDelete_") + pending));
    // Looked up under the overview because the dialog is not a QQuickItem.
    QObject* dialog = overviewObject(*gui, QStringLiteral("deleteMeasurementDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(textOf(*gui, QStringLiteral("deleteMeasurementLabel")), QStringLiteral("Next week"));
    // Cancelling must close the dialog and leave the file on disk.
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(QFileInfo::exists(file));

    // The same dialog object opens again for the second attempt.
    QVERIFY(gui->click(QStringLiteral("measurementDelete_") + pending));
    QTRY_VERIFY(dialog->property("opened").toBool());
    gui->screenshot(QStringLiteral("delete"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    // Confirming must drop the header count to zero, remove the file and remove the row.
    QTRY_COMPARE(textOf(*gui, QStringLiteral("pendingListHeader")), QStringLiteral("Pending (0)"));
    QTRY_VERIFY(!QFileInfo::exists(file));
    QTRY_VERIFY(!gui->item(QStringLiteral("measurementRow_") + pending));
    // The other one stays.
    QVERIFY(QFileInfo::exists(CorvenHelper::getDataPath() + QString::number(kFinished, 16) + QStringLiteral(".tsm")));
    QCOMPARE(textOf(*gui, QStringLiteral("finishedListHeader")), QStringLiteral("Finished (1)"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeska::automaticModeWrittenAtOnce_data()
{
    // The stored setting, the switch state expected from it, and the inverted value a click must
    // write.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("shownChecked");
    QTest::addColumn<QString>("afterClick");
    QTest::newRow("on") << "true" << true << "false";
    QTest::newRow("off") << "false" << false << "true";
}

void tst_GuiVeska::automaticModeWrittenAtOnce()
{
    QFETCH(QString, stored);
    QFETCH(bool, shownChecked);
    QFETCH(QString, afterClick);
    gui->setSetting("VESKA/AutomaticMode", stored);
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    QVERIFY(gui->click(QStringLiteral("action_Settings")));
    QObject* settings = gui->object(QStringLiteral("dialogSettings"));
    QTRY_VERIFY(settings->property("opened").toBool());
    QQuickItem* automatic = gui->item(QStringLiteral("automaticModeSwitch"));
    QVERIFY(automatic);
    QCOMPARE(automatic->property("checked").toBool(), shownChecked);
    gui->screenshot(QStringLiteral("settings"));
    QVERIFY(gui->click(QStringLiteral("automaticModeSwitch")));
    // Stored with the click, while the dialog is still open.
    QTRY_COMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("VESKA/AutomaticMode")).toString(), afterClick);
    QVERIFY(settings->property("visible").toBool());
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!settings->property("visible").toBool());
    // Still the inverted value after closing with the positive button, so closing does not write a
    // different value.
    QCOMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("VESKA/AutomaticMode")).toString(), afterClick);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Creates the application and runs every private slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_GuiVeska)
#include "tst_gui_veska.moc"
