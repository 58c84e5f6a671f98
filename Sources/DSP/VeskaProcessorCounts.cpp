// Activity processor steps: counts, steps, pressure, altitude, height differences, speed and
// distance.
#include "DSP/VeskaKernels.h"
#include "DSP/VeskaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/VeskaKit.h"
#include "Log/LoggingCategories.h"

#include <QJsonObject>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Input samples kept from one kernel call for the next, so that the kernel's filters have
// settled before the first epoch that is still to be written. The band-pass of the counts
// rings down to 1e-7 in 10 s and below 1e-17 in 30 s: with 30 s a chunk border changes no count.
constexpr int kLeadInSamples = 1920;
// Positions from one epoch start to the next at 64 Hz.
constexpr int kEpochPositions = 128;
// Sampling rate in Hz that each kernel call is given.
constexpr double kActivityRate = 64.0;
// Sample numbers of one 2-s point.
constexpr quint32 kTwoSeconds = 128;

// Takes and at once drops the chunk-list lock. It returns only after whoever holds that lock lets
// go, and the lock is not held during the chunk loop that follows.
void awaitChunkList(Track* track)
{
    std::lock_guard<ChunkListMutex> wait(*track->getChunkListMutex());
}

// Parallel vectors of epoch sample numbers and epoch values; readers use the shorter length.
struct EpochOutputs
{
    QVector<double> numbers;
    QVector<double> values;
};

// Allocates a kernel array of the vector's size and copies the values in. The caller must destroy
// the record with the kernel's matching destroy call.
Array_real_T* recordOf(const QVector<double>& values)
{
    Array_real_T* record = KernelProcessor::InitKernelDoubleArray(values.size());
    std::copy(values.cbegin(), values.cend(), record->data);
    return record;
}

// A negative element count is clamped to 0 and gives an empty vector.
QVector<double> valuesOf(const Array_real_T* record)
{
    const int32_t n = std::max(KernelArrays::numel(record), 0);
    return QVector<double>(record->data, record->data + n);
}

// The output arrays start at size 1 and are filled by the kernel. All four records are destroyed
// before returning, and the counts kernel is terminated after every call. The steps kernel, by
// contrast, is terminated once in calcSteps after its last chunk.
EpochOutputs runCounts(const QVector<double>& numbers, const QVector<double>& acc)
{
    Array_real_T* numbersIn = recordOf(numbers);
    Array_real_T* accIn = recordOf(acc);
    Array_real_T* numbersOut = nullptr;
    Array_real_T* counts = nullptr;
    InitArray_real_TVeskaCounts(&numbersOut, 1);
    InitArray_real_TVeskaCounts(&counts, 1);
    VeskaCounts(&VeskaKernels::records().counts, numbersIn, accIn, kActivityRate, numbersOut, counts);
    EpochOutputs out{valuesOf(numbersOut), valuesOf(counts)};
    for (Array_real_T* record : {numbersIn, accIn, numbersOut, counts})
        DestroyArray_real_TVeskaCounts(record);
    VeskaCounts_terminate();
    return out;
}

EpochOutputs runSteps(const QVector<double>& numbers, const QVector<double>& acc)
{
    Array_real_T* numbersIn = recordOf(numbers);
    Array_real_T* accIn = recordOf(acc);
    Array_real_T* numbersOut = nullptr;
    Array_real_T* steps = nullptr;
    InitArray_real_TVeskaSteps(&numbersOut, 1);
    InitArray_real_TVeskaSteps(&steps, 1);
    VeskaSteps(&VeskaKernels::records().steps, numbersIn, accIn, kActivityRate, numbersOut, steps);
    EpochOutputs out{valuesOf(numbersOut), valuesOf(steps)};
    for (Array_real_T* record : {numbersIn, accIn, numbersOut, steps})
        DestroyArray_real_TVeskaSteps(record);
    return out;
}

// The product is taken in 64 bits, because done × 100 can overflow 32 bits near the highest sample
// numbers. A total of 0 reports 100. Example: 50 of 200 gives 25.
quint8 percentOf(quint32 done, quint32 total)
{
    if (total == 0)
        return 100;
    return quint8(std::min<quint64>(quint64(done) * 100 / total, 100));
}

