/*
 * Simulates a sensor at the far end of one or more links. Bytes passed to receive() are cut into
 * <msg> frames, looked up in a command table and answered through SimulatedOutputQueue, whose
 * write signal becomes outgoing(). Each handler gathers its replies in m_replies and its follow-up
 * actions in m_afterReplies, and handleCommand() frames the replies first and runs the actions
 * after them, so a reboot or a live header always follows its acknowledgement. Feature bits
 * control recording into SimulatedRecorder and a live packet stream to links whose live feature is
 * set. Tests add faults that refuse, drop, delay, split or garble chosen replies.
 */
#include "SimulatedSensor.h"

#include "SimulatedOutputQueue.h"
#include "SimulatedSensorFormat.h"

#include <QDateTime>
#include <QTimer>

namespace {
const QByteArray kStartToken = QByteArrayLiteral("<msg>");
const QByteArray kEndToken = QByteArrayLiteral("</msg>\r\n");
// Longest command token accepted, counted from its '<'. A longer token, or a missing '>' within
// this many bytes, makes the parser drop this start token.
constexpr int kMaxTokenLength = 48;
constexpr int kMaxInputBuffer = 1 << 20; // bytes without a frame end are dropped beyond this
// AddTrack accepts this track id only while supportsRrInterval() holds.
constexpr quint16 kRrIntervalTrack = 1553;
// Either live bit makes the sensor live, and the stream timeout clears both.
constexpr quint64 kLiveBits = (Q_UINT64_C(1) << SimulatedSensor::FeatureLiveUsb)
                              | (Q_UINT64_C(1) << SimulatedSensor::FeatureLiveBt);

// Big-endian readers. Handlers call them only after the parser has matched the payload to one of
// the command's fixed lengths, so the bytes they read are there.
quint16 readUInt16(const QByteArray& b, int at)
{
    return quint16(quint8(b.at(at)) << 8 | quint8(b.at(at + 1)));
}
quint32 readUInt32(const QByteArray& b, int at)
{
    return quint32(readUInt16(b, at)) << 16 | readUInt16(b, at + 2);
}
quint64 readUInt64(const QByteArray& b, int at)
{
    return quint64(readUInt32(b, at)) << 32 | readUInt32(b, at + 4);
}
// Encoders for single values in reply data; they use the format's appenders, so replies share its
// byte order.
QByteArray bytes8(quint8 v)
{
    return QByteArray(1, char(v));
}
QByteArray bytes16(quint16 v)
{
    QByteArray out;
    SimulatedSensorFormat::appendUInt16(out, v);
    return out;
}
QByteArray bytes32(quint32 v)
{
    QByteArray out;
    SimulatedSensorFormat::appendUInt32(out, v);
    return out;
}
QByteArray bytes64(quint64 v)
{
    QByteArray out;
    SimulatedSensorFormat::appendUInt64(out, v);
    return out;
}
} // namespace

// firmwareDate() parses the first 12 characters of this as a decimal number, and GetFirmware sends
// it padded to 16 bytes.
const QString SimulatedSensor::kDefaultFirmware = QStringLiteral("190101120000M1QE");

// The clock starts at the host's current time in seconds, and the timers and output queue belong
// to this object as Qt children.
SimulatedSensor::SimulatedSensor(quint64 serial, QObject* parent)
    : QObject(parent)
    , m_serial(serial)
    , m_firmware(kDefaultFirmware)
    , m_clockBase(quint32(QDateTime::currentSecsSinceEpoch()))
    , m_recorder(m_flash)
    , m_output(new SimulatedOutputQueue(this))
    , m_sampleTimer(new QTimer(this))
    , m_streamTimeoutTimer(new QTimer(this))
    , m_timedRecordingTimer(new QTimer(this))
{
    m_clockRunning.start();
    // Output reaches the test only while the link is still attached; bytes for a link removed in
    // the meantime are dropped here.
    connect(m_output, &SimulatedOutputQueue::write, this, [this](int link, const QByteArray& bytes) {
        if (m_links.contains(link))
            emit outgoing(link, bytes);
    });
    // A link-drop request from the queue is passed on m_dropLinkDelayMs later, and only if the
    // link is still attached at that point.
    connect(m_output, &SimulatedOutputQueue::linkDropDue, this, [this](int link) {
        QTimer::singleShot(m_dropLinkDelayMs, this, [this, link]() {
            if (m_links.contains(link))
                emit linkDropRequested(link);
        });
    });
    // Each firing of the auto-sampling timer produces m_autoTicks base ticks.
    connect(m_sampleTimer, &QTimer::timeout, this, [this]() { runSamples(m_autoTicks); });
    m_streamTimeoutTimer->setSingleShot(true);
    // When no StreamPing arrives in time, both live bits are cleared and updateLive() stops the
    // stream.
    connect(m_streamTimeoutTimer, &QTimer::timeout, this, [this]() {
        const bool wasLive = m_live;
        m_features &= ~kLiveBits;
        updateLive(wasLive);
    });
    // Timed recording is checked against clock() every 100 ms; when samples run with a time span,
    // runSamples() applies the window tick by tick.
    m_timedRecordingTimer->setInterval(100);
    connect(m_timedRecordingTimer, &QTimer::timeout, this, &SimulatedSensor::checkTimedRecording);
    buildCommandTable();
    // Each power-up logs a boot event, and this construction counts as one with argument 0.
    m_recorder.logEvent(clock(), EventDeviceBooted, 0);
}

SimulatedSensor::~SimulatedSensor() = default;

