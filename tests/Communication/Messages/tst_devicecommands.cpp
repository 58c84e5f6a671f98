// The device commands: settings, track and recording set-up, flash maintenance and device
// actions, the current values query and the link test messages. One table of frames and
// decoded replies, then the commands against the simulated sensor over a pseudo-terminal.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/GetCurrentValues.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetFlashPage.h"
#include "Communication/Messages/GetFlashPageTest.h"
#include "Communication/Messages/GetFlashPages.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/InvalidMessage.h"
#include "Communication/Messages/PowerOff.h"
#include "Communication/Messages/Reboot.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetBtleAddress.h"
#include "Communication/Messages/SetDecaEUI.h"
#include "Communication/Messages/SetDecaNID.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetHrTimes.h"
#include "Communication/Messages/SetIdleOffTime.h"
#include "Communication/Messages/SetInactVal.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetMotionIRQ.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Messages/SetRecStart.h"
#include "Communication/Messages/SetRecStop.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StartBtleScan.h"
#include "Communication/Messages/StoreSettings.h"
#include "Communication/Messages/StreamPing.h"
#include "Communication/Messages/TestMessage.h"
#include "Datalayer/TrackSettings.h"
#include "SensorBench.h"
#include "SimulatedSampleGenerator.h"

#include <QLoggingCategory>
#include <QtTest>

#include <functional>

using MakeMessage = std::function<Message*(quint64 serial)>;
// Registers the factory type with Qt's meta-type system, which QTest::addColumn and QFETCH need
// before a data table can hold it as a column.
Q_DECLARE_METATYPE(MakeMessage)

namespace {
// Every message takes a serial of its own, so that its first number is 0.
quint64 freshSerial()
{
    // The counter is static, so serials stay distinct across every table and test in one run; the
    // increment comes before the return, so the first call gives 0x00E0000000000001.
    static quint64 next = Q_UINT64_C(0x00E0000000000000);
    return ++next;
}

// Every payload in the tables is written as hex text in wire order, for example "03e8" for the two
// bytes of 1000.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Opens what the tests read of a SetFeature, and lets a SetTime wait without sleeping.
struct OpenSetFeature : SetFeature
{
    using SetFeature::SetFeature;
    // Reads the Description kept by the SetFeature base; featureDescription checks it for a named
    // index and an unnamed one.
    QString description() const { return Description; }
};

struct AgedSetTime : SetTime
{
    // Moving builtAtMs back makes the message look agedMs old at its first compose, so a test can
    // check that the wait is added to the time without sleeping through it.
    AgedSetTime(quint64 serial, quint32 time, int agedMs) : SetTime(serial, time)
    {
        builtAtMs -= agedMs;
    }
};

quint32 timePayload(const QByteArray& frame)
{
    // The time begins right after the token, and 9 is the length of "<SetTime>". The frame must
    // contain that token.
    const int at = frame.indexOf("<SetTime>") + 9;
    // Reads four bytes big-endian: 65 53 f1 00 gives 0x6553F100, which is 1700000000.
    return quint32(quint8(frame[at])) << 24 | quint32(quint8(frame[at + 1])) << 16
           | quint32(quint8(frame[at + 2])) << 8 | quint8(frame[at + 3]);
}

// "done" or "failed", then every current value reported, as "id@sample=value".
QString outcome(Message* m, const QSignalSpy* values)
{
    // done is checked before failed. A message with neither reads "pending", as it does for a
    // reply whose token it does not take.
    QString text = m->done() ? QStringLiteral("done") : m->failed() ? QStringLiteral("failed")
                                                                    : QStringLiteral("pending");
    if (values) {
        // Each captured signal holds the serial, track id, sample number and value. Twelve
        // significant digits print 4294967295 in full and -0.01 without an exponent.
        for (const QList<QVariant>& v : *values)
            text += QStringLiteral(" %1@%2=%3").arg(v.at(1).toUInt()).arg(v.at(2).toUInt())
                        .arg(v.at(3).toDouble(), 0, 'g', 12);
    }
    return text;
}
} // namespace

// Tests the message classes two ways. The first group composes frames and parses made-up replies
// with no link at all. The second sends the messages through SensorBench to the simulated sensor
// and then reads back the sensor's state.
class tst_DeviceCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // featureRetryInterval sets the scale to 1.0. Restoring it after each test keeps the later
    // tests on the short retry.
    void cleanup() { LinkTiming::setTimeScaleForTests(kScale); }

    void commands_data();
    void commands();
    void featureDescription();
    void featureRetryInterval_data();
    void featureRetryInterval();
    void setTimeIsTakenAtFirstCompose();
    void iterationsOfAnErase_data();
    void iterationsOfAnErase();

    void settingsReachTheSensor_data();
    void settingsReachTheSensor();
    void featuresReadBack();
    void recordingOnAndOff();
    void slowEraseOfAllMeasurements();
    void actionsThatDropTheLink_data();
    void actionsThatDropTheLink();
    void currentValuesOfARecording();

private:
    static constexpr double kScale = 0.1; // retries every 300 ms instead of 3000 ms
};

