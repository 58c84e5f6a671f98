/*
 * Derives joint and orientation angles from each device's stored quaternion track and writes them
 * as scalar tracks of that device. Input and output tracks are resolved through checkInputTracks
 * and addOutputTracks with the id lists below. Output tracks are cleared before writing and are
 * saved and released afterwards. anglesBetweenSensors pairs two devices' samples by sample number
 * and stores the relative rotation's angles in radians. eulerAnglesFromQuat stores Qt's Euler
 * angles, in degrees, per device, and calcAbsoluteAngles stores two angles per device, taken from
 * where rotated axes point and converted to degrees.
 */
#include "CorvenHelper.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QMatrix3x3>
#include <QtDebug>

#include <cmath>

namespace {

// Input ids for every calculation here: one quaternion track per device.
const QList<quint64> kQuatIds{Track::DSP_QUAT_MADGWICK};
const QList<quint64> kGonioIds{Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW, Track::DSP_GONIO_ROLL};
// The same three angle ids as kGonioIds in another order; outputs are later fetched by id, not by
// position in the list.
const QList<quint64> kEulerIds{Track::DSP_GONIO_PITCH, Track::DSP_GONIO_ROLL, Track::DSP_GONIO_YAW};
const QList<quint64> kAbsoluteIds{Track::DSP_GONIO_X, Track::DSP_GONIO_Y};

// Waits until no other thread changes the track's chunk list, without keeping it.
void awaitChunkList(Track* track)
{
    track->getChunkListMutex()->lock();
    track->getChunkListMutex()->unlock();
}

// A stored quaternion sample (w, x, y, z) in Qt's single precision; false for a short one.
bool toQuaternion(const QList<double>& values, QQuaternion* q)
{
    if (values.size() < 4)
        return false;
    *q = QQuaternion(float(values.at(0)), float(values.at(1)), float(values.at(2)), float(values.at(3)));
    return true;
}

// Walks every sample of a quaternion track, chunk by chunk.
template <class Visit>
void forEachQuaternion(Track* track, Visit visit)
{
    awaitChunkList(track);
    // Each chunk's sample range is read as sample-number/vector pairs; samples with fewer than
    // four components are skipped without notice.
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const auto pairs = track->getVectorSamplePairs(chunk->getMinSample(), chunk->getMaxSample());
        for (int i = 0; i < pairs.first.size(); ++i) {
            QQuaternion q;
            if (toQuaternion(pairs.second.at(i), &q))
                visit(pairs.first.at(i), q);
        }
    }
}

} // namespace

bool CommonProcessor::calcGoniometry(QList<quint64> devices)
{
    // Only the first two devices are used; any further entries are ignored.
    if (devices.size() < 2) {
        qCDebug(cvDsp) << " Goniometry needs two devices, got" << devices.size();
        return false;
    }
    return anglesBetweenSensors(devices.at(0), devices.at(1));
}

