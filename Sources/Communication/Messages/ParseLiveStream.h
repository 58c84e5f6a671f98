#pragma once

#include "Communication/Messages/ParseDataStream.h"

#include <QMutex>

// Cuts a device's live stream into packets and hands their sample records to the record
// parser. A listener: it receives every raw chunk of the device's links and is never sent.
//
// Packet: 0xAA 0x55, payload length L (one byte), L bytes of sample records, 0xBB 0x66; no
// checksum of its own. Bytes between packets are dropped with the next whole packet; the
// beginning of a packet that is not whole yet waits for the next chunk.
class ParseLiveStream : public ParseDataStream
{
    Q_OBJECT
public:
    static constexpr int kPacketOverhead = 5;

    ParseLiveStream(quint64 deviceSerial, quint64 measurementId);

    bool tryToParseStream(const QByteArray& data) override;
    void FindAndParsePackets();

    qint64 getLastPacketTime() const { return lastPacketTime; }
    int packetsParsedInLastPass() const { return lastPassParsed; }
    int packetErrorsInLastPass() const { return lastPassErrors; }
    QByteArray bufferedBytes();

signals:
    void PacketComplete();

protected:
    void BeforeComposeHook() override {}

private:
    qint64 lastPacketTime;
    int lastPassParsed = 0;
    int lastPassErrors = 0;
    QMutex bufferMutex;
};
