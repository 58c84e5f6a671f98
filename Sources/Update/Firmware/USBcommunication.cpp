/*
 * Flashes one firmware image onto a sensor's bootloader over one serial port and reports the
 * outcome once. At scale 1 the session sends "t" each second until the bootloader answers "ready",
 * then replies "u" and waits for "C". It then sends the image in numbered packets, each awaiting
 * an ACK; a NAK, another "C" or a one-second silence causes a resend. After the data comes a
 * padding-only final packet; the session waits for the transfer-done line and then sends "r" every
 * 500 ms until "Reset" arrives. processAnswer splits incoming bytes into the bootloader's fixed
 * answers, and every ending goes through finish.
 */
#include "USBcommunication.h"

#include <QDebug>
#include <QMetaEnum>
#include <QUrl>

namespace {
// Answers of the bootloader. None is a prefix of another, so a partial answer at the front of
// the input buffer is unambiguous.
enum Token { TokenTransferDone, TokenReset, TokenReady, TokenSendPacket, TokenAck, TokenNak,
             TokenCount };
const QByteArray& tokenBytes(int token)
{
    static const QByteArray bytes[TokenCount] = {
        QByteArrayLiteral("BootLoader waiting for command\r\n"),
        QByteArrayLiteral("Reset\r\n"),
        QByteArrayLiteral("ready"),
        QByteArrayLiteral("C"),
        QByteArray(1, char(0x06)),
        QByteArray(1, char(0x15)),
    };
    return bytes[token];
}

constexpr int ackTimeoutMs = 1000;
constexpr int readyPollMs = 1000;
constexpr int rebootPollMs = 500;
} // namespace

// Read only when a session's constructor sets its intervals.
double USBcommunication::timeScale = 1.0;

void USBcommunication::setTimeScaleForTests(double factor)
{
    timeScale = factor;
}

int USBcommunication::scaled(int ms)
{
    return qMax(1, int(ms * timeScale));
}

USBcommunication::USBcommunication(QString portName, QString FirmwareFilename)
    : portName(portName)
{
    // Accepts a file URL as well as a path, since a manual choice is passed on as it was given.
    if (FirmwareFilename.contains(QLatin1String("file://")))
        FirmwareFilename = QUrl(FirmwareFilename).toLocalFile();
    InputFile.setFileName(FirmwareFilename);
    if (!InputFile.open(QIODevice::ReadOnly)) {
        qDebug() << "Firmware file not found.";
        // Constructor failures are reported from the event loop, after the creator has had the
        // chance to connect the result signals.
        failLater(QStringLiteral("no firmware image"));
        return;
    }
    CryptedFirmware = InputFile.readAll();
    InputFile.close();
    if (CryptedFirmware.isEmpty()) {
        qDebug() << "Firmware file invalid.";
        failLater(QStringLiteral("empty firmware image"));
        return;
    }

    ackTimeOut.setInterval(scaled(ackTimeoutMs));
    downloadInitTimer.setInterval(scaled(readyPollMs));
    rebootTimeOut.setInterval(scaled(rebootPollMs));
    connect(&ackTimeOut, &QTimer::timeout, this, &USBcommunication::ackTimeout);
    connect(&downloadInitTimer, &QTimer::timeout, this, &USBcommunication::checkForDeviceReady);
    connect(&rebootTimeOut, &QTimer::timeout, this, &USBcommunication::rebootTimeout);
    isLastPacket = false;
    transferDone = false;
    packetNumber = 1;
    // The port is opened at the end of construction, so a session starts working as soon as it
    // exists.
    StartUpdate(portName);
}

USBcommunication::~USBcommunication()
{
    // Ending by destruction is not reported: the owner is tearing the session down.
    phase = Phase::Finished;
    // Because the phase is already Finished, disconnected only closes the port.
    disconnected();
    delete serPort;
    qDebug().noquote() << "destroy usb update communication for " + portName;
}

