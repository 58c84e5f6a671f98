#include "Communication/BTinterface.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "MeasurementTesting.h"
#include "SensorHost.h"
#include "SimulatedSampleGenerator.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorBt.h"
#include "SimulatedSensorPty.h"
#include "SimulatedSensorTcp.h"
#include "SimulatedWifiBridge.h"
#include "TrackSamples.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {
constexpr quint64 kMeasurementId = Q_UINT64_C(0x11AA22BB33CC44DD);
constexpr quint64 kOtherSerial = Q_UINT64_C(0x00C0FFEE00000002);
constexpr quint64 kBtAddress = Q_UINT64_C(0xA4CF12345678);
// Link intervals, keep-alive and saves at 1/20: pings every 500 ms, saves every 250 ms.
constexpr double kTimeScale = 0.05;
const Track::TrackIDs kTracks[] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_GYR_X_RAW};

const QString kUsbOn = QStringLiteral("<SetFeature>0401");
const QString kUsbOff = QStringLiteral("<SetFeature>0400");
const QString kBtOn = QStringLiteral("<SetFeature>0501");
const QString kBtOff = QStringLiteral("<SetFeature>0500");
const QString kTimeoutOn = QStringLiteral("<SetFeature>1901");
const QString kLinksQuery = QStringLiteral("<GetConnected>");
const QString kPing = QStringLiteral("<StreamPing>");
const QStringList kSwitchTokens{QStringLiteral("<SetFeature>"), kLinksQuery};

enum class Via { Usb, Bluetooth, WifiBridge };

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// A simulated sensor, the link it sits behind and the commands it received.
struct LiveSensor
{
    explicit LiveSensor(quint64 serial) : sensor(serial), commands(&sensor, &SimulatedSensor::commandReceived) {}

    // Each command with one of these tokens as the token and its payload in hexadecimal. A
    // command sent again because its answer came later than its retry time (a loaded machine)
    // comes right behind itself with the same message number: it counts once.
    QStringList received(const QStringList& tokens) const
    {
        QStringList out;
        QList<QVariant> previous;
        for (const QList<QVariant>& call : commands) {
            const bool resent = !previous.isEmpty() && call.mid(1) == previous.mid(1);
            previous = call;
            const QString token = QString::fromLatin1(call.at(2).toByteArray());
            if (!resent && tokens.contains(token))
                out << token + QString::fromLatin1(call.at(3).toByteArray().toHex());
        }
        return out;
    }
    int count(const QString& token) const { return received({token}).size(); }
    quint64 serial() const { return sensor.serial(); }

    SimulatedSensor sensor;
    QSignalSpy commands;
    std::unique_ptr<SimulatedSensorTransport> link;
};

// The program's side as the composition root wires it, with a live controller.
struct LiveBench
{
    LiveBench() : host(new SensorHost), live(new LiveController(host->manager, host->measurements, nullptr))
    {
        // The record parsers read the sensors' firmware dates from here, as in the program.
        CorvenHelper::getInstance()->setDevicesModel(host->devices);
    }
    ~LiveBench()
    {
        delete live;
        delete host;
        CorvenHelper::getInstance()->setDevicesModel(nullptr);
    }

    // A bridge sensor connects to `dataPort`.
    LiveSensor* addSensor(quint64 serial, Via via, quint16 dataPort = 0)
    {
        sensors.emplace_back(new LiveSensor(serial));
        LiveSensor* s = sensors.back().get();
        switch (via) {
        case Via::Usb: {
            s->link.reset(new SimulatedSensorPty(&s->sensor));
            QStringList ports;
            for (const auto& each : sensors) {
                if (auto* pty = qobject_cast<SimulatedSensorPty*>(each->link.get()))
                    ports << pty->slavePath();
            }
            SensorHost::listSensorPorts(ports);
            break;
        }
        case Via::Bluetooth: {
            auto* bt = new SimulatedSensorBt(&s->sensor, kBtAddress);
            s->link.reset(bt);
            host->links->registerNewInterface(bt->createLink(nullptr));
            break;
        }
        case Via::WifiBridge: {
            auto* bridge = new SimulatedSensorTcp(&s->sensor);
            s->link.reset(bridge);
            bridge->connectToHost(dataPort);
            break;
        }
        }
        return s;
    }

