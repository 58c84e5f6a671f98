/*
 * Tests the processor that turns stored sensor tracks into kernel arrays and runs magnetometer
 * calibration and static and dynamic compensation on them. Synthetic raw x, y and z magnetometer
 * tracks are generated on a known ellipsoid and stored in a Measurement of a per-test session, and
 * the processor reads them chunk by chunk. The tests then read back the stored calibration or the
 * MAG_*_COMP tracks and check the centre, radii, sample numbers and a field magnitude of 1. init
 * gives each test a fresh session, measurement and processor wired to that measurement. cleanup
 * destroys the processor before the measurement unloads its data. Several tests also check that
 * reading leaves no track chunk pinned.
 */
#include "CorvenHelper.h"
#include "DSP/KernelProcessor.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "MeasurementTesting.h"
#include "MessageCapture.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace ProcessorTesting;
using Numbers = QList<quint32>;
using Values = QList<double>;

namespace {

constexpr quint64 kSerial = TrackTesting::kDevice;
// 5000 samples at 100 Hz span 50 seconds of recording.
constexpr int kRecordingLength = 5000;

// Three value lists, one per axis, sharing one list of sample numbers.
struct Recording
{
    Numbers numbers;
    Values x, y, z;
};

// The ellipsoid a sensor's raw field lies on: centre, radii and the axes (a rotation).
struct Ellipsoid
{
    // The defaults put the centre off the origin and use unequal radii whose smallest is 1.
    std::array<double, 3> centre{{0.4, -0.3, 0.2}};
    std::array<double, 3> radii{{1.0, 1.5, 2.0}};
    double yaw = 0.5;
    double pitch = -0.3;
};

// A 100 Hz recording at sample numbers 10 apart (base rate 1000). Sample i points along one of
// kRecordingLength directions spread evenly over the sphere, visited in a scrambled order so
// that every stretch of the recording turns the sensor through all orientations.
Recording onEllipsoid(const Ellipsoid& e, int count = kRecordingLength)
{
    const double cy = std::cos(e.yaw), sy = std::sin(e.yaw), cp = std::cos(e.pitch), sp = std::sin(e.pitch);
    Recording r;
    for (int i = 0; i < count; ++i) {
        // For example, count 5000 and i = 1 give j = 2919.
        const int j = int((qint64(i) * 7919) % count);
        // The half offset keeps t strictly inside (0, 1), so theta never lands exactly on a pole,
        // and acos(1 - 2t) spaces the points evenly in cos(theta).
        const double t = (j + 0.5) / count;
        const double theta = std::acos(1.0 - 2.0 * t);
        // phi advances by the golden angle for each index, which spreads successive points around
        // the axis.
        const double phi = M_PI * (3.0 - std::sqrt(5.0)) * j;
        // Scaled along the axes, then turned about y (pitch) and z (yaw).
        const double u = e.radii[0] * std::sin(theta) * std::cos(phi);
        const double v = e.radii[1] * std::sin(theta) * std::sin(phi);
        const double w = e.radii[2] * std::cos(theta);
        // px and pz turn the scaled point about y by pitch. The x and y lines below then turn it
        // about z by yaw and add the centre.
        const double px = cp * u + sp * w;
        const double pz = -sp * u + cp * w;
        // Sample numbers step by 10, so i = 3 gives 30.
        r.numbers << quint32(i) * 10;
        r.x << e.centre[0] + cy * px - sy * v;
        r.y << e.centre[1] + sy * px + cy * v;
        r.z << e.centre[2] + pz;
    }
    return r;
}

QString calibrationFiles()
{
    // Gives an empty string when the calibration directory holds no file, and otherwise the names
    // joined with spaces so a failure message shows them.
    return QDir(CorvenHelper::getCalibrationPath()).entryList(QDir::Files).join(QLatin1Char(' '));
}

} // namespace

// The bridge from stored tracks to the numeric kernels and the magnetometer steps.
class tst_KernelProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void arraysFromLists_data();
    void arraysFromLists();
    void arrayRecords();
    void arrayFromTrack();

    void calibrationIsStoredAsTheNewest();
    void calibrationRefused_data();
    void calibrationRefused();
    void staticCompensationChunkByChunk();

    void dynamicCompensationChunkByChunk();
    void dynamicCompensationWithoutAnAxis();
    void axesWithDifferentSamples();

