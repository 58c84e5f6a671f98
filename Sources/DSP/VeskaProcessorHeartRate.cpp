// Activity processor steps: the heart-rate chain of the hip sensor (2-s mean, gap filling,
// heart rate above rest, resting heart rate, zones and variability).
#include "DSP/VeskaProcessor.h"

#include "CorvenFactory.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace {

// 128 samples make 2 s at 64 Hz, the spacing of every 2-s point here.
constexpr quint32 kTwoSeconds = 128;
constexpr quint32 kSampleRate = 64;
constexpr quint32 kLast = Track::kLastSampleNumber;
// Gaps of the 2-s heart rate that are filled: 3 s to 10 min.
constexpr quint32 kMinGapSeconds = 3;
constexpr quint32 kMaxGapSeconds = 600;
// Resting heart rate windows: 6 min, centred on their 3rd minute.
constexpr quint32 kRestWindow = 23040;
constexpr quint32 kRestHalf = 11520;
constexpr int kRestMinHalfSamples = 90;
constexpr int kRestMeanSamples = 30;
// Window of the heart-rate variability: 10 min.
constexpr quint32 kVariabilityWindow = 38400;

// Locks and at once unlocks, so it returns only once the current holder lets go. It does not keep
// the list locked while it is iterated.
void awaitChunkList(Track* track)
{
    std::lock_guard<ChunkListMutex> wait(*track->getChunkListMutex());
}

// Calls visit(pairs) for each stored chunk of the track, with that chunk's range requested
// while it is read.
template <class Visit>
void forEachChunk(Track* track, Visit visit)
{
    awaitChunkList(track);
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        track->requestData(min, max);
        const auto pairs = track->getScalarSamplePairs(min, max);
        track->releaseData(min, max);
        visit(pairs);
    }
}

// Adds in 64 bits and caps at kLast, so a tag region's end never wraps.
quint32 clampedSum(quint32 a, quint64 b)
{
    return quint32(std::min<quint64>(quint64(a) + b, kLast));
}

} // namespace

// Every 128 samples from 0 up to the highest source sample, averages the belt values within the
// valid heart-rate range in [i − 128, i + 128] and writes the mean at i. For example, i = 256
// averages samples 128 to 384. Points with no valid value are left out and filled by
// calcInterpolatedHeartrate2s. A missing source gets an empty BLE_HEARTRATE track and false.
bool VeskaProcessor::calcHrAverage2s(quint64 deviceSerial)
{
    Track* source = deviceTrack(deviceSerial, Track::BLE_HEARTRATE);
    if (!source) {
        qCDebug(cvDsp) << " input tracks of Veska calc HR Average not found, adding empty track for remainder of "
                          "classification to work.";
        // An empty stand-in, not a cleared one: the belt's samples are never erased here.
        if (TrackList* list = trackListOf(deviceSerial))
            list->AddTrack(CorvenFactory::constructTrackFromID(Track::BLE_HEARTRATE), true);
        return false;
    }
    Track* dest = freshTrack(deviceSerial, Track::DSP_VESKA_HEARTRATE_AVG_2s);
    if (!dest)
        return false;
    const quint32 highest = source->getMaxSampleNumber();
    // The 2-s points in blocks, each block's source range read at once.
    constexpr quint32 kBlockPoints = 781;
    // Each block covers 781 points, that is 99968 samples.
    for (quint64 blockStart = 0; blockStart < highest; blockStart += quint64(kBlockPoints) * kTwoSeconds) {
        const quint64 blockEnd = std::min<quint64>(blockStart + quint64(kBlockPoints) * kTwoSeconds, highest);
        // The read range is widened by 128 on both sides so the windows at the block's edges are
        // complete.
        const quint32 first = blockStart >= kTwoSeconds ? quint32(blockStart - kTwoSeconds) : 0;
        const quint32 last = quint32(std::min<quint64>(blockEnd + kTwoSeconds, kLast));
        source->requestData(first, last);
        const auto pairs = source->getScalarSamplePairs(first, last);
        source->releaseData(first, last);
        // lo only moves forward, which relies on the sample numbers rising within pairs.
        int lo = 0;
        for (quint64 i = blockStart; i < blockEnd; i += kTwoSeconds) {
            const quint64 from = i >= kTwoSeconds ? i - kTwoSeconds : 0;
            const quint64 to = i + kTwoSeconds;
            while (lo < pairs.first.size() && pairs.first.at(lo) < from)
                ++lo;
            double sum = 0.0;
            int count = 0;
            for (int k = lo; k < pairs.first.size() && pairs.first.at(k) <= to; ++k) {
                const double v = pairs.second.at(k);
                if (v >= Track::kMinValidHeartRate && v <= Track::kMaxValidHeartRate) {
                    sum += v;
                    ++count;
                }
            }
            if (count > 0)
                dest->addScalarSample(quint32(i), sum / count);
        }
    }
    dest->saveAndReleaseData();
    return true;
}

