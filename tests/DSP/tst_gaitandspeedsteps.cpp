/*
 * Runs single KernelProcessor steps for one device on a Measurement built fresh in a temporary
 * session for each test function, then reads the result tracks back. The steps covered are ground
 * contact, UWB speed, sprint detection and tag counting. Inputs are stored in chunks, and the
 * tests check that each chunk gets its own result. They also check that earlier results are
 * replaced and that no input chunk stays pinned afterwards. Missing inputs make a step return
 * false, log one abort line in cv.Dsp and leave an empty output track.
 */
#include "DSP/KernelProcessor.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "Datalayer/Measurement.h"
#include "MeasurementTesting.h"
#include "MessageCapture.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ProcessorTesting;
using Numbers = QList<quint32>;
using Values = QList<double>;

namespace {

constexpr quint64 kSerial = TrackTesting::kDevice;
// Samples per foot block, which is also the chunk size used when a foot track is stored.
constexpr int kBlock = 3600;

// One block of a foot sensor at 1000 samples per second: three impacts along x, 500 samples
// apart. The goniometry angle dips at the first contact peak only, so the block holds one step
// from the first peak (toe-off) to the second (impact). peakIndex gets the two peaks' positions.
struct FootBlock
{
    Values x, y, z, gonio;
    // toeOff and impact stay −1 when the contact signal does not give exactly three peaks, and
    // groundContactPerChunk then fails its first check.
    int toeOff = -1;
    int impact = -1;
};

// The x axis carries three Gaussian bumps of height 3 at 1300, 1800 and 2300; the other axes are
// zero.
FootBlock footBlock()
{
    FootBlock b;
    for (int k = 0; k < kBlock; ++k) {
        double x = 0.0;
        for (int centre : {1300, 1800, 2300})
            x += 3.0 * std::exp(-std::pow((k - centre) / 12.0, 2));
        b.x << x;
        b.y << 0.0;
        b.z << 0.0;
        b.gonio << 0.0;
    }
    // Locates the contact peaks with the library's own functions, so the expected times follow
    // wherever the contact signal places them rather than the bump centres.
    const std::vector<double> contact = GctCalc::contactSignal(b.x.toVector().data(), b.y.toVector().data(),
                                                               b.z.toVector().data(), kBlock);
    const Peaks peaks = findpeaks(contact.data(), kBlock, 0.5, 1.0, 200.0);
    if (peaks.locs.size() != 3)
        return b;
    // locs are 1-based; toeOff and impact are 0-based indices into the block.
    b.toeOff = peaks.locs[0] - 1;
    b.impact = peaks.locs[1] - 1;
    // +a and -a on neighbours leave every moving mean alone: the high-passed angle is -50 here.
    b.gonio[b.toeOff] = -50.0;
    b.gonio[b.toeOff + 1] = 50.0;
    return b;
}

// The steps log their abort messages as debug lines of cv.Dsp.
void showDspDebug()
{
    // Silences every debug category except cv.Dsp, so the abort lines reach MessageCapture.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Dsp.debug=true"));
}

QString pulse(quint32 s)
{
    // Describes a one-sample pulse of 10 between zeros; for example, pulse(1400) gives "1399=0
    // 1400=10 1401=0".
    return QStringLiteral("%1=0 %2=10 %3=0").arg(s - 1).arg(s).arg(s + 1);
}

} // namespace

// The ground-contact, UWB speed, sprint and tag-count steps of one device, on small synthetic
// measurements of a temporary session.
class tst_GaitAndSpeedSteps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groundContactPerChunk();
    void groundContactWithoutAngle();
    void speedPerChunk_data();
    void speedPerChunk();
    void sprintsPerChunk();
    void missingInputsLeaveEmptyOutputs_data();
    void missingInputsLeaveEmptyOutputs();
    void tagHistogram_data();
    void tagHistogram();

private:
    // Holds every session of the test case and lives until the test object is destroyed.
    QTemporaryDir tmp;
    // Created once in initTestCase and shared by all test functions.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<KernelProcessor> processor;
};

