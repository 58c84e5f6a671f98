/*
 * Tests Track end to end: samples are added or parsed into chunks, chunks roll over when full, and
 * tracks are saved and read back from their files. Before each test function, init starts a
 * session under one temporary folder. Tracks come from realTrack (the real chunk size, ids set) or
 * from SmallChunkTrack with a capacity of 10, so chunk edges can be reached with a few samples.
 * The file helpers trackFile and reopen and the golden files placed by install check the format of
 * each version and the faults a track must survive. storedState and findable turn a track's
 * contents into text, so a failed comparison shows where two tracks differ.
 */
#include "CorvenHelper.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "Datalayer/VectorIndex.h"
#include "TrackTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace TrackTesting;

// A track: adding and parsing samples, rolling to new chunks, its file per version gate and
// the faults it must survive (failed saves, damaged chunks, colliding chunk keys).
class tst_Track : public QObject
{
    Q_OBJECT
private slots:
    // Checks the temporary folder once; each session of the test case lives below it, and it goes
    // away with the test object.
    void initTestCase();
    // Runs before every test function and hands beginSession the temporary folder and the name of
    // the current test function.
    void init();

    // Chunk rolling and sample numbering, at the real chunk size and at a capacity of 10.
    void rollOverAtExactly99968();
    void replacedSampleCountsOnce();
    void sampleBelowTheFirstRekeysTheChunk();
    void sampleStoredInAnotherChunkIsReplacedThere();
    void reopenedFullTrackContinuesNumbering();
    void reopenedTrackContinuesItsLastChunk();
    void batchAddEqualsOneByOne_data();
    void batchAddEqualsOneByOne();
    void batchParseEqualsOneByOne_data();
    void batchParseEqualsOneByOne();
    void newChunkTakesReleasedArrays();

    // Reading raw device bytes, post-processing, and the scale a sampling mode chooses.
    void parseScalar_data();
    void parseScalar();
    void parseVector();
    void parseNothingForOtherKinds();
    void postProcessing();
    void configIndexScale_data();
    void configIndexScale();
    void reloadedTrackKeepsItsModesScale_data();
    void reloadedTrackKeepsItsModesScale();
    void setOneVectorColumn();

    // Saving preconditions and the track file of each format version, including damaged files.
    void saveNeedsIds_data();
    void saveNeedsIds();
    void goldenTrack_data();
    void goldenTrack();
    void currentTrackWrittenByteExact();
    void columnsPerVersion_data();
    void columnsPerVersion();
    void squatJumpReadBackIsPlainTrack();
    void damagedTrack_data();
    void damagedTrack();

    // Clearing a track's samples and the texts of its vector columns.
    void clearSamples();
    void vectorColumnTexts();

    // Faults: failed saves, extra releases, damaged or duplicate chunk files, and late
    // announcements or samples.
    void failedChunkSaveKeepsSamples();
    void surplusReleaseKeepsCurrentChunk();
    void damagedLastChunkIsLeftAlone();
    void emptyCurrentChunkIsNotSaved();
    void duplicateChunkKeysOnDisk();
    void queuedRegistrationAfterTrackIsGone();
    void lateSamplesStayFindable_data();
    void lateSamplesStayFindable();

private:
    // Empty when the track holds exactly these samples (value = number), found one by one and
    // as sorted pairs, with the right largest number; else what differs.
    static QString findable(Track& track, QList<quint32> numbers);
    // The path of a track file is the data path, then "5e/abc/5e_abc_", then the id in lower-case
    // hex, then ".tsst"; trackFile(0x113) ends in "5e_abc_113.tsst". The default 0x110 is the id
    // that the tests below use for MPU9250_ACC_X_RAW.
    static QString trackFile(quint32 trackId = 0x110)
    {
        return CorvenHelper::getDataPath() + QStringLiteral("5e/abc/5e_abc_") + QString::number(trackId, 16)
            + QStringLiteral(".tsst");
    }
    // constructFromID may return a subclass (SquatJumpTrack for the jump time). The measurement id
    // and device serial are set because a save with either at zero is refused, as saveNeedsIds
    // shows.
    static std::unique_ptr<Track> realTrack(Track::TrackIDs id = Track::MPU9250_ACC_X_RAW)
    {
        std::unique_ptr<Track> track(Track::constructFromID(id));
        track->setMeasurementId(kMeasurement);
        track->setDeviceSerial(kDevice);
        return track;
    }
    // Reads a track file into a fresh default Track. Returns null when the load fails, so callers
    // can QVERIFY the result before they use it.
    static std::unique_ptr<Track> reopen(quint32 trackId = 0x110)
    {
        auto track = std::make_unique<Track>();
        if (!track->loadManualFromDisk(trackFile(trackId)))
            return nullptr;
        return track;
    }

    // Shared by every test function; QTemporaryDir removes the folder when the test object is
    // destroyed.
    QTemporaryDir tmp;
};

void tst_Track::initTestCase()
{
    QVERIFY(tmp.isValid());
}

// Each test starts from its own session, so files left by one test do not show up in the next.
void tst_Track::init()
{
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

// The default chunk holds 99968 samples; the chunk is saved as it fills, and the next chunk is
// begun only by the sample after that.
void tst_Track::rollOverAtExactly99968()
{
    auto track = realTrack();
    // 99967 samples leave the chunk one short of full, so nothing may be on disk yet.
    for (quint32 n = 0; n < 99967; ++n)
        track->addScalarSample(n, n);
    QCOMPARE(track->getTrackChunks().size(), 1);
    QVERIFY(!QFile::exists(chunkFile(0x110, 0)));

    // The 99968th sample fills the chunk: it is saved at once, and the next chunk waits.
    track->addScalarSample(99967, 99967);
    QVERIFY(QFile::exists(chunkFile(0x110, 0)));
    // The full chunk is saved but is still the only chunk: no empty chunk is begun in advance.
    QCOMPARE(track->getTrackChunks().size(), 1);
    QCOMPARE(track->getNumberOfSamples(), 99968u);

    // Sample 99968 begins chunk number 1, keyed by that sample number; the value -1 shows that the
    // read comes from the new chunk.
    track->addScalarSample(99968, -1);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks.at(1)->getChunkNumber(), 1u);
    QCOMPARE(chunks.at(1)->getMinSample(), 99968u);
    QCOMPARE(track->getMaxSampleNumber(), 99968u);
    QCOMPARE(track->getScalarSample(99968, nullptr, nullptr, 0), -1.0);
}

// A second sample at number 5 replaces the value instead of adding a sample: the count stays at 2
// and the last value, 3, wins.
void tst_Track::replacedSampleCountsOnce()
{
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    track.addScalarSample(5, 1);
    track.addScalarSample(6, 2);
    track.addScalarSample(5, 3);
    QCOMPARE(track.getNumberOfSamples(), 2u);
    QCOMPARE(track.getScalarSample(5, nullptr, nullptr, 0), 3.0);
}

