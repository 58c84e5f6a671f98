#include "Communication/LinkTiming.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "GuiHarness.h"
#include "SensorHost.h"
#include "SetupBench.h"
#include "TrackSamples.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {
const QString kFirmware = QStringLiteral("190101120000M1QE");
constexpr quint64 kSerial = Q_UINT64_C(0x00C0FFEE0000C0DE);
// Status numbers as the back end has them.
constexpr int kCompletely = 0;
constexpr int kNone = 2;

// Link intervals in the tests that wait for a silent sensor: a data upload then asks again
// after 120 s times this, instead of 120 s.
constexpr double kTimeScale = 0.1;
// The first burst of data pages; the recording of the tests takes three.
constexpr int kBurstPages = 40;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

SimulatedSensor::Fault fault(SimulatedSensor::FaultKind kind, const QByteArray& command, int skip, int times)
{
    SimulatedSensor::Fault f;
    f.kind = kind;
    f.command = command;
    f.skip = skip;
    f.times = times;
    return f;
}

QString notAnswering()
{
    return QStringLiteral("Sensor %1 is not answering; asking again").arg(hex(kSerial));
}

} // namespace

// Calls back on every change of the properties it is connected to.
class ChangeWatcher : public QObject
{
    Q_OBJECT
public:
    ChangeWatcher(std::function<void()> onChange, QObject* parent)
        : QObject(parent)
        , onChange(std::move(onChange))
    {
    }
public slots:
    void changed() { onChange(); }

private:
    std::function<void()> onChange;
};

// What the raw-data edition's window says when an upload cannot fetch a recording: the sensor
// unplugged in the middle of it, then plugged in again without the recording. The dialog ends
// with the failure, the sensor and the reason; nothing counts as uploaded. A sensor that stops
// answering is named while the upload asks again; an upload that ends without its data says
// why once, also when its dialog was closed. Never does a failure show beside "100%".
class tst_GuiUploadFailure : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unpluggedThenWipedSensor();
    void silentSensor_data();
    void silentSensor();
    void endedWithoutItsData_data();
    void endedWithoutItsData();

private:
    // The window with the sensor online and a recording of about a hundred flash pages made
    // from the set-up form and stopped; its id, 0 when any step failed.
    quint64 recordWalk();
    // Records every face of the progress dialog from now on.
    void watchDialogFaces();
    int facesWith(const QString& label) const
    {
        return int(std::count_if(faces.cbegin(), faces.cend(),
                                 [&label](const QPair<QString, QString>& f) { return f.first == label; }));
    }
    bool failedShownFull() const
    {
        return std::any_of(faces.cbegin(), faces.cend(), [](const QPair<QString, QString>& f) {
            return f.first == QLatin1String("Failed.") && f.second == QLatin1String("100%");
        });
    }
    UploadController* uploads() const
    {
        return qobject_cast<UploadController*>(
            gui->engine()->rootContext()->contextProperty(QStringLiteral("uploadController")).value<QObject*>());
    }
    // The sensor's data folder in the measurement of the session in use.
    static QString deviceFolder(quint64 id)
    {
        return CorvenHelper::getDataPath() + hex(id) + QLatin1Char('/') + hex(kSerial);
    }
    // The expected messages of an upload that failed with `reason`, and the partial data going.
    QStringList problemsButFailure(quint64 id, const QString& reason) const;
    // The task dialog shows `failure`: under "Failed.", or on its own line below a task that
    // took the dialog since.
    bool failureReadable(const QString& failure) const
    {
        QObject* dialog = gui->object(QStringLiteral("dialogIO"));
        if (!dialog || !dialog->property("visible").toBool())
            return false;
        return (gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed.")
                && gui->textOf(QStringLiteral("taskProgressContent")) == failure)
               || gui->textOf(QStringLiteral("taskFailureNote")) == failure;
    }
    // From now on, counts each time `failure` comes into sight and goes out of it.
    void watchFailure(const QString& failure);
    // The watched failure comes into sight, once, and stays at least a second; its picture is
    // taken a second after it came.
    bool failureStaysReadable();
    QString failureSeen() const
    {
        return QStringLiteral("the failure came %1 times, went %2 times, stayed %3 ms the first time")
            .arg(failureRisings)
            .arg(failureFalls)
            .arg(failureStayedMs);
    }

    QObject* page() const { return gui->object(QStringLiteral("measurementDetails")); }
    Measurement* activeMeasurement() const
    {
        QObject* p = page();
        return p ? qobject_cast<Measurement*>(p->property("activeMeasurement").value<QObject*>()) : nullptr;
    }
    int tileStatus(const QString& tile) const
    {
        QObject* t = gui->object(tile);
        return t ? t->property("stateStatus").toInt() : -1;
    }
    bool dialogClosed() const
    {
        QObject* dialog = gui->object(QStringLiteral("dialogIO"));
        return dialog && QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); }, 20000);
    }
    bool sensorOnline() const
    {
        QObject* online = gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>();
        return QTest::qWaitFor([online] { return online->property("Count").toInt() == 1; }, 60000);
    }
    // Clicks the upload tile and waits until the progress dialog shows its end.
    bool uploadEndsFailed();
    bool storedAsUploaded(quint64 id) const
    {
        Measurement stored(nullptr, id);
        return stored.loadSelfFromDisk() && stored.isDeviceUploaded(kSerial);
    }

    std::unique_ptr<GuiHarness> gui;
    std::unique_ptr<SetupBench::Sensor> sensor;
    // (side label, value label) of the progress dialog, each time either changed.
    QList<QPair<QString, QString>> faces;
    // How often the watched failure came into sight and went out of it.
    int failureRisings = 0;
    int failureFalls = 0;
    QElapsedTimer sinceFailureRose;
    qint64 failureStayedMs = 0;
    QPointer<QObject> failureWatch;
};

