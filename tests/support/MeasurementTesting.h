#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

class Measurement;

// Shared pieces of the measurement and track-list tests.
namespace MeasurementTesting {

// A running "TrackThread" registered with the factory for the life of the object, as the
// composition root sets it up.
class TrackThread
{
public:
    TrackThread();
    ~TrackThread();
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
};

// Copies a folder of tests/Datalayer/golden (all files below it) into `target`.
bool installTree(const QString& goldenFolder, const QString& target);
// Counts how often `signal` of `sender` arrives on the test's thread: at once when emitted
// there, queued when emitted on another thread, so the count is only touched on the test's
// thread.
class ArrivalCounter : public QObject
{
    Q_OBJECT
public:
    template <class Sender, class Signal>
    ArrivalCounter(Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this]() { ++m_count; });
    }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace MeasurementTesting
