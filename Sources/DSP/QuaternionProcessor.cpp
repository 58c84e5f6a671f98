/*
 * Computes an orientation quaternion per device from accelerometer, compensated gyroscope and,
 * where present, compensated magnetometer tracks, with a Madgwick or Mahony filter.
 * startProcessing runs a gyroscope and a magnetometer compensation step for each device that has
 * recorded data, then calcDeviceQuaternions, which reads the compensated tracks those steps write.
 * calcDeviceQuaternions walks every sample number in blocks, takes each input's held value through
 * HeldValue, feeds one filter update per sample and writes the state into a fresh result track.
 * The filter state and Mahony's integral feedback are members shared by all update methods: they
 * are reset per device, and setSampleFreq must run before the first update.
 */
#include "DSP/QuaternionProcessor.h"

#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <QScopeGuard>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Axis order x, y, z matters: calcDeviceQuaternions appends these tracks in this order, and the
// filters read them back by position.
const QList<quint64> kAccIds{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
const QList<quint64> kGyrCompIds{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
const QList<quint64> kMagCompIds{Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
// What the gyroscope offset compensation reads.
const QVariantList kRequiredIds{int(Track::MPU9250_ACC_X_RAW), int(Track::MPU9250_ACC_Y_RAW),
                                int(Track::MPU9250_ACC_Z_RAW), int(Track::MPU9250_GYR_X_RAW),
                                int(Track::MPU9250_GYR_Y_RAW), int(Track::MPU9250_GYR_Z_RAW)};

// The stored gyroscope rates are degrees per second; the filters take radians per second.
constexpr double kDegreesToRadians = M_PI / 180.0;
// Sample numbers read and written per block.
constexpr quint32 kBlock = 100000;
// The largest quint32, passed as the distance limit, so the start lookup finds an earlier sample
// however far back it lies.
constexpr quint32 kNoDistanceLimit = 0xFFFFFFFF;

// The value of a track at each sample number: that of its latest sample at or before it (0
// before its first), read block by block in ascending order without a search per sample.
class HeldValue
{
public:
    // Seeds the held value with the track's sample at or left of start, so the first block
    // continues a sparser track's earlier value instead of starting from 0. If no such sample
    // exists, the value is 0.
    HeldValue(Track* track, quint32 start) : track(track)
    {
        bool exact = false;
        bool inexact = false;
        const double v = track->getScalarSample(start, &exact, &inexact, kNoDistanceLimit, Track::Left);
        value = exact || inexact ? v : 0.0;
    }

    // The block's pairs are kept in samples, so the track's data can be released at once. Blocks
    // must come in ascending, non-overlapping order; the held value carries over from the previous
    // block.
    void load(quint32 first, quint32 last)
    {
        track->requestData(first, last);
        samples = track->getScalarSamplePairs(first, last);
        track->releaseData(first, last);
        index = 0;
    }

    // Advances past every sample at or before sampleNumber and keeps the last one. Example:
    // numbers {10, 14} with values {a, b}: at(9) gives the carried value, at(10) to at(13) give a,
    // at(14) gives b. The index never moves back, so calls within a block must not decrease.
    double at(quint32 sampleNumber)
    {
        const QList<quint32>& numbers = samples.first;
        while (index < numbers.size() && numbers.at(index) <= sampleNumber)
            value = samples.second.at(index++);
        return value;
    }

private:
    Track* track;
    QPair<QList<quint32>, QList<double>> samples;
    // Position of the next unread sample in samples; reset by load.
    int index = 0;
    // Outlives each block, so a value seen in one block still holds in the next.
    double value = 0.0;
};

// The last sample number a track speaks for: its last sample and, with a down-sampling factor
// k, the k - 1 numbers after it.
quint64 coveredUpTo(Track* track)
{
    // A factor of 0 counts as 1. Example: last sample 1000 with factor 4 covers up to 1003.
    const quint16 factor = std::max<quint16>(track->getDownSamplingFactor(), 1);
    return quint64(track->getMaxSampleNumber()) + factor - 1;
}

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// A sensor whose recording did not reach this computer (a failed upload leaves the tracks its
// set-up announced, empty) gets no results: compensation would write empty tracks and the
// ideal sphere for it.
bool hasRecordedData(Measurement* measurement, quint64 device)
{
    // True as soon as any one of the six raw accelerometer or gyroscope tracks holds a sample.
    for (const QVariant& id : kRequiredIds) {
        Track* track = measurement->getDeviceTrack(device, quint16(id.toUInt()));
        if (track && track->getNumberOfSamples() > 0)
            return true;
    }
    return false;
}

} // namespace

// beta scales the gradient step: sqrt(3/4) times pi/3 gives about 0.907.
QuaternionProcessor::QuaternionProcessor()
    : Processor(4), GyroMeasError(M_PI / 3.0), beta(std::sqrt(3.0 / 4.0) * GyroMeasError)
{
}

QString QuaternionProcessor::SetupIdentifier()
{
    return QStringLiteral("Quaternion Processor");
}

QString QuaternionProcessor::AppIdentifier()
{
    return QStringLiteral("Generic");
}

void QuaternionProcessor::startProcessing()
{
    if (!currentMeasurement)
        return;
    // What a device holds is known once its lists are read.
    if (!getLiveMode())
        currentMeasurement->loadMeasurementDataFromDisk();
    // The device list is read after loading, so the steps and the per-device loop see the same set
    // of devices.
    const QList<quint64> devices = currentMeasurement->getDeviceSerialsInMeasurement();
    // Each compensation step is configured once; only its deviceSerial changes per device.
    auto gyroCompensation = std::make_unique<CommonProcessor>();
    gyroCompensation->setInputMeasurement(currentMeasurement);
    gyroCompensation->setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KGyroCompensatedProcessor));
    auto magCompensation = std::make_unique<CommonProcessor>();
    magCompensation->setInputMeasurement(currentMeasurement);
    magCompensation->setAttribute(QStringLiteral("ProcessorId"),
                                  int(ProcessorController::KMagnetoCompensationProcessor));
    // Steps of this run: they see its stop, and their results are settled with its own.
    addStep(gyroCompensation.get());
    addStep(magCompensation.get());
    // Declared after the unique_ptrs, so it runs before they are destroyed, and both steps leave
    // the run on every return.
    const auto dropSteps = qScopeGuard([&]() {
        dropStep(gyroCompensation.get());
        dropStep(magCompensation.get());
    });
    for (quint64 device : devices) {
        // A stop leaves the remaining devices without results.
        if (!checkDoProcess())
            break;
        if (!hasRecordedData(currentMeasurement, device)) {
            qCDebug(cvDsp).noquote() << "QuaternionProcessor: no data of device" << hex(device);
            continue;
        }
        // Compensation runs first, because calcDeviceQuaternions reads the DSP_GYR_*_COMP and
        // MAG_*_COMP tracks these steps write.
        gyroCompensation->setAttribute(QStringLiteral("deviceSerial"), device);
        gyroCompensation->startProcessing();
        magCompensation->setAttribute(QStringLiteral("deviceSerial"), device);
        magCompensation->startProcessing();
        calcDeviceQuaternions(device);
    }
}

