// Hostile reply frames replayed through the frame parser: the checked-in corpus (made by
// corpus/generate_corpus.py) with the outcome each input must reach, then every prefix and
// byte mutation of the small inputs offered to every kind of query. Each input must settle
// the message at most one way and never read outside its bytes (run it in a sanitizer build
// to check the latter).

#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetSerial.h"
#include "Communication/Messages/GetState.h"
#include "CorpusTable.h"
#include "ProbeMessage.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QtTest>

#include <memory>

namespace {
// CORVEN_TEST_SOURCE_DIR is a build-time macro; the trailing slash lets file names be appended
// directly.
const QString kCorpus = QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Communication/Messages/corpus/");

// The query kinds composedQuery accepts; mutations runs every input against each one.
const QStringList kQueries = {"GetState", "GetSerial", "GetFirmware", "GetFeatures",
                              "Setter",   "PageRead",  "AnyLength"};

// The static counter is shared by all queries in the process, so each call returns a larger serial
// than the last.
quint64 freshSerial()
{
    static quint64 next = Q_UINT64_C(0x00A0000000000000);
    return ++next;
}

// A query of the given kind, composed once, so that it waits for an answer numbered 0;
// `value` receives the decoded value as the corpus writes it.
std::unique_ptr<Message> composedQuery(const QString& kind, QString* value)
{
    // GetState, GetFirmware and GetFeatures report through a signal that the lambda turns into the
    // corpus text form (decimal int, plain text, hex). GetSerial connects nothing, so replay reads
    // its serial from the message itself.
    std::unique_ptr<Message> m;
    if (kind == "GetState") {
        auto* q = new GetState(freshSerial());
        QObject::connect(q, &GetState::gotDeviceState, q, [value](quint64, CorventeDevice::DeviceState s) {
            *value = QString::number(int(s));
        });
        m.reset(q);
    } else if (kind == "GetSerial") {
        m.reset(new GetSerial(QStringLiteral("link")));
    } else if (kind == "GetFirmware") {
        auto* q = new GetFirmware(freshSerial());
        QObject::connect(q, &GetFirmware::gotFirmwareRevision, q,
                         [value](quint64, const QString& text) { *value = text; });
        m.reset(q);
    } else if (kind == "GetFeatures") {
        auto* q = new GetFeatures(freshSerial());
        QObject::connect(q, &GetFeatures::gotDeviceFeatures, q,
                         [value](quint64, quint64 word) { *value = QString::number(word, 16); });
        m.reset(q);
    } else {
        // The three ProbeMessage setups differ only in constructor arguments; all of them report
        // the same way, through messageDone.
        auto* probe = kind == "Setter"     ? new ProbeMessage(freshSerial())
                      : kind == "PageRead" ? new ProbeMessage(freshSerial(), "<GetFlashPage>",
                                                              "<SndFlashPage>", 2048)
                                           : new ProbeMessage(freshSerial(), "<Probe>", "<Push>", -1);
        // answers.value(0) returns an empty array when no answer is stored, so value becomes "0"
        // in that case.
        QObject::connect(probe, &Message::messageDone, probe, [probe, value](quint64) {
            *value = QString::number(probe->answers.value(0).size());
        });
        m.reset(probe);
    }
    // Composed before any parse, so the message is waiting for its reply when input arrives.
    m->Compose();
    return m;
}

QString outcomeOf(const Message& m)
{
    // done is checked first, so a message that is both done and failed reads "done"; mutations
    // checks that case separately.
    return m.done() ? QStringLiteral("done") : m.failed() ? QStringLiteral("failed")
                                                          : QStringLiteral("pending");
}

struct Entry
{
    QString file;
    QString query;
    QString outcome;
    QString value;
};

QList<Entry> corpus()
{
    QList<Entry> entries;
    // Columns are file, query, outcome and value; value() gives empty strings for missing columns
    // in short rows.
    for (const QStringList& f : readCorpusTable(kCorpus + "corpus.tsv"))
        entries.append({f.value(0), f.value(1), f.value(2), f.value(3)});
    return entries;
}

QByteArray readFile(const QString& name)
{
    QFile f(kCorpus + name);
    // A file that cannot be opened becomes an empty array, which gives mutations no inputs to try.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class tst_MessageCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replay_data();
    void replay();
    void mutations_data();
    void mutations();
};

void tst_MessageCorpus::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QList<Entry> entries = corpus();
    // Fewer than forty rows fails the whole run before any replay starts.
    QVERIFY2(entries.size() >= 40, "corpus.tsv is missing or short");
    // Every input file is listed, so none is forgotten.
    const QStringList files = QDir(kCorpus).entryList({"*.bin"}, QDir::Files);
    // Only the counts are compared, not the file names themselves.
    QCOMPARE(files.size(), entries.size());
}

