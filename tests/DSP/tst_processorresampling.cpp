/*
 * Exercises the Processor's resampling and smoothing steps on small hand-built tracks: downSample
 * onto a list of destination sample numbers, runningAverage and median over a pressure track, and
 * the static median and movingAverage helpers that work on plain lists. init gives each test
 * function a fresh session, Measurement and Processor wired together. Each test fills a source
 * with addScalarTrack, runs one step and compares the result, printed as number=value pairs, with
 * the row's expected string. Two tests also check pinnedChunks on the source afterwards, so every
 * chunk a step requests must be released again.
 */
#include "DSP/Processor.h"
#include "Datalayer/Measurement.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace ProcessorTesting;
using Numbers = QList<quint32>;
using Values = QList<double>;

namespace {
// Every track in these tests is added to and read from this one device serial, taken from
// TrackTesting.
constexpr quint64 kSerial = TrackTesting::kDevice;
// Quiet NaN for rows that check how each step treats a missing value; rows check it through its
// printed form "nan".
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Formats the pairs returned by the static median and movingAverage helpers as "number=value"
// joined by spaces, values to six significant digits; an empty pair list gives an empty string. It
// indexes the second list by the first's positions, so both must have the same length.
QString describeList(const QPair<QList<quint32>, QList<double>>& pairs)
{
    QStringList samples;
    for (int i = 0; i < pairs.first.size(); ++i)
        samples << QString::number(pairs.first.at(i)) + QLatin1Char('=') + QString::number(pairs.second.at(i), 'g', 6);
    return samples.join(QLatin1Char(' '));
}
} // namespace

// Moving a track onto another grid of sample numbers and smoothing it.
class tst_ProcessorResampling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downSample_data();
    void downSample();
    void downSampleMissingOrEmptySource();
    void downSampleIntoVectorColumns();
    void downSampleAcrossBlocksReleasesWhatItRequests();

    void runningAverage_data();
    void runningAverage();
    void runningAverageRefusesEmptyWindow();
    void runningAverageWindowPositionStartsAgainInEveryChunk();

    void medianTrack_data();
    void medianTrack();

    void medianList_data();
    void medianList();
    void movingAverage_data();
    void movingAverage();

private:
    // Root directory for every session; made once for the test object, so all functions share it.
    QTemporaryDir tmp;
    // Made once in initTestCase and kept for the whole run, unlike measurement and processor,
    // which init rebuilds for each function.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    // Reads and writes measurement through the raw pointer given in init, so it must be destroyed
    // first.
    std::unique_ptr<Processor> processor;
};