private:
    // chunkCapacity is passed on to addScalarTrack for each axis. 0 is the default, used where a
    // test does not care how tracks are chunked.
    void addRecording(const Recording& r, quint32 chunkCapacity = 0);
    // Empty when the compensated tracks hold exactly these sample numbers and a field of
    // magnitude 1 at each; otherwise the first difference.
    QString unitFieldMismatch(const Numbers& numbers);

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<KernelProcessor> processor;
};

void tst_KernelProcessor::initTestCase()
{
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_KernelProcessor::init()
{
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, TrackTesting::kMeasurement);
    processor = std::make_unique<KernelProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_KernelProcessor::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_KernelProcessor::addRecording(const Recording& r, quint32 chunkCapacity)
{
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_X_RAW, r.numbers, r.x, chunkCapacity);
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_Y_RAW, r.numbers, r.y, chunkCapacity);
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_Z_RAW, r.numbers, r.z, chunkCapacity);
}

QString tst_KernelProcessor::unitFieldMismatch(const Numbers& numbers)
{
    // The compensated tracks are gathered in x, y, z order, stopping at the first whose numbers
    // differ from the expected list. This keeps the indexing by i below in range.
    QList<QPair<Numbers, Values>> axes;
    for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP}) {
        axes << track(measurement.get(), kSerial, id)->getScalarSamplePairs();
        if (axes.last().first != numbers)
            return QStringLiteral("track %1 holds other sample numbers").arg(int(id));
    }
    for (int i = 0; i < numbers.size(); ++i) {
        double square = 0.0;
        for (const auto& axis : axes)
            square += axis.second.at(i) * axis.second.at(i);
        // The negated less-than also counts a NaN magnitude as a mismatch.
        if (!(std::fabs(std::sqrt(square) - 1.0) < 1e-6))
            return QStringLiteral("sample %1: magnitude %2").arg(numbers.at(i)).arg(std::sqrt(square));
    }
    return QString();
}

void tst_KernelProcessor::arraysFromLists_data()
{
    QTest::addColumn<Values>("values");
    QTest::newRow("empty") << Values{};
    QTest::newRow("one value") << Values{-2.5};
    QTest::newRow("several, NaN kept") << Values{1, std::numeric_limits<double>::quiet_NaN(), 1e300};
}

void tst_KernelProcessor::arraysFromLists()
{
    QFETCH(Values, values);
    Numbers numbers;
    // The first number is the largest quint32 and must come out as 4294967295.0, not as a negative
    // value.
    for (int i = 0; i < values.size(); ++i)
        numbers << (i == 0 ? 4294967295u : quint32(i));
    // The by-value and by-pointer overloads are held to the same expectations and released by the
    // same routine.
    for (Array_real_T* record : {KernelProcessor::fillKernelArrayWithSamplesNew(values),
                                 KernelProcessor::fillKernelArrayWithSamples(&values)}) {
        QCOMPARE(record->numDimensions, 1);
        QCOMPARE(record->size[0], values.size());
        for (int i = 0; i < values.size(); ++i)
            QVERIFY(std::memcmp(&record->data[i], &values.at(i), sizeof(double)) == 0);
        DestroyArray_real_TmagnetometerCalibration(record);
    }
    Array_real_T* record = KernelProcessor::fillKernelArrayWithSamplesNew(numbers);
    QCOMPARE(record->size[0], numbers.size());
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(record->data[i], double(numbers.at(i)));
    DestroyArray_real_TmagnetometerCalibration(record);
}

