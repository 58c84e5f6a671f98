// The listener of the belt scan reports: the report table (matches, lengths, split and joined
// deliveries), its time-out on its own thread, and a scan against the simulated sensor.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "Communication/Messages/StartBtleScan.h"
#include "SensorBench.h"

#include <QLoggingCategory>
#include <QThread>
#include <QtTest>

namespace {
// Builds one scan report frame: the token, then a 2-byte big-endian length, then the text. A
// non-negative declared replaces the true length so mismatches can be tested, and number becomes
// the frame number.
QByteArray report(const QByteArray& text, int declared = -1, quint8 number = 3)
{
    const int n = declared < 0 ? text.size() : declared;
    return sensorFrame(number, "<PushBtleScan>", bigEndian(quint64(n), 2) + text);
}

// One scan line in the sensor's text form; for example ("A0B1C2D3E4F5", "t2", "-67", "Polar H7")
// gives "A0B1C2D3E4F5,t2 RSSI:-67 TYPE:CONN NAME:Polar H7" and a newline.
QByteArray line(const char* address, const char* type, const char* rssi, const char* name)
{
    return QByteArray(address) + ',' + type + " RSSI:" + rssi + " TYPE:CONN NAME:" + name + '\n';
}

// "address|type|rssi|name" per belt found.
QStringList beltsOf(const QSignalSpy& spy)
{
    QStringList belts;
    // Each spy entry is one HeartBeltFound emission. The RSSI arrives as qint8 and is widened to
    // int so that it prints as a number, not as a character.
    for (const QList<QVariant>& b : spy)
        belts << QStringLiteral("%1|%2|%3|%4").arg(b.at(0).toString(), b.at(1).toString())
                     .arg(int(b.at(2).value<qint8>())).arg(b.at(3).toString());
    return belts;
}

quint64 freshSerial()
{
    // A static counter, so each listener in the run gets a distinct serial; the first call returns
    // the base plus one.
    static quint64 next = Q_UINT64_C(0x00B1E00000000000);
    return ++next;
}
} // namespace

class tst_BtleScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Restores the real time scale after every test, so a shortened time-out cannot carry over
    // into the next one.
    void cleanup() { LinkTiming::setTimeScaleForTests(1.0); }

    void reports_data();
    void reports();
    void doneOnceAndDeaf();
    void timeOutOnItsParseThread();
    void scanOfTheSimulatedSensor();
};