// Every tag on the device's tag track becomes a region from its sample number to that number plus
// its "length". There is no kit filter, unlike getKitAnnotations, which uses "duration".
VeskaProcessor::Regions VeskaProcessor::getInvalidHRRegions(quint64 deviceSerial)
{
    Regions regions;
    Track* tags = deviceTrack(deviceSerial, Track::USER_TAG_ONE);
    if (!tags)
        return regions;
    tags->requestData(0, kLast);
    const auto pairs = tags->getVariantMapSamplePairs(0, kLast);
    tags->releaseData(0, kLast);
    const int count = std::min(pairs.first.size(), pairs.second.size());
    for (int i = 0; i < count; ++i) {
        const quint32 s = pairs.first.at(i);
        const quint64 length = pairs.second.at(i).value(QStringLiteral("length")).toULongLong();
        regions << qMakePair(s, clampedSum(s, length));
    }
    return regions;
}

// Both ends of a region count, and every region is checked in turn.
bool VeskaProcessor::isMarkedInvalid(quint32 sampleNumber, const Regions& regions)
{
    return std::any_of(regions.cbegin(), regions.cend(), [sampleNumber](const QPair<quint32, quint32>& r) {
        return r.first <= sampleNumber && sampleNumber <= r.second;
    });
}

// Copies each 2-s average into the interpolation track and fills the gaps between consecutive
// points linearly. The final track gets the same points, except those inside a tag region. A
// missing source is replaced by an empty one, so the outputs still exist, though empty.
bool VeskaProcessor::calcInterpolatedHeartrate2s(quint64 deviceSerial)
{
    Track* source = deviceTrack(deviceSerial, Track::DSP_VESKA_HEARTRATE_AVG_2s);
    if (!source) {
        qCDebug(cvDsp) << " input tracks of Veska calc HR Average not found, adding empty track for remainder of "
                          "classification to work.";
        source = freshTrack(deviceSerial, Track::DSP_VESKA_HEARTRATE_AVG_2s);
        if (!source)
            return false;
    }
    const Regions regions = getInvalidHRRegions(deviceSerial);
    Track* interpolation = freshTrack(deviceSerial, Track::DSP_VESKA_HEARTRATE_INTERPOLATION);
    Track* finalHr = freshTrack(deviceSerial, Track::DSP_VESKA_HEARTRATE_CALC_FINAL);
    if (!interpolation || !finalHr)
        return false;

    auto add = [&](quint32 n, double value) {
        interpolation->addScalarSample(n, value);
        if (!isMarkedInvalid(n, regions))
            finalHr->addScalarSample(n, value);
    };
    quint64 interpolated = 0;
    // The previous sample carries over chunk borders, so a gap is filled wherever the border of
    // the stored chunks lies.
    bool havePrevious = false;
    quint32 s = 0;
    double x = 0.0;
    auto bridge = [&](quint32 e, double y) {
        // The gap is truncated to whole seconds. Neighbouring points 128 apart give 2 s and stay
        // unfilled. One missing point (256 apart) gives 4 s and is filled. Gaps over 600 s stay
        // open.
        const quint32 gapSeconds = (e - s) / kSampleRate;
        if (gapSeconds < kMinGapSeconds || gapSeconds > kMaxGapSeconds)
            return;
        // Example: s = 1000 with x = 70 and e = 1384 with y = 82 give a slope of 0.03125. The
        // filled points are 1128 at 74 and 1256 at 78.
        const double slope = (y - x) / double(e - s);
        for (quint64 l = quint64(s) + kTwoSeconds; l < e; l += kTwoSeconds) {
            add(quint32(l), x + double(l - s) * slope);
            ++interpolated;
        }
    };
    forEachChunk(source, [&](const QPair<QList<quint32>, QList<double>>& pairs) {
        const int count = std::min(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            const quint32 e = pairs.first.at(i);
            const double y = pairs.second.at(i);
            // e > s keeps the unsigned e − s from wrapping on repeated sample numbers.
            if (havePrevious && e > s)
                bridge(e, y);
            add(e, y);
            havePrevious = true;
            s = e;
            x = y;
        }
    });
    qDebug() << "*** totally interpolated " << interpolated << " samples ";
    interpolation->saveAndReleaseData();
    finalHr->saveAndReleaseData();
    return true;
}