void tst_ProcessorResampling::initTestCase()
{
    // Without a usable temporary directory no session can be opened, so the whole case stops here.
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_ProcessorResampling::init()
{
    // Each test function opens a session named after itself inside tmp.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, TrackTesting::kMeasurement);
    processor = std::make_unique<Processor>();
    // Every step the tests call reads its source and writes its result through this measurement.
    processor->setInputMeasurement(measurement.get());
}

void tst_ProcessorResampling::cleanup()
{
    // Order matters: the processor holds a raw pointer to the measurement, so it goes before the
    // measurement's data is unloaded and the object destroyed.
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_ProcessorResampling::downSample_data()
{
    QTest::addColumn<Numbers>("numbers");
    QTest::addColumn<Values>("values");
    QTest::addColumn<Numbers>("dest");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("validation");
    QTest::addColumn<double>("divisor");
    QTest::addColumn<QString>("expected");

    // Mode and validation are kept as int so they fit a data column; downSample casts them back to
    // the enum types.
    const int sum = Processor::DownSampleSum;
    const int avg = Processor::DownSampleAvg;
    const int fixed = Processor::DownSampleFixedDivision;
    const int all = Processor::AllValid;
    const int positive = Processor::BiggerZero;
    // Windows run from just after the previous destination up to and including the next: 5 and 10
    // sum to 3, 15 and 20 to 7, and 25 lies past the last destination.
    QTest::newRow("each destination number closes the window up to it")
        << Numbers{5, 10, 15, 20, 25} << Values{1, 2, 3, 4, 5} << Numbers{10, 20} << sum << all << 0.0 << "10=3 20=7";
    // 18 lies below 20, so it closes into the second window: 3 + 4 = 7.
    QTest::newRow("the last source sample joins its window")
        << Numbers{5, 10, 15, 18} << Values{1, 2, 3, 4} << Numbers{10, 20} << sum << all << 0.0 << "10=3 20=7";
    QTest::newRow("a single source sample") << Numbers{5} << Values{7} << Numbers{10} << sum << all << 0.0 << "10=7";
    // Every window before 31 is empty and 31 lies past the last destination, so each average of no
    // samples is written as 0.
    QTest::newRow("source after every destination: empty windows give 0")
        << Numbers{31} << Values{9} << Numbers{2, 4, 30} << avg << all << 0.0 << "2=0 4=0 30=0";
    // Windows to 20 and 30 hold no samples but are still written, as 0.
    QTest::newRow("a gap in the source gives 0 to the windows it spans")
        << Numbers{1, 2, 35} << Values{1, 1, 6} << Numbers{10, 20, 30, 40} << sum << all << 0.0
        << "10=2 20=0 30=0 40=6";
    QTest::newRow("samples after the last destination are left out")
        << Numbers{1, 2, 50, 60} << Values{1, 1, 5, 5} << Numbers{10} << sum << all << 0.0 << "10=2";
    QTest::newRow("no destination numbers write nothing") << Numbers{1, 2} << Values{1, 1} << Numbers{} << sum << all
                                                          << 0.0 << "";
    // The window to 10 holds 0 and 4: with AllValid the average is (0 + 4) / 2 = 2; with
    // BiggerZero in the next row the 0 is skipped and the average is 4 / 1.
    QTest::newRow("average counts zeros when all are valid")
        << Numbers{1, 2, 11} << Values{0, 4, 1} << Numbers{10, 20} << avg << all << 0.0 << "10=2 20=1";
    QTest::newRow("average leaves zeros out when only positive values count")
        << Numbers{1, 2, 11} << Values{0, 4, 1} << Numbers{10, 20} << avg << positive << 0.0 << "10=4 20=1";
    // 11 opens the second window with 0; only 12 counts, giving 4.
    QTest::newRow("a zero that opens a window is left out as well")
        << Numbers{1, 11, 12} << Values{4, 0, 4} << Numbers{10, 20} << avg << positive << 0.0 << "10=4 20=4";
    // No positive value in the first window, so its count is zero and 0 is written.
    QTest::newRow("a window of zeros only gives 0")
        << Numbers{1, 2, 11} << Values{0, 0, 3} << Numbers{10, 20} << avg << positive << 0.0 << "10=0 20=3";
    // The NaN fails the BiggerZero check and is dropped, so the sum is just 3.
    QTest::newRow("a NaN is not a positive value")
        << Numbers{1, 2} << Values{NaN, 3} << Numbers{10} << sum << positive << 0.0 << "10=3";
    // The sum 6 is divided by the given 4, not by the count 3: 1.5.
    QTest::newRow("fixed division") << Numbers{1, 2, 3} << Values{2, 2, 2} << Numbers{10} << fixed << all << 4.0
                                    << "10=1.5";
    // A divisor of 0 in fixed mode writes 0 rather than a quotient.
    QTest::newRow("a fixed divisor of 0 gives 0") << Numbers{1, 2} << Values{2, 2} << Numbers{10} << fixed << all
                                                  << 0.0 << "10=0";
}

void tst_ProcessorResampling::downSample()
{
    QFETCH(Numbers, numbers);
    QFETCH(Values, values);
    QFETCH(Numbers, dest);
    QFETCH(int, mode);
    QFETCH(int, validation);
    QFETCH(double, divisor);
    QFETCH(QString, expected);
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, numbers, values);
    // The two integer arguments around the divisor are 0 here; the vector test sets both to 1 to
    // read and fill the second column.
    processor->downSample(nullptr, kSerial, &dest, Track::DSP_TEST, Track::MS5637_PRESS,
                          Processor::DownSampleMode(mode), Processor::SampleValidationModes(validation), 0, divisor,
                          0, true);
    // Compared as text, so an empty result matches the empty string of the row with no destination
    // numbers.
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_TEST)), expected);
}

