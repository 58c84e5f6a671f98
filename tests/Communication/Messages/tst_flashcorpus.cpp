// Hostile inputs replayed through the flash-structure and live-stream parsers: the checked-in
// corpus (made by flashcorpus/generate_flashcorpus.py) with the outcome each input must reach,
// then prefixes and byte mutations of every input. Each input must end, stay within its bytes
// (run it in a sanitizer build to check that) and store a sample only in the track and under
// the number it belongs to.

#include "Communication/Messages/LiveStreamParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Communication/Messages/UploadEventLog.h"
#include "Communication/Messages/UploadMAT.h"
#include "CorpusTable.h"
#include "Datalayer/Track.h"
#include "MessageCapture.h"
#include "TrackSamples.h"
#include "TrackTesting.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Directory of the corpus, ending in a slash so that file names append directly; it holds
// corpus.tsv and one .bin file per table row.
const QString kCorpus = QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Communication/Messages/flashcorpus/");
// Serial and measurement numbers given to every parser; feed hands the same pair to
// deviceTracksChanged, so records addressed elsewhere have no tracks.
constexpr quint64 kSerial = 0xabc;
constexpr quint64 kLive = 0x1ee;
// The revision the firmware lookup returns: "records" and every other fed parser get kNewFirmware,
// and only "records-old" gets kOldFirmware.
const quint64 kNewFirmware = Q_UINT64_C(190101120000);
const quint64 kOldFirmware = Q_UINT64_C(170101000000);

// One row of corpus.tsv: the .bin name, the parser kind that Harness::run dispatches on, and the
// expected result string, or "*" when any result is accepted.
struct Entry
{
    QString file;
    QString parser;
    QString outcome;
};

// Rereads the table on every call; a short row gets empty strings from value() rather than
// failing.
QList<Entry> corpus()
{
    QList<Entry> entries;
    for (const QStringList& f : readCorpusTable(kCorpus + "corpus.tsv"))
        entries.append({f.value(0), f.value(1), f.value(2)});
    return entries;
}