void tst_DeviceCommands::initTestCase()
{
    // Turns off debug output of every category, so the test log holds only results.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // gotDeviceState carries a DeviceState, which a QSignalSpy can only store once the type is
    // registered.
    qRegisterMetaType<CorventeDevice::DeviceState>();
    // Set before the first test, because cleanup only runs after each one.
    LinkTiming::setTimeScaleForTests(kScale);
}

void tst_DeviceCommands::commands_data()
{
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<MakeMessage>("make");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply"); // token and data behind the number byte
    QTest::addColumn<QString>("result");

    // A bare OK token with no data is the accepted answer to each setting here.
    const QByteArray ok = "<OK>";
    // The default serial is evaluated again on every call, so each row gets its own. The AddTrack
    // row passes one explicitly because its expected payload embeds that serial.
    auto row = [](const char* name, MakeMessage make, const char* command, const QByteArray& payload,
                  const QByteArray& reply, const QString& result, quint64 serial = freshSerial()) {
        QTest::newRow(name) << serial << make << QByteArray(command) << payload << reply << result;
    };
    using S = quint64;

    // Settings.
    row("feature 6 on", [](S s) { return new SetFeature(s, INDEX_FEATURE_RECORD, true); },
        "<SetFeature>", hex("0601"), ok, "done");
    // The payload is the feature index byte, then 01 for on or 00 for off.
    row("feature 4 off", [](S s) { return new SetFeature(s, INDEX_FEATURE_LIVE_USB, false); },
        "<SetFeature>", hex("0400"), ok, "done");
    // Index 40 has no named feature but is still sent, as byte 0x28.
    row("feature index 40 sent as it is", [](S s) { return new SetFeature(s, FeatureFlagIndex(40), true); },
        "<SetFeature>", hex("2801"), ok, "done");
    // A NOK token followed by its error byte fails the message.
    row("feature refused", [](S s) { return new SetFeature(s, INDEX_FEATURE_RECORD, true); },
        "<SetFeature>", hex("0601"), "<NOK>\xfa", "failed");
    // An OK reply must carry no data; one extra byte makes it fail.
    row("feature answered OK with data fails", [](S s) { return new SetFeature(s, INDEX_FEATURE_RECORD, true); },
        "<SetFeature>", hex("0601"), "<OK>\x01", "failed");
    // The 64-bit word goes out as eight bytes big-endian, here with four leading zero bytes.
    row("feature word 0x40083C02", [](S s) { return new SetFeatures(s, 0x40083C02); },
        "<SetFeatures>", hex("0000000040083c02"), ok, "done");
    // The power manager choice takes two bytes: 0001 for the bike manager, 0000 for the default.
    row("power manager bike", [](S s) { return new SetPowerMan(s, SetPowerMan::BIKE_POWER_MANAGER); },
        "<SetPowerMan>", hex("0001"), ok, "done");
    row("power manager default", [](S s) { return new SetPowerMan(s, SetPowerMan::DEFAULT_POWER_MANAGER); },
        "<SetPowerMan>", hex("0000"), ok, "done");
    // The colour goes out in four bytes, the top one zero.
    row("colour 0xFF00FF", [](S s) { return new SetDeviceColor(s, 0xFF00FF); },
        "<SetDeviceColor>", hex("00ff00ff"), ok, "done");
    row("colour 0x1F8FFF", [](S s) { return new SetDeviceColor(s, 0x1F8FFF); },
        "<SetDeviceColor>", hex("001f8fff"), ok, "done");
    // 0xAB1F8FFF loses its top byte 0xAB and goes out as 00 1f 8f ff, the same bytes as 0x1F8FFF.
    row("colour bits above 23 not sent", [](S s) { return new SetDeviceColor(s, 0xAB1F8FFF); },
        "<SetDeviceColor>", hex("001f8fff"), ok, "done");
    // The idle off time fits in one byte: 60 is 0x3c.
    row("idle off time 60", [](S s) { return new SetIdleOffTime(s, 60); },
        "<SetIdleOffTime>", hex("3c"), ok, "done");
    row("inactivity threshold", [](S s) { return new SetInactVal(s, 0x01020304); },
        "<SetInactVal>", hex("01020304"), ok, "done");
    // 300 is 0x12c, padded to four bytes.
    row("motion interrupt threshold", [](S s) { return new SetMotionIRQ(s, 300); },
        "<SetMotionIRQ>", hex("0000012c"), ok, "done");
    // The token is <SetBtleAddr>, not the class name. The 48-bit address is padded to eight bytes.
    row("belt address", [](S s) { return new SetBtleAddress(s, Q_UINT64_C(0xA0B1C2D3E4F5)); },
        "<SetBtleAddr>", hex("0000a0b1c2d3e4f5"), ok, "done");
    // The four times take one byte each, in argument order: 10, 5, 3 and 20 give 0a 05 03 14.
    row("heart-rate times 10, 5, 3, 20", [](S s) { return new SetHrTimes(s, 10, 5, 3, 20); },
        "<SetHrTimes>", hex("0a050314"), ok, "done");
    row("UWB EUI", [](S s) { return new SetDecaEUI(s, Q_UINT64_C(0x1122334455667788)); },
        "<SetDecaEUI>", hex("1122334455667788"), ok, "done");
    // The 16-bit network id is padded to eight bytes.
    row("UWB network id", [](S s) { return new SetDecaNID(s, 0xCAFE); },
        "<SetDecaNID>", hex("000000000000cafe"), ok, "done");
    row("store settings: no payload", [](S s) { return new StoreSettings(s); },
        "<StoreSettings>", {}, ok, "done");

    // Track and recording set-up.
    const quint64 trackSerial = freshSerial();
    // The payload starts with the serial in eight bytes. Then come track id 272 as 01 10, factor 1
    // as 00 01, visible as 01 and config as 00.
    row("track 272, factor 1, visible, config 0",
        [](S s) { return new AddTrack(s, Track::MPU9250_ACC_X_RAW, 1, 1, 0); }, "<AddTrack>",
        bigEndian(trackSerial, 8) + hex("011000010100"), ok, "done", trackSerial);
    row("reset tracks: no payload", [](S s) { return new ResetTracks(s); },
        "<ResetTracks>", {}, ok, "done");
    // 1000 is 0x03e8 in two bytes.
    row("base frequency 1000", [](S s) { return new SetBaseFreq(s, 1000); },
        "<SetBaseFreq>", hex("03e8"), ok, "done");
    row("base frequency 100", [](S s) { return new SetBaseFreq(s, 100); },
        "<SetBaseFreq>", hex("0064"), ok, "done");
    // 70000 is 0x11170; only its low 16 bits, 0x1170, are sent.
    row("base frequency 70000: low 16 bits", [](S s) { return new SetBaseFreq(s, 70000); },
        "<SetBaseFreq>", hex("1170"), ok, "done");
    // The measurement id goes out in eight bytes.
    row("measurement id 1", [](S s) { return new SetMeasurementId(s, 1); },
        "<SetMeasID>", hex("0000000000000001"), ok, "done");
    // 1700000000 seconds is 0x6553f100.
    row("record start", [](S s) { return new SetRecStart(s, 1700000000); },
        "<SetRecStart>", hex("6553f100"), ok, "done");
    // The token is <SetRecEnd>. 1700003600 is 0x6553ff10, which is 0xe10 seconds (one hour) after
    // the start.
    row("record stop goes out as SetRecEnd", [](S s) { return new SetRecStop(s, 1700003600); },
        "<SetRecEnd>", hex("6553ff10"), ok, "done");

    // Flash maintenance and device actions.
    row("delete all measurements", [](S s) { return new DeleteMeasurements(s); },
        "<DelMeas>", {}, ok, "done");
    // Start and stop are both block 2. The frame carries only the block of the current erase step,
    // packed as 00 00 02 00.
    row("erase block 2 only", [](S s) {
            return new DeleteFlashBlock(s, FlashAddress(0, 2, 0), FlashAddress(0, 2, 0)); },
        "<DeleteBlock>", hex("00000200"), ok, "done");
    // FlashAddress(0, 1, 0) packs to 00 00 01 00: one byte, two bytes and one byte, in argument
    // order. The page reply must hold exactly 2048 bytes.
    row("page read (0,1,0)", [](S s) {
            return new GetFlashPage(s, FlashAddress(0, 1, 0), FlashAddress(0, 1, 0)); },
        "<GetFlashPage>", hex("00000100"), "<SndFlashPage>" + QByteArray(2048, 'x'), "done");
    // A reply one byte short of a page fails the message rather than leaving it waiting for more.
    row("page read of 2047 bytes fails", [](S s) {
            return new GetFlashPage(s, FlashAddress(0, 1, 0), FlashAddress(0, 1, 0)); },
        "<GetFlashPage>", hex("00000100"), "<SndFlashPage>" + QByteArray(2047, 'x'), "failed");
    // A range read sends start then stop, each packed, so (1, 7, 3) becomes 01 00 07 03.
    row("page range read of one page", [](S s) {
            return new GetFlashPages(s, FlashAddress(1, 7, 3), FlashAddress(1, 7, 3)); },
        "<GetFlashPages>", hex("0100070301000703"), "<SndFlashPage>" + QByteArray(2048, 'x'), "done");
    // A reply token other than <SndFlashPage> is not taken, so the message neither finishes nor
    // fails.
    row("page range read: older SndFlashPages reply not taken", [](S s) {
            return new GetFlashPages(s, FlashAddress(1, 7, 3), FlashAddress(1, 7, 3)); },
        "<GetFlashPages>", hex("0100070301000703"), "<SndFlashPages>" + QByteArray(2048, 'x'),
        "pending");
    // The reboot target goes out in two bytes: 0001 for the bootloader, 0000 for the firmware.
    row("reboot into the bootloader", [](S s) { return new Reboot(s, REBOOT_BOOTLOADER); },
        "<Reboot>", hex("0001"), ok, "done");
    row("reboot into the firmware", [](S s) { return new Reboot(s, REBOOT_FIRMWARE); },
        "<Reboot>", hex("0000"), ok, "done");
    // Power off, ping and scan carry no payload and finish on a bare OK.
    row("power off", [](S s) { return new PowerOff(s); }, "<PowerOff>", {}, ok, "done");
    row("stream ping", [](S s) { return new StreamPing(s); }, "<StreamPing>", {}, ok, "done");
    row("start belt scan", [](S s) { return new StartBtleScan(s); }, "<StartBtleScan>", {}, ok, "done");

    // Current values: 6 * n + 4 data bytes.
    row("current values of track 272", [](S s) { return new GetCurrentValues(s, 1); },
        "<GetCurVal>", hex("0001"), "<SndCurVal>" + hex("000003e8" "0110" "00000100"),
        "done 272@1000=256");
    // The reply gives sample 7, then track 529 (0x0211) twice. As signed data, ffffffff is -1 and
    // fffffc18 is -1000; times 0.01 they give -0.01 and -10.
    row("current values: signed track, scale 0.01", [](S s) { return new GetCurrentValues(s, 2); },
        "<GetCurVal>", hex("0002"),
        "<SndCurVal>" + hex("00000007" "0211" "ffffffff" "0211" "fffffc18"), "done 529@7=-0.01 529@7=-10");
    // Track 1552 (0x0610) is unsigned, so ffffffff stays 4294967295.
    row("current values: unsigned track, all ones", [](S s) { return new GetCurrentValues(s, 1); },
        "<GetCurVal>", hex("0001"), "<SndCurVal>" + hex("00000000" "0610" "ffffffff"),
        "done 1552@0=4294967295");
    // With no track asked for, the four sample bytes alone complete the query, and no value is
    // reported.
    row("current values of no track: the sample number alone",
        [](S s) { return new GetCurrentValues(s, 0); }, "<GetCurVal>", hex("0000"),
        "<SndCurVal>" + hex("00000005"), "done");
    // Two tracks need 6 * 2 + 4 = 16 bytes, so 15 fail.
    row("current values: 15 bytes for two tracks fail", [](S s) { return new GetCurrentValues(s, 2); },
        "<GetCurVal>", hex("0002"), "<SndCurVal>" + QByteArray(15, '\0'), "failed");

    // Link test messages.
    row("test message as a page read", [](S s) {
            // A test message is given its command, its reply token, its payload and the reply
            // length it expects, here one 2048-byte page.
            return new TestMessage(s, "<GetFlashPage>", "<SndFlashPage>", hex("00000100"), 2048); },
        "<GetFlashPage>", hex("00000100"), "<SndFlashPage>" + QByteArray(2048, '\0'), "done");
    row("test message of length 0 with one data byte fails", [](S s) {
            // Length 0 accepts only an empty reply; a single byte 'x' fails it.
            return new TestMessage(s, "<Ping>", "<Pong>", {}, 0); },
        "<Ping>", {}, "<Pong>x", "failed");
    row("test message of length 0", [](S s) { return new TestMessage(s, "<Ping>", "<Pong>", {}, 0); },
        "<Ping>", {}, "<Pong>", "done");
    // The invalid message sends a token the sensor does not know, and the NOK reply fails it.
    row("invalid command refused", [](S s) { return new InvalidMessage(s); },
        "<FooBarz>", {}, "<NOK>\xeb", "failed");
    // The page that GetFlashPageTest compares a page reply against.
    QByteArray pattern = testPatternPage();
    row("pattern page", [](S s) {
            return new GetFlashPageTest(s, FlashAddress(0, 5, 1), FlashAddress(0, 5, 1)); },
        "<GetFlashPage>", hex("00000501"), "<SndFlashPage>" + pattern, "done");
    // The previous row's reply was already built from the intact pattern, so this change reaches
    // only the next row.
    pattern[300] = char(0x2D);
    row("pattern page with byte 300 off by one", [](S s) {
            return new GetFlashPageTest(s, FlashAddress(0, 5, 1), FlashAddress(0, 5, 1)); },
        "<GetFlashPage>", hex("00000501"), "<SndFlashPage>" + pattern, "failed");
}

