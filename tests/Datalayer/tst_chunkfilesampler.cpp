/*
 * Checks ChunkFileSampler::read, which takes single samples by position from a saved scalar chunk
 * file. initTestCase saves one chunk of ten samples and keeps its bytes in stored. Each data row
 * copies those bytes, damages them as its fault names, writes them to sample.tstc and reads the
 * wanted positions back. A read either fills both outputs with one number and one value per
 * position, or returns false and leaves both empty.
 */
#include "Datalayer/ChunkFileSampler.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "TrackTesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

using namespace TrackTesting;

namespace {

// Records begin four bytes after the header. Those four bytes hold the record count that the "map
// count" row overwrites.
constexpr int kPairsAt = int(TrackChunk::kHeaderBytes) + 4;

// Position p of the chunk's records lies at kPairsAt + (count - 1 - p) * 12.
int recordAt(int count, int position)
{
    // Records are stored last position first: with 10 records, position 9 starts at kPairsAt and
    // position 0 at kPairsAt + 108.
    return kPairsAt + 12 * (count - 1 - position);
}

} // namespace

// Single samples read by position from a saved chunk file, and every way a file can fail to
// match: the sampler must then store nothing and say so, so the caller loads the chunk instead.
class tst_ChunkFileSampler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void read_data();
    void read();

private:
    QTemporaryDir tmp;
    std::unique_ptr<Measurement> measurement;
    QByteArray stored;
};

void tst_ChunkFileSampler::initTestCase()
{
    QVERIFY(tmp.isValid());
    beginSession(tmp.path(), QStringLiteral("session"));
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    auto* track = new SmallChunkTrack(Track::MPU9250_ACC_X_RAW, 1000);
    measurement->getTrackList(kDevice)->AddTrack(track, false);
    // Sample numbers run from 100 to 109 with values n * 0.5, so position p reads back as number
    // 100 + p and value (100 + p) * 0.5.
    for (quint32 n = 100; n < 110; ++n)
        track->addScalarSample(n, n * 0.5);
    QVERIFY(track->saveToDisk());
    stored = readFile(chunkFile(Track::MPU9250_ACC_X_RAW, 0));
    // Ten 12-byte records follow kPairsAt, and three more 4-byte fields come after them.
    QCOMPARE(stored.size(), kPairsAt + 10 * 12 + 4 + 4 + 4);
}

void tst_ChunkFileSampler::cleanupTestCase()
{
    measurement->unloadAllData();
    measurement.reset();
}

void tst_ChunkFileSampler::read_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qint64>>("positions");
    QTest::addColumn<bool>("matches");

    const QList<qint64> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("every record of an intact file") << "" << 10 << all << true;
    QTest::newRow("single positions and a block") << "" << 10 << QList<qint64>{0, 4, 5, 6, 9} << true;
    QTest::newRow("no positions") << "" << 10 << QList<qint64>{} << true;
    QTest::newRow("no file") << "missing" << 10 << all << false;
    QTest::newRow("cut short by one byte") << "cut records" << 10 << all << false;
    QTest::newRow("header only") << "header only" << 10 << all << false;
    // The file holds 10 records, but the caller expects 9.
    QTest::newRow("a count other than the caller's") << "" << 9 << all << false;
    QTest::newRow("a vector chunk") << "vector kind" << 10 << all << false;
    QTest::newRow("the map's count differs from the header's") << "map count" << 10 << all << false;
    QTest::newRow("records in ascending order") << "ascending" << 10 << QList<qint64>{4} << false;
    QTest::newRow("a number beyond the last sample") << "number too high" << 10 << all << false;
    QTest::newRow("two records swapped") << "swapped" << 10 << QList<qint64>{3, 4} << false;
    // Position 10 is one past the last of ten records.
    QTest::newRow("a position past the end") << "" << 10 << QList<qint64>{2, 10} << false;
    QTest::newRow("positions not ascending") << "" << 10 << QList<qint64>{5, 3} << false;
    QTest::newRow("a negative position") << "" << 10 << QList<qint64>{-1, 2} << false;
}

void tst_ChunkFileSampler::read()
{
    QFETCH(QString, fault);
    QFETCH(int, count);
    QFETCH(QList<qint64>, positions);
    QFETCH(bool, matches);

    QByteArray bytes = stored;
    auto putNumber = [&bytes](int at, quint32 n) { qToBigEndian(n, bytes.data() + at); };
    // "cut records" keeps kPairsAt + 119 bytes, one short of the records' end. "header only" keeps
    // just the header, and "vector kind" sets the header's last byte to the vector kind. "map
    // count" writes 9 over the record count, and "number too high" sets position 5's number to
    // 200, past the last sample 109.
    if (fault == QLatin1String("cut records"))
        bytes.chop(bytes.size() - (kPairsAt + 10 * 12 - 1));
    else if (fault == QLatin1String("header only"))
        bytes.truncate(int(TrackChunk::kHeaderBytes));
    else if (fault == QLatin1String("vector kind"))
        bytes[int(TrackChunk::kHeaderBytes) - 1] = char(Vector);
    else if (fault == QLatin1String("map count"))
        putNumber(int(TrackChunk::kHeaderBytes), 9);
    else if (fault == QLatin1String("ascending")) {
        QByteArray records;
        for (int p = 0; p < 10; ++p)
            records += stored.mid(recordAt(10, p), 12);
        // The records are rewritten in ascending position order, the reverse of how they are
        // stored.
        bytes.replace(kPairsAt, records.size(), records);
    } else if (fault == QLatin1String("number too high"))
        putNumber(recordAt(10, 5), 200);
    else if (fault == QLatin1String("swapped")) {
        // Positions 3 and 4 exchange records, so the stored order breaks in one place only.
        bytes.replace(recordAt(10, 3), 12, stored.mid(recordAt(10, 4), 12));
        bytes.replace(recordAt(10, 4), 12, stored.mid(recordAt(10, 3), 12));
    }
    const QString path = tmp.filePath(QStringLiteral("sample.tstc"));
    // Removing the file first makes the "missing" row truly without a file, whatever an earlier
    // row wrote.
    QFile::remove(path);
    if (fault != QLatin1String("missing")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    // Both outputs start with one element, so a failed read must clear them and a successful read
    // must replace them, not append to them.
    std::vector<quint32> numbers{1};
    std::vector<double> values{1.0};
    const std::vector<qint64> wanted(positions.cbegin(), positions.cend());
    QCOMPARE(ChunkFileSampler::read(path, quint32(count), wanted, &numbers, &values), matches);
    if (!matches) {
        QVERIFY(numbers.empty());
        QVERIFY(values.empty());
        return;
    }
    QCOMPARE(numbers.size(), wanted.size());
    QCOMPARE(values.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        QCOMPARE(numbers[i], quint32(100 + wanted[i]));
        QCOMPARE(values[i], (100 + wanted[i]) * 0.5);
    }
}

QTEST_GUILESS_MAIN(tst_ChunkFileSampler)
#include "tst_chunkfilesampler.moc"