void tst_ProcessorResampling::downSampleMissingOrEmptySource()
{
    Numbers dest{10, 20};
    // Missing source: the destination is made but stays empty; a null list is no list.
    processor->downSample(nullptr, kSerial, &dest, Track::DSP_TEST, Track::MS5637_PRESS, Processor::DownSampleSum,
                          Processor::AllValid, 0, 0.0, 0, true);
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_TEST)), QString());

    // An empty source, then a null destination list: both calls leave DSP_TEST without samples.
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, {}, {});
    processor->downSample(nullptr, kSerial, &dest, Track::DSP_TEST, Track::MS5637_PRESS, Processor::DownSampleSum,
                          Processor::AllValid, 0, 0.0, 0, true);
    processor->downSample(nullptr, kSerial, nullptr, Track::DSP_TEST, Track::MS5637_PRESS, Processor::DownSampleSum,
                          Processor::AllValid, 0, 0.0, 0, true);
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_TEST)), QString());
}

void tst_ProcessorResampling::downSampleIntoVectorColumns()
{
    // Two calls fill two columns of one vector track; the second keeps the first's column.
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, {1, 2, 11}, {1, 2, 3});
    // Quaternion samples at the same numbers; their second component, 10, 20, 30, feeds the second
    // column.
    addVectorTrack(measurement.get(), kSerial, Track::MPU9250_FUS_Q_DMP, {1, 2, 11},
                   {{1, 10, 0, 0}, {1, 20, 0, 0}, {1, 30, 0, 0}});
    Numbers dest{10, 20};
    // First call: scalar sums 1 + 2 = 3 up to 10 and 3 up to 20 go into the first column.
    processor->downSample(nullptr, kSerial, &dest, Track::DSP_VESKA_60S_STAT, Track::MS5637_PRESS,
                          Processor::DownSampleSum, Processor::AllValid, 0, 0.0, 0, false);
    // Second call: averages 10 and 20 to 15 for the window to 10, and 30 alone for the window to
    // 20.
    processor->downSample(nullptr, kSerial, &dest, Track::DSP_VESKA_60S_STAT, Track::MPU9250_FUS_Q_DMP,
                          Processor::DownSampleAvg, Processor::AllValid, 1, 0.0, 1, true);
    Track* stat = track(measurement.get(), kSerial, Track::DSP_VESKA_60S_STAT);
    // Only the first two columns of each vector sample are compared below.
    QCOMPARE(stat->getType(), Vector);
    const auto pairs = stat->getVectorSamplePairs();
    QCOMPARE(pairs.first, (QList<quint32>{10, 20}));
    // Each entry is one sample's vector: sample 10 holds 3 and 15, sample 20 holds 3 and 30.
    QCOMPARE(pairs.second.at(0).mid(0, 2), (QList<double>{3, 15}));
    QCOMPARE(pairs.second.at(1).mid(0, 2), (QList<double>{3, 30}));
}

