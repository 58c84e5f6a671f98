#pragma once

#include "PtyPeer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

// A sensor's USB bootloader behind a pseudo-terminal. The code under test opens portName()
// with QSerialPort. It answers "t" with "ready", "u" with "C", checks every 134-byte packet
// (0x00, header, block number and complement, CRC-16/XMODEM of the 128 data bytes), answers
// ACK or NAK, keeps the accepted data, confirms the final packet and answers "r" with
// "Reset\r\n". Fault switches make it refuse, drop or double answers and split its replies.
class SimulatedBootloader : public QObject
{
    Q_OBJECT
public:
    enum Fault { RefuseBlock, DropAck, AckTwice };

    explicit SimulatedBootloader(QObject* parent = nullptr);
    ~SimulatedBootloader() override;

    bool open();
    QString portName() const { return pty.portName(); }
    // The device vanishes: both ends of the pseudo-terminal are closed.
    void unplug();

    // Applies the fault to the data block with this number (counted from 1, not wrapped), the
    // next `times` times it arrives; times < 0 means every time.
    void setFault(Fault fault, quint32 block, int times = 1);
    // Every reply of two or more bytes goes out in two writes, some milliseconds apart.
    void setSplitReplies(bool split) { splitReplies = split; }
    // What "t" is answered with; empty means no answer.
    void setReadyReply(const QByteArray& reply) { readyReply = reply; }
    // What "s" (the sensor's serial number) is answered with; empty means no answer.
    void setSerialReply(const QByteArray& reply) { serialReply = reply; }
    void setAnswerReset(bool answer) { answerReset = answer; }
    void setConfirmTransfer(bool confirm) { confirmTransfer = confirm; }
    // Writes bytes to the host as they are.
    void send(const QByteArray& bytes);

    // Data of the accepted blocks in order; the padded image after a complete transfer.
    QByteArray image() const { return received; }
    // Every complete packet as it arrived, accepted or not.
    QList<QByteArray> packets() const { return allPackets; }
    int refusedPackets() const { return refused; }
    int duplicatePackets() const { return duplicates; }
    int sequenceErrors() const { return outOfSequence; }
    int commandCount(char command) const { return commands.value(command); }
    bool transferConfirmed() const { return finalReceived; }
    bool resetDone() const { return resetSent; }

    // Bitwise CRC-16/XMODEM (polynomial 0x1021, initial 0), kept apart from the host's code.
    static quint16 crc16Xmodem(const QByteArray& data);

signals:
    // The final packet arrived; emitted before the confirmation (if any) goes out.
    void finalPacketReceived();

private:
    void handleByte(char byte);
    void handlePacket(const QByteArray& packet);
    void reply(const QByteArray& bytes);
    void pump();
    bool takeFault(quint32 block, Fault fault);

    PtyPeer pty;
    QTimer gapTimer;
    QList<QByteArray> outQueue;

    bool receiving = false;
    QByteArray packet;
    quint32 expectedBlock = 1;
    QByteArray received;
    QList<QByteArray> allPackets;
    struct FaultEntry { Fault fault; int times; };
    QHash<quint32, FaultEntry> faults;
    QHash<char, int> commands;
    QByteArray readyReply = "ready";
    QByteArray serialReply;
    bool splitReplies = false;
    bool answerReset = true;
    bool confirmTransfer = true;
    bool finalReceived = false;
    bool resetSent = false;
    int refused = 0;
    int duplicates = 0;
    int outOfSequence = 0;
};