// Composes the message and checks both its first send and a resend. It then parses the row's
// reply, framed with number 0, which is the number of that first send.
void tst_DeviceCommands::commands()
{
    QFETCH(quint64, serial);
    QFETCH(MakeMessage, make);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QString, result);

    QScopedPointer<Message> m(make(serial));
    const QByteArray sent = m->Compose();
    // A first send carries number 0, then the command token followed by the payload.
    QCOMPARE(sent, sensorFrame(0, command + payload));
    QCOMPARE(m->getCommandToken(), QString::fromLatin1(command));
    // Marked as a retry, the message must compose the same frame, number included, so the sensor
    // can match the resend.
    m->setIsARetry(true);
    QCOMPARE(m->Compose(), sent); // a resend carries the same bytes

    std::unique_ptr<QSignalSpy> values;
    // Only a current values query has a value signal. For every other message values stays null,
    // and outcome reports the state alone.
    if (auto* query = qobject_cast<GetCurrentValues*>(m.data()))
        values = std::make_unique<QSignalSpy>(query, &GetCurrentValues::gotCurrentValue);
    m->tryToParse(sensorFrame(0, reply));
    QCOMPARE(outcome(m.data(), values.get()), result);
    // Each reported value must carry the serial of the message that asked for it.
    if (values) {
        for (const QList<QVariant>& v : *values)
            QCOMPARE(v.at(0).toULongLong(), serial);
    }
}

