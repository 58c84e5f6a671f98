/*
 * Counts live instances in a process-wide atomic. Each entry point is recorded with its thread and
 * current measurement under callsMutex, so tests on other threads read a consistent copy. Only
 * startProcessing does work: it walks the devices to process, computes the acceleration magnitude
 * of each, and records each device handled.
 */
#include "ProbeProcessor.h"

#include <QMutexLocker>
#include <QThread>

std::atomic<int> ProbeProcessor::alive{0};

ProbeProcessor::ProbeProcessor()
{
    ++alive;
}

ProbeProcessor::~ProbeProcessor()
{
    --alive;
}

int ProbeProcessor::instances()
{
    return alive;
}

void ProbeProcessor::record(const QString& what)
{
    QMutexLocker lock(&callsMutex);
    m_calls << Call{what, QThread::currentThread(), currentMeasurement};
}

QList<ProbeProcessor::Call> ProbeProcessor::calls() const
{
    QMutexLocker lock(&callsMutex);
    return m_calls;
}

QStringList ProbeProcessor::callNames() const
{
    QStringList names;
    // calls() returns a copy taken under the lock, so this loop runs without holding it.
    for (const Call& call : calls())
        names << call.what;
    return names;
}

QList<quint64> ProbeProcessor::processedDevices() const
{
    QMutexLocker lock(&callsMutex);
    return m_devices;
}

void ProbeProcessor::setKitCounters(qint16 total, qint16 remaining)
{
    QMutexLocker lock(&reportProgressMutex);
    kitsToProcessTotal = total;
    kitsToProcessRemaining = remaining;
}

void ProbeProcessor::initProcessing()
{
    record(QStringLiteral("init"));
    if (onInit)
        onInit(this);
}

void ProbeProcessor::startProcessing()
{
    record(QStringLiteral("start"));
    if (onStart)
        onStart(this);
    const QList<quint64> devices = getDevicesToProcess();
    // Progress is set up for every device before the first computation, and only when a kit is
    // set.
    if (kit) {
        for (quint64 device : devices)
            initProgress(kit, devTrackID(device, Track::DSP_VEC_MAG_ACC, 0));
    }
    emit processingStarted();
    for (quint64 device : devices) {
        // checkDoProcess is asked before each device, so a stopped run leaves later devices out of
        // processedDevices.
        if (!checkDoProcess())
            break;
        if (onDevice)
            onDevice(this, device);
        calcVecMagAcc(device, kit);
        // The lock covers only the append, so the hooks and the computation run unlocked.
        QMutexLocker lock(&callsMutex);
        m_devices << device;
    }
    // With finishRuns false the run just returns, and finishedProcessing is never called.
    if (finishRuns)
        finishedProcessing();
}

void ProbeProcessor::startProcessingAllKits(bool forceProcess)
{
    record(QStringLiteral("allKits ") + (forceProcess ? "forced" : "unforced"));
    if (onStart)
        onStart(this);
}

void ProbeProcessor::startProcessKit(bool forceProcess, QString kit)
{
    record(QStringLiteral("kit ") + kit + (forceProcess ? " forced" : " unforced"));
    if (onStart)
        onStart(this);
}
