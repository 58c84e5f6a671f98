// The activity dashboard's summaries of VeskaKitModel: they only read and reshape the result
// tracks that the activity processor wrote into a measurement.

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "Helper.h"

#include <QDateTime>
#include <QMap>
#include <QTime>

#include <cmath>
#include <limits>

namespace {
// Each bin is named by its lower edge, so the bins run 40, 45, …, 200: 33 bins, the last one
// covering 200 to just under 205.
constexpr int kHrBinWidth = 5;
constexpr int kHrFirstBin = 40;
constexpr int kHrLastBin = 200;
// Used as the `to` of a range to read a track up to its last sample.
constexpr quint32 kLastSample = std::numeric_limits<quint32>::max();
constexpr int kHoursPerDay = 24;

// The samples of a track in [from, to], loaded for the read and released again.
QPair<QList<quint32>, QList<double>> scalarPairs(Track* track, quint32 from, quint32 to)
{
    // The samples are loaded only for this read and released again before returning, so a caller
    // never has to release anything itself.
    track->requestData(from, to);
    auto pairs = track->getScalarSamplePairs(from, to);
    track->releaseData(from, to);
    return pairs;
}

QJsonObject numbersByKey(const QMap<int, double>& values)
{
    QJsonObject object;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        object.insert(QString::number(it.key()), it.value());
    return object;
}

// Positions past the end of the list read as 0, so lists of unequal length can be walked with one
// index.
double valueAt(const QList<double>& values, int position)
{
    return position < values.size() ? values.at(position) : 0.0;
}
} // namespace

int VeskaKitModel::getHrHistogramBinWidth() const
{
    return kHrBinWidth;
}

QStringList VeskaKitModel::getHrHistogramCategories() const
{
    QStringList categories;
    for (int bin = kHrFirstBin; bin <= kHrLastBin; bin += kHrBinWidth)
        categories << QString::number(bin);
    return categories;
}

QJsonObject VeskaKitModel::getHrHistogram(Measurement* measurement, QString deviceSerialString, quint32 from,
                                          quint32 to) const
{
    // A serial of 0 counts as no device.
    const quint64 serial = Helper::quint64FromHexString(deviceSerialString);
    if (serial == 0 || !measurement)
        return QJsonObject();
    Track* heartRate = measurement->getDeviceTrack(serial, Track::DSP_VESKA_HEARTRATE_AVG_2s);
    if (!heartRate)
        return QJsonObject();
    const QList<double> values = scalarPairs(heartRate, from, to).second;
    QMap<int, int> perBin;
    // Example: 87.4 gives int(17.48) = 17, so bin 85; 204.9 lands in bin 200, while 205 and 39.9
    // fall outside every bin.
    for (double value : values) {
        // Values outside the bins (and NaN) count in the total only.
        if (value >= kHrFirstBin && value < kHrLastBin + kHrBinWidth)
            ++perBin[int(value / kHrBinWidth) * kHrBinWidth];
    }
    // The total also counts the values outside the bins, so the shares can add up to less than 1.
    // Example: 2 of 10 values in bin 85 gives 0.2 for "85".
    const int total = values.size();
    QJsonObject histogram;
    // Every bin key is written, and an empty bin gets 0.
    for (int bin = kHrFirstBin; bin <= kHrLastBin; bin += kHrBinWidth)
        histogram.insert(QString::number(bin), total == 0 ? 0.0 : double(perBin.value(bin)) / total);
    return histogram;
}

QJsonObject VeskaKitModel::getHrZonesHistogram(Measurement* measurement, QString kitIDString, quint32 from,
                                               quint32 to) const
{
    if (!measurement)
        return QJsonObject();
    // The kit is looked up among the measurement's own kits, not the model's.
    auto* kit = qobject_cast<VeskaKit*>(measurement->getKit(Helper::quint64FromHexString(kitIDString)));
    if (!kit)
        return QJsonObject();
    Track* zones = measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_VESKA_HR_ZONES);
    if (!zones)
        return QJsonObject();
    // Zones 0 to 5 are always present, even with no samples. Any other whole value up to 255 adds
    // its own key, and int() truncates, so 2.7 counts in zone 2.
    QMap<int, double> perZone{ { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 0 } };
    for (double value : scalarPairs(zones, from, to).second) {
        // A zone number is one byte; anything else is no zone.
        if (value >= 0 && value < 256)
            perZone[int(value)] += 1;
    }
    return numbersByKey(perZone);
}

