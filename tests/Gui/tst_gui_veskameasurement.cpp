/*
 * GUI tests that drive the VESKA edition's measurement page in the running program through
 * GuiHarness, find items by objectName, click them, and check texts, properties, back-end objects
 * and files on disk. Each test uses beforeStart to give the harness a helper that stores kits or a
 * measurement, may plug simulated sensors on pseudo-terminals through SensorHost::listSensorPorts,
 * then starts the GUI and opens the stored measurement. Processing tests use a LogGate on a
 * progress log line to hold a run partway, check the sheet and dialogs, then release it. init
 * builds a fresh harness with the welcome and splash screens turned off. cleanup drops the harness
 * before the sensors, so the program is gone before its ports close. Each test ends by requiring
 * that the harness recorded no problems.
 */
#include "ActivityKitTesting.h"
#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "GuiHarness.h"
#include "LogGate.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SetupBench.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {
// Firmware string that plugSensors gives every simulated sensor to report.
const QString kFirmware = QStringLiteral("190101120000V1QE");
// Serials of Anna's hip and backpack sensors. The simulated sensors are created with these same
// numbers, so the stored kit and the plugged sensors match, and the stored measurements use them
// as track serials.
constexpr quint64 kHip = Q_UINT64_C(0x00C0FFEE000000A1);
constexpr quint64 kBackpack = Q_UINT64_C(0x00C0FFEE000000B2);
// Kit ids. Their hex form names each kit's copy file, "<kit>.tsk", inside the measurement's data
// folder.
constexpr quint64 kKitAnna = 0x5a1;
constexpr quint64 kKitBen = 0x5b2;
// Id of every stored measurement, so its overview row is named "measurementRowArea_77".
constexpr quint64 kMeasurement = 0x77;
// Status numbers as the back end has them: completely, partly, none.
constexpr int kCompletely = 0;
constexpr int kPartly = 1;
constexpr int kNone = 2;

// Lower-case hex with no prefix or padding: hex(0x77) gives "77" and hex(kKitAnna) gives "5a1".
// The tests compare these against objectNames and file names, so the program must write the ids
// the same way.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Joins the harness's problem lines with newlines to form QVERIFY2 failure messages. An empty list
// gives an empty string.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// The item is there and shown.
bool shown(const GuiHarness& gui, const QString& name)
{
    QQuickItem* item = gui.item(name);
    // A missing item counts as not shown, so a check for "hidden" also passes when the item does
    // not exist.
    return item && item->isVisible();
}

QString textOf(const GuiHarness& gui, const QString& name)
{
    QQuickItem* item = gui.item(name);
    // When the item is missing, the placeholder names the objectName that was looked up, so a
    // failed QCOMPARE shows what was absent instead of an empty text.
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

// The caller owns the returned kit. A serial of zero stores an empty string instead of "0", which
// leaves that sensor slot unset.
VeskaKit* newKit(quint64 id, const QString& name, quint64 hip, quint64 backpack, int state)
{
    auto* kit = new VeskaKit(id);
    kit->setKitAttribute(VeskaKit::ATTR_KIT_NAME, name);
    kit->setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, hip ? hex(hip) : QString());
    kit->setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, backpack ? hex(backpack) : QString());
    kit->setKitAttribute(VeskaKit::ATTR_KIT_STATE, state);
    return kit;
}

// The kits Anna (hip and backpack sensor of the simulation) and Ben (other sensors), stored as
// the kit section stores them.
void storeKits()
{
    // Runs before the kits are saved. The harness calls this helper before the program starts, so
    // the program finds the kits on its first read.
    CorvenHelper::getInstance()->assureAllDirectoriesExist();
    // The unique_ptrs free the in-memory kits when the helper returns; only the saved files
    // remain. Ben's serials 0xbb1 and 0xbb2 match no simulated sensor, so Ben can never come
    // online.
    std::unique_ptr<VeskaKit> anna(newKit(kKitAnna, QStringLiteral("Anna"), kHip, kBackpack, VeskaKit::STATE_CONFIGURED));
    std::unique_ptr<VeskaKit> ben(newKit(kKitBen, QStringLiteral("Ben"), 0xbb1, 0xbb2, VeskaKit::STATE_CONFIGURED));
    // On failure QVERIFY returns from this helper only, but the running test function is still
    // marked failed.
    QVERIFY(anna->saveToDiskImmediate());
    QVERIFY(ben->saveToDiskImmediate());
}

// A stored measurement with Anna's kit in `kitState`.
void storeMeasurement(qint64 startFromNowSecs, qint64 stopFromNowSecs, int kitState)
{
    // The kits are saved first, so the measurement's kit also exists in the kit section.
    storeKits();
    const QDateTime now = QDateTime::currentDateTime();
    // Null parent and stack lifetime: only what is written to disk outlives this helper.
    Measurement measurement(nullptr, kMeasurement);
    measurement.setLabel(QStringLiteral("Field week"));
    measurement.setMeasurementType(CorvenHelper::VESKA);
    // Offsets are seconds from now, and negative values lie in the past. For example, -3600 means
    // a start one hour ago and 86400 a stop one day ahead.
    measurement.setStartTime(now.addSecs(startFromNowSecs));
    measurement.setStopTime(now.addSecs(stopFromNowSecs));
    std::unique_ptr<VeskaKit> anna(newKit(kKitAnna, QStringLiteral("Anna"), kHip, kBackpack, kitState));
    // Only Anna's kit is copied, so the program sees one kit in the measurement and Ben is left
    // free to be added.
    QVERIFY(measurement.copyKitToMeasurement(anna.get()));
    // A processed kit carries the version of the processor that made its results (the
    // measurement's own copy; a copy starts unprocessed).
    if (kitState == VeskaKit::STATE_PROCESSED) {
        Kit* copy = measurement.getKit(kKitAnna);
        QVERIFY(copy);
        copy->setIsProcessed(1536);
    }
    // Called after the kit copy and its processed mark and before the save, so whatever status it
    // derives from the kit is what gets written.
    measurement.updateMeasurementStatus();
    // An uploaded kit has its sensors' data with the measurement; without them the program
    // takes the kit back to stopped, to be uploaded again.
    const bool uploaded = kitState == VeskaKit::STATE_UPLOADED || kitState == VeskaKit::STATE_PROCESSED;
    if (uploaded) {
        // For each of Anna's two sensors: register the device, add one steps track, fill it, and
        // mark the device uploaded.
        for (quint64 serial : { kHip, kBackpack }) {
            measurement.addDeviceToMeasurement(serial);
            Track* track = measurement.AddTrackFromID(serial, quint16(Track::DSP_VESKA_STEPS_TARGET), 0);
            QVERIFY(track);
            for (quint32 n = 0; n < 10; ++n)
                track->addScalarSample(n * 128, n);
            measurement.addUploadedDevice(serial);
        }
    }
    // The measurement file is saved before the per-sensor track lists, then the loaded samples are
    // dropped.
    QVERIFY(measurement.saveToDiskImmediate());
    if (uploaded) {
        for (quint64 serial : { kHip, kBackpack })
            measurement.saveSingleTrackList(serial);
        measurement.unloadAllData();
    }
}

