/*
 * Checks how a Track made of small fixed-size chunks answers reads that span those chunks. Most
 * tests start from evenTrack, whose samples sit only at even numbers, so odd numbers fall between
 * samples and each chunk boundary lies at a known place. Before each test, init opens a fresh
 * session in the temporary directory, named after the running test, so saved chunk and track files
 * never mix between tests. Several tests call saveAndReleaseData first and then check the files
 * and chunk usage counts that follow.
 */
#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "TrackTesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace TrackTesting;

// Reading a track across its chunks: lookups, ranges, data requests, bounds and removal.
class tst_TrackSampleAccess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void scalarLookup_data();
    void scalarLookup();
    void vectorAndMapLookupsStopAtTheLastSample();
    void ranges_data();
    void ranges();
    void pairsOfTwoFullChunks();
    void requestPinsAtMostFourChunks();
    void requestOnEmptyTrack();
    void minAndMaxValues_data();
    void minAndMaxValues();
    void counts();
    void stringRepresentation();
    void removeSamples();

private:
    // Chunks of 10 samples: sample numbers 10, 12, ..., 28 in the first chunk, 30..48 in the
    // second, 50..68 in the third (every even number), each value the number times 10.
    static std::unique_ptr<SmallChunkTrack> evenTrack(quint32 chunks = 3);

    // Holds the session files of every test; checked once in initTestCase and removed with the
    // test object.
    QTemporaryDir tmp;
};

