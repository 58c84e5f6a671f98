// Processor steps that turn sensor-frame vectors into the earth frame with an orientation
// quaternion track, and what is derived from them.
#include "DSP/Processor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QMap>
#include <QQuaternion>
#include <QVector3D>
#include <QtDebug>

namespace {

// Passed as the search bound of every sample lookup in this file.
constexpr quint32 kNoLimit = Track::kLastSampleNumber;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// Looks up the scalar with Track::Left and discards the exact/inexact flags, so a caller gets
// whatever getScalarSample returns even when s has no match.
double valueAt(Track* track, quint32 s)
{
    bool exact = false;
    bool inexact = false;
    return track->getScalarSample(s, &exact, &inexact, kNoLimit, Track::Left);
}

// The stored orientation at or before s; false when the track has none there (or a damaged
// sample of fewer than four values).
bool quaternionAt(Track* track, quint32 s, QList<double>* v)
{
    bool exact = false;
    bool inexact = false;
    *v = track->getVectorSample(s, &exact, &inexact, kNoLimit);
    // Either kind of match is accepted, and the size check guards the v.at(3) read made by both
    // rotation users.
    return (exact || inexact) && v->size() >= 4;
}

} // namespace

// Output tracks are created before the input check, so a run that fails the check still leaves
// fresh empty outputs behind and returns false; `created` is only logged. A stopped run breaks out
// of the chunk loop but still reaches the save and returns true.
bool Processor::runDeviceStep(quint64 deviceSerial, const QList<quint64>& inputIds, const QList<quint64>& outputIds,
                              const QString& outputCheckName, const QString& inputCheckName, bool clearOutputs,
                              const ChunkStep& perChunk)
{
    bool created = false;
    const QMap<quint64, Track*> outputs = addOutputTracks(deviceSerial, outputIds, outputCheckName, &created);
    qCDebug(cvDsp) << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs = checkInputTracks(deviceSerial, inputIds, inputCheckName, &found);
    if (!found)
        return false;
    if (clearOutputs)
        clearResultData(outputs);
    Track* first = inputs.value(inputIds.first());
    // Locking and unlocking at once waits for any thread that holds the chunk-list mutex to let go
    // before the list is read.
    first->getChunkListMutex()->lock();
    first->getChunkListMutex()->unlock();
    // The chunk ranges of the first input drive every input, so inputs whose chunks are split
    // differently are still requested over the first input's ranges.
    for (TrackChunk* chunk : first->getTrackChunks()) {
        if (abortProcessing)
            break;
        const quint32 low = chunk->getMinSample();
        const quint32 high = chunk->getMaxSample();
        // Only one chunk range of the inputs is requested at a time, and it is released after
        // perChunk, which keeps memory bounded on long recordings.
        requestSourceData(deviceSerial, inputIds, low, high);
        perChunk(inputs, outputs, low, high);
        releaseSourceData(deviceSerial, inputIds, low, high);
    }
    saveAndReleaseResultData(outputs);
    return true;
}

