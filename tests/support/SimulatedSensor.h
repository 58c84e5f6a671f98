#pragma once

#include "SimulatedFlash.h"
#include "SimulatedRecorder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QVector>

#include <functional>

class QTimer;
class SimulatedOutputQueue;

// A Corvente sensor for tests: the device side of the command protocol, its settings,
// its flash with recorded measurements and event log, its live stream and belt scan reports.
//
// Use it as the far end of a real link:
//     SimulatedSensor sensor;                       // serial kDefaultSerial, idle, empty flash
//     SimulatedSensorPty pty(&sensor);              // open pty.slavePath() with QSerialPort
//     SimulatedSensorTcp bridge(&sensor);           // or bridge.connectToHost(port) over TCP
// or in-process: attachLink(), feed bytes with receive(link, bytes) and take the replies from
// outgoing(link, bytes). The sensor and its transports live on the thread that created them;
// that thread needs a running event loop (QTRY_*, QSignalSpy::wait).
//
// Frames are "<msg>" + number + token + payload + "</msg>\r\n"; incoming bytes are buffered
// per link, so a request may arrive split up. Replies echo the number: "<OK>", the query's
// reply token with exactly its data, or "<NOK>" + error byte. Integers are big-endian.
//
// A test prepares data either through commands (set-up, then feature 6 switches recording)
// or directly with recordMeasurement(); runSamples() advances sampling by base ticks, which
// records into flash while recording and streams live packets while a live feature is on.
// expectedSamples() gives back what was recorded (see SimulatedSampleGenerator).
//
// Faults: addFault() with a request token (or none for every request) makes replies silent,
// refused, one byte long or short, wrongly numbered, late, split into chunks, preceded by
// stray bytes, written together with the next frame, or held with every frame behind it until
// releaseHeld(); or drops the link on a request.
// corruptCrc() damages one CRC of a flash structure; unplug() pulls every link.
class SimulatedSensor : public QObject
{
    Q_OBJECT
public:
    // Also the bits of the "<SndConnected>" byte.
    enum LinkKind : quint8 { LinkUsb = 1, LinkBluetooth = 2 };

    enum State : quint8 {
        STATE_INIT = 0,
        STATE_HW_ERROR = 1,
        STATE_IDLE = 2,
        STATE_WAIT_RECORD = 3,
        STATE_RUNNING = 4,
        STATE_PAUSED = 5,
        STATE_LOW_BATTERY = 6,
        STATE_NOT_CONNECTED = 7
    };

    // Error byte of "<NOK>" (the firmware's codes).
    enum ErrorCode : qint8 {
        ERROR_ALREADY_RECORDING = -1,
        ERROR_PARTLY_FAILED = -2,
        ERROR_BASE_FREQ_INVALID = -3,
        ERROR_NOT_SAMPLING = -4,
        ERROR_TRACK_NOT_ADDED = -5,
        ERROR_LOW_BATTERY = -6,
        ERROR_DELETE_FLASH_PAGE = -7,
        ERROR_GET_FLASH_PAGE = -8,
        ERROR_COMMAND_NOT_IMPLEMENTED = -9,
        ERROR_READ_SETTINGS_FAILED = -10,
        ERROR_TRACK_DATA_NOT_AVAILABLE = -11,
        ERROR_FLASH_ADDRESS = -12,
        ERROR_ALREADY_UPLOADING = -13,
        ERROR_INCORRECT_ARGUMENT_LENGTH = -14,
        ERROR_NO_MESSAGE_FOUND = -15,
        ERROR_ALREADY_SAMPLING = -16,
        ERROR_INVALID_POWERMAN_ID = -17,
        ERROR_BTLE_NOT_IDLE = -18,
        ERROR_START_TIME_INVALID = -19,
        ERROR_DEVICE_NOT_IDLE = -20,
        ERROR_MESSAGE_NOT_UNDERSTOOD = -21
    };

    // Feature indexes with a behaviour of their own; every other index is only stored.
    enum Feature : quint8 {
        FeatureLiveUsb = 4,
        FeatureLiveBt = 5,
        FeatureRecord = 6,
        FeatureRecOnTime = 16,
        FeatureSample = 24, // sampling without recording: current values can be read
        FeatureStreamTimeout = 25
    };

