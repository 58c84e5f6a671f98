#pragma once

#include "DSP/KernelProcessor.h"
#include "Datalayer/Track.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QPair>
#include <QString>
#include <QWaitCondition>

#include <array>
#include <functional>

class Kit;
class Track;
class TrackList;
class VeskaKit;

// The processor of the activity edition (id 1536): turns the recordings of each activity kit
// of a measurement into counts, steps, heart-rate, altitude, speed and class tracks, all in the
// hip sensor's track list (the backpack keeps its own intermediate tracks).
//
// Each kit runs as its own task on the global thread pool; the semaphore lets at most four run
// their pipeline at once. A kit task holds the lock of the sensor track list it works on. The
// kit counters and the progress table are shared by all kit tasks and change under the progress
// lock; exactly one task (the one that counts the last kit down) ends the run. Kit attributes are
// read and written through the kit's own lock; the kit state, the processed mark and the
// measurement's save go to their objects' threads as queued calls. The destructor waits for the
// kit tasks this processor started.
//
// Sample numbers count 64 Hz samples: 128 are 2 s, 3840 are one minute.
class VeskaProcessor : public KernelProcessor
{
    Q_OBJECT
public:
    // Activity classes of the 2-s and 60-s classifications.
    enum VESKAclasses {
        VESKA_cl_Inactivity = 0,
        VESKA_cl_LowActivity = 1,
        VESKA_cl_Walking = 2,
        VESKA_cl_MarchWithBackPack = 3,
        VESKA_cl_MaterialHandling = 4,
        VESKA_cl_ModerateActivity = 5,
        VESKA_cl_Running = 6,
        VESKA_cl_Sport = 7,
        VESKA_cl_IntenseActivity = 8,
    };
    Q_ENUM(VESKAclasses)

    // Inclusive ranges of sample numbers.
    using Regions = QList<QPair<quint32, quint32>>;

    VeskaProcessor();
    ~VeskaProcessor() override;

    // The kit object a kit of this run is processed with, found by the owner on the kit's
    // thread before the run goes to the pool: the pool does not look it up in the measurement's
    // list, which the page changes. The owner keeps the kit alive until the run is retired.
    void handKit(VeskaKit* kit);
    // Runs the pipeline for one kit; true when the run was not aborted.
    bool processSingleKit(VeskaKit* kit);
    // Why the kit cannot be processed: a sensor of it without recorded data in its list
    // (empty when every sensor has them).
    static QString missingInputs(VeskaKit* kit, TrackList* hipList, TrackList* bpList);

    // --- Counts, steps, altitude and speed ---
    void calcHipCounts(VeskaKit* kit, bool useTargetValues);
    void calcCountsBackpack(VeskaKit* kit, bool useTargetValues);
    // Counts per 2 s of one source track, chunk by chunk with 30 s of the previous chunk as lead-in.
    bool calcCounts(quint64 DeviceSerial, Track::TrackIDs source, Track::TrackIDs dest, Kit* kit);
    // Zeroes the counts of the first 5 s (sample numbers 0 to 320).
    void fixTargetCounts(quint64 deviceSerial, Track::TrackIDs trackID);
    void calcHipSteps(VeskaKit* kit, bool useTargetValues);
    // Steps per 2 s of the acceleration magnitude.
    bool calcSteps(quint64 DeviceSerial, Kit* kit);
    bool calcFilteredPressure(VeskaKit* kit);
    bool calcAboveSeaLevel(VeskaKit* kit);
    bool calcHeightDifferences(VeskaKit* kit);
    bool calcSpeedAndDistance(VeskaKit* kit);

    // --- Heart rate ---
    bool calcHrAverage2s(quint64 deviceSerial);
    // The stretches the user tagged as unusable heart rate: (s, s + "length") per tag.
    Regions getInvalidHRRegions(quint64 deviceSerial);
    static bool isMarkedInvalid(quint32 sampleNumber, const Regions& regions);
    bool calcInterpolatedHeartrate2s(quint64 deviceSerial);
    bool calcRelativeHr(VeskaKit* kit);
    bool calcRestingHeartRate(VeskaKit* kit);
    bool calcHeartRateZones(quint64 DeviceSerial, VeskaKit* kit);
    bool calcHeartRateVariability(VeskaKit* kit);