bool Processor::rotateIntoEarthFrame(quint64 deviceSerial, const QList<quint64>& inputIds,
                                     const QList<quint64>& outputIds, const QString& outputCheckName,
                                     const QString& inputCheckName, const SensorAxes& sensorAxes)
{
    // Input order is fixed as x, y, z, then orientation; outputs are x, y, z. Outputs are not
    // cleared first. The lambda captures by reference, which holds because runDeviceStep calls it
    // before returning.
    return runDeviceStep(
        deviceSerial, inputIds, outputIds, outputCheckName, inputCheckName, false,
        [&](const QMap<quint64, Track*>& in, const QMap<quint64, Track*>& out, quint32 low, quint32 high) {
            Track* x = in.value(inputIds.at(0));
            Track* y = in.value(inputIds.at(1));
            Track* z = in.value(inputIds.at(2));
            Track* orientation = in.value(inputIds.at(3));
            Track* xOut = out.value(outputIds.at(0));
            Track* yOut = out.value(outputIds.at(1));
            Track* zOut = out.value(outputIds.at(2));
            QList<double> v;
            // Sample numbers come from the x track only; y and z are read at the same s, with
            // whatever their lookup yields.
            for (quint32 s : x->getSampleNumbers(low, high)) {
                // Samples with no orientation at or before s are skipped, so the outputs can have
                // gaps where x has samples.
                if (!quaternionAt(orientation, s, &v))
                    continue;
                // The earth frame's y axis is the sensor's negative z, its z the sensor's y.
                const QQuaternion q(float(v.at(0)), float(v.at(1)), float(-v.at(3)), float(v.at(2)));
                // sensorAxes first reorders and flips the raw axes, then the quaternion turns that
                // vector into the earth frame.
                const QVector3D r = q.rotatedVector(sensorAxes(valueAt(x, s), valueAt(y, s), valueAt(z, s)));
                xOut->addScalarSample(s, double(r.x()));
                yOut->addScalarSample(s, double(r.y()));
                zOut->addScalarSample(s, double(r.z()));
            }
        });
}

bool Processor::calcAccEarthReference(quint64 deviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    qCDebug(cvDsp).noquote() << " Start calcAccEarthReference for device: " + hex(deviceSerial);
    // The accelerometer axes map to (-ax, -az, ay), rotated with the Madgwick quaternion; for
    // example, (1, 2, 3) with the quaternion (1, 0, 0, 0) is stored as (-1, -3, 2).
    const bool found = rotateIntoEarthFrame(
        deviceSerial,
        {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW, Track::DSP_QUAT_MADGWICK},
        {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF},
        QStringLiteral("cal1cAccEarthReference"), QStringLiteral("calcAccEarthReference"),
        [](double ax, double ay, double az) { return QVector3D(float(-ax), float(-az), float(ay)); });
    if (found)
        qCDebug(cvDsp).noquote() << " Done calcAccEarthReference for device: " + hex(deviceSerial);
    return found;
}

bool Processor::calcMagEarthReference(quint64 deviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    qCDebug(cvDsp).noquote() << " Start calcMagEarthReference for device: " + hex(deviceSerial);
    const QString name = QStringLiteral("calcMagEarthReference");
    // The compensated magnetometer axes map to (mx, mz, -my) and use the DMP fusion quaternion;
    // (1, 2, 3) becomes (1, 3, -2) before rotation.
    const bool found = rotateIntoEarthFrame(
        deviceSerial, {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP, Track::MPU9250_FUS_Q_DMP},
        {Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF}, name, name,
        [](double mx, double my, double mz) { return QVector3D(float(mx), float(mz), float(-my)); });
    if (found)
        qCDebug(cvDsp).noquote() << " Done calcMagEarthReference for device: " + hex(deviceSerial);
    return found;
}

bool Processor::calcMagEarthAngle(quint64 deviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    qCDebug(cvDsp).noquote() << " Start calcMagEarthAngle for device: " + hex(deviceSerial);
    const QString name = QStringLiteral("bool Processor::calcMagEarthAngle(quint64, Kit*)");
    const QList<quint64> inputIds{Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF};
    // Outputs are cleared first, unlike the rotation steps.
    const bool found = runDeviceStep(
        deviceSerial, inputIds, {Track::MAG_EARTH_ANGLE}, name, name, true,
        [&](const QMap<quint64, Track*>& in, const QMap<quint64, Track*>& out, quint32 low, quint32 high) {
            Track* x = in.value(Track::MAG_X_EARTH_REF);
            Track* y = in.value(Track::MAG_Y_EARTH_REF);
            Track* z = in.value(Track::MAG_Z_EARTH_REF);
            Track* angle = out.value(Track::MAG_EARTH_ANGLE);
            const QVector3D north(1.0f, 0.0f, 0.0f);
            for (quint32 s : x->getSampleNumbers(low, high)) {
                const QVector3D field(float(-valueAt(x, s)), float(valueAt(y, s)), float(valueAt(z, s)));
                // The dot product with (1, 0, 0) keeps only the first component, so the stored
                // value is the negated x earth-reference value; x = 0.4 gives -0.4, whatever y and
                // z hold.
                angle->addScalarSample(s, double(QVector3D::dotProduct(north, field)));
            }
        });
    if (found)
        qCDebug(cvDsp).noquote() << "Done calcMagEarthAngle for device: " + hex(deviceSerial);
    return found;
}