// Returns 0 when the first 12 characters do not parse as a number or the string is shorter than
// 12.
quint64 SimulatedSensor::firmwareDate() const
{
    bool ok = false;
    const quint64 date = m_firmware.left(12).toULongLong(&ok);
    return ok && m_firmware.size() >= 12 ? date : 0;
}

// A test override (any value >= 0) replaces the OR of the kinds of all attached links.
quint8 SimulatedSensor::connectedInterfaces() const
{
    if (m_connectedOverride >= 0)
        return quint8(m_connectedOverride);
    quint8 bits = 0;
    for (const Link& l : m_links)
        bits |= l.kind;
    return bits;
}

// Seconds: the base set by SetTime or at construction, plus the whole seconds elapsed since then;
// 1999 ms add 1.
quint32 SimulatedSensor::clock() const
{
    return m_clockBase + quint32(m_clockRunning.elapsed() / 1000);
}

// A test-set width for the id comes first; after that, the listed ids get 6 or 16 bytes and every
// other id gets 2.
quint8 SimulatedSensor::trackWidth(quint16 trackId) const
{
    if (m_trackWidths.contains(trackId))
        return m_trackWidths.value(trackId);
    switch (trackId) {
    case 275: case 291: case 307: case 339: case 355: case 371: // three 2-byte axes
        return 6;
    case 320: case 321: case 384: case 385: // four 4-byte quaternion parts
        return 16;
    default:
        return 2;
    }
}

// Builds one line of a scan report, copying the address, type, rssi and name as given; rssi -60,
// for example, gives " RSSI:-60".
QByteArray SimulatedSensor::btleScanLine(const QByteArray& address, const QByteArray& type,
                                         int rssi, const QByteArray& name)
{
    return address + ',' + type + " RSSI:" + QByteArray::number(rssi) + " TYPE:CONN NAME:" + name
           + '\n';
}

// ---------------------------------------------------------------------------------------------
// Commands

void SimulatedSensor::addQuery(const char* token, const char* replyToken,
                               std::function<QByteArray()> data, std::function<bool()> supported)
{
    // Registers a command without payload whose reply carries data() under replyToken. data() runs
    // on each request, so replies follow the current state. When supported is set and returns
    // false, the command is refused as not implemented.
    const QByteArray answer(replyToken);
    m_commands.insert(token, {{0}, [this, answer, data, supported](const Command&) {
                                  if (supported && !supported())
                                      refuse(ERROR_COMMAND_NOT_IMPLEMENTED);
                                  else
                                      reply(answer, data());
                              }});
}

// Registers a command with one fixed payload length. set() only ever sees exactly that many bytes,
// because other lengths are refused before the handler runs, and it is always answered with OK.
void SimulatedSensor::addSetter(const char* token, int payloadLength,
                                std::function<void(const QByteArray&)> set)
{
    m_commands.insert(token, {{payloadLength}, [this, set](const Command& c) {
                                  set(c.payload);
                                  ok();
                              }});
}

