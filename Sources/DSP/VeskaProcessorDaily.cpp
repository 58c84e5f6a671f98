// Activity processor steps: the day and hour grid, hourly shares and the daily and measurement
// statistics.
#include "DSP/VeskaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace {

// Serves both as the upper end of every whole-track read and as the cap for every sample number
// computed in this unit.
constexpr quint32 kLast = Track::kLastSampleNumber;
// Sample numbers per millisecond at 64 Hz.
constexpr double kPerMillisecond = 0.064;
// A 10-min block of valid samples.
constexpr quint32 kTenMinutes = 38400;

// Sample number of `t` counted from the start `s`, truncated; 0 for times not after the start.
quint32 sampleNumberAt(const QDateTime& s, const QDateTime& t)
{
    // Whole milliseconds times 0.064 give the sample number; for example, 30 min after the start
    // is 1,800,000 ms, which gives sample 115200.
    const qint64 ms = s.msecsTo(t);
    if (ms <= 0)
        return 0;
    // The cap at kLast keeps a very long span from wrapping when the double is cast to quint32.
    return quint32(std::min<double>(double(ms) * kPerMillisecond, kLast));
}

} // namespace

// Builds two tracks from the measurement's start and stop times. The hour track is keyed by hour
// index k, counted from midnight of the start date, and holds as its value the sample number of
// that hour's start. The day track is the other way round: it is keyed by each day's end sample
// number and holds the day index as its value. calcDailyStats relies on this layout. The method
// returns false when a track or the measurement is missing, or when start is not before stop.
bool VeskaProcessor::calcDayChange(quint64 DeviceSerial)
{
    Track* days = freshTrack(DeviceSerial, Track::DSP_VESKA_DAY_CHANGE);
    Track* hours = freshTrack(DeviceSerial, Track::DSP_VESKA_DAILY_HOURS);
    if (!days || !hours || !currentMeasurement)
        return false;
    const QDateTime start = currentMeasurement->getStartTime();
    const QDateTime stop = currentMeasurement->getStopTime();
    if (!start.isValid() || !stop.isValid() || !(start < stop))
        return false;
    // The hour grid covers whole calendar days, from midnight of the start date to 23:59:59 of the
    // stop date.
    const QDateTime firstDay(start.date(), QTime(0, 0), start.timeSpec());
    const QDateTime lastMoment(stop.date(), QTime(23, 59, 59), stop.timeSpec());
    quint32 k = 0;
    // Each t is computed from firstDay rather than by adding to the previous t. For a start at
    // 10:30, hours 0 to 10 (00:00 to 10:00) are not after the start and hold 0, and hour 11
    // (11:00) holds 115200.
    for (QDateTime t = firstDay; t <= lastMoment; t = firstDay.addSecs(qint64(++k) * 3600)) {
        const quint32 value = start < t ? sampleNumberAt(start, t) : 0;
        hours->addScalarSample(k, value);
        qDebug() << "hour " << k << ": " << t << " sample number: " << value;
    }
    hours->saveAndReleaseData();
    // Day d ends at the d-th midnight, or at stop if that comes sooner. For a start on day one at
    // 10:30 and a stop on day two at 08:00: d=1 ends at midnight, 13.5 h in, which is sample
    // 3,110,400, and the loop goes on. d=2's midnight is after stop, so it ends at stop, 21.5 h
    // in, which is sample 4,953,600, and the loop breaks.
    for (int d = 1;; ++d) {
        const QDateTime midnight = firstDay.addDays(d);
        const QDateTime t = stop < midnight ? stop : midnight;
        days->addScalarSample(sampleNumberAt(start, t), d);
        if (!(midnight < stop))
            break;
    }
    days->saveAndReleaseData();
    return true;
}

// For each day end z in the list, scans the source from the previous day's end in 38400-sample
// blocks. It counts the blocks that hold any positive value and writes ten minutes per counted
// block at sample number z. On a vector track the value goes into column destVectorIndex. An
// existing dest track is reused, so the columns it already holds stay.
bool VeskaProcessor::calcValidSamplesPerDay(Kit* kit, quint64 DeviceSerial, QList<quint32>* sampleNumbersDest,
                                            Track::TrackIDs destTrackID, Track::TrackIDs sourceTrackID,
                                            quint8 destVectorIndex)
{
    // The key is built before any check, so the failure path can also report 100 % progress.
    const QString progressKey = devTrackID(DeviceSerial, destTrackID, destVectorIndex);
    Track* dest = deviceTrack(DeviceSerial, destTrackID);
    if (!dest)
        dest = freshTrack(DeviceSerial, destTrackID);
    Track* source = deviceTrack(DeviceSerial, sourceTrackID);
    if (!source || !dest) {
        qCCritical(cvDsp) << " Input tracks of valid samples not found, aborting. ";
        setProgress(kit, progressKey, 100);
        return false;
    }
    // A null or empty day list returns true and leaves progress untouched.
    if (!sampleNumbersDest || sampleNumbersDest->isEmpty())
        return true;
    // b carries over between days, so each day's scan starts at the previous day's end. The first
    // day starts at 0.
    quint64 b = 0;
    for (quint32 z : qAsConst(*sampleNumbersDest)) {
        int blocks = 0;
        // 10-min blocks from the day's start until one reaches the day's end; a block counts
        // when any value in it (both ends included) is above 0.
        for (; b < z; b += kTenMinutes) {
            const quint32 first = quint32(b);
            // The last block is capped at kLast, so b + kTenMinutes cannot run past the track's
            // range.
            const quint32 last = quint32(std::min<quint64>(b + kTenMinutes, kLast));
            source->requestData(first, last);
            const QList<double> values = source->getScalarSamplePairs(first, last).second;
            source->releaseData(first, last);
            if (std::any_of(values.cbegin(), values.cend(), [](double v) { return v > 0; }))
                ++blocks;
        }
        // For example, a day ending at 3,110,400 spans exactly 81 blocks, so at most 810 minutes.
        const double minutes = 10.0 * blocks;
        qDebug() << "Valid samples in minutes per day:" << minutes;
        if (dest->getType() == Vector)
            dest->AddVectorSample(z, destVectorIndex, minutes);
        else
            dest->addScalarSample(z, minutes);
        b = z;
    }
    setProgress(kit, progressKey, 100);
    return true;
}

