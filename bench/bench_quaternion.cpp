// Orientation filters and the quaternion processor.
//
// 1. Filter updates per second of Madgwick and Mahony, with and without magnetometer, over a
//    long synthetic IMU recording held in memory, next to a bare loop that reads the same input
//    and does a trivial sum (the baseline of the same run), and next to the same equations
//    written out in one inlined function here: the project's steps should run at its rate.
// 2. The whole quaternion processor (gyroscope offset compensation, magnetometer compensation,
//    Madgwick filter) over one hour of two sensors at 1000 Hz, stored on a temporary session:
//    wall time and peak resident memory, next to reading the same raw samples chunk by chunk.
//
// Run from a Release build: build-release/bench/bench_quaternion [millions of updates] [minutes]
#include "BenchSession.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "DefaultSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVector>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Resident size in kB of the program at rest, read once in main before any samples exist.
// processor() subtracts it from the peak of its run. It holds -1 if /proc could not be read.
long resting = 0;

// Serial numbers of the two simulated sensors. Besides naming their tracks, each is added to the
// sample index that processor() passes to imu(), so the two sensors get differently phased
// signals.
constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;

// Wall seconds since the timer was started or restarted, taken from its nanosecond count so that
// short runs keep their resolution.
double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Processor time of the whole process (all its threads), in seconds: on a loaded machine the
// ratios of these mean more than those of wall time.
double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Returns the number after a field name in /proc/self/status (kB for VmRSS: and VmHWM:), or -1 if
// the file cannot be opened or the field is missing. The name must include its colon, because the
// prefix is cut by its length and the first space-separated word left is the number. For example,
// "VmRSS:   123456 kB" gives 123456.
long statusKB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// On Linux, writing 5 to clear_refs resets the peak resident figure (VmHWM) to the current size,
// so the next VmHWM read covers only what ran after this call. If the file cannot be opened, the
// peak stays that of the whole process.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A running stride: swinging rates in deg/s, acceleration in g, field in microtesla.
double imu(quint64 n, int channel, double rate)
{
    // Sample n at 1000 Hz is t = n/1000 s. The phase adds the channel index, so the axes of a
    // group are offset by 1 rad each at a 1.4 Hz stride.
    const double t = double(n) / rate;
    const double phase = 2 * M_PI * 1.4 * t + channel;
    // The integer division groups the channels: 0-2 gyroscope, 3-5 accelerometer, 6-8
    // magnetometer.
    switch (channel / 3) {
    case 0:
        // A swing of ±200 deg/s plus a small ripple of 17 rad/s.
        return 200.0 * std::sin(phase) + 3.0 * std::sin(17.0 * t);
    case 1:
        // Only channel 5 carries the 1 g of gravity. Every accelerometer axis swings ±0.8 g at
        // twice the stride frequency.
        return (channel == 5 ? 1.0 : 0.0) + 0.8 * std::sin(2 * phase);
    default:
        // Field components of up to 30 microtesla that change slowly. Channel 8 is offset by -40,
        // so it stays between -70 and -10 and the field is never all zero, which would switch the
        // filters to their branches without magnetometer.
        return 30.0 * std::cos(0.1 * phase) - (channel == 8 ? 40.0 : 0.0);
    }
}

// Prints one row: the name, the seconds, the rate as count over seconds, and the time as a
// multiple of the baseline's. For example, 2 s against a 0.5 s baseline prints 4.0 x.
void line(const char* what, double s, double count, const char* unit, double baseline)
{
    std::printf("  %-44s %8.3f s %14.0f %s  (%.1f x the baseline time)\n", what, s, count / s, unit, s / baseline);
}