void SimulatedSensor::buildCommandTable()
{
    // State and identity queries.
    addQuery("<GetState>", "<SndState>", [this] { return bytes8(m_state); });
    addQuery("<GetSerial>", "<SndSerial>", [this] { return bytes64(m_serial); });
    addQuery("<GetFirmware>", "<SndFirmware>", [this] {
        // The firmware text is cut, or padded with zero bytes, to exactly 16 bytes.
        QByteArray text = m_firmware.toLatin1().left(16);
        text.append(QByteArray(16 - text.size(), '\0'));
        return text;
    });
    addQuery("<GetBatVoltage>", "<SndBatVoltage>", [this] { return bytes16(m_batteryVoltage); });
    addQuery("<GetIsCharging>", "<SndIsCharging>", [this] { return bytes8(m_charging); });
    addQuery("<GetChgCurrent>", "<SndChgCurrent>", [this] { return bytes8(m_chargeCurrent); },
             [this] { return supportsChargeCurrent(); });
    addQuery("<GetLastAddr>", "<SndLastAddr>", [this] {
        // A test can report any address >= 0 in place of the page before the recorder's write
        // cursor.
        return bytes32(m_reportedLastAddress >= 0 ? quint32(m_reportedLastAddress) : m_recorder.lastWrittenPacked());
    });
    addQuery("<GetFeatures>", "<SndFeatures>", [this] { return bytes64(m_features); });
    addQuery("<GetBtAddr>", "<SndBtAddr>", [this] { return bytes64(m_btAddress); },
             [this] { return supportsBtAddress(); });
    addQuery("<GetBtleAddr>", "<SndBtleAddr>", [this] { return bytes64(m_btleAddress); });
    addQuery("<GetDecaEUI>", "<SndDecaEUI>", [this] { return bytes64(m_decaEui); });
    addQuery("<GetDecaNID>", "<SndDecaNID>", [this] { return bytes64(m_decaNid); });
    addQuery("<GetConnected>", "<SndConnected>", [this] { return bytes8(connectedInterfaces()); });

    // Settings.
    m_commands.insert("<SetFeature>", {{2}, [this](const Command& c) {
                          // The payload is a bit index followed by an on/off byte; any nonzero
                          // second byte sets the bit.
                          const quint8 index = quint8(c.payload.at(0));
                          if (index >= 64) {
                              refuse(ERROR_MESSAGE_NOT_UNDERSTOOD);
                              return;
                          }
                          const quint64 bit = Q_UINT64_C(1) << index;
                          const quint64 wanted = c.payload.at(1) ? m_features | bit : m_features & ~bit;
                          // A second start of a running recording is refused, as the firmware does.
                          if (index == FeatureRecord && c.payload.at(1) && isRecording()) {
                              refuse(ERROR_ALREADY_RECORDING);
                              return;
                          }
                          // All other checks and side effects go through applyFeatures() with the
                          // full wanted mask, so SetFeature and SetFeatures behave the same way.
                          if (const qint8 error = applyFeatures(wanted))
                              refuse(error);
                          else
                              ok();
                      }});
    m_commands.insert("<SetFeatures>", {{8}, [this](const Command& c) {
                          if (const qint8 error = applyFeatures(readUInt64(c.payload, 0)))
                              refuse(error);
                          else
                              ok();
                      }});
    m_commands.insert("<SetPowerMan>", {{2}, [this](const Command& c) {
                          const quint16 scheme = readUInt16(c.payload, 0);
                          // Only schemes 0 and 1 are accepted.
                          if (scheme > 1) {
                              refuse(ERROR_INVALID_POWERMAN_ID);
                              return;
                          }
                          m_powerManager = scheme;
                          ok();
                      }});
    // Only the low 24 bits of the colour are kept.
    addSetter("<SetDeviceColor>", 4, [this](const QByteArray& p) { m_color = readUInt32(p, 0) & 0xFFFFFF; });
    addSetter("<SetIdleOffTime>", 1, [this](const QByteArray& p) { m_idleOffTime = quint8(p.at(0)); });
    addSetter("<SetInactVal>", 4, [this](const QByteArray& p) { m_inactVal = readUInt32(p, 0); });
    addSetter("<SetMotionIRQ>", 4, [this](const QByteArray& p) { m_motionIrq = readUInt32(p, 0); });
    addSetter("<SetBtleAddr>", 8, [this](const QByteArray& p) { m_btleAddress = readUInt64(p, 0); });
    addSetter("<SetHrTimes>", 4, [this](const QByteArray& p) { m_hrTimes = p; });
    addSetter("<SetDecaEUI>", 8, [this](const QByteArray& p) { m_decaEui = readUInt64(p, 0); });
    addSetter("<SetDecaNID>", 8, [this](const QByteArray& p) { m_decaNid = readUInt64(p, 0); });
    // StoreSettings only counts its calls.
    addSetter("<StoreSettings>", 0, [this](const QByteArray&) { ++m_settingsStored; });

    // Track and recording set-up; the recording's set-up is fixed while it runs.
    m_commands.insert("<ResetTracks>", {{0}, [this](const Command&) {
                          if (isRecording())
                              return refuse(ERROR_ALREADY_RECORDING);
                          m_tracks.clear();
                          ok();
                      }});
    // Payload: serial (8 bytes), track id (2), down-sampling (2), visible flag (1), config index
    // (1). The serial must match this sensor.
    m_commands.insert("<AddTrack>", {{14}, [this](const Command& c) {
                          if (isRecording())
                              return refuse(ERROR_ALREADY_RECORDING);
                          SimulatedTrack t;
                          t.id = readUInt16(c.payload, 8);
                          // The host sends 0 for tracks that take every sample.
                          t.downSampling = qMax<quint16>(1, readUInt16(c.payload, 10));
                          // An interval a test set for this id takes the place of the host's
                          // value.
                          t.downSampling = m_trackIntervals.value(t.id, t.downSampling);
                          t.visible = quint8(c.payload.at(12));
                          t.configIndex = quint8(c.payload.at(13));
                          t.width = trackWidth(t.id);
                          // Counts the visible tracks with a different id, so updating a track
                          // that is already visible still works at the limit, while a new visible
                          // track at the limit is refused.
                          int visible = 0;
                          for (const SimulatedTrack& have : qAsConst(m_tracks))
                              visible += have.visible && have.id != t.id ? 1 : 0;
                          if (readUInt64(c.payload, 0) != m_serial
                              || (t.visible && visible >= SimulatedSensorFormat::kMaxTrackIndexes)
                              || (t.id == kRrIntervalTrack && !supportsRrInterval()))
                              return refuse(ERROR_TRACK_NOT_ADDED);
                          // An existing id is replaced where it stands, keeping its place in the
                          // track order used by GetCurVal and the live header.
                          for (SimulatedTrack& have : m_tracks) {
                              if (have.id == t.id) {
                                  have = t;
                                  return ok();
                              }
                          }
                          m_tracks.append(t);
                          ok();
                      }});
    m_commands.insert("<SetBaseFreq>", {{2}, [this](const Command& c) {
                          const quint16 frequency = readUInt16(c.payload, 0);
                          if (isRecording())
                              return refuse(ERROR_ALREADY_RECORDING);
                          if (frequency == 0)
                              return refuse(ERROR_BASE_FREQ_INVALID);
                          m_baseFrequency = frequency;
                          ok();
                      }});
    m_commands.insert("<SetMeasID>", {{8}, [this](const Command& c) {
                          if (isRecording())
                              return refuse(ERROR_ALREADY_RECORDING);
                          m_measurementId = readUInt64(c.payload, 0);
                          ok();
                      }});
    // Restarting the elapsed timer makes clock() continue from the new base.
    addSetter("<SetTime>", 4, [this](const QByteArray& p) {
        m_clockBase = readUInt32(p, 0);
        m_clockRunning.restart();
    });
    // A value of 0 leaves that bound unset: applyTimedRecording() never starts with a zero start
    // and never stops with a zero end.
    addSetter("<SetRecStart>", 4, [this](const QByteArray& p) { m_recStart = readUInt32(p, 0); });
    addSetter("<SetRecEnd>", 4, [this](const QByteArray& p) { m_recStop = readUInt32(p, 0); });

    // Flash maintenance and device actions.
    m_commands.insert("<DelMeas>", {{0}, [this](const Command&) {
                          if (isRecording())
                              return refuse(ERROR_ALREADY_RECORDING);
                          // Everything but block 0 and the event log; the erase takes its time.
                          QList<quint32> blocks;
                          // Collects each distinct block that holds a written page. Blocks are
                          // numbered linearly, so b / kBlocks is the unit and b % kBlocks the
                          // block within it.
                          for (quint32 page : m_flash.writtenPages()) {
                              const quint32 block = page / SimulatedFlash::kPagesPerBlock;
                              if (block != 0 && block != SimulatedRecorder::kEventLogBlock
                                  && !blocks.contains(block))
                                  blocks.append(block);
                          }
                          for (quint32 b : blocks)
                              m_flash.eraseBlock(quint8(b / SimulatedFlash::kBlocks),
                                                 quint16(b % SimulatedFlash::kBlocks));
                          // The recorder's cursors and measurement list follow the erase before
                          // the reply is built.
                          m_recorder.afterErase();
                          reply("<OK>");
                          // Only the reply is delayed; the flash is already erased when the reply
                          // is queued.
                          m_replies.last().delayMs = m_deleteDelayMs;
                      }});
    m_commands.insert("<DeleteBlock>", {{4}, [this](const Command& c) {
                          // The address is checked before the recording state, so a bad address is
                          // reported even while recording.
                          const auto a = SimulatedFlash::Address::fromPayload(c.payload, 0);
                          if (!a.isValid())
                              return refuse(ERROR_FLASH_ADDRESS);
                          if (isRecording())
                              return refuse(ERROR_ALREADY_RECORDING);
                          m_flash.eraseBlock(a.unit, a.block);
                          m_recorder.afterErase();
                          ok();
                      }});
    m_commands.insert("<GetFlashPage>", {{4}, [this](const Command& c) {
                          const auto a = SimulatedFlash::Address::fromPayload(c.payload, 0);
                          if (!a.isValid())
                              return refuse(ERROR_FLASH_ADDRESS);
                          reply("<SndFlashPage>", m_flash.readPage(a));
                      }});
    // With a range: one "<SndFlashPage>" per page, numbered on from the request's number.
    // Without payload (the older form): one "<SndFlashPages>" with the first page of flash.
    m_commands.insert("<GetFlashPages>", {{8, 0}, [this](const Command& c) {
                          if (c.payload.isEmpty())
                              return reply("<SndFlashPages>", m_flash.readPage({}));
                          const auto from = SimulatedFlash::Address::fromPayload(c.payload, 0);
                          const auto to = SimulatedFlash::Address::fromPayload(c.payload, 4);
                          // The range includes both ends, so 10 to 10 is one page. A range ending
                          // before it starts, or covering kMaxPagesPerRequest pages or more, is
                          // refused.
                          if (!from.isValid() || !to.isValid() || to.linear() < from.linear()
                              || to.linear() - from.linear() >= quint32(kMaxPagesPerRequest))
                              return refuse(ERROR_FLASH_ADDRESS);
                          for (quint32 p = from.linear(); p <= to.linear(); ++p) {
                              reply("<SndFlashPage>", m_flash.readPage(SimulatedFlash::Address::fromLinear(p)));
                              // Each page's reply number is the request number plus its position,
                              // wrapping at 256.
                              m_replies.last().numberOffset = quint8(p - from.linear());
                          }
                      }});
    // The OK is queued first. Through m_afterReplies, the reset, the boot event carrying the
    // host's code and the queued link drop happen only after the OK has been enqueued.
    m_commands.insert("<Reboot>", {{2}, [this](const Command& c) {
                          const int code = readUInt16(c.payload, 0);
                          ok();
                          m_afterReplies.append([this, link = c.link, code]() {
                              resetAfterPowerLoss();
                              m_recorder.logEvent(clock(), EventDeviceBooted, quint16(code));
                              SimulatedOutputQueue::Item drop;
                              drop.link = link;
                              drop.dropLinkAfter = true;
                              m_output->enqueue(drop);
                              emit rebooted(code);
                          });
                      }});
    // Same order as Reboot, but no boot event is logged.
    m_commands.insert("<PowerOff>", {{0}, [this](const Command& c) {
                          ok();
                          m_afterReplies.append([this, link = c.link]() {
                              resetAfterPowerLoss();
                              SimulatedOutputQueue::Item drop;
                              drop.link = link;
                              drop.dropLinkAfter = true;
                              m_output->enqueue(drop);
                              emit poweredOff();
                          });
                      }});
    // A ping restarts the stream timeout only while live with FeatureStreamTimeout set; otherwise
    // it is simply acknowledged.
    m_commands.insert("<StreamPing>", {{0}, [this](const Command&) {
                          if (m_live && feature(FeatureStreamTimeout))
                              m_streamTimeoutTimer->start(m_streamTimeoutMs);
                          ok();
                      }});
    // Sends OK first and then, if a test set a report, one push with its 16-bit length and bytes,
    // delayed by m_scanDelayMs. With an empty report, only the OK goes out.
    m_commands.insert("<StartBtleScan>", {{0}, [this](const Command&) {
                          ok();
                          if (m_scanReport.isEmpty())
                              return;
                          reply("<PushBtleScan>", bytes16(quint16(m_scanReport.size())) + m_scanReport);
                          m_replies.last().delayMs = m_scanDelayMs;
                      }});

    // Current values: the first n tracks in the sensor's own order, 32-bit raw values.
    m_commands.insert("<GetCurVal>", {{2}, [this](const Command& c) {
                          const int n = readUInt16(c.payload, 0);
                          // Allowed while recording, while live, or with FeatureSample set.
                          if (!isRecording() && !m_live && !feature(FeatureSample))
                              return refuse(ERROR_NOT_SAMPLING);
                          if (n > m_tracks.size())
                              return refuse(ERROR_TRACK_DATA_NOT_AVAILABLE);
                          // Reports the last tick produced (0 before any). Each track sends only
                          // its first column, at most 4 bytes wide; a 16-byte quaternion track,
                          // for example, sends part 0.
                          const quint32 sample = m_tick > 0 ? m_tick - 1 : 0;
                          QByteArray data = bytes32(sample);
                          for (int i = 0; i < n; ++i) {
                              const SimulatedTrack& t = m_tracks.at(i);
                              const int cw = qMin(4, SimulatedSampleGenerator::columnWidth(t.width));
                              data += bytes16(t.id);
                              data += bytes32(quint32(SimulatedSampleGenerator::value(t.id, sample, 0, cw)));
                          }
                          reply("<SndCurVal>", data);
                      }});

    // Link test: a hundred 4096-byte blocks of '{', numbered on from the request's number.
    m_commands.insert("<GetComTest>", {{0}, [this](const Command&) {
                          for (int i = 0; i < kComTestBlocks; ++i) {
                              reply("<SndComTest>", QByteArray(kComTestBlockSize, '{'));
                              m_replies.last().numberOffset = quint8(i);
                          }
                      }});
}

