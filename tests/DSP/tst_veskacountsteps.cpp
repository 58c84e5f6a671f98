/*
 * Tests VeskaProcessor's steps on a stored measurement with a hip and a backpack sensor: counts
 * and steps, start-up zeroing, sensor counts, pressure altitude, height differences, and speed
 * with distance. init() opens a session folder named after the current test function inside one
 * temporary directory. It then builds a fresh measurement and kit, and a processor that reads that
 * measurement. Tests add input tracks through input(), optionally split into chunks of a given
 * capacity. They run one processor step and compare the output tracks, often as "number=value"
 * text from result(). cleanup() releases the processor before it unloads and destroys the
 * measurement. altitudeFromPressure and heightCorrectionFactor are checked directly as static
 * functions.
 */
#include "ActivityKitTesting.h"
#include "DSP/VeskaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TestSession.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ActivityKitTesting;
using ProcessorTesting::Samples;

namespace {
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kKitId = 0x77;

// 64 Hz acceleration of a walker: a 1.2 Hz swing with a harmonic and a slow drift, and a pulse
// every half second.
double walking(int k)
{
    const double t = k / 64.0;
    return 0.4 * std::sin(2 * M_PI * 1.2 * t) + 0.1 * std::sin(2 * M_PI * 3.1 * t + 0.3) + 0.02 * t / 60.0
        + (k % 32 == 16 ? 1.0 : 0.0);
}

struct Series
{
    QList<quint32> numbers;
    QList<double> values;
};

// A null track gives an empty Series. Otherwise the sample numbers and values are kept as parallel
// lists.
Series series(Track* track)
{
    Series s;
    if (!track)
        return s;
    const auto pairs = track->getScalarSamplePairs();
    s.numbers = pairs.first;
    s.values = pairs.second;
    return s;
}
} // namespace

// The counts, steps, altitude and speed steps of the activity processor on a stored hip and
// backpack sensor: windowed kernel runs across chunk borders, start-up zeroing, the sensors'
// own counts, barometric altitude, height differences while stepping, speed and distance.
class tst_VeskaCountSteps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void altitude_data();
    void altitude();
    void heightFactor_data();
    void heightFactor();
    void countsAcrossChunkBordersEqualOneChunk_data();
    void countsAcrossChunkBordersEqualOneChunk();
    void countsOfAMissingOrEmptySource();
    void startUpCountsAreZeroed();
    void sensorCountsOfHipAndBackpack();
    void pressureToAltitude();
    void heightDifferences();
    void heightDifferencesPairStepsBySampleNumber();
    void speedAndDistance_data();
    void speedAndDistance();
    void speedAccumulatesDistance();

private:
    // The default capacity 0 is used for the copies described as stored in one chunk.
    Track* input(quint64 serial, Track::TrackIDs id, const Samples& samples, quint32 chunkCapacity = 0)
    {
        return ProcessorTesting::addInputTrack(measurement.get(), serial, id, chunkCapacity, samples);
    }
    QString result(Track::TrackIDs id, quint64 serial = kHip) { return describe(measurement.get(), serial, id); }

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<VeskaProcessor> processor;
    VeskaKit* kit = nullptr;
};