    CorventeDevice* record(quint64 serial) { return host->manager->getDeviceBySerial(serial); }
    bool online(quint64 serial) { return host->manager->getDeviceOnline(serial); }

    // The sensor streams two tracks into the live measurement. Its firmware date says how its
    // sample records end, as the set-up learns it.
    void configure(quint64 serial)
    {
        live->requestDeviceFirmware(serial);
        live->scheduleMessage(new SetBaseFreq(serial, 100), false);
        for (Track::TrackIDs id : kTracks)
            live->scheduleMessage(new AddTrack(serial, id, 1, 1, 0), false);
        live->scheduleMessage(new SetMeasurementId(serial, kMeasurementId), false);
    }
    bool configured(LiveSensor* s)
    {
        return s->sensor.measurementId() == kMeasurementId && record(s->serial())->getFirmware() == s->sensor.firmware();
    }

    Measurement* liveMeasurement(const QList<quint64>& serials)
    {
        host->measurements->addMeasurementOnHost(kMeasurementId);
        Measurement* m = host->measurements->getMeasurementOnHostById(kMeasurementId);
        for (quint64 serial : serials)
            m->addDeviceToMeasurement(serial);
        return m;
    }

    SensorHost* host;
    LiveController* live;
    std::vector<std::unique_ptr<LiveSensor>> sensors;
};

Track* liveTrack(Measurement* m, quint64 serial, quint16 trackId)
{
    return m->getDeviceTrack(serial, trackId);
}

bool holdsSamples(Track* track)
{
    return track && track->getNumberOfSamples() > 0;
}

// Empty when the track holds every sample from its first to its last as the sensor streamed it.
QString streamMismatch(Track* track, quint8 width)
{
    if (!holdsSamples(track))
        return QStringLiteral("no samples");
    QVector<SimulatedSample> expected;
    for (quint32 n = track->getMinSampleNumber(); n <= track->getMaxSampleNumber(); ++n)
        expected.append({n, SimulatedSampleGenerator::values(track->getTrackId(), n, width)});
    return TrackSamples::mismatch(track, expected);
}

QString streamMismatch(Measurement* m, LiveSensor* s)
{
    for (Track::TrackIDs id : kTracks) {
        const QString wrong = streamMismatch(liveTrack(m, s->serial(), id), s->sensor.trackWidth(id));
        if (!wrong.isEmpty())
            return wrong;
    }
    return {};
}

// The newest sample number of a track in the files on disk; -1 when none is stored.
qint64 storedLastSample(quint64 serial, quint16 trackId)
{
    Measurement stored(nullptr, kMeasurementId);
    stored.loadMeasurementDataFromDisk();
    Track* track = stored.getDeviceTrack(serial, trackId);
    const qint64 last = holdsSamples(track) ? qint64(track->getMaxSampleNumber()) : -1;
    stored.unloadAllData();
    return last;
}

// Counts the records the parsers drop for a failed record CRC while it lives.
class CrcDropCounter
{
public:
    CrcDropCounter()
    {
        drops = 0;
        previous = qInstallMessageHandler(&CrcDropCounter::handle);
    }
    ~CrcDropCounter() { qInstallMessageHandler(previous); }
    int count() const { return drops; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtCriticalMsg && text.contains(QLatin1String("sample dropped due to crc16 mismatch!")))
            ++drops;
        else if (previous)
            previous(type, context, text);
    }
    static std::atomic<int> drops;
    static QtMessageHandler previous;
};
std::atomic<int> CrcDropCounter::drops{0};
QtMessageHandler CrcDropCounter::previous = nullptr;

