/*
 * Exercises a single TrackChunk under Qt Test. The areas covered are sample lookups by distance
 * and direction, insertion order and replacement, the capacity limit, value bounds, reading golden
 * files of each record version, header-only scans, damaged files, and releasing samples from
 * memory and reading them back. Before every test function, init starts a session named after that
 * function under one temporary directory. TrackTesting helpers copy golden files to a chunk's path
 * and read files back as bytes. Most tests build a chunk with no owning track, then fill or load
 * it and compare the getters against hand-traced expectations.
 */
#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "TrackTesting.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cstring>
#include <memory>

using namespace TrackTesting;

// One chunk on its own: lookups, capacity, bounds, its file per version gate (golden files of
// tests/Datalayer/golden, generate.py), header-only reads, releasing and damaged files.
class tst_TrackChunk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void scalarLookup_data();
    void scalarLookup();
    void vectorLookup_data();
    void vectorLookup();
    void variantMapLookup();
    void samplesStayOrderedAndReplace();
    void fullAtCapacity();
    void valueBounds();

    void goldenRecord_data();
    void goldenRecord();
    void currentRecordWrittenByteExact();
    void unsortedPairsRead();
    void headerOnlyRead();
    void damagedFile_data();
    void damagedFile();

    void releaseData();
    void releasedChunkIsNotWrittenOver();
    void releasedArraysServeOtherChunks();
    void multiBlockFileRead_data();
    void multiBlockFileRead();
    void pairOrderPerPosition_data();
    void pairOrderPerPosition();
    void unsavedSamplesAreNotReleased();
    void removeLoadsReleasedSamplesFirst();
    void names();

private:
    // A chunk of the golden ids (chunk 7 of track 0x110), not yet read from its file.
    static std::unique_ptr<TrackChunk> goldenChunk();
    // A chunk being written, with scalar, vector or map samples at 100, 101 and 103.
    static std::unique_ptr<TrackChunk> filledChunk(TrackType type);

    // Lives as long as the test object, so every session started in init sits under the same
    // directory, which is removed when the object is destroyed.
    QTemporaryDir tmp;
};

void tst_TrackChunk::initTestCase()
{
    // Every later test writes chunk files under this directory, so a failed creation stops the run
    // here.
    QVERIFY(tmp.isValid());
}

void tst_TrackChunk::init()
{
    // Runs before each test function. The session is named after the running function, so chunk
    // files from different tests sit in different sessions.
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

std::unique_ptr<TrackChunk> tst_TrackChunk::goldenChunk()
{
    return std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 7, 100,
                                        false, false);
}

std::unique_ptr<TrackChunk> tst_TrackChunk::filledChunk(TrackType type)
{
    // Chunk number 0 with no owning track, so its file is chunkFile(0x110, 0), which
    // releasedChunkIsNotWrittenOver reads directly.
    auto chunk = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, type, 0, 0,
                                              false, true);
    for (quint32 n : {100u, 101u, 103u}) {
        switch (type) {
        // Values are half the number: 100 → 50.0, 101 → 50.5, 103 → 51.5. The lookup tables below
        // rely on these, and 102 is left as a gap.
        case Scalar: chunk->AddScalarSample(n, n * 0.5); break;
        case Vector: chunk->AddVectorSample(n, {double(n), -1.0}); break;
        case VariantMap: chunk->AddVariantMapSampleNew(n, {{"n", n}}); break;
        // DecaBlob gets no samples, so the chunk comes back empty for that type.
        case DecaBlob: break;
        }
    }
    return chunk;
}

