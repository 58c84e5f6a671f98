#pragma once

#include "Datalayer/MeasurementHandle.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class Kit;
class Measurement;
class MeasurementController;
class Processor;
class ProcessorJob;

// Starts processing runs on stored measurements: makes the processor of a processor id, wires
// it to the measurement controller, the notification hub and allProcessingsFinished, hands it the
// measurement and starts it on the global thread pool, on the caller's thread or in live mode.
// It also works off a queue of jobs one after the other and holds the table of processor versions.
//
// Lives on the main thread and is only called there. It owns the processors it starts: one is
// deleted once its run has ended, its pool tasks have returned and it is not live.
class ProcessorController : public QObject
{
    Q_OBJECT
public:
    enum ProcessingModes { sequential = 0, parallel = 1 };
    Q_ENUM(ProcessingModes)

    enum AvailabeProcessors {
        KDrimProcessor = 257,
        KVeskaProcessor = 1536,
        KDecaProcessor = 1792,
        KQuaternionProcessor = 2048,
        KQuaternionProcessorMahony = 2049,
        KQuaternionProcessorMadgwick = 2050,
        KCommonProcessor = 2304,
        KMagnetoCalibrationProcessor = 2305,
        KMagnetoCompensationProcessor = 2306,
        KMagnetoMagnitudeProcessor = 2307,
        KAccelerometerEarthReferenced = 2308,
        KMagnetometerEarthReferenced = 2309,
        KEarthReferencedAndCompensated = 2310,
        KCountTags = 2311,
        KDecaSpeed = 2312,
        KSprintsDetection = 2313,
        KGonioMetry = 2314,
        KStrideLength = 2320,
        KGyroCompensatedProcessor = 2330,
        KFootballProcessor = 2560,
        KFootball = 2561,
        KSpeedEst = 2562,
        KFootballUnify = 2563,
        KFootballPasses = 2564,
    };
    Q_ENUM(AvailabeProcessors)

    explicit ProcessorController(MeasurementController* measurementController);
    ~ProcessorController() override;

    // A new, reset processor for the id with "ProcessorId" set to the id in hex text; the caller
    // owns it. Null (logged) for ids without a processor.
    Processor* createProcessor(AvailabeProcessors id);
    // Sets up one run and starts it. The future is that of the pool task; it is finished at once
    // when nothing went to the pool (refused set-up, unknown id or measurement, inline or live).
    QFuture<void> processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode = false,
                                     bool forceProcess = false, QString kitString = QString());
    // A run of the kit is being processed (its own, or one of all kits of the measurement) or
    // waits for its turn.
    bool isKitRunQueued(quint64 measurementId, quint64 kitId) const;
    // The version a kit stores once processed; a newer one makes the kit due again.
    static double getProcessorVersion(int processorId);
    void Init();

public slots:
    // Measurement id in hex, processor id in decimal.
    void processMeasurementQml(QString measurementIdStr, QString processorIdStr, bool liveMode);
    void processMeasurementQml(Measurement* measurement, quint16 processorId, bool liveMode = false,
                               bool forceProcess = false, QString kitString = QString());
    // The automatic run of one kit: asks the gate every run asks; while a run over the
    // measurement goes or its data are in use it waits, and starts once they are let go.
    void processKit(quint64 measurementID, Kit* kit, int processorID);
    // The operator's run of one activity kit (a QML measurement object, the kit id in hex),
    // forced or only when due, through the same queue as the automatic runs: the kit is shown
    // processing at once, and its run waits for the run going over the measurement. Empty when
    // asked for, else why not in words for the window.
    QString requestKitRun(QObject* measurement, QString kitID, bool force);
    // Measurement id and device serial in hex, processor id in decimal.
    void addProcessingToQueueQml(QString measurementIdStr, QString deviceIdStr, QString processorIdStr,
                                 bool liveMode);
    // Starts the queued jobs one after the other: the next when the previous run is retired.
    void workQueue();
    // Stops every run over a stored measurement that goes (live runs go on) and drops the kit
    // runs that wait, their kits left due. Says which: "Processing stopped: " and the
    // measurements by name, with the kits in brackets where only kits of it were stopped;
    // empty when nothing went.
    QString abortProcessing();
    void stopLiveMode();
    void processingFinished(Processor* processor);