void QuaternionProcessor::calcDeviceQuaternions(quint64 device)
{
    // Without all six raw tracks or a chosen algorithm, no output track is made, so any earlier
    // result stays.
    if (!currentMeasurement || !currentMeasurement->hasDeviceTracks(hex(device), kRequiredIds)) {
        qDebug() << "ERROR in QuaternionProcessor: Not all required input tracks available, exiting...";
        return;
    }
    const int algo = getAttribute(QStringLiteral("quatAlgo")).toInt();
    if (algo != QUAT_MADGWICK && algo != QUAT_MAHONY) {
        qDebug() << "ERROR in QuaternionProcessor: No quaternion algo chosen, exiting...";
        return;
    }

    QList<Track*> acc;
    QList<Track*> gyr;
    QList<Track*> mag;
    for (int axis = 0; axis < 3; ++axis) {
        acc << deviceTrack(device, kAccIds.at(axis));
        gyr << deviceTrack(device, kGyrCompIds.at(axis));
        mag << deviceTrack(device, kMagCompIds.at(axis));
    }
    // The compensation writes its tracks even without magnetometer data; empty ones mean none.
    bool useMag = !mag.contains(nullptr);
    // The magnetometer is used only when all three compensated tracks exist and each has samples.
    for (Track* axis : qAsConst(mag))
        useMag = useMag && axis->getNumberOfSamples() > 0;
    if (gyr.contains(nullptr)) {
        qCDebug(cvDsp).noquote() << " QuaternionProcessor: no compensated gyroscope for device " + hex(device);
        return;
    }
    Track* output = freshTrack(device, algo == QUAT_MADGWICK ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY);
    if (!output)
        return;

    // Each device starts from the identity quaternion.
    q0 = 1.0;
    q1 = 0.0;
    q2 = 0.0;
    q3 = 0.0;
    // Each device starts without feedback, so its result does not depend on the one before.
    integralFBx = 0.0;
    integralFBy = 0.0;
    integralFBz = 0.0;
    const quint16 rate = currentMeasurement->getSamplingRate();
    const quint16 factor = acc.at(0)->getDownSamplingFactor();
    // The filter rate is the measurement rate divided by the accelerometer's down-sampling factor,
    // in integer arithmetic. Example: 100 Hz with factor 3 gives 33 Hz; factor 0 keeps 100.
    setSampleFreq(double(factor == 0 ? rate : quint16(rate / factor)));

    // Order acc, gyr, mag fills in[0..2], in[3..5] and in[6..8]. Without mag, in[6..8] stay 0 and
    // the updates take their IMU-only path.
    QList<Track*> inputs = acc + gyr;
    if (useMag)
        inputs += mag;
    // If any input is empty, the empty output is saved and no samples are computed.
    for (Track* track : qAsConst(inputs)) {
        if (track->getNumberOfSamples() == 0) {
            saveResult(output);
            return;
        }
    }
    // Example: accelerometer X ends at 1000, and gyroscope X ends at 998 with factor 2, so it
    // covers up to 999. The run then ends at 999.
    const quint32 start = acc.at(0)->getMinSampleNumber();
    // A shorter input ends the run where its samples end, instead of repeating its last value.
    quint64 end = acc.at(0)->getMaxSampleNumber();
    for (Track* track : qAsConst(inputs)) {
        if (track != acc.at(0))
            end = std::min(end, coveredUpTo(track));
    }

    // One HeldValue per input, in the same order as inputs, so held[i] feeds in[i].
    std::vector<HeldValue> held;
    held.reserve(size_t(inputs.size()));
    for (Track* track : qAsConst(inputs))
        held.emplace_back(track, start);

    QVector<quint32> numbers;
    QVector<QList<double>> values;
    numbers.reserve(int(kBlock));
    values.reserve(int(kBlock));
    double in[9] = {};
    // first is 64-bit, so adding kBlock cannot wrap near the top of the quint32 range. Example:
    // start 0 and end 250000 give the blocks 0 to 99999, 100000 to 199999 and 200000 to 250000.
    for (quint64 first = start; first <= end; first += kBlock) {
        // The stop is checked between blocks; the samples already written are dropped.
        if (isAborted()) {
            // A partial result is not kept.
            output->clearSamples();
            break;
        }
        const quint32 last = quint32(std::min<quint64>(end, first + kBlock - 1));
        for (HeldValue& input : held)
            input.load(quint32(first), last);
        numbers.clear();
        values.clear();
        // Every sample number yields an output sample, even where an input has none there, because
        // its held value stands in.
        for (quint64 s = first; s <= last; ++s) {
            for (size_t i = 0; i < held.size(); ++i)
                in[i] = held[i].at(quint32(s));
            // Only the gyroscope values are converted; the accelerometer and magnetometer go in as
            // read, because the filters normalise them.
            const double gx = in[3] * kDegreesToRadians;
            const double gy = in[4] * kDegreesToRadians;
            const double gz = in[5] * kDegreesToRadians;
            if (algo == QUAT_MADGWICK)
                MadgwickAHRSupdate(gx, gy, gz, in[0], in[1], in[2], in[6], in[7], in[8]);
            else
                MahonyAHRSupdate(gx, gy, gz, in[0], in[1], in[2], in[6], in[7], in[8]);
            // The state is stored as q0, q1, -q2, -q3.
            numbers.append(quint32(s));
            values.append(QList<double>{q0, q1, -q2, -q3});
        }
        // One write per block, of all its sample numbers and quaternions.
        output->addVectorSamples(numbers.constData(), values.constData(), numbers.size());
        // Chunks are written as the output rolls past them; what lies behind the block is
        // neither read nor written again.
        releaseChunksUpTo(output, last);
        // The inputs are read in ascending blocks, so chunks behind last are not needed again.
        for (Track* track : qAsConst(inputs))
            releaseChunksUpTo(track, last);
    }
    saveResult(output);
}