// ---------------------------------------------------------------------------------------------
// Frames

int SimulatedSensor::attachLink(LinkKind kind)
{
    // Link ids only grow, so a detached id is never given out again; each link has its own input
    // buffer.
    const int id = m_nextLink++;
    m_links.insert(id, {kind, {}});
    return id;
}

void SimulatedSensor::detachLink(int link)
{
    m_links.remove(link);
    // The output queue is told to drop the link as well.
    m_output->dropLink(link);
}

bool SimulatedSensor::outputIdle() const
{
    return m_output->isIdle();
}

// Bytes for an unknown link are ignored. Otherwise they are buffered, and every complete frame
// they finish is handled right away, in order.
void SimulatedSensor::receive(int link, const QByteArray& bytes)
{
    auto it = m_links.find(link);
    if (it == m_links.end())
        return;
    it->buffer.append(bytes);
    processInput(link);
}

void SimulatedSensor::processInput(int link)
{
    // Each pass handles at most one frame or drops some garbage and starts over, and the loop
    // returns when no complete frame is left.
    for (;;) {
        auto it = m_links.find(link);
        if (it == m_links.end())
            return; // the link went down while a request ran
        QByteArray& buf = it->buffer;
        // Bytes before the first start token are discarded.
        const int start = buf.indexOf(kStartToken);
        if (start < 0) {
            buf = buf.right(kStartToken.size() - 1); // may hold the start of a start token
            return;
        }
        buf.remove(0, start);
        // Needs the start token, the number byte and at least the '<' of the command token.
        if (buf.size() < kStartToken.size() + 2)
            return;
        // Frame layout: start token, one number byte, then the command token from '<' to '>', then
        // the payload and the end token.
        const int tokenStart = kStartToken.size() + 1;
        const int tokenEnd = buf.indexOf('>', tokenStart);
        // No '<' after the number byte, no '>' within kMaxTokenLength bytes, or a token that is
        // too long means this is not a frame: one byte is dropped and the search starts again.
        if (buf.at(tokenStart) != '<' || (tokenEnd < 0 && buf.size() > tokenStart + kMaxTokenLength)
            || tokenEnd - tokenStart >= kMaxTokenLength) {
            buf.remove(0, 1); // no command token here: look for the next start
            continue;
        }
        // The token is still arriving, so wait for more bytes.
        if (tokenEnd < 0)
            return;
        Command command;
        command.link = link;
        command.number = quint8(buf.at(kStartToken.size()));
        command.token = buf.mid(tokenStart, tokenEnd - tokenStart + 1);
        const int payloadStart = tokenEnd + 1;
        const auto known = m_commands.constFind(command.token);

        // Known commands end exactly behind their payload; binary payload bytes can then
        // never be taken for the frame end.
        int payloadEnd = -1;
        if (known != m_commands.constEnd()) {
            for (int length : known->payloadLengths) {
                if (buf.size() >= payloadStart + length + kEndToken.size()
                    && buf.mid(payloadStart + length, kEndToken.size()) == kEndToken) {
                    payloadEnd = payloadStart + length;
                    break;
                }
            }
        }
        // Unknown commands, and known ones whose payload matches none of their lengths, end at the
        // first end token; handleCommand() then refuses them.
        const bool lengthOk = payloadEnd >= 0;
        if (!lengthOk) {
            payloadEnd = buf.indexOf(kEndToken, payloadStart);
            const int nextStart = buf.indexOf(kStartToken, payloadStart);
            // A new start token before any end token means the current frame was cut off; it is
            // dropped and parsing resumes at the new start.
            if (nextStart >= 0 && (payloadEnd < 0 || nextStart < payloadEnd)) {
                buf.remove(0, nextStart); // a frame without end: drop it
                continue;
            }
            // The input limit applies only while a frame waits for its end: past 1 MiB, the whole
            // buffer is cleared.
            if (payloadEnd < 0) {
                if (buf.size() > kMaxInputBuffer)
                    buf.clear();
                return;
            }
        }
        command.payload = buf.mid(payloadStart, payloadEnd - payloadStart);
        buf.remove(0, payloadEnd + kEndToken.size());
        // The frame is already removed, and the link is looked up again at the top of the loop
        // because the handler may detach it.
        handleCommand(command, known != m_commands.constEnd() ? &known.value() : nullptr, lengthOk);
    }
}

