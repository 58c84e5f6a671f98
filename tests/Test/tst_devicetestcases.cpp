#include "CorvenHelper.h"
#include "Datalayer/VeskaKit.h"
#include "LauncherRun.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The device test cases of the runner, each started once through the program's own start-up
// path (`--test <id> --exit-after-test` in a process of its own) against the simulated sensor
// on a pseudo-terminal, which the program's USB scan finds with the sensor's USB ids. Waits and
// repetitions are shrunk through the launcher's scales; the recordings run in real time.
class tst_DeviceTestCases : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(home.isValid()); }
    void runAgainstTheSensor_data();
    void runAgainstTheSensor();

private:
    QTemporaryDir home;
};

namespace {
enum Fault { NoFault, Refuse, Silence, Unplug, Delay };
// Twenty tries of one request go unanswered: that request fails for good.
constexpr int kOneRequestSilenced = 20;
constexpr double kTimeScale = 0.2;
constexpr double kActivityTimeScale = 0.5;
// Message retries keep the program's own interval: shrunk, a loaded machine's late answers
// were resent so often that the sensor fell further behind until a request gave up.
constexpr double kLinkScale = 1.0;
const QString kPassed = QStringLiteral("Overall result: Succeeded  result code: 1\r\n");
const QString kFailed = QStringLiteral("Overall result: Failed  result code: -1\r\n");
} // namespace

void tst_DeviceTestCases::runAgainstTheSensor_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("testName");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("withKit");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("faultCommand");
    QTest::addColumn<int>("faultSkip");
    QTest::addColumn<double>("samplingRate");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("logLines");

    const QByteArray noSettings;
    const QByteArray recording = R"({"RecordTime": 2, "SecondsTolerance": 1, "SamplingFrequency": 100,
                                     "DownSampleMagneto": 5, "DownSamplePressure": 10})";
    // One iteration, which passes once its upload has started; two run the track check.
    const QByteArray activity = R"({"RecordTime": 3, "Iterations": 0, "SecondsTolerance": 1})";
    const QByteArray activityChecked = R"({"RecordTime": 3, "Iterations": 1, "SecondsTolerance": 1})";

    QTest::newRow("1 passes: the second start is refused")
        << 1 << "TestMultipleRecords" << noSettings << false << int(NoFault) << QByteArray() << 0 << 1.0 << 0
        << QStringList{"Success! Part 4: Get Device State suceeded at ", kPassed};
    QTest::newRow("1 fails: the sensor refuses the set-up")
        << 1 << "TestMultipleRecords" << noSettings << false << int(Refuse) << QByteArray("<SetBaseFreq>") << 0 << 1.0
        << 1 << QStringList{"Fail!Part 2: Add tracks failed at ", kFailed};
    QTest::newRow("2 passes") << 2 << "TestUploadFlashPages" << noSettings << false << int(NoFault) << QByteArray()
                              << 0 << 1.0 << 0 << QStringList{"results part 2: ", "fail     = 0\r\n", kPassed};
    // The runner starts 3 s after the program: the sensor's first firmware answer, 5 s late,
    // queues the address query behind the test's messages, so another controller's answer is
    // the last before idle.
    QTest::newRow("2 passes: started while the firmware answer is late")
        << 2 << "TestUploadFlashPages" << noSettings << false << int(Delay) << QByteArray("<GetFirmware>") << 0
        << 1.0 << 0 << QStringList{"results part 2: ", "fail     = 0\r\n", kPassed};
    QTest::newRow("2 fails: the sensor refuses the page reads")
        << 2 << "TestUploadFlashPages" << noSettings << false << int(Refuse) << QByteArray("<GetFlashPages>") << 0 << 1.0
        << 1 << QStringList{"results part 2: ", kFailed};
    QTest::newRow("3 passes") << 3 << "TestManySmallMessages" << noSettings << false << int(NoFault) << QByteArray()
                              << 0 << 1.0 << 0 << QStringList{"success  = 1000\r\n", "fail     = 0\r\n", kPassed};
    QTest::newRow("3 fails: the sensor goes silent on one query")
        << 3 << "TestManySmallMessages" << noSettings << false << int(Silence) << QByteArray("<GetFirmware>") << 100
        << 1.0 << 1 << QStringList{"Fail!Part 1: Send many simple messages failed at ", kFailed};
    QTest::newRow("4 passes") << 4 << "TestGetCurrentValues" << noSettings << false << int(NoFault) << QByteArray()
                              << 0 << 1.0 << 0 << QStringList{"fail     = 0", kPassed};
    QTest::newRow("4 fails: the sensor refuses a set-up command")
        << 4 << "TestGetCurrentValues" << noSettings << false << int(Refuse) << QByteArray("<AddTrack>") << 0 << 1.0
        << 1 << QStringList{"Fail!Part 1: Enable Recording, Upload 1000 Current Values failed at ", kFailed};
    QTest::newRow("5 passes") << 5 << "TestSetupRecordUpload" << recording << false << int(NoFault) << QByteArray()
                              << 0 << 1.0 << 0
                              << QStringList{"Tracks: 12\r\n", "incomplete tracks = 0\r\n", kPassed};
    QTest::newRow("5 fails: the sensor is unplugged mid-upload")
        << 5 << "TestSetupRecordUpload" << recording << false << int(Unplug) << QByteArray("<GetFlashPages>") << 0
        << 1.0 << 1 << QStringList{"Fail!Part 4: Upload failed at ", kFailed};
    QTest::newRow("6 passes: every invalid read is refused")
        << 6 << "TestinvalidAddressRange" << noSettings << false << int(NoFault) << QByteArray() << 0 << 1.0 << 0
        << QStringList{"Accepted invalid adresses: 0Rejeced invalid adresses: 25\r\n", kPassed};
    QTest::newRow("6 fails: a silent sensor proves no refusal")
        << 6 << "TestinvalidAddressRange" << noSettings << false << int(Silence) << QByteArray("<GetFlashPage>") << 0
        << 1.0 << 1 << QStringList{"Unanswered invalid adresses: 1\r\n", kFailed};
    QTest::newRow("10 passes: one iteration") << 10 << "TestVESKA" << activity << true << int(NoFault) << QByteArray()
                                              << 0 << 1.0 << 0
                                              << QStringList{"Iteration: 0\r\n", "updload started. \r\n", kPassed};
    QTest::newRow("10 passes: two iterations, the first checked against the recording")
        << 10 << "TestVESKA" << activityChecked << true << int(NoFault) << QByteArray() << 0 << 1.0 << 0
        << QStringList{"Iteration: 1\r\n", "track present and complete:", "Iteration: 0\r\n",
                       "updload started. \r\n", kPassed};
    QTest::newRow("10 fails: the sensor recorded half the window")
        << 10 << "TestVESKA" << activityChecked << true << int(NoFault) << QByteArray() << 0 << 0.5 << 1
        << QStringList{"track samples differ from the recording:", kFailed};
    QTest::newRow("10 fails: the sensor is unplugged mid-upload")
        << 10 << "TestVESKA" << activityChecked << true << int(Unplug) << QByteArray("<GetFlashPages>") << 0 << 1.0
        << 1 << QStringList{"=====Part 2: Upload and check results started at ", kFailed};
}

