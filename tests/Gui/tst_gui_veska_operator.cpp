#include "Communication/LinkTiming.h"
#include "CorvenHelper.h"
#include "DSP/VeskaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "GuiHarness.h"
#include "SensorHost.h"
#include "SetupBench.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {
const QString kFirmware = QStringLiteral("190101120000V1QE");
constexpr quint64 kHip = Q_UINT64_C(0x00C0FFEE000000A1);
constexpr quint64 kBackpack = Q_UINT64_C(0x00C0FFEE000000B2);
const QString kBelt = QStringLiteral("Belt 7");
const QString kKitName = QStringLiteral("Anna");
const QString kLabel = QStringLiteral("Field day");
// Status numbers as the back end has them.
constexpr int kCompletely = 0;
constexpr int kNone = 2;
// One minute of the activity sensors' 64 Hz.
constexpr int kMinuteTicks = 64 * 60;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The files below `folder`, as paths relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}
} // namespace

// An operator's whole way in the activity edition's window, on the real back end with two
// simulated sensors (the hip sensor's scans report a heart-rate belt): belt scan, kit, measurement
// with subject data, set-up and timed recording, stop, upload, processing, dashboard and detail
// plot, a sports lesson with its reprocessing, export. Only clicks and keys drive the screens.
class tst_GuiVeskaOperator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sensorsToExportedResult();

private:
    bool waitOpen(const QString& dialog, bool open = true, int timeout = 10000);
    // Waits until both sensors are in the online list; false once neither has been asked
    // anything new (the next step of its connection) for 30 s.
    bool sensorsComeOnline(QString* steps);
    // Clicks the item once it is there and has stopped moving (sections load and lay out in
    // the background, pages slide in).
    bool clickSettled(const QString& name);
    bool clickToOpen(const QString& name, const QString& dialog);
    int tileStatus(const QString& tile) const;
    QString textOf(const QString& name) const;
    QObject* contextObject(const char* name) const;

    std::unique_ptr<GuiHarness> gui;
    std::vector<std::unique_ptr<SetupBench::Sensor>> sensors;
};

void tst_GuiVeskaOperator::init()
{
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    // The operator uses the Stop, Upload and Process tiles.
    gui->setSetting("VESKA/AutomaticMode", "false");
    // The kit follows its sensors by frequent state queries.
    gui->setSetting("Interfaces/DeviceStateRefreshInterval", 500);
}

void tst_GuiVeskaOperator::cleanup()
{
    gui.reset();
    sensors.clear();
    SensorHost::listSensorPorts({});
    LinkTiming::setTimeScaleForTests(1.0);
}

bool tst_GuiVeskaOperator::waitOpen(const QString& dialog, bool open, int timeout)
{
    QObject* target = gui->object(dialog);
    return target && QTest::qWaitFor([target, open] {
        return target->property(open ? "opened" : "visible").toBool() == open;
    }, timeout);
}

