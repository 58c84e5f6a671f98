#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

// Asks a sensor's bootloader for its serial number on a short-lived connection of its own:
// drops what the port delivers within 200 ms, writes "s" and takes the answer that starts
// within 200 ms and continues in chunks at most 10 ms apart. Runs on the event loop, so the
// thread is never blocked; finished() is emitted once.
class BootloaderSerialQuery : public QObject
{
    Q_OBJECT
public:
    explicit BootloaderSerialQuery(const QString& portName, QObject* parent = nullptr);

    void start();
    // The port could not be opened (held by another opener, gone): no answer was asked for.
    bool openFailed() const { return notOpened; }
    // The answer's bytes as a big-endian number; 0 when empty or longer than 8 bytes.
    static quint64 serialFromAnswer(const QByteArray& answer);

signals:
    void finished(QString portName, quint64 serial);

private:
    void onReadyRead();
    void onTimeout();
    void finish(quint64 serial);

    enum class Phase { Draining, Answering, Done };
    // As the port list gives it; the serial port reports a shortened form.
    QString name;
    QSerialPort port;
    QTimer timer;
    Phase phase = Phase::Draining;
    QByteArray answer;
    bool notOpened = false;
};