// Example: 50 Hz gives a period of 0.02 and a half period of 0.01. The Madgwick integration uses
// the period and Mahony the half period.
void QuaternionProcessor::setSampleFreq(double rate)
{
    sampleFreq = rate;
    samplePeriod = 1.0 / rate;
    halfSamplePeriod = 0.5 * samplePeriod;
}

double QuaternionProcessor::invSqrt(double x)
{
    return 1.0 / std::sqrt(x);
}

// Subtracts beta times the unit gradient from the rate. A zero gradient leaves qDot as it is
// instead of dividing by zero.
void QuaternionProcessor::applyGradient(double s0, double s1, double s2, double s3, double* qDot)
{
    const double squaredNorm = s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3;
    if (squaredNorm == 0.0)
        return;
    const double recipNorm = invSqrt(squaredNorm);
    qDot[0] -= beta * (s0 * recipNorm);
    qDot[1] -= beta * (s1 * recipNorm);
    qDot[2] -= beta * (s2 * recipNorm);
    qDot[3] -= beta * (s3 * recipNorm);
}

// One Euler step over a sample period, then renormalising, since the step moves the quaternion off
// unit length.
void QuaternionProcessor::integrateMadgwick(const double* qDot)
{
    q0 += qDot[0] * samplePeriod;
    q1 += qDot[1] * samplePeriod;
    q2 += qDot[2] * samplePeriod;
    q3 += qDot[3] * samplePeriod;
    normaliseState();
}