void tst_BtleScan::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void tst_BtleScan::reports_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("belts");
    QTest::addColumn<int>("doneAfter"); // the chunk that completes the listener; -1: none

    const QByteArray polar = line("A0B1C2D3E4F5", "t2", "-67", "Polar H7");
    const QByteArray garmin = line("00112233AABB", "t3", "-80", "HRM-Dual 2");
    const QString polarBelt = "A0B1C2D3E4F5|t2|-67|Polar H7";
    const QString garminBelt = "00112233AABB|t3|-80|HRM-Dual 2";
    const QByteArray ok = sensorFrame(7, "<OK>");

    // A doneAfter of 0 means the first chunk already completes the listener.
    QTest::newRow("one belt, name with a space and a digit") << QByteArrayList{report(polar)}
                                                             << QStringList{polarBelt} << 0;
    QTest::newRow("two belts on separate lines, in text order")
        << QByteArrayList{report(polar + garmin)} << QStringList{polarBelt, garminBelt} << 0;
    // The name field runs to the end of the line, so the second entry on that line is taken into
    // the first belt's name.
    QTest::newRow("two entries on one line: the name runs on to the line end")
        << QByteArrayList{report(polar.chopped(1) + ' ' + garmin)}
        << QStringList{"A0B1C2D3E4F5|t2|-67|Polar H7 00112233AABB,t3 RSSI:-80 TYPE:CONN NAME:HRM-Dual 2"}
        << 0;
    QTest::newRow("lower-case address: no belt, report accepted")
        << QByteArrayList{report(line("a0b1c2d3e4f5", "t2", "-67", "Polar"))} << QStringList{} << 0;
    QTest::newRow("connection type t4 does not match")
        << QByteArrayList{report(line("A0B1C2D3E4F5", "t4", "-67", "Polar"))} << QStringList{} << 0;
    QTest::newRow("lone minus sign reads RSSI 0")
        << QByteArrayList{report(line("A0B1C2D3E4F5", "t3", "-", "Belt"))}
        << QStringList{"A0B1C2D3E4F5|t3|0|Belt"} << 0;
    // Narrowing to 8 bits wraps the value: -200 + 256 = 56.
    QTest::newRow("RSSI -200 narrowed to 8 bits")
        << QByteArrayList{report(line("A0B1C2D3E4F5", "t2", "-200", "Belt"))}
        << QStringList{"A0B1C2D3E4F5|t2|56|Belt"} << 0;
    QTest::newRow("zero byte ends the text") << QByteArrayList{report(polar + '\0' + garmin)}
                                             << QStringList{polarBelt} << 0;
    // A declared length of 4 does not cut the text short: both lines are still read.
    QTest::newRow("declared length shorter than the text: all of it read")
        << QByteArrayList{report(polar + garmin, 4)} << QStringList{polarBelt, garminBelt} << 0;
    // A length that claims more bytes than arrive leaves the listener waiting: no belt is reported
    // and it never completes.
    QTest::newRow("declared length longer than the text: not accepted")
        << QByteArrayList{report(polar, polar.size() + 1)} << QStringList{} << -1;
    QTest::newRow("length field cut off") << QByteArrayList{sensorFrame(3, "<PushBtleScan>", QByteArray(1, '\0'))}
                                          << QStringList{} << -1;
    QTest::newRow("frame without the report token") << QByteArrayList{sensorFrame(3, "<SndState>", "\x02")}
                                                    << QStringList{} << -1;
    const QByteArray whole = report(polar);
    // Split at bytes 9 and 39; only the third chunk, index 2, holds the end token.
    QTest::newRow("split report: read once its end token is in")
        << QByteArrayList{whole.left(9), whole.mid(9, 30), whole.mid(39)} << QStringList{polarBelt} << 2;
    QTest::newRow("end token split") << QByteArrayList{whole.chopped(3), whole.right(3)}
                                     << QStringList{polarBelt} << 1;
    QTest::newRow("acknowledgement and report in one chunk") << QByteArrayList{ok + report(polar)}
                                                             << QStringList{polarBelt} << 0;
    QTest::newRow("report and another frame in one chunk") << QByteArrayList{report(polar) + ok}
                                                           << QStringList{polarBelt} << 0;
    QTest::newRow("two reports in one chunk: both read")
        << QByteArrayList{report(polar) + report(garmin, -1, 4)} << QStringList{polarBelt, garminBelt}
        << 0;
    QTest::newRow("stray bytes before the report") << QByteArrayList{"\x01\xffZZ<ms" + report(polar)}
                                                   << QStringList{polarBelt} << 0;
    // The first report claims 500 bytes and yields nothing; the good report in the next chunk
    // completes the listener at index 1.
    QTest::newRow("short report, then a good one")
        << QByteArrayList{report(garmin, 500), report(polar)} << QStringList{polarBelt} << 1;
}

void tst_BtleScan::reports()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, belts);
    QFETCH(int, doneAfter);

    ParseBtleScan listener(freshSerial());
    QSignalSpy found(&listener, &ParseBtleScan::HeartBeltFound);
    QSignalSpy done(&listener, &Message::messageDone);
    int completedAt = -1;
    for (int i = 0; i < chunks.size(); ++i) {
        // Every chunk must be accepted, including those that yield no belt.
        QVERIFY(listener.tryToParseStream(chunks.at(i)));
        // Only the first chunk after which done() holds is recorded.
        if (completedAt < 0 && listener.done())
            completedAt = i;
    }
    QCOMPARE(beltsOf(found), belts);
    QCOMPARE(completedAt, doneAfter);
    // messageDone fires exactly once when the listener completes, and not at all otherwise.
    QCOMPARE(done.count(), doneAfter >= 0 ? 1 : 0);
}