void tst_DeviceTestCases::runAgainstTheSensor()
{
    QFETCH(int, id);
    QFETCH(QString, testName);
    QFETCH(QByteArray, settings);
    QFETCH(bool, withKit);
    QFETCH(int, fault);
    QFETCH(QByteArray, faultCommand);
    QFETCH(int, faultSkip);
    QFETCH(double, samplingRate);
    QFETCH(int, exitCode);
    QFETCH(QStringList, logLines);

    const QString session = home.path() + QStringLiteral("/session");
    // The activity test's set-up must reach the sensor within its start delay (10 s, scaled),
    // the first iteration's with a wipe of the flash: 2 s were missed on a loaded machine and
    // the recording began a second late.
    const double timeScale = id == 10 ? kActivityTimeScale : kTimeScale;
    QVERIFY(SensorHost::prepare(session, timeScale));
    // A test that hangs counts as failed within this limit instead of blocking the run.
    LauncherRun::configureSettings(180000);
    if (!settings.isEmpty()) {
        QVERIFY(QDir().mkpath(session + QStringLiteral("/TestSettings")));
        QFile file(session + QStringLiteral("/TestSettings/") + testName + QStringLiteral(".json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }

    SimulatedSensor sensor;
    if (withKit) {
        CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
        VeskaKit kit(0x4b17);
        kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("bench kit"));
        kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(sensor.serial(), 16));
        QVERIFY(kit.saveToDiskImmediate());
        // An activity sensor (its model code in the firmware text) samples at 64 Hz; its set-up
        // leaves the rate alone. The edition asks only its own sensors for their state, so the
        // idle check after the window sees the sensor's real state.
        sensor.setFirmware(QStringLiteral("190101120000V1QE"));
        sensor.setBaseFrequency(64);
    }
    if (fault != NoFault) {
        SimulatedSensor::Fault entry;
        entry.kind = fault == Refuse    ? SimulatedSensor::FaultKind::Refuse
                     : fault == Silence ? SimulatedSensor::FaultKind::Silence
                     : fault == Delay   ? SimulatedSensor::FaultKind::Delay
                                        : SimulatedSensor::FaultKind::Unplug;
        entry.command = faultCommand;
        entry.value = fault == Delay ? 5000 : SimulatedSensor::ERROR_COMMAND_NOT_IMPLEMENTED;
        entry.skip = faultSkip;
        entry.times = fault == Silence ? kOneRequestSilenced : -1;
        sensor.addFault(entry);
    }
    SimulatedSensorPty pty(&sensor);
    SamplePacer pacer(&sensor, samplingRate);

    QProcessEnvironment environment = LauncherRun::environment({pty.slavePath()}, timeScale, 0.1);
    environment.insert(QStringLiteral("CORVEN_LAUNCHER_LINK_SCALE"), QString::number(kLinkScale));
    const LauncherRun::Result run = LauncherRun::run(QString::number(id), environment, 300000);
    const QString log = LauncherRun::testLog(session, testName);
    const QString shown = log.right(900) + QStringLiteral("\n--- output ---\n") + run.output.right(300);
    QVERIFY2(run.ended, qPrintable(shown));
    QVERIFY2(run.exitCode == exitCode, qPrintable(shown));
    QVERIFY2(!log.isEmpty(), qPrintable(shown));
    for (const QString& line : logLines)
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral("\n--- not in ---\n") + log.right(6000)));
}

int main(int argc, char** argv)
{
    // One row may take the program's whole run (up to 300 s here) plus its start and end:
    // more than Qt Test's default limit for one test function.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "600000");
    QCoreApplication app(argc, argv);
    tst_DeviceTestCases test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_devicetestcases.moc"