// A sample numbered below the chunk's first moves the chunk's key down, so lookups by first number
// still find it.
void tst_Track::sampleBelowTheFirstRekeysTheChunk()
{
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    track.addScalarSample(50, 1);
    track.addScalarSample(60, 2);
    track.addScalarSample(40, 3);
    QCOMPARE(track.getTrackChunks().size(), 1);
    QCOMPARE(track.getMinSampleNumber(), 40u);
    // Loaded chunks are keyed by their first sample number: after 50 and 60, adding 40 changes the
    // only key from 50 to 40.
    QCOMPARE(track.getLoadedTrackChunks().keys(), QList<quint32>{40});
    QCOMPARE(track.getScalarSamplePairs().first, (QList<quint32>{40, 50, 60}));
    bool exact = false;
    // exact reports that sample 40 itself was found, not a neighbour.
    QCOMPARE(track.getScalarSample(40, &exact, nullptr, 0), 3.0);
    QVERIFY(exact);
}

void tst_Track::sampleStoredInAnotherChunkIsReplacedThere()
{
    // Samples 0..9 fill the first chunk, 20..29 the second. Late samples at numbers already
    // stored replace the values where they are; they neither count twice nor start a chunk
    // with the first sample number of another.
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 0; n < 10; ++n)
        track.addScalarSample(n, n);
    for (quint32 n = 20; n < 30; ++n)
        track.addScalarSample(n, n);
    // 20 is the first number of the second chunk; replacing it must not start a new chunk keyed
    // 20.
    track.addScalarSample(20, -20);
    track.addScalarSample(0, -1);
    track.addScalarSample(5, -5);
    QCOMPARE(track.getTrackChunks().size(), 2);
    // Three replacements leave the count at 10 + 10 = 20.
    QCOMPARE(track.getNumberOfSamples(), 20u);
    QCOMPARE(track.getScalarSample(20, nullptr, nullptr, 0), -20.0);
    QCOMPARE(track.getScalarSample(0, nullptr, nullptr, 0), -1.0);
    QCOMPARE(track.getScalarSample(5, nullptr, nullptr, 0), -5.0);
    // A number stored nowhere goes to the current chunk.
    track.addScalarSample(15, 15);
    // Both earlier chunks are full, so sample 15 goes to a third chunk, the current one; the query
    // of 10..19 finds only it.
    QCOMPARE(track.getTrackChunks().size(), 3);
    QCOMPARE(track.getScalarSamplePairs(10, 19).first, QList<quint32>{15});

    // The changed chunks reach the disk with the track.
    QVERIFY(track.saveAndReleaseData());
    auto reopened = reopen();
    QVERIFY(reopened);
    // 20 earlier samples plus 15 give 21 on disk, and the replaced values come back from both full
    // chunks.
    QCOMPARE(reopened->getNumberOfSamples(), 21u);
    QCOMPARE(reopened->getScalarSample(20, nullptr, nullptr, 0), -20.0);
    QCOMPARE(reopened->getScalarSample(0, nullptr, nullptr, 0), -1.0);
    QCOMPARE(reopened->getScalarSample(5, nullptr, nullptr, 0), -5.0);
}

// A track read back with one full chunk must number its next chunk 1, not reuse 0.
void tst_Track::reopenedFullTrackContinuesNumbering()
{
    {
        auto track = realTrack();
        for (quint32 n = 0; n < 99968; ++n)
            track->addScalarSample(n, n);
        // Saved inside its own scope, so the first track is destroyed before its files are read
        // again.
        QVERIFY(track->saveAndReleaseData());
    }
    auto track = reopen();
    QVERIFY(track);
    QCOMPARE(track->getTrackChunks().size(), 1);
    track->addScalarSample(200000, 1);
    QCOMPARE(track->getTrackChunks().size(), 2);
    QCOMPARE(track->getTrackChunks().at(1)->getChunkNumber(), 1u);
}

// 15 samples at capacity 10: chunk 0 holds 0..9 and chunk 1 holds 10..14 with room for 5 more.
void tst_Track::reopenedTrackContinuesItsLastChunk()
{
    {
        SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
        for (quint32 n = 0; n < 15; ++n)
            track.addScalarSample(n, n);
        QVERIFY(track.saveAndReleaseData());
    }
    auto track = std::make_unique<SmallChunkTrack>(Track::Unknown, 10);
    QVERIFY(track->loadManualFromDisk(trackFile()));
    // The capacity is set again after the file is read, so the size of 10 is in force when the
    // next sample is added.
    track->setCapacity(10);
    QCOMPARE(track->getTrackChunks().size(), 2);
    track->addScalarSample(15, 15);
    QCOMPARE(track->getTrackChunks().size(), 2);
    // Sample 15 joins the partly filled last chunk (5 + 1 = 6) instead of starting a third.
    QCOMPARE(track->getTrackChunks().at(1)->getNumberOfSamples(), 6u);
    QVERIFY(track->saveAndReleaseData());
    // Only chunks 0 and 1 have files after the save.
    QCOMPARE(QDir(QFileInfo(chunkFile(0x110, 0)).absolutePath()).entryList(QDir::Files).size(), 2);
}

namespace {

// What a track stores: its chunks (number, key, last number, count, value bounds, file saved)
// and every sample, as text that shows where two tracks differ.
QStringList storedState(Track& track)
{
    // One line per chunk, then the keys of the loaded chunks, then one line per sample, so
    // QCOMPARE points at the first difference.
    QStringList state;
    for (TrackChunk* chunk : track.getTrackChunks()) {
        // " saved" is added only when the chunk's file exists, so two tracks also differ when one
        // has written a chunk that the other has not.
        state << QStringLiteral("chunk %1: %2..%3 n=%4 values %5..%6%7")
                     .arg(chunk->getChunkNumber())
                     .arg(chunk->getMinSample())
                     .arg(chunk->getMaxSample())
                     .arg(chunk->getNumberOfSamples())
                     .arg(chunk->getMinSampleValue())
                     .arg(chunk->getMaxSampleValue())
                     .arg(QFile::exists(chunk->getAbsoluteFileName()) ? " saved" : "");
    }
    QStringList keys;
    for (quint32 key : track.getLoadedTrackChunks().keys())
        keys << QString::number(key);
    state << QStringLiteral("loaded: ") + keys.join(QLatin1Char(' '));
    // Vector tracks list every column of a sample joined by commas; other tracks list one value.
    if (track.getType() == Vector) {
        const auto pairs = track.getVectorSamplePairs();
        for (int i = 0; i < pairs.first.size(); ++i) {
            QStringList values;
            for (double value : pairs.second.at(i))
                values << QString::number(value);
            state << QString::number(pairs.first.at(i)) + QLatin1Char('=') + values.join(QLatin1Char(','));
        }
    } else {
        const auto pairs = track.getScalarSamplePairs();
        for (int i = 0; i < pairs.first.size(); ++i)
            state << QString::number(pairs.first.at(i)) + QLatin1Char('=') + QString::number(pairs.second.at(i));
    }
    return state;
}

// Expands inclusive runs in the given order, keeping repeats: {{0, 5}, {3, 3}} gives 0, 1, 2, 3,
// 4, 5, 3. A run whose first number is above its second adds nothing.
QList<quint32> numbersFrom(std::initializer_list<std::pair<quint32, quint32>> runs)
{
    QList<quint32> numbers;
    for (const auto& run : runs) {
        for (quint32 n = run.first; n <= run.second; ++n)
            numbers << n;
    }
    return numbers;
}

} // namespace