bool CommonProcessor::anglesBetweenSensors(quint64 sensor1, quint64 sensor2)
{
    const QString name = QStringLiteral("bool CommonProcessor::anglesBetweenSensors(quint64, quint64)");
    bool found1 = false;
    bool found2 = false;
    // Both sensors must have their quaternion track; no output track is created or cleared before
    // that is known.
    const QMap<quint64, Track*> in1 = checkInputTracks(sensor1, kQuatIds, name, &found1);
    const QMap<quint64, Track*> in2 = checkInputTracks(sensor2, kQuatIds, name, &found2);
    if (!found1 || !found2) {
        qDebug() << " Not all Tracks found for anglesBetweenSensors!";
        return false;
    }
    bool created = false;
    const QMap<quint64, Track*> out1 = addOutputTracks(sensor1, kGonioIds, name, &created);
    const QMap<quint64, Track*> out2 = addOutputTracks(sensor2, kGonioIds, name, &created);
    clearResultData(out1);
    clearResultData(out2);
    // The fixed order is pitch, yaw, roll per sensor, and the index 3 * sensor + k used below
    // relies on it.
    const QList<Track*> outputs{out1.value(Track::DSP_GONIO_PITCH), out1.value(Track::DSP_GONIO_YAW),
                                out1.value(Track::DSP_GONIO_ROLL), out2.value(Track::DSP_GONIO_PITCH),
                                out2.value(Track::DSP_GONIO_YAW),  out2.value(Track::DSP_GONIO_ROLL)};
    // Any output track that could not be had ends the run with false.
    if (outputs.contains(nullptr))
        return false;

    Track* quat1 = in1.value(Track::DSP_QUAT_MADGWICK);
    Track* quat2 = in2.value(Track::DSP_QUAT_MADGWICK);
    awaitChunkList(quat1);
    // Only sensor 1's chunks set the ranges; sensor 2 is read over the same ranges, so its samples
    // outside them are not visited.
    for (TrackChunk* chunk : quat1->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        const auto pairs1 = quat1->getVectorSamplePairs(first, last);
        const auto pairs2 = quat2->getVectorSamplePairs(first, last);
        // Paired by sample number: a sample only one sensor has gives no angle.
        int j = 0;
        // A two-pointer merge that relies on both sample lists ascending, with j never moving
        // back. Example: sensor 1 holds 1, 2, 4 and sensor 2 holds 2, 3, 4. Sample 1 finds 2 and
        // is skipped, 2 matches, and 4 moves j past 3 and matches.
        for (int i = 0; i < pairs1.first.size(); ++i) {
            const quint32 s = pairs1.first.at(i);
            while (j < pairs2.first.size() && pairs2.first.at(j) < s)
                ++j;
            // Sensor 2 has nothing at or after s, so no later sample of this chunk can match
            // either.
            if (j == pairs2.first.size())
                break;
            if (pairs2.first.at(j) != s)
                continue;
            QQuaternion q1;
            QQuaternion q2;
            if (!toQuaternion(pairs1.second.at(i), &q1) || !toQuaternion(pairs2.second.at(j), &q2))
                continue;
            // Stored quaternions turn sensor axes into earth axes, so q1^-1 * q2 is sensor 2's
            // rotation in sensor 1's own axes: constant while the joint is, whatever the limb does.
            // inverted() divides the conjugate by the squared norm taken in double; a zero
            // quaternion gives zero, whose rotation matrix is the identity.
            const QQuaternion rel = q1.inverted() * q2;
            const QMatrix3x3 m = rel.toRotationMatrix();
            // A Z-Y-X decomposition of the matrix in radians: pitch and roll lie in (−π, π] and
            // yaw, from asin, in [−π/2, π/2]. For identical orientations rel is the identity, m is
            // the unit matrix and all three angles are 0.
            const double pitch = std::atan2(double(m(2, 1)), double(m(2, 2)));
            const double yaw = std::asin(-double(m(2, 0)));
            const double roll = std::atan2(double(m(1, 0)), double(m(0, 0)));
            // Both sensors receive the same relative angles at the same sample number.
            for (int sensor = 0; sensor < 2; ++sensor) {
                outputs.at(3 * sensor)->addScalarSample(s, pitch);
                outputs.at(3 * sensor + 1)->addScalarSample(s, yaw);
                outputs.at(3 * sensor + 2)->addScalarSample(s, roll);
            }
        }
    }
    saveAndReleaseResultData(out1);
    saveAndReleaseResultData(out2);
    return true;
}

void CommonProcessor::eulerAnglesFromQuat(QList<quint64> devices)
{
    const QString name = QStringLiteral("void CommonProcessor::eulerAnglesFromQuat(QList<quint64>)");
    for (quint64 device : qAsConst(devices)) {
        bool created = false;
        const QMap<quint64, Track*> outputs = addOutputTracks(device, kEulerIds, name, &created);
        qCDebug(cvDsp) << "Created outputtracks: " << created;
        bool found = false;
        const QMap<quint64, Track*> inputs = checkInputTracks(device, kQuatIds, name, &found);
        // A device is skipped unless its quaternion track was found and addOutputTracks reported
        // the outputs as created.
        if (!found || !created)
            continue;
        clearResultData(outputs);
        Track* pitchTrack = outputs.value(Track::DSP_GONIO_PITCH);
        Track* yawTrack = outputs.value(Track::DSP_GONIO_YAW);
        Track* rollTrack = outputs.value(Track::DSP_GONIO_ROLL);
        forEachQuaternion(inputs.value(Track::DSP_QUAT_MADGWICK), [&](quint32 s, const QQuaternion& q) {
            float pitch = 0.0f;
            float yaw = 0.0f;
            float roll = 0.0f;
            // Qt returns these angles in degrees, unlike the radians that anglesBetweenSensors
            // stores.
            q.getEulerAngles(&pitch, &yaw, &roll);
            pitchTrack->addScalarSample(s, double(pitch));
            yawTrack->addScalarSample(s, double(yaw));
            rollTrack->addScalarSample(s, double(roll));
        });
        saveAndReleaseResultData(outputs);
    }
}

