/*
 * Drives one serial query through three phases using a single-shot timer and readyRead. In
 * Draining, input is discarded until the first long timeout, which writes the question and
 * switches to Answering. Answer chunks are then collected, each one rearming the short gap timer,
 * and the next timeout converts them through serialFromAnswer. finish is the single exit: it moves
 * to Done, closes the port and emits finished, and later calls do nothing.
 */
#include "BootloaderSerialQuery.h"

#include <QDebug>

namespace {
constexpr int waitMs = 200;
constexpr int chunkGapMs = 10;
} // namespace

BootloaderSerialQuery::BootloaderSerialQuery(const QString& portName, QObject* parent)
    : QObject(parent), name(portName), port(portName)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &BootloaderSerialQuery::onTimeout);
    connect(&port, &QSerialPort::readyRead, this, &BootloaderSerialQuery::onReadyRead);
}

void BootloaderSerialQuery::start()
{
    // notOpened is set before the deferred finish, so openFailed already reads true when finished
    // arrives.
    if (!port.open(QIODevice::ReadWrite)) {
        qDebug() << "Could not open bootloader port" << name << port.errorString();
        notOpened = true;
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, this, [this] { finish(0); });
        return;
    }
    timer.start(waitMs);
}

void BootloaderSerialQuery::onReadyRead()
{
    // Reads everything even when it is dropped, so draining actually empties the port's buffer.
    const QByteArray bytes = port.readAll();
    if (phase != Phase::Answering)
        return; // whatever the bootloader said before the question
    answer += bytes;
    timer.start(chunkGapMs);
}

void BootloaderSerialQuery::onTimeout()
{
    if (phase == Phase::Draining) {
        phase = Phase::Answering;
        port.write("s");
        timer.start(waitMs);
        return;
    }
    if (!answer.isEmpty())
        qDebug().noquote() << "Found Serial Number from Bootloader: " + QString::fromLatin1(answer.toHex());
    finish(serialFromAnswer(answer));
}

quint64 BootloaderSerialQuery::serialFromAnswer(const QByteArray& answer)
{
    bool ok = false;
    // Bytes 01 02 give the text "0102" and so 258. An empty answer, or one longer than eight
    // bytes, fails the parse and gives 0.
    const quint64 serial = QString::fromLatin1(answer.toHex()).toULongLong(&ok, 16);
    return ok ? serial : 0;
}

void BootloaderSerialQuery::finish(quint64 serial)
{
    // Guards against a second emit, for instance a deferred open failure arriving after another
    // finish.
    if (phase == Phase::Done)
        return;
    phase = Phase::Done;
    timer.stop();
    port.close();
    emit finished(name, serial);
}
