/*
 * Emulates a sensor's bootloader behind a pseudo-terminal. Bytes from the host reach handleByte,
 * which treats them as one-letter commands until "u" switches it to packet mode. In packet mode
 * the bytes gather into 134-byte packets for handlePacket, which checks each one, follows the
 * expected block number, applies the configured faults and keeps the accepted data. Every answer
 * passes through reply into outQueue, and pump writes the queued chunks with a 10 ms gap between
 * them. Counters and flags record what happened so tests can check it.
 */
#include "SimulatedBootloader.h"

namespace {
// A start byte 0x00, header, block number, its complement, 128 data bytes and a two-byte CRC.
constexpr int packetLength = 134;
constexpr int dataLength = 128;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
constexpr char cancel = 0x18;
} // namespace

SimulatedBootloader::SimulatedBootloader(QObject* parent) : QObject(parent)
{
    // pump restarts this timer while chunks remain and the timeout calls pump again, so chunks are
    // written one per gap.
    gapTimer.setSingleShot(true);
    gapTimer.setInterval(10);
    connect(&gapTimer, &QTimer::timeout, this, &SimulatedBootloader::pump);
}

SimulatedBootloader::~SimulatedBootloader()
{
    unplug();
}

bool SimulatedBootloader::open()
{
    if (!pty.open())
        return false;
    // Bytes that arrive before open are not handled, since this connection is made only here.
    connect(&pty, &PtyPeer::bytesReceived, this, [this](const QByteArray& chunk) {
        for (char byte : chunk)
            handleByte(byte);
    });
    return true;
}

void SimulatedBootloader::unplug()
{
    pty.unplug();
}

void SimulatedBootloader::setFault(Fault fault, quint32 block, int times)
{
    // One fault per block: a second call for the same block replaces the first.
    faults.insert(block, FaultEntry { fault, times });
}

bool SimulatedBootloader::takeFault(quint32 block, Fault fault)
{
    auto it = faults.find(block);
    // times == 0 means the fault is used up. A negative count is never decremented, so it applies
    // every time; with times = 2 it applies twice and then stops.
    if (it == faults.end() || it->fault != fault || it->times == 0)
        return false;
    if (it->times > 0)
        --it->times;
    return true;
}

void SimulatedBootloader::send(const QByteArray& bytes)
{
    outQueue.append(bytes);
    pump();
}

void SimulatedBootloader::reply(const QByteArray& bytes)
{
    // "Reset\r\n" (7 bytes) goes out as "Res" and "et\r\n", written 10 ms apart by pump.
    if (splitReplies && bytes.size() >= 2) {
        outQueue.append(bytes.left(bytes.size() / 2));
        outQueue.append(bytes.mid(bytes.size() / 2));
        pump();
    } else {
        send(bytes);
    }
}

void SimulatedBootloader::pump()
{
    // While the gap runs, the timer calls pump later. With the terminal closed, the chunks stay
    // queued.
    if (gapTimer.isActive() || outQueue.isEmpty() || !pty.isOpen())
        return;
    const QByteArray chunk = outQueue.takeFirst();
    if (!pty.send(chunk))
        qWarning("SimulatedBootloader: short write to the pseudo-terminal");
    // A gap before the next chunk lets the host read this one on its own.
    if (!outQueue.isEmpty())
        gapTimer.start();
}

void SimulatedBootloader::handleByte(char byte)
{
    if (receiving) {
        // Packets are assembled only from a 0x00 start byte on, so stray bytes between packets are
        // skipped.
        if (packet.isEmpty() && byte != 0x00)
            return; // not the start of a packet: skipped like line noise
        packet.append(byte);
        if (packet.size() == packetLength) {
            const QByteArray complete = packet;
            packet.clear();
            handlePacket(complete);
        }
        return;
    }
    // Every byte outside packet mode is counted, including bytes with no answer.
    ++commands[byte];
    switch (byte) {
    case 't':
        if (!readyReply.isEmpty())
            reply(readyReply);
        break;
    case 's':
        if (!serialReply.isEmpty())
            reply(serialReply);
        break;
    case 'u':
        receiving = true;
        reply("C");
        break;
    case 'r':
        // A reset is answered only after the final packet arrived and while answering resets is
        // on.
        if (finalReceived && answerReset) {
            resetSent = true;
            reply("Reset\r\n");
        }
        break;
    default:
        break;
    }
}

void SimulatedBootloader::handlePacket(const QByteArray& p)
{
    allPackets.append(p);
    const quint8 header = quint8(p.at(1));
    const quint8 block = quint8(p.at(2));
    const quint8 complement = quint8(p.at(3));
    const QByteArray data = p.mid(4, dataLength);
    const quint16 crc = quint16(quint8(p.at(132)) << 8 | quint8(p.at(133)));
    // Any malformed packet is answered with NAK; packet mode stays on, so the host may send it
    // again.
    if ((header != 0x01 && header != 0x04) || quint8(block + complement) != 0xFF
        || crc != crc16Xmodem(data)) {
        ++refused;
        reply(QByteArray(1, nak));
        return;
    }
    // The block number on the wire wraps at 8 bits, while expectedBlock does not: block 257 is
    // expected as 1.
    const quint8 expected = quint8(expectedBlock & 0xFF);
    // The final packet must carry the next block number; its data is not stored.
    if (header == 0x04) {
        if (block != expected) {
            ++outOfSequence;
            reply(QByteArray(2, cancel));
            receiving = false;
            return;
        }
        receiving = false;
        finalReceived = true;
        emit finalPacketReceived();
        if (confirmTransfer)
            reply("BootLoader waiting for command\r\n");
        return;
    }
    // A repeat of the last accepted block is answered again without storing its data twice, unless
    // a DropAck fault for that block is still pending.
    if (expectedBlock > 1 && block == quint8(expected - 1)) {
        // The host did not hear our answer and sent the block again.
        ++duplicates;
        if (!takeFault(expectedBlock - 1, DropAck))
            reply(QByteArray(1, ack));
        return;
    }
    // Any other number cancels the transfer with two CAN bytes and ends packet mode.
    if (block != expected) {
        ++outOfSequence;
        reply(QByteArray(2, cancel));
        receiving = false;
        return;
    }
    // A refused block is neither stored nor counted as accepted, so its retransmission carries the
    // same number and is checked again.
    if (takeFault(expectedBlock, RefuseBlock)) {
        ++refused;
        reply(QByteArray(1, nak));
        return;
    }
    received.append(data);
    // Post-increment: `accepted` is the number of the block just stored.
    const quint32 accepted = expectedBlock++;
    // The data is kept and the count moves on, but no answer goes out, so the host's resend
    // arrives as a duplicate.
    if (takeFault(accepted, DropAck))
        return;
    // Both ACK bytes go out in one reply, which is split in two when split replies are on.
    reply(takeFault(accepted, AckTwice) ? QByteArray(2, ack) : QByteArray(1, ack));
}

quint16 SimulatedBootloader::crc16Xmodem(const QByteArray& data)
{
    quint16 crc = 0;
    for (char c : data) {
        // Each byte enters at the top of the register and is shifted out most significant bit
        // first.
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}