void tst_TrackSampleAccess::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_TrackSampleAccess::init()
{
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

std::unique_ptr<SmallChunkTrack> tst_TrackSampleAccess::evenTrack(quint32 chunks)
{
    // With a chunk size of 10 samples, chunk k covers sample numbers 10 + 20k through 28 + 20k.
    auto track = std::make_unique<SmallChunkTrack>(Track::MPU9250_ACC_X_RAW, 10);
    // The bound 10 + 20 * chunks gives 10 samples per chunk: with the default 3, n runs 10, 12,
    // ..., 68, which is 30 samples in all.
    for (quint32 n = 10; n < 10 + 20 * chunks; n += 2)
        track->addScalarSample(n, n * 10.0);
    return track;
}

void tst_TrackSampleAccess::scalarLookup_data()
{
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<quint32>("distance");
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("inexact");

    // The search direction passes through the data table as an int and is cast back in
    // scalarLookup.
    const int L = Track::Left, R = Track::Right;
    QTest::newRow("exact") << 30u << 5u << L << 300.0 << true << false;
    QTest::newRow("odd number, Left") << 31u << 5u << L << 300.0 << false << true;
    QTest::newRow("odd number, Right") << 31u << 5u << R << 320.0 << false << true;
    // Sample 9 is 1 away from sample 10, inside the distance, yet the result is 0.0 with both
    // flags false: numbers below the first chunk find nothing.
    QTest::newRow("below the first chunk, though within the distance") << 9u << 5u << R << 0.0 << false << false;
    // 29 lies inside the first chunk's span; searching Right would need 30, the first sample of
    // the second chunk, and the lookup does not cross into it.
    QTest::newRow("the neighbour in the next chunk is not found") << 29u << 5u << R << 0.0 << false << false;
    QTest::newRow("the neighbour in the same chunk is") << 29u << 5u << L << 280.0 << false << true;
    // 69 is past the last sample, 68, but within distance 5, so the last chunk still answers
    // inexactly.
    QTest::newRow("above the last chunk, the last chunk answers") << 69u << 5u << L << 680.0 << false << true;
    QTest::newRow("far above the last chunk") << 1000u << 5u << L << 0.0 << false << false;
}

void tst_TrackSampleAccess::scalarLookup()
{
    QFETCH(quint32, sample);
    QFETCH(quint32, distance);
    QFETCH(int, direction);
    QFETCH(double, value);
    QFETCH(bool, exact);
    QFETCH(bool, inexact);

    auto track = evenTrack();
    // Both flags start opposite to the expected result, so the checks below fail unless the lookup
    // writes each flag.
    bool exactFlag = !exact;
    bool inexactFlag = !inexact;
    QCOMPARE(track->getScalarSample(sample, &exactFlag, &inexactFlag, distance,
                                    Track::SearchDirection(direction)),
             value);
    QCOMPARE(exactFlag, exact);
    QCOMPARE(inexactFlag, inexact);
}

void tst_TrackSampleAccess::vectorAndMapLookupsStopAtTheLastSample()
{
    SmallChunkTrack vectors(Track::MPU9250_ACC_XYZ_RAW, 10);
    vectors.AddVectorSample(10, QList<double>{1, 2, 3});
    vectors.AddVectorSample(12, QList<double>{4, 5, 6});
    const QList<double> fallback{-1};
    bool exact = true;
    bool inexact = true;
    // Sample 13 is 1 above the last sample, 12, and within distance 9, yet the fallback comes
    // back. Unlike the scalar case at 69, vector lookups do not answer past the last sample, and
    // both flags are expected to stay true.
    QCOMPARE(vectors.getVectorSample(13, &exact, &inexact, 9, fallback), fallback);
    QVERIFY(exact && inexact);
    QCOMPARE(vectors.getVectorSample(9, &exact, &inexact, 9, fallback), fallback);
    // 11 lies between 10 and 12; the answer is sample 10's vector, with exact false and inexact
    // true.
    QCOMPARE(vectors.getVectorSample(11, &exact, &inexact, 9, fallback), (QList<double>{1, 2, 3}));
    QVERIFY(!exact && inexact);

    SmallChunkTrack tags(Track::USER_TAG_ONE, 10);
    tags.AddVariantMapSample(10, {{"length", 5}});
    const QVariantMap none{{"none", true}};
    // Null flag pointers are accepted; 11 is past the only sample, so the fallback map comes back,
    // as with vectors.
    QCOMPARE(tags.getVariantMapSample(11, nullptr, nullptr, 9, none), none);
    // Distance 0 still finds an exact match.
    QCOMPARE(tags.getVariantMapSample(10, nullptr, nullptr, 0, none).value("length").toInt(), 5);
    QCOMPARE(tags.getVariantMapSamplePairs().first, QList<quint32>{10});
    QCOMPARE(tags.getSampleNumbers(), QList<quint32>{10});
}

void tst_TrackSampleAccess::ranges_data()
{
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<QList<quint32>>("numbers");
    // Both bounds are inclusive: 12..16 returns 12 and 16 themselves.
    QTest::newRow("inside one chunk") << 12u << 16u << QList<quint32>{12, 14, 16};
    // 27..33 starts in the first chunk and ends in the second, so 28 comes from one chunk and 30
    // and 32 from the next.
    QTest::newRow("across a chunk boundary") << 27u << 33u << QList<quint32>{28, 30, 32};
    QTest::newRow("lower bound below the first chunk") << 0u << 13u << QList<quint32>{10, 12};
    QTest::newRow("lower bound above the last sample") << 69u << 1000u << QList<quint32>{};
    QTest::newRow("reversed") << 40u << 30u << QList<quint32>{};
    QTest::newRow("between samples") << 13u << 13u << QList<quint32>{};
    // kLastSampleNumber serves as an open upper bound.
    QTest::newRow("the last sample") << 68u << Track::kLastSampleNumber << QList<quint32>{68};
}

void tst_TrackSampleAccess::ranges()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(QList<quint32>, numbers);
    auto track = evenTrack();
    const auto pairs = track->getScalarSamplePairs(from, to);
    QCOMPARE(pairs.first, numbers);
    QCOMPARE(pairs.second.size(), numbers.size());
    // Each value must be its sample number times 10, as evenTrack stored it, in the same order as
    // the numbers.
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(pairs.second.at(i), numbers.at(i) * 10.0);
    // getSampleNumbers over the same range must agree with the numbers of the pairs.
    QCOMPARE(track->getSampleNumbers(from, to), numbers);
}

void tst_TrackSampleAccess::pairsOfTwoFullChunks()
{
    // A track from constructFromID uses 99968 samples per chunk, so 2 * 99968 samples fill exactly
    // two chunks.
    std::unique_ptr<Track> track(Track::constructFromID(Track::MPU9250_ACC_X_RAW));
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(kDevice);
    for (quint32 n = 0; n < 2 * 99968; ++n)
        track->addScalarSample(n, n);
    QCOMPARE(track->getTrackChunks().size(), 2);
    // Samples 0..99967 fill chunk 0, and chunk 1 starts at 99968.
    QCOMPARE(track->getTrackChunks().at(1)->getMinSample(), 99968u);
    const auto pairs = track->getScalarSamplePairs(0, Track::kLastSampleNumber);
    QCOMPARE(pairs.first.size(), 2 * 99968);
    for (int i = 0; i < pairs.first.size(); ++i) {
        // Sample i must sit at position i with value i, showing that the two chunks join in order
        // with no gap or overlap.
        if (pairs.first.at(i) != quint32(i) || pairs.second.at(i) != i)
            QFAIL(qPrintable(QString("sample %1 out of place").arg(i)));
    }
}

