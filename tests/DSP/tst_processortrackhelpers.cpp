/*
 * Checks the Processor's shared track helpers on input tracks cut into chunks of three samples. It
 * covers looking up inputs and creating empty outputs, uniting sample numbers, copying, summing,
 * averaging, merging a data track with a time track, and the vector magnitudes of accelerometer
 * and magnetometer axes. Each function or data row opens its own session in init, builds inputs
 * through the input helper and reads results with a local describe printing number:value pairs.
 * Some tests also check that an earlier, longer result's chunk files go only once settleResults
 * keeps the new one, that magnitude steps release chunks they read, and that kit progress reaches
 * 100.
 */
#include "DSP/Processor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace TrackTesting;

namespace {
using ProcessorTesting::Samples;
// A second device serial; copies, sums and merges write under it so they do not replace the inputs
// under kDevice.
constexpr quint64 kOther = 0xdef;
// Input chunks hold three samples, so every table row crosses chunk boundaries.
constexpr quint32 kChunk = 3;

QString describe(Track* track)
{
    if (!track)
        return QStringLiteral("<none>");
    QStringList parts;
    const auto pairs = track->getScalarSamplePairs();
    for (int i = 0; i < pairs.first.size(); ++i)
        parts << QStringLiteral("%1:%2").arg(pairs.first.at(i)).arg(pairs.second.at(i));
    return parts.join(QLatin1Char(' '));
}

// Consecutive sample numbers from first, with values start, start + step and so on; step 0 gives a
// constant track, as the magnitude tests use.
Samples ramp(quint32 first, int count, double start, double step = 1.0)
{
    Samples samples;
    for (int i = 0; i < count; ++i)
        samples << qMakePair(first + quint32(i), start + i * step);
    return samples;
}
} // namespace

// Lets Samples serve as a QTest data column type.
Q_DECLARE_METATYPE(Samples)

// What every processor uses to read, copy and combine the tracks of a measurement: inputs are
// walked chunk by chunk, results are fresh tracks.
class tst_ProcessorTrackHelpers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inputAndOutputLookups();
    void uniteAndMinMax();
    void copyTrack();
    void freshResultDropsAnEarlierLongerResult();
    void mergeDataAndTime();
    void sumTracks_data();
    void sumTracks();
    void average_data();
    void average();
    void vectorMagnitude_data();
    void vectorMagnitude();
    void vectorMagnitudeLetsGoOfReadChunks_data();
    void vectorMagnitudeLetsGoOfReadChunks();
    void magnetometerMagnitudes();

private:
    // Adds a scalar input track cut into kChunk-sample chunks.
    Track* input(quint64 device, Track::TrackIDs id, const Samples& samples);
    // Gives null when the device has no track of that id, which the lookup test relies on.
    Track* track(quint64 device, Track::TrackIDs id) { return measurement->getDeviceTrack(device, id); }

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<Processor> processor;
};

void tst_ProcessorTrackHelpers::initTestCase()
{
    QVERIFY(tmp.isValid());
    // QSignalSpy stores the newProcessingState arguments as QVariants and vectorMagnitude reads
    // the map back, so the map type is registered first.
    qRegisterMetaType<QMap<QString, QString>>();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_ProcessorTrackHelpers::init()
{
    // Function name plus data tag, so each row of a table test gets a session of its own.
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()) + QString::fromLatin1(QTest::currentDataTag()));
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    processor = std::make_unique<Processor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_ProcessorTrackHelpers::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

Track* tst_ProcessorTrackHelpers::input(quint64 device, Track::TrackIDs id, const Samples& samples)
{
    return ProcessorTesting::addInputTrack(measurement.get(), device, id, kChunk, samples);
}

