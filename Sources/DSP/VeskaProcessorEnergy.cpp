// Activity processor steps: resting energy, 60-s classes with activity and total energy, the
// one-minute statistics and the one-hot class and energy tracks.
#include "DSP/VeskaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "Log/LoggingCategories.h"

#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace {

// Serves as the upper end of every whole-track read and as the cap for computed region ends and
// block ends.
constexpr quint32 kLast = Track::kLastSampleNumber;
// 2-s points of one minute.
constexpr int kPointsPerMinute = 30;
// Sets both the width of the one-hot vectors and the range of class values that are counted.
constexpr int kClasses = 9;


// Adds in 64 bits and caps at kLast, so a region end never wraps. For example, a start 10 below
// kLast plus 100 gives kLast.
quint32 clampedSum(quint32 a, quint64 b)
{
    return quint32(std::min<quint64>(quint64(a) + b, kLast));
}

} // namespace

// Any gender other than "female" counts as male. Weight, age and height are read as integers from
// their "value" entries. The result is stored as a string with 6 significant digits, which
// calcClass60sAndEnergyExpenditure parses back into a number.
bool VeskaProcessor::calcRestingEnergyExpenditure(VeskaKit* kit)
{
    const int male = kit->getKitAttribute(VeskaKit::ATTR_GENDER).toString() == QLatin1String("female") ? 0 : 1;
    const int weight = kit->getWeight().value(QStringLiteral("value")).toInt();
    const int age = kit->getAge().value(QStringLiteral("value")).toInt();
    const int height = kit->getHeight().value(QStringLiteral("value")).toInt();
    const double ree = restingEnergyExpenditure(weight, height, age, male == 1);
    kit->setKitAttribute(VeskaKit::ATTR_REE, QString::number(ree, 'g', 6));
    // The subject's values stay out of the log.
    qCDebug(cvDsp) << "Resting EnergyExpenditure [kJ/min] stored for kit" << QString::number(kit->getID(), 16);
    return true;
}

// For example, 70 kg, 175 cm, 30 years, male: 1650.45 kcal/day × 4.184 / 1440 ≈ 4.795 kJ/min.
double VeskaProcessor::restingEnergyExpenditure(int weightKg, int heightCm, int ageYears, bool male)
{
    // Mifflin-St Jeor in kcal per day, in kJ per minute.
    return (9.99 * weightKg + 6.25 * heightCm - 4.92 * ageYears + 166.0 * (male ? 1 : 0) - 161.0) * 4.184 / 1440.0;
}

// Reads the tag track from the measurement's own track list. It keeps only the annotations whose
// "kitIDs" list holds this kit's hex ID, giving each a period from its sample number to that
// number plus its "duration". calcClass60sAndEnergyExpenditure treats these periods as sport.
VeskaProcessor::Regions VeskaProcessor::getKitAnnotations(VeskaKit* kit)
{
    Regions periods;
    if (!currentMeasurement)
        return periods;
    TrackList* own = currentMeasurement->getTrackListConst(currentMeasurement->getMeasurementID());
    Track* tags = own ? own->getTrackById(Track::USER_TAG_ONE, false) : nullptr;
    if (!tags)
        return periods;
    const QString kitId = QString::number(kit->getID(), 16);
    tags->requestData(0, kLast);
    const auto pairs = tags->getVariantMapSamplePairs(0, kLast);
    tags->releaseData(0, kLast);
    // Walking the shorter of the two lists keeps mismatched lists from being indexed out of range.
    const int count = std::min(pairs.first.size(), pairs.second.size());
    for (int i = 0; i < count; ++i) {
        const QVariantMap& annotation = pairs.second.at(i);
        if (!annotation.value(QStringLiteral("kitIDs")).toStringList().contains(kitId))
            continue;
        const quint32 s = pairs.first.at(i);
        periods << qMakePair(s, clampedSum(s, annotation.value(QStringLiteral("duration")).toULongLong()));
    }
    return periods;
}