void tst_GuiUploadFailure::init()
{
    SensorHost::listSensorPorts({});
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

void tst_GuiUploadFailure::cleanup()
{
    // It reads the window, which goes now.
    delete failureWatch;
    gui.reset();
    sensor.reset();
    faces.clear();
    failureRisings = 0;
    failureFalls = 0;
    failureStayedMs = 0;
    SensorHost::listSensorPorts({});
    LinkTiming::setTimeScaleForTests(1.0);
}

quint64 tst_GuiUploadFailure::recordWalk()
{
    sensor = std::make_unique<SetupBench::Sensor>(kSerial);
    sensor->sensor.setFirmware(kFirmware);
    SensorHost::listSensorPorts({sensor->pty.slavePath()});
    if (!gui->start(CorvenHelper::MERKA) || !dialogClosed() || !sensorOnline())
        return 0;
    QObject* stack = gui->object(QStringLiteral("pageStack"));
    if (!QTest::qWaitFor([this] { return gui->shown(QStringLiteral("newMeasurementButton")); }, 20000)
        || !gui->click(QStringLiteral("newMeasurementButton"))
        || !QTest::qWaitFor([this, stack] {
               return gui->shown(QStringLiteral("measurementNameField")) && !stack->property("busy").toBool();
           }, 10000)
        || !gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Walk"))
        || !gui->click(QStringLiteral("startButton"))
        || !QTest::qWaitFor([this] { return activeMeasurement() != nullptr; }, 10000))
        return 0;
    const quint64 id = activeMeasurement()->getMeasurementID();
    if (!QTest::qWaitFor([this] { return sensor->sensor.isRecording(); }, 20000)
        || !QTest::qWaitFor([this] { return tileStatus(QStringLiteral("startTile")) == kCompletely; }, 20000))
        return 0;
    sensor->sensor.runSamples(8000);
    if (!gui->click(QStringLiteral("stopTile"))
        || !QTest::qWaitFor([this] { return !sensor->sensor.isRecording(); }, 20000)
        || !QTest::qWaitFor([this] { return tileStatus(QStringLiteral("stopTile")) == kCompletely; }, 20000))
        return 0;
    return id;
}

void tst_GuiUploadFailure::watchDialogFaces()
{
    QQuickItem* label = gui->item(QStringLiteral("taskProgressLabel"));
    QQuickItem* value = gui->item(QStringLiteral("taskProgressValue"));
    QVERIFY(label && value);
    auto* watcher = new ChangeWatcher([this, label, value] {
        const QPair<QString, QString> face(label->property("text").toString(), value->property("text").toString());
        if (faces.isEmpty() || faces.last() != face)
            faces << face;
    }, label);
    QVERIFY(connect(label, SIGNAL(textChanged(QString)), watcher, SLOT(changed())));
    QVERIFY(connect(value, SIGNAL(textChanged(QString)), watcher, SLOT(changed())));
    watcher->changed();
}

void tst_GuiUploadFailure::watchFailure(const QString& failure)
{
    auto* watcher = new ChangeWatcher([this, failure, seen = false]() mutable {
        const bool now = failureReadable(failure);
        if (now && !seen) {
            ++failureRisings;
            sinceFailureRose.start();
        } else if (!now && seen) {
            if (++failureFalls == 1)
                failureStayedMs = sinceFailureRose.elapsed();
        }
        seen = now;
    }, gui->object(QStringLiteral("dialogIO")));
    failureWatch = watcher;
    // Looked at once the change's handler has returned, as the next frame draws it: a handler
    // that sets the label and then the finished face in one go shows no label in between.
    QVERIFY(connect(gui->object(QStringLiteral("dialogIO")), SIGNAL(visibleChanged()), watcher, SLOT(changed()),
                    Qt::QueuedConnection));
    for (const char* name : {"taskProgressLabel", "taskProgressContent", "taskFailureNote"}) {
        QObject* label = gui->object(QLatin1String(name));
        QVERIFY(!label || connect(label, SIGNAL(textChanged(QString)), watcher, SLOT(changed()), Qt::QueuedConnection));
    }
    watcher->changed();
}

bool tst_GuiUploadFailure::failureStaysReadable()
{
    if (!QTest::qWaitFor([this] { return failureRisings > 0; }, 30000))
        return false;
    // Measured from its coming into sight: the wait may have noticed it late.
    QTest::qWait(int(qMax<qint64>(0, 1000 - sinceFailureRose.elapsed())));
    gui->screenshot(QStringLiteral("aSecondLater"));
    return failureRisings == 1 && (failureFalls == 0 || failureStayedMs >= 1000);
}

QStringList tst_GuiUploadFailure::problemsButFailure(quint64 id, const QString& reason) const
{
    gui->allow(QStringLiteral("Upload of measurement %1 from device %2 failed: ").arg(hex(id), hex(kSerial)) + reason);
    const QRegularExpression dropped(QStringLiteral("^warning \\[cv\\.Chunk\\] Track %1_%2_[0-9a-f]+ drops unsaved samples ")
                                         .arg(hex(id), hex(kSerial)));
    QStringList problems = gui->problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [&dropped](const QString& p) {
                                      // Qt's notes that this machine has no Bluetooth: a session
                                      // change scans the new session's interfaces.
                                      return dropped.match(p).hasMatch()
                                             || p.startsWith(QLatin1String("warning [qt.bluetooth.bluez] "));
                                  }),
                   problems.end());
    return problems;
}