void tst_Track::batchAddEqualsOneByOne_data()
{
    QTest::addColumn<QList<quint32>>("numbers");
    // Chunks of 10 samples.
    QTest::newRow("rising over two chunk ends") << numbersFrom({{0, 24}});
    QTest::newRow("rising with gaps, first at 7") << QList<quint32>{7, 9, 12, 13, 20, 31, 32, 33, 40, 41, 50, 60};
    // The second 3 replaces the stored one partway through the batch; the count stays 13.
    QTest::newRow("a number stored before, amid a run") << numbersFrom({{0, 5}, {3, 3}, {6, 12}});
    QTest::newRow("the same number twice") << QList<quint32>{1, 1, 2, 2, 3};
    // 40 comes below the first chunk's 50 and moves its key before the run 70..80 goes on.
    QTest::newRow("below the first: the chunk moves") << numbersFrom({{50, 50}, {60, 60}, {40, 40}, {70, 80}});
    // 5 and 0 replace values in the full chunk 0; 30..35 then go on after 20..29.
    QTest::newRow("numbers of a full chunk, then on") << numbersFrom({{0, 9}, {20, 29}, {5, 5}, {0, 0}, {30, 35}});
    // Ten numbers fill the chunk exactly, so the batch ends right at a roll-over.
    QTest::newRow("a run that fills the chunk exactly") << numbersFrom({{100, 109}});
    // 50, 60..68 fill the first chunk (range 50..68); 80.. start the current one.
    QTest::newRow("late run below a full chunk: a chunk of its own")
        << numbersFrom({{50, 50}, {60, 68}, {80, 83}, {40, 45}});
    // 40 and 41 start a chunk below 50; 30 and 31 go below them and move its key to 30; 42..47
    // then grow it to 10 samples (30, 31, 40..47), short of 50, where the next chunk begins.
    QTest::newRow("late run grows the chunk before a gap up to the next chunk")
        << numbersFrom({{50, 50}, {60, 68}, {80, 83}, {40, 41}, {30, 31}, {42, 47}});
    // 45..49 can join the chunk begun by 40; from 50 on the numbers lie in the full first chunk's
    // range, and 84..86 go on after the current chunk.
    QTest::newRow("late run stops at the next chunk's first number")
        << numbersFrom({{50, 50}, {60, 68}, {80, 83}, {40, 40}, {45, 55}, {84, 86}});
    // Numbers 40..46 come in mixed order, with 42 twice, after the current chunk has begun at 80.
    QTest::newRow("late run mixes new, inserted and stored numbers")
        << QList<quint32>{50, 60, 61, 62, 63, 64, 65, 66, 67, 68, 80, 40, 42, 44, 41, 43, 42, 46, 45, 81};
    // 30 and then 32..49 are 19 numbers below 50, more than one chunk of 10 can take.
    QTest::newRow("late run beyond the room of its chunk")
        << numbersFrom({{50, 50}, {60, 68}, {80, 83}, {30, 30}, {32, 49}});
}

// Every row runs once for a scalar track and once for a vector track, and compares a batch add
// against the same samples added one by one.
void tst_Track::batchAddEqualsOneByOne()
{
    QFETCH(QList<quint32>, numbers);
    // Same ids, two devices: separate folders.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_XYZ_RAW}) {
        SmallChunkTrack oneByOne(id, 10);
        SmallChunkTrack batch(id, 10);
        batch.setDeviceSerial(kDevice + 1);
        std::vector<quint32> sampleNumbers;
        std::vector<double> scalars;
        std::vector<QList<double>> vectors;
        for (int i = 0; i < numbers.size(); ++i) {
            // The position in the value tells which of two equal numbers was stored.
            const double value = numbers.at(i) * 2.0 + i / 100.0;
            const QList<double> vector{value, -value, double(i)};
            sampleNumbers.push_back(numbers.at(i));
            scalars.push_back(value);
            vectors.push_back(vector);
            if (oneByOne.getType() == Vector)
                oneByOne.AddVectorSample(numbers.at(i), vector);
            else
                oneByOne.addScalarSample(numbers.at(i), value);
        }
        if (batch.getType() == Vector)
            batch.addVectorSamples(sampleNumbers.data(), vectors.data(), int(sampleNumbers.size()));
        else
            batch.addScalarSamples(sampleNumbers.data(), scalars.data(), int(sampleNumbers.size()));
        // The stored state takes in chunk edges, keys, value bounds and saved files, not only the
        // samples.
        QCOMPARE(storedState(batch), storedState(oneByOne));
        QCOMPARE(batch.getNumberOfSamples(), oneByOne.getNumberOfSamples());
    }
}

void tst_Track::batchParseEqualsOneByOne_data()
{
    // Two-byte samples at rising offsets, then one cut short by the end of the data; for the
    // vector track (three columns) every third offset starts a sample.
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("a few samples") << QByteArray::fromHex("0001fffe00037fff8000" "0004" "00");
    // More samples than one parse batch holds, scalars and vectors alike.
    QByteArray many;
    // 900 two-byte values: 900 scalar samples or 300 vector samples, with one trailing byte that
    // cannot complete a sample.
    for (int i = 0; i < 3 * 300; ++i)
        many.append(char(i >> 8)).append(char(i * 37));
    QTest::newRow("several batches, the last cut short") << many + QByteArray(1, '\x7f');
}

// The one-by-one track parses at each offset; the batch track must reach the same samples and
// write back the same end offsets.
void tst_Track::batchParseEqualsOneByOne()
{
    QFETCH(QByteArray, data);
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_XYZ_RAW}) {
        auto oneByOne = realTrack(id);
        auto batch = realTrack(id);
        batch->setDeviceSerial(kDevice + 1);
        // Scalar tracks are set to two-byte samples, so both kinds step through the data the same
        // way; vector samples are 3 × 2 = 6 bytes.
        if (oneByOne->getType() == Scalar) {
            oneByOne->setTrackWidth(2);
            batch->setTrackWidth(2);
        }
        const quint64 step = oneByOne->getTrackWidth();
        QCOMPARE(step, quint64(oneByOne->getType() == Scalar ? 2 : 6));
        std::vector<quint32> counters;
        std::vector<quint64> offsets;
        std::vector<quint64> expected;
        // Offsets go 0, step, 2·step, ... to the end of the data; the sample number is 10 +
        // offset.
        for (quint64 at = 0; at < quint64(data.size()); at += step) {
            counters.push_back(quint32(10 + at));
            offsets.push_back(at);
            quint64 offset = at;
            oneByOne->parseAndStoreSample(counters.back(), data, offset);
            expected.push_back(offset);
        }
        // The offsets array is both input and output: each entry must become the offset where that
        // sample's parse stopped.
        batch->parseAndStoreSamples(data, counters.data(), offsets.data(), int(counters.size()));
        QCOMPARE(offsets, expected);
        // Keeps the comparison from passing on two empty tracks.
        QVERIFY(oneByOne->getNumberOfSamples() > 0);
        QCOMPARE(storedState(*batch), storedState(*oneByOne));
    }
}

