#pragma once

#include "Datalayer/ResultSwitch.h"
#include "Datalayer/Track.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
#include <QVector3D>

#include <atomic>
#include <functional>

class Kit;
class Measurement;
class TrackList;

// Base of every processor: one processing run over one stored measurement. It keeps the
// measurement, the named run attributes, the abort flag, the semaphore that bounds how many kits
// are processed at once, the per-kit progress that is published every 250 ms, and the live mode,
// in which a timer reruns the processing. The track helpers every processor uses are members too
// (ProcessorTrackHelpers.cpp).
//
// A processor made by the processor controller lives on the main thread with its timers; its
// runs execute on pool threads (or on the main thread at each live tick). The progress lock
// guards the kit counters, the step table and the published map, since kit workers and the
// progress timer use them at the same time.
class Processor : public QObject
{
    Q_OBJECT
public:
    enum QuaternionAlgo { QUAT_MADGWICK = 0, QUAT_MAHONY = 1 };
    Q_ENUM(QuaternionAlgo)
    // What downSample writes for a window, and which source samples count in it.
    enum DownSampleMode { DownSampleSum = 0, DownSampleAvg = 1, DownSampleFixedDivision = 2 };
    enum SampleValidationModes { AllValid = 0, BiggerZero = 1 };
    // Where runningAverage writes each mean.
    enum RunningAverageOutputPosition { OutputAtFront = 0, OutputAtCenter = 1, OutputAtBack = 2 };

    // Every processor passes 4.
    explicit Processor(quint8 maxParallel = 4);
    ~Processor() override;

    void setInputMeasurement(Measurement* measurement);
    QVariant getAttribute(QString key) const;
    void setAttribute(QString key, QVariant value);

    // Logs the abort check; false once the run is to stop.
    bool checkDoProcess();
    bool isAborted() const { return abortProcessing; }

    // Progress key of a step: serial, track id and (when not 0) column, in lower-case hex.
    static QString devTrackID(quint64 device, Track::TrackIDs trackID, int vectorCol);
    void initProgress(Kit* kit, QString devTrackID);
    // Only keys registered with initProgress change; nothing for a null kit.
    void setProgress(Kit* kit, QString devTrackID, quint8 progress);

    Q_INVOKABLE void setLiveMode(bool live);
    bool getLiveMode() const { return liveMode; }
    void startLiveTimer();
    void stopLiveTimer();

    // End of a whole run, called by a subclass: the results are settled (kept when the run
    // completed), then the end is said (announceEnd), or, for a run whose owner lets go of its
    // data first, resultsSettled tells the owner, which says the end once it has.
    void finishedProcessing();
    // The processor controller sets this for the runs it owns; live ticks say their end at once.
    void setEndAnnouncedByOwner(bool byOwner) { endByOwner = byOwner; }
    // Says that the run ended: what its end stands for is written first (kits processed when it
    // completed, due again when not), then signalProcessingComplete, AllProcessingsDone and
    // the final progress text.
    void announceEnd(bool completed);
    // The results of the run (made by freshTrack) take the place of the earlier ones when
    // `keep`, else they go and the earlier ones stay listed as they were. False when they
    // could not all be put in place (a failure of the run, said once). Each result once.
    bool settleResults(bool keep);
    // A processor that runs as a step of this one: it stops when this run stops, and its
    // results are this run's, settled with them. Until the step is dropped again.
    void addStep(Processor* step);
    void dropStep(Processor* step);
    // Storable::failedSaves of the current measurement's records and of records of none (kits).
    quint64 failedSaveCount() const;
    // When saves of those records failed after the count was `before` (by default: when the
    // measurement was handed over), the work did not store all it made: says so, once per run,
    // and gives true; false, and nothing said, when none failed.
    bool reportFailedSaves(quint64 before);
    bool reportFailedSaves() { return reportFailedSaves(failedSavesBefore); }