// A minute is walking, march or running when that class has more than 67 % of its points.
// Otherwise it is material handling or inactivity, and each branch has its own energy formula.
// Example: 22 of 30 points walking is 0.733, so walking; with a mean relative heart rate of 20,
// paee = 0.5859 × 20 − 5.1508 ≈ 6.57 and tee = 6.57 + ree.
VeskaProcessor::MinuteResult VeskaProcessor::classifyMinute(const MinuteWindow& window, int lastClass,
                                                            int lastButOneClass, bool inSportPeriod, double ree)
{
    MinuteResult result;
    // A window with no points divides by 1, not 0.
    const double points = window.points > 0 ? double(window.points) : 1.0;
    // hr is the mean over only the points that had a positive relative heart rate.
    const double hr = window.heartRateCount > 0 ? window.heartRateSum / window.heartRateCount : 0.0;
    auto share = [&](int k) { return window.hits[size_t(k)] / points; };
    if (share(VESKA_cl_Walking) > 0.67) {
        result.klass = VESKA_cl_Walking;
        result.paee = 0.5859 * hr - 5.1508;
    } else if (share(VESKA_cl_MarchWithBackPack) > 0.67) {
        result.klass = VESKA_cl_MarchWithBackPack;
        result.paee = 0.781 * hr - 15.9337;
    } else if (share(VESKA_cl_Running) > 0.67) {
        result.klass = VESKA_cl_Running;
        result.paee = 0.7542 * hr - 8.78;
    } else {
        // Scales the mean per point to 30 points. For example, a counts sum of 600 over 20 points
        // gives 900.
        const double countsPerMinute = window.countsSum / points * kPointsPerMinute;
        // The mixed rule is blocked whenever either of the two previous minutes was running.
        const bool mixed = share(VESKA_cl_MaterialHandling) > 0.35
            && (share(VESKA_cl_Walking) > 0.25 || share(VESKA_cl_Running) > 0.25) && lastClass != VESKA_cl_Running
            && lastButOneClass != VESKA_cl_Running;
        if (mixed || (share(VESKA_cl_MaterialHandling) > 0.67 && countsPerMinute > 0)) {
            result.klass = VESKA_cl_MaterialHandling;
            result.paee = 0.0023 * countsPerMinute + 0.4485 * hr - 1.5166;
        } else {
            result.klass = VESKA_cl_Inactivity;
            result.paee = 0.001 * countsPerMinute + 0.484 * hr - 4.7964;
        }
    }
    // Sport replaces only the class; paee keeps the formula of the class chosen above.
    if (inSportPeriod)
        result.klass = VESKA_cl_Sport;
    // With no heart rate or a negative paee, the minute gets only ree and returns before the
    // inactivity split, so its class stays as chosen.
    if (result.paee < 0 || hr == 0.0) {
        result.paee = 0.0;
        result.tee = ree;
        return result;
    }
    result.tee = result.paee + ree;
    // Only inactivity is split by paee. 12 gives moderate, exactly 2.6 gives low, and exactly 26.2
    // gives moderate.
    if (result.klass == VESKA_cl_Inactivity) {
        if (result.paee < 2.6)
            result.klass = VESKA_cl_Inactivity;
        else if (result.paee > 26.2)
            result.klass = VESKA_cl_IntenseActivity;
        else if (result.paee > 10.5)
            result.klass = VESKA_cl_ModerateActivity;
        else
            result.klass = VESKA_cl_LowActivity;
    }
    return result;
}