void tst_TrackChunk::scalarLookup_data()
{
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<quint32>("distance");
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("inexact");
    // Each row is traced against samples 100, 101 and 103. For example, 102 within distance 2 has
    // 101 one step below and 103 one step above, so direction alone picks 101 (50.5) or 103
    // (51.5). 99 has nothing below, so both directions land on 100.
    QTest::addColumn<quint32>("found"); // 0: the found number is not written

    const int L = Track::Left, R = Track::Right;
    QTest::newRow("101 is found exactly") << 101u << 2u << L << 50.5 << true << false << 101u;
    QTest::newRow("102 within 2, Left finds 101") << 102u << 2u << L << 50.5 << false << true << 101u;
    QTest::newRow("102 within 2, Right finds 103") << 102u << 2u << R << 51.5 << false << true << 103u;
    QTest::newRow("102 within 1 finds nothing") << 102u << 1u << L << 0.0 << false << false << 0u;
    QTest::newRow("99 within 5, Left takes the first sample") << 99u << 5u << L << 50.0 << false << true << 100u;
    QTest::newRow("99 within 5, Right takes the next sample") << 99u << 5u << R << 50.0 << false << true << 100u;
    QTest::newRow("104 within 2, Left finds 103") << 104u << 2u << L << 51.5 << false << true << 103u;
    // 104 lies above 103, and no sample follows, so a Right search finds nothing even though 103
    // is within the distance.
    QTest::newRow("104 within 2, Right finds nothing") << 104u << 2u << R << 0.0 << false << false << 0u;
    // With distance 0, 102 matches only itself, which is absent, so both flags end false and the
    // value is 0.0.
    QTest::newRow("distance 0 finds only exact samples") << 102u << 0u << L << 0.0 << false << false << 0u;
    QTest::newRow("distance 0, exact sample") << 103u << 0u << R << 51.5 << true << false << 103u;
    QTest::newRow("far below the first sample") << 0u << 100u << L << 0.0 << false << false << 0u;
}

void tst_TrackChunk::scalarLookup()
{
    QFETCH(quint32, sample);
    QFETCH(quint32, distance);
    QFETCH(int, direction);
    QFETCH(double, value);
    QFETCH(bool, exact);
    QFETCH(bool, inexact);
    QFETCH(quint32, found);

    auto chunk = filledChunk(Scalar);
    // The flags start as the opposite of their expected result, so a comparison only passes if the
    // lookup actually wrote them.
    bool exactFlag = !exact;
    bool inexactFlag = !inexact;
    quint32 foundNumber = 0;
    QCOMPARE(chunk->getScalarSample(sample, &exactFlag, &inexactFlag, distance,
                                    Track::SearchDirection(direction), &foundNumber),
             value);
    QCOMPARE(exactFlag, exact);
    QCOMPARE(inexactFlag, inexact);
    QCOMPARE(foundNumber, found);
    // Every pointer may be null.
    QCOMPARE(chunk->getScalarSample(sample, nullptr, nullptr, distance,
                                    Track::SearchDirection(direction), nullptr),
             value);
}

void tst_TrackChunk::vectorLookup_data()
{
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<quint32>("distance");
    QTest::addColumn<QList<double>>("value");
    // The flags start true in the test. An expected -1 means they must still be true afterwards,
    // proving the lookup left them alone.
    QTest::addColumn<int>("exact");   // -1: flag not written
    QTest::addColumn<int>("inexact");

    const QList<double> fallback{-7.0};
    QTest::newRow("exact") << 101u << 2u << QList<double>{101.0, -1.0} << 1 << 0;
    QTest::newRow("102 within 2 takes 101") << 102u << 2u << QList<double>{101.0, -1.0} << 0 << 1;
    QTest::newRow("99 within 5 takes the first sample") << 99u << 5u << QList<double>{100.0, -1.0} << 0 << 1;
    // A miss inside the chunk's range clears both flags. A query above every sample, as in the
    // next row, returns the default without touching them.
    QTest::newRow("102 within 1: the default, flags cleared") << 102u << 1u << fallback << 0 << 0;
    QTest::newRow("104 above every sample: the default, flags untouched") << 104u << 5u << fallback << -1 << -1;
}

void tst_TrackChunk::vectorLookup()
{
    QFETCH(quint32, sample);
    QFETCH(quint32, distance);
    QFETCH(QList<double>, value);
    QFETCH(int, exact);
    QFETCH(int, inexact);

    auto chunk = filledChunk(Vector);
    bool exactFlag = true;
    bool inexactFlag = true;
    // The default {-7.0} never occurs among the stored vectors, which all end in -1.0, so
    // receiving it shows the fallback path was taken.
    QCOMPARE(chunk->getVectorSample(sample, &exactFlag, &inexactFlag, distance, {-7.0}), value);
    QCOMPARE(exactFlag, exact < 0 ? true : bool(exact));
    QCOMPARE(inexactFlag, inexact < 0 ? true : bool(inexact));
}

