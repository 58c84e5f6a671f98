// Kernel-backed steps of one device besides the magnetometer: ground contact of a foot sensor,
// speed and sprints from UWB positions, and the tag histogram, which needs no kernel.
#include "DSP/KernelProcessor.h"

#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <QMap>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The kernels count in this rate; the UWB tracks are stored at it.
constexpr double kUwbSampleRate = 20.0;
// Speed (in the speed track's unit) a sprint must exceed, and how long it must last (s).
constexpr double kSprintSpeed = 15.0;
// Only detectSprints uses the sprint thresholds; together with the 20 Hz rate, one second is 20
// speed samples.
constexpr double kSprintDuration = 1.0;
// Peak value of each event pulse that addMarker writes; its flanks are 0, so each event shows as a
// spike in the marker track.
constexpr double kMarkerHeight = 10.0;

// The serial in lowercase hexadecimal without a prefix, used only in log lines.
QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// A kernel time as a sample number; false for a value that is none (negative, NaN, too large).
bool sampleNumberOf(double value, quint32* s)
{
    // NaN fails the comparison with 0.0, so one test rejects both NaN and negative values.
    // Examples: 12.9 gives 12, -0.5 gives false, 5e9 gives false.
    if (!(value >= 0.0) || value > double(std::numeric_limits<quint32>::max()))
        return false;
    *s = quint32(std::trunc(value));
    return true;
}

// An event as a pulse of three samples. At the ends of the sample-number range the flank that
// would fall outside is left out instead of wrapping around.
void addMarker(Track* track, quint32 s)
{
    // Example: s = 0 writes 10 at 0 and 0 at 1, with no flank before it.
    if (s > 0)
        track->addScalarSample(s - 1, 0.0);
    track->addScalarSample(s, kMarkerHeight);
    if (s < std::numeric_limits<quint32>::max())
        track->addScalarSample(s + 1, 0.0);
}

} // namespace

// Same work as calculateGaitAnalysis; only the start log line differs.
bool KernelProcessor::calculateGCT(quint64 deviceSerial)
{
    return groundContact(deviceSerial, QStringLiteral(" Start calculate GCT for device: "));
}

bool KernelProcessor::calculateGaitAnalysis(quint64 deviceSerial)
{
    return groundContact(deviceSerial, QStringLiteral(" Start calculate Gait Analysis for device: "));
}

// Runs the four input tracks through gctCalc chunk by chunk and writes three output tracks.
// gctCalc_initialize comes before runDeviceStep and gctCalc_terminate after it, whether or not the
// inputs were found.
bool KernelProcessor::groundContact(quint64 deviceSerial, const QString& startMessage)
{
    qCDebug(cvDsp).noquote() << startMessage + hex(deviceSerial);
    // Both public entry points report under this one name.
    const QString name = QStringLiteral("bool KernelProcessor::calculateGCT(quint64)");
    const QList<quint64> inputIds{Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF,
                                  Track::DSP_GONIO_Y};
    gctCalc_initialize();
    const bool found = runDeviceStep(
        deviceSerial, inputIds,
        {Track::DSP_GROUND_CONTACT_TOE_OFF, Track::DSP_GROUND_CONTACT_IMPACT, Track::DSP_GROUND_CONTACT_TIME}, name,
        name, true,
        [&](const QMap<quint64, Track*>& in, const QMap<quint64, Track*>& out, quint32 first, quint32 last) {
            // Each conversion releases its track's range, so each takes a request of its own on
            // top of the frame's.
            auto record = [&](Track::TrackIDs id, bool returnT) {
                // fillKernelArrayFromTrack releases the range it reads, so each conversion needs
                // its own request. ACC_X_EARTH_REF is converted twice, once for its sample numbers
                // and once for its values, so it is requested twice.
                requestSourceData(deviceSerial, {quint64(id)}, first, last);
                return fillKernelArrayFromTrack(in, deviceSerial, id, first, last, returnT);
            };
            // t holds the sample numbers of the x track. The times that gctCalc returns are turned
            // back into sample numbers by sampleNumberOf.
            Array_real_T* t = record(Track::ACC_X_EARTH_REF, true);
            Array_real_T* accXER = record(Track::ACC_X_EARTH_REF, false);
            Array_real_T* accYER = record(Track::ACC_Y_EARTH_REF, false);
            Array_real_T* accZER = record(Track::ACC_Z_EARTH_REF, false);
            Array_real_T* gonioY = record(Track::DSP_GONIO_Y, false);
            Array_real_T* tToeOff = nullptr;
            Array_real_T* tImpact = nullptr;
            Array_real_T* gct = nullptr;
            // The output records are created for each chunk and destroyed at the end of the same
            // chunk.
            InitArray_real_TgctCalc(&tToeOff, 1);
            InitArray_real_TgctCalc(&tImpact, 1);
            InitArray_real_TgctCalc(&gct, 1);
            gctCalc(t, accXER, accYER, accZER, gonioY, tToeOff, tImpact, gct);

            Track* toeOffTrack = out.value(Track::DSP_GROUND_CONTACT_TOE_OFF);
            Track* impactTrack = out.value(Track::DSP_GROUND_CONTACT_IMPACT);
            Track* timeTrack = out.value(Track::DSP_GROUND_CONTACT_TIME);
            // Toe-off times and contact times are paired by index. If one record is longer, its
            // extra entries are dropped.
            const int steps = std::min(KernelArrays::numel(tToeOff), KernelArrays::numel(gct));
            quint32 s = 0;
            for (int i = 0; i < steps; ++i) {
                // A skipped entry writes neither a marker nor a contact time.
                if (!sampleNumberOf(tToeOff->data[i], &s)) {
                    qCWarning(cvDsp) << " toe-off time" << tToeOff->data[i] << "is no sample number, skipped";
                    continue;
                }
                qDebug() << " sample: " << s << " gct: " << gct->data[i];
                addMarker(toeOffTrack, s);
                // The contact time is stored at the toe-off sample number, not at the impact.
                timeTrack->addScalarSample(s, gct->data[i]);
            }
            // Impacts are walked on their own, so their count may differ from the number of
            // toe-offs.
            for (int j = 0; j < KernelArrays::numel(tImpact); ++j) {
                if (!sampleNumberOf(tImpact->data[j], &s)) {
                    qCWarning(cvDsp) << " impact time" << tImpact->data[j] << "is no sample number, skipped";
                    continue;
                }
                addMarker(impactTrack, s);
            }
            // Each record reaching the kernel, inputs included, is released with gctCalc's
            // DestroyArray routine.
            for (Array_real_T* r : {tToeOff, tImpact, gct, t, accXER, accYER, accZER, gonioY})
                DestroyArray_real_TgctCalc(r);
        });
    gctCalc_terminate();
    // The result depends only on whether the inputs were found; a chunk with no steps still counts
    // as success.
    if (!found) {
        qCDebug(cvDsp).noquote() << " aborted gct processing for device " + hex(deviceSerial);
        return false;
    }
    qCDebug(cvDsp).noquote() << " Done gct calculation for device: " + hex(deviceSerial);
    return true;
}

