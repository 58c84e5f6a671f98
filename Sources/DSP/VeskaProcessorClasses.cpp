// Activity processor steps: activity classes.
#include "DSP/VeskaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "Log/LoggingCategories.h"

#include <QtDebug>

#include <algorithm>

namespace {

// One 2-s point at 64 Hz; it is both the step of the class grid and the furthest back a track
// value is looked up.
constexpr quint32 kTwoSeconds = 128;
constexpr qint64 kSampleRate = 64;

} // namespace

// A null track reads as 0, which lets the optional relative heart-rate and backpack tracks be
// passed in unchecked.
double VeskaProcessor::readTwoSecondValue(Track* track, quint32 n)
{
    if (!track)
        return 0.0;
    bool exact = false;
    bool inexact = false;
    const double value = track->getScalarSample(n, &exact, &inexact, kTwoSeconds, Track::Left);
    // With neither an exact sample nor one less than 2 s before n, the point reads as 0.
    return exact || inexact ? value : 0.0;
}

// The tests run in order and the first match wins: a point with hip counts 230 and 2.5 steps/s
// also meets the walking test but is running. With 230 counts and 2.0 steps/s it falls to walking,
// or to march with backpack when backpack counts are 60. Material handling needs relative HR
// strictly between 50 and 140, so a missing HR track (read as 0) never gives it. Only four classes
// come out of here.
int VeskaProcessor::classify2s(double hipCounts, double stepsPerSecond, double backpackCounts, double relativeHr)
{
    if (hipCounts >= 220 && stepsPerSecond >= 2.3)
        return VESKA_cl_Running;
    if (hipCounts >= 50 && stepsPerSecond >= 1.0)
        return backpackCounts >= 50 ? VESKA_cl_MarchWithBackPack : VESKA_cl_Walking;
    if (hipCounts < 200 && stepsPerSecond < 1.0 && relativeHr > 50 && relativeHr < 140)
        return VESKA_cl_MaterialHandling;
    return VESKA_cl_Inactivity;
}

bool VeskaProcessor::calcClass2s(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* counts = deviceTrack(hip, Track::DSP_VESKA_COUNTS_RELEVANT);
    Track* steps = deviceTrack(hip, Track::DSP_VESKA_STEPS_AVG);
    if (!counts || !steps) {
        qCDebug(cvDsp) << " input tracks of Veska 2s classes not found, aborting.";
        return false;
    }
    // Either may be missing and then reads as 0.
    Track* relative = deviceTrack(hip, Track::DSP_VESKA_HEARTRATE_RELATIVE_HR);
    Track* backpack = deviceTrack(hip, Track::DSP_VESKA_COUNTS_BACKPACK);
    Track* classes = freshTrack(hip, Track::DSP_VESKA_CLASS_2s);
    if (!classes)
        return false;
    QList<Track*> inputs{counts, steps};
    for (Track* optional : {relative, backpack}) {
        if (optional)
            inputs << optional;
    }

    // The run covers the measurement's span: one hour gives 3600 × 64 = 230400 as the last sample
    // number, capped at the track limit.
    const qint64 seconds = currentMeasurement->getStartTime().secsTo(currentMeasurement->getStopTime());
    const qint64 end = std::min<qint64>(seconds * kSampleRate, Track::kLastSampleNumber);
    const qint64 window = processingChunkSize;
    bool written = false;
    quint32 lastWritten = 0;
    // The grid of 2-s points starts anew at every window start.
    for (qint64 m = 0; m <= end; m += window) {
        const quint32 first = quint32(m);
        const quint32 last = quint32(std::min(m + window, end));
        requestData(inputs, first, last);
        // The loop includes `last`, so the border point m + window is reached again as the next
        // window's first point. The lastWritten check then skips it, so it is classified only
        // once.
        for (qint64 n = m; n <= last; n += kTwoSeconds) {
            const quint32 point = quint32(n);
            if (written && point <= lastWritten)
                continue;
            // The averaged steps track holds steps per 2 s; halving it gives steps per second for
            // the thresholds.
            const int klass = classify2s(readTwoSecondValue(counts, point), 0.5 * readTwoSecondValue(steps, point), readTwoSecondValue(backpack, point),
                                         readTwoSecondValue(relative, point));
            classes->addScalarSample(point, klass);
            written = true;
            lastWritten = point;
        }
        releaseData(inputs, first, last);
    }
    classes->saveAndReleaseData();
    return true;
}