// Every frame is reported to the test first. An Unplug fault drops the link without any reply.
// Otherwise exactly one of four things happens: an injected refusal, a refusal for an unknown
// command, a refusal for a wrong length, or the handler runs.
void SimulatedSensor::handleCommand(const Command& command, const CommandSpec* known, bool lengthOk)
{
    emit commandReceived(command.link, command.number, command.token, command.payload);
    m_replies.clear();
    m_afterReplies.clear();
    Fault fault;
    if (takeFault(FaultKind::Unplug, command.token, &fault)) {
        emit linkDropRequested(command.link);
        return;
    }
    // While this is set, updateLive() defers the live header until after this command's replies.
    m_handlingCommand = true;
    if (takeFault(FaultKind::Refuse, command.token, &fault))
        refuse(qint8(fault.value));
    else if (!known)
        refuse(ERROR_MESSAGE_NOT_UNDERSTOOD);
    else if (!lengthOk)
        refuse(ERROR_INCORRECT_ARGUMENT_LENGTH);
    else
        known->run(command);
    m_handlingCommand = false;

    // Replies and actions are copied and cleared before use, so replies made by the actions cannot
    // change the lists being walked.
    const QVector<Reply> replies = m_replies;
    const QVector<std::function<void()>> after = m_afterReplies;
    m_replies.clear();
    m_afterReplies.clear();
    // If the link went away while handling, the replies and the after-actions are all discarded.
    if (!m_links.contains(command.link))
        return;
    for (const Reply& r : replies)
        enqueueFrame(command.link, quint8(command.number + r.numberOffset), command.token, r);
    for (const auto& f : after)
        f();
}