// Subtracts the kit's resting heart rate from every final heart-rate point and floors the result
// at 0. With a rest of 60, 95 becomes 35 and 55 becomes 0. The resting value is truncated to an
// integer.
bool VeskaProcessor::calcRelativeHr(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* finalHr = deviceTrack(hip, Track::DSP_VESKA_HEARTRATE_CALC_FINAL);
    if (!finalHr) {
        qCDebug(cvDsp) << " input tracks of Veska calc HR Averag not found, aborting.";
        return false;
    }
    // The value known before this run; personal data stay out of the log.
    const QJsonObject resting = kit->getRestingHR();
    const double r = resting.value(QStringLiteral("value")).toInt();
    qDebug() << " Resting heart rate for calculating relative heart rate taken from source "
             << resting.value(QStringLiteral("source")).toInt();
    Track* relative = freshTrack(hip, Track::DSP_VESKA_HEARTRATE_RELATIVE_HR);
    if (!relative)
        return false;
    forEachChunk(finalHr, [&](const QPair<QList<quint32>, QList<double>>& pairs) {
        const int count = std::min(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            const double above = pairs.second.at(i) - r;
            relative->addScalarSample(pairs.first.at(i), above > 0.0 ? above : 0.0);
        }
    });
    relative->saveAndReleaseData();
    return true;
}