void tst_KernelProcessor::arrayRecords()
{
    Array_real_T* record = nullptr;
    // An empty record has a null data pointer, canFreeData set and both extents 0.
    KernelProcessor::emxInit_real_T(&record, 2);
    QVERIFY(record && !record->data && record->canFreeData);
    QCOMPARE(record->numDimensions, 2);
    QCOMPARE(record->size[0] + record->size[1], 0);
    DestroyArray_real_TmagnetometerCalibration(record);

    const int32_t extents[2] = {2, 3};
    record = KernelProcessor::createKernelDoubleArray(2, extents);
    QCOMPARE(record->allocatedSize, 6);
    QVERIFY(std::all_of(record->data, record->data + 6, [](double v) { return v == 0.0; }));
    DestroyArray_real_TmagnetometerCalibration(record);
    // No dimensions count as one element.
    record = KernelProcessor::createKernelDoubleArray(0, nullptr);
    // Zero dimensions still allocate room for one element.
    QCOMPARE(record->allocatedSize, 1);
    DestroyArray_real_TmagnetometerCalibration(record);

    // Negative counts and missing lists give empty records.
    for (Array_real_T* empty : {KernelProcessor::InitKernelDoubleArray(-3),
                                KernelProcessor::fillKernelArrayWithSamples(static_cast<const Values*>(nullptr)),
                                KernelProcessor::fillKernelArrayWithSamples(static_cast<const Numbers*>(nullptr))}) {
        QCOMPARE(empty->numDimensions, 1);
        QCOMPARE(empty->size[0], 0);
        DestroyArray_real_TmagnetometerCalibration(empty);
    }
    double nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The ones written first show that both routines overwrite. The 3 by 3 call zeroes all nine
    // entries, and the 3 by 1 call zeroes the three starting at offset 6.
    KernelProcessor::argInit_3x3_real_T(nine);
    KernelProcessor::argInit_3x1_real_T(nine + 6);
    QVERIFY(std::all_of(nine, nine + 9, [](double v) { return v == 0.0; }));
}

void tst_KernelProcessor::arrayFromTrack()
{
    // Chunk capacity 2 splits the numbers 1, 5, 9 and 12 into two chunks. The range 4 to 10 covers
    // 5 and 9, one from each chunk.
    Track* x = addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_X_RAW, {1, 5, 9, 12}, {10, 50, 90, 120}, 2);
    const QMap<quint64, Track*> sources{{quint64(Track::MPU9250_MAG_X_RAW), x}};
    // The range is requested before each read, and the read releases it again, so two reads need
    // two requests.
    processor->requestSourceData(kSerial, {Track::MPU9250_MAG_X_RAW}, 4, 10);
    // The flag chooses between sample numbers (true) and values (false).
    Array_real_T* numbers = processor->fillKernelArrayFromTrack(sources, kSerial, Track::MPU9250_MAG_X_RAW, 4, 10, true);
    processor->requestSourceData(kSerial, {Track::MPU9250_MAG_X_RAW}, 4, 10);
    Array_real_T* values = processor->fillKernelArrayFromTrack(sources, kSerial, Track::MPU9250_MAG_X_RAW, 4, 10, false);
    // A track id that is missing from the sources map gives an empty record instead of a failure.
    Array_real_T* missing = processor->fillKernelArrayFromTrack(sources, kSerial, Track::MPU9250_MAG_Y_RAW, 4, 10, false);
    QCOMPARE(numbers->size[0], 2);
    QCOMPARE(numbers->data[0], 5.0);
    QCOMPARE(numbers->data[1], 9.0);
    QCOMPARE(values->size[0], 2);
    QCOMPARE(values->data[1], 90.0);
    QCOMPARE(missing->size[0], 0);
    // Each read released the range that was requested for it.
    QCOMPARE(pinnedChunks(x), 0);
    for (Array_real_T* record : {numbers, values, missing})
        DestroyArray_real_TmagnetometerCalibration(record);
}