void tst_DeviceCommands::featureDescription()
{
    OpenSetFeature identify(freshSerial(), INDEX_FEATURE_LED_IDENTIFY, true);
    QCOMPARE(identify.description(), QStringLiteral("FEATURE_LED_IDENTIFY"));
    // The fourth argument is the retry time. Index 40 has no name, so it is described as
    // UNKNOWN_FEATURE.
    OpenSetFeature unknown(freshSerial(), FeatureFlagIndex(40), true, 500);
    QCOMPARE(unknown.description(), QStringLiteral("UNKNOWN_FEATURE"));
}

void tst_DeviceCommands::featureRetryInterval_data()
{
    QTest::addColumn<quint32>("retryTime");
    QTest::addColumn<int>("unanswered"); // sends the sensor lets pass before it answers
    QTest::addColumn<int>("intervalMs");
    // The sensor is silent twice and answers the third send, so there are three sends 500 ms
    // apart.
    QTest::newRow("retry time 500: resent every 500 ms") << 500u << 2 << 500;
    // A retry time of 0 leaves the base 3000 ms; one silence gives two sends.
    QTest::newRow("retry time 0 keeps the 3000 ms of the base") << 0u << 1 << 3000;
}

void tst_DeviceCommands::featureRetryInterval()
{
    QFETCH(quint32, retryTime);
    QFETCH(int, unanswered);
    QFETCH(int, intervalMs);

    // Real intervals: the sends as the sensor receives them, timed on its side.
    LinkTiming::setTimeScaleForTests(1.0);
    SensorBench bench;
    QVERIFY(bench.open());
    SimulatedSensor::Fault fault;
    fault.kind = SimulatedSensor::FaultKind::Silence;
    fault.command = "<SetFeature>";
    fault.times = unanswered;
    // The sensor lets that many SetFeature sends pass without a reply, so each resend follows one
    // full retry interval.
    bench.sensor.addFault(fault);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> sentAt;
    // Arrival times are taken on the sensor side, so they measure the gap between sends as the
    // sensor sees them.
    connect(&bench.sensor, &SimulatedSensor::commandReceived, this,
            [&](int, quint8, const QByteArray& token) {
                if (token == "<SetFeature>")
                    sentAt << clock.elapsed();
            });

    auto* identify = new SetFeature(bench.sensor.serial(), INDEX_FEATURE_LED_IDENTIFY, true, retryTime);
    QSignalSpy done(identify, &Message::messageDone);
    QVERIFY(bench.run(identify, 30000));
    QCOMPARE(done.count(), 1);
    // One send for each silence, plus the send that is answered.
    QCOMPARE(sentAt.size(), unanswered + 1);
    for (int i = 1; i < sentAt.size(); ++i) {
        const qint64 interval = sentAt.at(i) - sentAt.at(i - 1);
        // A timer may fire a little early, never much; late only on a stalled machine, and
        // then not by seconds.
        QVERIFY2(interval >= intervalMs * 9 / 10, qPrintable(QString::number(interval)));
        // For a short retry time the gap must also stay under 2700 ms, which shows the 3000 ms
        // base was not used.
        if (intervalMs < 3000)
            QVERIFY2(interval < 3000 * 9 / 10, qPrintable(QString::number(interval)));
    }
}