void tst_ProcessorTrackHelpers::inputAndOutputLookups()
{
    Track* a = input(kDevice, Track::MPU9250_ACC_X_RAW, ramp(0, 2, 1));
    input(kDevice, Track::MPU9250_ACC_Z_RAW, ramp(0, 2, 1));
    bool ok = true;
    // Y is missing, so ok turns false while the tracks found are still returned.
    auto found = processor->checkInputTracks(kDevice, {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
                                                       Track::MPU9250_ACC_Z_RAW},
                                             QStringLiteral("probe"), &ok);
    QVERIFY(!ok);
    // Z exists but is not returned: only X, listed before the missing Y, comes back.
    QCOMPARE(found.keys(), QList<quint64>{Track::MPU9250_ACC_X_RAW});
    QCOMPARE(found.value(Track::MPU9250_ACC_X_RAW), a);
    // The lookup does not create the missing track.
    QCOMPARE(track(kDevice, Track::MPU9250_ACC_Y_RAW), nullptr);

    // An output replaces the device's track of that id with an empty one.
    auto added = processor->addOutputTracks(kDevice, {Track::MPU9250_ACC_Z_RAW, Track::DSP_VEC_MAG_ACC},
                                            QStringLiteral("probe"), &ok);
    // Z had samples as an input; as an output it is replaced by an empty track held by the
    // measurement.
    QVERIFY(ok);
    QCOMPARE(added.size(), 2);
    QCOMPARE(track(kDevice, Track::MPU9250_ACC_Z_RAW), added.value(Track::MPU9250_ACC_Z_RAW));
    QCOMPARE(added.value(Track::MPU9250_ACC_Z_RAW)->getNumberOfSamples(), 0u);
    QCOMPARE(track(kDevice, Track::DSP_VEC_MAG_ACC), added.value(Track::DSP_VEC_MAG_ACC));
}

void tst_ProcessorTrackHelpers::uniteAndMinMax()
{
    Track* even = input(kDevice, Track::MPU9250_ACC_X_RAW, {{0, 1}, {2, 1}, {4, 1}});
    Track* odd = input(kDevice, Track::MPU9250_ACC_Y_RAW, {{2, 1}, {3, 1}});
    // Sorted union without duplicates: 0, 2, 4 and 2, 3 give 0, 2, 3, 4; the lower bound 3 is
    // inclusive.
    QCOMPARE(processor->uniteSampleNumbers({even, odd}, 0, 10), (QList<quint32>{0, 2, 3, 4}));
    QCOMPARE(processor->uniteSampleNumbers({even, odd}, 3, 10), (QList<quint32>{3, 4}));
    QCOMPARE(processor->getMinMaxSample({odd, even}), qMakePair(quint32(0), quint32(4)));
    // With no tracks the minimum stays at the largest sample number and the maximum at 0, so min
    // above max marks an empty set.
    QCOMPARE(processor->getMinMaxSample({}), qMakePair(Track::kLastSampleNumber, quint32(0)));
}

void tst_ProcessorTrackHelpers::copyTrack()
{
    // Numbers 10..17 with values 0.5..7.5, over three chunks.
    input(kDevice, Track::DSP_VESKA_COUNTS_X, ramp(10, 8, 0.5));
    processor->CopyTrack(kDevice, Track::DSP_VESKA_COUNTS_X, kOther, Track::DSP_VESKA_COUNTS_X_TARGET);
    QCOMPARE(describe(track(kOther, Track::DSP_VESKA_COUNTS_X_TARGET)), describe(track(kDevice, Track::DSP_VESKA_COUNTS_X)));
    QCOMPARE(track(kOther, Track::DSP_VESKA_COUNTS_X_TARGET)->getNumberOfSamples(), 8u);

    // A missing source still leaves an empty destination behind.
    processor->CopyTrack(kDevice, Track::DSP_VESKA_COUNTS_Y, kOther, Track::DSP_VESKA_COUNTS_X_TARGET);
    QVERIFY(track(kOther, Track::DSP_VESKA_COUNTS_X_TARGET));
    QCOMPARE(describe(track(kOther, Track::DSP_VESKA_COUNTS_X_TARGET)), QString());
}

