#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "GuiHarness.h"
#include "SensorHost.h"
#include "SetupBench.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
const QString kFirmware = QStringLiteral("190101120000M1QE");
constexpr quint64 kSerial = Q_UINT64_C(0x00C0FFEE0000C0DE);
// Status numbers as the back end has them.
constexpr int kCompletely = 0;
constexpr int kNone = 2;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}


} // namespace

// What the raw-data edition's window says when an upload cannot fetch a recording: the sensor
// unplugged in the middle of it, then plugged in again without the recording. The dialog ends
// with the failure, the sensor and the reason; nothing counts as uploaded.
class tst_GuiUploadFailure : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unpluggedThenWipedSensor();

private:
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
    gui.reset();
    sensor.reset();
    SensorHost::listSensorPorts({});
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

QTEST_MAIN(tst_GuiUploadFailure)
#include "tst_gui_uploadfailure.moc"