// Fills DSP_VESKA_DAILY_STAT for the hip sensor, plus three per-hour tracks. The day ends come
// from the day-change track and serve as the down-sampling grid for every daily column.
// calcKitStats then summarises the result. Needs calcDayChange, calcOneMinuteAverages and the
// per-class tracks to have run first.
bool VeskaProcessor::calcDailyStats(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* daily = freshTrack(hip, Track::DSP_VESKA_DAILY_STAT);
    Track* dayChange = deviceTrack(hip, Track::DSP_VESKA_DAY_CHANGE);
    if (!daily || !dayChange) {
        qCDebug(cvDsp) << " input track of calcDailyStats not found, abort.";
        return false;
    }
    // Written column by column: its chunks stay in memory until the last column.
    daily->lockChunkRelease();
    // These are the day ends written by calcDayChange; they are its keys, not its values.
    QList<quint32> days = dayChange->getSampleNumbers(0, kLast);
    qCDebug(cvDsp) << "Calculate daily stats";

    // Hours: each takes the minutes after the previous hour start up to its own end.
    Track* hourStarts = deviceTrack(hip, Track::DSP_VESKA_DAILY_HOURS);
    // The hour starts are read from the values of DSP_VESKA_DAILY_HOURS. Its keys are only hour
    // indices.
    Track* minutes = deviceTrack(hip, Track::DSP_VESKA_60S_STAT);
    Track* distancePerHour = freshTrack(hip, Track::DSP_VESKA_DISTANCE_PER_HOUR);
    Track* activityPerHour = freshTrack(hip, Track::DSP_VESKA_ACTIVITY_PER_HOUR);
    Track* validHrPerHour = freshTrack(hip, Track::DSP_VESKA_VALID_HR_PER_HOUR);
    if (hourStarts && minutes && distancePerHour && activityPerHour && validHrPerHour) {
        hourStarts->requestData(0, kLast);
        const QList<double> h = hourStarts->getScalarSamplePairs(0, kLast).second;
        hourStarts->releaseData(0, kLast);
        // Hour i covers the minutes in (h[i-1], h[i]] and is written at sample number i. Hours at
        // or before the measurement start have from == to == 0, so they get zeros.
        for (int i = 1; i < h.size(); ++i) {
            const quint32 from = quint32(h.at(i - 1));
            const quint32 to = quint32(h.at(i));
            double distance = 0.0;
            int withHeartRate = 0;
            int withCounts = 0;
            if (to > from) {
                // A minute at an hour's start belongs to the hour before.
                minutes->requestData(from + 1, to);
                const auto vectors = minutes->getVectorSamplePairs(from + 1, to);
                minutes->releaseData(from + 1, to);
                for (const QList<double>& v : vectors.second) {
                    // Rows with fewer than 6 columns are skipped. Per calcOneMinuteAverages,
                    // column 0 is heart rate, column 2 is distance, and columns 3 to 5 are the
                    // axis counts.
                    if (v.size() < 6)
                        continue;
                    distance += v.at(2);
                    withHeartRate += v.at(0) > 0 ? 1 : 0;
                    withCounts += v.at(3) + v.at(4) + v.at(5) > 0 ? 1 : 0;
                }
            }
            const quint32 hour = quint32(i);
            distancePerHour->addScalarSample(hour, distance);
            // Minutes are turned into a share of the hour, capped at 1. For example, 45 minutes
            // with counts give 0.75.
            activityPerHour->addScalarSample(hour, std::min(1.0, withCounts / 60.0));
            validHrPerHour->addScalarSample(hour, std::min(1.0, withHeartRate / 60.0));
        }
    } else {
        qCDebug(cvDsp) << " one-minute statistics or hours missing: hourly shares left out";
    }
    // Every per-hour track that exists is saved, even one that stayed empty because inputs were
    // missing.
    for (Track* track : {distancePerHour, activityPerHour, validHrPerHour}) {
        if (track)
            track->saveAndReleaseData();
    }

    // Days.
    const struct
    {
        quint8 column;
        Track::TrackIDs source;
    } sums[] = {{Track::VESKAdistancePerDayColumn, Track::DSP_VESKA_DISTANCE_PER_2S},
                {Track::VESKAPaeePerDayColumn, Track::DSP_VESKA_PAEE_AC_DEP},
                {Track::VESKATotaleePerDayColumn, Track::DSP_VESKA_TOTAL_EE},
                {Track::VESKATotalInclinationColumn, Track::DSP_VESKA_WALKED_INCLINATION},
                {Track::VESKATotalDeclinationColumn, Track::DSP_VESKA_WALKED_DECLINATION}};
    // Each listed source is summed per day into its own daily column, using the same day-end grid.
    for (const auto& sum : sums)
        downSample(kit, hip, &days, Track::DSP_VESKA_DAILY_STAT, sum.source, DownSampleSum, AllValid, sum.column, 1,
                   0, false);
    // Nine is the number of activity classes. For class c this writes three columns: its summed
    // one-hot value, and the average and the sum of its per-class energy, counting only values
    // above zero. c is also passed as the argument after the divisor.
    for (quint8 c = 0; c < 9; ++c) {
        downSample(kit, hip, &days, Track::DSP_VESKA_DAILY_STAT, Track::DSP_VESKA_ACTIVITY_CLASS, DownSampleSum,
                   AllValid, quint8(Track::VESKAActivityClass0PerDayColumn + c), 1, c, false);
        downSample(kit, hip, &days, Track::DSP_VESKA_DAILY_STAT, Track::DSP_VESKA_PAEE_PER_ACTIVITY, DownSampleAvg,
                   BiggerZero, quint8(Track::VESKAAvgPAEEperActivityClass0PerDayColumn + c), 1, c, false);
        downSample(kit, hip, &days, Track::DSP_VESKA_DAILY_STAT, Track::DSP_VESKA_PAEE_PER_ACTIVITY, DownSampleSum,
                   BiggerZero, quint8(Track::VESKASumPAEEperActivityClass0PerDayColumn + c), 1, c, false);
    }
    // These two columns hold the minutes per day of valid heart rate and of valid counts.
    // calcKitStats reads them.
    calcValidSamplesPerDay(kit, hip, &days, Track::DSP_VESKA_DAILY_STAT, Track::DSP_VESKA_HEARTRATE_INTERPOLATION,
                           Track::VESKAValidHRPerDayColumn);
    calcValidSamplesPerDay(kit, hip, &days, Track::DSP_VESKA_DAILY_STAT, Track::DSP_VESKA_COUNTS_RELEVANT,
                           Track::VESKAValidCountsDayColumn);

    // calcKitStats reads the daily track while it is still locked, so all columns written above
    // are in memory.
    calcKitStats(trackListOf(hip));
    // The chunks are unlocked only after the last column, then saved.
    daily->unlockChunkRelease();
    daily->saveAndReleaseData();
    return true;
}