// Writes count scalar samples, numbered 0..count-1 with values from value(n), in batches of 65536,
// then saves and releases the track's data. For example, 3,600,000 samples give 54 full batches
// and a last one of 61,056.
void fill(Track* track, quint32 count, const std::function<double(quint32)>& value)
{
    constexpr quint32 kBatch = 65536;
    QVector<quint32> numbers(kBatch);
    QVector<double> values(kBatch);
    for (quint32 done = 0; done < count;) {
        // The last batch is cut to what remains, so no sample past count is written.
        const quint32 batch = std::min(kBatch, count - done);
        for (quint32 i = 0; i < batch; ++i) {
            numbers[int(i)] = done + i;
            values[int(i)] = value(done + i);
        }
        track->addScalarSamples(numbers.constData(), values.constData(), int(batch));
        done += batch;
    }
    track->saveAndReleaseData();
}

// Reads every stored sample of the track chunk by chunk. Each chunk's range is requested, copied
// out as pairs and released before the next, so the read holds one chunk at a time. It adds the
// values into *sum and returns how many were read.
quint64 readAll(Track* track, double* sum)
{
    quint64 samples = 0;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        track->requestData(min, max);
        const auto pairs = track->getScalarSamplePairs(min, max);
        track->releaseData(min, max);
        for (double v : pairs.second)
            *sum += v;
        samples += quint64(pairs.second.size());
    }
    return samples;
}

// The filters' equations as one function each, the whole step in one body the compiler sees at
// once: what the project's steps are measured against. Same operations in the same order, so
// the states agree bit for bit.
struct ReferenceFilter
{
    // Madgwick gain: sqrt(3/4) × pi/3 ≈ 0.866 × 1.047 ≈ 0.907.
    double beta = std::sqrt(3.0 / 4.0) * (M_PI / 3.0);
    // Each step advances by 1/sampleFreq seconds. filters() sets it to the benchmark rate.
    double sampleFreq = 1000.0;
    // Mahony gains, stored already doubled. A twoKi of 0 or less turns the integral feedback off
    // and clears it.
    double twoKp = 20.0;
    double twoKi = 10.0;
    // Mahony's integral feedback, carried from step to step. In the magnetometer branch of
    // madgwick(), locals of the same names shadow these fields.
    double fbx = 0.0;
    double fby = 0.0;
    double fbz = 0.0;
    // Orientation quaternion, starting at identity. Every step renormalises it to unit length.
    double q0 = 1.0;
    double q1 = 0.0;
    double q2 = 0.0;
    double q3 = 0.0;