    // --- Track helpers: all work on the current measurement ---
    // Ids are looked up in list order; the first missing one ends the lookup with *ok false.
    QMap<quint64, Track*> checkInputTracks(quint64 deviceSerial, QList<quint64> ids, QString processorName,
                                           bool* ok);
    // A fresh, empty track for each id, replacing the device's track of that id.
    QMap<quint64, Track*> addOutputTracks(quint64 deviceSerial, QList<quint64> ids, QString processorName,
                                          bool* ok);
    void requestSourceData(quint64 deviceSerial, QList<quint64> ids, quint32 first, quint32 last);
    void releaseSourceData(quint64 deviceSerial, QList<quint64> ids, quint32 first, quint32 last);
    void requestData(QList<Track*> tracks, quint32 first, quint32 last);
    void releaseData(QList<Track*> tracks, quint32 first, quint32 last);
    // The saves of results store nothing once the run is stopped (a stopped run's results stay
    // unsaved in memory, and its later steps are skipped).
    void saveAndReleaseResultData(QMap<quint64, Track*> tracks);
    bool saveResult(Track* track);
    void clearResultData(QMap<quint64, Track*> tracks);
    void releaseTrack(quint64 deviceSerial, Track::TrackIDs id);
    void saveTrack(quint64 deviceSerial, Track::TrackIDs id);
    void saveAndReleaseTrack(quint64 deviceSerial, Track::TrackIDs id);
    QPair<quint32, quint32> getMinMaxSample(QList<Track*> tracks);
    // Sorted, without duplicates.
    QList<quint32> uniteSampleNumbers(QList<Track*> tracks, quint32 min, quint32 max);
    void CopyTrack(quint64 deviceSource, Track::TrackIDs sourceId, quint64 deviceDest, Track::TrackIDs destId);
    // Sample numbers of the result are the time track's values, paired by position in each chunk.
    void mergeDataAndTimeTrack(quint64 deviceSource, Track::TrackIDs dataId, Track::TrackIDs timeId,
                               quint64 deviceDest, Track::TrackIDs destId);
    // Sums by sample number within the chunk ranges of the first track found.
    void SumTracks(quint64 deviceSource, QList<Track::TrackIDs> ids, quint64 deviceDest, Track::TrackIDs destId);
    // Mean of the samples in [from, to]; 0 (count untouched) when there are none.
    double calcAverage(Track* track, quint32 from, quint32 to, int* numberOfSamples);
    // Magnitude of three scalar tracks at the sample numbers where all three have a sample.
    bool calcVecMagFast(quint64 deviceSerial, Track::TrackIDs x, Track::TrackIDs y, Track::TrackIDs z,
                        Track::TrackIDs dest, Kit* kit);
    bool calcVecMagMagnetometer(quint64 deviceSerial, Kit* kit);
    // Lets go of the samples of the track's chunks that end at or before the sample number, where
    // nobody uses them and they are saved (they come back from their files on demand), so a
    // run over a long recording keeps only the chunks it works on in memory.
    void releaseChunksUpTo(Track* track, quint32 sampleNumber);

    // --- Resampling and smoothing ---
    // Reduces the source samples between consecutive destination sample numbers (ascending) to
    // one value each, written at the destination number (a vector destination: one column).
    // An existing destination track keeps its other samples.
    void downSample(Kit* kit, quint64 deviceSerial, QList<quint32>* sampleNumbersDest, Track::TrackIDs destTrackID,
                    Track::TrackIDs sourceTrackID, DownSampleMode mode, SampleValidationModes sampleValidationMode,
                    quint8 destVectorIndex, double fixedDivisor, quint8 sourceVectorIndex, bool releaseDestTrack);
    // Trailing mean of the newest windowLen samples into a fresh destination track, written at
    // the position outputOption picks; a step of more than maxGapBetweenSamples starts anew.
    // fs is the expected step between source sample numbers.
    bool runningAverage(quint64 deviceSerial, Track::TrackIDs sourceTrackID, Track::TrackIDs destTrackID,
                        quint32 maxGapBetweenSamples, qint32 windowLen, RunningAverageOutputPosition outputOption,
                        quint32 fs);
    // Median over the samples within windowSize / 2 sample numbers of each source sample.
    void median(quint64 deviceSerial, Track::TrackIDs sourceTrackID, Track::TrackIDs destTrackID,
                quint32 windowSize);
    // Median of each run of windowSize values, at the sample number of the run's middle.
    static QPair<QList<quint32>, QList<double>> median(QList<double> in, QList<quint32> sampleNumbers,
                                                       quint16 windowSize);
    // Trailing mean over up to windowSize values (growing at the start), at the sample number
    // of the window's middle.
    static QPair<QList<quint32>, QList<double>> movingAverage(QList<double> in, QList<quint32> sampleNumbers,
                                                              quint16 windowSize);

    // --- Earth reference (the kit is not used) ---
    bool calcAccEarthReference(quint64 deviceSerial, Kit* kit);
    bool calcMagEarthReference(quint64 deviceSerial, Kit* kit);
    bool calcMagEarthAngle(quint64 deviceSerial, Kit* kit);
    bool calcRunningSpeedEstimation(quint64 deviceSerial, Kit* kit);

public slots:
    virtual void startProcessing();
    virtual void initProcessing();
    virtual void stopProcessing();
    virtual QString SetupIdentifier();
    virtual QString AppIdentifier();
    virtual void setAttributes(QVariantMap attributes);
    virtual void reset();
    virtual void startProcessingAllKits(bool forceProcess);
    // The kit id in hexadecimal text.
    virtual void startProcessKit(bool forceProcess, QString kit);
    virtual bool calcVecMagAcc(quint64 DeviceSerial, Kit* kit);
    // The "deviceSerial" attribute's device, or all devices of the measurement (0); never 0 or 0x123.
    virtual QList<quint64> getDevicesToProcess();