    enum EventId : quint16 { EventDeviceBooted = 1, EventRecording = 4 };

    enum class FaultKind {
        Silence,      // the reply frame is not sent
        Refuse,       // "<NOK>" + value instead of executing the request
        WrongLength,  // value bytes added to the reply data (negative: removed; 0: one added)
        WrongNumber,  // value added to the reply's message number (0: one)
        Delay,        // the reply waits value ms
        Split,        // the reply goes out in chunks of value bytes, pauseMs apart
        StrayBytes,   // value bytes of junk before the reply frame
        JoinWithNext, // the reply is held and written together with the next frame
        Unplug,       // the link drops instead of executing the request
        Hold          // the reply, and every frame behind it, waits for releaseHeld()
    };

    struct Fault
    {
        FaultKind kind = FaultKind::Silence;
        QByteArray command; // request token such as "<GetState>"; empty: every request
        int value = 0;
        int pauseMs = 0;
        int skip = 0;   // matching reply frames (requests for Refuse and Unplug) passed first
        int times = -1; // how many are affected; -1: all
    };

    static constexpr quint64 kDefaultSerial = Q_UINT64_C(0x00C0FFEE00000001);
    static const QString kDefaultFirmware; // "190101120000M1QE": supports every query
    static constexpr int kMaxPagesPerRequest = 64;
    static constexpr int kComTestBlocks = 100;
    static constexpr int kComTestBlockSize = 4096;

    explicit SimulatedSensor(quint64 serial = kDefaultSerial, QObject* parent = nullptr);
    ~SimulatedSensor() override;

    // Identity and plain values, as the queries report them.
    quint64 serial() const { return m_serial; }
    void setSerial(quint64 serial) { m_serial = serial; }
    QString firmware() const { return m_firmware; }
    void setFirmware(const QString& revision) { m_firmware = revision; }
    quint64 firmwareDate() const; // the first twelve digits; 0 when they are not digits
    bool supportsBtAddress() const { return firmwareDate() > Q_UINT64_C(170608104229); }
    bool supportsRecordCrc() const { return firmwareDate() > Q_UINT64_C(170704000000); }
    bool supportsChargeCurrent() const { return firmwareDate() > Q_UINT64_C(180227103500); }
    bool supportsRrInterval() const { return firmwareDate() > Q_UINT64_C(180926000000); }
    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    quint16 batteryVoltage() const { return m_batteryVoltage; }
    void setBatteryVoltage(quint16 value) { m_batteryVoltage = value; }
    quint8 charging() const { return m_charging; }
    void setCharging(quint8 value) { m_charging = value; }
    quint8 chargeCurrent() const { return m_chargeCurrent; }
    void setChargeCurrent(quint8 value) { m_chargeCurrent = value; }
    quint64 btAddress() const { return m_btAddress; }
    void setBtAddress(quint64 value) { m_btAddress = value; }
    quint8 connectedInterfaces() const; // from the attached links unless set
    void setConnectedInterfaces(int bits) { m_connectedOverride = bits; } // -1: from the links

    // Settings the commands change.
    quint64 features() const { return m_features; }
    bool feature(int index) const { return index >= 0 && index < 64 && (m_features >> index) & 1; }
    // The feature word the sensor kept from earlier use; nothing starts or stops by it.
    void setStoredFeatures(quint64 features) { m_features = features; }
    quint16 powerManager() const { return m_powerManager; }
    quint32 color() const { return m_color; }
    quint8 idleOffTime() const { return m_idleOffTime; }
    quint32 inactivityValue() const { return m_inactVal; }
    quint32 motionIrq() const { return m_motionIrq; }
    quint64 btleAddress() const { return m_btleAddress; }
    QByteArray hrTimes() const { return m_hrTimes; }
    quint64 decaEui() const { return m_decaEui; }
    void setDecaEui(quint64 value) { m_decaEui = value; }
    quint64 decaNid() const { return m_decaNid; }
    void setDecaNid(quint64 value) { m_decaNid = value; }
    int settingsStored() const { return m_settingsStored; }
    QVector<SimulatedTrack> tracks() const { return m_tracks; }
    quint16 baseFrequency() const { return m_baseFrequency; }
    // A sensor whose firmware runs at a fixed rate (64 Hz for the activity sensors).
    void setBaseFrequency(quint16 hz) { m_baseFrequency = hz; }
    quint64 measurementId() const { return m_measurementId; }
    quint32 clock() const; // seconds since 1970 UTC as "<SetTime>" set it, running on
    quint32 recordStart() const { return m_recStart; }
    quint32 recordStop() const { return m_recStop; }
    // Bytes per sample that the sensor records for a track id (2 unless set or known wider).
    quint8 trackWidth(quint16 trackId) const;
    void setTrackWidth(quint16 trackId, quint8 width) { m_trackWidths.insert(trackId, width); }
    // A track the firmware computes every `ticks` base ticks (such as counts per two seconds),
    // whatever down-sampling the host asks for.
    void setTrackInterval(quint16 trackId, quint16 ticks) { m_trackIntervals.insert(trackId, ticks); }