    // One Madgwick step. It takes the quaternion rate from the gyroscope (rad/s). When the
    // acceleration is not all zero, it subtracts a normalised gradient step scaled by beta. It
    // then integrates over 1/sampleFreq and renormalises. An all-zero field selects the six-axis
    // gradient; any other field selects the nine-axis one.
    inline void madgwick(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my,
                         double mz)
    {
        // Quaternion derivative from the gyroscope alone: half the product of q with (0, gx, gy,
        // gz).
        double qDot0 = 0.5 * (-q1 * gx - q2 * gy - q3 * gz);
        double qDot1 = 0.5 * (q0 * gx + q2 * gz - q3 * gy);
        double qDot2 = 0.5 * (q0 * gy - q1 * gz + q3 * gx);
        double qDot3 = 0.5 * (q0 * gz + q1 * gy - q2 * gx);
        // An all-zero acceleration cannot be normalised (1/sqrt(0)), so the correction is skipped
        // and only the gyroscope is integrated.
        if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
            double r = 1.0 / std::sqrt(ax * ax + ay * ay + az * az);
            ax *= r;
            ay *= r;
            az *= r;
            double s0;
            double s1;
            double s2;
            double s3;
            // Exact test against zero: filters() passes 0, 0, 0 for the cases without
            // magnetometer, and those take this branch.
            if (mx == 0.0 && my == 0.0 && mz == 0.0) {
                const double _2q0 = 2.0 * q0, _2q1 = 2.0 * q1, _2q2 = 2.0 * q2, _2q3 = 2.0 * q3;
                const double _4q0 = 4.0 * q0, _4q1 = 4.0 * q1, _4q2 = 4.0 * q2;
                const double _8q1 = 8.0 * q1, _8q2 = 8.0 * q2;
                const double q0q0 = q0 * q0, q1q1 = q1 * q1, q2q2 = q2 * q2, q3q3 = q3 * q3;
                s0 = _4q0 * q2q2 + _2q2 * ax + _4q0 * q1q1 - _2q1 * ay;
                s1 = _4q1 * q3q3 - _2q3 * ax + 4.0 * q0q0 * q1 - _2q0 * ay - _4q1 + _8q1 * q1q1 + _8q1 * q2q2
                     + _4q1 * az;
                s2 = 4.0 * q0q0 * q2 + _2q0 * ax + _4q2 * q3q3 - _2q3 * ay - _4q2 + _8q2 * q1q1 + _8q2 * q2q2
                     + _4q2 * az;
                s3 = 4.0 * q1q1 * q3 - _2q1 * ax + 4.0 * q2q2 * q3 - _2q2 * ay;
            } else {
                // Reuses r for the field's inverse length. From here on only the field's direction
                // is used.
                r = 1.0 / std::sqrt(mx * mx + my * my + mz * mz);
                mx *= r;
                my *= r;
                mz *= r;
                const double _2q0mx = 2.0 * q0 * mx, _2q0my = 2.0 * q0 * my, _2q0mz = 2.0 * q0 * mz;
                const double _2q1mx = 2.0 * q1 * mx;
                const double _2q0 = 2.0 * q0, _2q1 = 2.0 * q1, _2q2 = 2.0 * q2, _2q3 = 2.0 * q3;
                const double _2q0q2 = 2.0 * q0 * q2, _2q2q3 = 2.0 * q2 * q3;
                const double q0q0 = q0 * q0, q0q1 = q0 * q1, q0q2 = q0 * q2, q0q3 = q0 * q3;
                const double q1q1 = q1 * q1, q1q2 = q1 * q2, q1q3 = q1 * q3;
                const double q2q2 = q2 * q2, q2q3 = q2 * q3, q3q3 = q3 * q3;
                // The measured field rotated into the earth frame. Its horizontal length (2bx) and
                // vertical part (2bz) form the reference field the residuals below are taken
                // against.
                const double hx = mx * q0q0 - _2q0my * q3 + _2q0mz * q2 + mx * q1q1 + _2q1 * my * q2 + _2q1 * mz * q3
                                  - mx * q2q2 - mx * q3q3;
                const double hy = _2q0mx * q3 + my * q0q0 - _2q0mz * q1 + _2q1mx * q2 - my * q1q1 + my * q2q2
                                  + _2q2 * mz * q3 - my * q3q3;
                const double _2bx = std::sqrt(hx * hx + hy * hy);
                const double _2bz = -_2q0mx * q2 + _2q0my * q1 + mz * q0q0 + _2q1mx * q3 - mz * q1q1 + _2q2 * my * q3
                                    - mz * q2q2 + mz * q3q3;
                const double _4bx = 2.0 * _2bx;
                const double _4bz = 2.0 * _2bz;
                // Predicted minus measured gravity (fg) and field (fb). The s terms below combine
                // these residuals with their derivatives by q0..q3.
                const double fgx = 2.0 * q1q3 - _2q0q2 - ax;
                const double fgy = 2.0 * q0q1 + _2q2q3 - ay;
                const double fgz = 1 - 2.0 * q1q1 - 2.0 * q2q2 - az;
                const double fbx = _2bx * (0.5 - q2q2 - q3q3) + _2bz * (q1q3 - q0q2) - mx;
                const double fby = _2bx * (q1q2 - q0q3) + _2bz * (q0q1 + q2q3) - my;
                const double fbz = _2bx * (q0q2 + q1q3) + _2bz * (0.5 - q1q1 - q2q2) - mz;
                s0 = -_2q2 * fgx + _2q1 * fgy - _2bz * q2 * fbx + (-_2bx * q3 + _2bz * q1) * fby + _2bx * q2 * fbz;
                s1 = _2q3 * fgx + _2q0 * fgy - 4.0 * q1 * fgz + _2bz * q3 * fbx + (_2bx * q2 + _2bz * q0) * fby
                     + (_2bx * q3 - _4bz * q1) * fbz;
                s2 = -_2q0 * fgx + _2q3 * fgy - 4.0 * q2 * fgz + (-_4bx * q2 - _2bz * q0) * fbx
                     + (_2bx * q1 + _2bz * q3) * fby + (_2bx * q0 - _4bz * q2) * fbz;
                s3 = _2q1 * fgx + _2q2 * fgy + (-_4bx * q3 + _2bz * q1) * fbx + (-_2bx * q0 + _2bz * q2) * fby
                     + _2bx * q1 * fbz;
            }
            // A zero gradient norm would divide by zero, so the step is then left to the gyroscope
            // alone.
            const double n = s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3;
            if (n != 0.0) {
                r = 1.0 / std::sqrt(n);
                qDot0 -= beta * (s0 * r);
                qDot1 -= beta * (s1 * r);
                qDot2 -= beta * (s2 * r);
                qDot3 -= beta * (s3 * r);
            }
        }
        // Euler step over one sample period (1 ms at 1000 Hz). The renormalisation after it keeps
        // q at unit length, which the linear step alone would not.
        const double dt = 1.0 / sampleFreq;
        q0 += qDot0 * dt;
        q1 += qDot1 * dt;
        q2 += qDot2 * dt;
        q3 += qDot3 * dt;
        const double r = 1.0 / std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
        q0 *= r;
        q1 *= r;
        q2 *= r;
        q3 *= r;
    }

    // One Mahony step. The cross product of measured and estimated gravity, plus that of field and
    // reference field when the field is not all zero, gives an error. This error is fed back
    // proportionally, and integrally through fbx..fbz, into the gyroscope rates, which are then
    // integrated and q renormalised.
    inline void mahony(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my,
                       double mz)
    {
        if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
            double r = 1.0 / std::sqrt(ax * ax + ay * ay + az * az);
            ax *= r;
            ay *= r;
            az *= r;
            double halfex;
            double halfey;
            double halfez;
            if (mx == 0.0 && my == 0.0 && mz == 0.0) {
                // Half the gravity direction that q predicts in the sensor frame; crossing the
                // measured direction with it gives the error.
                const double halfvx = q1 * q3 - q0 * q2;
                const double halfvy = q0 * q1 + q2 * q3;
                const double halfvz = q0 * q0 - 0.5 + q3 * q3;
                halfex = (ay * halfvz - az * halfvy);
                halfey = (az * halfvx - ax * halfvz);
                halfez = (ax * halfvy - ay * halfvx);
            } else {
                r = 1.0 / std::sqrt(mx * mx + my * my + mz * mz);
                mx *= r;
                my *= r;
                mz *= r;
                const double q0q0 = q0 * q0, q0q1 = q0 * q1, q0q2 = q0 * q2, q0q3 = q0 * q3;
                const double q1q1 = q1 * q1, q1q2 = q1 * q2, q1q3 = q1 * q3;
                const double q2q2 = q2 * q2, q2q3 = q2 * q3, q3q3 = q3 * q3;
                const double hx = 2.0 * (mx * (0.5 - q2q2 - q3q3) + my * (q1q2 - q0q3) + mz * (q1q3 + q0q2));
                const double hy = 2.0 * (mx * (q1q2 + q0q3) + my * (0.5 - q1q1 - q3q3) + mz * (q2q3 - q0q1));
                // Reference field: horizontal length bx and vertical part bz in the earth frame.
                // halfw maps them back into the sensor frame for the cross product.
                const double bx = std::sqrt(hx * hx + hy * hy);
                const double bz = 2.0 * (mx * (q1q3 - q0q2) + my * (q2q3 + q0q1) + mz * (0.5 - q1q1 - q2q2));
                const double halfvx = q1q3 - q0q2;
                const double halfvy = q0q1 + q2q3;
                const double halfvz = q0q0 - 0.5 + q3q3;
                const double halfwx = bx * (0.5 - q2q2 - q3q3) + bz * (q1q3 - q0q2);
                const double halfwy = bx * (q1q2 - q0q3) + bz * (q0q1 + q2q3);
                const double halfwz = bx * (q0q2 + q1q3) + bz * (0.5 - q1q1 - q2q2);
                halfex = (ay * halfvz - az * halfvy) + (my * halfwz - mz * halfwy);
                halfey = (az * halfvx - ax * halfvz) + (mz * halfwx - mx * halfwz);
                halfez = (ax * halfvy - ay * halfvx) + (mx * halfwy - my * halfwx);
            }
            // The integral grows by the error × twoKi / sampleFreq each step; with the defaults
            // that is 10 × error × 0.001.
            if (twoKi > 0.0) {
                fbx += twoKi * halfex * (1.0 / sampleFreq);
                fby += twoKi * halfey * (1.0 / sampleFreq);
                fbz += twoKi * halfez * (1.0 / sampleFreq);
                gx += fbx;
                gy += fby;
                gz += fbz;
            } else {
                fbx = 0.0;
                fby = 0.0;
                fbz = 0.0;
            }
            gx += twoKp * halfex;
            gy += twoKp * halfey;
            gz += twoKp * halfez;
        }
        // Half a sample period, so the lines below add q ⊗ (0, g) × dt / 2 to q.
        const double halfDt = 0.5 * (1.0 / sampleFreq);
        gx *= halfDt;
        gy *= halfDt;
        gz *= halfDt;
        // Copies of the old q0..q2, because every line below must use the previous quaternion. q3
        // needs no copy since it is updated last.
        const double qa = q0;
        const double qb = q1;
        const double qc = q2;
        q0 += (-qb * gx - qc * gy - q3 * gz);
        q1 += (qa * gx + qc * gz - q3 * gy);
        q2 += (qa * gy - qb * gz + q3 * gx);
        q3 += (qa * gz + qb * gy - qc * gx);
        const double r = 1.0 / std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
        q0 *= r;
        q1 *= r;
        q2 *= r;
        q3 *= r;
    }
};