// Needs a nonzero state: the identity start and renormalising after each step keep it near unit
// length.
void QuaternionProcessor::normaliseState()
{
    const double recipNorm = invSqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    q0 *= recipNorm;
    q1 *= recipNorm;
    q2 *= recipNorm;
    q3 *= recipNorm;
}

void QuaternionProcessor::MadgwickAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az,
                                             double mx, double my, double mz)
{
    // An all-zero magnetometer reading, which is what every sample gets when useMag is false,
    // takes the IMU-only update.
    if (mx == 0.0 && my == 0.0 && mz == 0.0) {
        MadgwickAHRSupdateIMU(gx, gy, gz, ax, ay, az);
        return;
    }
    // Rate of change from the gyroscope: 0.5 q (x) (0, g).
    double qDot[4] = {0.5 * (-q1 * gx - q2 * gy - q3 * gz), 0.5 * (q0 * gx + q2 * gz - q3 * gy),
                      0.5 * (q0 * gy - q1 * gz + q3 * gx), 0.5 * (q0 * gz + q1 * gy - q2 * gx)};
    // An all-zero accelerometer reading has no direction, so the gyroscope rate is integrated
    // uncorrected.
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;
        recipNorm = invSqrt(mx * mx + my * my + mz * mz);
        mx *= recipNorm;
        my *= recipNorm;
        mz *= recipNorm;

        // Products reused across the reference field, the errors and the gradient.
        const double _2q0mx = 2.0 * q0 * mx;
        const double _2q0my = 2.0 * q0 * my;
        const double _2q0mz = 2.0 * q0 * mz;
        const double _2q1mx = 2.0 * q1 * mx;
        const double _2q0 = 2.0 * q0;
        const double _2q1 = 2.0 * q1;
        const double _2q2 = 2.0 * q2;
        const double _2q3 = 2.0 * q3;
        const double _2q0q2 = 2.0 * q0 * q2;
        const double _2q2q3 = 2.0 * q2 * q3;
        const double q0q0 = q0 * q0;
        const double q0q1 = q0 * q1;
        const double q0q2 = q0 * q2;
        const double q0q3 = q0 * q3;
        const double q1q1 = q1 * q1;
        const double q1q2 = q1 * q2;
        const double q1q3 = q1 * q3;
        const double q2q2 = q2 * q2;
        const double q2q3 = q2 * q3;
        const double q3q3 = q3 * q3;

        // Earth's field direction from the measurement, in the earth frame.
        const double hx = mx * q0q0 - _2q0my * q3 + _2q0mz * q2 + mx * q1q1 + _2q1 * my * q2 + _2q1 * mz * q3
                          - mx * q2q2 - mx * q3q3;
        const double hy = _2q0mx * q3 + my * q0q0 - _2q0mz * q1 + _2q1mx * q2 - my * q1q1 + my * q2q2
                          + _2q2 * mz * q3 - my * q3q3;
        // The reference field has only horizontal (_2bx) and vertical (_2bz) parts in the earth
        // frame, so its heading error does not disturb pitch and roll.
        const double _2bx = std::sqrt(hx * hx + hy * hy);
        const double _2bz = -_2q0mx * q2 + _2q0my * q1 + mz * q0q0 + _2q1mx * q3 - mz * q1q1 + _2q2 * my * q3
                            - mz * q2q2 + mz * q3q3;
        const double _4bx = 2.0 * _2bx;
        const double _4bz = 2.0 * _2bz;

        // Gradient of the objective function.
        const double fgx = 2.0 * q1q3 - _2q0q2 - ax;
        const double fgy = 2.0 * q0q1 + _2q2q3 - ay;
        const double fgz = 1 - 2.0 * q1q1 - 2.0 * q2q2 - az;
        const double fbx = _2bx * (0.5 - q2q2 - q3q3) + _2bz * (q1q3 - q0q2) - mx;
        const double fby = _2bx * (q1q2 - q0q3) + _2bz * (q0q1 + q2q3) - my;
        const double fbz = _2bx * (q0q2 + q1q3) + _2bz * (0.5 - q1q1 - q2q2) - mz;
        const double s0 = -_2q2 * fgx + _2q1 * fgy - _2bz * q2 * fbx + (-_2bx * q3 + _2bz * q1) * fby + _2bx * q2 * fbz;
        const double s1 = _2q3 * fgx + _2q0 * fgy - 4.0 * q1 * fgz + _2bz * q3 * fbx + (_2bx * q2 + _2bz * q0) * fby
                          + (_2bx * q3 - _4bz * q1) * fbz;
        const double s2 = -_2q0 * fgx + _2q3 * fgy - 4.0 * q2 * fgz + (-_4bx * q2 - _2bz * q0) * fbx
                          + (_2bx * q1 + _2bz * q3) * fby + (_2bx * q0 - _4bz * q2) * fbz;
        const double s3 = _2q1 * fgx + _2q2 * fgy + (-_4bx * q3 + _2bz * q1) * fbx + (-_2bx * q0 + _2bz * q2) * fby
                          + _2bx * q1 * fbz;
        applyGradient(s0, s1, s2, s3, qDot);
    }
    integrateMadgwick(qDot);
}