    // --- Classes and energy ---
    // The 2-s points of one minute.
    struct MinuteWindow
    {
        std::array<int, 9> hits{};
        int points = 0;
        double heartRateSum = 0.0;
        int heartRateCount = 0;
        double countsSum = 0.0;
    };
    struct MinuteResult
    {
        int klass = VESKA_cl_Inactivity;
        double paee = 0.0; // activity energy, kJ/min
        double tee = 0.0;  // total energy, kJ/min
    };
    bool calcRestingEnergyExpenditure(VeskaKit* kit);
    // Mifflin-St Jeor, in kJ per minute.
    static double restingEnergyExpenditure(int weightKg, int heightCm, int ageYears, bool male);
    // The kit's sport periods from the measurement's own annotations.
    Regions getKitAnnotations(VeskaKit* kit);
    bool calcClass2s(VeskaKit* kit);
    bool calcClass60sAndEnergyExpenditure(VeskaKit* kit, quint16 countsTrackId);
    // The class and energy of one minute from its 2-s points and the two minutes before it.
    static MinuteResult classifyMinute(const MinuteWindow& window, int lastClass, int lastButOneClass,
                                       bool inSportPeriod, double ree);
    bool calcOneMinuteAverages(VeskaKit* kit, bool useTargetValues);
    bool calcMinutesPerActivityClass(VeskaKit* kit);

    // --- Days and hours ---
    bool calcDayChange(quint64 DeviceSerial);
    bool calcDailyStats(VeskaKit* kit);
    bool calcValidSamplesPerDay(Kit* kit, quint64 DeviceSerial, QList<quint32>* sampleNumbersDest,
                                Track::TrackIDs destTrackID, Track::TrackIDs sourceTrackID, quint8 destVectorIndex);
    void calcKitStats(TrackList* tracks);
    // The 2-s class from hip counts, steps per second, backpack counts and relative heart rate.
    static int classify2s(double hipCounts, double stepsPerSecond, double backpackCounts, double relativeHr);

    // Metres above sea level of an air pressure in hPa; 0 for pressures of 0 or less and for
    // results below 0.
    static double altitudeFromPressure(double pressure);
    // Factor of the walking speed for a subject height in cm.
    static double heightCorrectionFactor(int heightCm);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;
    void startProcessingAllKits(bool forceProcess) override;
    void startProcessKit(bool forceProcess, QString kitIDString) override;
    bool calcVecMagAcc(quint64 DeviceSerial, Kit* kit) override;

private:
    // Whether the kit is due: not processed yet, or forced.
    static bool isDue(Kit* kit, bool forceProcess);
    // A kit task that processes nothing still counts down, so that the run ends.
    void kitSkipped();
    // Counts one kit down; the task that reaches 0 saves the measurement and ends the run.
    void countDownKit();
    // The kit is one of the run's: its state is stored when the run's end is said.
    void addRunKit(VeskaKit* kit);
    // The state of each of the run's kits (processed with the processed mark when the run
    // completed, else due), stored on the kit's thread: after the results are in place.
    void writeRunOutcome(bool completed) override;
    // Schedules startProcessKit on the global pool, counted until it returns.
    void scheduleKit(bool forceProcess, const QString& kitId);

    // Loads the measurement's stored track data when called on the measurement's thread.
    void loadDataOnMeasurementThread();
    // The device's track list, or null (serial 0 or no measurement).
    TrackList* trackListOf(quint64 serial);
    // Releases the whole range of a track read as input.
    static void releaseInput(Track* track);
    // The value of a 2-s track at n, or of its latest sample less than 2 s before n; 0 otherwise.
    static double readTwoSecondValue(Track* track, quint32 n);

    // Kit tasks started by this processor that have not returned yet.
    QMutex kitTasksMutex;
    QWaitCondition kitTasksDone;
    int kitTasksRunning = 0;
    // The kits this run processed, under the progress lock.
    QList<QPointer<VeskaKit>> runKits;
    // The kits handed over by the owner by id, under the progress lock.
    QMap<quint64, QPointer<VeskaKit>> handedKits;
};