void tst_TrackChunk::variantMapLookup()
{
    auto chunk = filledChunk(VariantMap);
    const QVariantMap fallback{{"default", true}};
    bool exact = false;
    bool inexact = true;
    QCOMPARE(chunk->getVariantMapSample(103, &exact, &inexact, 0, fallback).value("n").toUInt(), 103u);
    QVERIFY(exact);
    QVERIFY(!inexact);
    // 102 with distance 2 resolves to the sample below, 101, and reports it as inexact: exact
    // false, inexact true.
    QCOMPARE(chunk->getVariantMapSample(102, &exact, &inexact, 2, fallback).value("n").toUInt(), 101u);
    QVERIFY(!exact);
    QVERIFY(inexact);
    exact = inexact = true;
    // 104 lies above the last sample 103. Like the vector case, it returns the default and leaves
    // both flags as set on the previous line.
    QCOMPARE(chunk->getVariantMapSample(104, &exact, &inexact, 9, fallback), fallback);
    QVERIFY(exact && inexact);

    // A chunk without samples of the kind answers with the default, or for vectors an empty list.
    auto empty = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 0, 0,
                                              false, true);
    QCOMPARE(empty->getVariantMapSample(1, &exact, &inexact, 9, fallback), fallback);
    // The vector getter returns an empty list rather than the supplied default {1.0}, unlike the
    // variant map getter one line above.
    QCOMPARE(empty->getVectorSample(1, &exact, &inexact, 9, {1.0}), QList<double>());
    QVERIFY(exact && inexact);
    QCOMPARE(empty->getScalarSample(1, &exact, &inexact, 9, Track::Left, nullptr), 0.0);
    // The scalar getter on an empty chunk returns 0.0 and clears both flags, whereas the two
    // getters above left them true.
    QVERIFY(!exact && !inexact);
}

void tst_TrackChunk::samplesStayOrderedAndReplace()
{
    auto chunk = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 0, 0,
                                              false, true);
    for (quint32 n : {50u, 10u, 30u, 10u, 70u})
        chunk->AddScalarSample(n, n == 10 && chunk->getNumberOfSamples() == 3 ? -1.0 : n);
    const auto pairs = chunk->getScalarSamplePairs(0, Track::kLastSampleNumber);
    QCOMPARE(pairs.first, (QList<quint32>{10, 30, 50, 70}));
    QCOMPARE(pairs.second, (QList<double>{-1.0, 30, 50, 70}));
    QCOMPARE(chunk->getNumberOfSamples(), 4u);
    QCOMPARE(chunk->getMinSample(), 10u);
    QCOMPARE(chunk->getMaxSample(), 70u);
    // Range bounds are inclusive: 30..60 keeps 30 and 50. 31..49 lies strictly between stored
    // numbers and yields an empty list.
    QCOMPARE(chunk->getScalarSamplePairs(30, 60).first, (QList<quint32>{30, 50}));
    QCOMPARE(chunk->getScalarSamplePairs(31, 49).first, QList<quint32>());
}

void tst_TrackChunk::fullAtCapacity()
{
    auto real = std::unique_ptr<Track>(Track::constructFromID(Track::MPU9250_ACC_X_RAW));
    // The chunk takes its capacity from the owning track, so a real track is constructed just to
    // supply it.
    QCOMPARE(real->getMaxNumberOfSamplesPerChunk(), 99968u);
    TrackChunk chunk(real.get(), 0, 0, 0, Scalar, 0, 0, false, true);
    QCOMPARE(chunk.getMaxChunkSamples(), 99968u);
    // Adds numbers 0..99966, one short of capacity. AddScalarSample returns false while the chunk
    // still has room.
    for (quint32 n = 0; n < 99967; ++n)
        QVERIFY(!chunk.AddScalarSample(n, 1.0));
    // A number already there replaces its value: no new sample, not full.
    QVERIFY(!chunk.AddScalarSample(5, 2.0));
    QCOMPARE(chunk.getNumberOfSamples(), 99967u);
    // The sample that brings the count to capacity returns true, and isFull then holds.
    QVERIFY(chunk.AddScalarSample(99967, 1.0));
    QVERIFY(chunk.isFull());
    // Adding to a chunk that is already full also returns true.
    QVERIFY(chunk.AddScalarSample(99968, 1.0));
}