void tst_TrackSampleAccess::requestPinsAtMostFourChunks()
{
    // Seven chunks: chunk 5 covers 110..128 and chunk 6 starts at 130.
    auto track = evenTrack(7);
    QVERIFY(track->saveAndReleaseData());
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 7);
    // Releasing each chunk brings every usage count to 0, so the counts read below come only from
    // requestData.
    for (TrackChunk* chunk : chunks)
        track->releaseChunk(chunk);

    // The request must log this critical message; QTest fails the test if an ignored message never
    // arrives.
    QTest::ignoreMessage(QtCriticalMsg, "Data request wanted to load too many track chunks at once.");
    // 20..129 touches chunks 0 to 5, six chunks, but only the first four are pinned, each once;
    // chunks 4 to 6 stay at 0.
    track->requestData(20, 129);
    QList<quint32> pinned;
    for (TrackChunk* chunk : chunks)
        pinned << chunk->getUsageCount();
    QCOMPARE(pinned, (QList<quint32>{1, 1, 1, 1, 0, 0, 0}));
    QCOMPARE(track->getLoadedTrackChunks().size(), 4);

    // Another reader pins the sixth chunk; the release drops only what the request took.
    chunks.at(5)->lockExternal();
    // The external lock on chunk 5 is untouched; releaseData takes one count from chunks 0 to 3
    // only.
    track->releaseData(20, 129);
    pinned.clear();
    for (TrackChunk* chunk : chunks)
        pinned << chunk->getUsageCount();
    QCOMPARE(pinned, (QList<quint32>{0, 0, 0, 0, 0, 1, 0}));
    // Balances lockExternal above, so no chunk stays locked when the track is destroyed.
    chunks.at(5)->unlockExternal();
}

void tst_TrackSampleAccess::requestOnEmptyTrack()
{
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    // Requesting and releasing data on a track with no samples creates no chunk, and every read
    // afterwards gives 0.0 or empty lists.
    track.requestData(0, 100);
    track.releaseData(0, 100);
    QVERIFY(track.getTrackChunks().isEmpty());
    QCOMPARE(track.getScalarSample(5, nullptr, nullptr, 100), 0.0);
    QVERIFY(track.getScalarSamplePairs().first.isEmpty());
    QVERIFY(track.getVectorSamplePairs().first.isEmpty());
}

void tst_TrackSampleAccess::minAndMaxValues_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("negative values") << QList<double>{-3, -1} << 0u << 100u << -3.0 << -1.0;
    QTest::newRow("positive values") << QList<double>{2, 5} << 0u << 100u << 2.0 << 5.0;
    // With no samples, both min and max give 0.0.
    QTest::newRow("no values") << QList<double>{} << 0u << 100u << 0.0 << 0.0;
    // The NaN at sample 1 is skipped, so min and max both come from the 4.
    QTest::newRow("not-a-number passed over") << QList<double>{qQNaN(), 4} << 0u << 100u << 4.0 << 4.0;
    QTest::newRow("reversed range") << QList<double>{2, 5} << 10u << 5u << 0.0 << 0.0;
}