// Compose fixes the time at its first call, so the payload is the given time plus how long the
// message waited before going out.
void tst_DeviceCommands::setTimeIsTakenAtFirstCompose()
{
    const quint32 t = 1700000000;
    // Built ten seconds before it went out, behind a slow erase.
    AgedSetTime late(freshSerial(), t, 10000);
    // The 10000 ms of age add 10 seconds; 11 allows for a second boundary crossed while the test
    // runs.
    const QByteArray first = late.Compose();
    QVERIFY2(timePayload(first) >= t + 10 && timePayload(first) <= t + 11,
             qPrintable(QString::number(timePayload(first) - t)));
    // A resend keeps the time of the first compose instead of adding the time spent retrying.
    late.setIsARetry(true);
    QCOMPARE(late.Compose(), first);

    // Taken as "now" at construction: "now" when it goes out.
    SetTime now(freshSerial(), quint32(QDateTime::currentSecsSinceEpoch()));
    // Read after construction, so a payload at or above it shows the time was taken at compose,
    // not earlier.
    const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());
    const quint32 sent = timePayload(now.Compose());
    QVERIFY(sent >= before && sent <= quint32(QDateTime::currentSecsSinceEpoch()));
}

// Packed addresses are one unit byte, two block bytes and one page byte, as in the commands table.
// For example, 0x010FFF00 is unit 1, block 0xFFF, page 0.
void tst_DeviceCommands::iterationsOfAnErase_data()
{
    QTest::addColumn<quint32>("start"); // packed addresses
    QTest::addColumn<quint32>("stop");
    QTest::addColumn<quint32>("blocks");

    // Start and stop in the same block take one erase.
    QTest::newRow("one block") << 0x00000200u << 0x00000200u << 1u;
    // From block 1 of the first unit to block 0xFFF of the second is 4095 + 4096 = 8191 blocks.
    QTest::newRow("all data blocks: 8191") << 0x00000100u << 0x010FFF00u << 8191u;
    // Block 0xFFF of the first unit and block 0 of the next count as neighbours, giving two
    // blocks.
    QTest::newRow("across the unit end") << 0x000FFF00u << 0x01000000u << 2u;
    // A stop below the start erases the start block alone.
    QTest::newRow("stop below start: the start block") << 0x00000900u << 0x00000300u << 1u;
    // Page numbers add no block: page 5 of block 2 up to page 0 of block 3 covers blocks 2 and 3.
    QTest::newRow("stop page below the current page: no extra block") << 0x00000205u << 0x00000300u
                                                                        << 2u;
    QTest::newRow("stop page above the start page: no extra block") << 0x00000200u << 0x00000305u
                                                                     << 2u;
}