void tst_TrackChunk::valueBounds()
{
    auto chunk = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 0, 0,
                                              false, true);
    chunk->AddScalarSample(1, -5);
    chunk->AddScalarSample(2, -3);
    // With only negative values, the maximum is -3, so the maximum bound does not start at or
    // clamp to 0.
    QCOMPARE(chunk->getMinSampleValue(), -5.0);
    QCOMPARE(chunk->getMaxSampleValue(), -3.0);

    // A chunk that never got a value stores the initial bounds.
    auto empty = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 3, 0,
                                              false, true);
    // Saving an empty chunk warns but still succeeds and writes a file, whose header carries the
    // untouched bounds.
    QTest::ignoreMessage(QtWarningMsg, " Saving an empty trackchunk!");
    QVERIFY(empty->saveToDisk());
    const QByteArray file = readFile(chunkFile(0x110, 3));
    auto doubleAt = [&file](int offset) {
        // The stored doubles are big-endian. The bits are swapped to host order, then copied into
        // a double so no aliasing cast is needed.
        const quint64 bits = qFromBigEndian<quint64>(file.constData() + offset);
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    };
    // The initial bounds read back as the largest finite double and the smallest positive normal
    // double.
    QCOMPARE(doubleAt(40), 1.7976931348623157e308);
    QCOMPARE(doubleAt(48), 2.2250738585072014e-308);
}

void tst_TrackChunk::goldenRecord_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("variantMaps");
    QTest::addColumn<quint32>("capacity");
    // Each row is one record version of the same chunk. A version without variant maps must load
    // no maps, and a version without a stored capacity must report 0.
    QTest::newRow("20170927: neither variant maps nor capacity") << "chunk_20170927.tstc" << false << 0u;
    QTest::newRow("20171004: variant maps, no capacity") << "chunk_20171004.tstc" << true << 0u;
    QTest::newRow("20190107: everything") << "chunk_20190107.tstc" << true << 99968u;
}

void tst_TrackChunk::goldenRecord()
{
    QFETCH(QString, file);
    QFETCH(bool, variantMaps);
    QFETCH(quint32, capacity);

    install(file, chunkFile(0x110, 7));
    auto chunk = goldenChunk();
    // The spy is attached before loading, so it catches the single loaded signal emitted by a
    // successful read.
    QSignalSpy loaded(chunk.get(), &TrackChunk::loadedTrackChunkFromDisk);
    QVERIFY(chunk->loadSelfFromDisk());
    QCOMPARE(loaded.count(), 1);
    QVERIFY(chunk->hasSamplesInMemory());
    QCOMPARE(chunk->getChunkNumber(), 7u);
    QCOMPARE(chunk->getMinSample(), 100u);
    QCOMPARE(chunk->getMaxSample(), 103u);
    QCOMPARE(chunk->getNumberOfSamples(), 3u);
    QCOMPARE(chunk->getMinSampleValue(), -2.25);
    QCOMPARE(chunk->getMaxSampleValue(), 1e300);
    QCOMPARE(chunk->getMaxChunkSamples(), capacity);

    const auto scalars = chunk->getScalarSamplePairs(0, Track::kLastSampleNumber);
    QCOMPARE(scalars.first, (QList<quint32>{100, 101, 103}));
    QCOMPARE(scalars.second, (QList<double>{1.5, -2.25, 1e300}));
    const auto vectors = chunk->getVectorSamplePairs(0, Track::kLastSampleNumber);
    QCOMPARE(vectors.first, (QList<quint32>{100, 102}));
    // A vector sample may be empty, as at 102, and must still load as its own pair.
    QCOMPARE(vectors.second, (QList<QList<double>>{{1.0, 2.0, 3.0}, {}}));
    const auto maps = chunk->getVariantMapSamplePairs(0, Track::kLastSampleNumber);
    if (variantMaps) {
        QCOMPARE(maps.first, (QList<quint32>{7, 9}));
        // Map samples are numbered independently of the scalar ones (7 and 9). An empty map at 9
        // also survives the read.
        QCOMPARE(maps.second.at(0), (QVariantMap{{"length", 64}, {"text", "Tor"}}));
        QCOMPARE(maps.second.at(1), QVariantMap());
    } else {
        QVERIFY(maps.first.isEmpty());
    }
}

void tst_TrackChunk::currentRecordWrittenByteExact()
{
    install(QStringLiteral("chunk_20190107.tstc"), chunkFile(0x110, 7));
    auto chunk = goldenChunk();
    QVERIFY(chunk->loadSelfFromDisk());
    // The installed copy is removed first, so the comparison checks bytes the chunk wrote itself
    // and not the file that was installed.
    QFile::remove(chunkFile(0x110, 7));
    QVERIFY(chunk->saveToDisk());
    // Loading the current record version and saving it again must give exactly the golden bytes.
    QCOMPARE(readFile(chunkFile(0x110, 7)), readFile(golden(QStringLiteral("chunk_20190107.tstc"))));
}