// Gives the track files of these ids modification times one second apart, the first id's the
// oldest: a folder scan, oldest file first, meets them in this order.
bool stampTrackFiles(Measurement* m, quint64 serial, const QList<Track::TrackIDs>& oldestFirst)
{
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    for (int i = 0; i < oldestFirst.size(); ++i) {
        Track* track = m->getDeviceTrack(serial, oldestFirst.at(i));
        if (!track)
            return false;
        QFile file(track->getAbsoluteFileName());
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// Waits until the sensor streams into the measurement's tracks. Its header goes out with the
// switch; its packets count once the header's tracks have reached the packet listener.
bool waitForStream(LiveSensor* s, Measurement* m)
{
    if (!QTest::qWaitFor([s] { return s->sensor.isLive(); }, 10000))
        return false;
    return QTest::qWaitFor(
        [&] {
            s->sensor.runSamples(5);
            return holdsSamples(liveTrack(m, s->serial(), kTracks[0]));
        },
        10000);
}

// Streams ticks until every track of the sensor holds the last one's sample.
bool streamTicks(LiveSensor* s, Measurement* m, int ticks)
{
    s->sensor.runSamples(ticks);
    const quint32 last = s->sensor.sampleCounter() - 1;
    return QTest::qWaitFor(
        [&] {
            for (Track::TrackIDs id : kTracks) {
                Track* track = liveTrack(m, s->serial(), id);
                if (!holdsSamples(track) || track->getMaxSampleNumber() != last)
                    return false;
            }
            return true;
        },
        10000);
}
} // namespace

Q_DECLARE_METATYPE(Via)

class tst_LiveController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        trackThread.reset(new MeasurementTesting::TrackThread);
    }
    void init()
    {
        QVERIFY(SensorHost::prepare(qEnvironmentVariable("CORVEN_TEST_TMP") + QStringLiteral("/session"), kTimeScale));
        SensorHost::listSensorPorts({});
    }
    void startGuards();
    void streamsOverEachLink_data();
    void streamsOverEachLink();
    void linkChoice_data();
    void linkChoice();
    void twoSensorsStopOne();
    void rescanWhileStreaming_data();
    void rescanWhileStreaming();
    void slotsFollowTheHeader_data();
    void slotsFollowTheHeader();

private:
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
};

void tst_LiveController::startGuards()
{
    LiveBench bench;
    bench.live->startLiveStream(nullptr);
    QVERIFY(!bench.live->isStreaming());
    bench.live->stopLiveStream(); // nothing to stop
    QVERIFY(!bench.live->getCurrentLiveMeasurement());

    Measurement* m = bench.liveMeasurement({});
    bench.live->startLiveStream(m);
    QVERIFY(bench.live->isStreaming());
    // Ignored while running, whatever the measurement or device.
    Measurement other(nullptr, kMeasurementId + 1);
    bench.live->startLiveStream(&other, hex(kOtherSerial));
    QCOMPARE(bench.live->getCurrentLiveMeasurement(), m);
    bench.live->stopLiveStream();
    QVERIFY(!bench.live->isStreaming());
    QCOMPARE(bench.live->getCurrentLiveMeasurement(), m);
}

void tst_LiveController::streamsOverEachLink_data()
{
    QTest::addColumn<Via>("via");
    QTest::addColumn<QStringList>("switchedOn");
    QTest::newRow("USB port: live over USB with the stream time-out") << Via::Usb << QStringList{kUsbOn, kTimeoutOn};
    QTest::newRow("Bluetooth: live over Bluetooth with the stream time-out")
        << Via::Bluetooth << QStringList{kBtOn, kTimeoutOn};
    QTest::newRow("WiFi bridge: the sensor's links asked, live over its USB side")
        << Via::WifiBridge << QStringList{kLinksQuery, kUsbOn};
}