void tst_Track::newChunkTakesReleasedArrays()
{
    // The arrays a released chunk leaves are filled by the next chunk begun, in order and one
    // by one alike; the samples come back as stored.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    // Starts from an empty pool, so keptBytes counts only arrays freed here.
    pool.clear();
    SmallChunkTrack first(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 0; n < 25; ++n)
        first.addScalarSample(n, n * 0.5);
    // Saved first, so that every loaded chunk can then be released.
    QVERIFY(first.saveAndReleaseData());
    for (TrackChunk* chunk : first.getLoadedTrackChunks())
        QVERIFY(first.releaseChunk(chunk));
    const size_t kept = pool.keptBytes();
    // 25 samples make two full chunks of 10 and a current chunk of 5, so the pool must now keep at
    // least 2 × 10 × 12 = 240 bytes.
    QVERIFY(kept >= 2 * 10 * 12);

    SmallChunkTrack second(Track::MPU9250_ACC_Y_RAW, 10);
    for (quint32 n = 100; n < 115; ++n)
        second.addScalarSample(n, -double(n));
    // The second track's chunks took arrays from the pool, so it now keeps less.
    QVERIFY(pool.keptBytes() < kept);
    const auto pairs = second.getScalarSamplePairs();
    QCOMPARE(pairs.first.size(), 15);
    for (int i = 0; i < pairs.first.size(); ++i) {
        QCOMPARE(pairs.first.at(i), quint32(100 + i));
        QCOMPARE(pairs.second.at(i), -double(100 + i));
    }
    QCOMPARE(first.getScalarSamplePairs().first.size(), 25); // read back from its files
    // Empties the pool again, so later tests do not get arrays left over from this one.
    pool.clear();
}

void tst_Track::parseScalar_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<double>("value");
    QTest::addColumn<quint64>("end");

    // Acceleration is signed, heart rate unsigned; both scale 1 until a sampling mode is set.
    const int acc = Track::MPU9250_ACC_X_RAW;
    const int hr = Track::BLE_HEARTRATE;
    // Parsing starts at offset 1, so only the last two bytes form the value; the end offset is 1 +
    // 2 = 3.
    QTest::newRow("two bytes signed") << acc << 2 << QByteArray::fromHex("00fffe") << quint64(1) << true
                                      << -2.0 << quint64(3);
    QTest::newRow("two bytes unsigned") << hr << 2 << QByteArray::fromHex("fffe") << quint64(0) << true
                                        << 65534.0 << quint64(2);
    QTest::newRow("five bytes signed") << acc << 5 << QByteArray::fromHex("ffffffffff") << quint64(0)
                                       << true << -1.0 << quint64(5);
    // Width 4 needs 4 bytes and only 3 are there: nothing is stored and the offset does not move.
    QTest::newRow("past the end: dropped, offset kept") << acc << 4 << QByteArray::fromHex("000102")
                                                         << quint64(0) << false << 0.0 << quint64(0);
    // Three bytes are enough here, yet width 3 still stores nothing and leaves the offset at 0.
    QTest::newRow("width 3: dropped, offset kept") << acc << 3 << QByteArray::fromHex("000102")
                                                   << quint64(0) << false << 0.0 << quint64(0);
}

void tst_Track::parseScalar()
{
    QFETCH(int, id);
    QFETCH(int, width);
    QFETCH(QByteArray, data);
    QFETCH(quint64, start);
    QFETCH(bool, stored);
    QFETCH(double, value);
    QFETCH(quint64, end);

    auto track = realTrack(Track::TrackIDs(id));
    track->setTrackWidth(quint8(width));
    QCOMPARE(track->getTrackWidth(), quint8(width));
    quint64 offset = start;
    // 7 is the sample number the parsed value is stored under.
    track->parseAndStoreSample(7, data, offset);
    QCOMPARE(offset, end);
    QCOMPARE(track->getNumberOfSamples(), stored ? 1u : 0u);
    if (stored)
        QCOMPARE(track->getScalarSample(7, nullptr, nullptr, 0), value);
}

void tst_Track::parseVector()
{
    // Acceleration XYZ: three signed 16-bit columns.
    auto track = realTrack(Track::MPU9250_ACC_XYZ_RAW);
    QCOMPARE(track->getTrackWidth(), quint8(6));
    // Every value is expected in the unit of the first column's scale factor.
    const double scale = track->getVectorIndices().at(0)->ScaleFactor;
    quint64 offset = 0;
    // Six bytes make one whole sample; the last two bytes cover one column of a second sample.
    const QByteArray data = QByteArray::fromHex("0001fffe0003" "0004");
    track->parseAndStoreSample(1, data, offset);
    QCOMPARE(offset, quint64(6));
    QCOMPARE(track->getVectorSample(1, nullptr, nullptr, 0), (QList<double>{1 * scale, -2 * scale, 3 * scale}));

    // A sample cut short is dropped; the offset stays where the fitting columns left it.
    QTest::ignoreMessage(QtDebugMsg, "Tried to parse vector after end of stream.");
    // The debug message appears only with debug output switched on, so the filter rule is set
    // around the call and reset after it.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    track->parseAndStoreSample(2, data, offset);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The one column that fits moved the offset from 6 to 8 before the sample was dropped.
    QCOMPARE(offset, quint64(8));
    QCOMPARE(track->getNumberOfSamples(), 1u);
}

// For a variant-map or DecaBlob track, parsing reads no bytes and stores no sample.
void tst_Track::parseNothingForOtherKinds()
{
    for (Track::TrackIDs id : {Track::USER_TAG_ONE, Track::DW1000_TOA_PAYLOAD}) {
        auto track = realTrack(id);
        QVERIFY(track->getType() == VariantMap || track->getType() == DecaBlob);
        quint64 offset = 0;
        track->parseAndStoreSample(1, QByteArray(16, '\1'), offset);
        QCOMPARE(offset, quint64(0));
        QCOMPARE(track->getNumberOfSamples(), 0u);
    }
}

void tst_Track::postProcessing()
{
    auto counts = realTrack(Track::DSP_VESKA_COUNTS_X_TARGET);
    QCOMPARE(counts->postProcessScalarValue(0, 1000.0), 1000.0);
    // The counts target track gives 1000 for 1000.5, while the plain counts track at 688 keeps the
    // value as it is.
    QCOMPARE(counts->postProcessScalarValue(0, 1000.5), 1000.0);
    auto other = realTrack(Track::DSP_VESKA_COUNTS_X);
    QCOMPARE(other->postProcessScalarValue(0, 1000.5), 1000.5);

    auto quaternion = realTrack(Track::MPU9250_FUS_Q_DMP);
    QList<double> q{0, 0, 0, 1000};
    quaternion->postProcessVectorValue(&q);
    // A quaternion of (0, 0, 0, 1000) comes out as (1, 0, -0, -0); the signed zeros compare equal
    // to 0.
    QCOMPARE(q, (QList<double>{1, 0, -0.0, -0.0}));

    std::unique_ptr<Track> jump(Track::constructFromID(Track::DSP_SQUAT_JUMP_TIME));
    // Built from the jump-time id, the track is a SquatJumpTrack with its own label and
    // conversion: 500 gives 30.65625 and 0 stays 0.
    QVERIFY(qobject_cast<SquatJumpTrack*>(jump.get()));
    QCOMPARE(jump->getLabel(), QStringLiteral("Jump Height"));
    QCOMPARE(jump->postProcessScalarValue(0, 500), 30.65625);
    QCOMPARE(jump->postProcessScalarValue(0, 0), 0.0);
}