void tst_VeskaCountSteps::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_VeskaCountSteps::init()
{
    // One session per test function keeps stored tracks from one test out of the next.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    measurement = makeMeasurement(kMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), 3600);
    kit = addKit(measurement.get(), kKitId, kHip, kBackpack);
    QVERIFY(kit);
    processor = std::make_unique<VeskaProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_VeskaCountSteps::cleanup()
{
    // The processor holds the measurement as its input, so it goes first. The measurement unloads
    // its data before it is destroyed.
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_VeskaCountSteps::altitude_data()
{
    QTest::addColumn<double>("pressure");
    QTest::addColumn<double>("metres");
    // ((1015.7 / p)^0.1902630958 − 1) × 298.15 / 0.0065, worked out by hand.
    QTest::newRow("900 hPa") << 900.0 << 1067.69;
    QTest::newRow("800 hPa") << 800.0 << 2131.41;
    QTest::newRow("1013.25 hPa") << 1013.25 << 21.08;
    QTest::newRow("sea-level pressure") << 1015.7 << 0.0;
    // Pressures at or above 1015.7 hPa, and invalid ones, all give 0 m.
    QTest::newRow("above sea-level pressure: 0, not negative") << 1030.0 << 0.0;
    QTest::newRow("0 hPa") << 0.0 << 0.0;
    QTest::newRow("negative") << -3.0 << 0.0;
    QTest::newRow("not a number") << std::nan("") << 0.0;
}

void tst_VeskaCountSteps::altitude()
{
    QFETCH(double, pressure);
    QFETCH(double, metres);
    QVERIFY2(std::abs(VeskaProcessor::altitudeFromPressure(pressure) - metres) < 0.005,
             qPrintable(QString::number(VeskaProcessor::altitudeFromPressure(pressure), 'f', 4)));
}

void tst_VeskaCountSteps::heightFactor_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("factor");
    // Bands of 5 cm with the lower bound inclusive: 185 and up gives 1.0, 180 ... 184 gives 0.975,
    // and so on down to 0.875 below 165.
    QTest::newRow("190") << 190 << 1.0;
    QTest::newRow("185 takes the higher band") << 185 << 1.0;
    QTest::newRow("184") << 184 << 0.975;
    QTest::newRow("180") << 180 << 0.975;
    QTest::newRow("175") << 175 << 0.95;
    QTest::newRow("170 (the default)") << 170 << 0.925;
    QTest::newRow("165") << 165 << 0.9;
    QTest::newRow("164") << 164 << 0.875;
    QTest::newRow("0") << 0 << 0.875;
}

void tst_VeskaCountSteps::heightFactor()
{
    QFETCH(int, height);
    QFETCH(double, factor);
    QCOMPARE(VeskaProcessor::heightCorrectionFactor(height), factor);
}

void tst_VeskaCountSteps::countsAcrossChunkBordersEqualOneChunk_data()
{
    QTest::addColumn<quint32>("chunkCapacity");
    // Chunk sizes that are no whole number of 2-s epochs, and one that is.
    QTest::newRow("chunks of 1000 samples") << 1000u;
    QTest::newRow("chunks of 700 samples") << 700u;
    // 1280 = 10 epochs of 128 samples; 1000 and 700 split epochs across chunk borders.
    QTest::newRow("chunks of 1280 samples") << 1280u;
}

void tst_VeskaCountSteps::countsAcrossChunkBordersEqualOneChunk()
{
    QFETCH(quint32, chunkCapacity);
    const int n = 6000;
    const Samples samples = grid(0, 1, n, walking);
    // The same acceleration on two devices: stored in one chunk and in many.
    input(kHip, Track::MPU9250_ACC_X_RAW, samples);
    input(kBackpack, Track::MPU9250_ACC_X_RAW, samples, chunkCapacity);
    input(kHip, Track::DSP_VEC_MAG_ACC, samples);
    input(kBackpack, Track::DSP_VEC_MAG_ACC, samples, chunkCapacity);
    for (quint64 serial : {kHip, kBackpack}) {
        QVERIFY(processor->calcCounts(serial, Track::MPU9250_ACC_X_RAW, Track::DSP_VESKA_COUNTS_X, kit));
        QVERIFY(processor->calcSteps(serial, kit));
    }

    for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_X, Track::DSP_VESKA_STEPS}) {
        const Series whole = series(ProcessorTesting::track(measurement.get(), kHip, id));
        const Series split = series(ProcessorTesting::track(measurement.get(), kBackpack, id));
        // One value per complete 2-s epoch, the first at sample number 0; the last, incomplete
        // epoch gives none.
        QList<quint32> epochs;
        // Starts s with s + 128 < 6000 run from 0 to 5760, 46 epochs. The one at 5888 would need
        // sample 6016.
        for (quint32 s = 0; s + 128 < quint32(n); s += 128)
            epochs << s;
        QCOMPARE(whole.numbers, epochs);
        QCOMPARE(split.numbers, epochs);
        // After 10 s of lead-in the filters have settled: the same values as in one piece.
        for (int i = 0; i < epochs.size(); ++i) {
            const double a = whole.values.at(i);
            const double b = split.values.at(i);
            QVERIFY2(std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)),
                     qPrintable(QStringLiteral("%1 at %2: %3 / %4").arg(id).arg(epochs.at(i)).arg(a).arg(b)));
        }
    }
    // Each input chunk leaves memory once the kernel has it: none stays loaded afterwards.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::DSP_VEC_MAG_ACC}) {
        Track* read = ProcessorTesting::track(measurement.get(), kBackpack, id);
        QVERIFY2(read->getLoadedTrackChunks().isEmpty(), qPrintable(read->displayName()));
    }
    // Four pulses per 2 s: four steps in every settled epoch.
    QCOMPARE(valueAt(measurement.get(), kBackpack, Track::DSP_VESKA_STEPS, 128 * 20), 4.0);
    QCOMPARE(valueAt(measurement.get(), kBackpack, Track::DSP_VESKA_STEPS, 128 * 41), 4.0);
}