// One sensor streams into the live measurement over a real link: the samples land in its
// tracks as the sensor sent them, the sensor is pinged, the measurement is saved while it
// streams, and a stop switches streaming off.
void tst_LiveController::streamsOverEachLink()
{
    QFETCH(Via, via);
    QFETCH(QStringList, switchedOn);

    quint16 dataPort = 0;
    if (via == Via::WifiBridge) {
        dataPort = SimulatedWifiBridge::freePort();
        CorvenHelper* helper = CorvenHelper::getInstance();
        helper->setSetting(QStringLiteral("Network/WifiReceiverActive"), true);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), true);
        helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortData"), dataPort);
        helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat"), SimulatedWifiBridge::freePort());
    }
    if (via == Via::Bluetooth)
        CorvenHelper::getInstance()->setSetting(QStringLiteral("Interfaces/AutoConnectBluetooth"), true);

    LiveBench bench;
    LiveSensor* s = bench.addSensor(SimulatedSensor::kDefaultSerial, via, dataPort);
    QTRY_VERIFY_WITH_TIMEOUT(bench.online(s->serial()), 10000);
    bench.configure(s->serial());
    QTRY_VERIFY_WITH_TIMEOUT(bench.configured(s), 10000);

    Measurement* m = bench.liveMeasurement({s->serial()});
    bench.live->startLiveStream(m);
    QVERIFY(waitForStream(s, m));
    QTRY_COMPARE_WITH_TIMEOUT(s->received(kSwitchTokens), switchedOn, 10000);
    QVERIFY(streamTicks(s, m, 150));
    const QString wrong = streamMismatch(m, s);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    const quint32 last = s->sensor.sampleCounter() - 1;
    QTRY_COMPARE_WITH_TIMEOUT(storedLastSample(s->serial(), kTracks[1]), qint64(last), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(s->count(kPing) >= 2, 10000);

    s->commands.clear();
    bench.live->stopLiveStream();
    QVERIFY(!bench.live->isStreaming());
    QTRY_COMPARE_WITH_TIMEOUT(s->received(kSwitchTokens), (QStringList{kUsbOff, kBtOff}), 10000);
    QVERIFY(!s->sensor.isLive());
}

void tst_LiveController::linkChoice_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<bool>("wifi");
    QTest::addColumn<int>("bridgeReports");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("USB and Bluetooth: USB") << true << true << false << 0 << QStringList{kUsbOn, kTimeoutOn};
    QTest::newRow("no link: only the stream time-out") << false << false << false << 0 << QStringList{kTimeoutOn};
    QTest::newRow("bridge, sensor on Bluetooth: live over Bluetooth")
        << false << false << true << 2 << QStringList{kLinksQuery, kBtOn};
    QTest::newRow("bridge, sensor on neither: nothing switched") << false << false << true << 0 << QStringList{kLinksQuery};
}

// How a sensor's stream is switched on follows the links that its device record names. The
// sensor sits behind a pseudo-terminal throughout; only the record's link flags change.
void tst_LiveController::linkChoice()
{
    QFETCH(bool, usb);
    QFETCH(bool, bluetooth);
    QFETCH(bool, wifi);
    QFETCH(int, bridgeReports);
    QFETCH(QStringList, expected);

    LiveBench bench;
    LiveSensor* s = bench.addSensor(SimulatedSensor::kDefaultSerial, Via::Usb);
    QTRY_VERIFY_WITH_TIMEOUT(bench.online(s->serial()), 10000);
    CorventeDevice* record = bench.record(s->serial());
    record->setUsbConnected(usb);
    record->setBtConnected(bluetooth);
    record->setWifiConnected(wifi);
    s->sensor.setConnectedInterfaces(bridgeReports);
    if (!expected.contains(kUsbOn) && !expected.contains(kBtOn)) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("can not start any live stream on device.*")
                                                               + hex(s->serial())));
    }

    // A loaded machine may answer late enough for a resend: the same command twice in a row is
    // one switch.
    const auto switches = [s]() {
        QStringList out;
        for (const QString& token : s->received(kSwitchTokens)) {
            if (out.isEmpty() || out.last() != token)
                out << token;
        }
        return out;
    };
    bench.live->startLiveStream(bench.liveMeasurement({s->serial()}), hex(s->serial()));
    QTRY_COMPARE_WITH_TIMEOUT(switches().size(), expected.size(), 10000);
    // Nothing more follows once the engine has run dry.
    QSignalSpy idle(bench.live, &AppController::isIdle);
    QVERIFY(idle.wait(5000));
    QCOMPARE(switches(), expected);
}