// Slides 6-min windows in 2-s steps over the final heart rate. Windows whose centre lies in a tag
// region are skipped, as are windows without at least 90 samples in each half. The lowest
// one-minute mean from a centre onward becomes ATTR_RESTING_HR_SYSTEM, or 0 if no window
// qualified. The highest rate becomes ATTR_MAX_HEART_RATE_SYSTEM. Returns false with fewer than 2
// samples or less than 6 min of data.
bool VeskaProcessor::calcRestingHeartRate(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* finalHr = deviceTrack(hip, Track::DSP_VESKA_HEARTRATE_CALC_FINAL);
    if (!finalHr) {
        qCDebug(cvDsp) << " input tracks of Veska calcRestingHeartRate not found, aborting.";
        return false;
    }
    if (finalHr->getNumberOfSamples() < 2) {
        qCDebug(cvDsp) << " number of samples of ble heart rate track too low, calcRestingHeartRate aborting.";
        return false;
    }
    const quint32 highest = finalHr->getMaxSampleNumber();
    if (highest < kRestWindow)
        return false;

    const Regions regions = getInvalidHRRegions(hip);
    // 255 is the starting minimum. If it survives, no window qualified.
    double rest = 255.0;
    // The last window start is aligned to the 2-s grid. For example, a highest sample of 30000
    // gives 6912.
    const quint32 lastStart = (highest - kRestWindow) / kTwoSeconds * kTwoSeconds;
    // Window starts in blocks; each block reads the samples its windows cover at once.
    constexpr quint32 kBlockStarts = 781;
    for (quint64 blockStart = 0; blockStart <= lastStart; blockStart += quint64(kBlockStarts) * kTwoSeconds) {
        const quint64 blockLast = std::min<quint64>(blockStart + quint64(kBlockStarts - 1) * kTwoSeconds, lastStart);
        const quint32 first = quint32(blockStart);
        // One read covers every window of the block, through the end of its last window.
        const quint32 last = quint32(std::min<quint64>(blockLast + kRestWindow, kLast));
        finalHr->requestData(first, last);
        const auto pairs = finalHr->getScalarSamplePairs(first, last);
        finalHr->releaseData(first, last);
        const QList<quint32>& numbers = pairs.first;
        for (quint64 f = blockStart; f <= blockLast; f += kTwoSeconds) {
            const quint32 c = quint32(f + kRestHalf);
            if (isMarkedInvalid(c, regions))
                continue;
            const quint32 end = quint32(f + kRestWindow);
            const auto from = std::lower_bound(numbers.cbegin(), numbers.cend(), quint32(f));
            const auto centre = std::lower_bound(numbers.cbegin(), numbers.cend(), c);
            const auto afterCentre = std::upper_bound(numbers.cbegin(), numbers.cend(), c);
            const auto afterEnd = std::upper_bound(numbers.cbegin(), numbers.cend(), end);
            // Both halves include the centre.
            const long firstHalf = afterCentre - from;
            const long secondHalf = afterEnd - centre;
            // A half spans 90 steps of 2 s, so it holds at most 91 points. With at least 90
            // required, at most one point may be missing. Since secondHalf is at least 90, the 30
            // samples read from the centre onward always exist.
            if (firstHalf < kRestMinHalfSamples || secondHalf < kRestMinHalfSamples)
                continue;
            const int begin = int(centre - numbers.cbegin());
            double sum = 0.0;
            for (int k = begin; k < begin + kRestMeanSamples; ++k)
                sum += pairs.second.at(k);
            rest = std::min(rest, sum / kRestMeanSamples);
        }
    }
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM, rest < 255.0 ? QVariant(rest) : QVariant(0));

    double highestRate = 0.0;
    bool any = false;
    // The first value always sets the maximum, so rates of 0 or below still yield one.
    forEachChunk(finalHr, [&](const QPair<QList<quint32>, QList<double>>& pairs) {
        for (double v : pairs.second) {
            if (!any || v > highestRate)
                highestRate = v;
            any = true;
        }
    });
    kit->setKitAttribute(VeskaKit::ATTR_MAX_HEART_RATE_SYSTEM, highestRate);

    Track* restingTrack = freshTrack(hip, Track::DSP_VESKA_HEARTRATE_RESTING_HR);
    if (!restingTrack)
        return true;
    // The line uses the kit's resting heart rate, not the minimum found above.
    const double v = kit->getRestingHR().value(QStringLiteral("value")).toInt();
    restingTrack->addScalarSample(0, v);
    // The seconds from sample 0 to the stop time, times 64, give the line's end. It is capped at
    // kLast.
    const qint64 seconds = currentMeasurement->getSampleDateTime(0).secsTo(currentMeasurement->getStopTime());
    // A stop time before the start gives the line no second point.
    if (seconds > 0)
        restingTrack->addScalarSample(quint32(std::min<qint64>(seconds * kSampleRate, kLast)), v);
    restingTrack->saveAndReleaseData();
    return true;
}