QJsonObject VeskaKitModel::getActivitiesSummary(Measurement* measurement, QString kitID) const
{
    // Unlike the zones histogram, the kit comes from this model, not from the measurement.
    auto* kit = qobject_cast<VeskaKit*>(getKitByIdString(kitID));
    if (!kit || !measurement)
        return QJsonObject();
    const quint64 hip = kit->getHipSerial();
    Track* daily = measurement->getDeviceTrack(hip, Track::DSP_VESKA_DAILY_STAT);
    Track* heartRate = measurement->getDeviceTrack(hip, Track::DSP_VESKA_HEARTRATE_AVG_2s);
    if (!daily || !heartRate)
        return QJsonObject();

    const QList<quint32> days = daily->getSampleNumbers(0, kLastSample);
    // Both tracks are loaded once for the whole day loop and released after it.
    daily->requestData(0, kLastSample);
    heartRate->requestData(0, kLastSample);
    const double restingHr = kit->getRestingHR().value(QStringLiteral("value")).toDouble();
    const int columns = daily->getVectorLength();
    QMap<int, double> sums;
    // 255 marks "no day seen yet" and is turned into 0 after the loop.
    double lowestHr = 255.0;
    double highestHr = 0;
    QJsonObject data;
    QJsonObject samples;
    QJsonObject hrMinMax;
    for (quint32 day : days) {
        bool exact = false;
        bool inexact = false;
        const QList<double> values = daily->getVectorSample(day, &exact, &inexact, 0, QList<double>());
        QJsonObject dayObject;
        for (int column = 0; column < columns; ++column) {
            // A short vector reads 0 in its missing columns.
            const double value = valueAt(values, column);
            dayObject.insert(QString::number(column), value);
            sums[column] += value;
        }
        // Going back 10 s makes a day sample stamped at midnight belong to the previous date. The
        // time is then set to noon, and that noon's epoch seconds become the day's key.
        QDateTime noon = measurement->getSampleDateTime(day, false).addSecs(-10);
        noon.setTime(QTime(12, 0, 0, 0));
        const QString dayKey = QString::number(noon.toTime_t());
        data.insert(dayKey, dayObject);

        // The heart-rate extremes are taken over the sample range of that calendar day.
        const QPair<quint32, quint32> range = measurement->getMinMaxSampleNumbersForDay(noon);
        samples.insert(dayKey, QJsonObject{ { QStringLiteral("from"), QString::number(range.first) },
                                            { QStringLiteral("to"), QString::number(range.second) } });
        // Only a positive minimum counts, and it is raised to at least the resting heart rate.
        // Example: a minimum of 48 with a resting rate of 55 is reported and totalled as 55.
        double dayLowest = heartRate->getMinSampleValue(range.first, range.second);
        if (dayLowest > 0) {
            dayLowest = std::max(dayLowest, restingHr);
            lowestHr = std::min(lowestHr, dayLowest);
        }
        const double dayHighest = heartRate->getMaxSampleValue(range.first, range.second);
        highestHr = std::max(highestHr, dayHighest);
        // The per-day extremes are strings with 6 significant digits, while the totals below are
        // numbers.
        hrMinMax.insert(dayKey, QJsonObject{ { QStringLiteral("min"), QString::number(dayLowest, 'g', 6) },
                                             { QStringLiteral("max"), QString::number(dayHighest, 'g', 6) } });
    }
    daily->releaseData(0, kLastSample);
    heartRate->releaseData(0, kLastSample);

    QJsonObject labels;
    QJsonObject totals;
    // The labels and the column totals share the column keys of the daily objects.
    for (int column = 0; column < columns; ++column) {
        labels.insert(QString::number(column), daily->getVectorLabel(column));
        totals.insert(QString::number(column), sums.value(column));
    }
    // No day with a heart rate.
    if (lowestHr == 255.0)
        lowestHr = 0;
    hrMinMax.insert(QStringLiteral("totals"),
                    QJsonObject{ { QStringLiteral("min"), lowestHr }, { QStringLiteral("max"), highestHr } });
    data.insert(QStringLiteral("totals"), totals);
    return QJsonObject{ { QStringLiteral("labels"), labels },
                        { QStringLiteral("data"), data },
                        { QStringLiteral("samples"), samples },
                        { QStringLiteral("hrMinMax"), hrMinMax } };
}