void tst_TrackChunk::unsortedPairsRead()
{
    install(QStringLiteral("chunk_unsorted_20190107.tstc"), chunkFile(0x110, 7));
    auto chunk = goldenChunk();
    // The file stores its pairs out of order. After loading, they must come back sorted by number
    // with each value still attached to its own number.
    QVERIFY(chunk->loadSelfFromDisk());
    const auto pairs = chunk->getScalarSamplePairs(0, Track::kLastSampleNumber);
    QCOMPARE(pairs.first, (QList<quint32>{100, 101, 103}));
    QCOMPARE(pairs.second, (QList<double>{1.5, -2.25, 1e300}));
    QCOMPARE(chunk->getNumberOfSamples(), 3u);
}

void tst_TrackChunk::headerOnlyRead()
{
    // The 61 bytes of the header are all a header-only read needs.
    const QString path = chunkFile(0x110, 7);
    // This golden file ends right after the header, so it holds exactly kHeaderBytes and no
    // samples.
    install(QStringLiteral("damaged_chunk/cut_after_type.tstc"), path);
    QCOMPARE(QFileInfo(path).size(), TrackChunk::kHeaderBytes);
    // A scanner chunk reports each file it finds through loadedTrackChunkFromDisk, passing a new
    // chunk. In MetaDataOnly mode, only the header is read.
    TrackChunk scanner(nullptr, kMeasurement, kDevice, 0x110, Scalar, 0, 0, true, false);
    scanner.setLoadMode(Storable::MetaDataOnly);
    TrackChunk* found = nullptr;
    connect(&scanner, &TrackChunk::loadedTrackChunkFromDisk, this,
            [&found](TrackChunk* chunk) { found = chunk; });
    scanner.scanForFilesAndLoad();
    QVERIFY(found);
    // The test takes ownership of the chunk handed over by the signal, so it is deleted when the
    // test ends.
    std::unique_ptr<TrackChunk> owned(found);
    QVERIFY(!found->hasSamplesInMemory());
    QCOMPARE(found->getMinSample(), 100u);
    QCOMPARE(found->getMaxSample(), 103u);
    QCOMPARE(found->getNumberOfSamples(), 3u);
    QCOMPARE(found->getChunkNumber(), 7u);

    // Its samples are not there: a lookup tries the file and reports the failure.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not read TrackChunk file"));
    QTest::ignoreMessage(QtCriticalMsg, " failed to load chunk!");
    bool exact = true;
    // The lookup attempts a full read, which fails at the missing samples. It returns 0.0 and
    // leaves exact as it was.
    QCOMPARE(found->getScalarSample(100, &exact, nullptr, 0, Track::Left, nullptr), 0.0);
    QVERIFY(exact); // not written

    // One byte less is no header.
    QFile file(path);
    // Cutting the file to one byte short of a header makes the scan reject it, so the connected
    // lambda is never called.
    QVERIFY(file.resize(TrackChunk::kHeaderBytes - 1));
    // The connection from the first scan is still active, so found is cleared to detect whether
    // the second scan reports anything.
    found = nullptr;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not read TrackChunk file"));
    scanner.scanForFilesAndLoad();
    QVERIFY(!found);
}

void tst_TrackChunk::damagedFile_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(golden(QStringLiteral("damaged_chunk"))).entryList(QDir::Files, QDir::Name);
    // Requiring more than 20 files makes a missing or mistyped directory fail here, instead of
    // silently producing no rows.
    QVERIFY(files.size() > 20);
    for (const QString& name : files)
        QTest::newRow(qPrintable(name)) << QStringLiteral("damaged_chunk/") + name;
}

void tst_TrackChunk::damagedFile()
{
    QFETCH(QString, file);
    install(file, chunkFile(0x110, 7));
    auto chunk = goldenChunk();
    QSignalSpy loaded(chunk.get(), &TrackChunk::loadedTrackChunkFromDisk);
    // A failed load emits no signal and leaves the chunk with no samples and a count of 0.
    QVERIFY(!chunk->loadSelfFromDisk());
    QCOMPARE(loaded.count(), 0);
    QVERIFY(!chunk->hasSamplesInMemory());
    QCOMPARE(chunk->getNumberOfSamples(), 0u);
    // The damaged file is left as it was.
    QVERIFY(chunk->saveToDisk());
    QCOMPARE(readFile(chunkFile(0x110, 7)), readFile(golden(file)));
}