// Same as the full update, but the gradient comes from gravity alone, so heading is left to the
// gyroscope.
void QuaternionProcessor::MadgwickAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az)
{
    double qDot[4] = {0.5 * (-q1 * gx - q2 * gy - q3 * gz), 0.5 * (q0 * gx + q2 * gz - q3 * gy),
                      0.5 * (q0 * gy - q1 * gz + q3 * gx), 0.5 * (q0 * gz + q1 * gy - q2 * gx)};
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        const double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;

        const double _2q0 = 2.0 * q0;
        const double _2q1 = 2.0 * q1;
        const double _2q2 = 2.0 * q2;
        const double _2q3 = 2.0 * q3;
        const double _4q0 = 4.0 * q0;
        const double _4q1 = 4.0 * q1;
        const double _4q2 = 4.0 * q2;
        const double _8q1 = 8.0 * q1;
        const double _8q2 = 8.0 * q2;
        const double q0q0 = q0 * q0;
        const double q1q1 = q1 * q1;
        const double q2q2 = q2 * q2;
        const double q3q3 = q3 * q3;

        const double s0 = _4q0 * q2q2 + _2q2 * ax + _4q0 * q1q1 - _2q1 * ay;
        const double s1 = _4q1 * q3q3 - _2q3 * ax + 4.0 * q0q0 * q1 - _2q0 * ay - _4q1 + _8q1 * q1q1 + _8q1 * q2q2
                          + _4q1 * az;
        const double s2 = 4.0 * q0q0 * q2 + _2q0 * ax + _4q2 * q3q3 - _2q3 * ay - _4q2 + _8q2 * q1q1 + _8q2 * q2q2
                          + _4q2 * az;
        const double s3 = 4.0 * q1q1 * q3 - _2q1 * ax + 4.0 * q2q2 * q3 - _2q2 * ay;
        applyGradient(s0, s1, s2, s3, qDot);
    }
    integrateMadgwick(qDot);
}

// The rates are scaled by half the period here. qa, qb and qc keep the old q0, q1 and q2, because
// those are overwritten before the later lines read them; q3 is changed last, so it needs no copy.
void QuaternionProcessor::integrateMahony(double gx, double gy, double gz)
{
    gx *= halfSamplePeriod;
    gy *= halfSamplePeriod;
    gz *= halfSamplePeriod;
    const double qa = q0;
    const double qb = q1;
    const double qc = q2;
    q0 += (-qb * gx - qc * gy - q3 * gz);
    q1 += (qa * gx + qc * gz - q3 * gy);
    q2 += (qa * gy - qb * gz + q3 * gx);
    q3 += (qa * gz + qb * gy - qc * gx);
    normaliseState();
}