// Each step composes the next block and is answered OK with the frame's own number. reschedule
// then reports whether blocks remain.
void tst_DeviceCommands::iterationsOfAnErase()
{
    QFETCH(quint32, start);
    QFETCH(quint32, stop);
    QFETCH(quint32, blocks);

    DeleteFlashBlock erase(freshSerial(), FlashAddress(start), FlashAddress(stop));
    QCOMPARE(erase.iterationsNeeded(), blocks);
    for (quint32 left = blocks; left > 0; --left) {
        QCOMPARE(erase.iterationsLeft(), left);
        const QByteArray sent = erase.Compose();
        // The number byte sits at offset 5 of the frame; the reply must carry it to be taken.
        QVERIFY(erase.tryToParse(sensorFrame(quint8(sent.at(5)), "<OK>")));
        // reschedule returns true after every block but the last.
        QCOMPARE(erase.reschedule(), left > 1);
    }
    QVERIFY(erase.done());
    QCOMPARE(erase.iterationsLeft(), 0u);
}

// The expected text is a kind word, then the value the sensor stored, in the same hex or decimal
// form the read-back below uses. "none" names a message that stores nothing.
void tst_DeviceCommands::settingsReachTheSensor_data()
{
    QTest::addColumn<MakeMessage>("make");
    QTest::addColumn<QString>("stored");
    using S = quint64;
    QTest::newRow("feature word") << MakeMessage([](S s) { return new SetFeatures(s, 0x40083C02); })
                                  << "features 40083c02";
    QTest::newRow("power manager") << MakeMessage([](S s) {
        return new SetPowerMan(s, SetPowerMan::BIKE_POWER_MANAGER); }) << "power 1";
    QTest::newRow("colour") << MakeMessage([](S s) { return new SetDeviceColor(s, 0x1F8FFF); })
                            << "color 1f8fff";
    QTest::newRow("idle off time") << MakeMessage([](S s) { return new SetIdleOffTime(s, 60); })
                                   << "idle 3c";
    // 1234 is 0x4d2.
    QTest::newRow("inactivity") << MakeMessage([](S s) { return new SetInactVal(s, 1234); })
                                << "inact 4d2";
    // 77 is 0x4d.
    QTest::newRow("motion interrupt") << MakeMessage([](S s) { return new SetMotionIRQ(s, 77); })
                                      << "motion 4d";
    QTest::newRow("belt address") << MakeMessage([](S s) {
        return new SetBtleAddress(s, Q_UINT64_C(0xA0B1C2D3E4F5)); }) << "btle a0b1c2d3e4f5";
    QTest::newRow("heart-rate times") << MakeMessage([](S s) { return new SetHrTimes(s, 10, 5, 3, 20); })
                                      << "hr 0a050314";
    QTest::newRow("UWB EUI") << MakeMessage([](S s) { return new SetDecaEUI(s, 0x99); }) << "eui 99";
    QTest::newRow("UWB network id") << MakeMessage([](S s) { return new SetDecaNID(s, 0xCAFE); })
                                    << "nid cafe";
    // After one store, the sensor's settingsStored must read 1.
    QTest::newRow("stored settings") << MakeMessage([](S s) { return new StoreSettings(s); })
                                     << "stored 1";
    QTest::newRow("base frequency") << MakeMessage([](S s) { return new SetBaseFreq(s, 1000); })
                                    << "freq 3e8";
    QTest::newRow("measurement id") << MakeMessage([](S s) {
        return new SetMeasurementId(s, Q_UINT64_C(0x1122334455)); }) << "measurement 1122334455";
    QTest::newRow("record start") << MakeMessage([](S s) { return new SetRecStart(s, 1700000000); })
                                  << "start 6553f100";
    QTest::newRow("record stop") << MakeMessage([](S s) { return new SetRecStop(s, 1700003600); })
                                 << "stop 6553ff10";
    QTest::newRow("track added") << MakeMessage([](S s) {
        // Read back as id/down-sampling/visible/config: 288, factor 4, visible, config 2.
        return new AddTrack(s, Track::MPU9250_GYR_X_RAW, 4, 1, 2); }) << "track 288/4/1/2";
    // No branch reads a value for "none", so only the kind itself is compared.
    QTest::newRow("stream ping") << MakeMessage([](S s) { return new StreamPing(s); }) << "none";
}