void tst_VeskaCountSteps::countsOfAMissingOrEmptySource()
{
    // With no source track the call fails. An empty source fails as well, and steps then fail too.
    QVERIFY(!processor->calcCounts(kHip, Track::MPU9250_ACC_X_RAW, Track::DSP_VESKA_COUNTS_X, kit));
    input(kHip, Track::MPU9250_ACC_Y_RAW, {});
    QVERIFY(!processor->calcCounts(kHip, Track::MPU9250_ACC_Y_RAW, Track::DSP_VESKA_COUNTS_Y, kit));
    QVERIFY(!processor->calcSteps(kHip, kit));
    // The destinations are fresh and empty.
    QCOMPARE(result(Track::DSP_VESKA_COUNTS_X), QString());
    QCOMPARE(result(Track::DSP_VESKA_STEPS), QString());
}

void tst_VeskaCountSteps::startUpCountsAreZeroed()
{
    // Two samples per chunk: 0 and 128, 256 and 384.
    input(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, constant(0, 128, 5, 300), 2);
    processor->fixTargetCounts(kHip, Track::DSP_VESKA_COUNTS_RELEVANT);
    QCOMPARE(result(Track::DSP_VESKA_COUNTS_RELEVANT), QStringLiteral("0=0 128=0 256=0 384=300 512=300"));
    // A track the device does not have is left alone.
    processor->fixTargetCounts(kHip, Track::DSP_VESKA_COUNTS_BACKPACK);
    QCOMPARE(result(Track::DSP_VESKA_COUNTS_BACKPACK), QStringLiteral("<none>"));
}

void tst_VeskaCountSteps::sensorCountsOfHipAndBackpack()
{
    input(kHip, Track::DSP_VESKA_COUNTS_X_TARGET, constant(0, 128, 5, 300));
    input(kBackpack, Track::DSP_VESKA_COUNTS_X_TARGET, constant(0, 128, 5, 10));
    input(kBackpack, Track::DSP_VESKA_COUNTS_Y_TARGET, constant(0, 128, 5, 20));
    input(kBackpack, Track::DSP_VESKA_COUNTS_Z_TARGET, {{0, 1}, {128, 2}, {256, 3}, {384, 4}, {512, 5}});
    processor->calcHipCounts(kit, true);
    processor->calcCountsBackpack(kit, true);
    QCOMPARE(result(Track::DSP_VESKA_COUNTS_RELEVANT), QStringLiteral("0=0 128=0 256=0 384=300 512=300"));
    // The backpack's three axes summed onto the hip sensor, the first 5 s zeroed.
    QCOMPARE(result(Track::DSP_VESKA_COUNTS_BACKPACK), QStringLiteral("0=0 128=0 256=0 384=34 512=35"));
    QCOMPARE(result(Track::DSP_VESKA_COUNTS_BACKPACK, kBackpack), QStringLiteral("<none>"));
}