void tst_ProcessorResampling::downSampleAcrossBlocksReleasesWhatItRequests()
{
    // Sources spread over several blocks of 100000 sample numbers and many chunks.
    Numbers numbers;
    Values values;
    // 90 samples of 1.0, 5000 apart, from 0 to 445000.
    for (quint32 n = 0; n < 450000; n += 5000) {
        numbers << n;
        values << 1.0;
    }
    // Chunks of 7 samples give 13 chunks, more than the 10 checked next.
    Track* source = addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, numbers, values, 7);
    QVERIFY(source->getTrackChunks().size() > 10);
    // Destinations on both sides of block edges: the window to 99999 holds 0..95000 (20 samples),
    // to 100000 just 100000 (1), to 250000 holds 105000..250000 (30), to 449999 holds
    // 255000..445000 (39).
    Numbers dest{99999, 100000, 250000, 449999};
    processor->downSample(nullptr, kSerial, &dest, Track::DSP_TEST, Track::MS5637_PRESS, Processor::DownSampleSum,
                          Processor::AllValid, 0, 0.0, 0, true);
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::DSP_TEST)), "99999=20 100000=1 250000=30 449999=39");
    // Every chunk the step requested on the source has been released again by the end.
    QCOMPARE(pinnedChunks(source), 0);
}

void tst_ProcessorResampling::runningAverage_data()
{
    QTest::addColumn<Numbers>("numbers");
    QTest::addColumn<Values>("values");
    QTest::addColumn<quint32>("maxGap");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("expected");

    // kLastSampleNumber as the maximum gap means no step between these samples starts a new
    // window.
    const quint32 noGap = Track::kLastSampleNumber;
    Numbers tenNumbers;
    for (quint32 n = 1; n <= 10; ++n)
        tenNumbers << n;
    const Values oneToTen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // With OutputAtBack each mean is written at the newest sample; the window grows from one
    // sample until it holds five.
    QTest::newRow("window 5, at the newest sample: the sixth is the mean of 2..6")
        << tenNumbers << oneToTen << noGap << 5 << int(Processor::OutputAtBack)
        << "1=1 2=1.5 3=2 4=2.5 5=3 6=4 7=5 8=6 9=7 10=8";
    // Centred output lands window/2 = 2 samples back, held at the first sample: means 1, 1.5 and 2
    // of samples 1..3 all land on 1 and 2 stays; sample 4's mean 2.5 lands on 2, sample 10's 8.5
    // on 8, so 9 and 10 get nothing.
    QTest::newRow("window 4, at the centre") << tenNumbers << oneToTen << noGap << 4 << int(Processor::OutputAtCenter)
                                             << "1=2 2=2.5 3=3.5 4=4.5 5=5.5 6=6.5 7=7.5 8=8.5";
    // At the front a mean lands a full window back: means 2, 3 and 5 of samples 1..3 all land on
    // 1, leaving 5, and sample 4's mean 7 lands on 2.
    QTest::newRow("window 2, at the front") << Numbers{1, 2, 3, 4} << Values{2, 4, 6, 8} << noGap << 2
                                            << int(Processor::OutputAtFront) << "1=5 2=7";
    // Samples lie 128 apart, so the test passes fs 128; 384 to 640 is a step of 256, more than the
    // allowed 128, so 640 starts again with 10 and 768 averages 10 and 20 to 15.
    QTest::newRow("a gap longer than allowed starts a new window")
        << Numbers{128, 256, 384, 640, 768} << Values{1, 2, 3, 10, 20} << quint32(128) << 5
        << int(Processor::OutputAtBack) << "128=1 256=1.5 384=2 640=10 768=15";
    // The step of 256 is within the allowed 1000, yet the mean at 640 is written at 640 itself and
    // nothing lands on 384.
    QTest::newRow("over a gap the centred mean stays at the newest sample")
        << Numbers{128, 256, 384, 640} << Values{1, 1, 1, 1} << quint32(1000) << 2 << int(Processor::OutputAtCenter)
        << "128=1 256=1 640=1";
    // With window 2 the NaN at 2 lies in the windows ending at 2 and 3; by 4 it has slid out.
    QTest::newRow("a NaN spoils only the windows that hold it")
        << Numbers{1, 2, 3, 4, 5} << Values{1, NaN, 1, 1, 1} << noGap << 2 << int(Processor::OutputAtBack)
        << "1=1 2=nan 3=nan 4=1 5=1";
    QTest::newRow("a single sample") << Numbers{7} << Values{3} << noGap << 5 << int(Processor::OutputAtCenter)
                                     << "7=3";
    QTest::newRow("an empty source gives an empty track")
        << Numbers{} << Values{} << noGap << 5 << int(Processor::OutputAtCenter) << "";
}

