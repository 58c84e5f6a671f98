#include "Communication/LinkTiming.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "GuiHarness.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SetupBench.h"
#include "SnackbarLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {
const QString kFirmware = QStringLiteral("190101120000V1QE");
constexpr quint64 kHip = Q_UINT64_C(0x00C0FFEE000000A1);
constexpr quint64 kBackpack = Q_UINT64_C(0x00C0FFEE000000B2);
constexpr quint64 kKitAnna = 0x5a1;
constexpr quint64 kMeasurement = 0x77;
// Link intervals in the test that waits for a silent sensor: a data upload asks again after
// 120 s times this.
constexpr double kTimeScale = 0.1;
// An activity sensor's counts and steps, 146 ticks to a flash page.
const QVector<SimulatedTrack> kCountsAndSteps = {
    {Track::MPU9250_ACC_X_RAW, 1, 0, 0, 2}, {Track::MPU9250_ACC_Y_RAW, 1, 0, 0, 2},
    {Track::MPU9250_ACC_Z_RAW, 1, 0, 0, 2}, {Track::DSP_VESKA_COUNTS_X_TARGET, 1, 1, 0, 2},
    {Track::DSP_VESKA_STEPS_TARGET, 1, 1, 0, 2},
};
constexpr quint32 kTicksPerPage = 146;

enum Ending { Unplugged, SilentThenOtherSession, OtherSession, Deleted };

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

SimulatedSensor::Fault fault(SimulatedSensor::FaultKind kind, const QByteArray& command, int value, int times)
{
    SimulatedSensor::Fault f;
    f.kind = kind;
    f.command = command;
    f.value = value;
    f.times = times;
    return f;
}

// Anna's kit (the two simulated sensors) stopped in a measurement whose stop time has passed,
// its sensors' data not uploaded: the automatic mode uploads it as soon as the page shows it.
void storeStoppedMeasurement()
{
    CorvenHelper::getInstance()->assureAllDirectoriesExist();
    auto* kit = new VeskaKit(kKitAnna);
    kit->setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Anna"));
    kit->setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, hex(kHip));
    kit->setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, hex(kBackpack));
    kit->setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_CONFIGURED));
    QVERIFY(kit->saveToDiskImmediate());
    const QDateTime now = QDateTime::currentDateTime();
    Measurement measurement(nullptr, kMeasurement);
    measurement.setLabel(QStringLiteral("Field week"));
    measurement.setMeasurementType(CorvenHelper::VESKA);
    measurement.setStartTime(now.addSecs(-86400));
    measurement.setStopTime(now.addSecs(-60));
    kit->setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_STOPPED));
    QVERIFY(measurement.copyKitToMeasurement(kit));
    delete kit;
    // As the set-up lists them.
    measurement.addDeviceToMeasurement(kHip);
    measurement.addDeviceToMeasurement(kBackpack);
    measurement.updateMeasurementStatus();
    QVERIFY(measurement.saveToDiskImmediate());
}

int storedKitState()
{
    VeskaKit stored(0);
    const QString file = CorvenHelper::getDataPath() + hex(kMeasurement) + QLatin1Char('/') + hex(kKitAnna)
            + QStringLiteral(".tsk");
    return stored.loadManualFromDisk(file) ? stored.getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() : -1;
}

// The list ("activeList", "finishedList", ...) that shows the item.
QString listShowing(QQuickItem* item)
{
    for (; item; item = item->parentItem()) {
        if (item->objectName().endsWith(QLatin1String("List")))
            return item->objectName();
    }
    return QString();
}
} // namespace

// Records every text of a property as it changes.
class TextLog : public QObject
{
    Q_OBJECT
public:
    TextLog(QObject* target, QObject* parent) : QObject(parent), target(target)
    {
        if (!target)
            return;
        connect(target, SIGNAL(textChanged(QString)), this, SLOT(seen()));
        seen();
    }
    QStringList texts;
public slots:
    void seen()
    {
        if (!target)
            return;
        const QString text = target->property("text").toString();
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
    }

private:
    QPointer<QObject> target;
};