void tst_KernelProcessor::calibrationIsStoredAsTheNewest()
{
    // An older calibration of the device from another measurement.
    CalibrationDataMatrix older(0x1, kSerial, calibrationMatrixElipsoid{});
    QVERIFY(older.saveToDisk());
    QFile olderFile(older.getAbsoluteFileName());
    QVERIFY(olderFile.open(QIODevice::ReadWrite));
    // Moving the file's modification time an hour back makes the file written by this run the
    // later one.
    QVERIFY(olderFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    olderFile.close();

    const Ellipsoid e;
    addRecording(onEllipsoid(e));
    // The run fits the 5000 samples and stores the result as a new calibration file.
    QVERIFY(processor->magnetoMeterCalibration(kSerial));

    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> newest(CorvenHelper::getLatestCalibration(kSerial, &date));
    QVERIFY(date.isValid());
    QCOMPARE(newest->getMeasurementId(), TrackTesting::kMeasurement);
    QCOMPARE(newest->getDeviceSerial(), kSerial);
    double centre[3];
    double radii[3];
    newest->getCenter(centre);
    newest->getRadii(radii);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(std::fabs(centre[i] - e.centre[size_t(i)]) < 1e-6, qPrintable(QString::number(centre[i])));
    // Sorting ascending lines the fitted radii up with the ellipsoid's ascending radii 1, 1.5 and
    // 2, whatever order the fit reports them in.
    std::sort(std::begin(radii), std::end(radii));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(std::fabs(radii[i] - e.radii[size_t(i)]) < 1e-6, qPrintable(QString::number(radii[i])));

    CorventeDevice device(kSerial, QStringLiteral("00:11:22:33:44:55"));
    // The device's last-calibration date must equal the date given for the newest file.
    device.updateLastCalibration();
    QCOMPARE(device.getLastCalibration(), date);
}

void tst_KernelProcessor::calibrationRefused_data()
{
    // Each row names a way to spoil the recording and the text that exactly one captured message
    // must contain. An empty text skips the message check.
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("critical");
    QTest::newRow("2999 samples are too few") << "short" << "we need at least 30 seconds of data";
    QTest::newRow("an empty x track") << "empty" << "";
    QTest::newRow("no y track") << "no y" << "";
    QTest::newRow("3000 samples, none in the calibration window") << "early" << "no magnetometer samples";
    QTest::newRow("every sample the same: no ellipsoid") << "flat" << "not stored";
    QTest::newRow("a NaN in the calibration window") << "nan" << "not stored";
}

void tst_KernelProcessor::calibrationRefused()
{
    QFETCH(QString, recording);
    QFETCH(QString, critical);
    Recording r = onEllipsoid(Ellipsoid());
    if (recording == QLatin1String("short")) {
        // Renumbering from i*10 to 20000 + i makes the 2999 samples consecutive numbers from 20000
        // onwards.
        r = onEllipsoid(Ellipsoid(), 2999);
        // Even with a window full of samples, 2999 are too few.
        for (quint32& n : r.numbers)
            n = 20000 + n / 10;
    } else if (recording == QLatin1String("empty")) {
        r = Recording{};
    } else if (recording == QLatin1String("early")) {
        r = onEllipsoid(Ellipsoid(), 3000);
        // Dividing by 10 packs the 3000 samples into the numbers 0 to 2999.
        for (quint32& n : r.numbers)
            n /= 10;
    } else if (recording == QLatin1String("flat")) {
        std::fill(r.x.begin(), r.x.end(), 1.0);
        std::fill(r.y.begin(), r.y.end(), 2.0);
        std::fill(r.z.begin(), r.z.end(), 3.0);
    } else if (recording == QLatin1String("nan")) {
        // Index 2500 is halfway through the 5000 samples.
        r.y[2500] = std::numeric_limits<double>::quiet_NaN();
    }
    // The no-y case keeps the full recording, since no branch above changes it, and stores only
    // the x and z tracks.
    if (recording == QLatin1String("no y")) {
        addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_X_RAW, r.numbers, r.x);
        addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_Z_RAW, r.numbers, r.z);
    } else {
        addRecording(r);
    }
    // Captures messages issued from here on, so that texts can be counted after the run.
    MessageCapture log;
    QVERIFY(!processor->magnetoMeterCalibration(kSerial));
    if (!critical.isEmpty())
        QCOMPARE(log.countContaining(critical), 1);
    // Whatever the cause, a refused calibration must leave no file behind.
    QCOMPARE(calibrationFiles(), QString());
}

void tst_KernelProcessor::staticCompensationChunkByChunk()
{
    const Recording r = onEllipsoid(Ellipsoid());
    // Chunk capacity 700 splits each 5000-sample track into seven full chunks and one of 100.
    addRecording(r, 700);
    QVERIFY(!processor->magnetoMeterCompensation(kSerial)); // no calibration yet
    QVERIFY(processor->magnetoMeterCalibration(kSerial));
    // Compensation succeeds only once a calibration for the device exists.
    QVERIFY(processor->magnetoMeterCompensation(kSerial));

    // The ellipsoid becomes the sphere of its smallest radius, 1.
    QCOMPARE(unitFieldMismatch(r.numbers), QString());
    // Every chunk read during calibration and compensation has been released again.
    QCOMPARE(pinnedChunks(track(measurement.get(), kSerial, Track::MPU9250_MAG_X_RAW)), 0);
}