void tst_Track::configIndexScale_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("scale");
    // Acceleration mode 5 gives 1/16384 per count, mode 4 gives 1/2048, and an unknown mode (9)
    // gives 1.
    QTest::newRow("acceleration, mode 5") << int(Track::MPU9250_ACC_X_RAW) << 5 << 1.0 / 16384;
    QTest::newRow("acceleration, mode 4") << int(Track::MPU9250_ACC_Z_MPL) << 4 << 1.0 / 2048;
    QTest::newRow("acceleration, mode 9") << int(Track::MPU9250_ACC_X_RAW) << 9 << 1.0;
    QTest::newRow("rotation, mode 1") << int(Track::MPU9250_GYR_Y_MPL) << 1 << 1.0 / 32.8;
    QTest::newRow("rotation, mode 5") << int(Track::MPU9250_GYR_X_RAW) << 5 << 1.0 / 16.4;
    QTest::newRow("rotation, mode 9") << int(Track::MPU9250_GYR_X_RAW) << 9 << 1.0;
    // The Madgwick fusion scale does not depend on the mode, even one as large as 200.
    QTest::newRow("Madgwick fusion, any mode") << int(Track::MPU9250_FUS_MAD) << 200 << 1.0 / 65536;
    // The magnetometer's own scale of 0.15 is not changed by a mode.
    QTest::newRow("magnetometer keeps its scale") << int(Track::MPU9250_MAG_X_RAW) << 5 << 0.15;
}

void tst_Track::configIndexScale()
{
    QFETCH(int, id);
    QFETCH(int, index);
    QFETCH(double, scale);
    auto track = realTrack(Track::TrackIDs(id));
    track->setConfigIndex(quint8(index));
    QCOMPARE(track->getScaleFactor(), scale);
    // The scale must also reach each column the track lists, since vector values are scaled per
    // column.
    for (const VectorIndex* column : track->getVectorIndices())
        QCOMPARE(column->ScaleFactor, scale);
}

void tst_Track::reloadedTrackKeepsItsModesScale_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("scale");
    QTest::newRow("acceleration, mode 2") << int(Track::MPU9250_ACC_X_RAW) << 2 << 1.0 / 2048;
    QTest::newRow("rotation, mode 3") << int(Track::MPU9250_GYR_Z_RAW) << 3 << 1.0 / 16.4;
    QTest::newRow("acceleration XYZ, mode 0: every column") << int(Track::MPU9250_ACC_XYZ_RAW) << 0 << 1.0 / 16384;
    QTest::newRow("magnetometer keeps its scale") << int(Track::MPU9250_MAG_X_RAW) << 5 << 0.15;
}

// The sampling mode saved with the track must choose the same scale after the file is read back,
// and it must apply to data parsed afterwards.
void tst_Track::reloadedTrackKeepsItsModesScale()
{
    QFETCH(int, id);
    QFETCH(int, index);
    QFETCH(double, scale);
    {
        auto track = realTrack(Track::TrackIDs(id));
        // Width 2, so the reloaded track parses the two-byte value below.
        track->setTrackWidth(2);
        track->setConfigIndex(quint8(index));
        QVERIFY(track->saveToDisk());
    }
    // The track was saved under its own id, so the file name comes from that id.
    auto reloaded = reopen(quint32(id));
    QVERIFY(reloaded);
    QCOMPARE(reloaded->getConfigIndex(), quint8(index));
    QCOMPARE(reloaded->getScaleFactor(), scale);
    // Device data parsed into the reloaded track come out in the mode's unit.
    const bool vector = reloaded->getType() == Vector;
    // Each column is 0x0800, which is 2048, so the expected value is 2048 times the mode's scale:
    // for acceleration mode 2, 2048/2048 = 1.
    const QByteArray raw = QByteArray::fromHex(vector ? "080008000800" : "0800");
    quint64 offset = 0;
    reloaded->parseAndStoreSample(3, raw, offset);
    if (vector) {
        for (const VectorIndex* column : reloaded->getVectorIndices())
            QCOMPARE(column->ScaleFactor, scale);
        QCOMPARE(reloaded->getVectorSample(3, nullptr, nullptr, 0), (QList<double>{2048 * scale, 2048 * scale, 2048 * scale}));
    } else {
        QCOMPARE(reloaded->getScalarSample(3, nullptr, nullptr, 0), 2048 * scale);
    }
}

void tst_Track::setOneVectorColumn()
{
    auto track = realTrack(Track::MPU9250_ACC_XYZ_RAW);
    // Setting column 1 of a sample that does not exist yet creates it, with the other columns at
    // 0.
    track->AddVectorSample(4, quint8(1), 2.5);
    QCOMPARE(track->getVectorSample(4, nullptr, nullptr, 0), (QList<double>{0, 2.5, 0}));
    track->AddVectorSample(4, quint8(2), -1.0);
    QCOMPARE(track->getVectorSample(4, nullptr, nullptr, 0), (QList<double>{0, 2.5, -1.0}));
    // Two column writes to sample 4 still count as one sample.
    QCOMPARE(track->getNumberOfSamples(), 1u);
    // A column beyond the track's stores nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Column 3 of track .* not stored"));
    // The track has columns 0..2, so column 3 is refused with a warning and adds nothing.
    track->AddVectorSample(5, quint8(3), 1.0);
    QCOMPARE(track->getNumberOfSamples(), 1u);
}

void tst_Track::saveNeedsIds_data()
{
    QTest::addColumn<quint64>("measurement");
    QTest::addColumn<quint64>("device");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("message");
    // Each row leaves one id at zero; each case is refused with its own critical message.
    QTest::newRow("device serial 0") << kMeasurement << quint64(0) << int(Track::MPU9250_ACC_X_RAW)
                                     << "Track with DeviceSerial 0 was tried to be stored, aborting! ";
    QTest::newRow("measurement id 0") << quint64(0) << kDevice << int(Track::MPU9250_ACC_X_RAW)
                                      << "Track with measurementId 0 was tried to be stored, aborting! ";
    QTest::newRow("track id 0") << kMeasurement << kDevice << 0
                                << "Track with trackId 0 was tried to be stored, aborting! ";
}

void tst_Track::saveNeedsIds()
{
    QFETCH(quint64, measurement);
    QFETCH(quint64, device);
    QFETCH(int, id);
    QFETCH(QString, message);
    Track track;
    track.setMeasurementId(measurement);
    track.setDeviceSerial(device);
    track.setTrackId(Track::TrackIDs(id));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    QVERIFY(!track.saveToDisk());
    // A refused save must not even create the measurement folder.
    QVERIFY(!QDir(CorvenHelper::getDataPath() + "5e").exists());
}

void tst_Track::goldenTrack_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("withIds");
    QTest::addColumn<bool>("rewritten");
    // The two oldest versions carry no ids; 20180530 is rewritten when it is read, and 20190107 is
    // read as it is.
    QTest::newRow("20160612") << "track_20160612.tsst" << false << false;
    QTest::newRow("20170409") << "track_20170409.tsst" << false << false;
    QTest::newRow("20180530: ids, rewritten on reading") << "track_20180530.tsst" << true << true;
    QTest::newRow("20190107: read as it is") << "track_20190107.tsst" << true << false;
}