// The activity edition in automatic mode uploads a stopped kit by itself. When a sensor's
// upload ends without its data (unplugged, or another session chosen, also while the sensor
// is silent), the window says so once with the sensor and the reason, long enough to be read:
// in the progress sheet while the measurement's page is open, else in the snackbar. The kit
// goes back to stopped and shows that its data are not uploaded, also when the measurement is
// opened again, and the measurement is not listed as finished.
class tst_GuiVeskaUploadFailure : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void uploadEndsWithoutData_data();
    void uploadEndsWithoutData();

private:
    bool sensorsOnline(int count) const
    {
        QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
        return online && QTest::qWaitFor([online, count] { return online->property("Count").toInt() == count; }, 60000);
    }
    bool openStoredMeasurement();
    UploadController* uploads() const
    {
        return qobject_cast<UploadController*>(
            gui->engine()->rootContext()->contextProperty(QStringLiteral("uploadController")).value<QObject*>());
    }
    // The session at `row`, chosen through this edition's "Profile" action as a user does.
    bool chooseSession(int row);
    SimulatedSensor& hip() { return sensors.at(0)->sensor; }
    SimulatedSensor& backpack() { return sensors.at(1)->sensor; }

    std::unique_ptr<GuiHarness> gui;
    std::vector<std::unique_ptr<SetupBench::Sensor>> sensors;
};

void tst_GuiVeskaUploadFailure::init()
{
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    gui->setSetting("VESKA/AutomaticMode", "true");
    // The kit follows its sensors by frequent state queries.
    gui->setSetting("Interfaces/DeviceStateRefreshInterval", 500);
}

void tst_GuiVeskaUploadFailure::cleanup()
{
    gui.reset();
    sensors.clear();
    SensorHost::listSensorPorts({});
    LinkTiming::setTimeScaleForTests(1.0);
}

bool tst_GuiVeskaUploadFailure::openStoredMeasurement()
{
    const QString row = QStringLiteral("measurementRowArea_") + hex(kMeasurement);
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    return QTest::qWaitFor([this, row] { return gui->item(row) != nullptr; }, 20000)
        && QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, 20000)
        && gui->click(row)
        && QTest::qWaitFor([this] { return gui->item(QStringLiteral("measurementDetails")) != nullptr; }, 20000)
        && QTest::qWaitFor([this] { return gui->item(QStringLiteral("measurementDetails"))->x() == 0.0; }, 20000)
        && QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, 20000);
}

bool tst_GuiVeskaUploadFailure::chooseSession(int row)
{
    QObject* chooser = gui->object(QStringLiteral("sessionChooser"));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    const QString entry = QStringLiteral("menuEntry_%1").arg(row);
    const int timeout = GuiHarness::loadTimeout;
    if (!chooser || !QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, timeout))
        return false;
    // A click while the window still settles may go by unnoticed; the operator clicks again.
    for (int attempt = 0; attempt < 3 && !chooser->property("opened").toBool(); ++attempt) {
        if (!gui->triggerAction(QStringLiteral("Profile")))
            return false;
        if (QTest::qWaitFor([chooser] { return chooser->property("opened").toBool(); }, 5000))
            break;
    }
    return chooser->property("opened").toBool()
        && gui->click(QStringLiteral("sessionMenu"))
        && QTest::qWaitFor([this, entry] { return gui->appeared(entry); }, timeout) && gui->click(entry)
        && QTest::qWaitFor([chooser, row] { return chooser->property("selectedSession").toInt() == row; }, timeout)
        && QTest::qWaitFor([this, entry] { return !gui->shown(entry); }, timeout)
        && gui->click(QStringLiteral("dialogPositiveButton"))
        && QTest::qWaitFor([chooser] { return !chooser->property("visible").toBool(); }, timeout);
}

