#include "DSP/DrimProcessor.h"

#include "Controller/ProcessorController.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QPointer>
#include <QScopeGuard>
#include <QtDebug>

#include <algorithm>
#include <memory>

namespace {

constexpr quint32 kNoDistanceLimit = 0xFFFFFFFF;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// The sample numbers of every sample of a track, its chunks loaded and released again.
QList<quint32> allSampleNumbers(Track* track)
{
    track->requestData(0, Track::kLastSampleNumber);
    const QList<quint32> numbers = track->getSampleNumbers();
    track->releaseData(0, Track::kLastSampleNumber);
    return numbers;
}

// Whether the sensor's recording reached this computer: a track of it holds samples. After a
// failed upload the tracks its set-up announced are there, empty.
bool footHasData(Measurement* measurement, quint64 serial)
{
    TrackList* list = serial != 0 ? measurement->getTrackListConst(serial) : nullptr;
    if (!list)
        return false;
    const QList<Track*> tracks = list->getAllTracks();
    return std::any_of(tracks.cbegin(), tracks.cend(), [](Track* track) { return track->getNumberOfSamples() > 0; });
}

} // namespace

DrimProcessor::DrimProcessor() : Processor(4)
{
    kitsToProcessRemaining = 0;
    kitsToProcessTotal = 0;
}

QString DrimProcessor::SetupIdentifier()
{
    return QStringLiteral("Kit Processor");
}

QString DrimProcessor::AppIdentifier()
{
    return QStringLiteral("DRIM");
}

void DrimProcessor::startProcessing()
{
    emit processingStarted();
    // Which foot holds data is known once the lists are read.
    if (currentMeasurement)
        currentMeasurement->loadMeasurementDataFromDisk();
    QList<Storable*> kits;
    if (currentMeasurement && currentMeasurement->getKitList())
        kits = *currentMeasurement->getKitList();
    // Marked processed only once the run's results are in place.
    QList<QPointer<DrimKit>> processedKits;
    for (Storable* item : qAsConst(kits)) {
        auto* kit = qobject_cast<DrimKit*>(item);
        if (!kit || !kit->isProcessingNeeded(ProcessorController::KDrimProcessor))
            continue;
        const quint64 id = kit->getID();
        // A foot without data gets no results: its contacts are not merged, and it is named.
        const bool leftHasData = footHasData(currentMeasurement, kit->getLeftSerial());
        const bool rightHasData = footHasData(currentMeasurement, kit->getRightSerial());
        const quint64 left = leftHasData ? kit->getLeftSerial() : 0;
        const quint64 right = rightHasData ? kit->getRightSerial() : 0;
        QStringList missing;
        if (!leftHasData)
            missing << tr("the left foot sensor %1").arg(hex(kit->getLeftSerial()));
        if (!rightHasData)
            missing << tr("the right foot sensor %1").arg(hex(kit->getRightSerial()));
        if (!missing.isEmpty()) {
            const QString which = missing.join(tr(" and "));
            emit footDataMissing(this, leftHasData || rightHasData
                                           ? tr("No data of %1 in this run: only the other foot was processed.")
                                                 .arg(which)
                                           : tr("No data of %1 in this run: nothing was processed.").arg(which));
            if (!leftHasData && !rightHasData)
                continue;
        }
        const struct
        {
            quint64 foot;
            Track::TrackIDs data;
            Track::TrackIDs time;
            Track::TrackIDs dest;
        } merges[] = {
            {left, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
             Track::DSP_GROUND_CONTACT_TIME_LEFT},
            {right, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
             Track::DSP_GROUND_CONTACT_TIME_RIGHT},
            {left, Track::DSP_GROUND_CONTACT_TIME_V2, Track::DSP_GROUND_CONTACT_TIME_TIME_V2,
             Track::DSP_GROUND_CONTACT_TIME_LEFT_V2},
            {right, Track::DSP_GROUND_CONTACT_TIME_V2, Track::DSP_GROUND_CONTACT_TIME_TIME_V2,
             Track::DSP_GROUND_CONTACT_TIME_RIGHT_V2},
        };
        for (const auto& merge : merges) {
            if (merge.foot == 0 || !currentMeasurement->hasDeviceTrack(hex(merge.foot), quint16(merge.data)))
                continue;
            mergeDataAndTimeTrack(merge.foot, merge.data, merge.time, id, merge.dest);
            trimTrack(id, merge.dest);
        }
        {
            auto quaternions = std::make_unique<QuaternionProcessor>();
            quaternions->setAttribute(QStringLiteral("quatAlgo"), int(QUAT_MAHONY));
            quaternions->setInputMeasurement(currentMeasurement);
            // A step of this run: its results are settled with the run's, and it sees its stop.
            addStep(quaternions.get());
            const auto dropQuaternions = qScopeGuard([&]() { dropStep(quaternions.get()); });
            quaternions->startProcessing();
        }
        calcStrideRateFlightRatio(kit);
        calcSplitBasedAverages(kit);
        // A kit whose results did not all reach the disk, or that lacks a foot, is not processed.
        if (!reportFailedSaves() && missing.isEmpty())
            processedKits << kit;
    }
    // The results go in place first; a stopped run or a failed save leaves every kit due.
    const bool keep = !reportFailedSaves() && !isAborted();
    if (settleResults(keep) && keep) {
        for (const QPointer<DrimKit>& kit : qAsConst(processedKits)) {
            if (!kit)
                continue;
            kit->setIsProcessed(ProcessorController::KDrimProcessor);
            // The list of runs reads records only: an uploaded kit and the run's record say
            // processed too, on the kit's thread (its state and file are changed there).
            QPointer<Measurement> run(currentMeasurement);
            QMetaObject::invokeMethod(kit, [kit, run]() {
                if (!kit || kit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt() != DrimKit::STATE_UPLOADED)
                    return;
                kit->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_PROCESSED);
                if (run && run->getKitIDsInMeasurement().contains(kit->getID()))
                    run->setAttribute(Measurement::ATTR_RUN_KIT_STATE, int(DrimKit::STATE_PROCESSED));
            }, Qt::QueuedConnection);
        }
    }
    emit AllProcessingsDone(this);
}