// V and A live across every chunk and are destroyed once, after runDeviceStep. X and Y are made
// and destroyed within each chunk.
bool KernelProcessor::calculateSpeedDeca(quint64 deviceSerial)
{
    qCDebug(cvDsp).noquote() << " Start calculateSpeedDeca for device: " + hex(deviceSerial);
    const QString name = QStringLiteral("bool KernelProcessor::calculateSpeedDeca(quint64)");
    calculateSpeed_initialize();
    Array_real_T* V = nullptr;
    Array_real_T* A = nullptr;
    InitArray_real_TcalculateSpeed(&V, 1);
    InitArray_real_TcalculateSpeed(&A, 1);
    const bool found = runDeviceStep(
        deviceSerial, {Track::DW1000_3DPOSITION_MEDIAN_REF2}, {Track::DW1000_SPEED}, name, name, true,
        [&](const QMap<quint64, Track*>& in, const QMap<quint64, Track*>& out, quint32 first, quint32 last) {
            // pairs.first holds the sample numbers and pairs.second the coordinate list of each
            // sample in [first, last].
            const auto pairs = in.value(Track::DW1000_3DPOSITION_MEDIAN_REF2)->getVectorSamplePairs(first, last);
            QList<quint32> numbers;
            QList<double> x, y;
            // Each kept sample is appended to numbers, x and y together, so the three lists stay
            // aligned by index.
            for (int i = 0; i < pairs.first.size(); ++i) {
                const QList<double>& position = pairs.second.at(i);
                // A damaged sample without both plane coordinates would shift every later speed.
                if (position.size() < 2)
                    continue;
                numbers << pairs.first.at(i);
                x << position.at(0);
                y << position.at(1);
            }
            Array_real_T* X = fillKernelArrayWithSamplesNew(x);
            Array_real_T* Y = fillKernelArrayWithSamplesNew(y);
            // Fewer than 17 positions give no speed: the chunk stays without values.
            calculateSpeed(X, Y, kUwbSampleRate, V, A);
            Track* speed = out.value(Track::DW1000_SPEED);
            // The i-th speed goes to the i-th kept sample number. The minimum stops writing when V
            // is shorter than the kept positions, for example with fewer than 17 of them, or
            // longer.
            const int count = std::min(KernelArrays::numel(V), int32_t(numbers.size()));
            for (int i = 0; i < count; ++i)
                speed->addScalarSample(numbers.at(i), V->data[i]);
            DestroyArray_real_TcalculateSpeed(X);
            DestroyArray_real_TcalculateSpeed(Y);
        });
    // A is filled by every chunk but never written to a track.
    DestroyArray_real_TcalculateSpeed(V);
    DestroyArray_real_TcalculateSpeed(A);
    calculateSpeed_terminate();
    if (!found) {
        qCDebug(cvDsp).noquote() << " aborted Speed processing for device " + hex(deviceSerial);
        return false;
    }
    qCDebug(cvDsp).noquote() << " Done speed calculation for device: " + hex(deviceSerial);
    return true;
}