void tst_GuiVeskaUploadFailure::uploadEndsWithoutData_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("reason");
    QTest::newRow("hip sensor unplugged") << int(Unplugged) << QStringLiteral("the sensor went offline");
    QTest::newRow("hip sensor silent, then another session")
        << int(SilentThenOtherSession) << QStringLiteral("another session was chosen");
    QTest::newRow("another session") << int(OtherSession) << QStringLiteral("another session was chosen");
    QTest::newRow("measurement deleted") << int(Deleted) << QStringLiteral("the measurement was deleted");
}

void tst_GuiVeskaUploadFailure::uploadEndsWithoutData()
{
    QFETCH(int, ending);
    QFETCH(QString, reason);
    const bool otherSession = ending == SilentThenOtherSession || ending == OtherSession;
    if (ending == SilentThenOtherSession)
        gui->beforeStart([] { LinkTiming::setTimeScaleForTests(kTimeScale); storeStoppedMeasurement(); });
    else
        gui->beforeStart(storeStoppedMeasurement);
    QStringList ports;
    for (quint64 serial : { kHip, kBackpack }) {
        sensors.push_back(std::make_unique<SetupBench::Sensor>(serial));
        sensors.back()->sensor.setFirmware(kFirmware);
        ports << sensors.back()->pty.slavePath();
    }
    // The hip sensor holds about a hundred pages, the backpack sensor's pages come slowly: its
    // upload goes on while the hip sensor's ends.
    QVERIFY(hip().recordMeasurement(kMeasurement, kCountsAndSteps, 64, 100 * kTicksPerPage));
    QVERIFY(backpack().recordMeasurement(kMeasurement, kCountsAndSteps, 64, 60 * kTicksPerPage));
    backpack().addFault(fault(SimulatedSensor::FaultKind::Delay, "<GetFlashPages>", 60, -1));
    // The hip sensor's first burst of pages waits on its way; a silent one is not answered at
    // all, while the sensor answers every other request.
    // A measurement is deleted only while no upload runs: both sensors' tables of measurements
    // wait on their way.
    if (ending == SilentThenOtherSession) {
        hip().addFault(fault(SimulatedSensor::FaultKind::Silence, "<GetFlashPages>", 0, -1));
    } else if (ending == Deleted) {
        hip().addFault(fault(SimulatedSensor::FaultKind::Hold, "<GetFlashPage>", 0, 1));
        backpack().addFault(fault(SimulatedSensor::FaultKind::Hold, "<GetFlashPage>", 0, 1));
    } else {
        hip().addFault(fault(SimulatedSensor::FaultKind::Hold, "<GetFlashPages>", 0, 1));
    }
    SensorHost::listSensorPorts(ports);
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure()));
    QVERIFY(sensorsOnline(2));
    CorvenHelper* helper = CorvenHelper::getInstance();
    if (otherSession) {
        const QString second = gui->sessionFolder() + QStringLiteral("/second");
        QVERIFY(QDir().mkpath(second));
        helper->setSessionSetting(helper->getSessionSetting() + QStringList{QUrl::fromLocalFile(second).toString()});
    }
    QSignalSpy reports(NotificationHub::instance(), &NotificationHub::progressUpload);
    QVERIFY(openStoredMeasurement());

    // The page shows the kit; the automatic mode uploads it.
    QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("kitState_Anna")), QStringLiteral("Uploading"), 30000);
    if (ending == SilentThenOtherSession)
        QTRY_VERIFY_WITH_TIMEOUT(sensors.at(0)->tokens().contains(QByteArrayLiteral("<GetFlashPages>")), 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(hip().holdingReplies(), 30000);
    if (ending == Deleted)
        QTRY_VERIFY_WITH_TIMEOUT(backpack().holdingReplies(), 30000);
    QObject* sheet = gui->object(QStringLiteral("progressSheet"));
    if (ending != Deleted) // nothing is read yet
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 20000);
    auto* sheetFailures = new TextLog(gui->object(QStringLiteral("collectingRowFailure")), this);
    auto* percents = new TextLog(gui->object(QStringLiteral("collectingRowPercent")), this);
    SnackbarLog snackbar(gui->object(QStringLiteral("snackbar")));
    QString failure = QStringLiteral("Upload failed for sensor %1: %2").arg(hex(kHip), reason);
    // Both sensors' uploads end together: said together.
    if (ending == Deleted)
        failure += QStringLiteral("\nUpload failed for sensor %1: %2").arg(hex(kBackpack), reason);
    gui->screenshot(QStringLiteral("uploading"));

    // Whatever the window said, said once and still there a second later.
    const auto saidOnceAndStays = [&](const QString& where, const std::function<QString()>& text) {
        if (!QTest::qWaitFor([&] { return text() == failure; }, 30000))
            return QStringLiteral("%1 never said \"%2\"; it says \"%3\"").arg(where, failure, text());
        gui->screenshot(QStringLiteral("failure"));
        QTest::qWait(1000);
        if (text() != failure)
            return QStringLiteral("%1 said \"%2\" for less than a second; now \"%3\"").arg(where, failure, text());
        return QString();
    };
    if (ending == Deleted) {
        // Left, and deleted from the overview, where it is listed as active with a delete button.
        QVERIFY(gui->backToList());
        const QString row = QStringLiteral("measurementRow_") + hex(kMeasurement);
        QTRY_VERIFY_WITH_TIMEOUT(gui->item(row), 20000);
        QCOMPARE(listShowing(gui->item(row)), QStringLiteral("activeList"));
        QObject* progress = gui->object(QStringLiteral("dialogIO"));
        QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 20000);
        QVERIFY(gui->click(QStringLiteral("measurementDelete_") + hex(kMeasurement)));
        QObject* question = gui->object(QStringLiteral("deleteMeasurementDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(question->property("opened").toBool(), 10000);
        QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
        QObject* bar = gui->object(QStringLiteral("snackbar"));
        const QString problem = saidOnceAndStays(QStringLiteral("the snackbar"), [&] {
            return bar->property("opened").toBool() ? gui->textOf(QStringLiteral("snackbarText")) : QString();
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(snackbar.texts().count(failure), 1);
        QTRY_VERIFY(!gui->item(row));
        QVERIFY(uploads()->pendingMeasurements(kHip).isEmpty());
        QVERIFY(uploads()->pendingMeasurements(kBackpack).isEmpty());
        for (auto& sensor : sensors) {
            sensor->sensor.clearFaults();
            sensor->sensor.releaseHeld();
        }
        QVERIFY(!QFileInfo::exists(CorvenHelper::getDataPath() + hex(kMeasurement)));
        for (quint64 serial : { kHip, kBackpack })
            gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: %3").arg(hex(kMeasurement), hex(serial), reason));
        QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join(QLatin1Char('\n'))));
        return;
    }
    if (ending == Unplugged) {
        sensors.at(0)->pty.unplug();
        const QString problem = saidOnceAndStays(QStringLiteral("the progress sheet"), [&] {
            return sheet->property("visible").toBool() && gui->shown(QStringLiteral("collectingRowFailure"))
                ? gui->textOf(QStringLiteral("collectingRowFailure")) : QString();
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(sheetFailures->texts.count(failure), 1);
        QVERIFY(!snackbar.texts().contains(failure));
        QVERIFY(gui->shown(QStringLiteral("collectingRowFailedIcon")));
        QVERIFY(!gui->shown(QStringLiteral("collectingRowPercent")));
        // The kit goes back to stopped, its data not uploaded; the backpack sensor's upload ends
        // with its data.
        QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("kitState_Anna")), QStringLiteral("Stopped"), 10000);
        QVERIFY(gui->shown(QStringLiteral("kitNotUploaded_Anna")));
        QCOMPARE(gui->textOf(QStringLiteral("kitNotUploaded_Anna")), QStringLiteral("Not uploaded"));
        QCOMPARE(storedKitState(), int(VeskaKit::STATE_STOPPED));
        QTRY_VERIFY_WITH_TIMEOUT(uploads()->runningUploads().isEmpty(), 60000);
        gui->screenshot(QStringLiteral("kitStopped"));
        QVERIFY(gui->backToList());
    } else {
        if (ending == SilentThenOtherSession) {
            // Named as not answering once its burst went unanswered: it is asked again.
            const QString silent = QStringLiteral("Sensor %1 is not answering; asking again").arg(hex(kHip));
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(reports.cbegin(), reports.cend(),
                                                 [&silent](const QList<QVariant>& r) {
                                                     return r.at(0).toString().contains(silent);
                                                 }),
                                     int(120000 * kTimeScale) + 48000);
        }
        // The backpack sensor's upload is done; the hip sensor's waits.
        QTRY_VERIFY_WITH_TIMEOUT(uploads()->runningUploads().keys() == QList<quint64>{kHip}, 60000);
        QVERIFY(gui->backToList());
        QVERIFY(chooseSession(1));
        QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1);
        QObject* bar = gui->object(QStringLiteral("snackbar"));
        const QString problem = saidOnceAndStays(QStringLiteral("the snackbar"), [&] {
            return bar->property("opened").toBool() ? gui->textOf(QStringLiteral("snackbarText")) : QString();
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(snackbar.texts().count(failure), 1);
        QVERIFY(uploads()->runningUploads().isEmpty());
        // Back to the session of the measurement, its sensors unplugged (else the automatic
        // mode would upload the kit again as the page opens).
        hip().clearFaults();
        hip().releaseHeld();
        for (auto& sensor : sensors)
            sensor->pty.unplug();
        QVERIFY(sensorsOnline(0));
        QVERIFY(chooseSession(0));
        QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 0);
    }
    // The percent beside the bar never showed a failure value.
    for (const QString& percent : qAsConst(percents->texts))
        QVERIFY2(!percent.startsWith(QLatin1Char('-')), qPrintable(percents->texts.join(QLatin1Char(' '))));

    // Stored: the backpack sensor's data, not the hip sensor's.
    {
        Measurement stored(nullptr, kMeasurement);
        QVERIFY(stored.loadSelfFromDisk());
        QVERIFY(!stored.isDeviceUploaded(kHip));
        QVERIFY(stored.isDeviceUploaded(kBackpack));
    }
    // Listed as active, not as finished, and opened again the kit says the same.
    const QString row = QStringLiteral("measurementRow_") + hex(kMeasurement);
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(row), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(listShowing(gui->item(row)), QStringLiteral("activeList"), 10000);
    QTRY_VERIFY(gui->item(QStringLiteral("measurementDelete_") + hex(kMeasurement)));
    gui->screenshot(QStringLiteral("overview"));
    QVERIFY(openStoredMeasurement());
    QTRY_COMPARE_WITH_TIMEOUT(gui->textOf(QStringLiteral("kitState_Anna")), QStringLiteral("Stopped"), 10000);
    QVERIFY(gui->shown(QStringLiteral("kitNotUploaded_Anna")));
    gui->screenshot(QStringLiteral("reopened"));
    QCOMPARE(storedKitState(), int(VeskaKit::STATE_STOPPED));

    // Expected: the failure, the unstored samples of the hip sensor going, Qt's notes that
    // this machine has no Bluetooth (a session change scans the new session's interfaces).
    gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: %3").arg(hex(kMeasurement), hex(kHip), reason));
    const QRegularExpression dropped(QStringLiteral("^warning \\[cv\\.Chunk\\] Track %1_%2_[0-9a-f]+ drops unsaved samples ")
                                         .arg(hex(kMeasurement), hex(kHip)));
    QStringList problems = gui->problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [&dropped](const QString& p) {
                                      return dropped.match(p).hasMatch()
                                          || p.startsWith(QLatin1String("warning [qt.bluetooth.bluez] "));
                                  }),
                   problems.end());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_GuiVeskaUploadFailure)
#include "tst_gui_veskauploadfailure.moc"