QByteArray readFile(const QString& name)
{
    QFile f(kCorpus + name);
    // A missing or unreadable file gives an empty array, which replay rejects unless the name
    // contains "empty".
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The raw sample the generator writes for a track index and number.
QString expectedValue(int index, quint64 n)
{
    // Worked values for n = 2: index 0 gives (14 + 100) % 30000 = "114", index 1 gives 7 % 100 =
    // "7", index 2 gives "2/4/10". Any other index gives an empty string.
    switch (index) {
    case 0: return QString::number((n * 7 + 100) % 30000);
    case 1: return QString::number((n * 3 + 1) % 100);
    case 2: return QStringLiteral("%1/%2/%3").arg(n % 1000).arg((n * 2) % 1000).arg((n * 5) % 1000);
    default: return QString();
    }
}

// The four record tracks of the corpus and every parser kind over them.
class Harness
{
public:
    Harness()
    {
        // The order fixes the index that the lookup in feed maps to each track; index 3 is the one
        // that misplaced treats as undecodable.
        tracks = TrackSamples::makeTracks({{Track::MS5637_TEMP, 2},
                                           {Track::GPIO_FRQ_CH0, 1},
                                           {Track::MPU9250_ACC_XYZ_RAW, 6},
                                           {Track::MS5637_PRESS, 3}});
    }
    // The harness owns the tracks and deletes them only here, so samples stay in them across every
    // run call made on one harness.
    ~Harness() { qDeleteAll(tracks); }

    void feed(ParseDataStream& parser, quint64 serial, quint64 measurement, quint64 firmware)
    {
        // The lookup ignores the serial it is asked about and always answers with the chosen
        // revision.
        parser.setFirmwareRevisionLookup([firmware](quint64) { return firmware; });
        const QVector<Track*> list = tracks;
        // The lambda captures a copy of the pointer list; an index past the fourth track gives
        // nullptr, so a record that names an unknown track has nowhere to be stored.
        parser.deviceTracksChanged(serial, measurement, [list](quint8 i) {
            return i < list.size() ? list.at(i) : nullptr;
        });
    }

    QString stored() const { return TrackSamples::describeAll(tracks); }

    // The first stored sample that is not the one of its track and number; empty when none.
    QString misplaced() const
    {
        for (int i = 0; i < tracks.size(); ++i) {
            const QString samples = TrackSamples::describe(tracks.at(i));
            if (i == 3 && !samples.isEmpty())
                return QStringLiteral("the undecodable track stored %1").arg(samples);
            // Each stored sample reads "number=value"; its value must equal expectedValue for this
            // track index and that number.
            for (const QString& s : samples.split(' ', Qt::SkipEmptyParts)) {
                const int eq = s.indexOf('=');
                if (s.mid(eq + 1) != expectedValue(i, s.left(eq).toULongLong()))
                    return QStringLiteral("track %1 holds %2").arg(i).arg(s);
            }
        }
        return QString();
    }

    // Builds a fresh parser for each call but feeds it the harness's shared tracks, then turns the
    // parser's result into the string that replay compares with the table.
    QString run(const QString& parser, const QByteArray& data)
    {
        if (parser == "mat") {
            UploadMAT mat(kSerial);
            mat.ParseMAT(data, 0, data.size());
            QStringList out;
            const MeasurementAddressMap found = mat.getMeasurementsOnDevice();
            for (auto it = found.cbegin(); it != found.cend(); ++it)
                out << QStringLiteral("%1:%2-%3").arg(it.key(), 0, 16).arg(it->first, 0, 16).arg(it->second, 0, 16);
            return out.join(' ');
        }
        if (parser == "header") {
            ParseHeader header(kSerial);
            QSignalSpy tracksFound(&header, &ParseHeader::DeviceTrackFound);
            QSignalSpy sets(&header, &ParseHeader::deviceTracksComplete);
            header.FindAndParseStaticHeaders(data);
            return QStringLiteral("sets=%1 tracks=%2").arg(sets.count()).arg(tracksFound.count());
        }
        if (parser == "records" || parser == "records-old") {
            ParseDataStream records(kSerial, kLive);
            feed(records, kSerial, kLive, parser == "records" ? kNewFirmware : kOldFirmware);
            records.ParsePacket(data, 0, quint64(data.size()));
            return stored();
        }
        if (parser == "eventlog") {
            UploadEventLog log(kSerial);
            // Without counting, the parse runs with no message capture and no change to the
            // logging rules.
            if (!countEvents) {
                log.ParseEventLog(data, 0, data.size());
                return QString();
            }
            MessageCapture capture;
            // Only default-category debug output is enabled during the parse, so the capture sees
            // the "EventLog Entry found." lines; debug output is switched off again right after.
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.debug=true"));
            log.ParseEventLog(data, 0, data.size());
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
            return QStringLiteral("entries=%1").arg(capture.countContaining(QStringLiteral("EventLog Entry found.")));
        }
        if (parser == "live") {
            ParseLiveStream live(kSerial, kLive);
            feed(live, kSerial, kLive, kNewFirmware);
            live.tryToParseStream(data);
            return QStringLiteral("parsed=%1 errors=%2; ").arg(live.packetsParsedInLastPass())
                       .arg(live.packetErrorsInLastPass()) + stored();
        }
        if (parser == "liveheader") {
            LiveStreamParseHeader header(kSerial, kLive);
            return header.tryToParseStream(data) ? QStringLiteral("found=true") : QStringLiteral("found=false");
        }
        if (parser == "datapage") {
            // Static, so each call gets a new device number for the whole process; the first call
            // uses 0x00F0000000000001.
            static quint64 serial = Q_UINT64_C(0x00F0000000000000);
            const quint64 device = ++serial; // numbered from 0
            // Start and stop are the same address, so only one page is requested.
            UploadDataPages pages(device, kLive, FlashAddress(0, 3, 1), FlashAddress(0, 3, 1));
            feed(pages, device, kLive, kNewFirmware);
            // Compose runs before tryToParse, so the reply is parsed against a request that has
            // been built.
            pages.Compose();
            pages.tryToParse(data);
            // done is checked before failed; when neither is set the result is "pending".
            const QString outcome = pages.done() ? QStringLiteral("done") : pages.failed() ? QStringLiteral("failed")
                                                                                     : QStringLiteral("pending");
            return outcome + QStringLiteral("; ") + stored();
        }
        // A parser kind in the table that is not handled here can never match its outcome, so the
        // row fails.
        return QStringLiteral("unknown parser ") + parser;
    }

    QVector<Track*> tracks;
    bool countEvents = true;
};

// Prefixes, and byte changes, removals and insertions: all of them for small inputs, a fixed
// random selection for large ones.
QList<QByteArray> mutationsOf(const QByteArray& bytes)
{
    QList<QByteArray> inputs;
    // Every prefix up to 2100 bytes; beyond that about 700, e.g. 7000 bytes give a step of 10. The
    // full input itself is never one of the prefixes, but the empty one is.
    const int prefixStep = bytes.size() <= 2100 ? 1 : bytes.size() / 700;
    for (int n = 0; n < bytes.size(); n += prefixStep)
        inputs << bytes.left(n);
    QList<int> positions;
    if (bytes.size() <= 512) {
        for (int i = 0; i < bytes.size(); ++i)
            positions << i;
    } else {
        // Seeded with the input size, so the same file gets the same 300 positions on every run;
        // positions may repeat.
        QRandomGenerator rng(quint32(bytes.size()));
        for (int k = 0; k < 300; ++k)
            positions << int(rng.bounded(bytes.size()));
    }
    for (int i : qAsConst(positions)) {
        // Seven inputs per position: four fixed bytes, the low bit flipped, the byte removed and
        // 0x55 inserted. A 100-byte input thus gives 100 prefixes plus 700 mutations.
        for (char replacement : {char(0x00), char(0xFF), char(0xAA), char(0xDD)}) {
            QByteArray mutated = bytes;
            mutated[i] = replacement;
            inputs << mutated;
        }
        QByteArray flipped = bytes;
        flipped[i] = char(flipped.at(i) ^ 0x01);
        inputs << flipped << QByteArray(bytes).remove(i, 1) << QByteArray(bytes).insert(i, '\x55');
    }
    return inputs;
}
} // namespace