void SimulatedSensor::reply(const QByteArray& token, const QByteArray& data)
{
    // New replies have no delay and number offset 0; handlers adjust the last entry afterwards.
    m_replies.append({token, data, 0, 0});
}

void SimulatedSensor::refuse(qint8 code)
{
    reply("<NOK>", bytes8(quint8(code)));
}

int SimulatedSensor::addFault(const Fault& fault)
{
    const int id = m_nextFault++;
    // Each fault starts with its seen and applied counters at 0.
    m_faults.insert(id, {fault, 0, 0});
    return id;
}

// A fault matches when its kind is right and its command, if set, equals the token. Every match
// counts as seen: the first skip matches pass untouched, then the fault applies up to times times,
// or without limit when times is negative. Example: skip 2 and times 1 apply to the third matching
// frame only. Faults found after the one applied do not count this occurrence.
bool SimulatedSensor::takeFault(FaultKind kind, const QByteArray& command, Fault* out)
{
    for (ActiveFault& f : m_faults) {
        if (f.fault.kind != kind || (!f.fault.command.isEmpty() && f.fault.command != command))
            continue;
        ++f.seen;
        if (f.seen <= f.fault.skip || (f.fault.times >= 0 && f.applied >= f.fault.times))
            continue;
        ++f.applied;
        *out = f.fault;
        return true;
    }
    return false;
}

// Builds one reply frame and lets each fault kind change it at most once before it goes to the
// output queue.
void SimulatedSensor::enqueueFrame(int link, quint8 number, const QByteArray& command,
                                   const Reply& reply)
{
    SimulatedOutputQueue::Item item;
    item.link = link;
    item.delayMs = reply.delayMs;
    QByteArray data = reply.data;
    QByteArray prefix;
    Fault f;
    // Silence is checked first, so a silenced reply uses up no other fault.
    if (takeFault(FaultKind::Silence, command, &f))
        return;
    if (takeFault(FaultKind::WrongLength, command, &f)) {
        // A value of 0 means one extra byte; for example 2 adds two zero bytes and -3 chops three
        // bytes off the reply data.
        const int delta = f.value == 0 ? 1 : f.value;
        if (delta > 0)
            data.append(QByteArray(delta, '\0'));
        else
            data.chop(-delta);
    }
    if (takeFault(FaultKind::WrongNumber, command, &f))
        number = quint8(number + (f.value == 0 ? 1 : f.value));
    if (takeFault(FaultKind::Delay, command, &f))
        item.delayMs += f.value;
    if (takeFault(FaultKind::Split, command, &f)) {
        item.chunkSize = qMax(1, f.value);
        item.chunkPauseMs = f.pauseMs;
    }
    if (takeFault(FaultKind::StrayBytes, command, &f))
        prefix = QByteArray(qMax(1, f.value), 'Z');
    if (takeFault(FaultKind::JoinWithNext, command, &f))
        item.joinWithNext = true;
    if (takeFault(FaultKind::Hold, command, &f))
        item.held = true;
    // The frame mirrors the request layout, with any stray bytes placed before the start token.
    item.bytes = prefix + kStartToken + char(number) + reply.token + data + kEndToken;
    m_output->enqueue(item);
}

void SimulatedSensor::sendRaw(const QByteArray& bytes, int link)
{
    // A negative link sends the bytes, unframed, to every attached link.
    for (int l : m_links.keys()) {
        if (link >= 0 && l != link)
            continue;
        SimulatedOutputQueue::Item item;
        item.link = l;
        item.bytes = bytes;
        m_output->enqueue(item);
    }
}