void tst_Track::goldenTrack()
{
    QFETCH(QString, file);
    QFETCH(bool, withIds);
    QFETCH(bool, rewritten);

    install(file, trackFile());
    // A chunk file beside it: found by the folder scan, header only.
    install(QStringLiteral("chunk_20190107.tstc"), chunkFile(0x110, 7));

    // A default Track reads the file; the table entry for the stored id supplies label, unit, name
    // and sign.
    Track scanner;
    QSignalSpy announced(&scanner, &Track::loadedTrackFromDisk);
    if (!withIds)
        QTest::ignoreMessage(QtCriticalMsg, "Track with DeviceSerial 0 was tried to be stored, aborting! ");
    QVERIFY(scanner.loadManualFromDisk(trackFile()));
    QCOMPARE(announced.count(), 1);
    // The load announces the scanner itself; compare squatJumpReadBackIsPlainTrack, where a new
    // track is announced.
    QCOMPARE(announced.at(0).at(0).value<Track*>(), &scanner);

    // The table decides the texts and the sign, the stored sampling mode the scale; the file the rest.
    QCOMPARE(scanner.getTrackId(), quint16(0x110));
    QCOMPARE(scanner.getType(), Scalar);
    QCOMPARE(scanner.getLabel(), QStringLiteral("Acc. X"));
    QCOMPARE(scanner.getUnit(), QStringLiteral("g"));
    QCOMPARE(scanner.getVarName(), QStringLiteral("AccX"));
    QVERIFY(scanner.isSigned());
    QCOMPARE(scanner.getScaleFactor(), 1.0 / 16384);
    QCOMPARE(scanner.getDownSamplingFactor(), quint16(4));
    QCOMPARE(scanner.getTrackWidth(), quint8(2));
    QCOMPARE(scanner.getConfigIndex(), quint8(5));
    QCOMPARE(scanner.getMaxNumberOfSamplesPerChunk(), 99968u);
    QCOMPARE(scanner.getMeasurementId(), withIds ? kMeasurement : quint64(0));
    QCOMPARE(scanner.getDeviceSerial(), withIds ? kDevice : quint64(0));
    // Only the versions with ids get the chunk beside them: one chunk holding the three stored
    // values.
    if (withIds) {
        QCOMPARE(scanner.getTrackChunks().size(), 1);
        QCOMPARE(scanner.getNumberOfSamples(), 3u);
        QCOMPARE(scanner.getScalarSamplePairs().second, (QList<double>{1.5, -2.25, 1e300}));
    }
    const QByteArray now = readFile(trackFile());
    // A rewritten file is checked by its first eight bytes; a file not rewritten must be unchanged
    // byte for byte.
    if (rewritten)
        QCOMPARE(now.left(8), QByteArray::fromHex("000000000134139b"));
    else
        QCOMPARE(now, readFile(golden(file)));
}

// Reading the current version and saving it to a fresh file must give the golden bytes again.
void tst_Track::currentTrackWrittenByteExact()
{
    install(QStringLiteral("track_20190107.tsst"), trackFile());
    auto track = reopen();
    QVERIFY(track);
    QFile::remove(trackFile());
    QVERIFY(track->saveToDisk());
    QCOMPARE(readFile(trackFile()), readFile(golden(QStringLiteral("track_20190107.tsst"))));
}

void tst_Track::columnsPerVersion_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("labels");
    // The oldest vector version takes its columns from the id's table entry; 20170409 stores its
    // own labels and a width of 5.
    QTest::newRow("20160612: the table's columns") << "track_vector_20160612.tsst"
                                                   << QStringList{"X", "Y", "Z"};
    QTest::newRow("20170409: the stored columns") << "track_vector_20170409.tsst"
                                                  << QStringList{"Col A", "Col B"};
}

void tst_Track::columnsPerVersion()
{
    QFETCH(QString, file);
    QFETCH(QStringList, labels);
    install(file, trackFile(0x113));
    Track track;
    QTest::ignoreMessage(QtCriticalMsg, "Track with DeviceSerial 0 was tried to be stored, aborting! ");
    QVERIFY(track.loadManualFromDisk(trackFile(0x113)));
    QCOMPARE(track.getType(), Vector);
    QStringList read;
    for (int i = 0; i < track.getVectorLength(); ++i)
        read << track.getVectorLabel(i);
    // For the table's columns only the count of 3 is checked, not the texts.
    if (labels.first() == "X")
        QCOMPARE(read.size(), 3);
    else
        QCOMPARE(read, labels);
    if (labels.first() == "Col A")
        QCOMPARE(track.getTrackWidth(), quint8(5));
}

void tst_Track::squatJumpReadBackIsPlainTrack()
{
    {
        std::unique_ptr<Track> jump(Track::constructFromID(Track::DSP_SQUAT_JUMP_TIME));
        jump->setMeasurementId(kMeasurement);
        jump->setDeviceSerial(kDevice);
        QVERIFY(jump->saveToDisk());
    }
    Track scanner;
    // With AllData the scan announces a new track built from the file instead of filling the
    // scanner.
    scanner.setLoadMode(Storable::AllData);
    Track* read = nullptr;
    // The lambda keeps the announced track, so the test can check and then own it.
    connect(&scanner, &Track::loadedTrackFromDisk, this, [&read](Track* track) { read = track; });
    QVERIFY(scanner.loadFileFromDisk(trackFile(Track::DSP_SQUAT_JUMP_TIME), false));
    QVERIFY(read && read != &scanner);
    // The announced track is not the scanner and is deleted here when the test ends.
    std::unique_ptr<Track> owned(read);
    QVERIFY(!qobject_cast<SquatJumpTrack*>(read));
    QCOMPARE(read->getTrackId(), quint16(Track::DSP_SQUAT_JUMP_TIME));
    // Read back as a plain Track, the jump-time track keeps 500 as it is instead of converting it
    // to a height.
    QCOMPARE(read->postProcessScalarValue(0, 500), 500.0);
}

void tst_Track::damagedTrack_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(golden(QStringLiteral("damaged_track"))).entryList(QDir::Files, QDir::Name);
    // More than ten files are required, so an empty or missing folder cannot pass with no rows.
    QVERIFY(files.size() > 10);
    for (const QString& name : files)
        QTest::newRow(qPrintable(name)) << QStringLiteral("damaged_track/") + name;
}

void tst_Track::damagedTrack()
{
    QFETCH(QString, file);
    install(file, trackFile());
    install(QStringLiteral("chunk_20190107.tstc"), chunkFile(0x110, 7));
    // A gyroscope track reads the file, so anything taken over from the damaged record would
    // change its id or label.
    auto track = realTrack(Track::MPU9250_GYR_X_RAW);
    QSignalSpy announced(track.get(), &Track::loadedTrackFromDisk);
    QVERIFY(!track->loadManualFromDisk(trackFile()));
    QCOMPARE(announced.count(), 0);
    // Nothing of the damaged record is taken over, and nothing is written.
    QCOMPARE(track->getTrackId(), quint16(Track::MPU9250_GYR_X_RAW));
    QCOMPARE(track->getLabel(), Track::LabelFromId(Track::MPU9250_GYR_X_RAW));
    QVERIFY(track->getTrackChunks().isEmpty());
    // The failed load must leave the damaged file as it was.
    QCOMPARE(readFile(trackFile()), readFile(golden(file)));
}

