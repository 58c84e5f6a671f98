#pragma once

#include "DSP/Processor.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

class QThread;

// A processor for tests: each run walks the devices to process, computes the acceleration
// magnitude of each (with progress for `kit` when given), and records every entry point that
// was called, with its thread. Hooks let a test act at those points.
class ProbeProcessor : public Processor
{
    Q_OBJECT
public:
    struct Call
    {
        QString what;
        QThread* thread = nullptr;
        Measurement* measurement = nullptr;
    };

    ProbeProcessor();
    ~ProbeProcessor() override;

    // Probe processors alive in the process.
    static int instances();

    QList<Call> calls() const;
    QStringList callNames() const;
    QList<quint64> processedDevices() const;
    QTimer* liveTimer() { return &liveProcessTimer; }
    QTimer* progressTimer() { return &progressReportTimer; }
    Measurement* measurement() const { return currentMeasurement; }
    void setKitCounters(qint16 total, qint16 remaining);

    Kit* kit = nullptr;
    // Whether a run ends through finishedProcessing (else it just returns).
    bool finishRuns = true;
    std::function<void(ProbeProcessor*)> onInit;
    std::function<void(ProbeProcessor*)> onStart;
    std::function<void(ProbeProcessor*, quint64 device)> onDevice;

public slots:
    void startProcessing() override;
    void initProcessing() override;
    void startProcessingAllKits(bool forceProcess) override;
    void startProcessKit(bool forceProcess, QString kit) override;

private:
    void record(const QString& what);

    mutable QMutex callsMutex;
    QList<Call> m_calls;
    QList<quint64> m_devices;
    static std::atomic<int> alive;
};