    // Flash.
    SimulatedFlash& flash() { return m_flash; }
    SimulatedRecorder& recorder() { return m_recorder; }
    // Records a whole closed measurement of `ticks` base ticks at once, without commands;
    // the sensor's own settings are left as they were.
    bool recordMeasurement(quint64 id, const QVector<SimulatedTrack>& tracks,
                           quint16 baseFrequency, quint32 ticks);
    QVector<SimulatedSample> expectedSamples(quint64 measurementId, quint16 trackId) const
    {
        return m_recorder.expectedSamples(measurementId, trackId);
    }
    bool corruptCrc(SimulatedRecorder::CrcTarget target, quint64 measurementId = 0, int index = 0)
    {
        return m_recorder.corruptCrc(target, measurementId, index);
    }
    void logEvent(quint16 eventId, quint16 argument) { m_recorder.logEvent(clock(), eventId, argument); }

    // Sampling and live stream.
    bool isRecording() const { return m_recorder.isRecording(); }
    bool isLive() const { return m_live; }
    quint32 sampleCounter() const { return m_tick; } // the next sample number
    void runSamples(int ticks);
    // The ticks were taken evenly over the last spanMs: a timed start or stop falls between
    // them at its own time, however late the batch is run.
    void runSamples(int ticks, qint64 spanMs);
    // Whoever paces the sampling catches up through this before a timed start or stop is checked.
    void setSamplingCatchUp(std::function<void()> catchUp) { m_samplingCatchUp = std::move(catchUp); }
    void setAutoSampling(int intervalMs, int ticksPerInterval); // 0 ms: off
    void sendLiveHeader();
    void setStreamTimeoutMs(int ms) { m_streamTimeoutMs = ms; }

    // Timing of slow actions.
    void setDeleteMeasurementsDelayMs(int ms) { m_deleteDelayMs = ms; }
    void setDropLinkDelayMs(int ms) { m_dropLinkDelayMs = ms; }
    void setBtleScanDelayMs(int ms) { m_scanDelayMs = ms; }

    // Text of the "<PushBtleScan>" report that follows "<StartBtleScan>"; empty: no report.
    void setBtleScanReport(const QByteArray& text) { m_scanReport = text; }
    // The packed flash address "<GetLastAddr>" reports, whatever was recorded; -1: the real one.
    void setReportedLastAddress(qint64 packed) { m_reportedLastAddress = packed; }
    static QByteArray btleScanLine(const QByteArray& address, const QByteArray& type, int rssi,
                                   const QByteArray& name);

    // Faults.
    int addFault(const Fault& fault);
    void removeFault(int id) { m_faults.remove(id); }
    void clearFaults() { m_faults.clear(); }
    void sendRaw(const QByteArray& bytes, int link = -1); // unsolicited bytes; -1: every link
    void unplug();                                       // every link goes down
    // Frames that a Hold fault keeps back wait here: a test acts while they are on their way.
    bool holdingReplies() const;
    void releaseHeld();

