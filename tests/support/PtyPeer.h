#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The far end of a pseudo-terminal: a raw byte peer standing in for a sensor's USB serial
// port. The code under test opens portName(); unplug() closes the far end like a pulled cable.
class PtyPeer : public QObject
{
    Q_OBJECT
public:
    explicit PtyPeer(QObject* parent = nullptr);
    ~PtyPeer() override;

    bool open();
    bool isOpen() const { return masterFd >= 0; }
    QString portName() const { return slavePath; }
    bool send(const QByteArray& bytes);
    // Everything the code under test has written so far.
    QByteArray received() const { return bytes; }
    void unplug();

signals:
    void bytesReceived(QByteArray chunk);

private:
    void readMaster();

    int masterFd = -1;
    int slaveFd = -1;
    QString slavePath;
    QSocketNotifier* notifier = nullptr;
    QByteArray bytes;
};
