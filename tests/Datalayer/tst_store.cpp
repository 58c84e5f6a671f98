#include "Datalayer/Store.h"
#include "TestSupport.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QtTest>

namespace {
QString logFile(const QString& prefix, const QString& stem)
{
    return Store::commLogFolder() + prefix + QLatin1Char(' ') + stem + QStringLiteral(".dat");
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void append(QDataStream* stream, const QByteArray& bytes)
{
    QVERIFY(stream);
    stream->writeRawData(bytes.constData(), bytes.size());
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
} // namespace

// The communication-log files: names, emptying at the first opening of a run, appending when a
// link comes back, closing when it is gone; the debug text stream and its file.
class tst_Store : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
    }

    void cleanup()
    {
        Store::drop();
        QDir(Store::commLogFolder()).removeRecursively();
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("stem");
        QTest::newRow("WiFi link loses its dots, keeps the underscore")
            << "192.168.1.20_50123" << "192168120_50123";
        QTest::newRow("USB port path loses its slashes") << "/dev/ttyUSB0" << "devttyUSB0";
        QTest::newRow("Bluetooth address stays") << "c0ffee12ab" << "c0ffee12ab";
        QTest::newRow("blank becomes underscore") << "my port" << "my_port";
    }

    void fileNames()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, stem);
        Store* store = Store::instance();
        QCOMPARE(store->fileStem(identifier), stem);
        append(store->commLog(identifier), "a");
        append(store->commLogIn(identifier), "b");
        append(store->commLogOut(identifier), "c");
        // Unbuffered: the bytes are in the files before anything is closed.
        QCOMPARE(contents(logFile(QStringLiteral("CommLog"), stem)), QByteArray("a"));
        QCOMPARE(contents(logFile(QStringLiteral("CommLogIn"), stem)), QByteArray("b"));
        QCOMPARE(contents(logFile(QStringLiteral("CommLogOut"), stem)), QByteArray("c"));
    }

    void collidingNamesGetASuffix()
    {
        Store* store = Store::instance();
        QCOMPARE(store->fileStem(QStringLiteral("a b")), QStringLiteral("a_b"));
        QCOMPARE(store->fileStem(QStringLiteral("a_b")), QStringLiteral("a_b-2"));
        QCOMPARE(store->fileStem(QStringLiteral("a_b-2")), QStringLiteral("a_b-2-2"));
        append(store->commLog(QStringLiteral("a b")), "first");
        append(store->commLog(QStringLiteral("a_b")), "second");
        QCOMPARE(contents(logFile(QStringLiteral("CommLog"), QStringLiteral("a_b"))), QByteArray("first"));
        QCOMPARE(contents(logFile(QStringLiteral("CommLog"), QStringLiteral("a_b-2"))), QByteArray("second"));
        // The names stay with their links for the run, whatever order they come back in.
        store->closeCommLogs(QStringLiteral("a b"));
        store->closeCommLogs(QStringLiteral("a_b"));
        append(store->commLog(QStringLiteral("a_b")), "+");
        QCOMPARE(contents(logFile(QStringLiteral("CommLog"), QStringLiteral("a_b-2"))), QByteArray("second+"));
    }

    void firstOpeningOfARunEmptiesTheFile()
    {
        QVERIFY(QDir().mkpath(Store::commLogFolder()));
        const QString path = logFile(QStringLiteral("CommLogIn"), QStringLiteral("ttyUSB0"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("from the last run");
        old.close();

        append(Store::instance()->commLogIn(QStringLiteral("ttyUSB0")), "new");
        QCOMPARE(contents(path), QByteArray("new"));

        // The next run starts the file empty again.
        Store::drop();
        append(Store::instance()->commLogIn(QStringLiteral("ttyUSB0")), "next");
        QCOMPARE(contents(path), QByteArray("next"));
    }

    void returningLinkWritesOnAndGoneLinkIsClosed()
    {
        Store* store = Store::instance();
        const QString id = QStringLiteral("ttyUSB1");
        const int before = openDescriptors();
        for (int plug = 0; plug < 3; ++plug) {
            append(store->commLog(id), "in||||");
            append(store->commLogIn(id), "in||||");
            append(store->commLogOut(id), "out||||");
            QCOMPARE(openDescriptors(), before + 3);
            store->closeCommLogs(id);
            QCOMPARE(openDescriptors(), before);
        }
        QCOMPARE(contents(logFile(QStringLiteral("CommLog"), id)), QByteArray("in||||").repeated(3));
        QCOMPARE(contents(logFile(QStringLiteral("CommLogOut"), id)), QByteArray("out||||").repeated(3));
    }

    void unopenableFileIsRetriedAtTheNextRequest()
    {
        // A folder in the place of the file keeps it from being opened.
        const QString path = logFile(QStringLiteral("CommLog"), QStringLiteral("ttyUSB2"));
        QVERIFY(QDir().mkpath(path));
        Store* store = Store::instance();
        QTest::ignoreMessage(QtDebugMsg, "Could not open comm log file, abort");
        QVERIFY(!store->commLog(QStringLiteral("ttyUSB2")));
        QVERIFY(QDir(path).removeRecursively());
        append(store->commLog(QStringLiteral("ttyUSB2")), "later");
        QCOMPARE(contents(path), QByteArray("later"));
    }

    void debugStreamIsBackedByItsFile()
    {
        const QString path = Store::debugFileName();
        QVERIFY(QDir().mkpath(Store::commLogFolder()));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("from the last run");
        old.close();

        const int before = openDescriptors();
        Store* store = Store::instance();
        QCOMPARE(contents(path), QByteArray("from the last run")); // nothing opened yet
        // Four megabytes in 4 kB notes: each call hands the earlier notes to the file, so the
        // stream never keeps them.
        const QByteArray note(4096, 'n');
        for (int i = 0; i < 1024; ++i)
            store->debug() << note;
        store->debug();
        QCOMPARE(QFileInfo(path).size(), qint64(note.size()) * 1024);
        QCOMPARE(store->debug().status(), QTextStream::Ok);

        // What is written after the last call reaches the file when the store goes; the file is
        // closed then.
        store->debug() << "tail";
        Store::drop();
        QCOMPARE(openDescriptors(), before);
        QVERIFY(contents(path).endsWith(QByteArray(4096, 'n') + "tail"));
    }

    void unopenableDebugFileDropsTheText()
    {
        // A folder in the place of the file keeps it from being opened.
        const QString path = Store::debugFileName();
        QVERIFY(QDir().mkpath(path));
        Store* store = Store::instance();
        QTest::ignoreMessage(QtDebugMsg, "Could not open comm log debug file");
        QTextStream& out = store->debug();
        QVERIFY(out.device()); // a stream without a device would keep every byte in memory
        out << QByteArray(100000, 'x');
        QTest::ignoreMessage(QtDebugMsg, "Could not open comm log debug file");
        QCOMPARE(store->debug().status(), QTextStream::Ok);

        // The next call tries again, and nothing of the dropped text follows.
        QVERIFY(QDir(path).removeRecursively());
        store->debug() << "later";
        store->debug();
        QCOMPARE(contents(path), QByteArray("later"));
    }
};

QTEST_GUILESS_MAIN(tst_Store)
#include "tst_store.moc"