// The measurement "Field week", stopped two days ago, with Anna's and Ben's kits in
// `kitState` and 30 min of their sensors' own counts, steps, belt and pressure: enough for a
// run of the activity processor.
void storeProcessableMeasurement(int kitState)
{
    storeKits();
    // The start is 08:00 two days ago; 4 * 3600 is passed to the testing helper as 14400 seconds.
    const QDateTime start = QDateTime(QDate::currentDate().addDays(-2), QTime(8, 0));
    std::unique_ptr<Measurement> stored = ActivityKitTesting::makeMeasurement(kMeasurement, start, 4 * 3600);
    stored->setLabel(QStringLiteral("Field week"));
    // Attribute map given to addKit, so both kits are created already in `kitState`.
    const QMap<int, QVariant> state{{VeskaKit::ATTR_KIT_STATE, kitState}};
    // Hip and backpack serial pairs for Anna (the simulated sensors) and for Ben.
    const QList<std::pair<quint64, quint64>> sensors{{kHip, kBackpack}, {0xbb1, 0xbb2}};
    VeskaKit* anna = ActivityKitTesting::addKit(stored.get(), kKitAnna, kHip, kBackpack, QStringLiteral("Anna"), state);
    VeskaKit* ben = ActivityKitTesting::addKit(stored.get(), kKitBen, 0xbb1, 0xbb2, QStringLiteral("Ben"), state);
    QVERIFY(anna && ben);
    if (kitState == VeskaKit::STATE_PROCESSED) {
        // The processed mark uses the processor's own id here, while storeMeasurement uses a fixed
        // number.
        anna->setIsProcessed(ProcessorController::KVeskaProcessor);
        ben->setIsProcessed(ProcessorController::KVeskaProcessor);
    }
    // At spacing 128, 901 points end at 900 × 128 = 115200. The heart-rate track uses spacing 64
    // and 2 × 901 − 1 = 1801 points, so it ends at 1800 × 64 = 115200 too. With 2-s values, 900
    // steps make 1800 s, the 30 minutes named above.
    constexpr int points = 901;
    for (const auto& kit : sensors) {
        Measurement* m = stored.get();
        using ActivityKitTesting::constant;
        // Hip sensor: x counts of 300, steps of 4, heart rate of 120 and pressure of 900. Each
        // value is constant across the track.
        ProcessorTesting::addInputTrack(m, kit.first, Track::DSP_VESKA_COUNTS_X_TARGET, 0, constant(0, 128, points, 300));
        ProcessorTesting::addInputTrack(m, kit.first, Track::DSP_VESKA_STEPS_TARGET, 0, constant(0, 128, points, 4));
        ProcessorTesting::addInputTrack(m, kit.first, Track::BLE_HEARTRATE, 0, constant(0, 64, 2 * points - 1, 120));
        ProcessorTesting::addInputTrack(m, kit.first, Track::MS5637_PRESS, 0, constant(0, 128, points, 900));
        // The backpack sensor gets only the three count axes, each at 20.
        for (Track::TrackIDs id :
             {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_COUNTS_Y_TARGET, Track::DSP_VESKA_COUNTS_Z_TARGET})
            ProcessorTesting::addInputTrack(m, kit.second, id, 0, constant(0, 128, points, 20));
        // Both serials of each kit are marked uploaded, so each kit has its sensors' data with the
        // measurement.
        for (quint64 serial : {kit.first, kit.second})
            m->addUploadedDevice(serial);
    }
    stored->updateMeasurementStatus();
    ActivityKitTesting::store(stored.get());
    QVERIFY(stored->saveToDiskImmediate());
    // Drops the loaded tracks once they are on disk. The program reads everything back from the
    // files.
    stored->unloadAllData();
}

// The flash address at which a sensor's memory reads as `percent` full.
qint64 addressAtPercent(int percent)
{
    // 2 × 4096 × 64 = 524288 pages, split into two units of 262144 each.
    const quint64 pagesTotal = Q_UINT64_C(2) * 4096 * 64;
    // Rounded up, so the reading never falls below `percent`. For 70: (524288 × 70 + 99) / 100 =
    // 367002.
    const quint64 used = (pagesTotal * quint64(percent) + 99) / 100;
    const quint64 perUnit = pagesTotal / 2;
    // Unit index from bit 24, page group (0 to 4095) from bit 8, and page within the group in the
    // low six bits. For 367002 the fields are 1, (367002 − 262144) / 64 = 1638, and remainder 26.
    return qint64((used / perUnit) << 24 | ((used % perUnit) / 64) << 8 | (used % 64));
}
} // namespace