signals:
    void allProcessingsFinished();
    // A task of the run ended by an error (as out of memory); the run is ended as failed.
    void processingFailed(quint64 measurementId, QString reason);
    // The run ended, but left out data that are missing (a running kit's foot not uploaded); the
    // reason names them. The measurement id in hex, as the screens know it.
    void processingIncomplete(QString measurementId, QString reason);

protected:
    // The processor object of an id, not yet configured; null for ids without a processor class.
    virtual Processor* makeProcessor(AvailabeProcessors id);

private:
    // What the controller knows of a processor it owns.
    struct Run
    {
        // Until the processor goes: its pool tasks read and write the measurement.
        MeasurementHandle measurement;
        // Devices whose track data the run holds in place (none for a live run).
        QList<quint64> devicesInUse;
        int pendingTasks = 0;
        bool ended = false;
        bool failed = false;
        bool live = false;
        // The processor settled its results (kept when completed) and waits to say its end.
        bool settled = false;
        bool completed = false;
        // The processor said its end itself, before its data were let go.
        bool saidEnd = false;
        // An activity run: of this kit, or of all kits of the measurement (0).
        bool kitsRun = false;
        quint64 kitId = 0;
        quint64 measurementId = 0;
        QPointer<Kit> kit;
    };
    // A kit run that waits until no run goes over its measurement and the measurement's data
    // are free. The kit is found by its id when the run starts: the object the request came
    // with may be gone with the page by then.
    struct WaitingKitRun
    {
        quint64 measurementId = 0;
        quint64 kitId = 0;
        int processorId = 0;
        // Processed again even when processed (the operator's request).
        bool forced = false;
        // The object the request came with: taken only when the measurement knows no kit of
        // the id.
        QPointer<Kit> requested;
    };

    void adopt(Processor* processor, Measurement* measurement, bool live);
    // Sets up one run and starts it; *started is the processor when the run is still going. A
    // kit's run holds the sensors of `kit` when given, else those of the measurement's kit.
    QFuture<void> startRun(quint64 measurementId, quint16 processorId, bool liveMode, bool forceProcess,
                           const QString& kitString, Processor** started, Kit* kit = nullptr);
    // The processor's own word that its run ended (live runs: their stop).
    void processorSaidEnd(Processor* processor);
    void runSettled(Processor* processor, bool completed);
    // Puts the kit's run into the queue (a request already waiting takes the force) and starts
    // what may start.
    void queueKitRun(quint64 measurementId, quint64 kitId, int processorId, bool forced, Kit* requested);
    // The kit object of a waiting run: the measurement's own, else the requested one; null when
    // the measurement is gone.
    Kit* waitingKit(const WaitingKitRun& waiting) const;
    // Starts the waiting kit runs whose measurement is free, in the order they were asked for.
    void startWaitingKitRuns();
    // Drops the waiting kit runs (said in the log with the reason), leaving their kits due.
    void dropWaitingKitRuns(const QString& reason);
    static void leaveKitDue(Kit* kit);
    static void setKitProcessing(Kit* kit);
    // Keeps the devices' track data in place for the owned run until it is retired.
    void holdTrackData(Processor* processor, const QList<quint64>& devices);
    QFuture<void> runOnPool(Processor* processor, std::function<void()> work);
    void runEnded(Processor* processor);
    void runFailed(Processor* processor, const QString& reason);
    // A run that does not start: said once, as a failure, and the queue does not end as done.
    void refuseRun(quint64 measurementId, const QString& reason);
    // A run of this controller over the measurement (any object of its id) that is not retired.
    bool runGoingOver(Measurement* measurement) const;
    // Another session is chosen: every run still going ends as failed.
    void stopForSessionChange(const QString& reason);
    // An owned processor whose run has ended, has no pool task and is not live: lets go of its
    // data, then says its end, and deletes it (later). Then the queue and waiting kit runs go on.
    void retireIfDone(Processor* processor);

    ProcessingModes processingMode = parallel;
    MeasurementController* measurementController = nullptr;
    Processor* currentProcessor = nullptr;
    Measurement* currentMeasurement = nullptr;
    QMutex processMutex;
    QQueue<ProcessorJob*> processorJobs;

    QHash<Processor*, Run> processors;
    QList<WaitingKitRun> waitingKitRuns;
    // The queued job's run that is still going; the queue goes on once it is retired.
    Processor* queuedRun = nullptr;
    // A run failed since the queue began: its failure stays the last word, not "All processings done".
    bool queueRunFailed = false;
};