bool tst_GuiUploadFailure::uploadEndsFailed()
{
    if (!gui->click(QStringLiteral("uploadTile")))
        return false;
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    if (!QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }, 10000))
        return false;
    return QTest::qWaitFor([this] { return gui->textOf(QStringLiteral("taskProgressLabel")) == QLatin1String("Failed."); },
                           30000);
}

void tst_GuiUploadFailure::unpluggedThenWipedSensor()
{
    sensor = std::make_unique<SetupBench::Sensor>(kSerial);
    sensor->sensor.setFirmware(kFirmware);
    const QString firstPort = sensor->pty.slavePath();
    SensorHost::listSensorPorts({firstPort});
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure()));
    QVERIFY(dialogClosed());
    QVERIFY(sensorOnline());

    // A recording of about a hundred flash pages: three bursts of the upload.
    QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("newMeasurementButton")), 20000);
    QVERIFY(gui->click(QStringLiteral("newMeasurementButton")));
    QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("measurementNameField")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!gui->object(QStringLiteral("pageStack"))->property("busy").toBool(), 10000);
    QVERIFY(gui->typeText(QStringLiteral("measurementNameField"), QStringLiteral("Walk")));
    QVERIFY(gui->click(QStringLiteral("startButton")));
    QTRY_VERIFY(activeMeasurement());
    const quint64 id = activeMeasurement()->getMeasurementID();
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.isRecording(), 20000);
    // The stop tile can be chosen once the start tile shows the recording.
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("startTile")), kCompletely, 20000);
    sensor->sensor.runSamples(8000);
    QVERIFY(gui->click(QStringLiteral("stopTile")));
    QTRY_VERIFY_WITH_TIMEOUT(!sensor->sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("stopTile")), kCompletely, 20000);

    // Unplugged when the second burst of data pages is asked for.
    SimulatedSensor::Fault unplug;
    unplug.kind = SimulatedSensor::FaultKind::Unplug;
    unplug.command = "<GetFlashPages>";
    unplug.skip = 1;
    unplug.times = 1;
    sensor->sensor.addFault(unplug);
    QVERIFY(uploadEndsFailed());
    const QString sensorText = QStringLiteral("Sensor ") + hex(kSerial) + QStringLiteral(": ");
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressContent")),
             QStringLiteral("Upload failed:\n") + sensorText + QStringLiteral("the sensor went offline"));
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressValue")), QStringLiteral("0%"));
    QCOMPARE(gui->object(QStringLiteral("dialogIO"))->property("title").toString(), QStringLiteral("Upload"));
    gui->screenshot(QStringLiteral("unplugged"));
    QVERIFY(dialogClosed());
    QCOMPARE(gui->textOf(QStringLiteral("snackbarText")), QStringLiteral("Interface disconnected: ") + firstPort);
    QTRY_COMPARE(tileStatus(QStringLiteral("uploadTile")), kNone);
    QCOMPARE(tileStatus(QStringLiteral("exportTile")), kNone);
    QVERIFY(!storedAsUploaded(id));

    // Plugged in again, its memory erased.
    sensor->sensor.clearFaults();
    sensor->sensor.flash().eraseAll();
    sensor->sensor.recorder().afterErase();
    QVERIFY(sensor->pty.plug());
    SensorHost::listSensorPorts({sensor->pty.slavePath()});
    QVERIFY(sensorOnline());
    QVERIFY(uploadEndsFailed());
    QCOMPARE(gui->textOf(QStringLiteral("taskProgressContent")),
             QStringLiteral("Upload failed:\n") + sensorText + QStringLiteral("the sensor no longer holds measurement ")
                 + hex(id));
    gui->screenshot(QStringLiteral("wiped"));
    QVERIFY(dialogClosed());
    QCOMPARE(tileStatus(QStringLiteral("uploadTile")), kNone);
    QCOMPARE(tileStatus(QStringLiteral("exportTile")), kNone);
    QVERIFY(!storedAsUploaded(id));
    QVERIFY(!activeMeasurement()->isDeviceUploaded(kSerial));

    // Expected: the two failures, and the partial data of the first upload going.
    const QString upload = QStringLiteral("Upload of measurement %1 from device %2 failed: ").arg(hex(id), hex(kSerial));
    gui->allow(upload + QStringLiteral("the sensor went offline"));
    gui->allow(upload + QStringLiteral("the sensor no longer holds measurement ") + hex(id));
    const QRegularExpression dropped(QStringLiteral("^warning \\[cv\\.Chunk\\] Track %1_%2_[0-9a-f]+ drops unsaved samples ")
                                         .arg(hex(id), hex(kSerial)));
    QStringList problems = gui->problems();
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [&dropped](const QString& p) { return dropped.match(p).hasMatch(); }),
                   problems.end());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void tst_GuiUploadFailure::silentSensor_data()
{
    QTest::addColumn<bool>("answersAgain");
    QTest::newRow("operator aborts") << false;
    QTest::newRow("sensor answers again") << true;
}