bool Processor::calcRunningSpeedEstimation(quint64 deviceSerial, Kit* kit)
{
    Q_UNUSED(kit)
    qCDebug(cvDsp).noquote() << " Start calcRunningSpeedEstimation for device: " + hex(deviceSerial);
    const QString name = QStringLiteral("bool Processor::calcRunningSpeedEstimation(quint64, Kit*)");
    // Raw estimates of every chunk are gathered by sample number, ascending, for the single filter
    // pass after the loop.
    QMap<quint32, double> rawEstimates;
    Track* filtered = nullptr;
    const bool found = runDeviceStep(
        deviceSerial, {Track::MPU9250_FUS_Q_DMP}, {Track::RUNNING_SPEED_ESTIMATION, Track::RUNNING_SPEED_ESTIMATION_RAW},
        name, name, true,
        [&](const QMap<quint64, Track*>& in, const QMap<quint64, Track*>& out, quint32 low, quint32 high) {
            const auto pairs = in.value(Track::MPU9250_FUS_Q_DMP)->getVectorSamplePairs(low, high);
            Track* raw = out.value(Track::RUNNING_SPEED_ESTIMATION_RAW);
            // This stays null when the input has no chunks, which skips the filtering below.
            filtered = out.value(Track::RUNNING_SPEED_ESTIMATION);
            // A point on a sphere of radius 1000 turned with the sensor; its path per sample is
            // the estimate.
            const QVector3D start(0.0f, 0.0f, 1000.0f);
            // This restarts at each chunk, so the first estimate of every chunk is measured from
            // the unrotated point. With the quaternion (1, 0, 0, 0) that estimate is 0.
            QVector3D lastPosition = start;
            for (int i = 0; i < pairs.first.size(); ++i) {
                const QList<double>& v = pairs.second.at(i);
                // A short sample is skipped without moving lastPosition, so the next estimate
                // spans both steps.
                if (v.size() < 4)
                    continue;
                const QQuaternion q(float(v.at(0)), float(v.at(1)), float(v.at(2)), float(v.at(3)));
                const QVector3D position = q.rotatedVector(start);
                const double estimate = double(position.distanceToPoint(lastPosition));
                lastPosition = position;
                rawEstimates.insert(pairs.first.at(i), estimate);
                raw->addScalarSample(pairs.first.at(i), estimate);
            }
        });
    if (!found)
        return false;
    // Filtered once over all raw estimates, after the last chunk.
    if (filtered) {
        // The 11-wide median yields n − 10 values at middle sample numbers; for example, 25
        // estimates give 15. With fewer than 11 estimates the median is empty and nothing is
        // written to the filtered track.
        const auto smoothed = median(rawEstimates.values(), rawEstimates.keys(), 11);
        const auto averaged = movingAverage(smoothed.second, smoothed.first, 11);
        for (int i = 0; i < averaged.first.size(); ++i)
            filtered->addScalarSample(averaged.first.at(i), averaged.second.at(i));
        // runDeviceStep has already saved and released its outputs by now, so the filtered values
        // written afterwards need their own save.
        saveResult(filtered);
    }
    qCDebug(cvDsp).noquote() << " Done calcRunningSpeedEstimation for device: " + hex(deviceSerial);
    return true;
}