void tst_DeviceCommands::settingsReachTheSensor()
{
    QFETCH(MakeMessage, make);
    QFETCH(QString, stored);

    SensorBench bench;
    QVERIFY2(bench.open(), qPrintable(bench.driver.errorString()));
    Message* m = make(bench.sensor.serial());
    QSignalSpy done(m, &Message::messageDone);
    QVERIFY(bench.run(m));
    QCOMPARE(done.count(), 1);
    // Exactly one command reached the sensor, so the setting was answered on its first send.
    QCOMPARE(bench.received.count(), 1);

    SimulatedSensor& s = bench.sensor;
    // The kind is the first word of the expected text and picks which sensor value is read.
    const QString kind = stored.section(' ', 0, 0);
    QString value;
    if (kind == "features") value = QString::number(s.features(), 16);
    else if (kind == "power") value = QString::number(s.powerManager());
    else if (kind == "color") value = QString::number(s.color(), 16);
    else if (kind == "idle") value = QString::number(s.idleOffTime(), 16);
    else if (kind == "inact") value = QString::number(s.inactivityValue(), 16);
    else if (kind == "motion") value = QString::number(s.motionIrq(), 16);
    else if (kind == "btle") value = QString::number(s.btleAddress(), 16);
    else if (kind == "hr") value = QString::fromLatin1(s.hrTimes().toHex());
    else if (kind == "eui") value = QString::number(s.decaEui(), 16);
    else if (kind == "nid") value = QString::number(s.decaNid(), 16);
    else if (kind == "stored") value = QString::number(s.settingsStored());
    else if (kind == "freq") value = QString::number(s.baseFrequency(), 16);
    else if (kind == "measurement") value = QString::number(s.measurementId(), 16);
    else if (kind == "start") value = QString::number(s.recordStart(), 16);
    else if (kind == "stop") value = QString::number(s.recordStop(), 16);
    else if (kind == "track" && !s.tracks().isEmpty()) {
        // The last track in the list, the one this row added.
        const SimulatedTrack t = s.tracks().constLast();
        value = QStringLiteral("%1/%2/%3/%4").arg(t.id).arg(t.downSampling).arg(t.visible).arg(t.configIndex);
    }
    // With no value, only the kind is compared. A track row whose track was never stored therefore
    // reads just "track" and fails.
    QCOMPARE(kind + (value.isEmpty() ? QString() : ' ' + value), stored);
}

void tst_DeviceCommands::featuresReadBack()
{
    SensorBench bench;
    QVERIFY(bench.open());
    const quint64 serial = bench.sensor.serial();
    auto* query = new GetFeatures(serial);
    QSignalSpy got(query, &GetFeatures::gotDeviceFeatures);
    // Messages given as a list run in order, so the two single-feature changes act on the word
    // just set.
    QVERIFY(bench.run({new SetFeatures(serial, Q_UINT64_C(0x0C02)),
                       new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, true),
                       new SetFeature(serial, INDEX_FEATURE_IDLE_SHUTDOWN, false), query}));
    QCOMPARE(got.count(), 1);
    // 0x8C00 is 0x0C02 with bit 15 set and bit 1 cleared, the result of the two single-feature
    // changes.
    QCOMPARE(got.at(0).at(1).toULongLong(), Q_UINT64_C(0x8C00));
}

void tst_DeviceCommands::recordingOnAndOff()
{
    SensorBench bench;
    QVERIFY(bench.open());
    const quint64 serial = bench.sensor.serial();
    auto* on = new SetFeature(serial, INDEX_FEATURE_RECORD, true);
    QSignalSpy onDone(on, &Message::messageDone);
    QSignalSpy recording(&bench.sensor, &SimulatedSensor::recordingChanged);
    // Tracks, frequency, measurement id and time are set up before recording is switched on, as
    // the last message of the list.
    QVERIFY(bench.run({new ResetTracks(serial), new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 1, 1, 0),
                       new SetBaseFreq(serial, 100), new SetMeasurementId(serial, 0x42),
                       new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())), on}));
    QCOMPARE(onDone.count(), 1);
    QVERIFY(bench.sensor.isRecording());
    QCOMPARE(bench.sensor.measurementId(), quint64(0x42));

    auto* state = new GetState(serial);
    QSignalSpy running(state, &GetState::gotDeviceState);
    QVERIFY(bench.run(state));
    // While recording, the sensor reports the running state.
    QCOMPARE(int(running.at(0).at(1).value<CorventeDevice::DeviceState>()), int(CorventeDevice::STATE_RUNNING));

    // A set-up command is refused while the recording runs.
    auto* refused = new ResetTracks(serial);
    // The refusal fails the message, which messageFailed counts.
    QSignalSpy failed(refused, &Message::messageFailed);
    QVERIFY(bench.run(refused));
    QCOMPARE(failed.count(), 1);

    QVERIFY(bench.run(new SetFeature(serial, INDEX_FEATURE_RECORD, false)));
    QVERIFY(!bench.sensor.isRecording());
    // One change when recording starts and one when it stops.
    QCOMPARE(recording.count(), 2);
    QCOMPARE(bench.sensor.state(), SimulatedSensor::STATE_IDLE);
}