// The measurement page of the activity edition in the real program: a new measurement made
// from the page, the start confirmation with simulated sensors, the workflow tiles.
class tst_GuiVeskaMeasurement : public QObject
{
    Q_OBJECT
private slots:
    // Per-test setup and teardown; every test gets a new program instance.
    void init();
    void cleanup();
    void newMeasurementFromPage_data();
    void newMeasurementFromPage();
    void startConfirmation_data();
    void startConfirmation();
    void memoryDeletionReachesMeasurementKits();
    void tilesFollowKitState_data();
    void tilesFollowKitState();
    void uploadProgressByMode_data();
    void uploadProgressByMode();
    void addMoreKitsOffersOnlyOthers();
    void sheetAndDialogCountTheSameKits_data();
    void sheetAndDialogCountTheSameKits();
    void progressSheetLeavesTheFormFree_data();
    void progressSheetLeavesTheFormFree();

private:
    // Two sensors of Anna's kit on pseudo-terminals, found by the program's USB scan.
    void plugSensors(int memoryPercent);
    // Waits for both of Anna's sensors to be online. After one timeout it replugs the sensors that
    // are not online and waits once more.
    bool sensorsOnline();
    // Prints each sensor's port, record, firmware and command count to stderr.
    void reportStuckSensors();
    // Waits for the stored measurement's row, clicks it, and waits until the details page is in
    // place and loading has finished.
    bool openStoredMeasurement();
    // Clicks the selection item of the kit with this name.
    bool tickKit(const QString& kitName);

    // Recreated in init and destroyed in cleanup before `sensors`.
    std::unique_ptr<GuiHarness> gui;
    // Each entry owns a simulated sensor and its pseudo-terminal. The entries stay alive for the
    // whole test so the program can keep talking to them.
    std::vector<std::unique_ptr<SetupBench::Sensor>> sensors;
};

void tst_GuiVeskaMeasurement::init()
{
    // An empty port list, so no sensor from an earlier test is found while the new harness starts.
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    // Set before gui->start, as every setting in these tests is.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

void tst_GuiVeskaMeasurement::cleanup()
{
    // The program ends first, then the sensors' pseudo-terminals close, then the port list is
    // emptied for the next test.
    gui.reset();
    sensors.clear();
    SensorHost::listSensorPorts({});
}

void tst_GuiVeskaMeasurement::plugSensors(int memoryPercent)
{
    // Tests call this after beforeStart and before gui->start, so the first USB scan already lists
    // both ports.
    QStringList ports;
    for (quint64 serial : { kHip, kBackpack }) {
        sensors.push_back(std::make_unique<SetupBench::Sensor>(serial));
        sensors.back()->sensor.setFirmware(kFirmware);
        // The reported last address sets how full the program reads the sensor's memory, e.g. 85
        // for the deletion test.
        sensors.back()->sensor.setReportedLastAddress(addressAtPercent(memoryPercent));
        ports << sensors.back()->pty.slavePath();
    }
    SensorHost::listSensorPorts(ports);
}

bool tst_GuiVeskaMeasurement::sensorsOnline()
{
    // Without the model no sensor count can be read, so the method returns false at once.
    QObject* model = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
    if (!model)
        return false;
    // Count 2 means both of Anna's sensors are online; each wait lasts up to 30 s.
    const auto allOnline = [model] { return model->property("Count").toInt() == 2; };
    if (QTest::qWaitFor(allOnline, 30000))
        return true;
    reportStuckSensors();
    // Seen about once in a whole loaded suite run: a sensor answers commands but never comes
    // online. Its state is printed above; plugged in again, as an operator would, it connects,
    // and the rest of the test still checks what it is about.
    auto* manager = qobject_cast<DeviceManager*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devManager")).value<QObject*>());
    QStringList ports;
    // Only sensors without a record, or whose record is offline, are unplugged and plugged again.
    // A failed replug ends the method with false.
    for (const auto& s : sensors) {
        CorventeDevice* device = manager ? manager->getDeviceBySerial(s->sensor.serial()) : nullptr;
        if (!device || !device->getOnline()) {
            s->pty.unplug();
            if (!s->pty.plug())
                return false;
        }
        ports << s->pty.slavePath();
    }
    // Both slave paths are listed again, including any that changed on replug.
    SensorHost::listSensorPorts(ports);
    if (QTest::qWaitFor(allOnline, 30000))
        return true;
    reportStuckSensors();
    return false;
}

void tst_GuiVeskaMeasurement::reportStuckSensors()
{
    // Where each sensor got stuck: its port, its record, its firmware.
    auto* manager = qobject_cast<DeviceManager*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devManager")).value<QObject*>());
    // If either manager is missing, its fields print as false instead of the line being skipped.
    auto* links = qobject_cast<InterfaceManager*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("interfaceManager")).value<QObject*>());
    for (const auto& s : sensors) {
        const QString port = s->pty.slavePath();
        CorventeDevice* device = manager ? manager->getDeviceBySerial(s->sensor.serial()) : nullptr;
        // Straight to the log: the harness counts warnings as screen problems.
        const QString line = QStringLiteral("sensor %1 port %2 known %3 connected %4 record %5 online %6 firmware %7 commands %8\n")
                                 .arg(hex(s->sensor.serial()), port)
                                 .arg(links && links->interfaceKnown(port))
                                 .arg(links && links->isConnected(port))
                                 .arg(device != nullptr)
                                 .arg(device && device->getOnline())
                                 .arg(device ? device->getFirmware() : QString())
                                 .arg(s->tokens().size());
        std::fputs(qPrintable(line), stderr);
    }
}

bool tst_GuiVeskaMeasurement::openStoredMeasurement()
{
    // For example, "measurementRowArea_77".
    const QString row = QStringLiteral("measurementRowArea_") + hex(kMeasurement);
    if (!QTest::qWaitFor([this, row] { return gui->item(row) != nullptr; }, 10000))
        return false;
    // The click waits until the loading dialog is hidden, so it lands on the row and not on the
    // dialog.
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    if (!QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, 10000))
        return false;
    // Every step waits up to 10 s, and any timeout returns false so the caller's QVERIFY fails
    // there.
    if (!gui->click(row))
        return false;
    // The data load behind the "Loading" dialog ends; the dialog closes by itself.
    // The page slides in; clicks go to it once it is in place.
    return QTest::qWaitFor([this] { return gui->item(QStringLiteral("measurementDetails")) != nullptr; }, 10000)
        && QTest::qWaitFor([this] { return gui->item(QStringLiteral("measurementDetails"))->x() == 0.0; }, 10000)
        && QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, 10000);
}

bool tst_GuiVeskaMeasurement::tickKit(const QString& kitName)
{
    return gui->click(QStringLiteral("kitSelect_") + kitName);
}