bool tst_GuiVeskaOperator::sensorsComeOnline(QString* steps)
{
    // A sensor is listed once its serial, state and firmware queries are answered, one after the
    // other; each answer takes two turns of this thread, which also runs the sensors and the
    // screens, so on a loaded machine the whole takes no fixed time. A connection that stops
    // advancing repeats the same query or none at all.
    QObject* online = contextObject("devOnlineModel");
    QSet<QByteArray> asked;
    QDeadlineTimer idle(30000);
    const QDeadlineTimer cap(180000);
    while (!online || online->property("Count").toInt() != 2) {
        for (size_t i = 0; i < sensors.size(); ++i) {
            for (const QByteArray& token : sensors.at(i)->tokens()) {
                const QByteArray step = hex(sensors.at(i)->sensor.serial()).toLatin1() + ' ' + token;
                if (!asked.contains(step)) {
                    asked.insert(step);
                    steps->append(QString::fromLatin1(step) + QLatin1Char('\n'));
                    idle.setRemainingTime(30000);
                }
            }
        }
        if (idle.hasExpired() || cap.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool tst_GuiVeskaOperator::clickSettled(const QString& name)
{
    QPointF last(-1e9, -1e9);
    int still = 0;
    const bool settled = QTest::qWaitFor([&] {
        QQuickItem* target = gui->item(name);
        if (!target || !target->isEnabled())
            return false;
        const QPointF now = target->mapToScene(QPointF(0, 0));
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 5;
    }, 20000);
    if (!settled)
        return false;
    // Rows and columns place their children when the next frame is prepared: wait for two.
    QQuickWindow* window = gui->item(name)->window();
    for (int frame = 0; frame < 2; ++frame) {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        if (!swapped.wait(5000))
            return false;
    }
    return gui->click(name);
}

bool tst_GuiVeskaOperator::clickToOpen(const QString& name, const QString& dialog)
{
    // A click while the screen is still busy may go by unnoticed; the operator clicks again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!clickSettled(name))
            return false;
        if (waitOpen(dialog, true, 10000))
            return true;
        qInfo() << "no" << dialog << "after clicking" << name;
    }
    return false;
}

int tst_GuiVeskaOperator::tileStatus(const QString& tile) const
{
    QQuickItem* item = gui->item(tile);
    return item ? item->property("stateStatus").toInt() : -1;
}

QString tst_GuiVeskaOperator::textOf(const QString& name) const
{
    QQuickItem* item = gui->item(name);
    return item ? item->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
}

QObject* tst_GuiVeskaOperator::contextObject(const char* name) const
{
    return gui->engine()->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
}

void tst_GuiVeskaOperator::sensorsToExportedResult()
{
    QStringList ports;
    for (quint64 serial : { kHip, kBackpack }) {
        sensors.push_back(std::make_unique<SetupBench::Sensor>(serial));
        sensors.back()->sensor.setFirmware(kFirmware);
        sensors.back()->sensor.setBaseFrequency(64);
        ports << sensors.back()->pty.slavePath();
    }
    SimulatedSensor& hip = sensors.at(0)->sensor;
    SimulatedSensor& backpack = sensors.at(1)->sensor;
    hip.setBtleScanReport(SimulatedSensor::btleScanLine("A0B1C2D3E4F5", "t2", -60, kBelt.toLatin1()));
    SensorHost::listSensorPorts(ports);
    // Air pressure is not recorded (an expert option): the processor reports each column of
    // the minute and day statistics that has no source.
    gui->allow(QStringLiteral(" Input tracks of downSample not found, aborting. "));
    // Link intervals as the controller tests run them.
    gui->beforeStart([] { LinkTiming::setTimeScaleForTests(0.3); });
    QVERIFY2(gui->start(CorvenHelper::VESKA), qPrintable(gui->failure() + gui->problems().join('\n')));
    QString steps;
    QVERIFY2(sensorsComeOnline(&steps), qPrintable(QStringLiteral("not online; the sensors were asked:\n") + steps));
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 10000);

    // --- Heart-rate belts: a scan through the sensors finds the belt. ---
    QVERIFY(clickSettled(QStringLiteral("tab_Heart Rate Belts")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("scanBeltsButton")), 10000);
    QVERIFY(clickToOpen(QStringLiteral("scanBeltsButton"), QStringLiteral("beltScanningDialog")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("beltRow_") + kBelt), 20000);
    gui->screenshot(QStringLiteral("belts"));
    // The scan dialog runs its time and closes by itself.
    QVERIFY(waitOpen(QStringLiteral("beltScanningDialog"), false, 40000));

    // --- Kits: Anna with the hip and backpack sensor and the belt. ---
    QVERIFY(clickSettled(QStringLiteral("tab_Kits")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("newKitButton")), 10000);
    // The section loads in the background: its buttons are in their places once the row of
    // import and export lies beside itself.
    const auto sceneX = [this](const char* name) {
        QQuickItem* it = gui->item(QString::fromLatin1(name));
        return it ? it->mapToScene(QPointF(0, 0)).x() : -1e9;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sceneX("importKitsButton") >= 0
                                 && sceneX("exportKitsButton") >= sceneX("importKitsButton") + 50
                                 && sceneX("newKitButton") > sceneX("exportKitsButton") + 100,
                             20000);
    QVERIFY(clickToOpen(QStringLiteral("newKitButton"), QStringLiteral("kitConfiguration")));
    QVERIFY(gui->typeText(QStringLiteral("kitLabelField"), kKitName));
    const QList<QPair<QString, quint64>> roles { { QStringLiteral("hipSensorButton"), kHip },
                                                 { QStringLiteral("backpackSensorButton"), kBackpack } };
    for (const auto& role : roles) {
        QVERIFY(clickToOpen(role.first, QStringLiteral("deviceSelection")));
        QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(role.second)));
        QVERIFY(clickSettled(QStringLiteral("unassignedDevice_") + hex(role.second)));
        QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
        QVERIFY(waitOpen(QStringLiteral("deviceSelection"), false));
        // The kit's configuration comes back.
        QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    }
    QVERIFY(clickToOpen(QStringLiteral("beltButton"), QStringLiteral("beltSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedBelt_") + kBelt));
    QVERIFY(clickSettled(QStringLiteral("unassignedBelt_") + kBelt));
    QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("beltSelection"), false));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    QCOMPARE(textOf(QStringLiteral("hipSensorName")), hex(kHip));
    QCOMPARE(textOf(QStringLiteral("backpackSensorName")), hex(kBackpack));
    QCOMPARE(textOf(QStringLiteral("beltName")), kBelt);
    gui->screenshot(QStringLiteral("kit"));
    QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration"), false));
    QTRY_VERIFY(gui->item(QStringLiteral("kitRow_") + kKitName));

    // --- A new measurement with Anna's kit. ---
    QVERIFY(clickSettled(QStringLiteral("tab_Measurements")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("newMeasurementButton")), 10000);
    QVERIFY(clickSettled(QStringLiteral("newMeasurementButton")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDetails")), 10000);
    QObject* page = gui->object(QStringLiteral("measurementDetails"));
    QTRY_COMPARE_WITH_TIMEOUT(gui->item(QStringLiteral("measurementDetails"))->x(), 0.0, 10000);
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), kLabel));
    const QString tick = QStringLiteral("kitSelect_") + kKitName;
    QTRY_VERIFY(gui->item(tick));
    // A kit whose sensors are online comes ticked.
    QTRY_VERIFY(gui->item(tick)->property("checked").toBool());
    QVERIFY(clickSettled(QStringLiteral("saveButton")));
    QTRY_VERIFY(page->property("activeMeasurement").value<QObject*>());
    auto* measurement = qobject_cast<Measurement*>(page->property("activeMeasurement").value<QObject*>());
    QVERIFY(measurement);
    const quint64 measurementId = measurement->getMeasurementID();
    QTRY_COMPARE(textOf(QStringLiteral("kitsBarText")), QStringLiteral("Kits in measurement (1 Kit)"));

    // The subject: female, 30 years, 70 kg, 170 cm.
    QTRY_VERIFY(gui->item(QStringLiteral("kitSubject_") + kKitName));
    QVERIFY(clickToOpen(QStringLiteral("kitSubject_") + kKitName, QStringLiteral("soldierDetailsForm")));
    QVERIFY(clickSettled(QStringLiteral("genderFemale")));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_age"), QStringLiteral("30")));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_weight"), QStringLiteral("70")));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_size"), QStringLiteral("170")));
    QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));

    // --- Set-up: initialised now, the sensors record on their own clock until the stop time. ---
    QTRY_COMPARE_WITH_TIMEOUT(page->property("selectedKitsReady").toInt(), 1, 20000);
    // A new measurement starts at 06:00 today by default; before that hour the operator moves the
    // start to now, as the set-up below starts at once.
    if (QTime::currentTime() < QTime(6, 1)) {
        page->setProperty("startDateTime", QDateTime::currentDateTime().addSecs(-60));
        QTRY_VERIFY(measurement->getStartTime() <= QDateTime::currentDateTime());
    }
    gui->screenshot(QStringLiteral("planned"));
    QVERIFY(clickToOpen(QStringLiteral("initializeButton"), QStringLiteral("startDialog")));
    QCOMPARE(textOf(QStringLiteral("startInText")), QStringLiteral("Immediately"));
    QCOMPARE(textOf(QStringLiteral("kitsToInitializeText")), QStringLiteral("1 of 1 Kits in measurement"));
    gui->screenshot(QStringLiteral("initialize"));
    QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("startDialog"), false));
    for (auto& sensor : sensors)
        QTRY_COMPARE_WITH_TIMEOUT(sensor->sensor.state(), SimulatedSensor::STATE_RUNNING, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("recordingTile")), kCompletely, 20000);
    // Timed recording: the record window the sensors got is the measurement's.
    for (auto& sensor : sensors) {
        QCOMPARE(qint64(sensor->sensor.recordStart()), measurement->getStartTime().toSecsSinceEpoch());
        QCOMPARE(qint64(sensor->sensor.recordStop()), measurement->getStopTime().toSecsSinceEpoch());
        QCOMPARE(sensor->sensor.measurementId(), measurementId);
    }
    // The belt goes to the hip sensor only.
    QVERIFY(hip.btleAddress() != 0);
    QCOMPARE(backpack.btleAddress(), quint64(0));

    // --- Recording: two minutes of samples. ---
    for (auto& sensor : sensors)
        sensor->sensor.runSamples(2 * kMinuteTicks);
    gui->screenshot(QStringLiteral("recording"));

    // --- Stop, upload, process by the tiles. ---
    QVERIFY(clickSettled(QStringLiteral("stopTile")));
    for (auto& sensor : sensors)
        QTRY_COMPARE_WITH_TIMEOUT(sensor->sensor.state(), SimulatedSensor::STATE_IDLE, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("uploadTile"))->property("active").toBool(), 10000);
    QVERIFY(clickSettled(QStringLiteral("uploadTile")));
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("uploadTile")), kCompletely, 60000);
    QVERIFY(measurement->isDeviceUploaded(kHip));
    QVERIFY(measurement->isDeviceUploaded(kBackpack));
    QVERIFY(waitOpen(QStringLiteral("uploadDialog"), false));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("processTile"))->property("active").toBool(), 10000);
    QVERIFY(clickSettled(QStringLiteral("processTile")));
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("processTile")), kCompletely, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("exportTile")), kCompletely, 10000);
    QVERIFY(waitOpen(QStringLiteral("dialogVESKAProcessing"), false, 20000));
    gui->screenshot(QStringLiteral("processed"));

    // --- Dashboard and detail plot of the kit. ---
    QTRY_VERIFY(gui->item(QStringLiteral("kitDashboard_") + kKitName));
    QTRY_VERIFY(gui->item(QStringLiteral("kitDashboard_") + kKitName)->isEnabled());
    QVERIFY(clickSettled(QStringLiteral("kitDashboard_") + kKitName));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("weekly_range_0")), 20000);
    auto* plotter = qobject_cast<QQuickWindow*>(gui->object(QStringLiteral("plotterWindow")));
    QVERIFY(plotter && plotter->isVisible());
    // One day and the totals.
    QTRY_VERIFY(gui->item(QStringLiteral("weekly_range_1")));
    QVERIFY(!gui->item(QStringLiteral("weekly_range_2")));
    QCOMPARE(textOf(QStringLiteral("weekly_range_1")), QStringLiteral("Total"));
    const QString dashboardEnergy = textOf(QStringLiteral("weekly_energy_1"));
    const QString dashboardPaee = textOf(QStringLiteral("weekly_paee_1"));
    gui->screenshot(QStringLiteral("dashboard"));
    QVERIFY(clickSettled(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("detailChart")), 20000);
    gui->screenshot(QStringLiteral("detail"));
    // The operator closes the result window.
    plotter->close();
    QTRY_VERIFY(!plotter->isVisible());

    // --- A sports lesson over the whole recording; the kit is processed again. ---
    QVERIFY(clickToOpen(QStringLiteral("enterSportsButton"), QStringLiteral("dialogEnterSports")));
    QVERIFY(gui->typeText(QStringLiteral("sportsTitleField"), QStringLiteral("Football")));
    const QString kitId = hex(measurement->getKitIDsInMeasurement().value(0));
    QVERIFY(clickSettled(QStringLiteral("sportsKitBox_") + kitId));
    QVERIFY(clickSettled(QStringLiteral("sportsSaveButton")));
    QTRY_VERIFY(gui->item(QStringLiteral("sportsLesson_0")));
    gui->screenshot(QStringLiteral("sports"));
    QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("dialogEnterSports"), false));
    const QVariantList lessons = measurement->getAnnotationsQml(measurement->getMeasurementIDString(), Track::USER_TAG_ONE);
    QCOMPARE(lessons.size(), 1);
    QCOMPARE(lessons.first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Football"));
    QCOMPARE(lessons.first().toMap().value(QStringLiteral("kitIDs")).toStringList(), QStringList { kitId });
    // Its results are outdated: processing is offered again.
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("processTile")), kNone, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("processTile"))->property("active").toBool(), 10000);
    QVERIFY(clickSettled(QStringLiteral("processTile")));
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("processTile")), kCompletely, 60000);
    QVERIFY(waitOpen(QStringLiteral("dialogVESKAProcessing"), false, 20000));

    // --- Export of the chosen files. ---
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("exportTile"))->property("active").toBool(), 10000);
    QVERIFY(clickToOpen(QStringLiteral("exportTile"), QStringLiteral("veskaExportDialog")));
    for (const char* box : { "export2sBox", "export60sBox", "exportDailyReportBox" })
        QVERIFY2(gui->item(QString::fromLatin1(box))->property("checked").toBool(), box);
    gui->screenshot(QStringLiteral("export"));
    QSignalSpy accepted(gui->object(QStringLiteral("veskaExportDialog")), SIGNAL(accepted()));
    QVERIFY(clickSettled(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("veskaExportDialog"), false));
    QCOMPARE(accepted.count(), 1);
    // The choice is kept for the next export.
    QCOMPARE(CorvenHelper::getInstance()->getSetting(QStringLiteral("VESKA/export60sData")).toString(), QStringLiteral("true"));
    const QString exports = CorvenHelper::getExportPath();
    QStringList exported;
    const bool written = QTest::qWaitFor([&] { return (exported = filesBelow(exports)).size() >= 3; }, 20000);

    // The stored measurement: named, of this edition, the kit processed, both sensors uploaded.
    Measurement stored(nullptr, measurementId);
    QVERIFY(stored.loadSelfFromDisk());
    QCOMPARE(stored.getLabel(), kLabel);
    QCOMPARE(stored.getMeasurementType(), qint32(CorvenHelper::VESKA));
    QCOMPARE(stored.getKitIDsInMeasurement().size(), 1);
    QVERIFY(stored.isDeviceUploaded(kHip));
    QVERIFY(stored.isDeviceUploaded(kBackpack));
    // The measurement's copy of the kit, in its data folder.
    VeskaKit storedKit(0);
    const QString kitFile = CorvenHelper::getDataPath() + hex(measurementId) + QLatin1Char('/')
            + hex(stored.getKitIDsInMeasurement().first()) + QStringLiteral(".tsk");
    QVERIFY2(storedKit.loadManualFromDisk(kitFile), qPrintable(kitFile));
    QCOMPARE(storedKit.getName(), kKitName);
    QCOMPARE(storedKit.getHipSerial(), kHip);
    QCOMPARE(storedKit.getBpSerial(), kBackpack);
    QCOMPARE(storedKit.getKitAttributeQML(VeskaKit::ATTR_HR_NAME), kBelt);
    QCOMPARE(storedKit.getKitAttributeQML(VeskaKit::ATTR_AGE), QStringLiteral("30"));
    QCOMPARE(storedKit.getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));

    // The result tracks in the hip sensor's list: every 2 s a class, every minute a class (the
    // lesson makes each minute a sports minute) and the daily statistics behind the dashboard.
    stored.loadMeasurementDataFromDisk();
    Track* counts = stored.getDeviceTrack(kHip, Track::DSP_VESKA_COUNTS_X_TARGET);
    QVERIFY(counts);
    QCOMPARE(counts->getNumberOfSamples(),
             quint32(hip.expectedSamples(measurementId, Track::DSP_VESKA_COUNTS_X_TARGET).size()));
    Track* classes2s = stored.getDeviceTrack(kHip, Track::DSP_VESKA_CLASS_2s);
    QVERIFY(classes2s);
    QVERIFY(classes2s->getNumberOfSamples() > 0);
    Track* classes60s = stored.getDeviceTrack(kHip, Track::DSP_VESKA_CLASS_60s);
    QVERIFY(classes60s);
    classes60s->requestData(0, Track::kLastSampleNumber);
    const auto minutes = classes60s->getScalarSamplePairs();
    classes60s->releaseData(0, Track::kLastSampleNumber);
    QVERIFY(!minutes.second.isEmpty());
    for (double klass : minutes.second)
        QCOMPARE(int(klass), int(VeskaProcessor::VESKA_cl_Sport));
    Track* daily = stored.getDeviceTrack(kHip, Track::DSP_VESKA_DAILY_STAT);
    QVERIFY(daily);
    daily->requestData(0, Track::kLastSampleNumber);
    const auto days = daily->getVectorSamplePairs();
    daily->releaseData(0, Track::kLastSampleNumber);
    QCOMPARE(days.second.size(), 1);
    // The dashboard showed the first processing's day; the lesson changes classes, not energy.
    const QList<double>& day = days.second.first();
    QCOMPARE(dashboardEnergy, QString::number(std::round(day.at(Track::VESKATotaleePerDayColumn))) + QStringLiteral(" kJ"));
    QCOMPARE(dashboardPaee, QString::number(std::round(day.at(Track::VESKAPaeePerDayColumn))) + QStringLiteral(" kJ"));
    QVERIFY(day.at(Track::VESKATotaleePerDayColumn) > 0);
    stored.unloadAllData();

    gui->screenshot(QStringLiteral("exported"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));

    // The exported files: one run folder with the 2-s, 60-s and daily files of the kit.
    QVERIFY2(written, qPrintable(exported.join(QLatin1Char(' '))));
    const QStringList runs = QDir(exports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().startsWith(QStringLiteral("Export_Field_day_")), qPrintable(runs.first()));
    const QString run = exports + runs.first();
    for (const QString& kind : { QStringLiteral("2seconds"), QStringLiteral("60seconds"), QStringLiteral("DailyReport") }) {
        const QStringList files = QDir(run + QLatin1Char('/') + kind).entryList(QDir::Files);
        QVERIFY2(!files.isEmpty(), qPrintable(kind + QStringLiteral(": ") + exported.join(QLatin1Char(' '))));
        for (const QString& file : files) {
            QVERIFY2(file.contains(kKitName), qPrintable(file));
            const QString path = run + QLatin1Char('/') + kind + QLatin1Char('/') + file;
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(path).size() > 0, qPrintable(file), 10000);
        }
    }
}

QTEST_MAIN(tst_GuiVeskaOperator)
#include "tst_gui_veska_operator.moc"