void tst_TrackSampleAccess::minAndMaxValues()
{
    QFETCH(QList<double>, values);
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(double, min);
    QFETCH(double, max);
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    // Samples are numbered from 1, so all of them fall inside 0..100.
    for (int i = 0; i < values.size(); ++i)
        track.addScalarSample(quint32(i) + 1, values.at(i));
    if (to < from) {
        // Turns on debug output of the cv.Data category so the reversed range's debug message is
        // emitted and matched by ignoreMessage.
        QLoggingCategory::setFilterRules(QStringLiteral("cv.Data.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, " Range for getMinSampleValue invalid");
    }
    QCOMPARE(track.getMinSampleValue(from, to), min);
    // Debug output goes off before getMaxSampleValue, so only getMinSampleValue's message is
    // expected, and later rows start with debug off.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QCOMPARE(track.getMaxSampleValue(from, to), max);
}

void tst_TrackSampleAccess::counts()
{
    auto track = evenTrack();
    // 30 samples across three chunks of 10.
    QCOMPARE(track->getNumberOfSamples(), 30u);
    QCOMPARE(track->getMinSampleNumber(), 10u);
    QCOMPARE(track->getMaxSampleNumber(), 68u);
    QCOMPARE(track->currentSamplesLoaded(), 30u);
    QVERIFY(track->saveAndReleaseData());
    // Releasing the first chunk takes its 10 samples off the loaded count, while
    // getNumberOfSamples still counts all 30.
    track->releaseChunk(track->getTrackChunks().at(0));
    QCOMPARE(track->currentSamplesLoaded(), 20u);
    QCOMPARE(track->getNumberOfSamples(), 30u);

    SmallChunkTrack empty(Track::MPU9250_ACC_X_RAW, 10);
    // An empty track reports 0 for both its smallest and largest sample number.
    QCOMPARE(empty.getMinSampleNumber(), 0u);
    QCOMPARE(empty.getMaxSampleNumber(), 0u);
}

void tst_TrackSampleAccess::stringRepresentation()
{
    std::unique_ptr<Track> classes(Track::constructFromID(Track::DSP_VESKA_CLASS_2s));
    const QString name = CorvenHelper::getActivityClassName(2);
    QVERIFY(!name.isEmpty());
    // 2.9 gives the name of class 2, padded with one space on each side.
    QCOMPARE(classes->getStringRepresentation(2.9), QLatin1Char(' ') + name + QLatin1Char(' '));
    std::unique_ptr<Track> other(Track::constructFromID(Track::MPU9250_ACC_X_RAW));
    // Tracks other than the class track give an empty string.
    QCOMPARE(other->getStringRepresentation(2.9), QString());
}

void tst_TrackSampleAccess::removeSamples()
{
    auto track = evenTrack();
    QVERIFY(track->saveAndReleaseData());
    // Kept because the file is removed below and must be written again.
    const QString trackFile = track->getAbsoluteFileName();

    // One of several samples: the chunk is saved without it.
    track->removeSample(12);
    QCOMPARE(track->getSampleNumbers(10, 16), (QList<quint32>{10, 14, 16}));
    {
        // A separate chunk with no track, built for the first chunk of this measurement and
        // device; its samples show that the removal reached the saved data.
        TrackChunk onDisk(nullptr, kMeasurement, kDevice, 0x110, Scalar, 0, 10, false, false);
        QCOMPARE(onDisk.getScalarSamplePairs(0, 100).first, (QList<quint32>{10, 14, 16, 18, 20, 22, 24, 26, 28}));
    }

    // A whole chunk: its file goes, the track forgets it and is saved.
    QFile::remove(trackFile);
    // 29..49 covers the whole second chunk, 30..48: its file is deleted, three chunks become two,
    // and the 29 samples left after removing 12 become 19.
    track->removeSamples(29, 49);
    QVERIFY(!QFile::exists(chunkFile(0x110, 1)));
    QCOMPARE(track->getTrackChunks().size(), 2);
    // The track file removed above exists again, so dropping the chunk saved the track.
    QVERIFY(QFile::exists(trackFile));
    QCOMPARE(track->getNumberOfSamples(), 19u);

    // Reversed and uncovered ranges do nothing.
    track->removeSamples(60, 50);
    // Sample 1 lies below the first sample, 10, and 1000 lies above the last, 68.
    track->removeSample(1);
    track->removeSample(1000);
    QCOMPARE(track->getNumberOfSamples(), 19u);

    // The first sample of a chunk: the chunk moves to its next sample.
    track->removeSample(50);
    // Index 1 is now the former third chunk; its smallest sample moves from 50 to 52, and 52 still
    // reads 520.
    QCOMPARE(track->getTrackChunks().at(1)->getMinSample(), 52u);
    QCOMPARE(track->getScalarSample(52, nullptr, nullptr, 0), 520.0);

    std::unique_ptr<Track> reopened(new Track);
    // A new Track loaded from the saved file must list the same sample numbers, so every removal
    // above was saved.
    QVERIFY(reopened->loadManualFromDisk(trackFile));
    QCOMPARE(reopened->getSampleNumbers(), track->getSampleNumbers());
}

QTEST_MAIN(tst_TrackSampleAccess)
#include "tst_tracksampleaccess.moc"