void tst_DeviceCommands::slowEraseOfAllMeasurements()
{
    SensorBench bench;
    // Longer than a 3000 ms retry would wait, shorter than the 10000 ms of this command.
    bench.sensor.setDeleteMeasurementsDelayMs(500);
    // A recording is stored first, so the erase has more than three written pages to clear.
    QVERIFY(bench.sensor.recordMeasurement(0x77, {{Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2}}, 100, 5000));
    QVERIFY(bench.sensor.flash().writtenPages().size() > 3);
    QVERIFY(bench.open());

    auto* erase = new DeleteMeasurements(bench.sensor.serial());
    // Connected by its signature text, as the engine connects every message.
    QSignalSpy done(erase, SIGNAL(messageDone(quint64)));
    // The command waits longer than the sensor's 500 ms delay, so it must finish without any
    // timeout.
    QSignalSpy timeout(erase, &Message::messageTimeout);
    QVERIFY(bench.run(erase));
    QCOMPARE(done.count(), 1);
    QCOMPARE(timeout.count(), 0);
    // Answered on the first send; nothing is resent during the slow erase.
    QCOMPARE(bench.received.count(), 1);
    for (quint32 page : bench.sensor.flash().writtenPages()) {
        const quint32 block = page / SimulatedFlash::kPagesPerBlock;
        // After the erase, only pages in blocks 0 and 2 may still be written.
        QVERIFY2(block == 0 || block == 2, qPrintable(QString::number(block)));
    }
}

void tst_DeviceCommands::actionsThatDropTheLink_data()
{
    QTest::addColumn<MakeMessage>("make");
    // The reboot codes 0 and 1 match the firmware and bootloader payloads of the commands table.
    QTest::addColumn<int>("rebootCode"); // -1: powered off

    using S = quint64;
    QTest::newRow("reboot into the firmware") << MakeMessage([](S s) {
        return new Reboot(s, REBOOT_FIRMWARE); }) << 0;
    QTest::newRow("reboot into the bootloader") << MakeMessage([](S s) {
        return new Reboot(s, REBOOT_BOOTLOADER); }) << 1;
    QTest::newRow("power off") << MakeMessage([](S s) { return new PowerOff(s); }) << -1;
}

void tst_DeviceCommands::actionsThatDropTheLink()
{
    QFETCH(MakeMessage, make);
    QFETCH(int, rebootCode);

    SensorBench bench;
    QVERIFY(bench.open());
    QSignalSpy rebooted(&bench.sensor, &SimulatedSensor::rebooted);
    QSignalSpy poweredOff(&bench.sensor, &SimulatedSensor::poweredOff);
    QSignalSpy unplugged(&bench.pty, &SimulatedSensorTransport::unplugged);
    Message* m = make(bench.sensor.serial());
    QSignalSpy done(m, &Message::messageDone);
    QVERIFY(bench.run(m));
    QCOMPARE(done.count(), 1); // answered before the link went down
    // The pseudo-terminal reports the unplug after the answer; QTRY polls for up to 5000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, 5000);
    if (rebootCode >= 0) {
        QCOMPARE(rebooted.count(), 1);
        // The sensor's rebooted signal carries the target that the Reboot message sent.
        QCOMPARE(rebooted.at(0).at(0).toInt(), rebootCode);
    } else {
        QCOMPARE(poweredOff.count(), 1);
    }
}

void tst_DeviceCommands::currentValuesOfARecording()
{
    SensorBench bench;
    QVERIFY(bench.open());
    const quint64 serial = bench.sensor.serial();
    // Scale 0.15 (magnetometer) and 0.01 (temperature); the second is signed data.
    QVERIFY(bench.run({new AddTrack(serial, Track::MPU9250_MAG_X_RAW, 1, 1, 0),
                       new AddTrack(serial, Track::MS5637_TEMP, 1, 1, 0),
                       new SetFeature(serial, INDEX_FEATURE_RECORD, true)}));
    QVERIFY(bench.sensor.isRecording());
    // 25 samples are numbered from 0, so the last is sample 24, the one the query reports.
    bench.sensor.runSamples(25);

    auto* query = new GetCurrentValues(serial, 2);
    QSignalSpy values(query, &GetCurrentValues::gotCurrentValue);
    QVERIFY(bench.run(query));
    QCOMPARE(values.count(), 2);
    const QVector<SimulatedTrack> tracks = bench.sensor.tracks();
    for (int i = 0; i < 2; ++i) {
        const SimulatedTrack& t = tracks.at(i);
        const TrackSettings settings = Track::TrackSettingsFromId(Track::TrackIDs(t.id));
        // Wider columns are cut to the four value bytes the reply carries for each track.
        const int width = qMin(4, SimulatedSampleGenerator::columnWidth(t.width));
        // The generator is asked for track id, sample 24 and column 0 at the capped width, which
        // gives the raw value the test expects the sensor to report.
        const qint64 raw = SimulatedSampleGenerator::value(t.id, 24, 0, width);
        // Signed tracks read the four bytes as qint32 and others as quint32, and the track's scale
        // is then applied.
        const double expected = (settings.Signed ? double(qint32(raw)) : double(quint32(raw)))
                                * settings.ScaleFactor;
        QCOMPARE(values.at(i).at(0).toULongLong(), serial);
        QCOMPARE(values.at(i).at(1).toUInt(), uint(t.id));
        QCOMPARE(values.at(i).at(2).toUInt(), 24u);
        QCOMPARE(values.at(i).at(3).toDouble(), expected);
    }
}

// A QCoreApplication with no GUI provides the event loop that the bench and the signal spies rely
// on.
QTEST_GUILESS_MAIN(tst_DeviceCommands)
#include "tst_devicecommands.moc"