void SimulatedSensor::unplug()
{
    // Only requests the drops; the links stay attached until the test detaches them.
    for (int link : m_links.keys())
        emit linkDropRequested(link);
}

bool SimulatedSensor::holdingReplies() const
{
    return m_output->isHolding();
}

void SimulatedSensor::releaseHeld()
{
    m_output->release();
}

// ---------------------------------------------------------------------------------------------
// Recording and live stream

qint8 SimulatedSensor::applyFeatures(quint64 wanted)
{
    const quint64 recordBit = Q_UINT64_C(1) << FeatureRecord;
    const quint64 timedBit = Q_UINT64_C(1) << FeatureRecOnTime;
    // Only bits that change state count, so setting a record bit that is already set is not a new
    // start and runs no checks.
    const quint64 changed = m_features ^ wanted;

    if ((changed & recordBit) && (wanted & recordBit)) {
        if (const qint8 error = canStartRecording())
            return error;
    }
    if ((changed & timedBit) && (wanted & timedBit)) {
        if (isRecording())
            return ERROR_ALREADY_RECORDING;
        if (const qint8 error = canStartRecording())
            return error;
    }

    const bool wasLive = m_live;
    m_features = wanted;
    if (changed & recordBit) {
        if (wanted & recordBit) {
            if (const qint8 error = startRecording()) {
                m_features &= ~recordBit;
                return error;
            }
        } else if (isRecording()) {
            stopRecording();
        }
    }
    if (changed & timedBit) {
        if (wanted & timedBit) {
            // Arming sets the waiting state and starts the check timer. Disarming returns to idle
            // only from waiting, so a recording already running keeps going.
            m_state = STATE_WAIT_RECORD;
            m_timedRecordingTimer->start();
        } else {
            m_timedRecordingTimer->stop();
            if (m_state == STATE_WAIT_RECORD)
                m_state = STATE_IDLE;
        }
    }
    updateLive(wasLive);
    return 0;
}

// Returns 0, or the first check that fails, in this order: low battery, zero base frequency, no
// visible track.
qint8 SimulatedSensor::canStartRecording() const
{
    if (m_state == STATE_LOW_BATTERY)
        return ERROR_LOW_BATTERY;
    if (m_baseFrequency == 0)
        return ERROR_BASE_FREQ_INVALID;
    for (const SimulatedTrack& t : m_tracks) {
        if (t.visible)
            return 0;
    }
    return ERROR_TRACK_NOT_ADDED;
}

// The recording takes a copy of the current tracks, base frequency and measurement id, and a full
// table or flash is reported as a flash address error. The tick counter, shared with the live
// stream, restarts at 0.
qint8 SimulatedSensor::startRecording()
{
    if (!m_recorder.begin(m_measurementId, m_baseFrequency, clock(), m_serial, m_tracks,
                          supportsRecordCrc()))
        return ERROR_FLASH_ADDRESS; // allocation table or flash full
    m_features |= Q_UINT64_C(1) << FeatureRecord;
    m_tick = 0;
    m_state = STATE_RUNNING;
    m_recorder.logEvent(clock(), EventRecording, 1);
    emit recordingChanged(true);
    return 0;
}

void SimulatedSensor::stopRecording()
{
    m_recorder.end();
    m_features &= ~(Q_UINT64_C(1) << FeatureRecord);
    m_state = STATE_IDLE;
    // Event argument 0 marks the stop, matching the 1 that startRecording() logs.
    m_recorder.logEvent(clock(), EventRecording, 0);
    emit recordingChanged(false);
}

void SimulatedSensor::checkTimedRecording()
{
    if (!feature(FeatureRecOnTime)) {
        m_timedRecordingTimer->stop();
        return;
    }
    // A catch-up hook set by a test first produces the samples due so far; it may itself end timed
    // recording, hence the second check.
    if (m_samplingCatchUp) {
        m_samplingCatchUp();
        if (!feature(FeatureRecOnTime)) {
            m_timedRecordingTimer->stop();
            return;
        }
    }
    applyTimedRecording(clock());
}

// Starts inside [m_recStart, m_recStop), with m_recStop 0 meaning no end, when the checks pass,
// and otherwise stays idle without any error. At or after m_recStop it stops and also clears the
// timed bit, so the window runs once. Example: start 100, stop 160: at 99 it waits, from 100 to
// 159 it records, at 160 it stops.
void SimulatedSensor::applyTimedRecording(quint32 now)
{
    if (!isRecording() && m_recStart != 0 && now >= m_recStart && (m_recStop == 0 || now < m_recStop)) {
        if (canStartRecording() == 0)
            startRecording();
    } else if (isRecording() && m_recStop != 0 && now >= m_recStop) {
        m_features &= ~(Q_UINT64_C(1) << FeatureRecOnTime);
        m_timedRecordingTimer->stop();
        stopRecording();
    }
}

// Writes a complete measurement of ticks ticks straight to flash, leaving the sensor's state, tick
// counter and event log untouched. It is refused while a recording runs, because the recorder
// holds only one open measurement.
bool SimulatedSensor::recordMeasurement(quint64 id, const QVector<SimulatedTrack>& tracks,
                                        quint16 baseFrequency, quint32 ticks)
{
    if (isRecording())
        return false;
    if (!m_recorder.begin(id, baseFrequency, clock(), m_serial, tracks, supportsRecordCrc()))
        return false;
    for (quint32 t = 0; t < ticks; ++t)
        m_recorder.appendTick(t);
    m_recorder.end();
    return true;
}