void tst_VeskaCountSteps::pressureToAltitude()
{
    input(kHip, Track::MS5637_PRESS, constant(0, 128, 40, 900));
    QVERIFY(processor->calcFilteredPressure(kit));
    QVERIFY(processor->calcAboveSeaLevel(kit));
    QCOMPARE(valueAt(measurement.get(), kHip, Track::MS5637_PRESS_FILT, 128 * 20), 900.0);
    QVERIFY(std::abs(valueAt(measurement.get(), kHip, Track::DSP_ABOVE_SEA_LEVEL, 128 * 20) - 1067.69) < 0.005);
    QCOMPARE(ProcessorTesting::track(measurement.get(), kHip, Track::DSP_ABOVE_SEA_LEVEL)->getNumberOfSamples(),
             ProcessorTesting::track(measurement.get(), kHip, Track::MS5637_PRESS_FILT)->getNumberOfSamples());
}

void tst_VeskaCountSteps::heightDifferences()
{
    // Two samples per chunk, so that differences cross chunk borders as well.
    input(kHip, Track::DSP_ABOVE_SEA_LEVEL,
          {{0, 100}, {128, 101}, {256, 100.5}, {512, 103}, {640, 102}, {768, 104}}, 2);
    input(kHip, Track::DSP_VESKA_STEPS_AVG, {{0, 2}, {128, 0}, {256, 2}, {512, 2}, {640, 3}, {768, 1}});
    QVERIFY(processor->calcHeightDifferences(kit));
    // 512 follows a gap of 256 and gives no difference.
    QCOMPARE(result(Track::DSP_VESKA_HEIGHTDIFF), QStringLiteral("128=1 256=-0.5 640=-1 768=2"));
    // At 128 the subject did not step.
    QCOMPARE(result(Track::DSP_VESKA_WALKED_INCLINATION), QStringLiteral("768=2"));
    QCOMPARE(result(Track::DSP_VESKA_WALKED_DECLINATION), QStringLiteral("256=-0.5 640=-1"));
}

void tst_VeskaCountSteps::heightDifferencesPairStepsBySampleNumber()
{
    input(kHip, Track::DSP_ABOVE_SEA_LEVEL, {{0, 100}, {128, 101}, {256, 102}, {384, 101}, {512, 100}});
    // Fewer steps than altitude samples: 128 has none less than 2 s before it, 256 takes the
    // value of 192, 384 and 512 have none within 2 s.
    input(kHip, Track::DSP_VESKA_STEPS_AVG, {{0, 2}, {192, 2}});
    QVERIFY(processor->calcHeightDifferences(kit));
    // The steps point at 0 is exactly 2 s (128 samples) before 128 and does not count, so the
    // paired steps must be less than 2 s earlier. The only climb paired with steps is 256, using
    // the value at 192.
    QCOMPARE(result(Track::DSP_VESKA_HEIGHTDIFF), QStringLiteral("128=1 256=1 384=-1 512=-1"));
    QCOMPARE(result(Track::DSP_VESKA_WALKED_INCLINATION), QStringLiteral("256=1"));
    QCOMPARE(result(Track::DSP_VESKA_WALKED_DECLINATION), QString());
}