void tst_GaitAndSpeedSteps::initTestCase()
{
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_GaitAndSpeedSteps::init()
{
    // Each test function opens its own session, named after the function, so results of one cannot
    // leak into the next.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, TrackTesting::kMeasurement);
    processor = std::make_unique<KernelProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_GaitAndSpeedSteps::cleanup()
{
    // The processor is destroyed first because it holds a raw pointer to the measurement. The data
    // is unloaded before the measurement itself goes.
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_GaitAndSpeedSteps::groundContactPerChunk()
{
    // Two stored chunks, each one block; the second starts at sample number 10000.
    const FootBlock b = footBlock();
    QVERIFY(b.toeOff > 0 && b.impact > b.toeOff);
    Numbers numbers;
    Values x, y, z, gonio;
    // Sample numbers 100..3699 and then 10000..13599. Passing kBlock as the chunk size makes each
    // block a stored chunk.
    for (quint32 start : {100u, 10000u}) {
        for (int k = 0; k < kBlock; ++k)
            numbers << start + quint32(k);
        x += b.x;
        y += b.y;
        z += b.z;
        gonio += b.gonio;
    }
    QList<Track*> inputs{
        addScalarTrack(measurement.get(), kSerial, Track::ACC_X_EARTH_REF, numbers, x, kBlock),
        addScalarTrack(measurement.get(), kSerial, Track::ACC_Y_EARTH_REF, numbers, y, kBlock),
        addScalarTrack(measurement.get(), kSerial, Track::ACC_Z_EARTH_REF, numbers, z, kBlock),
        addScalarTrack(measurement.get(), kSerial, Track::DSP_GONIO_Y, numbers, gonio, kBlock)};
    QCOMPARE(inputs.first()->getTrackChunks().size(), 2);

    QVERIFY(processor->calculateGCT(kSerial));

    // The kernel's times are sample numbers of each chunk.
    const quint32 toeOff1 = 100 + quint32(b.toeOff), impact1 = 100 + quint32(b.impact);
    const quint32 toeOff2 = 10000 + quint32(b.toeOff), impact2 = 10000 + quint32(b.impact);
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_GROUND_CONTACT_TOE_OFF)),
             pulse(toeOff1) + ' ' + pulse(toeOff2));
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_GROUND_CONTACT_IMPACT)),
             pulse(impact1) + ' ' + pulse(impact2));
    // The contact time is impact minus toe-off in samples, stored at each chunk's toe-off sample.
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_GROUND_CONTACT_TIME)),
             QStringLiteral("%1=%2 %3=%2").arg(toeOff1).arg(b.impact - b.toeOff).arg(toeOff2));
    // After the step, every input chunk it loaded must be released again.
    for (Track* input : inputs)
        QCOMPARE(pinnedChunks(input), 0);

    // A rerun replaces the results rather than adding to them.
    QVERIFY(processor->calculateGaitAnalysis(kSerial));
    // Still two samples, one per chunk, rather than four.
    QCOMPARE(track(measurement.get(), kSerial, Track::DSP_GROUND_CONTACT_TIME)->getNumberOfSamples(), 2u);
}

void tst_GaitAndSpeedSteps::groundContactWithoutAngle()
{
    // The x, y and z tracks are stored but no goniometry track is added.
    const FootBlock b = footBlock();
    Numbers numbers;
    for (int k = 0; k < kBlock; ++k)
        numbers << quint32(k);
    addScalarTrack(measurement.get(), kSerial, Track::ACC_X_EARTH_REF, numbers, b.x);
    addScalarTrack(measurement.get(), kSerial, Track::ACC_Y_EARTH_REF, numbers, b.y);
    addScalarTrack(measurement.get(), kSerial, Track::ACC_Z_EARTH_REF, numbers, b.z);
    showDspDebug();
    MessageCapture log;
    // The step fails, logs its abort exactly once, and still creates each of the three outputs as
    // an empty track.
    QVERIFY(!processor->calculateGCT(kSerial));
    QCOMPARE(log.count(QStringLiteral(" aborted gct processing for device abc")), 1);
    for (Track::TrackIDs id :
         {Track::DSP_GROUND_CONTACT_TOE_OFF, Track::DSP_GROUND_CONTACT_IMPACT, Track::DSP_GROUND_CONTACT_TIME}) {
        QVERIFY(track(measurement.get(), kSerial, id));
        QCOMPARE(track(measurement.get(), kSerial, id)->getNumberOfSamples(), 0u);
    }
}

void tst_GaitAndSpeedSteps::speedPerChunk_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::newRow("one chunk of 17: 16 speeds") << QList<int>{17};
    QTest::newRow("two chunks of 40: 39 speeds each") << QList<int>{40, 40};
    QTest::newRow("a long chunk: 72 km/h in its middle") << QList<int>{400, 40};
    QTest::newRow("a chunk of 16 positions gives no speed") << QList<int>{40, 16};
}