void tst_Track::clearSamples()
{
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 0; n < 25; ++n)
        track.addScalarSample(n, n);
    QVERIFY(track.saveAndReleaseData());
    const QString folder = QFileInfo(chunkFile(0x110, 0)).absolutePath();
    // 25 samples make chunk files for 0..9, 10..19 and 20..24.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);

    CorvenHelper::getInstance()->clearTrackSamples(&track);
    // A null track must be ignored without failing.
    CorvenHelper::getInstance()->clearTrackSamples(nullptr);
    QVERIFY(!QDir(folder).exists());
    QVERIFY(track.getTrackChunks().isEmpty());
    QVERIFY(track.getLoadedTrackChunks().isEmpty());
    QCOMPARE(track.getNumberOfSamples(), 0u);

    track.addScalarSample(3, 3);
    // Chunk numbers go on after a clear: files 0..2 existed, so the next chunk is number 3.
    QCOMPARE(track.getTrackChunks().at(0)->getChunkNumber(), 3u);
}

void tst_Track::vectorColumnTexts()
{
    auto track = realTrack(Track::MPU9250_ACC_XYZ_RAW);
    QCOMPARE(track->getVectorLength(), quint8(3));
    // Column indices outside 0..2, such as -1 and 3, give empty texts.
    QCOMPARE(track->getVectorLabel(-1), QString());
    QCOMPARE(track->getVectorLabel(3), QString());
    QCOMPARE(track->getVectorUnit(3), QString());
    QVERIFY(!track->getVectorLabel(0).isEmpty());
    QCOMPARE(track->getPrecisionVector().size(), 3);
}

void tst_Track::failedChunkSaveKeepsSamples()
{
    // A file where the chunk folder should be: no chunk of this track can be saved.
    const QString folder = QFileInfo(chunkFile(0x110, 0)).absolutePath();
    // Makes the parent folder and then puts a file where the chunk folder would go.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QVERIFY(QFile(folder).open(QIODevice::WriteOnly));

    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    // Chunk 0 fills at sample 10 and its save fails once while the samples are added.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Could not save track chunk"));
    for (quint32 n = 0; n < 15; ++n)
        track.addScalarSample(n, n);
    TrackChunk* first = track.getTrackChunks().at(0);
    QVERIFY(first->isDirty());

    // Neither the registry nor a release drops its samples.
    track.releaseData(0, Track::kLastSampleNumber);
    QVERIFY(!track.releaseChunk(first));
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs() + 100000);
    QVERIFY(first->hasSamplesInMemory());

    // The failure reaches the track's save.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Could not save track chunk"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Could not save track chunk"));
    QVERIFY(!track.saveToDisk());

    // Once the folder can be made, the next save writes everything.
    QVERIFY(QFile::remove(folder));
    QVERIFY(track.saveAndReleaseData());
    QVERIFY(!first->isDirty());
    auto reopened = reopen();
    QVERIFY(reopened);
    // After the blocking file is gone, all 15 samples reach the disk and read back.
    QCOMPARE(reopened->getScalarSamplePairs().first.size(), 15);
}

void tst_Track::surplusReleaseKeepsCurrentChunk()
{
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 0; n < 5; ++n)
        track.addScalarSample(n, n);
    TrackChunk* current = track.getTrackChunks().at(0);
    // Three releases with no matching use must not bring the current chunk's usage count to zero.
    for (int i = 0; i < 3; ++i)
        track.releaseData(0, Track::kLastSampleNumber);
    QVERIFY(current->getUsageCount() >= 1);
    QVERIFY(!track.releaseChunk(current));
    track.addScalarSample(5, 5);
    // The current chunk stayed loaded, so sample 5 is added to it and the count reaches 6.
    QCOMPARE(track.getNumberOfSamples(), 6u);

    // Saving and releasing lets go of it: then it may be unloaded.
    QVERIFY(track.saveAndReleaseData());
    QCOMPARE(current->getUsageCount(), 0u);
    QVERIFY(track.releaseChunk(current));
    QVERIFY(!current->hasSamplesInMemory());
    // The unloaded chunk's sample is still read back, from its file.
    QCOMPARE(track.getScalarSample(5, nullptr, nullptr, 0), 5.0);
}

void tst_Track::damagedLastChunkIsLeftAlone()
{
    {
        SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
        for (quint32 n = 0; n < 15; ++n)
            track.addScalarSample(n, n);
        QVERIFY(track.saveAndReleaseData());
    }
    // The last chunk keeps its header and loses its samples.
    QFile last(chunkFile(0x110, 1));
    // Chunk 1 is cut to its header plus two bytes, so its samples can no longer be read.
    QVERIFY(last.resize(TrackChunk::kHeaderBytes + 2));
    const QByteArray damaged = readFile(chunkFile(0x110, 1));

    auto track = std::make_unique<SmallChunkTrack>(Track::Unknown, 10);
    QVERIFY(track->loadManualFromDisk(trackFile()));
    track->setCapacity(10);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not read TrackChunk file"));
    // The unreadable last chunk is reported, and new samples go into chunk 2 instead.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("the last chunk .* cannot be read; new samples go into a new chunk"));
    track->addScalarSample(15, 15);
    track->addScalarSample(16, 16);
    QVERIFY(track->saveAndReleaseData());
    // The damaged file is not rewritten, and chunk 0's samples stay readable.
    QCOMPARE(readFile(chunkFile(0x110, 1)), damaged);
    QVERIFY(QFile::exists(chunkFile(0x110, 2)));
    QCOMPARE(track->getScalarSample(16, nullptr, nullptr, 0), 16.0);
    QCOMPARE(track->getScalarSample(3, nullptr, nullptr, 0), 3.0);
}

void tst_Track::emptyCurrentChunkIsNotSaved()
{
    // Exactly one chunk's worth: the track rolls to an empty chunk, which must not reach the
    // disk (its file would claim sample 0 and hide the full chunk).
    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n = 0; n < 10; ++n)
        track.addScalarSample(n, n);
    QVERIFY(track.saveAndReleaseData());
    // Only chunk 0's file is written; chunk files are named after the track with "_<chunk
    // number>.tstc".
    QCOMPARE(QDir(QFileInfo(chunkFile(0x110, 0)).absolutePath()).entryList(QDir::Files),
             QStringList{"5e_abc_110_0.tstc"});
    auto reopened = reopen();
    QVERIFY(reopened);
    QCOMPARE(reopened->getNumberOfSamples(), 10u);
}