void tst_BtleScan::doneOnceAndDeaf()
{
    ParseBtleScan listener(freshSerial());
    QSignalSpy found(&listener, &ParseBtleScan::HeartBeltFound);
    QSignalSpy done(&listener, &Message::messageDone);
    const QByteArray belt = report(line("A0B1C2D3E4F5", "t2", "-67", "Belt"));
    // After the first report completes the listener, the identical second report must produce no
    // further signals.
    listener.tryToParseStream(belt);
    listener.tryToParseStream(belt); // its owner has not removed it yet
    QCOMPARE(found.count(), 1);
    QCOMPARE(done.count(), 1);
}

void tst_BtleScan::timeOutOnItsParseThread()
{
    LinkTiming::setTimeScaleForTests(0.005); // 200 ms instead of 40 s
    QThread parseThread;
    auto* listener = new ParseBtleScan(freshSerial());
    // Runs the listener on the parse thread, so its time-out fires there rather than on the test
    // thread.
    listener->registerWorkerThread(&parseThread, QStringLiteral("liveParsingThread"));
    QList<Message*> passed; // delivered to this thread, as the engine gets it
    // The receiver lives on the test thread, so the signal from the parse thread is delivered
    // there, and passed is only touched on one thread.
    connect(listener, &ParseBtleScan::answerTimePassed, this, [&passed](Message* m) { passed << m; });
    QSignalSpy aborted(listener, &Message::messageAborted);
    parseThread.start();

    QTRY_COMPARE_WITH_TIMEOUT(passed.size(), 1, 5000);
    QCOMPARE(passed.at(0), static_cast<Message*>(listener));
    // Its owner removes it; disposal reports it aborted and deletes it on its thread.
    QPointer<ParseBtleScan> alive(listener);
    // Disposal emits messageAborted once and then deletes the listener on its own thread; the
    // QPointer turns null once that deletion has run.
    listener->disposalHook();
    QCOMPARE(aborted.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
    // The thread is stopped only after the deletion is seen, so the deletion has run by the time
    // the thread ends.
    parseThread.quit();
    QVERIFY(parseThread.wait(5000));
}

void tst_BtleScan::scanOfTheSimulatedSensor()
{
    SensorBench bench;
    bench.sensor.setBtleScanReport(SimulatedSensor::btleScanLine("A0B1C2D3E4F5", "t2", -67, "Polar H7")
                                   + SimulatedSensor::btleScanLine("00112233AABB", "t3", -80, "HRM 2"));
    QVERIFY(bench.open());
    ParseBtleScan listener(bench.sensor.serial());
    // Every byte the driver receives from the simulated sensor is fed to the listener.
    connect(&bench.driver, &SensorMessageDriver::bytesReceived, &listener, &ParseBtleScan::tryToParseStream);
    QSignalSpy found(&listener, &ParseBtleScan::HeartBeltFound);

    auto* start = new StartBtleScan(bench.sensor.serial());
    QSignalSpy acknowledged(start, &Message::messageDone);
    QVERIFY(bench.run(start));
    QCOMPARE(acknowledged.count(), 1);
    // The scan report follows the acknowledgement, so the test waits for the listener separately.
    QTRY_VERIFY_WITH_TIMEOUT(listener.done(), 5000);
    QCOMPARE(beltsOf(found), (QStringList{"A0B1C2D3E4F5|t2|-67|Polar H7", "00112233AABB|t3|-80|HRM 2"}));
}

QTEST_GUILESS_MAIN(tst_BtleScan)
#include "tst_btlescan.moc"