    // Links: the transports attach one per open connection.
    int attachLink(LinkKind kind);
    void detachLink(int link);
    QList<int> links() const { return m_links.keys(); }
    bool outputIdle() const;

public slots:
    void receive(int link, const QByteArray& bytes);

signals:
    void outgoing(int link, const QByteArray& bytes);
    void linkDropRequested(int link);
    void commandReceived(int link, quint8 number, const QByteArray& token, const QByteArray& payload);
    void recordingChanged(bool recording);
    void liveChanged(bool live);
    void rebooted(int code);
    void poweredOff();

private:
    struct Link
    {
        LinkKind kind = LinkUsb;
        QByteArray buffer;
    };
    struct Command
    {
        int link = 0;
        quint8 number = 0;
        QByteArray token;
        QByteArray payload;
    };
    struct CommandSpec
    {
        QVector<int> payloadLengths;
        std::function<void(const Command&)> run;
    };
    struct Reply
    {
        QByteArray token;
        QByteArray data;
        quint8 numberOffset = 0;
        int delayMs = 0;
    };
    struct ActiveFault
    {
        Fault fault;
        int seen = 0;
        int applied = 0;
    };

    void buildCommandTable();
    void addQuery(const char* token, const char* replyToken, std::function<QByteArray()> data,
                  std::function<bool()> supported = {});
    void addSetter(const char* token, int payloadLength, std::function<void(const QByteArray&)> set);
    void processInput(int link);
    void handleCommand(const Command& command, const CommandSpec* known, bool lengthOk);
    bool takeFault(FaultKind kind, const QByteArray& command, Fault* out);
    void enqueueFrame(int link, quint8 number, const QByteArray& command, const Reply& reply);
    void reply(const QByteArray& token, const QByteArray& data = {});
    void ok() { reply("<OK>"); }
    void refuse(qint8 code);

    qint8 applyFeatures(quint64 wanted);
    qint8 canStartRecording() const;
    qint8 startRecording();
    void stopRecording();
    void updateLive(bool wasLive);
    void checkTimedRecording();
    void applyTimedRecording(quint32 now);
    void enqueueLive(const QByteArray& bytes);
    QList<int> liveLinks() const;
    void resetAfterPowerLoss();

    quint64 m_serial;
    QString m_firmware;
    qint64 m_reportedLastAddress = -1;
    State m_state = STATE_IDLE;
    quint16 m_batteryVoltage = 4000;
    quint8 m_charging = 0;
    quint8 m_chargeCurrent = 0;
    quint64 m_btAddress = Q_UINT64_C(0x0000A4CF12345678);
    int m_connectedOverride = -1;
    quint64 m_features = 0;
    quint16 m_powerManager = 0;
    quint32 m_color = 0;
    quint8 m_idleOffTime = 0;
    quint32 m_inactVal = 0;
    quint32 m_motionIrq = 0;
    quint64 m_btleAddress = 0;
    QByteArray m_hrTimes = QByteArray(4, '\0');
    quint64 m_decaEui = 0;
    quint64 m_decaNid = 0;
    int m_settingsStored = 0;
    QVector<SimulatedTrack> m_tracks;
    QHash<quint16, quint8> m_trackWidths;
    QHash<quint16, quint16> m_trackIntervals;
    quint16 m_baseFrequency = 100;
    quint64 m_measurementId = 0;
    quint32 m_clockBase = 0;
    QElapsedTimer m_clockRunning;
    std::function<void()> m_samplingCatchUp;
    quint32 m_recStart = 0;
    quint32 m_recStop = 0;

    SimulatedFlash m_flash;
    SimulatedRecorder m_recorder;
    quint32 m_tick = 0;
    bool m_live = false;

    int m_streamTimeoutMs = 30000;
    int m_deleteDelayMs = 300;
    int m_dropLinkDelayMs = 100;
    int m_scanDelayMs = 50;
    QByteArray m_scanReport;

    QHash<QByteArray, CommandSpec> m_commands;
    QMap<int, Link> m_links;
    int m_nextLink = 1;
    QMap<int, ActiveFault> m_faults;
    int m_nextFault = 1;

    // Collected while one request runs, sent after it.
    QVector<Reply> m_replies;
    QVector<std::function<void()>> m_afterReplies;
    bool m_handlingCommand = false;

    SimulatedOutputQueue* m_output;
    QTimer* m_sampleTimer;
    QTimer* m_streamTimeoutTimer;
    QTimer* m_timedRecordingTimer;
    int m_autoTicks = 0;
};