void tst_ProcessorTrackHelpers::freshResultDropsAnEarlierLongerResult()
{
    // An earlier result of seven samples in three chunk files, then a new one of one sample.
    input(kDevice, Track::DSP_VEC_MAG_ACC, ramp(0, 7, 1));
    // Seven samples in chunks of 3 fill chunk files 0, 1 and 2.
    QVERIFY(QFile::exists(chunkFile(Track::DSP_VEC_MAG_ACC, 2)));
    input(kDevice, Track::MPU9250_ACC_X_RAW, {{0, 9}});
    processor->CopyTrack(kDevice, Track::MPU9250_ACC_X_RAW, kDevice, Track::DSP_VEC_MAG_ACC);
    // The earlier result stays on disk until the run keeps the new one.
    QVERIFY(QFile::exists(chunkFile(Track::DSP_VEC_MAG_ACC, 2)));
    // Keeping the new one-sample result, which needs only chunk 0, deletes files 1 and 2 of the
    // old one.
    QVERIFY(processor->settleResults(true));
    QVERIFY(QFile::exists(chunkFile(Track::DSP_VEC_MAG_ACC, 0)));
    QVERIFY(!QFile::exists(chunkFile(Track::DSP_VEC_MAG_ACC, 1)));
    QVERIFY(!QFile::exists(chunkFile(Track::DSP_VEC_MAG_ACC, 2)));

    // Read back from disk, the track holds the new result only.
    measurement->unloadAllData();
    // A fresh measurement and a TrackList scanning the disk show what was written, not what is
    // still in memory.
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    TrackList list(kDevice, kMeasurement);
    list.scanForMeasurementDataOnDisk();
    QCOMPARE(describe(list.getTrackById(Track::DSP_VEC_MAG_ACC, false)), QStringLiteral("0:9"));
    // The list loaded data of its own, so it unloads it before the test ends.
    list.unloadData();
}