// Two sensors stream into one measurement. Stopping one switches off that one only; the other
// goes on streaming, pinged and saved.
void tst_LiveController::twoSensorsStopOne()
{
    LiveBench bench;
    LiveSensor* a = bench.addSensor(SimulatedSensor::kDefaultSerial, Via::Usb);
    LiveSensor* b = bench.addSensor(kOtherSerial, Via::Usb);
    QTRY_VERIFY_WITH_TIMEOUT(bench.online(a->serial()) && bench.online(b->serial()), 10000);
    bench.configure(a->serial());
    bench.configure(b->serial());
    QTRY_VERIFY_WITH_TIMEOUT(bench.configured(a) && bench.configured(b), 10000);

    Measurement* m = bench.liveMeasurement({a->serial(), b->serial()});
    bench.live->startLiveStream(m);
    QVERIFY(waitForStream(a, m));
    QVERIFY(waitForStream(b, m));
    QVERIFY(streamTicks(a, m, 120));
    const quint32 lastA = a->sensor.sampleCounter() - 1;
    QTRY_COMPARE_WITH_TIMEOUT(storedLastSample(a->serial(), kTracks[0]), qint64(lastA), 10000);

    a->commands.clear();
    bench.live->stopLiveStream(hex(a->serial()));
    QTRY_COMPARE_WITH_TIMEOUT(a->received(kSwitchTokens), (QStringList{kUsbOff, kBtOff}), 10000);
    QVERIFY(!a->sensor.isLive());
    QVERIFY(bench.live->isStreaming());
    QCOMPARE(bench.live->getStreamingDevices(), QList<quint64>{b->serial()});

    // The other sensor goes on: its samples land, it is pinged and saved.
    const int pingsBefore = b->count(kPing);
    QVERIFY(streamTicks(b, m, 120));
    const quint32 lastB = b->sensor.sampleCounter() - 1;
    QTRY_VERIFY_WITH_TIMEOUT(b->count(kPing) >= pingsBefore + 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(storedLastSample(b->serial(), kTracks[1]), qint64(lastB), 10000);
    for (LiveSensor* s : {a, b}) {
        const QString wrong = streamMismatch(m, s);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    QCOMPARE(storedLastSample(a->serial(), kTracks[0]), qint64(lastA));

    bench.live->stopLiveStream(hex(b->serial()));
    QVERIFY(!bench.live->isStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(!b->sensor.isLive(), 10000);
}

void tst_LiveController::rescanWhileStreaming_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("its file was removed") << QStringLiteral("removed");
    QTest::newRow("its file was rewritten from elsewhere") << QStringLiteral("rewritten");
    QTest::newRow("another session is chosen") << QStringLiteral("session");
}

// The session folder is scanned again while a sensor streams into a listed measurement (a cloud
// sync's end, another session). The stream goes on into the same object, loses no sample and
// saves them all; the object goes only once the stream has let go of it. Another session ends
// the stream first, its samples saved in the session they belong to.
void tst_LiveController::rescanWhileStreaming()
{
    QFETCH(QString, change);
    LiveBench bench;
    MeasurementController* list = bench.host->measurements;
    LiveSensor* s = bench.addSensor(SimulatedSensor::kDefaultSerial, Via::Usb);
    QTRY_VERIFY_WITH_TIMEOUT(bench.online(s->serial()), 10000);
    bench.configure(s->serial());
    QTRY_VERIFY_WITH_TIMEOUT(bench.configured(s), 10000);
    Measurement* m = bench.liveMeasurement({s->serial()});
    QPointer<Measurement> guard(m);
    bench.live->startLiveStream(m);
    QVERIFY(waitForStream(s, m));
    QVERIFY(streamTicks(s, m, 100));
    QSignalSpy scans(list, &MeasurementController::measurementsChanged);

    if (change == QLatin1String("session")) {
        QTest::ignoreMessage(QtWarningMsg, "Live stream stopped: another session was chosen");
        QSignalSpy left(list, &MeasurementController::sessionLeft);
        // What the session's files hold when it is left, before another is chosen.
        qint64 savedWhenLeft = -2;
        const QMetaObject::Connection atLeft = connect(list, &MeasurementController::sessionLeft, this, [&]() {
            savedWhenLeft = storedLastSample(s->serial(), kTracks[0]);
        });
        list->leaveSession();
        QVERIFY(!bench.live->isStreaming());
        QVERIFY(left.wait(10000));
        disconnect(atLeft);
        QVERIFY(!guard->isInUse());
        QTRY_VERIFY_WITH_TIMEOUT(!s->sensor.isLive(), 10000);
        const quint32 last = s->sensor.sampleCounter() - 1;
        QCOMPARE(storedLastSample(s->serial(), kTracks[0]), qint64(last));
        QCOMPARE(savedWhenLeft, qint64(last));
        // Stopped already: a second change has nothing to stop and sends nothing.
        QTRY_VERIFY_WITH_TIMEOUT(s->received(kSwitchTokens).contains(kBtOff), 10000);
        s->commands.clear();
        list->leaveSession();
        QVERIFY(left.wait(10000));
        QSignalSpy idle(bench.live, &AppController::isIdle);
        bench.live->requestDeviceState(s->serial());
        QVERIFY(idle.wait(5000));
        QCOMPARE(s->received(kSwitchTokens), QStringList());
        const QString other = qEnvironmentVariable("CORVEN_TEST_TMP") + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(other));
        CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(other).toString());
        list->reloadStorables();
        QVERIFY(scans.wait(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
        QVERIFY(list->getMeasurementsOnHost().isEmpty());
        return;
    }
    Measurement* newer = nullptr;
    if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(m->getAbsoluteFileName()));
    } else {
        // Saved with a later stamp than the listed object's own last save. The stream's
        // periodic save waits meanwhile: a download is written whole, not in the middle of a
        // save (from then on the stream's saves leave the newer record alone).
        QTest::qWait(20);
        Storable::ModifyLocker betweenSaves(m);
        Measurement written(nullptr, kMeasurementId);
        QVERIFY(written.loadSelfFromDisk());
        written.setLabel(QStringLiteral("from the cloud"));
        QVERIFY(written.saveToDiskImmediate());
    }
    list->reloadStorables();
    QVERIFY(scans.wait(5000));
    QVERIFY(guard);
    if (change == QLatin1String("removed")) {
        QCOMPARE(list->getMeasurementOnHostById(kMeasurementId), m);
    } else {
        newer = list->getMeasurementOnHostById(kMeasurementId);
        QVERIFY(newer && newer != m);
        QCOMPARE(newer->getLabel(), QStringLiteral("from the cloud"));
    }

    // The stream goes on into the object it started with, and every sample is saved.
    QVERIFY(streamTicks(s, m, 150));
    const QString wrong = streamMismatch(m, s);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const quint32 last = s->sensor.sampleCounter() - 1;
    bench.live->stopLiveStream();
    QCOMPARE(storedLastSample(s->serial(), kTracks[0]), qint64(last));
    QCOMPARE(storedLastSample(s->serial(), kTracks[1]), qint64(last));
    if (newer) {
        // Released by the stream: the earlier object goes, the newer one stays listed.
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
        QCOMPARE(list->getMeasurementsOnHost(), QList<Measurement*>{newer});
    } else {
        QVERIFY(QFile::exists(m->getAbsoluteFileName()));
    }
}