// The value of a track in effect at sample number n: its sample at n, or the latest earlier one
// less than `distance` sample numbers before n; `fallback` when there is none (or no track).
double valueInEffect(Track* track, quint32 n, quint32 distance, double fallback)
{
    if (!track)
        return fallback;
    bool exact = false;
    bool inexact = false;
    const double value = track->getScalarSample(n, &exact, &inexact, distance, Track::Left);
    return exact || inexact ? value : fallback;
}

} // namespace

// The negated test also sends NaN to 0. Example: 900 hPa gives (1015.7/900)^0.19026 ≈ 1.02328, and
// 0.02328 × 45869 ≈ 1068 m. Any pressure above 1015.7 hPa gives a negative height, which is
// returned as 0.
double VeskaProcessor::altitudeFromPressure(double pressure)
{
    if (!(pressure > 0.0))
        return 0.0;
    // Barometric formula with 1015.7 hPa at sea level, 298.15 K and 0.0065 K/m.
    const double h = (std::pow(1015.7 / pressure, 0.1902630958) - 1.0) * 298.15 / 0.0065;
    return h > 0.0 ? h : 0.0;
}

// Bands are 5 cm wide: 172 cm falls in 170–174 and gives 0.925. Every height under 165, including
// 0, gives 0.875.
double VeskaProcessor::heightCorrectionFactor(int heightCm)
{
    if (heightCm >= 185)
        return 1.0;
    if (heightCm >= 180)
        return 0.975;
    if (heightCm >= 175)
        return 0.95;
    if (heightCm >= 170)
        return 0.925;
    if (heightCm >= 165)
        return 0.9;
    return 0.875;
}

// A null track is ignored.
void VeskaProcessor::releaseInput(Track* track)
{
    if (track)
        track->releaseData(0, Track::kLastSampleNumber);
}

namespace {

using EpochKernel = EpochOutputs (*)(const QVector<double>& numbers, const QVector<double>& values);

// Runs an epoch kernel over the whole source, one stored chunk at a time with the lead-in of
// the previous chunk, into dest; progress goes to the processor's entry for the kit.
void runEpochKernel(Processor* processor, Track* source, Track* dest, Kit* kit, const QString& progressKey,
                    EpochKernel kernel, bool logProgress)
{
    // Read once before the loop; it is the denominator of the per-chunk progress.
    const quint32 highest = source->getMaxSampleNumber();
    awaitChunkList(source);
    // A copy of the chunk list taken after the lock is free; chunks added later are not processed.
    const QList<TrackChunk*> chunks = source->getTrackChunks();
    QVector<double> numbers;
    QVector<double> values;
    bool written = false;
    quint32 lastWritten = 0;
    // The buffers carry the kept lead-in of the previous chunk, and this chunk's samples are
    // appended after it.
    for (TrackChunk* chunk : chunks) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        // The samples are already copied into `pairs`, so the chunk's data can be released before
        // the kernel runs.
        source->releaseData(min, max);
        // Copied into the kernel's input: the chunk leaves memory now instead of at the
        // registry's next pass.
        processor->releaseChunksUpTo(source, max);
        const int count = std::min(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            numbers << double(pairs.first.at(i));
            values << pairs.second.at(i);
        }

        const EpochOutputs out = kernel(numbers, values);
        const int epochs = std::min(out.numbers.size(), out.values.size());
        for (int i = 0; i < epochs; ++i) {
            const double number = out.numbers.at(i);
            // Epoch numbers that are NaN, negative or beyond the last sample number are dropped.
            if (!(number >= 0.0) || number > double(Track::kLastSampleNumber))
                continue;
            const quint32 n = quint32(number);
            // Epochs already written from the lead-in of the previous call are not written
            // again; the first epoch of all (possibly at sample number 0) is.
            if (written && n <= lastWritten)
                continue;
            dest->addScalarSample(n, out.values.at(i));
            lastWritten = n;
            written = true;
        }
        // Keep the input from 30 s before the first epoch not yet counted: a whole
        // number of epochs back, so the next call's epochs continue this call's grid.
        if (epochs > 0) {
            // Epoch i is taken to start at buffer position i × 128. Example: 10000 buffered
            // samples and 78 epochs give 9984, so the buffer keeps positions 8064 to 9999. Since
            // 1920 = 15 × 128, keepFrom is always a multiple of 128 and the grid stays aligned.
            // Fewer than 15 epochs keep the whole buffer. A call with no epochs keeps everything,
            // so the buffer grows into the next chunk.
            const int firstOpenEpoch = epochs * kEpochPositions;
            const int keepFrom = std::max(0, firstOpenEpoch - kLeadInSamples);
            numbers.remove(0, keepFrom);
            values.remove(0, keepFrom);
        }

        // Progress is the last sample number of this chunk against the source's highest one.
        const quint8 progress = percentOf(max, highest);
        processor->setProgress(kit, progressKey, progress);
        if (logProgress)
            qCDebug(cvDsp) << "sample " << max << "/" << highest << "    "
                           << (highest > 0 ? 100.0 / highest * max : 100.0);
    }
    dest->saveAndReleaseData();
}

} // namespace