QList<int> SimulatedSensor::liveLinks() const
{
    QList<int> out;
    for (auto it = m_links.constBegin(); it != m_links.constEnd(); ++it) {
        // USB links are live with FeatureLiveUsb and Bluetooth links with FeatureLiveBt; other
        // kinds never are.
        if ((it->kind == LinkUsb && feature(FeatureLiveUsb))
            || (it->kind == LinkBluetooth && feature(FeatureLiveBt)))
            out.append(it.key());
    }
    return out;
}

void SimulatedSensor::enqueueLive(const QByteArray& bytes)
{
    for (int link : liveLinks()) {
        SimulatedOutputQueue::Item item;
        item.link = link;
        item.bytes = bytes;
        m_output->enqueue(item);
    }
}

// Takes the live state from before the feature change. While live with FeatureStreamTimeout, the
// timeout starts on becoming live or when it has lapsed; otherwise it stops. On becoming live, the
// tick count restarts unless a recording is using it, and the header goes out.
void SimulatedSensor::updateLive(bool wasLive)
{
    m_live = (m_features & kLiveBits) != 0;
    if (m_live && feature(FeatureStreamTimeout)) {
        if (!wasLive || !m_streamTimeoutTimer->isActive())
            m_streamTimeoutTimer->start(m_streamTimeoutMs);
    } else {
        m_streamTimeoutTimer->stop();
    }
    if (m_live == wasLive)
        return;
    if (m_live) {
        if (!isRecording())
            m_tick = 0;
        // The header goes out behind the acknowledgement of the switch.
        if (m_handlingCommand)
            m_afterReplies.append([this]() { sendLiveHeader(); });
        else
            sendLiveHeader();
    }
    emit liveChanged(m_live);
}

void SimulatedSensor::sendLiveHeader()
{
    // Uses the flash header format, built from the current settings at the moment it is sent.
    enqueueLive(SimulatedSensorFormat::header(m_measurementId, m_baseFrequency, clock(), m_serial,
                                              m_tracks));
}

void SimulatedSensor::runSamples(int ticks)
{
    runSamples(ticks, 0);
}

// Produces ticks base ticks. Each tick goes to the recorder while recording and, while live, into
// records packed into live packets of at most 255 payload bytes. All packets from one call go out
// as a single write to each live link.
void SimulatedSensor::runSamples(int ticks, qint64 spanMs)
{
    // With a span and timed recording armed, the ticks are spread evenly over the last spanMs ms
    // to give each one its own time. Example: span 1000 and 4 ticks put tick 0 at 750 ms ago and
    // tick 3 at now.
    const bool timed = spanMs > 0 && ticks > 0 && feature(FeatureRecOnTime);
    if (!isRecording() && !m_live && !timed)
        return;
    // Same filter as Measurement::visibleTracks, so live and recorded data cover the same tracks.
    QVector<SimulatedTrack> visible;
    for (const SimulatedTrack& t : qAsConst(m_tracks)) {
        if (t.visible && t.width > 0 && visible.size() < SimulatedSensorFormat::kMaxTrackIndexes)
            visible.append(t);
    }
    const bool crc = supportsRecordCrc();
    // The limit given to records() leaves headAndCrc bytes free below 255, which makes it 245 with
    // record CRCs.
    const int headAndCrc = crc ? 10 : 8;
    QByteArray stream;
    QByteArray payload;
    for (int i = 0; i < ticks; ++i) {
        if (timed && feature(FeatureRecOnTime)) {
            const qint64 msAgo = spanMs - (qint64(i) + 1) * spanMs / ticks;
            applyTimedRecording(m_clockBase + quint32(qMax<qint64>(0, m_clockRunning.elapsed() - msAgo) / 1000));
        }
        // The tick count also advances when timed recording is only armed, so sample numbers stay
        // tied to time.
        const quint32 tick = m_tick++;
        if (isRecording())
            m_recorder.appendTick(tick);
        if (!m_live)
            continue;
        for (const QByteArray& record : SimulatedSensorFormat::records(tick, visible, crc, 255 - headAndCrc)) {
            if (record.size() > 255)
                continue; // a single sample too wide for any packet
            // A record that does not fit into the current payload closes that packet and starts a
            // new one.
            if (payload.size() + record.size() > 255) {
                stream += SimulatedSensorFormat::livePacket(payload);
                payload.clear();
            }
            payload += record;
        }
    }
    if (!payload.isEmpty())
        stream += SimulatedSensorFormat::livePacket(payload);
    if (!stream.isEmpty())
        enqueueLive(stream);
}

void SimulatedSensor::setAutoSampling(int intervalMs, int ticksPerInterval)
{
    // m_autoTicks is stored in any case; an argument <= 0 stops the timer.
    m_autoTicks = ticksPerInterval;
    if (intervalMs > 0 && ticksPerInterval > 0)
        m_sampleTimer->start(intervalMs);
    else
        m_sampleTimer->stop();
}

// A power loss ends a recording, clears the live and timed bits, leaves the other feature bits as
// they are and returns to idle. updateLive() then stops the stream timeout and, if the sensor was
// live, emits liveChanged.
void SimulatedSensor::resetAfterPowerLoss()
{
    const bool wasLive = m_live;
    if (isRecording())
        stopRecording();
    m_features &= ~(kLiveBits | (Q_UINT64_C(1) << FeatureRecOnTime));
    m_timedRecordingTimer->stop();
    m_state = STATE_IDLE;
    updateLive(wasLive);
}