    void updateProgress();
    void releaseAllData(Processor* processor);
    void startGuiUpdate();
    void stopGuiUpdate();
    void timedProcessing();

signals:
    void OutputMeasurementCreated(Measurement* measurement);
    void AllProcessingsDone(Processor* processor);
    // The run's results are settled, kept when `completed`; its end is not said yet.
    void resultsSettled(Processor* processor, bool completed);
    void ProcessingFailed(Processor* processor);
    void processingStarted();
    void newProcessingState(int kitsProcessed, int kitsTotal, QMap<QString, QString> currentlyProcessedKits);
    // A pool task of the run ended by an error that it did not handle.
    void processingTaskFailed(Processor* processor, QString reason);

protected:
    using StepList = QList<QPair<QString, quint8>>;

    // What the end of a run stands for, written before the end is said (announceEnd's thread).
    virtual void writeRunOutcome(bool completed);

    // The device's track of that id, or null; never creates one.
    Track* deviceTrack(quint64 deviceSerial, quint64 id);
    // A new empty track of the id in the device's list; the previous track of that id and its
    // stored chunks are gone. Null without a measurement or for serial 0.
    Track* freshTrack(quint64 deviceSerial, quint64 id);
    // Emits the current counters and map, read under the progress lock.
    void publishProcessingState();
    // The kits of the run counted down, under the progress lock; none once the run is stopped.
    int kitsProcessed() const;

    QSemaphore processingSemaphore;
    std::atomic<bool> abortProcessing{false};
    // Children of the processor, so they follow it to another thread.
    QTimer liveProcessTimer{this};
    QVariantMap Attributes;
    std::atomic<bool> liveMode{false};
    Measurement* currentMeasurement = nullptr;
    const quint32 processingChunkSize = 100000;
    // The steps of each kit in progress by kit id, with the name it is shown by: the timer
    // that publishes them keeps no pointer to a kit.
    struct KitProgress
    {
        QString name;
        StepList steps;
    };
    QMap<quint64, KitProgress> processingStats;
    QMap<QString, QString> currentlyProcessedKits;
    qint16 kitsToProcessRemaining = 0;
    qint16 kitsToProcessTotal = 0;
    bool processAll = false;
    QTimer progressReportTimer{this};
    QMutex reportProgressMutex;
    QMutex processingMutex;

    // Work on one chunk's range [first, last] with the input and output tracks by id.
    using ChunkStep = std::function<void(const QMap<quint64, Track*>& inputs, const QMap<quint64, Track*>& outputs,
                                         quint32 first, quint32 last)>;
    // The per-device step frame: fresh outputs, the input check (its result is returned), then
    // perChunk for each chunk of the first input with that range requested on every input, and
    // the outputs saved and released.
    bool runDeviceStep(quint64 deviceSerial, const QList<quint64>& inputIds, const QList<quint64>& outputIds,
                       const QString& outputCheckName, const QString& inputCheckName, bool clearOutputs,
                       const ChunkStep& perChunk);

private:
    using SensorAxes = std::function<QVector3D(double x, double y, double z)>;
    // Rotates three sensor-frame inputs (axes reordered by sensorAxes) with the quaternion track
    // given as the fourth input, at every sample of the first input.
    bool rotateIntoEarthFrame(quint64 deviceSerial, const QList<quint64>& inputIds, const QList<quint64>& outputIds,
                              const QString& outputCheckName, const QString& inputCheckName,
                              const SensorAxes& sensorAxes);
    // A result of the run and the track it replaces in the device's list (null: none).
    struct StagedResult
    {
        TrackList* list = nullptr;
        Track* result = nullptr;
        Track* earlier = nullptr;
    };
    // The data folder the run's results are written to until they are settled (held from the
    // scans until then).
    QString stagingDataPath();
    // The moves that put the listed results and their lists in place; the lists as they are to
    // be are written into the staging folder. False when anything of it is missing (a track file,
    // or a chunk file its track names).
    bool planSwitch(const QList<StagedResult>& results, const QString& folder, QList<ResultSwitch::Move>* moves);
    QMutex stagingMutex;
    QList<StagedResult> staged;
    QString stagingFolder;
    // The lists results are staged in, held in their measurement until the run settles: an
    // unload meanwhile (its page left) would free the staged tracks. Sensors' lists are held by
    // the run anyway; a kit's results have a list of their own.
    QSet<quint64> heldResultLists;
    Measurement* heldResultsIn = nullptr;
    // The run this processor is a step of (its results are staged there), and its own steps.
    Processor* stepOf = nullptr;
    QList<Processor*> steps;
    // failedSaveCount() when the measurement was handed over.
    std::atomic<quint64> failedSavesBefore{0};
    std::atomic_bool failedSavesReported{false};
    std::atomic_bool endByOwner{false};
};