void tst_ProcessorTrackHelpers::mergeDataAndTime()
{
    input(kDevice, Track::DSP_GROUND_CONTACT_TIME, {{0, 3}, {1, 4}, {5, 6}, {7, 8}});
    // Time values become the output sample numbers, cut to whole numbers: 100.9 gives 100 and
    // 450.999 gives 450; the data values stay the values.
    input(kDevice, Track::DSP_GROUND_CONTACT_TIME_TIME, {{0, 100.9}, {1, 201.2}, {5, 300}, {7, 450.999}});
    processor->mergeDataAndTimeTrack(kDevice, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
                                     kOther, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    QCOMPARE(describe(track(kOther, Track::DSP_GROUND_CONTACT_TIME_LEFT)), QStringLiteral("100:3 201:4 300:6 450:8"));

    // More time values than data values in a range: only the pairs that exist are written.
    input(kDevice, Track::DSP_GROUND_CONTACT_TIME, {{0, 3}});
    // The data track now holds only sample 0, while the time track still has four samples.
    processor->mergeDataAndTimeTrack(kDevice, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
                                     kOther, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    QCOMPARE(describe(track(kOther, Track::DSP_GROUND_CONTACT_TIME_LEFT)), QStringLiteral("100:3"));

    // DSP_STRIDE_LENGTH was never added, so with no time track the output exists but stays empty.
    processor->mergeDataAndTimeTrack(kDevice, Track::DSP_GROUND_CONTACT_TIME, Track::DSP_STRIDE_LENGTH, kOther,
                                     Track::DSP_GROUND_CONTACT_TIME_LEFT);
    QCOMPARE(describe(track(kOther, Track::DSP_GROUND_CONTACT_TIME_LEFT)), QString());
}

void tst_ProcessorTrackHelpers::sumTracks_data()
{
    QTest::addColumn<Samples>("first");
    QTest::addColumn<Samples>("second");
    QTest::addColumn<QString>("sum");
    // Output numbers come from the first track: 1 adds 2 + 5, and 2 exists only in the second and
    // is dropped.
    QTest::newRow("sample outside the first track's chunks is not summed")
        << Samples{{0, 1.0}, {1, 2.0}} << Samples{{1, 5.0}, {2, 7.0}} << "0:1 1:7";
    // Values 1..7 at 0..6 plus 10..13 at 2..5: 2 gives 3 + 10 = 13 up to 5 giving 6 + 13 = 19; 0,
    // 1 and 6 keep the first track's value.
    QTest::newRow("sums across chunk boundaries")
        << ramp(0, 7, 1) << ramp(2, 4, 10) << "0:1 1:2 2:13 3:15 4:17 5:19 6:7";
    // The first track's chunks hold 0..2 and 10; the second track's 5 falls in the gap and is
    // dropped, and 10 gives 1 + 2 = 3.
    QTest::newRow("gaps between the first track's chunks are left out")
        << Samples{{0, 1}, {1, 1}, {2, 1}, {10, 1}} << Samples{{1, 1}, {5, 1}, {10, 2}} << "0:1 1:2 2:1 10:3";
    // With the second track missing, the sum is a copy of the first.
    QTest::newRow("second track missing") << ramp(0, 4, 1) << Samples{} << "0:1 1:2 2:3 3:4";
}

void tst_ProcessorTrackHelpers::sumTracks()
{
    QFETCH(Samples, first);
    QFETCH(Samples, second);
    QFETCH(QString, sum);
    input(kDevice, Track::DSP_VESKA_COUNTS_X, first);
    // An empty row leaves the second id with no track at all, not an empty one.
    if (!second.isEmpty())
        input(kDevice, Track::DSP_VESKA_COUNTS_Y, second);
    processor->SumTracks(kDevice, {Track::DSP_VESKA_COUNTS_X, Track::DSP_VESKA_COUNTS_Y}, kOther,
                         Track::DSP_VESKA_COUNTS_VEC_MAG);
    QCOMPARE(describe(track(kOther, Track::DSP_VESKA_COUNTS_VEC_MAG)), sum);
}

void tst_ProcessorTrackHelpers::average_data()
{
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<double>("mean");
    QTest::addColumn<int>("count");
    // Values 1..9 at 0..8: the mean is 45 / 9 = 5.
    QTest::newRow("whole track over three chunks") << 0u << 100u << 5.0 << 9;
    // Samples 2 and 3 lie in different chunks; their values 3 and 4 average to 3.5.
    QTest::newRow("range across a chunk boundary") << 2u << 3u << 3.5 << 2;
    // No sample in range: the mean is 0 and the count is left as it was, -1.
    QTest::newRow("empty range keeps the count") << 50u << 60u << 0.0 << -1;
    QTest::newRow("first above last") << 5u << 2u << 0.0 << -1;
}

void tst_ProcessorTrackHelpers::average()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(double, mean);
    QFETCH(int, count);
    Track* values = input(kDevice, Track::DSP_VESKA_STEPS, ramp(0, 9, 1));
    // Starting at -1 lets a row tell an untouched count from a real count.
    int n = -1;
    QCOMPARE(processor->calcAverage(values, from, to, &n), mean);
    QCOMPARE(n, count);
    // The count pointer may be null.
    QCOMPARE(processor->calcAverage(values, from, to, nullptr), mean);
    // A null track gives a mean of 0.
    QCOMPARE(processor->calcAverage(nullptr, from, to, &n), 0.0);
}

void tst_ProcessorTrackHelpers::vectorMagnitude_data()
{
    QTest::addColumn<Samples>("y");
    QTest::addColumn<bool>("withZ");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("magnitude");
    // x 3, y 4, z 0 everywhere: each magnitude is sqrt(9 + 16) = 5.
    QTest::newRow("all axes, seven samples over three chunks")
        << ramp(0, 7, 4, 0) << true << true << "0:5 1:5 2:5 3:5 4:5 5:5 6:5";
    // y lacks sample 2, so the output has no sample 2 at all.
    QTest::newRow("no neighbour stands in for a missing y sample")
        << Samples{{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}} << true << true << "0:5 1:5 3:5 4:5 5:5 6:5";
    // Without z the step returns false and the output track exists but stays empty.
    QTest::newRow("z missing") << ramp(0, 7, 4, 0) << false << false << "";
}

void tst_ProcessorTrackHelpers::vectorMagnitude()
{
    QFETCH(Samples, y);
    QFETCH(bool, withZ);
    QFETCH(bool, result);
    QFETCH(QString, magnitude);
    input(kDevice, Track::MPU9250_ACC_X_RAW, ramp(0, 7, 3, 0));
    input(kDevice, Track::MPU9250_ACC_Y_RAW, y);
    if (withZ)
        input(kDevice, Track::MPU9250_ACC_Z_RAW, ramp(0, 7, 0, 0));

    // The progress of the step reaches 100 for a kit that registered it.
    Kit kit(0x77);
    // The kit is registered under the key for this device's DSP_VEC_MAG_ACC before the step runs,
    // and the spy then records the state updates.
    const QString key = Processor::devTrackID(kDevice, Track::DSP_VEC_MAG_ACC, 0);
    processor->initProgress(&kit, key);
    QSignalSpy state(processor.get(), &Processor::newProcessingState);
    QCOMPARE(processor->calcVecMagAcc(kDevice, &kit), result);
    QCOMPARE(describe(track(kDevice, Track::DSP_VEC_MAG_ACC)), magnitude);
    processor->updateProgress();
    using StateMap = QMap<QString, QString>;
    // Third argument of the last signal: the map reports "77" at "100", also in the row where the
    // step fails.
    QCOMPARE(state.last().at(2).value<StateMap>(), (StateMap{{"77", "100"}}));
}

void tst_ProcessorTrackHelpers::vectorMagnitudeLetsGoOfReadChunks_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("nobody else reads the inputs") << false;
    QTest::newRow("a reader holds the first chunk of x") << true;
}