bool CommonProcessor::calcAbsoluteAngles(QList<quint64> devices)
{
    const QString name = QStringLiteral("bool CommonProcessor::calcAbsoluteAngles(QList<quint64>)");
    for (quint64 device : qAsConst(devices)) {
        bool created = false;
        const QMap<quint64, Track*> outputs = addOutputTracks(device, kAbsoluteIds, name, &created);
        qCDebug(cvDsp) << "Created outputtracks: " << created;
        bool found = false;
        const QMap<quint64, Track*> inputs = checkInputTracks(device, kQuatIds, name, &found);
        if (!found || !created)
            continue;
        clearResultData(outputs);
        Track* xTrack = outputs.value(Track::DSP_GONIO_X);
        Track* yTrack = outputs.value(Track::DSP_GONIO_Y);
        forEachQuaternion(inputs.value(Track::DSP_QUAT_MADGWICK), [&](quint32 s, const QQuaternion& q) {
            // Both helpers return radians, which rad2Deg converts before storing.
            yTrack->addScalarSample(s, CorvenHelper::rad2Deg(absoluteYAngleFromquat(q)));
            xTrack->addScalarSample(s, CorvenHelper::rad2Deg(absoluteXAngleFromquat(q)));
        });
        saveAndReleaseResultData(outputs);
    }
    // Returns true even when every device was skipped.
    return true;
}

double CommonProcessor::absoluteXAngleFromquat(QQuaternion q)
{
    // Both reference vectors are projected onto the x-y plane by dropping z. angleBetweenVectors
    // then gives each one's tilt from that plane, used as radians (compared with π/4 below).
    const QVector3D yR = CorvenHelper::rotateVectorByQuaternion(QVector3D(0, 100, 0), q);
    const QVector3D yP(yR.x(), yR.y(), 0);
    const QVector3D zR = CorvenHelper::rotateVectorByQuaternion(QVector3D(0, 0, 100), q);
    const QVector3D zP(zR.x(), zR.y(), 0);
    const double alpha0 = CorvenHelper::angleBetweenVectors(yR, yP);
    const double alpha1 = CorvenHelper::angleBetweenVectors(zP, zR);
    // Below π/4 the y axis tilt is used, otherwise the complement of the z axis tilt.
    double a = alpha0 < M_PI / 4 ? alpha0 : M_PI / 2 - alpha1;
    QVector3D xA;
    QVector3D yA;
    QVector3D zA;
    q.getAxes(&xA, &yA, &zA);
    // The signs of the z components of the rotated z and y axes (from Qt's getAxes) pick the
    // quadrant. With the identity quaternion, zA.z() is 1 and yA.z() is 0, so a becomes π − a and
    // then 2π − (π − a) = π + a.
    if (zA.z() > 0)
        a = M_PI - a;
    return yA.z() > 0 ? a : 2 * M_PI - a;
}

double CommonProcessor::absoluteYAngleFromquat(QQuaternion q)
{
    const QVector3D xR = CorvenHelper::rotateVectorByQuaternion(QVector3D(100, 0, 0), q);
    const QVector3D xP(xR.x(), xR.y(), 0);
    const double alpha0 = CorvenHelper::angleBetweenVectors(xP, xR);
    QVector3D xA;
    QVector3D yA;
    QVector3D zA;
    q.getAxes(&xA, &yA, &zA);
    // The same quadrant scheme with the x axis: for the identity, zA.z() = 1 gives π − alpha0 and
    // xA.z() = 0 keeps it.
    const double a = zA.z() > 0 ? M_PI - alpha0 : alpha0;
    return xA.z() < 0 ? 2 * M_PI - a : a;
}

QVector3D CommonProcessor::smallestDiff(QVector3D vec1, QVector3D vec2)
{
    // A plain component-wise difference without any wrapping: (1, 2, 3) and (4, 0, 3) give (3, −2,
    // 0).
    return vec2 - vec1;
}
