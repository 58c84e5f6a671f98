#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// Flashes one firmware image into one sensor whose USB bootloader shows up as a serial port.
// The dialogue: "t" until "ready", "u" until "C", then 128-byte blocks framed like XMODEM-CRC
// (with an extra leading 0x00) each answered by ACK or NAK, a final packet answered by
// "BootLoader waiting for command\r\n", and "r" until "Reset\r\n".
// Main thread only; driven by the port's ready-read signal and three timers.
class USBcommunication : public QObject
{
    Q_OBJECT
public:
    USBcommunication(QString portName, QString FirmwareFilename);
    ~USBcommunication() override;

    static QByteArray composeXModemPacket(unsigned char packetNumber, QByteArray packetData,
                                          bool LastPacket, bool Abort);
    // CRC-16/XMODEM over [start, end).
    static quint16 CRC_calc(unsigned char* start, unsigned char* end);
    static QString decodeAnwser(QByteArray Answer);

    static constexpr int packetDataSize = 128;
    static constexpr int packetSize = 134;
    static constexpr char paddingByte = 0x1A;
    // Bounds on the dialogue, so a silent or refusing bootloader ends the session with a failure.
    static constexpr int maxReadyPolls = 30;
    static constexpr int maxPacketRepeats = 10;
    static constexpr int maxResetRequests = 20;

    // Test-only: multiplies every timer interval of this class (1.0 in production).
    static void setTimeScaleForTests(double factor);

signals:
    void progress(QString Port, double Progress);
    // Emitted once when the session ends, after UpgradeDoneSuccessful or UpgradeDoneFailed.
    void UpgradeDone(QString Portname);
    void UpgradeDoneSuccessful(QString Portname);
    void UpgradeDoneFailed(QString Portname);

public slots:
    void readFromUSB();
    void disconnected();
    void portError(QSerialPort::SerialPortError error);
    void checkForDeviceReady();
    void ackTimeout();
    void rebootTimeout();

private:
    // In Transferring exactly one data packet waits for its answer; ACK and NAK count only there.
    enum class Phase { Inert, WaitingForReady, WaitingForC, Transferring, FinalPacketSent,
                       Resetting, Finished };

    void StartUpdate(QString portName);
    void processAnswer(QByteArray Answer);
    void handleToken(int token);
    void SendPacket();
    void SendLastPacket();
    void repeatPacket();
    bool writePacket();
    bool writeToPort(const QByteArray& bytes);
    void discardPendingInput();
    void closePort();
    void finish(bool success, const QString& reason = QString());
    void failLater(const QString& reason);
    static int scaled(int ms);

    QSerialPort* serPort = nullptr;
    QTimer ackTimeOut;
    QTimer downloadInitTimer;
    QTimer rebootTimeOut;
    QByteArray Packet;
    quint32 packetNumber = 1;
    bool isLastPacket = false;
    bool transferDone = false;
    QByteArray CryptedFirmware;
    QFile InputFile;
    QString portName;

    Phase phase = Phase::Inert;
    // Bytes read but not yet matched to a whole answer; answers may be split across reads.
    QByteArray rxBuffer;
    int repeats = 0;
    int readyPolls = 0;
    int resetRequests = 0;
    static double timeScale;
};