void tst_KernelProcessor::dynamicCompensationChunkByChunk()
{
    // A unit field seen through a different offset in each chunk of 500 samples.
    Ellipsoid sphere;
    // A sphere of radius 1, so once each chunk's offset is removed every sample has magnitude 1.
    sphere.radii = {{1.0, 1.0, 1.0}};
    Recording r;
    // One offset per chunk. The 1500 sample numbers run on without a gap from 0 to 14990.
    const std::array<std::array<double, 3>, 3> offsets{{{{0.3, -0.2, 0.1}}, {{-0.5, 0.4, 0.2}}, {{0.1, 0.1, -0.6}}}};
    for (int c = 0; c < 3; ++c) {
        sphere.centre = offsets[size_t(c)];
        const Recording chunk = onEllipsoid(sphere, 500);
        for (int i = 0; i < 500; ++i)
            r.numbers << quint32(c * 500 + i) * 10;
        r.x += chunk.x;
        r.y += chunk.y;
        r.z += chunk.z;
    }
    // Chunk capacity 500 lines up each stored chunk with exactly one offset.
    addRecording(r, 500);
    QVERIFY(processor->magnetoMeterCompensationDynamic(kSerial));
    QCOMPARE(unitFieldMismatch(r.numbers), QString());
}

void tst_KernelProcessor::dynamicCompensationWithoutAnAxis()
{
    const Recording r = onEllipsoid(Ellipsoid(), 100);
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_X_RAW, r.numbers, r.x);
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_Z_RAW, r.numbers, r.z);
    // Results of an earlier run are replaced by empty tracks.
    addScalarTrack(measurement.get(), kSerial, Track::MAG_X_COMP, {1}, {1});
    QVERIFY(!processor->magnetoMeterCompensationDynamic(kSerial));
    for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP}) {
        QVERIFY(track(measurement.get(), kSerial, id));
        QCOMPARE(track(measurement.get(), kSerial, id)->getNumberOfSamples(), 0u);
    }
    // Static compensation for a serial with no tracks fails.
    QVERIFY(!processor->magnetoMeterCompensation(0x77));
}

void tst_KernelProcessor::axesWithDifferentSamples()
{
    // y lacks one sample and z holds one that x lacks: the kernels see only samples that all
    // three axes hold, each written at its own sample number.
    Ellipsoid sphere;
    sphere.radii = {{1.0, 1.0, 1.0}};
    Recording r = onEllipsoid(sphere, 400);
    // Chunk capacity 150 spreads the 400 samples over three chunks.
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_X_RAW, r.numbers, r.x, 150);
    Numbers yNumbers = r.numbers;
    Values yValues = r.y;
    // Index 200 holds sample number 2000, which x and z keep.
    yNumbers.removeAt(200);
    yValues.removeAt(200);
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_Y_RAW, yNumbers, yValues, 150);
    Numbers zNumbers = r.numbers;
    Values zValues = r.z;
    // Number 995 falls between 990 and 1000. Only z holds it, with the value 7.0, which lies off
    // the unit sphere.
    zNumbers.insert(100, r.numbers.at(99) + 5);
    zValues.insert(100, 7.0);
    addScalarTrack(measurement.get(), kSerial, Track::MPU9250_MAG_Z_RAW, zNumbers, zValues, 150);

    QVERIFY(processor->magnetoMeterCompensationDynamic(kSerial));
    // The expected numbers are all 400 apart from 2000, and 995 is not among them.
    Numbers expected = r.numbers;
    expected.removeAt(200);
    for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP})
        QCOMPARE(track(measurement.get(), kSerial, id)->getSampleNumbers(), expected);
}

// Creates a core application without a GUI.
QTEST_GUILESS_MAIN(tst_KernelProcessor)
#include "tst_kernelprocessor.moc"