void tst_ProcessorTrackHelpers::vectorMagnitudeLetsGoOfReadChunks()
{
    QFETCH(bool, held);
    // Ten samples per axis: four chunks each.
    const QList<Track*> axes{input(kDevice, Track::MPU9250_ACC_X_RAW, ramp(0, 10, 3, 0)),
                             input(kDevice, Track::MPU9250_ACC_Y_RAW, ramp(0, 10, 0, 0)),
                             input(kDevice, Track::MPU9250_ACC_Z_RAW, ramp(0, 10, 4, 0))};
    // Pins chunk 0 of x from outside the step, as another reader would.
    if (held)
        axes.first()->requestData(0, 0);
    QVERIFY(processor->calcVecMagAcc(kDevice, nullptr));
    QCOMPARE(describe(track(kDevice, Track::DSP_VEC_MAG_ACC)),
             QStringLiteral("0:5 1:5 2:5 3:5 4:5 5:5 6:5 7:5 8:5 9:5"));
    // Read in ascending order: every chunk behind the step leaves memory, except one in use.
    QCOMPARE(axes.at(0)->getLoadedTrackChunks().keys(), held ? QList<quint32>{0} : QList<quint32>{});
    QVERIFY(axes.at(1)->getLoadedTrackChunks().isEmpty());
    QVERIFY(axes.at(2)->getLoadedTrackChunks().isEmpty());
    // Releases the outside request so the track is left as it was found.
    if (held)
        axes.first()->releaseData(0, 0);
}

void tst_ProcessorTrackHelpers::magnetometerMagnitudes()
{
    input(kDevice, Track::MPU9250_MAG_X_RAW, ramp(0, 4, 0, 0));
    input(kDevice, Track::MPU9250_MAG_Y_RAW, ramp(0, 4, 6, 0));
    input(kDevice, Track::MPU9250_MAG_Z_RAW, ramp(0, 4, 8, 0));
    // The raw magnitude is written although the compensated one fails.
    QVERIFY(!processor->calcVecMagMagnetometer(kDevice, nullptr));
    QCOMPARE(describe(track(kDevice, Track::DSP_VEC_MAG_MAGNETOMETER)), QStringLiteral("0:10 1:10 2:10 3:10"));
    // The compensated output exists but is empty.
    QCOMPARE(describe(track(kDevice, Track::DSP_VEC_MAG_COMP_MAGNETOMETER)), QString());

    input(kDevice, Track::MAG_X_COMP, ramp(0, 2, 2, 0));
    input(kDevice, Track::MAG_Y_COMP, ramp(0, 2, 3, 0));
    input(kDevice, Track::MAG_Z_COMP, ramp(0, 2, 6, 0));
    // Compensated 2, 3 and 6 give sqrt(4 + 9 + 36) = 7 on both samples.
    QVERIFY(processor->calcVecMagMagnetometer(kDevice, nullptr));
    QCOMPARE(describe(track(kDevice, Track::DSP_VEC_MAG_COMP_MAGNETOMETER)), QStringLiteral("0:7 1:7"));
}

QTEST_GUILESS_MAIN(tst_ProcessorTrackHelpers)
#include "tst_processortrackhelpers.moc"