void tst_GuiVeskaMeasurement::newMeasurementFromPage_data()
{
    // Each row runs once at the window's opening size and once at its minimum size, to check
    // layout at both.
    QTest::addColumn<bool>("smallest");
    QTest::newRow("window as opened") << false;
    QTest::newRow("smallest window") << true;
}

void tst_GuiVeskaMeasurement::newMeasurementFromPage()
{
    QFETCH(bool, smallest);
    gui->beforeStart(storeKits);
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    if (smallest) {
        // The resize goes through the window system, so the size is polled until it matches.
        window->resize(window->minimumSize());
        QTRY_COMPARE(window->size(), window->minimumSize());
    }
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    // Waits for the initial load dialog to close before any click.
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("newMeasurementButton")), 10000);
    QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDetails")), 10000);
    QObject* page = gui->object(QStringLiteral("measurementDetails"));
    // The page slides in; clicks go to it once it is in place.
    QTRY_COMPARE_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDetails"))->x(), 0.0, 10000);
    QCOMPARE(page->property("title").toString(), QStringLiteral("New Measurement"));
    QQuickItem* name = gui->item(QStringLiteral("measurementNameField"));
    // The name field takes focus on its own when the page opens.
    QTRY_VERIFY(name->hasActiveFocus());
    // Save waits for a name.
    QVERIFY(!gui->item(QStringLiteral("saveButton"))->isEnabled());
    QTRY_VERIFY(gui->item(QStringLiteral("kitSelect_Anna")));

    // Characters outside letters, digits, "-", "_", "." and blanks are not taken.
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Week/12 <A>_b.c-d")));
    // "/", "<" and ">" are dropped, so "Week/12 <A>_b.c-d" becomes "Week12 A_b.c-d".
    QCOMPARE(name->property("text").toString(), QStringLiteral("Week12 A_b.c-d"));
    QVERIFY(tickKit(QStringLiteral("Anna")));
    QVERIFY(tickKit(QStringLiteral("Ben")));
    gui->screenshot(QStringLiteral("form"));
    // Every control of the form lies inside the window.
    for (const char* name : { "saveButton", "selectNoKitsButton", "stopTimePicker", "measurementKitsList" }) {
        QQuickItem* control = gui->item(QString::fromLatin1(name));
        QVERIFY2(control, name);
        // The control's box in scene coordinates must fit inside the window's rectangle, at both
        // window sizes.
        const QRectF box = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        QVERIFY2(QRectF(0, 0, window->width(), window->height()).contains(box), name);
    }
    QVERIFY(gui->click(QStringLiteral("saveButton")));

    // In the back end: listed, named, of this edition, planned from today 06:00 for a week, both kits.
    QTRY_VERIFY(page->property("activeMeasurement").value<QObject*>());
    auto* measurement = qobject_cast<Measurement*>(page->property("activeMeasurement").value<QObject*>());
    QVERIFY(measurement);
    const quint64 id = measurement->getMeasurementID();
    QCOMPARE(measurement->getLabel(), QStringLiteral("Week12 A_b.c-d"));
    QCOMPARE(measurement->getMeasurementType(), qint32(CorvenHelper::VESKA));
    const QDateTime start(QDate::currentDate(), QTime(6, 0, 0));
    QCOMPARE(measurement->getStartTime(), start);
    // The stop is at 23:00 seven days after today.
    QCOMPARE(measurement->getStopTime(), QDateTime(QDate::currentDate().addDays(7), QTime(23, 0, 0)));
    QList<quint64> kits = measurement->getKitIDsInMeasurement();
    // The order of kit ids is not fixed, so they are sorted first; 0x5a1 sorts before 0x5b2.
    std::sort(kits.begin(), kits.end());
    QCOMPARE(kits, (QList<quint64> { kKitAnna, kKitBen }));
    QObject* listed = gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementsModel")).value<QObject*>();
    Measurement* fromModel = nullptr;
    // The model lookup by hex id must return the very object the page holds, not another copy.
    QVERIFY(QMetaObject::invokeMethod(listed, "getByIdString", Q_RETURN_ARG(Measurement*, fromModel), Q_ARG(QString, hex(id))));
    QCOMPARE(fromModel, measurement);

    // The page now shows the measurement with its kits.
    QTRY_COMPARE(page->property("title").toString(), QStringLiteral("Week12 A_b.c-d"));
    QTRY_COMPARE(textOf(*gui, QStringLiteral("kitsBarText")), QStringLiteral("Kits in measurement (2 Kits)"));
    QVERIFY(gui->item(QStringLiteral("initializeButton")));
    QCOMPARE(textOf(*gui, QStringLiteral("kitsStatusText")), QStringLiteral("No Kit is ready to be started."));
    gui->screenshot(QStringLiteral("saved"));

    // On disk: the measurement file and a copy of each kit in its data folder.
    Measurement stored(nullptr, id);
    // Polled until the file reads back with both kits, since the save may finish after the page
    // updates.
    QTRY_VERIFY(stored.loadSelfFromDisk() && stored.getNumberOfKitsInMeasurement() == 2);
    QCOMPARE(stored.getLabel(), QStringLiteral("Week12 A_b.c-d"));
    QCOMPARE(stored.getStartTime(), start);
    QCOMPARE(stored.getMeasurementType(), qint32(CorvenHelper::VESKA));
    for (quint64 kit : { kKitAnna, kKitBen })
        QVERIFY(QFileInfo::exists(CorvenHelper::getDataPath() + hex(id) + QLatin1Char('/') + hex(kit) + QStringLiteral(".tsk")));

    // Back to the overview: a pending measurement.
    QVERIFY(gui->click(QStringLiteral("backButton")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementRow_") + hex(id)), 10000);
    // Only the new measurement is listed, as it has not started.
    QTRY_COMPARE(textOf(*gui, QStringLiteral("pendingListHeader")), QStringLiteral("Pending (1)"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeskaMeasurement::startConfirmation_data()
{
    // Start and stop offsets in seconds, the sensors' memory fill, and the expected dialog: an
    // immediate start, the stop-before-start warning, the deletion offer, and whether to confirm.
    QTest::addColumn<qint64>("startFromNow");
    QTest::addColumn<qint64>("stopFromNow");
    QTest::addColumn<int>("memory");
    QTest::addColumn<bool>("immediately");
    QTest::addColumn<bool>("stopBeforeStart");
    QTest::addColumn<bool>("deletionOffered");
    QTest::addColumn<bool>("confirm");
    // Only this row confirms. The others cancel and check that the planned start is kept.
    QTest::newRow("planned start in the past starts now") << qint64(-3600) << qint64(86400) << 10 << true << false << false << true;
    QTest::newRow("start ahead") << qint64(7200) << qint64(86400) << 10 << false << false << false << false;
    QTest::newRow("stop before start") << qint64(7200) << qint64(3600) << 10 << false << true << false << false;
    QTest::newRow("stop before a past start") << qint64(-3600) << qint64(-7200) << 10 << true << true << false << false;
    // Deletion is offered above 70 %: 70 does not show the button and 71 does.
    QTest::newRow("memory 70 % full") << qint64(7200) << qint64(86400) << 70 << false << false << false << false;
    QTest::newRow("memory 71 % full") << qint64(7200) << qint64(86400) << 71 << false << false << true << false;
}

void tst_GuiVeskaMeasurement::startConfirmation()
{
    QFETCH(qint64, startFromNow);
    QFETCH(qint64, stopFromNow);
    QFETCH(int, memory);
    QFETCH(bool, immediately);
    QFETCH(bool, stopBeforeStart);
    QFETCH(bool, deletionOffered);
    QFETCH(bool, confirm);
    // The kit follows its sensors into recording by the state queries.
    gui->setSetting("Interfaces/DeviceStateRefreshInterval", 500);
    // Captured by value because the lambda runs later, inside gui->start.
    gui->beforeStart([=] { storeMeasurement(startFromNow, stopFromNow, VeskaKit::STATE_CONFIGURED); });
    plugSensors(memory);
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(sensorsOnline());
    QVERIFY(openStoredMeasurement());
    QObject* page = gui->object(QStringLiteral("measurementDetails"));
    // One kit is ready because only Anna's kit is in the measurement and only her sensors are
    // plugged.
    QTRY_COMPARE_WITH_TIMEOUT(page->property("selectedKitsReady").toInt(), 1, 20000);
    // The page's level must equal the percent given to addressAtPercent, which ties the program's
    // reading to that formula.
    QTRY_COMPARE_WITH_TIMEOUT(page->property("memoryLevel").toInt(), memory, 20000);
    QCOMPARE(textOf(*gui, QStringLiteral("kitsStatusText")), QStringLiteral("1 Kit is ready to be started."));

    QVERIFY(gui->click(QStringLiteral("initializeButton")));
    QObject* dialog = gui->object(QStringLiteral("startDialog"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    const QString startIn = textOf(*gui, QStringLiteral("startInText"));
    if (immediately)
        QCOMPARE(startIn, QStringLiteral("Immediately"));
    else
        QVERIFY2(startIn.contains(QStringLiteral("hour")), qPrintable(startIn));
    QQuickItem* duration = gui->item(QStringLiteral("durationText"));
    // The warning text appears exactly when stop comes before start.
    QCOMPARE(duration->property("text").toString() == QStringLiteral("Measurement stop time before start time, please adjust accordingly!"),
             stopBeforeStart);
    QCOMPARE(textOf(*gui, QStringLiteral("kitsToInitializeText")), QStringLiteral("1 of 1 Kits in measurement"));
    // Free memory is 100 minus the fill, e.g. memory 70 gives "30% avaliable".
    QCOMPARE(textOf(*gui, QStringLiteral("memoryText")), QString::number(100 - memory) + QStringLiteral("% avaliable"));
    QCOMPARE(shown(*gui, QStringLiteral("deleteMemoryButton")), deletionOffered);
    QQuickItem* initialize = gui->item(QStringLiteral("dialogPositiveButton"));
    QCOMPARE(initialize->property("text").toString(), QStringLiteral("Initialize 1 Kits"));
    // Initialize stays disabled whenever the stop is before the start.
    QCOMPARE(initialize->isEnabled(), !stopBeforeStart);
    gui->screenshot(QStringLiteral("confirmation"));

    if (!confirm) {
        QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        auto* measurement = qobject_cast<Measurement*>(page->property("activeMeasurement").value<QObject*>());
        // Cancelling leaves the planned start, within one minute of now plus the offset.
        const qint64 plannedStart = QDateTime::currentDateTime().addSecs(startFromNow).toSecsSinceEpoch();
        QVERIFY(qAbs(measurement->getStartTime().toSecsSinceEpoch() - plannedStart) < 60);
        QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
        return;
    }
    // Leaves 999 ms of room below the click, so a start time kept to whole seconds still falls
    // inside [before, after].
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-999);
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    const QDateTime after = QDateTime::currentDateTime();
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, QStringLiteral("snackbarText")),
                              QStringLiteral("Measurement Field week started"), 20000);
    auto* measurement = qobject_cast<Measurement*>(page->property("activeMeasurement").value<QObject*>());
    QVERIFY(measurement->getStartTime() >= before && measurement->getStartTime() <= after);
    // The sensors get their record window from now on and start recording on their own.
    for (auto& sensor : sensors)
        QTRY_COMPARE_WITH_TIMEOUT(sensor->sensor.state(), SimulatedSensor::STATE_RUNNING, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(gui->item(QStringLiteral("recordingTile"))->property("stateStatus").toInt(), kCompletely, 20000);
    Measurement stored(nullptr, kMeasurement);
    // The start written to disk must match the one in memory.
    QTRY_VERIFY(stored.loadSelfFromDisk() && stored.getStartTime() == measurement->getStartTime());
    gui->screenshot(QStringLiteral("recording"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeskaMeasurement::memoryDeletionReachesMeasurementKits()
{
    gui->beforeStart([] { storeMeasurement(7200, 86400, VeskaKit::STATE_CONFIGURED); });
    // 85 % is above the 70 % limit, so the start dialog offers deletion.
    plugSensors(85);
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(sensorsOnline());
    QVERIFY(openStoredMeasurement());
    QObject* page = gui->object(QStringLiteral("measurementDetails"));
    QTRY_COMPARE_WITH_TIMEOUT(page->property("memoryLevel").toInt(), 85, 20000);
    QVERIFY(gui->click(QStringLiteral("initializeButton")));
    QObject* dialog = gui->object(QStringLiteral("startDialog"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    // Earlier commands are cleared, so the next check sees only what the deletion click sends.
    for (auto& sensor : sensors)
        sensor->commands.clear();
    QVERIFY(gui->click(QStringLiteral("deleteMemoryButton")));
    // While deleting, the dialog shows a wait text and disables both of its buttons.
    QCOMPARE(textOf(*gui, QStringLiteral("lowMemoryText")), QStringLiteral("Please wait..."));
    QVERIFY(!gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    QVERIFY(!gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    gui->screenshot(QStringLiteral("deleting"));
    // Both sensors of the measurement's kit are told to delete their recordings.
    for (auto& sensor : sensors)
        QTRY_VERIFY_WITH_TIMEOUT(sensor->tokens().contains(QByteArrayLiteral("<DelMeas>")), 20000);
    for (auto& sensor : sensors)
        sensor->sensor.setReportedLastAddress(-1);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, QStringLiteral("lowMemoryText")),
                              QStringLiteral("Finished deleting old data on Kits."), 20000);
    QVERIFY(!shown(*gui, QStringLiteral("deleteProgress")));
    QVERIFY(gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    // Initialize is re-enabled later than Cancel, so it is polled.
    QTRY_VERIFY(gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    gui->screenshot(QStringLiteral("deleted"));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeskaMeasurement::tilesFollowKitState_data()
{
    // The kit state stored on disk, and the stop time relative to now.
    QTest::addColumn<int>("kitState");
    QTest::addColumn<qint64>("stopFromNow");
    // recording, stop, upload, process, export
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("stopSelectable");
    QTest::addColumn<bool>("exportSelectable");
    QTest::newRow("recording, stop ahead") << int(VeskaKit::STATE_RUNNING) << qint64(86400)
                                           << QList<int> { kCompletely, kNone, kNone, kNone, kNone } << true << false;
    QTest::newRow("recording, stop time passed") << int(VeskaKit::STATE_RUNNING) << qint64(-60)
                                                 << QList<int> { kCompletely, kPartly, kNone, kNone, kNone } << false << false;
    QTest::newRow("uploaded") << int(VeskaKit::STATE_UPLOADED) << qint64(-60)
                              << QList<int> { kCompletely, kCompletely, kCompletely, kNone, kNone } << false << false;
    QTest::newRow("processed") << int(VeskaKit::STATE_PROCESSED) << qint64(-60)
                               << QList<int> { kCompletely, kCompletely, kCompletely, kCompletely, kCompletely } << false << true;
}

void tst_GuiVeskaMeasurement::tilesFollowKitState()
{
    QFETCH(int, kitState);
    QFETCH(qint64, stopFromNow);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, stopSelectable);
    QFETCH(bool, exportSelectable);
    // Manual mode keeps the upload and process tiles visible.
    gui->setSetting("VESKA/AutomaticMode", "false");
    // Each row's measurement started one day ago.
    gui->beforeStart([=] { storeMeasurement(-86400, stopFromNow, kitState); });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openStoredMeasurement());
    const QStringList tiles { "recordingTile", "stopTile", "uploadTile", "processTile", "exportTile" };
    for (int i = 0; i < tiles.size(); ++i)
        QTRY_COMPARE(gui->item(tiles.at(i))->property("stateStatus").toInt(), statuses.at(i));
    // The stop tile can be selected only while recording with the stop still ahead. Export can be
    // selected only once the kit is processed.
    QCOMPARE(gui->item(QStringLiteral("stopTile"))->property("active").toBool(), stopSelectable);
    QCOMPARE(gui->item(QStringLiteral("exportTile"))->property("active").toBool(), exportSelectable);
    // Sports lessons can be entered once the stop tile has a state.
    QCOMPARE(shown(*gui, QStringLiteral("enterSportsButton")), statuses.at(1) != kNone);
    gui->screenshot(QStringLiteral("tiles"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeskaMeasurement::uploadProgressByMode_data()
{
    QTest::addColumn<QString>("automatic");
    QTest::newRow("automatic mode") << "true";
    QTest::newRow("manual mode") << "false";
}

void tst_GuiVeskaMeasurement::uploadProgressByMode()
{
    QFETCH(QString, automatic);
    // The setting is passed as the string "true" or "false".
    const bool isAutomatic = automatic == QLatin1String("true");
    gui->setSetting("VESKA/AutomaticMode", automatic);
    // A stopped kit whose stop time has passed, the state that comes before an upload.
    gui->beforeStart([] { storeMeasurement(-86400, -60, VeskaKit::STATE_STOPPED); });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openStoredMeasurement());
    // Upload and processing are the automatic mode's own work: their tiles are hidden there.
    QCOMPARE(shown(*gui, QStringLiteral("uploadTile")), !isAutomatic);
    QCOMPARE(shown(*gui, QStringLiteral("processTile")), !isAutomatic);
    QVERIFY(gui->item(QStringLiteral("exportTile")));

    // Progress of an upload as the upload controller reports it.
    NotificationHub::instance()->sendProgressUpload(QStringLiteral("Uploading Anna"), 0.5, 2048.0);
    QObject* uploadDialog = gui->object(QStringLiteral("uploadDialog"));
    QObject* sheet = gui->object(QStringLiteral("progressSheet"));
    if (isAutomatic) {
        QTRY_VERIFY(sheet->property("opened").toBool());
        QVERIFY(shown(*gui, QStringLiteral("collectingRow")));
        QVERIFY(!shown(*gui, QStringLiteral("processingRow")));
        QVERIFY(!uploadDialog->property("visible").toBool());
        gui->screenshot(QStringLiteral("sheet"));
        // Without further reports the row goes and the sheet closes.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 10000);
    } else {
        QTRY_VERIFY(uploadDialog->property("opened").toBool());
        QCOMPARE(uploadDialog->property("title").toString(), QStringLiteral("Uploading Anna"));
        QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("50%"));
        QCOMPARE(textOf(*gui, QStringLiteral("taskProgressContent")), QStringLiteral("Speed: 2.00 MB/s"));
        QVERIFY(!sheet->property("visible").toBool());
        gui->screenshot(QStringLiteral("dialog"));
        // A progress of 1.0 ends the run and closes the dialog.
        NotificationHub::instance()->sendProgressUpload(QStringLiteral("Done"), 1.0, 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!uploadDialog->property("visible").toBool(), 10000);

        // A run that ends without its data says so also when the operator closed the dialog.
        NotificationHub::instance()->sendProgressUpload(QStringLiteral("Uploading Anna"), 0.5, 2048.0);
        QTRY_VERIFY(uploadDialog->property("opened").toBool());
        // Escape closes the dialog while the run goes on.
        QTest::keyClick(gui->mainWindow(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!uploadDialog->property("visible").toBool(), 10000);
        const QString failed = QStringLiteral("Upload failed:\nSensor %1: the sensor went offline").arg(hex(kHip));
        // A progress of -2 reopens the closed dialog as failed and shows the message text as its
        // content.
        NotificationHub::instance()->sendProgressUpload(failed, -2, 0.0);
        QTRY_VERIFY(uploadDialog->property("opened").toBool());
        QCOMPARE(textOf(*gui, QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
        QCOMPARE(textOf(*gui, QStringLiteral("taskProgressContent")), failed);
        QCOMPARE(textOf(*gui, QStringLiteral("taskProgressValue")), QStringLiteral("0%"));
        gui->screenshot(QStringLiteral("failed"));
        // The failure dialog also closes by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!uploadDialog->property("visible").toBool(), 10000);
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeskaMeasurement::addMoreKitsOffersOnlyOthers()
{
    gui->beforeStart([] { storeMeasurement(7200, 86400, VeskaKit::STATE_CONFIGURED); });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openStoredMeasurement());
    // Anna's kit is the only one in the stored measurement.
    QTRY_COMPARE(textOf(*gui, QStringLiteral("kitsBarText")), QStringLiteral("Kits in measurement (1 Kit)"));
    QVERIFY(gui->click(QStringLiteral("addKitsButton")));
    QTRY_VERIFY(gui->item(QStringLiteral("kitSelect_Ben")));
    // Kits already in the measurement are left out of the selection.
    QVERIFY(!shown(*gui, QStringLiteral("kitSelect_Anna")));
    gui->screenshot(QStringLiteral("adding"));
    // A second click ends the selection with nothing ticked, so the measurement keeps only Anna.
    QVERIFY(gui->click(QStringLiteral("addKitsButton")));
    QTRY_COMPARE(textOf(*gui, QStringLiteral("kitsBarText")), QStringLiteral("Kits in measurement (1 Kit)"));
    auto* measurement = qobject_cast<Measurement*>(
        gui->object(QStringLiteral("measurementDetails"))->property("activeMeasurement").value<QObject*>());
    QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64> { kKitAnna });
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// A forced run of both processed kits in automatic mode ("Process" in expert mode), one kit
// held midway, the other through: the progress sheet and the processing dialog give the same
// count, and no check mark for kits still going. ABORT stops the run, says what it stopped,
// and neither counts a kit of the stopped run processed; the next start reads both kits due.
void tst_GuiVeskaMeasurement::sheetAndDialogCountTheSameKits_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::newRow("window as opened") << false;
    QTest::newRow("smallest window") << true;
}

void tst_GuiVeskaMeasurement::sheetAndDialogCountTheSameKits()
{
    QFETCH(bool, smallest);
    // Expert mode gives access to the "Process" action used below.
    gui->setSetting("ExpertMode", "true");
    gui->beforeStart([] { storeProcessableMeasurement(VeskaKit::STATE_PROCESSED); });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    if (smallest) {
        window->resize(window->minimumSize());
        QTRY_COMPARE(window->size(), window->minimumSize());
    }
    QVERIFY(openStoredMeasurement());
    // The kits hold the sensors' own 2-s values only: steps that read raw acceleration say
    // their input is missing and the run goes on.
    gui->allow(QStringLiteral(" Input tracks of downSample not found, aborting. "));
    gui->allow(QStringLiteral(" Source sample numbers of downSample are empty, aborting. "));
    // Only progress debug output is let through; the gate waits on one of its lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    // Made before the run starts, so the held line is not missed.
    auto gate = std::make_unique<LogGate>(QStringLiteral(" start hr calculations"));
    QVERIFY(gui->triggerAction(QStringLiteral("Process")));
    QObject* dialog = gui->object(QStringLiteral("dialogVESKAProcessing"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 20000);
    // The held kit has reached its marked step. By then the other kit has gone through, as the
    // next check shows.
    QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, QStringLiteral("processingKitsLabel")),
                              QStringLiteral("Processed 1 of 2 Kits"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*gui, QStringLiteral("processingRowCaption")), QStringLiteral("Processing (1/2)"),
                              10000);
    QVERIFY(shown(*gui, QStringLiteral("processingRow")));
    // No check mark while a kit is still going.
    QVERIFY(!shown(*gui, QStringLiteral("processingRowDoneIcon")));
    // The sheet, opened after the dialog, leaves its ABORT free.
    QObject* sheet = gui->object(QStringLiteral("progressSheet"));
    // The sheet is measured only once it is fully in.
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    QQuickItem* abort = gui->item(QStringLiteral("processingButton"));
    const QRectF abortBox = abort->mapRectToScene(QRectF(0, 0, abort->width(), abort->height()));
    // The ABORT button's bottom must be at or above the sheet's top edge.
    QVERIFY(abortBox.bottom() <= window->height() - sheet->property("height").toReal());
    gui->screenshot(QStringLiteral("running"));

    QVERIFY(gui->click(QStringLiteral("processingButton")));
    // The button text changes as soon as it is clicked, while the held run has not yet stopped.
    QCOMPARE(textOf(*gui, QStringLiteral("processingButton")), QStringLiteral("Aborting..."));
    QCOMPARE(textOf(*gui, QStringLiteral("processingStoppedLabel")), QStringLiteral("Processing stopped: Field week"));
    QVERIFY(shown(*gui, QStringLiteral("processingStoppedLabel")));
    gui->screenshot(QStringLiteral("aborting"));
    // Released only after the aborting state has been checked, so the run can now end.
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->property("taskProgressLabel").toString(), QStringLiteral("All processings aborted"),
                              60000);
    // After the abort, even the kit that went through counts as not processed.
    QCOMPARE(textOf(*gui, QStringLiteral("processingKitsLabel")), QStringLiteral("Processed 0 of 2 Kits"));
    QCOMPARE(textOf(*gui, QStringLiteral("processingRowCaption")), QStringLiteral("Processing (0/2)"));
    QCOMPARE(textOf(*gui, QStringLiteral("processingValue")), QStringLiteral("0%"));
    QVERIFY(!shown(*gui, QStringLiteral("processingRowDoneIcon")));
    gui->screenshot(QStringLiteral("aborted"));
    // The gate is removed before the disk is read.
    gate.reset();

    Measurement stored(nullptr, kMeasurement);
    // Polled until both kits read back as uploaded, so the next start sees them as due.
    QTRY_VERIFY_WITH_TIMEOUT(stored.loadSelfFromDisk() && stored.loadKitsForMeasurement()
                                 && stored.getKit(kKitAnna)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt()
                                        == int(VeskaKit::STATE_UPLOADED)
                                 && stored.getKit(kKitBen)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt()
                                        == int(VeskaKit::STATE_UPLOADED),
                             20000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiVeskaMeasurement::progressSheetLeavesTheFormFree_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::newRow("window as opened") << false;
    QTest::newRow("smallest window") << true;
}

// A kit's automatic run goes (held midway) while the operator plans a new measurement: the
// progress sheet shows, and Save and then "Add more Kits" stay above it and do their work.
void tst_GuiVeskaMeasurement::progressSheetLeavesTheFormFree()
{
    QFETCH(bool, smallest);
    // Uploaded kits are not processed yet, so the run started below is a normal one.
    gui->beforeStart([] { storeProcessableMeasurement(VeskaKit::STATE_UPLOADED); });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickWindow* window = gui->mainWindow();
    if (smallest) {
        window->resize(window->minimumSize());
        QTRY_COMPARE(window->size(), window->minimumSize());
    }
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);
    gui->allow(QStringLiteral(" Input tracks of downSample not found, aborting. "));
    gui->allow(QStringLiteral(" Source sample numbers of downSample are empty, aborting. "));

    // The kit model's automatic run of Anna's kit, as a change of her sensors starts it.
    QQmlContext* context = gui->engine()->rootContext();
    auto* measurements = qobject_cast<MeasurementController*>(context->contextProperty("measurementController").value<QObject*>());
    auto* processors = qobject_cast<ProcessorController*>(context->contextProperty("processorController").value<QObject*>());
    QVERIFY(measurements && processors);
    // Waits until the controller holds the stored measurement.
    QTRY_VERIFY_WITH_TIMEOUT(measurements->getMeasurementOnHostById(kMeasurement), 10000);
    Measurement* running = measurements->getMeasurementOnHostById(kMeasurement);
    // The kits are loaded before getKit; without this the lookup has nothing to find.
    QVERIFY(running->loadKitsForMeasurement());
    auto* kit = qobject_cast<VeskaKit*>(running->getKit(kKitAnna));
    QVERIFY(kit);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    auto gate = std::make_unique<LogGate>(QStringLiteral(" start hr calculations"));
    // The state is set to processing before the run, as in a run the kit model starts itself.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(kMeasurement, kit, ProcessorController::KVeskaProcessor);
    // The run is held here until release, while the form is used.
    QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 60000);

    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("newMeasurementButton")), 10000);
    QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDetails")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDetails"))->x(), 0.0, 10000);
    QObject* page = gui->object(QStringLiteral("measurementDetails"));
    QTRY_VERIFY(gui->item(QStringLiteral("kitSelect_Ben")));
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Next week")));
    QVERIFY(tickKit(QStringLiteral("Ben")));
    QObject* sheet = gui->object(QStringLiteral("progressSheet"));
    // The sheet can open later than the form, so it gets up to 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 20000);
    QVERIFY(shown(*gui, QStringLiteral("processingRow")));
    // Once the sheet is all in: the controls lie above it.
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    // Returns false for a missing or hidden control. Otherwise the control's bottom must be at or
    // above the sheet's top.
    const auto clearOfSheet = [&](const char* name) {
        QQuickItem* control = gui->item(QString::fromLatin1(name));
        if (!control || !control->isVisible())
            return false;
        const QRectF box = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        return box.bottom() <= window->height() - sheet->property("height").toReal();
    };
    QTRY_VERIFY(clearOfSheet("saveButton"));
    gui->screenshot(QStringLiteral("form"));
    QVERIFY(gui->click(QStringLiteral("saveButton")));
    QTRY_VERIFY_WITH_TIMEOUT(page->property("activeMeasurement").value<QObject*>(), 10000);
    // Only Ben was ticked, so the new measurement has one kit.
    QTRY_COMPARE(textOf(*gui, QStringLiteral("kitsBarText")), QStringLiteral("Kits in measurement (1 Kit)"));

    QVERIFY(sheet->property("visible").toBool());
    QTRY_VERIFY(clearOfSheet("addKitsButton"));
    QVERIFY(gui->click(QStringLiteral("addKitsButton")));
    // Clicking Add more Kits switches the bar to the selection view.
    QTRY_VERIFY(textOf(*gui, QStringLiteral("kitsBarText")).startsWith(QStringLiteral("Kits selection")));
    // The sheet counts the run's kits, not the page's.
    QCOMPARE(textOf(*gui, QStringLiteral("processingRowCaption")), QStringLiteral("Processing (0/1)"));
    gui->screenshot(QStringLiteral("adding"));
    gate->release();
    // After release the held run ends and Anna's kit reaches processed within 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED),
                              60000);
    gate.reset();
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Builds the application and runs the slots. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_MAIN(tst_GuiVeskaMeasurement)
#include "tst_gui_veskameasurement.moc"