// The sensor stays connected but answers no request for pages after the first burst: the
// upload asks again every retry interval, and the window names the sensor from the first
// time-out on. Abort ends the upload at once, as any abort; a sensor that answers again lets
// the upload finish with every sample.
void tst_GuiUploadFailure::silentSensor()
{
    QFETCH(bool, answersAgain);
    gui->beforeStart([] { LinkTiming::setTimeScaleForTests(kTimeScale); });
    const quint64 id = recordWalk();
    QVERIFY2(id != 0, qPrintable(gui->failure() + gui->problems().join(QLatin1Char('\n'))));
    watchDialogFaces();
    const auto pageRequests = [this] { return int(sensor->tokens().count("<GetFlashPages>")); };
    const int silence = sensor->sensor.addFault(
        fault(SimulatedSensor::FaultKind::Silence, "<GetFlashPages>", kBurstPages, -1));
    QVERIFY(gui->click(QStringLiteral("uploadTile")));
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY(dialog->property("opened").toBool());

    // Named within the reply time of the burst that went unanswered: before its first repeat
    // has gone unanswered too (two bursts and at most that repeat asked for). A failed wait
    // waits twice as long again: within Qt Test's limit of 300 s per test function.
    const int retryMs = int(120000 * kTimeScale);
    QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressContent")).startsWith(notAnswering() + QLatin1Char('\n')),
                             retryMs + 48000);
    QVERIFY2(pageRequests() <= 3, qPrintable(QString::number(pageRequests())));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Upload in Progress"));
    QVERIFY(gui->textOf(QStringLiteral("taskProgressContent")).contains(QLatin1String("\nSpeed: ")));
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(gui->textOf(QStringLiteral("dialogNegativeButton")), QStringLiteral("Abort"));
    QCOMPARE(uploads()->runningUploads().size(), 1);
    gui->screenshot(QStringLiteral("notAnswering"));

    if (!answersAgain) {
        QSignalSpy shown(dialog, SIGNAL(aboutToShow()));
        QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
        // At once: nothing of it runs or waits any more, and no page is asked for again.
        QVERIFY(uploads()->runningUploads().isEmpty());
        QVERIFY(uploads()->pendingMeasurements(kSerial).isEmpty());
        const int asked = pageRequests();
        // Its end is reported; the operator's own abort does not open the dialog again.
        QTRY_COMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
        QVERIFY(dialogClosed());
        QCOMPARE(shown.count(), 0);
        QCOMPARE(gui->textOf(QStringLiteral("taskProgressContent")),
                 QStringLiteral("Upload failed:\nSensor %1: cancelled").arg(hex(kSerial)));
        // The data stored so far go, as with any abort; nothing counts as uploaded.
        QTRY_COMPARE(tileStatus(QStringLiteral("uploadTile")), kNone);
        QVERIFY(!QFileInfo::exists(deviceFolder(id)));
        QVERIFY(!storedAsUploaded(id));
        QVERIFY(!activeMeasurement()->isDeviceUploaded(kSerial));
        QCOMPARE(pageRequests(), asked);
        QVERIFY2(!failedShownFull(), "a failure showed beside 100%");
        const QStringList problems = problemsButFailure(id, QStringLiteral("cancelled"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        return;
    }

    // The sensor answers the next repeat: the note goes and every sample is stored.
    sensor->sensor.removeFault(silence);
    QTRY_COMPARE_WITH_TIMEOUT(tileStatus(QStringLiteral("uploadTile")), kCompletely, 2 * retryMs + 60000);
    QVERIFY(!gui->textOf(QStringLiteral("taskProgressContent")).contains(notAnswering()));
    QCOMPARE(facesWith(QStringLiteral("Failed.")), 0);
    QVERIFY(dialogClosed());
    {
        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        stored.loadMeasurementDataFromDisk();
        QVERIFY(stored.isDeviceUploaded(kSerial));
        for (quint16 track : {quint16(Track::MPU9250_ACC_X_RAW), quint16(Track::MPU9250_MAG_X_RAW)}) {
            Track* samples = stored.getDeviceTrack(kSerial, track);
            QVERIFY(samples);
            QCOMPARE(TrackSamples::mismatch(samples, sensor->sensor.expectedSamples(id, track)), QString());
        }
        stored.unloadAllData();
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join(QLatin1Char('\n'))));
}