void tst_Track::duplicateChunkKeysOnDisk()
{
    {
        SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
        for (quint32 n = 0; n < 15; ++n)
            track.addScalarSample(n, n);
        QVERIFY(track.saveAndReleaseData());
    }
    // A copy of chunk 0 under another number, and an empty chunk file as older versions wrote.
    QVERIFY(QFile::copy(chunkFile(0x110, 0), chunkFile(0x110, 5)));
    {
        TrackChunk empty(nullptr, kMeasurement, kDevice, 0x110, Scalar, 6, 0, true, true);
        QTest::ignoreMessage(QtWarningMsg, " Saving an empty trackchunk!");
        QVERIFY(empty.saveToDisk());
    }
    // Files that start at sample 0 like an earlier chunk are reported and left out.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("starts at sample 0 like"));
    auto track = reopen();
    QVERIFY(track);
    // Only chunks 0 and 1 are kept, so the count is 15, not 25.
    QCOMPARE(track->getTrackChunks().size(), 2);
    QCOMPARE(track->getNumberOfSamples(), 15u);
    // New chunks number above every file, readable or not.
    for (quint32 n = 100; n < 200; ++n)
        track->addScalarSample(n, n);
    // New chunks are numbered above every chunk file, so neither the copy nor the empty file is
    // overwritten.
    QVERIFY(track->getTrackChunks().last()->getChunkNumber() >= 7u);
}

void tst_Track::queuedRegistrationAfterTrackIsGone()
{
    const QString name = QStringLiteral("5e_abc_110");
    {
        SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
        track.addScalarSample(1, 1); // posts the loaded-chunk announcement
    }
    // The announcement posted by the destroyed track is delivered now and must not register it.
    QCoreApplication::processEvents();
    QVERIFY(!TrackChunkRegistry::getInstance()->hasLoadedTrack(name));

    SmallChunkTrack track(Track::MPU9250_ACC_X_RAW, 10);
    track.addScalarSample(1, 1);
    // With the track alive, its announcements get through once events are processed.
    QTRY_VERIFY_WITH_TIMEOUT(TrackChunkRegistry::getInstance()->hasLoadedTrack(name), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(TrackChunkRegistry::getInstance()->hasChunk("5e_abc_110_0"), 5000);
}

QString tst_Track::findable(Track& track, QList<quint32> numbers)
{
    // Duplicates are stored once, so the expected numbers are sorted and made unique first.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QStringList problems;
    for (quint32 n : qAsConst(numbers)) {
        bool exact = false;
        const double value = track.getScalarSample(n, &exact, nullptr, 0);
        // Each sample was stored with its number as its value, so any other value or a miss is a
        // problem.
        if (!exact || value != double(n))
            problems << QStringLiteral("sample %1 reads %2%3").arg(n).arg(value).arg(exact ? "" : " (not found)");
    }
    const auto pairs = track.getScalarSamplePairs();
    if (pairs.first != numbers) {
        QStringList listed;
        for (quint32 n : pairs.first)
            listed << QString::number(n);
        problems << QStringLiteral("pairs ") + listed.join(QLatin1Char(','));
    }
    // The largest number must be the last of the sorted numbers.
    if (track.getMaxSampleNumber() != numbers.last())
        problems << QStringLiteral("largest number %1").arg(track.getMaxSampleNumber());
    if (track.getNumberOfSamples() != quint32(numbers.size()))
        problems << QStringLiteral("count %1").arg(track.getNumberOfSamples());
    return problems.join(QStringLiteral("; "));
}

void tst_Track::lateSamplesStayFindable_data()
{
    QTest::addColumn<QList<quint32>>("inOrder");
    QTest::addColumn<bool>("reopenFirst");
    QTest::addColumn<QList<quint32>>("late");
    QTest::addColumn<bool>("rangesApart");
    // Capacity 10: 0..9 and 20..29 fill two chunks, 30..34 sit in the current one.
    const QList<quint32> apart = numbersFrom({{0, 9}, {20, 34}});
    // Even numbers 0..18: ten samples fill chunk 0, whose range is 0..18 with gaps.
    QList<quint32> even;
    for (quint32 n = 0; n < 20; n += 2)
        even << n;
    // 15 lies between chunk 0 (0..9) and chunk 1 (20..29); rangesApart asks that chunk ranges then
    // stay apart.
    QTest::newRow("between two full chunks") << apart << false << QList<quint32>{15} << true;
    QTest::newRow("between two full chunks, then more in order") << apart << false << QList<quint32>{15, 16, 35, 36}
                                                                 << true;
    // The late list is empty here; the test moves 0 from the in-order numbers to the late ones.
    QTest::newRow("below the first chunk") << apart << false << QList<quint32>{} << true;
    // 5 and 7 fall inside the range of the full chunk 0..18, which gives the expected warning, so
    // ranges may overlap.
    QTest::newRow("in the gap of a full earlier chunk") << even + numbersFrom({{20, 34}}) << false
                                                        << QList<quint32>{5, 7} << false;
    // After a reopen, chunk 1 holds 20..24 with room for five more; 15 and then 14 come below its
    // first number.
    QTest::newRow("between chunks after a reopen, the later one has room")
        << numbersFrom({{0, 9}, {20, 24}}) << true << QList<quint32>{15, 14} << true;
}

void tst_Track::lateSamplesStayFindable()
{
    QFETCH(QList<quint32>, inOrder);
    QFETCH(bool, reopenFirst);
    QFETCH(QList<quint32>, late);
    QFETCH(bool, rangesApart);
    // The comma runs both steps under the if: 0 leaves the in-order list and comes last.
    if (QTest::currentDataTag() == QLatin1String("below the first chunk"))
        inOrder.removeAll(0), late << 0;
    if (!rangesApart)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("falls into full chunk"));
    // Makes an empty SmallChunkTrack, with capacity 10, to read the saved file into.
    auto capacityTrack = [] {
        auto track = std::make_unique<SmallChunkTrack>(Track::Unknown, 10);
        return track;
    };
    std::unique_ptr<SmallChunkTrack> track = std::make_unique<SmallChunkTrack>(Track::MPU9250_ACC_X_RAW, 10);
    for (quint32 n : qAsConst(inOrder))
        track->addScalarSample(n, n);
    if (reopenFirst) {
        QVERIFY(track->saveAndReleaseData());
        track = capacityTrack();
        QVERIFY(track->loadManualFromDisk(trackFile()));
        // The capacity is set again after the load, before any late sample is added.
        track->setCapacity(10);
    }
    for (quint32 n : qAsConst(late))
        track->addScalarSample(n, n);
    // Every number in order and late must be found, with each stored once.
    const QList<quint32> all = inOrder + late;
    QCOMPARE(findable(*track, all), QString());
    if (rangesApart) {
        const QList<TrackChunk*> chunks = track->getTrackChunks();
        // Each chunk's last number must lie below the next chunk's first.
        for (int i = 1; i < chunks.size(); ++i)
            QVERIFY2(chunks.at(i - 1)->getMaxSample() < chunks.at(i)->getMinSample(),
                     qPrintable(storedState(*track).join(QLatin1Char('\n'))));
    }
    // No chunk may exceed the capacity of 10, however the late samples were placed.
    for (TrackChunk* chunk : track->getTrackChunks())
        QVERIFY(chunk->getNumberOfSamples() <= 10);

    QVERIFY(track->saveAndReleaseData());
    track.reset();
    auto reopened = reopen();
    QVERIFY(reopened);
    // The same numbers must also be found after saving, destroying the track and reading its file
    // again.
    QCOMPARE(findable(*reopened, all), QString());
}

QTEST_MAIN(tst_Track)
#include "tst_track.moc"