void tst_TrackChunk::releaseData()
{
    auto chunk = filledChunk(Scalar);
    // A saved chunk is no longer dirty. releaseData refuses dirty chunks, as
    // unsavedSamplesAreNotReleased shows.
    QVERIFY(chunk->saveToDisk());
    QVERIFY(!chunk->isDirty());

    chunk->lockExternal();
    // While an external lock is held, release is refused and the samples stay in memory.
    QVERIFY(!chunk->releaseData());
    QVERIFY(chunk->hasSamplesInMemory());
    chunk->unlockExternal();
    QVERIFY(chunk->getLastUsed() > 0);
    QVERIFY(chunk->releaseData());
    QVERIFY(!chunk->hasSamplesInMemory());

    // The next lookup reads the file again.
    bool exact = false;
    // The released chunk reads its file again on demand, so the lookup still finds 101 exactly,
    // with value 50.5.
    QCOMPARE(chunk->getScalarSample(101, &exact, nullptr, 0, Track::Left, nullptr), 50.5);
    QVERIFY(exact);
    QVERIFY(chunk->hasSamplesInMemory());
    // A surplus unlock does not go below 0.
    chunk->unlockExternal();
    QCOMPARE(chunk->getUsageCount(), 0u);
}

void tst_TrackChunk::releasedArraysServeOtherChunks()
{
    // The arrays a released chunk leaves are taken by the next chunk that is read or begun:
    // each must hold its own samples only, whatever was in the arrays before.
    auto big = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 1, 0, false, true);
    for (quint32 n = 0; n < 1000; ++n)
        big->AddScalarSample(n * 3, n * 0.25);
    QVERIFY(big->saveToDisk());
    auto small = filledChunk(Scalar);
    QVERIFY(small->saveToDisk());
    // Each round frees both chunks and then reloads one at a time, so each reload may get arrays
    // left by the other chunk, whether larger or smaller. Repeating the round reuses them again in
    // turn.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(big->releaseData());
        QVERIFY(small->releaseData());
        // The upper bound 0xFFFFFFFF covers every possible sample number.
        QCOMPARE(small->getScalarSamplePairs(0, 0xFFFFFFFF),
                 qMakePair(QList<quint32>{ 100, 101, 103 }, QList<double>{ 50.0, 50.5, 51.5 }));
        QVERIFY(small->releaseData());
        const auto pairs = big->getScalarSamplePairs(0, 0xFFFFFFFF);
        QCOMPARE(pairs.first.size(), 1000);
        for (int n = 0; n < 1000; ++n) {
            QCOMPARE(pairs.first.at(n), quint32(n * 3));
            QCOMPARE(pairs.second.at(n), n * 0.25);
        }
    }
    QVERIFY(big->releaseData());
    // A chunk begun fresh after a release must also hold only its own three samples.
    auto fresh = filledChunk(Scalar);
    QCOMPARE(fresh->getNumberOfSamples(), 3u);
    QCOMPARE(fresh->getScalarSamplePairs(0, 0xFFFFFFFF).first, (QList<quint32>{ 100, 101, 103 }));
}

void tst_TrackChunk::multiBlockFileRead_data()
{
    // Stored pairs of a chunk of 40000 samples (numbers 3 n, values n / 4), highest number first,
    // more than one read block; pair `at` (0: the first in the file) is rewritten to `number`
    // and `value` unless at < 0; `evicted`: the file's pages are dropped from memory first, so
    // the read asks for them from the disk.
    QTest::addColumn<int>("at");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("evicted");
    QTest::newRow("as saved") << -1 << 0u << 0.0 << false;
    QTest::newRow("order breaks in the block read last") << 1 << 119999u << -1.0 << false;
    QTest::newRow("a number stored twice, the later pair wins") << 1 << 119997u << -2.0 << false;
    QTest::newRow("order breaks in the block read first") << 39998 << 7u << -3.0 << false;
    QTest::newRow("as saved, from the disk") << -1 << 0u << 0.0 << true;
    QTest::newRow("order breaks in the block read first, from the disk") << 39998 << 7u << -3.0 << true;
}