// Walks every sample number of the 2-s class track, collecting 30 points into one minute window.
// Each minute is classified at its last point and written at that point's sample number. Reads
// ATTR_REE, so calcRestingEnergyExpenditure must run first. It also needs the relative heart rate,
// the chosen counts track and the 2-s classes.
bool VeskaProcessor::calcClass60sAndEnergyExpenditure(VeskaKit* kit, quint16 countsTrackId)
{
    const quint64 hip = kit->getHipSerial();
    const QString progressKey = devTrackID(hip, Track::DSP_VESKA_TOTAL_EE, 0);
    // A missing attribute parses as 0, so tee then equals paee.
    const double ree = kit->getKitAttribute(VeskaKit::ATTR_REE).toString().toDouble();
    Track* relative = deviceTrack(hip, Track::DSP_VESKA_HEARTRATE_RELATIVE_HR);
    Track* counts = deviceTrack(hip, countsTrackId);
    Track* classes2s = deviceTrack(hip, Track::DSP_VESKA_CLASS_2s);
    if (!relative || !counts || !classes2s) {
        qCDebug(cvDsp) << " input tracks of Veska calcClass60s not found, aborting.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    Track* classes = freshTrack(hip, Track::DSP_VESKA_CLASS_60s);
    // Energy needs the heart rate: a kit without any gets the classes only.
    const bool heartRate = relative->getNumberOfSamples() > 0;
    Track* paeeTrack = heartRate ? freshTrack(hip, Track::DSP_VESKA_PAEE_AC_DEP) : nullptr;
    Track* teeTrack = heartRate ? freshTrack(hip, Track::DSP_VESKA_TOTAL_EE) : nullptr;
    if (!classes)
        return false;
    if (!heartRate)
        qCDebug(cvDsp) << " no heart rate for kit" << QString::number(kit->getID(), 16)
                       << ": energy expenditure left out";

    const QList<quint32> grid = classes2s->getSampleNumbers(0, kLast);
    const Regions periods = getKitAnnotations(kit);
    const QList<Track*> inputs{relative, counts, classes2s};
    MinuteWindow window;
    int lastClass = VESKA_cl_Inactivity;
    int lastButOneClass = VESKA_cl_Inactivity;
    // Inputs are read in windows of the processing block size, moved on with the grid.
    const quint32 block = processingChunkSize;
    quint32 blockFirst = 0;
    quint32 blockLast = block;
    // The first input window is [0, block].
    requestData(inputs, blockFirst, blockLast);
    const int total = grid.size();
    for (int i = 0; i < total; ++i) {
        const quint32 n = grid.at(i);
        // On leaving the window, the next one is aligned down to the block holding n. For example,
        // with a block of 100000, n = 250000 gives [200000, 300000]. Near kLast the end is capped
        // instead of overflowing. Progress is only reported on these changes.
        if (n > blockLast) {
            releaseData(inputs, blockFirst, blockLast);
            blockFirst = n / block * block;
            blockLast = blockFirst > kLast - block ? kLast : blockFirst + block;
            requestData(inputs, blockFirst, blockLast);
            setProgress(kit, progressKey, quint8(quint64(i) * 100 / quint64(total)));
        }
        const double klass = readTwoSecondValue(classes2s, n);
        const double c = readTwoSecondValue(counts, n);
        const double h = readTwoSecondValue(relative, n);
        if (h > 0) {
            window.heartRateSum += h;
            ++window.heartRateCount;
        }
        window.countsSum += c;
        // A value that is no class counts as a point of no class.
        if (klass >= 0 && klass < kClasses)
            ++window.hits[size_t(klass)];
        ++window.points;
        // A minute closes after 30 points, or at the grid's last point. The final minute can be
        // shorter, and classifyMinute divides by its real point count.
        if (window.points < kPointsPerMinute && i + 1 < total)
            continue;
        // Whether the minute is sport is decided by its last point alone.
        const bool sport = isMarkedInvalid(n, periods);
        const MinuteResult minute = classifyMinute(window, lastClass, lastButOneClass, sport, ree);
        classes->addScalarSample(n, minute.klass);
        if (paeeTrack)
            paeeTrack->addScalarSample(n, minute.paee);
        if (teeTrack)
            teeTrack->addScalarSample(n, minute.tee);
        // The window is reset, and the two-minute class history used by the mixed rule moves on.
        window = MinuteWindow();
        lastButOneClass = lastClass;
        lastClass = minute.klass;
    }
    releaseData(inputs, blockFirst, blockLast);
    classes->saveAndReleaseData();
    if (paeeTrack)
        paeeTrack->saveAndReleaseData();
    if (teeTrack)
        teeTrack->saveAndReleaseData();
    setProgress(kit, progressKey, 100);
    return true;
}

// Down-samples the listed sources over the minute grid into columns of DSP_VESKA_60S_STAT. The
// grid is the sample numbers of the 60-s classes. useTargetValues switches all three count axes to
// their target tracks. Each column is set by its field, not its position in the table, so 7 coming
// before 6 is harmless.
bool VeskaProcessor::calcOneMinuteAverages(VeskaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    Track* stats = freshTrack(hip, Track::DSP_VESKA_60S_STAT);
    Track* classes = deviceTrack(hip, Track::DSP_VESKA_CLASS_60s);
    if (!stats || !classes) {
        qCDebug(cvDsp) << " input track of calcOneMinuteAverages not found, abort.";
        return false;
    }
    QList<quint32> minutes = classes->getSampleNumbers(0, kLast);
    // Written column by column: its chunks stay in memory until the last column.
    stats->lockChunkRelease();
    qCDebug(cvDsp) << "Calculate one minute averages";
    const struct
    {
        quint8 column;
        Track::TrackIDs source;
        DownSampleMode mode;
        SampleValidationModes validation;
        double divisor;
    } columns[] = {
        {0, Track::DSP_VESKA_HEARTRATE_CALC_FINAL, DownSampleAvg, BiggerZero, 1},
        {1, Track::DSP_VESKA_SPEED, DownSampleFixedDivision, AllValid, kPointsPerMinute},
        {2, Track::DSP_VESKA_DISTANCE_PER_2S, DownSampleSum, AllValid, 1},
        {3, useTargetValues ? Track::DSP_VESKA_COUNTS_X_TARGET : Track::DSP_VESKA_COUNTS_X, DownSampleAvg, AllValid, 1},
        {4, useTargetValues ? Track::DSP_VESKA_COUNTS_Y_TARGET : Track::DSP_VESKA_COUNTS_Y, DownSampleAvg, AllValid, 1},
        {5, useTargetValues ? Track::DSP_VESKA_COUNTS_Z_TARGET : Track::DSP_VESKA_COUNTS_Z, DownSampleAvg, AllValid, 1},
        {7, Track::DSP_VESKA_STEPS_AVG, DownSampleAvg, AllValid, 1},
        {6, Track::DSP_VESKA_COUNTS_BACKPACK, DownSampleAvg, AllValid, 1},
        {8, Track::DSP_ABOVE_SEA_LEVEL, DownSampleAvg, AllValid, 1},
        {9, Track::DSP_VESKA_WALKED_INCLINATION, DownSampleSum, AllValid, 1},
        {10, Track::DSP_VESKA_WALKED_DECLINATION, DownSampleSum, AllValid, 1},
    };
    // Speed uses the fixed-division mode with a divisor of 30, the number of points in one minute.
    for (const auto& c : columns)
        downSample(kit, hip, &minutes, Track::DSP_VESKA_60S_STAT, c.source, c.mode, c.validation, c.column, c.divisor,
                   0, false);
    releaseInput(classes);
    // Chunks are unlocked only after the last column, then saved.
    stats->unlockChunkRelease();
    stats->saveAndReleaseData();
    return true;
}

// For every 60-s class sample, writes a nine-wide one-hot vector. When activity energy exists, it
// also writes a nine-wide vector holding that minute's paee at the class position. Chunks are read
// one at a time. Progress is reported per minute, against the class track's sample count.
bool VeskaProcessor::calcMinutesPerActivityClass(VeskaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const QString progressKey = devTrackID(hip, Track::DSP_VESKA_ACTIVITY_CLASS, 0);
    Track* oneHot = freshTrack(hip, Track::DSP_VESKA_ACTIVITY_CLASS);
    Track* classes = deviceTrack(hip, Track::DSP_VESKA_CLASS_60s);
    Track* paee = deviceTrack(hip, Track::DSP_VESKA_PAEE_AC_DEP);
    // Without energy (no heart rate) the class minutes are still counted.
    Track* energyPerClass = paee ? freshTrack(hip, Track::DSP_VESKA_PAEE_PER_ACTIVITY) : nullptr;
    if (!oneHot || !classes) {
        qCDebug(cvDsp) << " input track of calcMinutesPerActivityClass not found, abort.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    if (!paee)
        qCDebug(cvDsp) << " no activity energy for kit" << QString::number(kit->getID(), 16)
                       << ": energy per class left out";
    const quint32 total = classes->getNumberOfSamples();
    quint32 done = 0;
    // The chunk-list mutex is held for the whole loop over the chunks.
    std::lock_guard<ChunkListMutex> wait(*classes->getChunkListMutex());
    for (TrackChunk* chunk : classes->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        classes->requestData(min, max);
        const auto minutes = classes->getScalarSamplePairs(min, max);
        classes->releaseData(min, max);
        // Energy is matched by sample number. A minute without energy gets 0.
        QMap<quint32, double> energyAt;
        if (paee) {
            paee->requestData(min, max);
            const auto energies = paee->getScalarSamplePairs(min, max);
            paee->releaseData(min, max);
            // Paired by sample number, not by position.
            for (int j = 0; j < std::min(energies.first.size(), energies.second.size()); ++j)
                energyAt.insert(energies.first.at(j), energies.second.at(j));
        }
        for (int j = 0; j < std::min(minutes.first.size(), minutes.second.size()); ++j) {
            const quint32 n = minutes.first.at(j);
            const double value = minutes.second.at(j);
            // A value of 3.0 sets position 3. NaN, infinity, negatives and values of 9 or more
            // match no class, so the vector is all zeros.
            const int k = std::isfinite(value) ? int(value) : -1;
            QList<double> hot;
            QList<double> energy;
            for (int c = 0; c < kClasses; ++c) {
                hot << (c == k ? 1.0 : 0.0);
                energy << (c == k ? energyAt.value(n, 0.0) : 0.0);
            }
            oneHot->AddVectorSample(n, hot);
            if (energyPerClass)
                energyPerClass->AddVectorSample(n, energy);
            ++done;
            // The max with 1 avoids a division by zero on an empty track.
            setProgress(kit, progressKey, quint8(quint64(done) * 100 / std::max<quint32>(total, 1)));
        }
    }
    oneHot->saveAndReleaseData();
    if (energyPerClass)
        energyPerClass->saveAndReleaseData();
    setProgress(kit, progressKey, 100);
    return true;
}