QJsonObject VeskaKitModel::getHourlyStats(Measurement* measurement, QString deviceSerialString, int dayNumber) const
{
    const quint64 serial = Helper::quint64FromHexString(deviceSerialString);
    if (serial == 0 || !measurement)
        return QJsonObject();
    Track* distance = measurement->getDeviceTrack(serial, Track::DSP_VESKA_DISTANCE_PER_HOUR);
    Track* validHr = measurement->getDeviceTrack(serial, Track::DSP_VESKA_VALID_HR_PER_HOUR);
    Track* activity = measurement->getDeviceTrack(serial, Track::DSP_VESKA_ACTIVITY_PER_HOUR);
    if (!distance || !validHr || !activity)
        return QJsonObject();

    // A dayNumber of 0 or below reads each track in full.
    quint32 from = 0;
    quint32 to = kLastSample;
    if (dayNumber >= 1) {
        // Hour h of day d is sample 24 (d - 1) + h + 1.
        from = quint32(kHoursPerDay) * quint32(dayNumber - 1) + 1;
        to = quint32(kHoursPerDay) * quint32(dayNumber);
    }
    const QList<double> distances = scalarPairs(distance, from, to).second;
    const QList<double> hrValid = scalarPairs(validHr, from, to).second;
    const QList<double> active = scalarPairs(activity, from, to).second;

    QMap<int, double> distanceByHour;
    QMap<int, double> hrValidByHour;
    QMap<int, double> activeByHour;
    if (dayNumber >= 1) {
        // Keys are positions 0 to 23 within the day. There is one per distance value, so a day
        // with fewer hours gives fewer keys, and missing ratio values read 0.
        for (int k = 0; k < distances.size(); ++k) {
            distanceByHour[k] = distances.at(k);
            hrValidByHour[k] = valueAt(hrValid, k);
            activeByHour[k] = valueAt(active, k);
        }
    } else {
        // All days folded into 24 hours.
        Track* dayChange = measurement->getDeviceTrack(serial, Track::DSP_VESKA_DAY_CHANGE);
        // No day-change track, or an empty one, counts as one day: never a division by 0.
        const quint32 dayCount = dayChange ? dayChange->getNumberOfSamples() : 0;
        const double days = dayCount == 0 ? 1.0 : double(dayCount);
        for (int k = 0; k < distances.size(); ++k) {
            // Position k folds onto hour k mod 24. Distances are summed over the days, while the
            // ratios are divided by the day count and so averaged. Example: over 3 days, ratios
            // 0.3, 0.6 and 0.9 for one hour give 0.6.
            const int hour = k % kHoursPerDay;
            distanceByHour[hour] += distances.at(k);
            hrValidByHour[hour] += valueAt(hrValid, k) / days;
            activeByHour[hour] += valueAt(active, k) / days;
        }
    }
    return QJsonObject{ { QStringLiteral("distances"), numbersByKey(distanceByHour) },
                        { QStringLiteral("hrValidRatio"), numbersByKey(hrValidByHour) },
                        { QStringLiteral("activityRatio"), numbersByKey(activeByHour) } };
}