void tst_VeskaCountSteps::speedAndDistance_data()
{
    // Speed is computed from steps per second, which is this value halved.
    QTest::addColumn<double>("steps");       // per 2 s
    QTest::addColumn<int>("classAt");        // sample number of a class-3 point, -1 for none
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("speed");
    // Default height 170: factor 0.925.
    QTest::newRow("1.42 steps/s: running formula") << 2.84 << -1 << 170 << (1.675 * 1.42 - 1.464) * 0.925;
    QTest::newRow("1 step/s: walking formula") << 2.0 << -1 << 170 << 0.705 * 1.0 * 0.925;
    // Marching with a backpack adds a factor of 0.97 to the running formula.
    QTest::newRow("2 steps/s marching with a backpack") << 4.0 << 1024 << 170 << (1.675 * 2 - 1.464) * 0.97 * 0.925;
    QTest::newRow("class point 64 earlier is in effect") << 4.0 << 960 << 170
                                                         << (1.675 * 2 - 1.464) * 0.97 * 0.925;
    // A class point 128 samples (2 s) earlier no longer applies; one 64 samples earlier still
    // does.
    QTest::newRow("class point 2 s earlier is not") << 4.0 << 896 << 170 << (1.675 * 2 - 1.464) * 0.925;
    QTest::newRow("tall subject") << 4.0 << -1 << 190 << (1.675 * 2 - 1.464);
    QTest::newRow("no steps") << 0.0 << 1024 << 170 << 0.0;
    QTest::newRow("not a number") << std::nan("") << -1 << 170 << 0.0;
}

void tst_VeskaCountSteps::speedAndDistance()
{
    QFETCH(double, steps);
    QFETCH(int, classAt);
    QFETCH(int, height);
    QFETCH(double, speed);
    kit->setKitAttribute(VeskaKit::ATTR_HEIGHT, height);
    input(kHip, Track::DSP_VESKA_STEPS_AVG, {{1024, steps}});
    if (classAt >= 0)
        input(kHip, Track::DSP_VESKA_CLASS_2s, {{quint32(classAt), double(VeskaProcessor::VESKA_cl_MarchWithBackPack)}});
    QVERIFY(processor->calcSpeedAndDistance(kit));
    const double v = valueAt(measurement.get(), kHip, Track::DSP_VESKA_SPEED, 1024);
    QVERIFY2(std::abs(v - speed) < 1e-12, qPrintable(QString::number(v, 'g', 17)));
    QVERIFY(std::abs(valueAt(measurement.get(), kHip, Track::DSP_VESKA_DISTANCE_PER_2S, 1024) - 2 * speed) < 1e-12);
    // Distance per step is speed divided by steps per second, and 0 when there is no speed.
    // Distance per 2 s is twice the speed.
    const double perStep = speed > 0 ? speed / (0.5 * steps) : 0.0;
    QVERIFY(std::abs(valueAt(measurement.get(), kHip, Track::DSP_VESKA_DISTANCE_PER_STEP, 1024) - perStep) < 1e-12);
}

void tst_VeskaCountSteps::speedAccumulatesDistance()
{
    // 1 step/s: 0.652125 m/s; no steps in between; chunks of one sample.
    input(kHip, Track::DSP_VESKA_STEPS_AVG, {{0, 2}, {128, 0}, {256, 2}}, 1);
    QVERIFY(processor->calcSpeedAndDistance(kit));
    // 0.705 × 0.925 = 0.652125 m/s, times 2 s = 1.30425 m per sample. At 128 there are no steps,
    // so the sum stays 1.30425, and at 256 it reaches 2.6085.
    QCOMPARE(result(Track::DSP_VESKA_DISTANCE_ACCUMULATED), QStringLiteral("0=1.30425 128=1.30425 256=2.6085"));
    QCOMPARE(result(Track::DSP_VESKA_DISTANCE_PER_STEP), QStringLiteral("0=0.652125 128=0 256=0.652125"));
}

// QTEST_MAIN creates the application object before any slot runs.
QTEST_MAIN(tst_VeskaCountSteps)
#include "tst_veskacountsteps.moc"