// Sums the valid-count and valid-heart-rate minutes over all daily rows. A day counts as good when
// it has more than 100 count minutes. The result is one vector sample at sample number 1: [count
// minutes / (1440 × days), heart-rate minutes / count minutes, good days / days]. Example with two
// days of 720 and 1200 count minutes and 600 and 1000 heart-rate minutes: [0.667, 0.833, 1.0].
void VeskaProcessor::calcKitStats(TrackList* tracks)
{
    if (!tracks)
        return;
    Track* daily = tracks->getTrackById(Track::DSP_VESKA_DAILY_STAT, false);
    if (!daily)
        return;
    daily->requestData(0, kLast);
    const auto days = daily->getVectorSamplePairs(0, kLast);
    daily->releaseData(0, kLast);
    qint64 validCounts = 0;
    qint64 validHeartRate = 0;
    int goodDays = 0;
    for (const QList<double>& day : days.second) {
        const double counts = day.value(Track::VESKAValidCountsDayColumn, 0.0);
        // Each addition truncates the running total to a whole number. A row without the column
        // adds 0.
        validCounts = qint64(double(validCounts) + counts);
        validHeartRate = qint64(double(validHeartRate) + day.value(Track::VESKAValidHRPerDayColumn, 0.0));
        goodDays += counts > 100 ? 1 : 0;
    }
    const int d = days.second.size();
    const double act = d > 0 ? double(validCounts) / (1440.0 * d) : 0.0;
    // Both this ratio and the one below are guarded: they are 0 when there are no days or no
    // valid-count minutes.
    const double hr = validCounts > 0 ? double(validHeartRate) / double(validCounts) : 0.0;
    const double good = d > 0 ? double(goodDays) / d : 0.0;
    // The statistics track is created for the serial that owns the daily track.
    Track* stats = freshTrack(tracks->getDeviceSerial(), Track::DSP_VESKA_MEASUREMENT_STATS);
    if (!stats)
        return;
    stats->AddVectorSample(1, QList<double>{act, hr, good});
    stats->saveAndReleaseData();
}