// The two-dimensional sprints record is created once and refilled by each chunk; V is made and
// released per chunk.
bool KernelProcessor::detectSprints(quint64 deviceSerial)
{
    qCDebug(cvDsp).noquote() << " Start sprints detection for device: " + hex(deviceSerial);
    const QString name = QStringLiteral("bool KernelProcessor::detectSprints(quint64)");
    DetectSprints_initialize();
    Array_real_T* sprints = nullptr;
    InitArray_real_TDetectSprints(&sprints, 2);
    const bool found = runDeviceStep(
        deviceSerial, {Track::DW1000_SPEED}, {Track::DW1000_SPRINTS}, name, name, true,
        [&](const QMap<quint64, Track*>& in, const QMap<quint64, Track*>& out, quint32 first, quint32 last) {
            const auto pairs = in.value(Track::DW1000_SPEED)->getScalarSamplePairs(first, last);
            Array_real_T* V = fillKernelArrayWithSamplesNew(pairs.second);
            DetectSprints(V, kSprintSpeed, kSprintDuration, kUwbSampleRate, sprints);
            // The K x 5 table, column by column, on the chunk's first 5K sample numbers; a chunk
            // without a sprint writes nothing.
            Track* table = out.value(Track::DW1000_SPRINTS);
            // Example: two sprints give 10 values written at the chunk's first 10 sample numbers.
            // A chunk with fewer samples than table elements cuts the table short.
            const int count = std::min(KernelArrays::numel(sprints), int32_t(pairs.first.size()));
            for (int i = 0; i < count; ++i)
                table->addScalarSample(pairs.first.at(i), sprints->data[i]);
            DestroyArray_real_TDetectSprints(V);
        });
    DestroyArray_real_TDetectSprints(sprints);
    DetectSprints_terminate();
    if (!found) {
        qCDebug(cvDsp).noquote() << " aborted sprints for device " + hex(deviceSerial);
        return false;
    }
    qCDebug(cvDsp).noquote() << " Done sprints detection for device: " + hex(deviceSerial);
    return true;
}

// Works on the whole tag track at once, without runDeviceStep. Output tracks are added before the
// input check, and a missing input returns false without saving them.
bool KernelProcessor::countTagTypes(quint64 deviceSerial)
{
    qCDebug(cvDsp).noquote() << " Start counting Tag Types for device: " + hex(deviceSerial);
    const QString name = QStringLiteral("bool KernelProcessor::countTagTypes(quint64)");
    bool created = false;
    // created is only logged; the step goes on either way.
    const QMap<quint64, Track*> outputs = addOutputTracks(deviceSerial, {Track::USER_TAG_ONE_STAT}, name, &created);
    qCDebug(cvDsp) << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs = checkInputTracks(deviceSerial, {Track::USER_TAG_ONE}, name, &found);
    if (!found) {
        qCDebug(cvDsp).noquote() << " aborted counting tags for device " + hex(deviceSerial);
        return false;
    }

    Track* tags = inputs.value(Track::USER_TAG_ONE);
    QMap<QString, quint32> histogram;
    // An empty tag track skips the request and still writes an empty map.
    if (tags->getNumberOfSamples() > 0) {
        const quint32 first = tags->getMinSampleNumber();
        const quint32 last = tags->getMaxSampleNumber();
        // The whole sample range is requested, read and released in one go.
        tags->requestData(first, last);
        const auto pairs = tags->getVariantMapSamplePairs(first, last);
        tags->releaseData(first, last);
        for (const QVariantMap& annotation : pairs.second) {
            qDebug() << " Tag: " << annotation;
            // QVariantMap visits its keys in ascending order.
            QString tag;
            for (auto it = annotation.constBegin(); it != annotation.constEnd(); ++it)
                tag += it.key() + QStringLiteral(": ") + it.value().toString() + QLatin1Char(' ');
            // operator[] inserts 0 for a new string, so its first sighting counts 1.
            ++histogram[tag];
        }
    }
    QVariantMap result;
    for (auto it = histogram.constBegin(); it != histogram.constEnd(); ++it)
        result.insert(it.key(), QVariant::fromValue<quint32>(it.value()));

    // The histogram is written at sample number 0 only when the output track exists.
    if (Track* stat = outputs.value(Track::USER_TAG_ONE_STAT))
        stat->AddVariantMapSample(0, result);
    // Outputs are saved and released even when nothing was written.
    saveAndReleaseResultData(outputs);
    qCDebug(cvDsp).noquote() << " Done counting tags for device: " + hex(deviceSerial);
    // Returns true once the input is found, even when there are no tags.
    return true;
}