void tst_TrackChunk::multiBlockFileRead()
{
    QFETCH(int, at);
    QFETCH(quint32, number);
    QFETCH(double, value);
    QFETCH(bool, evicted);
    constexpr quint32 kCount = 40000;
    auto chunk = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 2, 0, false, true);
    for (quint32 n = 0; n < kCount; ++n)
        chunk->AddScalarSample(n * 3, n * 0.25);
    QVERIFY(chunk->saveToDisk());
    QVERIFY(chunk->releaseData());
    QMap<quint32, double> expected;
    for (quint32 n = 0; n < kCount; ++n)
        expected.insert(n * 3, n * 0.25);
    if (at >= 0) {
        QFile file(chunkFile(0x110, 2));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Pairs start 4 bytes after the header and take 12 bytes each: a 4-byte big-endian number
        // followed by an 8-byte big-endian double. For example, at = 1 starts at kHeaderBytes +
        // 16.
        const qint64 pair = TrackChunk::kHeaderBytes + 4 + 12 * qint64(at);
        QVERIFY(file.seek(pair));
        QByteArray bytes(12, Qt::Uninitialized);
        qToBigEndian(number, bytes.data());
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        qToBigEndian(bits, bytes.data() + 4);
        QCOMPARE(file.write(bytes), 12);
        // Pairs are stored highest first, so file pair at holds number (kCount − 1 − at) · 3. For
        // at = 1, that is 119994, which is then replaced by the rewritten pair.
        expected.remove((kCount - 1 - quint32(at)) * 3);
        expected.insert(number, value);
    }

    // A bigger chunk released first leaves its arrays, full of other samples, for the read.
    auto bigger = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 3, 0, false, true);
    for (quint32 n = 0; n < 2 * kCount; ++n)
        bigger->AddScalarSample(n * 2 + 1, -7.0);
    QVERIFY(bigger->saveToDisk());
    QVERIFY(bigger->releaseData());
    if (evicted) {
        QFile file(chunkFile(0x110, 2));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The data is flushed before asking the kernel to drop the file's cached pages. Without
        // the flush, dirty pages would not be dropped and the read would come from memory.
        QCOMPARE(::fdatasync(file.handle()), 0);
        QCOMPARE(::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
    }

    const auto pairs = chunk->getScalarSamplePairs(0, Track::kLastSampleNumber);
    // QMap keys come out ascending, so expected gives the sorted numbers with each number's final
    // value, including the rewritten pair.
    QCOMPARE(pairs.first, expected.keys());
    QCOMPARE(pairs.second, expected.values());
}

void tst_TrackChunk::pairOrderPerPosition_data()
{
    // Stored pairs `first + step n` (values n / 4), highest number first; loads decode them four
    // at a time with a tail of up to three. Pair `at` of the file (0: the first) is rewritten
    // to `number` and -1.0 unless at < 0.
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("step");
    QTest::addColumn<int>("at");
    QTest::addColumn<quint32>("number");
    QTest::newRow("one pair") << 1 << 5u << 1u << -1 << 0u;
    QTest::newRow("three pairs, a tail alone") << 3 << 0u << 2u << -1 << 0u;
    QTest::newRow("seven pairs, first number 0") << 7 << 0u << 1u << -1 << 0u;
    QTest::newRow("numbers across 2^31") << 9 << 0x7ffffffcu << 1u << -1 << 0u;
    QTest::newRow("numbers near the top") << 10 << 0xffffff00u << 16u << -1 << 0u;
    // 14 pairs: the file's pairs 13..2 are three groups, 1 and 0 the tail.
    for (int at : {13, 12, 11, 10, 9, 6, 2, 1, 0}) {
        // For at ≥ 1, the number 10 + 10 · (14 − at) equals the number of file pair at − 1, so the
        // rewritten pair repeats the pair before it and must win. For at = 0, it is 150, above
        // every stored number.
        QTest::addRow("pair %d stored twice, the later wins", at) << 14 << 10u << 10u << at
                                                                   << quint32(10 + 10 * (14 - at));
        QTest::addRow("pair %d below all others", at) << 14 << 10u << 10u << at << 3u;
    }
    // These rows put a number with the top bit set among lower ones, so such a number must still
    // sort above them.
    QTest::newRow("a number above 2^31 among lower ones") << 14 << 10u << 10u << 5 << 0x80000005u;
    QTest::newRow("a lower number among ones above 2^31") << 14 << 0x7ffffff0u << 4u << 8 << 0x7fffffe0u;
}