void USBcommunication::StartUpdate(QString portName)
{
    qDebug().noquote() << " Starting update for device on port: " + portName;
    serPort = new QSerialPort(portName, this);
    connect(serPort, &QSerialPort::readyRead, this, &USBcommunication::readFromUSB);
    connect(serPort, &QSerialPort::errorOccurred, this, &USBcommunication::portError);
    if (!serPort->open(QIODevice::ReadWrite)) {
        failLater(QStringLiteral("cannot open the port: ") + serPort->errorString());
        return;
    }
    phase = Phase::WaitingForReady;
    // The first "t" goes out after one poll interval, not at once.
    downloadInitTimer.start();
}

void USBcommunication::readFromUSB()
{
    processAnswer(serPort->readAll());
}

void USBcommunication::processAnswer(QByteArray Answer)
{
    rxBuffer += Answer;
    // Example: a buffer holding "rea" is a partial "ready" and waits for more bytes. "xready"
    // loses the "x", which begins no answer, and then matches "ready". Tokens are tried in enum
    // order, and the loop stops at the first match or once the session has finished.
    while (!rxBuffer.isEmpty() && phase != Phase::Finished) {
        bool partial = false;
        int matched = -1;
        for (int token = 0; token < TokenCount && matched < 0; ++token) {
            const QByteArray& bytes = tokenBytes(token);
            if (rxBuffer.startsWith(bytes))
                matched = token;
            else if (bytes.startsWith(rxBuffer))
                partial = true;
        }
        if (matched >= 0) {
            rxBuffer.remove(0, tokenBytes(matched).size());
            handleToken(matched);
        } else if (partial) {
            return; // the rest of this answer comes with a later read
        } else {
            rxBuffer.remove(0, 1); // cannot begin any answer
        }
    }
}

void USBcommunication::handleToken(int token)
{
    if (phase == Phase::FinalPacketSent) {
        // Only the confirmation counts now; a late ACK or NAK must not resend anything.
        if (token == TokenTransferDone) {
            qDebug() << "Transfer done.";
            transferDone = false;
            ackTimeOut.stop();
            phase = Phase::Resetting;
            // Reset requests start now; the first "r" goes out after one interval.
            rebootTimeOut.start(scaled(rebootPollMs));
        }
        return;
    }
    switch (token) {
    case TokenReady:
        // A "ready" in any other phase is ignored, so repeated poll answers do nothing.
        if (phase == Phase::WaitingForReady) {
            downloadInitTimer.stop();
            phase = Phase::WaitingForC;
            repeats = 0;
            if (writeToPort(QByteArrayLiteral("u")))
                ackTimeOut.start(scaled(ackTimeoutMs)); // watchdog for the "C"
        }
        break;
    case TokenReset:
        if (phase == Phase::Resetting) {
            rebootTimeOut.stop();
            finish(true);
        } else if (phase == Phase::WaitingForC || phase == Phase::Transferring) {
            finish(false, QStringLiteral("the device reset before the transfer was complete"));
        }
        break;
    case TokenSendPacket:
        if (phase == Phase::WaitingForC) {
            ackTimeOut.stop();
            phase = Phase::Transferring;
            repeats = 0;
            SendPacket();
        } else if (phase == Phase::Transferring) {
            repeatPacket();
        }
        break;
    case TokenAck:
        if (phase == Phase::Transferring) {
            ackTimeOut.stop();
            repeats = 0;
            // The block number advances only on an ACK. After the ACK of the block flagged last,
            // the padding-only final packet follows.
            ++packetNumber;
            if (isLastPacket)
                SendLastPacket();
            else
                SendPacket();
        } else {
            qDebug().noquote() << "Ignoring answer without an outstanding packet:"
                               << decodeAnwser(tokenBytes(token));
        }
        break;
    case TokenNak:
        if (phase == Phase::Transferring) {
            qDebug() << "Repeat packet: " << packetNumber;
            repeatPacket();
        }
        break;
    default:
        break;
    }
}