void tst_GuiUploadFailure::endedWithoutItsData_data()
{
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<bool>("sessionChanged");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("reason");
    const QString offline = QStringLiteral("the sensor went offline");
    const QString otherSession = QStringLiteral("another session was chosen");
    // The dialog keeps the window's other actions out of reach while it is open: the session
    // is changed, and a measurement deleted, with the dialog closed only.
    QTest::newRow("unplugged, dialog open") << false << false << true << false << false << offline;
    QTest::newRow("unplugged, dialog closed") << true << false << true << false << false << offline;
    QTest::newRow("unplugged, then another session") << true << false << true << true << false << offline;
    QTest::newRow("silent, then unplugged, dialog open") << false << true << true << false << false << offline;
    QTest::newRow("silent, then unplugged, dialog closed") << true << true << true << false << false << offline;
    QTest::newRow("silent, then another session") << true << true << false << true << false << otherSession;
    QTest::newRow("another session") << true << false << false << true << false << otherSession;
    QTest::newRow("measurement deleted") << true << false << false << false << true
                                         << QStringLiteral("the measurement was deleted");
}

// An upload ends without its data, with its dialog open or closed by the operator (Escape) while
// the upload went on. The window says why once, in the dialog, and keeps saying it for at least
// a second whatever comes after (the next session's scan takes the same dialog).
void tst_GuiUploadFailure::endedWithoutItsData()
{
    QFETCH(bool, escape);
    QFETCH(bool, silent);
    QFETCH(bool, unplugged);
    QFETCH(bool, sessionChanged);
    QFETCH(bool, deleted);
    QFETCH(QString, reason);
    if (silent)
        gui->beforeStart([] { LinkTiming::setTimeScaleForTests(kTimeScale); });
    const quint64 id = recordWalk();
    QVERIFY2(id != 0, qPrintable(gui->failure() + gui->problems().join(QLatin1Char('\n'))));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString second = gui->sessionFolder() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(second));
    helper->setSessionSetting(helper->getSessionSetting() + QStringList{QUrl::fromLocalFile(second).toString()});

    // The first burst of pages waits on its way (and, held, every frame behind it: the sensor
    // is silent). A measurement is deleted only when no upload runs: its upload then waits for
    // the sensor's table of measurements.
    sensor->sensor.addFault(fault(SimulatedSensor::FaultKind::Hold, deleted ? "<GetFlashPage>" : "<GetFlashPages>", 0, 1));
    QVERIFY(gui->click(QStringLiteral("uploadTile")));
    QObject* dialog = gui->object(QStringLiteral("dialogIO"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(sensor->sensor.holdingReplies(), 20000);
    if (silent) {
        // Named as not answering once its first repeat went unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(gui->textOf(QStringLiteral("taskProgressContent")).startsWith(notAnswering()),
                                 int(120000 * kTimeScale) + 48000);
    }
    if (escape) {
        QTest::keyClick(gui->mainWindow(), Qt::Key_Escape);
        QVERIFY(dialogClosed());
    }
    QCOMPARE(uploads()->runningUploads().size(), deleted ? 0 : 1);
    QCOMPARE(uploads()->pendingMeasurements(kSerial).size(), deleted ? 1 : 0);
    const QString folder = deviceFolder(id);
    QVERIFY(deleted || QFileInfo::exists(folder));
    watchDialogFaces();
    QStringList contents;
    auto* contentWatch = new ChangeWatcher([this, &contents] {
        contents << gui->textOf(QStringLiteral("taskProgressContent"));
    }, this);
    const auto stopWatch = qScopeGuard([contentWatch] { delete contentWatch; });
    QVERIFY(connect(gui->item(QStringLiteral("taskProgressContent")), SIGNAL(textChanged(QString)), contentWatch,
                    SLOT(changed())));
    const QString failure = QStringLiteral("Upload failed:\nSensor %1: %2").arg(hex(kSerial), reason);
    watchFailure(failure);

    if (unplugged) {
        const QString port = sensor->pty.slavePath();
        sensor->pty.unplug();
        QVERIFY2(failureStaysReadable(), qPrintable(failureSeen()));
        QCOMPARE(gui->textOf(QStringLiteral("taskProgressLabel")), QStringLiteral("Failed."));
        QCOMPARE(gui->textOf(QStringLiteral("taskProgressContent")), failure);
        QCOMPARE(gui->textOf(QStringLiteral("taskProgressValue")), QStringLiteral("0%"));
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Upload"));
        QVERIFY(dialogClosed());
        QCOMPARE(gui->textOf(QStringLiteral("snackbarText")), QStringLiteral("Interface disconnected: ") + port);
    }
    if (sessionChanged) {
        QVERIFY(gui->backToList());
        QVERIFY(gui->chooseSession(1));
        QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1);
        if (!unplugged)
            QVERIFY2(failureStaysReadable(), qPrintable(failureSeen()));
        QVERIFY(dialogClosed());
        gui->screenshot(QStringLiteral("otherSession"));
    }
    if (deleted) {
        QVERIFY(gui->backToList());
        QVERIFY(gui->click(QStringLiteral("measurementDelete_") + hex(id)));
        QObject* question = gui->object(QStringLiteral("deleteMeasurementDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(question->property("opened").toBool(), 10000);
        QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
        QVERIFY2(failureStaysReadable(), qPrintable(failureSeen()));
        QVERIFY(dialogClosed());
        QTRY_VERIFY(!gui->item(QStringLiteral("measurementRowArea_") + hex(id)));
    }
    sensor->sensor.clearFaults();
    sensor->sensor.releaseHeld();
    QVERIFY(uploads()->runningUploads().isEmpty());
    // Said once, in one place at a time.
    QCOMPARE(failureRisings, 1);
    QCOMPARE(contents.count(failure), 1);
    QVERIFY2(!failedShownFull(), "a failure showed beside 100%");
    QVERIFY(!QFileInfo::exists(folder));
    const QStringList problems = problemsButFailure(id, reason);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_GuiUploadFailure)
#include "tst_gui_uploadfailure.moc"