void tst_LiveController::slotsFollowTheHeader_data()
{
    QTest::addColumn<bool>("loadWhileStreaming");
    QTest::newRow("list read back before the stream, as the plot page does") << false;
    QTest::newRow("a load while streaming keeps the list the stream fills") << true;
}

// Bit n of a streamed record names the sensor's n-th track as its header announces it. The
// measurement's list is read back from disk, where nothing keeps that order: whatever order the
// list comes back in, and whenever a load comes, every sample streamed at full speed lands on
// its own track, none is dropped, and the stored tracks hold the same.
void tst_LiveController::slotsFollowTheHeader()
{
    QFETCH(bool, loadWhileStreaming);
    // The sensor's slots, not in id order, with tracks of three widths.
    const QList<Track::TrackIDs> sensorSlots = {Track::MPU9250_MAG_Z_RAW, Track::MPU9250_ACC_X_RAW,
                                                Track::MS5637_PRESS,      Track::MPU9250_GYR_Y_RAW,
                                                Track::MS5637_TEMP,       Track::MPU9250_ACC_Z_RAW,
                                                Track::MPU9250_GYR_X_RAW, Track::MPU9250_MAG_X_RAW};
    LiveBench bench;
    LiveSensor* s = bench.addSensor(SimulatedSensor::kDefaultSerial, Via::Usb);
    const quint64 serial = s->serial();
    s->sensor.setTrackWidth(Track::MS5637_PRESS, 4);
    s->sensor.setTrackWidth(Track::MS5637_TEMP, 1);
    QTRY_VERIFY_WITH_TIMEOUT(bench.online(serial), 10000);
    bench.live->requestDeviceFirmware(serial);
    bench.live->scheduleMessage(new SetBaseFreq(serial, 100), false);
    for (Track::TrackIDs id : sensorSlots)
        bench.live->scheduleMessage(new AddTrack(serial, id, 1, 1, 0), false);
    bench.live->scheduleMessage(new SetMeasurementId(serial, kMeasurementId), false);
    QTRY_VERIFY_WITH_TIMEOUT(bench.configured(s), 10000);

    // The host's list as the set-up makes it, in slot order; the files' times then say
    // otherwise, as saves within one millisecond may.
    Measurement* m = bench.liveMeasurement({serial});
    for (Track::TrackIDs id : sensorSlots)
        QVERIFY(m->AddTrackFromID(serial, id, 0));
    TrackList* setUp = m->getTrackList(serial);
    // The list and its tracks save themselves on their own thread: those saves are on disk
    // before the files are stamped and read back, as they are long before a plot page opens.
    QVERIFY(QMetaObject::invokeMethod(setUp, [] {}, Qt::BlockingQueuedConnection));
    QList<Track::TrackIDs> byTime = sensorSlots;
    std::reverse(byTime.begin(), byTime.end());
    QVERIFY(stampTrackFiles(m, serial, byTime));
    const auto listOrder = [m, serial]() {
        QList<Track::TrackIDs> ids;
        TrackList* list = m->getTrackList(serial);
        for (quint16 i = 0; i < list->numberOfTracks(); ++i)
            ids << Track::TrackIDs(list->getTrackIdByIndex(quint8(i)));
        return ids;
    };
    if (!loadWhileStreaming) {
        m->loadMeasurementDataFromDisk();
        QVERIFY(m->getTrackList(serial) != setUp);
        QCOMPARE(listOrder().size(), sensorSlots.size());
        QVERIFY(listOrder() != sensorSlots);
    }

    CrcDropCounter drops;
    bench.live->startLiveStream(m, hex(serial));
    QVERIFY(QTest::qWaitFor([s] { return s->sensor.isLive(); }, 10000));
    QVERIFY(QTest::qWaitFor(
        [&] {
            s->sensor.runSamples(5);
            return holdsSamples(liveTrack(m, serial, sensorSlots.last()));
        },
        10000));
    if (loadWhileStreaming) {
        QVERIFY(streamTicks(s, m, 50));
        m->loadMeasurementDataFromDisk();
        QCOMPARE(m->getTrackList(serial), setUp);
    }

    // At full speed: thousands of records in one write.
    s->sensor.runSamples(4000);
    const quint32 last = s->sensor.sampleCounter() - 1;
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sensorSlots.cbegin(), sensorSlots.cend(),
                                         [&](Track::TrackIDs id) {
                                             Track* track = liveTrack(m, serial, id);
                                             return holdsSamples(track) && track->getMaxSampleNumber() == last;
                                         }),
                             20000);
    for (Track::TrackIDs id : sensorSlots) {
        const QString wrong = streamMismatch(liveTrack(m, serial, id), s->sensor.trackWidth(id));
        QVERIFY2(wrong.isEmpty(), qPrintable(Track::LabelFromId(id) + QStringLiteral(": ") + wrong));
    }
    QCOMPARE(drops.count(), 0);
    QVERIFY(m->isTrackDataFilled(serial));

    bench.live->stopLiveStream();
    QVERIFY(!m->isTrackDataInUse(serial));
    Measurement stored(nullptr, kMeasurementId);
    stored.loadMeasurementDataFromDisk();
    for (Track::TrackIDs id : sensorSlots) {
        Track* track = stored.getDeviceTrack(serial, id);
        QVERIFY(track && track->getMaxSampleNumber() == last);
        const QString wrong = streamMismatch(track, s->sensor.trackWidth(id));
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("stored ") + Track::LabelFromId(id) + QStringLiteral(": ") + wrong));
    }
    stored.unloadAllData();
}

QTEST_MAIN(tst_LiveController)
#include "tst_livecontroller.moc"