void tst_TrackChunk::pairOrderPerPosition()
{
    QFETCH(int, count);
    QFETCH(quint32, first);
    QFETCH(quint32, step);
    QFETCH(int, at);
    QFETCH(quint32, number);
    // The sixth constructor argument is given the same value first in this test as the lowest
    // stored number.
    auto chunk = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 4, first, false, true);
    QMap<quint32, double> expected;
    for (int n = 0; n < count; ++n) {
        // For the "numbers near the top" row, the highest is 0xffffff00 + 16 · 9 = 0xffffff90, so
        // no number wraps past 2^32.
        chunk->AddScalarSample(first + step * quint32(n), n * 0.25);
        expected.insert(first + step * quint32(n), n * 0.25);
    }
    QVERIFY(chunk->saveToDisk());
    QVERIFY(chunk->releaseData());
    if (at >= 0) {
        QFile file(chunkFile(0x110, 4));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(TrackChunk::kHeaderBytes + 4 + 12 * qint64(at)));
        QByteArray bytes(12, Qt::Uninitialized);
        qToBigEndian(number, bytes.data());
        const double value = -1.0;
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        qToBigEndian(bits, bytes.data() + 4);
        QCOMPARE(file.write(bytes), 12);
        // The original number at file position at is first + step · (count − 1 − at). For example,
        // count 14 and at 13 gives first, the lowest number.
        expected.remove(first + step * quint32(count - 1 - at));
        expected.insert(number, value);
    }
    const auto pairs = chunk->getScalarSamplePairs(0, Track::kLastSampleNumber);
    QCOMPARE(pairs.first, expected.keys());
    QCOMPARE(pairs.second, expected.values());
}

void tst_TrackChunk::releasedChunkIsNotWrittenOver()
{
    auto chunk = filledChunk(Scalar);
    QVERIFY(chunk->saveToDisk());
    const QByteArray stored = readFile(chunkFile(0x110, 0));
    QVERIFY(chunk->releaseData());
    // After release, saveToDisk still reports success. The explicit immediate save warns and
    // returns false, and the file keeps its earlier bytes.
    QVERIFY(chunk->saveToDisk());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not written: its samples are not in memory"));
    QVERIFY(!chunk->saveToDiskImmediate());
    QCOMPARE(readFile(chunkFile(0x110, 0)), stored);
}

void tst_TrackChunk::unsavedSamplesAreNotReleased()
{
    auto chunk = filledChunk(Scalar);
    QVERIFY(chunk->isDirty());
    // The samples were never saved, so release is refused and all three samples stay available.
    QVERIFY(!chunk->releaseData());
    QCOMPARE(chunk->getScalarSamplePairs(0, 1000).first.size(), 3);
}

void tst_TrackChunk::removeLoadsReleasedSamplesFirst()
{
    auto chunk = filledChunk(Scalar);
    QVERIFY(chunk->saveToDisk());
    QVERIFY(chunk->releaseData());
    // Removing from a released chunk reads its samples back first. A number that is not stored
    // (102) returns false and changes nothing.
    QVERIFY(chunk->removeSample(101));
    QVERIFY(!chunk->removeSample(102));
    QCOMPARE(chunk->getNumberOfSamples(), 2u);
    QVERIFY(chunk->saveToDisk());
    // The final false leaves the new chunk unloaded. The pair lookup below reads the file saved
    // after the removal.
    auto reread = std::make_unique<TrackChunk>(nullptr, kMeasurement, kDevice, 0x110, Scalar, 0, 100,
                                               false, false);
    QCOMPARE(reread->getScalarSamplePairs(0, 1000).first, (QList<quint32>{100, 103}));

    // Removing the first sample moves the first sample number.
    QVERIFY(reread->removeFirstSample());
    // After 100 is removed, the lowest remaining number, 103, becomes the chunk's minimum sample.
    QCOMPARE(reread->getMinSample(), 103u);
}

void tst_TrackChunk::names()
{
    TrackChunk chunk(nullptr, 0x5e, 0xabc, 0x110, Scalar, 7, 0, true, false);
    // Measurement, device and track id appear in lowercase hex (0x5e → "5e", 0xabc → "abc", 0x110
    // → "110"), followed by the chunk number, all joined by underscores.
    QCOMPARE(chunk.generateFileName(), QStringLiteral("5e_abc_110_7"));
    QCOMPARE(chunk.fileEnding(), QStringLiteral("tstc"));
    QCOMPARE(chunk.entityName(), QStringLiteral("TrackChunk"));
    QCOMPARE(chunk.getAbsoluteFileName(), chunkFile(0x110, 7));
    // The file sits under Data, in one directory level per hex id.
    QVERIFY(chunk.getAbsoluteFileName().endsWith("/Data/5e/abc/110/5e_abc_110_7.tstc"));
}

QTEST_MAIN(tst_TrackChunk)
#include "tst_trackchunk.moc"