class tst_FlashCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void replay_data();
    void replay();
    void mutations_data();
    void mutations();

private:
    // Session directory for TrackTesting, kept for the whole test case.
    QTemporaryDir tmp;
};

void tst_FlashCorpus::initTestCase()
{
    QVERIFY(tmp.isValid());
    const QList<Entry> entries = corpus();
    // The corpus must have at least 50 rows and as many .bin files as rows; only the counts are
    // compared, not the names.
    QVERIFY2(entries.size() >= 50, "corpus.tsv is missing or short");
    const QStringList files = QDir(kCorpus).entryList({"*.bin"}, QDir::Files);
    QCOMPARE(files.size(), entries.size());
}

void tst_FlashCorpus::init()
{
    // Each test function records into its own session, named after the function.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    // All debug, warning and critical output is silenced so that hostile inputs do not flood the
    // log.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false\n*.critical=false"));
}

void tst_FlashCorpus::replay_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("parser");
    QTest::addColumn<QString>("outcome");
    for (const Entry& e : corpus())
        QTest::newRow(qPrintable(e.file)) << e.file << e.parser << e.outcome;
}

void tst_FlashCorpus::replay()
{
    QFETCH(QString, file);
    QFETCH(QString, parser);
    QFETCH(QString, outcome);

    const QByteArray bytes = readFile(file);
    QVERIFY(!bytes.isEmpty() || file.contains("empty"));
    Harness harness;
    const QString got = harness.run(parser, bytes);
    // "*" leaves the result unchecked; the input must still end and, for most parsers, place its
    // samples correctly.
    if (outcome != "*")
        QCOMPARE(got, outcome);
    // Samples from "records-old" and "live" are not checked against expectedValue.
    if (parser != "records-old" && parser != "live")
        QCOMPARE(harness.misplaced(), QString());
}

void tst_FlashCorpus::mutations_data()
{
    QTest::addColumn<QString>("parser");
    QTest::addColumn<QByteArray>("bytes");
    for (const Entry& e : corpus())
        QTest::newRow(qPrintable(e.file)) << e.parser << readFile(e.file);
}

void tst_FlashCorpus::mutations()
{
    QFETCH(QString, parser);
    QFETCH(QByteArray, bytes);

    Harness harness;
    // Counting is off so that no capture is set up and no logging rules change for each of the
    // many inputs.
    harness.countEvents = false;
    // Every mutation runs through the same harness, so the misplacement check below covers the
    // samples of all of them together.
    for (const QByteArray& input : mutationsOf(bytes))
        harness.run(parser, input);
    // Without record CRCs a changed byte changes a value; with them nothing may land wrong.
    if (parser == "records" || parser == "datapage")
        QCOMPARE(harness.misplaced(), QString());
}

QTEST_GUILESS_MAIN(tst_FlashCorpus)
#include "tst_flashcorpus.moc"