void USBcommunication::SendPacket()
{
    const qint64 size = CryptedFirmware.size();
    const qint64 start = qint64(packetNumber - 1) * packetDataSize;
    // Example with an image of 2.5 blocks: packet 1 reports 0.4, packet 2 reports 0.8, and packet
    // 3 reports 1.0 and is flagged last because its start plus one block reaches the size.
    // Progress is emitted before the packet is written.
    emit progress(portName, qMin(1.0, double(packetDataSize) * packetNumber / size));
    if (start + packetDataSize >= size)
        isLastPacket = true;
    // Only the low byte of the counter goes into the packet, so block 256 is numbered 0. mid
    // returns a short final block, which composeXModemPacket pads.
    Packet = composeXModemPacket(packetNumber & 0xFF,
                                 CryptedFirmware.mid(int(start), packetDataSize), false, false);
    if (!writePacket())
        return;
    ackTimeOut.start(scaled(ackTimeoutMs));
}

void USBcommunication::SendLastPacket()
{
    // The final packet carries no image data, only padding, and its number is one above the last
    // data block.
    Packet = composeXModemPacket(packetNumber & 0xFF, QByteArray(packetDataSize, paddingByte),
                                 true, false);
    if (!writePacket())
        return;
    transferDone = true;
    phase = Phase::FinalPacketSent;
    repeats = 0;
    qDebug() << "Sent last packet. " << packetNumber;
    // Never repeated; the timer only bounds the wait for the confirmation.
    ackTimeOut.start(scaled(ackTimeoutMs));
}

void USBcommunication::repeatPacket()
{
    // Every ACK resets repeats, so the limit applies per block. A repeat rebuilds the packet from
    // packetNumber and so resends the same block.
    if (++repeats > maxPacketRepeats) {
        finish(false, QStringLiteral("block %1 was not accepted after %2 repeats")
                          .arg(packetNumber).arg(maxPacketRepeats));
        return;
    }
    SendPacket();
}

bool USBcommunication::writePacket()
{
    // Whatever arrived before this packet goes out cannot answer it (a repeated or late ACK).
    discardPendingInput();
    return writeToPort(Packet);
}

void USBcommunication::discardPendingInput()
{
    rxBuffer.clear();
    if (serPort && serPort->isOpen())
        serPort->readAll();
}

bool USBcommunication::writeToPort(const QByteArray& bytes)
{
    // A short write counts as failure. Since failure finishes the session, callers stop when this
    // returns false.
    if (!serPort || !serPort->isOpen() || serPort->write(bytes) != bytes.size()) {
        finish(false, QStringLiteral("writing to the port failed"));
        return false;
    }
    return true;
}

void USBcommunication::checkForDeviceReady()
{
    // Each tick sends another "t"; after maxReadyPolls unanswered ticks the session fails.
    if (++readyPolls > maxReadyPolls) {
        finish(false, QStringLiteral("the bootloader never reported ready"));
        return;
    }
    writeToPort(QByteArrayLiteral("t"));
}

void USBcommunication::ackTimeout()
{
    // ackTimeOut repeats every interval. During the transfer each expiry resends the block; while
    // waiting for the first "C" or for the final confirmation, it only counts toward
    // maxPacketRepeats and nothing is resent.
    if (phase == Phase::Transferring) {
        qDebug() << "timeout waiting for ack from device, send packet again.";
        repeatPacket();
    } else if (++repeats > maxPacketRepeats) {
        finish(false, phase == Phase::WaitingForC
                          ? QStringLiteral("the bootloader never asked for the first block")
                          : QStringLiteral("the bootloader never confirmed the final packet"));
    }
}

void USBcommunication::rebootTimeout()
{
    // Sends "r" on each tick until "Reset" arrives or maxResetRequests ticks have passed.
    if (++resetRequests > maxResetRequests) {
        finish(false, QStringLiteral("the device never confirmed the reset"));
        return;
    }
    qDebug() << "Reboot timer: Reboot device";
    writeToPort(QByteArrayLiteral("r"));
}