// Builds the synthetic recording, times a bare pass over it as the baseline, then times the
// reference filter and QuaternionProcessor's update for each of the four cases over the same
// input, and reports whether their final quaternions match bit for bit.
void filters(quint64 total)
{
    // 2 M samples (33 min at 1000 Hz, 144 MB of input), walked again until the total is reached.
    const double rate = 1000.0;
    const quint64 recording = 2000000;
    // Nine doubles per sample, interleaved, so each step reads one contiguous record of nine
    // values.
    std::vector<double> in(size_t(recording) * 9);
    // The gyroscope channels 0-2 are converted from deg/s to rad/s, the unit both filters
    // integrate.
    for (quint64 n = 0; n < recording; ++n) {
        for (int c = 0; c < 9; ++c)
            in[size_t(n * 9 + quint64(c))] = imu(n, c, rate) * (c < 3 ? M_PI / 180 : 1.0);
    }
    // Runs whole passes only, at least one. The total is rounded down to a multiple of the
    // recording: 20 M gives 10 passes, 5 M gives 2 (4 M updates), and anything under 2 M gives one
    // pass.
    const quint64 count = std::max<quint64>(recording, total / recording * recording);
    std::printf("Filter updates over %llu samples at 1000 Hz (a recording of %llu samples), one core\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(recording));

    QElapsedTimer t;
    t.start();
    double sum = 0;
    // The baseline touches all nine values of each sample and its sum is printed, so the loop
    // cannot be dropped.
    for (quint64 pass = 0; pass < count / recording; ++pass) {
        for (const double* s = in.data(); s != in.data() + in.size(); s += 9)
            sum += s[0] * s[3] + s[1] * s[4] + s[2] * s[5] + s[6] + s[7] + s[8];
    }
    const double baseline = seconds(t);
    std::printf("  %-44s %8.3f s %14.0f samples/s  (checksum %g)\n", "baseline: bare loop over the input", baseline,
                count / baseline, sum);

    // Setting mag to false feeds all-zero fields, which sends both implementations down their
    // branches without magnetometer.
    const struct
    {
        const char* name;
        int algo;
        bool mag;
    } cases[] = {{"Madgwick with magnetometer", Processor::QUAT_MADGWICK, true},
                 {"Madgwick without magnetometer", Processor::QUAT_MADGWICK, false},
                 {"Mahony with magnetometer", Processor::QUAT_MAHONY, true},
                 {"Mahony without magnetometer", Processor::QUAT_MAHONY, false}};
    for (const auto& c : cases) {
        // The reference first, then the project's steps over the same input.
        ReferenceFilter f;
        // Each case starts both filters from their default states, so their final quaternions can
        // be compared exactly.
        f.sampleFreq = rate;
        // Processor time is taken beside wall time, so the ratio still means something when other
        // processes share the core.
        double cpu = processSeconds();
        t.restart();
        for (quint64 pass = 0; pass < count / recording; ++pass) {
            for (const double* s = in.data(); s != in.data() + in.size(); s += 9) {
                const double mx = c.mag ? s[6] : 0.0;
                const double my = c.mag ? s[7] : 0.0;
                const double mz = c.mag ? s[8] : 0.0;
                if (c.algo == Processor::QUAT_MADGWICK)
                    f.madgwick(s[0], s[1], s[2], s[3], s[4], s[5], mx, my, mz);
                else
                    f.mahony(s[0], s[1], s[2], s[3], s[4], s[5], mx, my, mz);
            }
        }
        const double reference = seconds(t);
        const double referenceCpu = processSeconds() - cpu;

        // Constructed fresh for each case and driven only through its update methods, with no
        // measurement attached.
        QuaternionProcessor p;
        p.setSampleFreq(rate);
        cpu = processSeconds();
        t.restart();
        for (quint64 pass = 0; pass < count / recording; ++pass) {
            for (const double* s = in.data(); s != in.data() + in.size(); s += 9) {
                const double mx = c.mag ? s[6] : 0.0;
                const double my = c.mag ? s[7] : 0.0;
                const double mz = c.mag ? s[8] : 0.0;
                if (c.algo == Processor::QUAT_MADGWICK)
                    p.MadgwickAHRSupdate(s[0], s[1], s[2], s[3], s[4], s[5], mx, my, mz);
                else
                    p.MahonyAHRSupdate(s[0], s[1], s[2], s[3], s[4], s[5], mx, my, mz);
            }
        }
        const double elapsed = seconds(t);
        const double elapsedCpu = processSeconds() - cpu;
        line(c.name, elapsed, double(count), "updates/s", baseline);
        // Exact floating-point equality: any difference in the order of operations shows as
        // DIFFERENT.
        const bool same = p.q0 == f.q0 && p.q1 == f.q1 && p.q2 == f.q2 && p.q3 == f.q3;
        // The ratio is reference time over the project's time, so a figure above 1 means the
        // project's steps ran faster.
        std::printf("  %-44s %8.3f s %14.0f updates/s  (the steps run %.2f x its rate, %.2f by processor time; "
                    "%s state)\n",
                    "  the same equations inlined in one function", reference, count / reference,
                    reference / elapsed, referenceCpu / elapsedCpu, same ? "same" : "DIFFERENT");
        // A NaN or infinite state makes the timings and the comparison meaningless, so it is
        // flagged.
        if (!std::isfinite(p.q0))
            std::printf("  (the state is not finite)\n");
    }
}

// Stores the given minutes of six raw axes for two sensors at 1000 Hz on a measurement and reloads
// it from disk. It then times reading every raw sample as the baseline, and times one run of
// QuaternionProcessor over the measurement, reporting processor time and peak resident memory.
void processor(int minutes)
{
    const double rate = 1000.0;
    // Sixty minutes give 3,600,000 samples per axis. The quint32 holds up to about 71,582 minutes.
    const quint32 count = quint32(minutes) * 60 * 1000;
    auto measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(3);
    measurement->setSamplingRate(quint16(rate));
    // Only gyroscope and accelerometer tracks are stored, six per sensor and twelve in all.
    const Track::TrackIDs raw[] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                   Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    QElapsedTimer t;
    t.start();
    // Each sensor is added to the measurement before tracks are created for it.
    for (quint64 serial : {kLeft, kRight}) {
        measurement->addDeviceToMeasurement(serial);
        for (int c = 0; c < 6; ++c)
            fill(measurement->AddTrackFromID(serial, raw[c], 0), count,
                 [c, rate, serial](quint32 n) { return imu(n + quint32(serial), c, rate); });
    }
    // The session is saved, unloaded and loaded again, so both timed passes start from the stored
    // session.
    measurement->saveToDisk();
    measurement->unloadAllData();
    measurement->loadMeasurementDataFromDisk();
    std::printf("Quaternion processor over %d min of two sensors at 1000 Hz: %u samples per axis "
                "(stored in %.1f s)\n",
                minutes, count, seconds(t));

    double cpu = processSeconds();
    t.restart();
    double sum = 0;
    quint64 read = 0;
    // The baseline reads the same twelve tracks chunk by chunk through readAll.
    for (quint64 serial : {kLeft, kRight}) {
        for (Track::TrackIDs id : raw)
            read += readAll(measurement->getDeviceTrack(serial, id), &sum);
    }
    const double baseline = seconds(t);
    const double baselineCpu = processSeconds() - cpu;
    std::printf("  %-44s %8.3f s %14.0f samples/s\n", "baseline: read the 12 raw axes", baseline, read / baseline);

    // The peak is reset and the resident size taken just before the run, so the VmHWM read
    // afterwards covers the processor run and not the storing.
    resetPeak();
    const long before = statusKB("VmRSS:");
    cpu = processSeconds();
    t.restart();
    QuaternionProcessor run;
    // Selects Madgwick by attribute. The count printed below comes from the DSP_QUAT_MADGWICK
    // track.
    run.setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MADGWICK));
    run.setInputMeasurement(measurement.get());
    run.startProcessing();
    const double s = seconds(t);
    const double sCpu = processSeconds() - cpu;
    // 2 × count is the sample count of one axis for both sensors.
    line("whole processor, both sensors", s, 2.0 * count, "samples/s", baseline);
    std::printf("  processor time: %.3f s against %.3f s for the read (%.2f x)\n", sCpu, baselineCpu,
                sCpu / baselineCpu);
    const long peak = statusKB("VmHWM:");
    // The raw size of the input: the values of the 12 axes, 8 bytes each.
    const double input = 12.0 * count * 8.0 / 1048576.0;
    std::printf("  resident before %ld MB, peak during the run %ld MB (one axis of one sensor: %.0f MB)\n",
                before / 1024, peak / 1024, count * 12.0 / 1048576.0);
    // Peak minus resting gives the memory that storing and the run added above the idle program.
    // As a multiple of the input, 659 MB above rest for 60 minutes prints 2.00 x.
    std::printf("  peak above the resting %ld MB: %.0f MB, %.2f x the raw axes' %.0f MB\n", resting / 1024,
                (peak - resting) / 1024.0, (peak - resting) / 1024.0 / input, input);
    // A null track prints 0 quaternions.
    Track* out = measurement->getDeviceTrack(kRight, Track::DSP_QUAT_MADGWICK);
    std::printf("  %u quaternions written for the second sensor\n", out ? out->getNumberOfSamples() : 0u);
    measurement->unloadAllData();
}

} // namespace

// Resting memory is read after the session has started and the default settings are set, so it
// covers the program's footprint before any samples.
int main(int argc, char** argv)
{
    BenchSession bench;
    QCoreApplication app(argc, argv);
    bench.start();
    setupDefaultSettings();
    // The program at rest, before any samples: what the peak of the run is measured above.
    resting = statusKB("VmRSS:");
    // An argument that does not parse reads as 0. For the updates that means one pass of 2 M
    // samples; for the minutes it means tracks with no samples.
    const quint64 millions = argc > 1 ? QByteArray(argv[1]).toULongLong() : 20;
    const int minutes = argc > 2 ? QByteArray(argv[2]).toInt() : 60;
    filters(millions * 1000000ull);
    processor(minutes);
    return 0;
}