void tst_GaitAndSpeedSteps::speedPerChunk()
{
    // 1 m per sample at 20 Hz along x is 72 km/h.
    QFETCH(QList<int>, chunks);
    Numbers numbers;
    QList<Values> values;
    Numbers expected;
    // Samples are 50 apart, and each chunk ends with an extra gap of 1000, so chunks never touch.
    quint32 n = 1000;
    for (int size : chunks) {
        for (int i = 0; i < size; ++i, n += 50) {
            numbers << n;
            // x = n/50 advances 1 m per sample while y and z stay fixed.
            values << Values{double(n) / 50.0, 3.0, 1.0};
            // A chunk of at least 17 positions gives a speed at every sample but its last. A
            // shorter chunk gives nothing; for example, 17 positions give 16 speeds at the first
            // 16 sample numbers.
            if (size >= 17 && i < size - 1)
                expected << n;
        }
        n += 1000;
    }
    // The chunk size is that of the first chunk, so {40, 16} is stored as chunks of 40 and 16, and
    // {400, 40} as 400 and 40.
    Track* positions = addVectorTrack(measurement.get(), kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2, numbers,
                                      values, quint32(chunks.first()));
    QCOMPARE(positions->getTrackChunks().size(), chunks.size());

    QVERIFY(processor->calculateSpeedDeca(kSerial));
    Track* speed = track(measurement.get(), kSerial, Track::DW1000_SPEED);
    const auto pairs = speed->getScalarSamplePairs();
    QCOMPARE(pairs.first, expected);
    // Each chunk is its own kernel call: chunks of the same motion give the same speeds, and
    // away from the ends of a long chunk the smoothing leaves the true speed.
    int at = 0;
    Values firstSeries;
    for (int size : chunks) {
        if (size < 17)
            continue;
        const Values series = pairs.second.mid(at, size - 1);
        at += size - 1;
        if (firstSeries.isEmpty())
            firstSeries = series;
        else if (series.size() == firstSeries.size())
            for (int i = 0; i < series.size(); ++i)
                QVERIFY2(std::fabs(series.at(i) - firstSeries.at(i)) < 1e-6, qPrintable(QString::number(i)));
        // Only a chunk of 400 is long enough for its middle to be free of the smoothing at its
        // ends.
        if (size >= 400)
            QVERIFY2(std::fabs(series.at(size / 2) - 72.0) < 0.5, qPrintable(QString::number(series.at(size / 2))));
    }
    QCOMPARE(pinnedChunks(positions), 0);
}

void tst_GaitAndSpeedSteps::sprintsPerChunk()
{
    // Two chunks of 100 speeds: the first with sprints at positions 11..40 (20 km/h) and
    // 61..90 (18 km/h), the second never above the threshold.
    Numbers numbers;
    Values speeds;
    // 200 speeds at sample numbers 500, 503, ...; the chunk size of 100 splits them into two
    // chunks.
    for (int i = 0; i < 200; ++i) {
        numbers << quint32(500 + 3 * i);
        double v = 5.0;
        if (i >= 10 && i < 40)
            v = 20.0;
        else if (i >= 60 && i < 90)
            v = 18.0;
        speeds << v;
    }
    Track* speed = addScalarTrack(measurement.get(), kSerial, Track::DW1000_SPEED, numbers, speeds, 100);
    QCOMPARE(speed->getTrackChunks().size(), 2);

    QVERIFY(processor->detectSprints(kSerial));
    // Column by column: starts, ends, maxima, means, durations (29 samples at 20 Hz).
    const Values table{11, 61, 40, 90, 20, 18, 20, 18, 1.45, 1.45};
    const auto pairs = track(measurement.get(), kSerial, Track::DW1000_SPRINTS)->getScalarSamplePairs();
    // The ten table values are stored at the first ten sample numbers of the speed track.
    QCOMPARE(pairs.first, numbers.mid(0, 10));
    for (int i = 0; i < table.size(); ++i)
        QVERIFY2(std::fabs(pairs.second.at(i) - table.at(i)) < 1e-9, qPrintable(QString::number(i)));
    QCOMPARE(pinnedChunks(speed), 0);
}

void tst_GaitAndSpeedSteps::missingInputsLeaveEmptyOutputs_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("abort");
    QTest::newRow("speed without positions") << "speed" << int(Track::DW1000_SPEED)
                                             << " aborted Speed processing for device abc";
    QTest::newRow("sprints without speed") << "sprints" << int(Track::DW1000_SPRINTS)
                                           << " aborted sprints for device abc";
    QTest::newRow("tags without a tag track") << "tags" << int(Track::USER_TAG_ONE_STAT)
                                              << " aborted counting tags for device abc";
}