void QuaternionProcessor::MahonyAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az,
                                           double mx, double my, double mz)
{
    if (mx == 0.0 && my == 0.0 && mz == 0.0) {
        MahonyAHRSupdateIMU(gx, gy, gz, ax, ay, az);
        return;
    }
    // With an all-zero accelerometer there is no error, and the rates go uncorrected into the
    // integration.
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;
        recipNorm = invSqrt(mx * mx + my * my + mz * mz);
        mx *= recipNorm;
        my *= recipNorm;
        mz *= recipNorm;

        const double q0q0 = q0 * q0;
        const double q0q1 = q0 * q1;
        const double q0q2 = q0 * q2;
        const double q0q3 = q0 * q3;
        const double q1q1 = q1 * q1;
        const double q1q2 = q1 * q2;
        const double q1q3 = q1 * q3;
        const double q2q2 = q2 * q2;
        const double q2q3 = q2 * q3;
        const double q3q3 = q3 * q3;

        // Earth's field direction from the measurement, in the earth frame.
        const double hx = 2.0 * (mx * (0.5 - q2q2 - q3q3) + my * (q1q2 - q0q3) + mz * (q1q3 + q0q2));
        const double hy = 2.0 * (mx * (q1q2 + q0q3) + my * (0.5 - q1q1 - q3q3) + mz * (q2q3 - q0q1));
        const double bx = std::sqrt(hx * hx + hy * hy);
        const double bz = 2.0 * (mx * (q1q3 - q0q2) + my * (q2q3 + q0q1) + mz * (0.5 - q1q1 - q2q2));

        // Estimated directions of gravity and of the field, halved.
        const double halfvx = q1q3 - q0q2;
        const double halfvy = q0q1 + q2q3;
        const double halfvz = q0q0 - 0.5 + q3q3;
        const double halfwx = bx * (0.5 - q2q2 - q3q3) + bz * (q1q3 - q0q2);
        const double halfwy = bx * (q1q2 - q0q3) + bz * (q0q1 + q2q3);
        const double halfwz = bx * (q0q2 + q1q3) + bz * (0.5 - q1q1 - q2q2);

        // Error: the cross product of measured and estimated directions.
        const double halfex = (ay * halfvz - az * halfvy) + (my * halfwz - mz * halfwy);
        const double halfey = (az * halfvx - ax * halfvz) + (mz * halfwx - mx * halfwz);
        const double halfez = (ax * halfvy - ay * halfvx) + (mx * halfwy - my * halfwx);

        // gx, gy and gz are changed in place, before integrateMahony scales them.
        applyMahonyFeedback(gx, gy, gz, halfex, halfey, halfez);
    }
    integrateMahony(gx, gy, gz);
}

// Proportional and integral feedback of the orientation error into the rates.
void QuaternionProcessor::applyMahonyFeedback(double& gx, double& gy, double& gz, double halfex, double halfey,
                                              double halfez)
{
    // The integral grows by twoKi times the error times the period on every sample. With twoKi not
    // positive, it is cleared and only the proportional term applies.
    if (twoKi > 0.0) {
        integralFBx += twoKi * halfex * samplePeriod;
        integralFBy += twoKi * halfey * samplePeriod;
        integralFBz += twoKi * halfez * samplePeriod;
        gx += integralFBx;
        gy += integralFBy;
        gz += integralFBz;
    } else {
        integralFBx = 0.0;
        integralFBy = 0.0;
        integralFBz = 0.0;
    }
    gx += twoKp * halfex;
    gy += twoKp * halfey;
    gz += twoKp * halfez;
}

// Same as the full Mahony update, with the error taken from gravity alone.
void QuaternionProcessor::MahonyAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az)
{
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        const double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;

        const double halfvx = q1 * q3 - q0 * q2;
        const double halfvy = q0 * q1 + q2 * q3;
        const double halfvz = q0 * q0 - 0.5 + q3 * q3;

        const double halfex = (ay * halfvz - az * halfvy);
        const double halfey = (az * halfvx - ax * halfvz);
        const double halfez = (ax * halfvy - ay * halfvx);

        applyMahonyFeedback(gx, gy, gz, halfex, halfey, halfez);
    }
    integrateMahony(gx, gy, gz);
}