void tst_ProcessorResampling::runningAverage()
{
    QFETCH(Numbers, numbers);
    QFETCH(Values, values);
    QFETCH(quint32, maxGap);
    QFETCH(int, window);
    QFETCH(int, position);
    QFETCH(QString, expected);
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, numbers, values);
    // fs 128 for the pressure rows, where samples lie 128 apart.
    const quint32 fs = numbers.size() > 1 && numbers.at(1) - numbers.at(0) == 128 ? 128 : 1;
    // Every row must be accepted, including the empty source; only a refused input returns false.
    QVERIFY(processor->runningAverage(kSerial, Track::MS5637_PRESS, Track::MS5637_PRESS_FILT, maxGap, window,
                                      Processor::RunningAverageOutputPosition(position), fs));
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::MS5637_PRESS_FILT)), expected);
}

void tst_ProcessorResampling::runningAverageRefusesEmptyWindow()
{
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, {1, 2}, {1, 2});
    // Window 0 is refused although the source exists.
    QVERIFY(!processor->runningAverage(kSerial, Track::MS5637_PRESS, Track::MS5637_PRESS_FILT, 10, 0,
                                       Processor::OutputAtBack, 1));
    // MS5637_TEMP was never added, so a missing source is refused too.
    QVERIFY(!processor->runningAverage(kSerial, Track::MS5637_TEMP, Track::MS5637_PRESS_FILT, 10, 3,
                                       Processor::OutputAtBack, 1));
}

void tst_ProcessorResampling::runningAverageWindowPositionStartsAgainInEveryChunk()
{
    // Chunks of 3 samples: the centred position counts back within the chunk only, while the
    // mean runs on across chunks.
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 3);
    // An unlimited gap and fs 1 keep gaps out of this check.
    QVERIFY(processor->runningAverage(kSerial, Track::MS5637_PRESS, Track::MS5637_PRESS_FILT,
                                      Track::kLastSampleNumber, 4, Processor::OutputAtCenter, 1));
    // Means 1, 1.5, 2 all written at 1; then 2.5, 3.5, 4.5 all at 4.
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::MS5637_PRESS_FILT)), "1=2 4=4.5");
}

void tst_ProcessorResampling::medianTrack_data()
{
    QTest::addColumn<Numbers>("numbers");
    QTest::addColumn<Values>("values");
    QTest::addColumn<quint32>("windowSize");
    QTest::addColumn<QString>("expected");
    // Window 640 over steps of 128 reaches two samples each side: 0 sees 5, 1, 4 (median 4), 128
    // sees 5, 1, 4, 2 (upper middle 4), 256 sees all of 0..512 (3), and 640 sees only 2, 3, 9 (3).
    QTest::newRow("window 640 on samples 128 apart holds five, cut at the start")
        << Numbers{0, 128, 256, 384, 512, 640} << Values{5, 1, 4, 2, 3, 9} << quint32(640)
        << "0=4 128=4 256=3 384=3 512=4 640=3";
    // At both 10 and 11 the window holds 1 and 2; the upper middle is 2.
    QTest::newRow("an even count takes the upper middle") << Numbers{10, 11} << Values{1, 2} << quint32(2) << "10=2 11=2";
    // At 2 the window holds NaN, 7, 8; without the NaN the upper middle of 7 and 8 is 8.
    QTest::newRow("NaN is left out of the window") << Numbers{1, 2, 3} << Values{NaN, 7, 8} << quint32(2)
                                                   << "1=7 2=8 3=8";
    QTest::newRow("window 0 copies") << Numbers{1, 5} << Values{3, 4} << quint32(0) << "1=3 5=4";
    // Adding half the window to 4294967290 would pass the largest quint32; both samples still
    // share one window, giving 2.
    QTest::newRow("the end of the sample-number range does not wrap")
        << Numbers{4294967290u, 4294967295u} << Values{1, 2} << quint32(20) << "4294967290=2 4294967295=2";
    QTest::newRow("an empty source gives an empty track") << Numbers{} << Values{} << quint32(640) << "";
}