bool VeskaProcessor::calcCounts(quint64 DeviceSerial, Track::TrackIDs source, Track::TrackIDs dest, Kit* kit)
{
    // Progress is keyed by the destination track.
    const QString progressKey = devTrackID(DeviceSerial, dest, 0);
    Track* input = deviceTrack(DeviceSerial, source);
    Track* output = freshTrack(DeviceSerial, dest);
    if (!input || !output) {
        qCDebug(cvDsp) << " input tracks of Veska Counts not found, aborting.";
        // A failed step still reports 100 so the kit's progress entry completes; the false result
        // tells the caller no counts were written.
        setProgress(kit, progressKey, 100);
        return false;
    }
    if (input->getNumberOfSamples() == 0) {
        qCDebug(cvDsp) << " input track of Veska Counts empty, aborting.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    runEpochKernel(this, input, output, kit, progressKey, runCounts, false);
    setProgress(kit, progressKey, 100);
    return true;
}

// Reads the acceleration magnitude track, so calcVecMagAcc must have run for this device first, as
// calcHipSteps does.
bool VeskaProcessor::calcSteps(quint64 DeviceSerial, Kit* kit)
{
    const QString progressKey = devTrackID(DeviceSerial, Track::DSP_VESKA_STEPS, 0);
    Track* output = freshTrack(DeviceSerial, Track::DSP_VESKA_STEPS);
    Track* input = deviceTrack(DeviceSerial, Track::DSP_VEC_MAG_ACC);
    if (!input || !output) {
        qCDebug(cvDsp) << " input track of Veska Steps not found, aborting.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    if (input->getNumberOfSamples() == 0) {
        qCDebug(cvDsp) << " input track of Veska Steps empty, aborting.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    runEpochKernel(this, input, output, kit, progressKey, runSteps, true);
    // The steps kernel is terminated once, after all chunks, and the magnitude input is then
    // released over its whole range. calcCounts releases neither.
    VeskaSteps_terminate();
    releaseInput(input);
    setProgress(kit, progressKey, 100);
    return true;
}

// Only samples that already exist at 0 to 320 are set to 0; no samples are added there.
void VeskaProcessor::fixTargetCounts(quint64 deviceSerial, Track::TrackIDs trackID)
{
    Track* track = deviceTrack(deviceSerial, trackID);
    if (!track)
        return;
    // The first 5 s of a recording: the sensor's filters start up.
    constexpr quint32 kStartUp = 320;
    track->requestData(0, kStartUp);
    const QList<quint32> numbers = track->getSampleNumbers(0, kStartUp);
    track->releaseData(0, kStartUp);
    for (quint32 n : numbers)
        track->addScalarSample(n, 0.0);
    track->saveAndReleaseData();
}

void VeskaProcessor::calcHipCounts(VeskaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const QString label = QString::number(kit->getID(), 16);
    // Target mode copies the X target track into the relevant counts only when it exists;
    // otherwise the relevant track is left as it is.
    if (useTargetValues) {
        if (deviceTrack(hip, Track::DSP_VESKA_COUNTS_X_TARGET))
            CopyTrack(hip, Track::DSP_VESKA_COUNTS_X_TARGET, hip, Track::DSP_VESKA_COUNTS_RELEVANT);
    } else {
        const struct
        {
            Track::TrackIDs source;
            Track::TrackIDs dest;
            const char* name;
        } axes[] = {{Track::MPU9250_ACC_X_RAW, Track::DSP_VESKA_COUNTS_X, "countsX"},
                    {Track::MPU9250_ACC_Y_RAW, Track::DSP_VESKA_COUNTS_Y, "countsY"},
                    {Track::MPU9250_ACC_Z_RAW, Track::DSP_VESKA_COUNTS_Z, "countsZ"}};
        for (const auto& axis : axes) {
            // `continue` re-checks abort for each axis, so after an abort the remaining axes are
            // skipped as well.
            if (!checkDoProcess())
                continue;
            qCDebug(cvProgress).noquote() << label + " \t start " + QLatin1String(axis.name) + " Hip";
            calcCounts(hip, axis.source, axis.dest, kit);
            qCDebug(cvProgress).noquote() << label + " \t end " + QLatin1String(axis.name) + " Hip";
            setProgress(kit, devTrackID(hip, axis.dest, 0), 100);
        }
        // Only the X-axis counts become the relevant counts; Y and Z are computed but not used for
        // them.
        if (deviceTrack(hip, Track::DSP_VESKA_COUNTS_X))
            CopyTrack(hip, Track::DSP_VESKA_COUNTS_X, hip, Track::DSP_VESKA_COUNTS_RELEVANT);
    }
    // Runs in both modes, so the start-up zeroing applies to target values too.
    fixTargetCounts(hip, Track::DSP_VESKA_COUNTS_RELEVANT);
}

void VeskaProcessor::calcCountsBackpack(VeskaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const quint64 bp = kit->getBpSerial();
    const QString label = QString::number(kit->getID(), 16);
    // Target mode sums the backpack's three target axes into the hip list's backpack counts, if at
    // least one of them exists.
    if (useTargetValues) {
        const QList<Track::TrackIDs> targets{Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_COUNTS_Y_TARGET,
                                             Track::DSP_VESKA_COUNTS_Z_TARGET};
        const bool any = std::any_of(targets.cbegin(), targets.cend(),
                                     [&](Track::TrackIDs id) { return deviceTrack(bp, id) != nullptr; });
        if (any)
            SumTracks(bp, targets, hip, Track::DSP_VESKA_COUNTS_BACKPACK);
    } else {
        if (checkDoProcess()) {
            qCDebug(cvProgress).noquote() << label + " \t start vecMag Backpack";
            calcVecMagAcc(bp, kit);
            qCDebug(cvProgress).noquote() << label + " \t end vecMag Backpack";
            setProgress(kit, devTrackID(bp, Track::DSP_VEC_MAG_ACC, 0), 100);
        }
        // Counts come from the backpack's acceleration magnitude, not from its axes, and are then
        // copied into the hip sensor's list.
        if (checkDoProcess()) {
            qCDebug(cvProgress).noquote() << label + " \t start counts backpack";
            calcCounts(bp, Track::DSP_VEC_MAG_ACC, Track::DSP_VESKA_COUNTS_VEC_MAG, kit);
            qCDebug(cvProgress).noquote() << label + " \t end counts backpack";
            qCDebug(cvProgress).noquote() << label + " \t start copy vecMag backpack";
            CopyTrack(bp, Track::DSP_VESKA_COUNTS_VEC_MAG, hip, Track::DSP_VESKA_COUNTS_BACKPACK);
            qCDebug(cvProgress).noquote() << label + " \t end copy vecMag backpack";
            setProgress(kit, devTrackID(bp, Track::DSP_VESKA_COUNTS_VEC_MAG, 0), 100);
        }
    }
    // Zeroes the copy in the hip list, not the backpack's own counts track.
    fixTargetCounts(hip, Track::DSP_VESKA_COUNTS_BACKPACK);
}

void VeskaProcessor::calcHipSteps(VeskaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const QString label = QString::number(kit->getID(), 16);
    // Target mode averages the target steps track; otherwise steps are computed from the magnitude
    // first.
    Track::TrackIDs steps = Track::DSP_VESKA_STEPS_TARGET;
    if (!useTargetValues) {
        if (checkDoProcess()) {
            qCDebug(cvProgress).noquote() << label + " \t start vecMag Hip";
            calcVecMagAcc(hip, kit);
            qCDebug(cvProgress).noquote() << label + " \t end vecMag Hip";
        }
        if (checkDoProcess()) {
            qCDebug(cvProgress).noquote() << label + " \t start steps";
            calcSteps(hip, kit);
            qCDebug(cvProgress).noquote() << label + " \t end steps";
        }
        steps = Track::DSP_VESKA_STEPS;
    }
    // The average runs in both modes; STEPS_AVG feeds the classes, the height differences and the
    // speed.
    runningAverage(hip, steps, Track::DSP_VESKA_STEPS_AVG, kTwoSeconds, 5, OutputAtCenter, kTwoSeconds);
    if (!useTargetValues)
        setProgress(kit, devTrackID(hip, Track::DSP_VESKA_STEPS, 0), 100);
}

bool VeskaProcessor::calcFilteredPressure(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    if (!deviceTrack(hip, Track::MS5637_PRESS)) {
        qCDebug(cvDsp) << " input tracks of Veska calcFilteredPressure not found, aborting.";
        return false;
    }
    // The filtered track is started empty before the average writes into it.
    freshTrack(hip, Track::MS5637_PRESS_FILT);
    // 640 sample numbers: five pressure samples, 2 s apart.
    median(hip, Track::MS5637_PRESS, Track::MS5637_PRESS_MEDIAN, 640);
    runningAverage(hip, Track::MS5637_PRESS_MEDIAN, Track::MS5637_PRESS_FILT, kTwoSeconds, 5, OutputAtCenter,
                   kTwoSeconds);
    return true;
}

bool VeskaProcessor::calcAboveSeaLevel(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* pressure = deviceTrack(hip, Track::MS5637_PRESS_FILT);
    if (!pressure) {
        qCDebug(cvDsp) << " input tracks of Veska calcAboveSeaLevel not found, aborting.";
        return false;
    }
    Track* altitude = freshTrack(hip, Track::DSP_ABOVE_SEA_LEVEL);
    if (!altitude)
        return false;
    awaitChunkList(pressure);
    // One altitude sample per filtered pressure sample, at the same sample number.
    for (TrackChunk* chunk : pressure->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        pressure->requestData(min, max);
        const auto pairs = pressure->getScalarSamplePairs(min, max);
        pressure->releaseData(min, max);
        for (int i = 0; i < pairs.first.size(); ++i)
            altitude->addScalarSample(pairs.first.at(i), altitudeFromPressure(pairs.second.at(i)));
    }
    altitude->saveAndReleaseData();
    return true;
}

bool VeskaProcessor::calcHeightDifferences(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* altitude = deviceTrack(hip, Track::DSP_ABOVE_SEA_LEVEL);
    Track* steps = deviceTrack(hip, Track::DSP_VESKA_STEPS_AVG);
    if (!altitude || !steps) {
        qCDebug(cvDsp) << " input tracks of Veska calcHeightDifferenceWalked not found, aborting.";
        return false;
    }
    Track* diff = freshTrack(hip, Track::DSP_VESKA_HEIGHTDIFF);
    Track* up = freshTrack(hip, Track::DSP_VESKA_WALKED_INCLINATION);
    Track* down = freshTrack(hip, Track::DSP_VESKA_WALKED_DECLINATION);
    if (!diff || !up || !down)
        return false;

    // The previous altitude is kept across chunks, so the first sample of a chunk still gets its
    // difference.
    bool havePrevious = false;
    quint32 previousNumber = 0;
    double previousAltitude = 0.0;
    awaitChunkList(altitude);
    for (TrackChunk* chunk : altitude->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        altitude->requestData(min, max);
        steps->requestData(min, max);
        const auto heights = altitude->getScalarSamplePairs(min, max);
        // The steps value paired with an altitude sample is the one in effect at its sample
        // number (the latest less than 2 s before), found by sample number, not by position.
        const quint32 stepsFrom = min >= kTwoSeconds ? min - kTwoSeconds + 1 : 0;
        const auto stepPairs = steps->getScalarSamplePairs(stepsFrom, max);
        altitude->releaseData(min, max);
        steps->releaseData(min, max);
        // j is the index of the latest steps sample at or before n; it only moves forward, because
        // both lists are ascending.
        int j = -1;
        for (int i = 0; i < heights.first.size(); ++i) {
            const quint32 n = heights.first.at(i);
            const double h = heights.second.at(i);
            while (j + 1 < stepPairs.first.size() && stepPairs.first.at(j + 1) <= n)
                ++j;
            // The difference to the previous altitude, across chunk borders as well.
            if (havePrevious && n - previousNumber <= kTwoSeconds) {
                const double d = h - previousAltitude;
                diff->addScalarSample(n, d);
                // Stepping means a steps sample less than 2 s old with a value above 0. A
                // difference of exactly 0 goes to neither the up nor the down track.
                const bool stepping = j >= 0 && n - stepPairs.first.at(j) < kTwoSeconds && stepPairs.second.at(j) > 0;
                if (stepping && d > 0)
                    up->addScalarSample(n, d);
                else if (stepping && d < 0)
                    down->addScalarSample(n, d);
            }
            havePrevious = true;
            previousNumber = n;
            previousAltitude = h;
        }
    }
    diff->saveAndReleaseData();
    up->saveAndReleaseData();
    down->saveAndReleaseData();
    return true;
}

bool VeskaProcessor::calcSpeedAndDistance(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    // A missing or non-numeric height reads as 0 and gets the 0.875 factor.
    const double factor = heightCorrectionFactor(kit->getHeight().value(QStringLiteral("value")).toInt());
    Track* steps = deviceTrack(hip, Track::DSP_VESKA_STEPS_AVG);
    if (!steps) {
        qCDebug(cvDsp) << " input tracks of Veska calc calcSpeed not found, aborting.";
        return false;
    }
    // The 2-s classes of this run (the pipeline classifies before it computes the speed).
    Track* classes = deviceTrack(hip, Track::DSP_VESKA_CLASS_2s);
    Track* speedTrack = freshTrack(hip, Track::DSP_VESKA_SPEED);
    Track* perStep = freshTrack(hip, Track::DSP_VESKA_DISTANCE_PER_STEP);
    Track* per2s = freshTrack(hip, Track::DSP_VESKA_DISTANCE_PER_2S);
    Track* accumulated = freshTrack(hip, Track::DSP_VESKA_DISTANCE_ACCUMULATED);
    if (!speedTrack || !perStep || !per2s || !accumulated)
        return false;

    double total = 0.0;
    awaitChunkList(steps);
    for (TrackChunk* chunk : steps->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        steps->requestData(min, max);
        if (classes)
            classes->requestData(min, max);
        const auto pairs = steps->getScalarSamplePairs(min, max);
        steps->releaseData(min, max);
        for (int i = 0; i < pairs.first.size(); ++i) {
            const quint32 n = pairs.first.at(i);
            // f is steps per second, from the steps per 2 s.
            const double f = 0.5 * pairs.second.at(i);
            double speed = 0.0;
            double distance2s = 0.0;
            double distanceStep = 0.0;
            if (f > 0) {
                // Example: f = 2 gives 1.675 × 2 − 1.464 = 1.886; march with backpack makes it
                // 1.829, and a 172 cm subject about 1.692. Distance per 2 s is twice the speed,
                // and distance per step is speed / f.
                speed = f >= 1.42 ? 1.675 * f - 1.464 : 0.705 * f;
                // The class point in effect here: the class grid and the steps need not share
                // sample numbers.
                const double klass = valueInEffect(classes, n, kTwoSeconds, -1.0);
                if (int(klass) == VESKA_cl_MarchWithBackPack)
                    speed *= 0.97;
                speed *= factor;
                distance2s = 2.0 * speed;
                distanceStep = speed / f;
            }
            // The total runs over all chunks. A point without steps writes 0 speed and 0
            // distances, while the running total is still written unchanged.
            total += distance2s;
            speedTrack->addScalarSample(n, speed);
            perStep->addScalarSample(n, distanceStep);
            per2s->addScalarSample(n, distance2s);
            accumulated->addScalarSample(n, total);
        }
        if (classes)
            classes->releaseData(min, max);
    }
    speedTrack->saveAndReleaseData();
    perStep->saveAndReleaseData();
    per2s->saveAndReleaseData();
    accumulated->saveAndReleaseData();
    return true;
}