void tst_GaitAndSpeedSteps::missingInputsLeaveEmptyOutputs()
{
    QFETCH(QString, step);
    QFETCH(int, output);
    QFETCH(QString, abort);
    // An earlier result of the step, and an unrelated track so the device exists.
    addScalarTrack(measurement.get(), kSerial, Track::TrackIDs(output), {1, 2}, {1, 2});
    addScalarTrack(measurement.get(), kSerial, Track::ACC_X_EARTH_REF, {1}, {1});
    showDspDebug();
    MessageCapture log;
    // Chooses the step from the row's name; any name other than speed or sprints runs tag
    // counting.
    bool result = true;
    if (step == QLatin1String("speed"))
        result = processor->calculateSpeedDeca(kSerial);
    else if (step == QLatin1String("sprints"))
        result = processor->detectSprints(kSerial);
    else
        result = processor->countTagTypes(kSerial);
    QVERIFY(!result);
    QCOMPARE(log.count(abort), 1);
    Track* out = track(measurement.get(), kSerial, Track::TrackIDs(output));
    QVERIFY(out);
    QCOMPARE(out->getNumberOfSamples(), 0u);
}

void tst_GaitAndSpeedSteps::tagHistogram_data()
{
    QTest::addColumn<QList<QVariantMap>>("annotations");
    QTest::addColumn<QVariantMap>("histogram");
    // A histogram key joins each sorted key with its text value as "key: value ", and the count is
    // the number of equal annotations.
    const QVariantMap ball{{"type", "BallContact"}, {"evaluation", "Correct"}};
    const QVariantMap pass{{"type", "Pass"}, {"evaluation", "Correct"}};
    QTest::newRow("two equal annotations and one other")
        << QList<QVariantMap>{ball, pass, ball}
        << QVariantMap{{"evaluation: Correct type: BallContact ", 2u}, {"evaluation: Correct type: Pass ", 1u}};
    // An empty string still leaves its "a: " part, which produces a double space, and true prints
    // as true. 5 and 5.5 give different keys.
    QTest::newRow("values of any type as text")
        << QList<QVariantMap>{{{"length", 5}}, {{"length", 5.5}}, {{"b", true}, {"a", QString()}}}
        << QVariantMap{{"a:  b: true ", 1u}, {"length: 5 ", 1u}, {"length: 5.5 ", 1u}};
    // With no annotations the histogram is empty, but it is still stored as one sample.
    QTest::newRow("a tag track without samples") << QList<QVariantMap>{} << QVariantMap{};
}

void tst_GaitAndSpeedSteps::tagHistogram()
{
    QFETCH(QList<QVariantMap>, annotations);
    QFETCH(QVariantMap, histogram);
    Track* tags = measurement->AddTrackFromID(kSerial, Track::USER_TAG_ONE, 0);
    // Annotations are stored at sample numbers 40, 47, 54, ...
    for (int i = 0; i < annotations.size(); ++i)
        tags->AddVariantMapSample(quint32(40 + 7 * i), annotations.at(i));
    tags->saveAndReleaseData();
    // An earlier histogram is replaced.
    Track* old = measurement->AddTrackFromID(kSerial, Track::USER_TAG_ONE_STAT, 0);
    old->AddVariantMapSample(3, {{"old", 1u}});
    old->saveAndReleaseData();

    QVERIFY(processor->countTagTypes(kSerial));
    Track* stat = track(measurement.get(), kSerial, Track::USER_TAG_ONE_STAT);
    const auto pairs = stat->getVariantMapSamplePairs();
    // The histogram is always a single sample at number 0, whatever the tag sample numbers were.
    QCOMPARE(pairs.first, Numbers{0});
    const QVariantMap result = pairs.second.value(0);
    QCOMPARE(result.keys(), histogram.keys());
    for (auto it = histogram.constBegin(); it != histogram.constEnd(); ++it) {
        // Counts must be stored as unsigned int, not just be convertible to one.
        QCOMPARE(result.value(it.key()).userType(), int(QMetaType::UInt));
        QCOMPARE(result.value(it.key()).toUInt(), it.value().toUInt());
    }
    QCOMPARE(pinnedChunks(tags), 0);
}

// Runs with a core application but no GUI, unlike the two kernel tests.
QTEST_GUILESS_MAIN(tst_GaitAndSpeedSteps)
#include "tst_gaitandspeedsteps.moc"