void tst_ProcessorResampling::medianTrack()
{
    QFETCH(Numbers, numbers);
    QFETCH(Values, values);
    QFETCH(quint32, windowSize);
    QFETCH(QString, expected);
    // Chunks of 2 samples, so rows with more than two samples span chunks.
    addScalarTrack(measurement.get(), kSerial, Track::MS5637_PRESS, numbers, values, 2);
    processor->median(kSerial, Track::MS5637_PRESS, Track::MS5637_PRESS_MEDIAN, windowSize);
    QCOMPARE(describe(track(measurement.get(), kSerial, Track::MS5637_PRESS_MEDIAN)), expected);
    // The step leaves no chunk of the source pinned.
    QCOMPARE(pinnedChunks(track(measurement.get(), kSerial, Track::MS5637_PRESS)), 0);
}

void tst_ProcessorResampling::medianList_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("expected");
    // The window of 11 fits twice: the first sorts to 0..10, median 5 at index 5; the second,
    // indices 1..11, also has 5 in the middle, reported at index 6.
    QTest::newRow("12 values, window 11: two windows")
        << Values{9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 10, 11} << 11 << "5=5 6=5";
    QTest::newRow("as many values as the window: one") << Values{3, 1, 2} << 3 << "1=2";
    // A list shorter than the window gives no window at all.
    QTest::newRow("window larger than the values: none") << Values{3, 1} << 3 << "";
    QTest::newRow("window 0: none") << Values{3, 1} << 0 << "";
    QTest::newRow("no values: none") << Values{} << 1 << "";
    // Without the NaN, 4 and 2 remain; the upper middle 4 is reported at the centre index 1.
    QTest::newRow("NaN is left out of a window") << Values{NaN, 4, 2} << 3 << "1=4";
}

void tst_ProcessorResampling::medianList()
{
    QFETCH(Values, values);
    QFETCH(int, window);
    QFETCH(QString, expected);
    Numbers numbers;
    // Sample numbers are the list indices, so reported numbers read as positions.
    for (int i = 0; i < values.size(); ++i)
        numbers << quint32(i);
    // The window is passed as quint16, the type the helper takes.
    QCOMPARE(describeList(Processor::median(values, numbers, quint16(window))), expected);
}

void tst_ProcessorResampling::movingAverage_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("expected");
    // While the window fills, the means 1 and 1.5 are reported at 0; a full window ending at i is
    // reported at i - 1, window/2 back.
    QTest::newRow("growing, then sliding windows of 3") << Values{1, 2, 3, 4, 5} << 3 << "0=1 0=1.5 1=2 2=3 3=4";
    QTest::newRow("window as long as the values") << Values{2, 4} << 2 << "0=2 0=3";
    // Fewer values than the window give nothing, not even the growing-window means.
    QTest::newRow("window larger than the values: none") << Values{2, 4} << 3 << "";
    QTest::newRow("window 0: none") << Values{2, 4} << 0 << "";
    // Windows 1 and NaN, then NaN and 1, print as nan; 1 and 1 ending at 3 give 1 at 2.
    QTest::newRow("a NaN spoils only the windows that hold it") << Values{1, NaN, 1, 1} << 2 << "0=1 0=nan 1=nan 2=1";
}

void tst_ProcessorResampling::movingAverage()
{
    QFETCH(Values, values);
    QFETCH(int, window);
    QFETCH(QString, expected);
    Numbers numbers;
    for (int i = 0; i < values.size(); ++i)
        numbers << quint32(i);
    QCOMPARE(describeList(Processor::movingAverage(values, numbers, quint16(window))), expected);
}

QTEST_GUILESS_MAIN(tst_ProcessorResampling)
#include "tst_processorresampling.moc"