bool VeskaProcessor::calcHeartRateZones(quint64 DeviceSerial, VeskaKit* kit)
{
    Track* finalHr = deviceTrack(DeviceSerial, Track::DSP_VESKA_HEARTRATE_CALC_FINAL);
    if (!finalHr) {
        qCDebug(cvDsp) << " input tracks of Veska calc HR Zones not found, aborting.";
        return false;
    }
    // Both values are truncated to integers. With a maximum of 190 and a rest of 60, the reserve
    // is 130 and the zones start at 125, 138, 151, 164 and 177. A rate of 150 is zone 2, and
    // anything below 125 is 0.
    const double m = kit->getMaxHR().value(QStringLiteral("value")).toInt();
    const double r = kit->getRestingHR().value(QStringLiteral("value")).toInt();
    // Heart-rate reserve (Karvonen): the zones start at 50, 60, 70, 80 and 90 % of it.
    const double reserve = m - r;
    Track* zones = freshTrack(DeviceSerial, Track::DSP_VESKA_HR_ZONES);
    if (!zones)
        return false;
    forEachChunk(finalHr, [&](const QPair<QList<quint32>, QList<double>>& pairs) {
        const int count = std::min(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            const double h = pairs.second.at(i);
            int zone = 0;
            if (h >= r + 0.9 * reserve)
                zone = 5;
            else if (h >= r + 0.8 * reserve)
                zone = 4;
            else if (h >= r + 0.7 * reserve)
                zone = 3;
            else if (h >= r + 0.6 * reserve)
                zone = 2;
            else if (h >= r + 0.5 * reserve)
                zone = 1;
            zones->addScalarSample(pairs.first.at(i), zone);
        }
    });
    zones->saveAndReleaseData();
    return true;
}

// For each RR interval after one with a positive predecessor, keeps the beats within 38400 samples
// of the newest one. It writes [difference to the previous interval, SDNN, RMSSD] at that beat's
// sample number. An interval of 0 or below is itself skipped, and so is the interval after it.
bool VeskaProcessor::calcHeartRateVariability(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* intervals = deviceTrack(hip, Track::BLE_RR_INTERVAL);
    if (!intervals) {
        qCDebug(cvDsp) << " input tracks of calcHeartRateVariability not found, aborting.";
        return false;
    }
    Track* variability = freshTrack(hip, Track::DSP_VESKA_HR_VARIABILITY);
    if (!variability)
        return false;

    struct Beat
    {
        quint32 number;
        double interval;
        double difference;
    };
    std::deque<Beat> window;
    double previous = 0.0;
    forEachChunk(intervals, [&](const QPair<QList<quint32>, QList<double>>& pairs) {
        const int count = std::min(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            const quint32 s = pairs.first.at(i);
            const double g = pairs.second.at(i);
            if (previous > 0) {
                const double d = g - previous;
                window.push_back({s, g, d});
                // Trimmed from the front so that the newest and oldest beats are at most 38400
                // samples apart.
                while (window.back().number - window.front().number > kVariabilityWindow)
                    window.pop_front();
                const double n = double(window.size());
                // SDNN: sample standard deviation of the intervals; RMSSD: root mean square of
                // the successive differences (Task Force 1996).
                double sdnn = 0.0;
                if (window.size() >= 2) {
                    double sum = 0.0;
                    for (const Beat& beat : window)
                        sum += beat.interval;
                    const double mean = sum / n;
                    double squares = 0.0;
                    for (const Beat& beat : window)
                        squares += (mean - beat.interval) * (mean - beat.interval);
                    // Needs at least two beats. For intervals 800 and 820, the mean is 810 and
                    // SDNN = sqrt(200 / 1) ≈ 14.14.
                    sdnn = std::sqrt(squares / (n - 1.0));
                }
                double differences = 0.0;
                for (const Beat& beat : window)
                    differences += beat.difference * beat.difference;
                // Uses every stored difference. For differences 10 and −20, RMSSD = sqrt(500 / 2)
                // ≈ 15.81.
                const double rmssd = std::sqrt(differences / n);
                variability->AddVectorSample(s, QList<double>{d, sdnn, rmssd});
            }
            previous = g;
        }
    });
    // Saved even when no beat qualified, in which case the track is empty.
    variability->saveAndReleaseData();
    return true;
}