void USBcommunication::portError(QSerialPort::SerialPortError error)
{
    // Only ResourceError, which Qt raises when the device becomes unavailable, is treated as a
    // lost port; other errors are left to the timeouts.
    if (error != QSerialPort::ResourceError)
        return;
    qDebug().noquote().nospace()
        << " Error happend on USB-communication when updating " + portName + " : "
        << QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
    disconnected();
}

void USBcommunication::disconnected()
{
    rebootTimeOut.stop();
    // Losing the port is reported as a failure unless the session has already ended or is Inert.
    if (phase == Phase::Finished || phase == Phase::Inert)
        closePort();
    else
        finish(false, QStringLiteral("the port went away"));
}

void USBcommunication::closePort()
{
    if (!serPort || !serPort->isOpen())
        return;
    qDebug().noquote() << "Close USB Port " + serPort->portName();
    // Signals are blocked first, so nothing the closing port emits reaches this session's slots.
    serPort->blockSignals(true);
    serPort->close();
}

void USBcommunication::finish(bool success, const QString& reason)
{
    // Runs at most once per session: the first outcome wins, and later calls return here.
    if (phase == Phase::Finished)
        return;
    phase = Phase::Finished;
    ackTimeOut.stop();
    downloadInitTimer.stop();
    rebootTimeOut.stop();
    if (!success)
        qDebug().noquote() << "Update failed on port " + portName + ": " + reason;
    closePort();
    if (success)
        emit UpgradeDoneSuccessful(portName);
    else
        emit UpgradeDoneFailed(portName);
    // UpgradeDone follows either result, after the specific signal.
    emit UpgradeDone(portName);
}

void USBcommunication::failLater(const QString& reason)
{
    QTimer::singleShot(0, this, [this, reason] { finish(false, reason); });
}

QByteArray USBcommunication::composeXModemPacket(unsigned char packetNumber, QByteArray packetData,
                                                 bool LastPacket, bool Abort)
{
    // Oversized data yields an empty packet instead of a truncated one.
    if (packetData.size() > packetDataSize) {
        qDebug() << "Data Packet for composeXModemPacket too big.";
        return QByteArray();
    }
    QByteArray packet;
    packet.reserve(packetSize);
    packet.append(char(0x00));
    // The header byte follows the flags, with Abort taking precedence over LastPacket. The number
    // is followed by its complement: 3 is followed by 0xFC.
    packet.append(char(Abort ? 0x18 : LastPacket ? 0x04 : 0x01));
    packet.append(char(packetNumber));
    packet.append(char(0xFF - packetNumber));
    packet.append(packetData);
    packet.append(packetDataSize - packetData.size(), paddingByte);
    // The CRC covers only the padded data block after the four lead bytes, and it is appended high
    // byte first.
    auto* data = reinterpret_cast<unsigned char*>(packet.data()) + 4;
    const quint16 crc = CRC_calc(data, data + packetDataSize);
    packet.append(char(crc >> 8));
    packet.append(char(crc & 0xFF));
    return packet;
}

quint16 USBcommunication::CRC_calc(unsigned char* start, unsigned char* end)
{
    // A byte-wise CRC over [start, end) that starts from 0 and uses no table. Each step swaps the
    // register's bytes, folds in the data byte and applies three shift-and-xor steps.
    quint16 crc = 0;
    for (unsigned char* p = start; p < end; ++p) {
        crc = quint16((crc >> 8) | (crc << 8));
        crc ^= *p;
        crc ^= quint16((crc & 0xFF) >> 4);
        crc ^= quint16(crc << 12);
        crc ^= quint16((crc & 0xFF) << 5);
    }
    return crc;
}

QString USBcommunication::decodeAnwser(QByteArray Answer)
{
    // Looks only at the first byte. An empty answer maps to -1 and so to the unknown text.
    switch (Answer.isEmpty() ? -1 : quint8(Answer.at(0))) {
    case 0x06:
        return QStringLiteral("acknowledged");
    case 0x15:
        return QStringLiteral("not acknowledged");
    case 0x18:
        return QStringLiteral("cancelled");
    case 0x43:
        return QStringLiteral("next packet");
    default:
        return QStringLiteral(" unknown anser code ");
    }
}