void DrimProcessor::trimTrack(quint64 device, Track::TrackIDs trackID)
{
    Track* track = currentMeasurement ? currentMeasurement->getDeviceTrack(device, quint16(trackID)) : nullptr;
    if (!track)
        return;
    const QDateTime start = currentMeasurement->getAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME),
                                                             QString())
                                .toDateTime();
    const QDateTime stop = currentMeasurement->getAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME),
                                                            QString())
                               .toDateTime();
    if (!start.isValid() || !stop.isValid())
        return;
    const QDateTime origin = currentMeasurement->getStartTime();
    const qint64 rate = currentMeasurement->getSamplingRate();
    const qint64 first = origin.msecsTo(start) * rate / 1000;
    const qint64 last = origin.msecsTo(stop) * rate / 1000;
    const quint32 highest = track->getMaxSampleNumber();
    if (first > 0)
        track->removeSamples(0, quint32(std::min<qint64>(first - 1, Track::kLastSampleNumber)));
    if (last < 0)
        track->removeSamples(0, highest);
    else if (last < qint64(highest))
        track->removeSamples(quint32(last + 1), highest);
    track->saveAndReleaseData();
}

void DrimProcessor::calcStrideRateFlightRatio(DrimKit* kit)
{
    const quint64 id = kit->getID();
    Track* left = deviceTrack(id, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* right = deviceTrack(id, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    if (!left || !right) {
        // Stride rate and flight time need both feet; what an earlier run left would not
        // belong to these contacts.
        qCDebug(cvDsp).noquote() << "Kit" << hex(id) << "has contacts of one foot only: no stride rate";
        for (Track::TrackIDs stale : {Track::DSP_STRIDE_RATE, Track::DSP_FLIGHT_TIME, Track::DSP_STRIDE_RATE_FILTERED,
                                      Track::DSP_FLIGHT_TIME_FILTERED}) {
            if (deviceTrack(id, stale)) {
                if (Track* fresh = freshTrack(id, stale))
                    fresh->saveAndReleaseData();
            }
        }
        return;
    }
    Track* strideRate = freshTrack(id, Track::DSP_STRIDE_RATE);
    Track* flightTime = freshTrack(id, Track::DSP_FLIGHT_TIME);
    if (!strideRate || !flightTime)
        return;
    const QList<quint32> n = uniteSampleNumbers({left, right}, 0, Track::kLastSampleNumber);
    // Contacts read with their exact-sample flags; the values come from the nearest sample.
    const auto at = [](Track* track, quint32 s, bool* exact) {
        bool inexact = false;
        return track->getScalarSample(s, exact, &inexact, kNoDistanceLimit);
    };
    for (int i = 0; i + 1 < n.size(); ++i) {
        const quint32 a = n.at(i);
        const quint32 b = n.at(i + 1);
        bool rightAtB = false;
        at(right, b, &rightAtB);
        double gA = 0;
        double gB = 0;
        bool counts = false;
        if (rightAtB) {
            bool leftAtA = false;
            gB = at(right, b, &rightAtB);
            gA = at(left, a, &leftAtA);
            counts = leftAtA;
        } else {
            bool leftAtB = false;
            bool rightAtA = false;
            gB = at(left, b, &leftAtB);
            gA = at(right, a, &rightAtA);
            counts = leftAtB && rightAtA;
        }
        if (!counts)
            continue;
        strideRate->addScalarSample(b, 1000.0 / ((double(b) - gB) - (double(a) - gA)));
        flightTime->addScalarSample(b, double(b - a) - gB);
    }
    strideRate->saveAndReleaseData();
    flightTime->saveAndReleaseData();
    const quint32 rate = currentMeasurement->getSamplingRate();
    runningAverage(id, Track::DSP_STRIDE_RATE, Track::DSP_STRIDE_RATE_FILTERED, Track::kLastSampleNumber, 4,
                   OutputAtCenter, rate);
    runningAverage(id, Track::DSP_FLIGHT_TIME, Track::DSP_FLIGHT_TIME_FILTERED, Track::kLastSampleNumber, 8,
                   OutputAtCenter, rate);
}

void DrimProcessor::calcSplitBasedAverages(DrimKit* kit)
{
    const quint64 id = kit->getID();
    Track* left = deviceTrack(id, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* right = deviceTrack(id, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    Track* rate = deviceTrack(id, Track::DSP_STRIDE_RATE_FILTERED);
    Track* tags = deviceTrack(id, Track::USER_TAG_ONE);
    const QList<quint32> marks = tags ? allSampleNumbers(tags) : QList<quint32>();
    if (marks.size() < 2) {
        qDebug() << "too less splits for calcSplitBasedAverages. returning...";
        return;
    }
    Track* averages = freshTrack(id, Track::DSP_SPLIT_BASED_AVERAGES);
    if (!averages)
        return;
    // A foot without contacts has no mean: "both" is then the other foot's.
    const auto section = [&](quint32 from, quint32 to) {
        const double l = left ? calcAverage(left, from, to, nullptr) : 0.0;
        const double r = right ? calcAverage(right, from, to, nullptr) : 0.0;
        int steps = 0;
        const double meanRate = rate ? calcAverage(rate, from, to, &steps) : 0.0;
        const double both = left && right ? 0.5 * (l + r) : (left ? l : r);
        return QList<double>{both, l, r, double(steps), meanRate};
    };
    averages->AddVectorSample(0, section(marks.first(), marks.last()));
    // Stamps rise strictly after the whole run at 0, so a split that starts at 0 does not
    // replace it; the screens read the sections in order.
    quint32 previous = 0;
    for (int i = 0; i + 1 < marks.size(); ++i) {
        const quint32 stamp = std::max(marks.at(i), previous + 1);
        averages->AddVectorSample(stamp, section(marks.at(i), marks.at(i + 1)));
        previous = stamp;
    }
    averages->saveAndReleaseData();
}