void tst_MessageCorpus::replay_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("value");
    for (const Entry& e : corpus())
        QTest::newRow(qPrintable(e.file)) << e.file << e.query << e.outcome << e.value;
}

void tst_MessageCorpus::replay()
{
    QFETCH(QString, file);
    QFETCH(QString, query);
    QFETCH(QString, outcome);
    QFETCH(QString, value);

    QFile f(kCorpus + file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
    const QByteArray bytes = f.readAll();

    QString decoded;
    std::unique_ptr<Message> m = composedQuery(query, &decoded);
    QSignalSpy done(m.get(), &Message::messageDone);
    QSignalSpy failed(m.get(), &Message::messageFailed);
    // tryToParse must return true only for inputs whose outcome is "done".
    QCOMPARE(m->tryToParse(bytes), outcome == "done");
    QCOMPARE(outcomeOf(*m), outcome);
    // A settled message emits exactly one of the two signals; a pending one emits neither.
    QCOMPARE(done.count() + failed.count(), outcome == "pending" ? 0 : 1);
    if (outcome == "done")
        QCOMPARE(query == "GetSerial" ? QString::number(m->getDeviceSerial(), 16) : decoded, value);
}

void tst_MessageCorpus::mutations_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const Entry& e : corpus()) {
        const QByteArray bytes = readFile(e.file);
        // Larger files are skipped because the number of inputs grows with the square of the
        // length.
        if (bytes.size() <= 4096)
            QTest::newRow(qPrintable(e.file)) << bytes;
    }
}

void tst_MessageCorpus::mutations()
{
    QFETCH(QByteArray, bytes);

    QList<QByteArray> inputs;
    // Every proper prefix, of length 0 up to size - 1.
    for (int n = 0; n < bytes.size(); ++n)
        inputs << bytes.left(n);
    // For files of at most 512 bytes, each position also gets four single-byte replacements, one
    // deletion and one inserted newline: six more inputs per byte.
    if (bytes.size() <= 512) {
        for (int i = 0; i < bytes.size(); ++i) {
            for (char replacement : {char(0x00), char(0xFF), '<', '\r'}) {
                QByteArray mutated = bytes;
                mutated[i] = replacement;
                inputs << mutated;
            }
            inputs << QByteArray(bytes).remove(i, 1) << QByteArray(bytes).insert(i, '\n');
        }
    }

    for (const QString& kind : kQueries) {
        for (const QByteArray& input : qAsConst(inputs)) {
            QString decoded;
            // A fresh message for each input, so no state carries over from one parse to the next.
            std::unique_ptr<Message> m = composedQuery(kind, &decoded);
            QSignalSpy done(m.get(), &Message::messageDone);
            QSignalSpy failed(m.get(), &Message::messageFailed);
            const bool result = m->tryToParse(input);
            // Fails on a return value that disagrees with done(), on a message both done and
            // failed, or on more than one signal in total.
            if (result != m->done() || (m->done() && m->failed()) || done.count() > 1
                || failed.count() > 1 || done.count() + failed.count() > 1)
                QFAIL(qPrintable(QStringLiteral("%1 settled inconsistently on %2")
                                     .arg(kind, QString::fromLatin1(input.toHex()))));
        }
    }
}

QTEST_GUILESS_MAIN(tst_MessageCorpus)
#include "tst_messagecorpus.moc"
