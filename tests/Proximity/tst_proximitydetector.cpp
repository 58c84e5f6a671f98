/*
 * Tests the proximity detector, which averages the recent signal readings of each tag and compares
 * the average with a near threshold and a room-level threshold. The Detector fixture stops the
 * detector's own timer and spies on five of its signals. Each test therefore feeds readings with
 * newRSSI and runs a pass itself with update(), and changes() reports and resets the four
 * transition counts. Other tests cover the known-tag list and its two orders, the unknown-tag list
 * filled by unknownRSSI, and choosing the closest tag from a given address list. Settings are
 * cleared before and after each test, so the defaults apply unless a test sets its own.
 */
#include "Proximity/BluetoothTag.h"
#include "Proximity/ProximityDetector.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QtTest>

namespace {
quint64 nowMs()
{
    // Readings carry time stamps in milliseconds since the epoch; tests subtract an age from this
    // value to place a reading inside or outside the averaging window.
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

QStringList addresses(const QList<QObject*>& tags)
{
    QStringList list;
    // Each entry is cast to BluetoothTag and its address is collected in list order, so the result
    // shows the order of the list.
    for (QObject* tag : tags)
        list << qobject_cast<BluetoothTag*>(tag)->getAddress();
    return list;
}

int averageOf(ProximityDetector& detector, const QString& address)
{
    const QList<QObject*> tags = detector.getCurrentBtTags();
    for (QObject* tag : tags)
        if (qobject_cast<BluetoothTag*>(tag)->getAddress() == address)
            return qobject_cast<BluetoothTag*>(tag)->getRSSI();
    // The averages compared in these tests are zero or below, so a missing tag gives 1 and fails
    // such a comparison instead of matching.
    return 1; // no known tag: not a signal strength
}

// The detector with its own timer stopped: each test runs the passes itself.
struct Detector
{
    ProximityDetector detector;
    QSignalSpy newNext { &detector, &ProximityDetector::newNextProximity };
    QSignalSpy nextGone { &detector, &ProximityDetector::nextProximityGone };
    QSignalSpy newRoom { &detector, &ProximityDetector::newRoomLevelProximity };
    QSignalSpy roomGone { &detector, &ProximityDetector::roomLevelProximityGone };
    QSignalSpy tagList { &detector, &ProximityDetector::updateTagList };

    // Stops the first QTimer child found, so passes run only when a test calls update().
    Detector() { detector.findChild<QTimer*>()->stop(); }

    // One fresh reading per tag, then a pass.
    void averageOnce(const QList<QPair<QString, int>>& readings)
    {
        // Each reading gets the same time stamp, 10 ms old and well inside the default 2000 ms
        // window, so each tag's average is its single value.
        const quint64 now = nowMs();
        for (const auto& reading : readings)
            detector.newRSSI(reading.first, now - 10, qint8(reading.second));
        detector.update();
    }

    // Signal counts since the last call: new near, near gone, new in room, room gone.
    QList<int> changes()
    {
        const QList<int> counts { int(newNext.count()), int(nextGone.count()), int(newRoom.count()),
                                  int(roomGone.count()) };
        // Clearing means the next call counts only transitions from later passes; the tagList spy
        // is never cleared here.
        for (QSignalSpy* spy : { &newNext, &nextGone, &newRoom, &roomGone })
            spy->clear();
        return counts;
    }
};
} // namespace

// Averaging of tag readings against the two thresholds, the tag lists and their orderings.
class tst_ProximityDetector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
        TestSupport::clearSettings(); // defaults: -70, -80, 2000 ms
    }
    // Clearing again after each test keeps the thresholds set by thresholdsFromSettings out of
    // later tests.
    void cleanup() { TestSupport::clearSettings(); }

    void averaging_data();
    void averaging();
    void changesOnlyAreSignalled();
    void thresholdsFromSettings();
    void averageOfZeroDropsTheTag();
    void knownTagOrders();
    void unknownTags();
    void closestWhiteListedTag();
};

void tst_ProximityDetector::averaging_data()
{
    QTest::addColumn<QList<qint64>>("agesMs");
    QTest::addColumn<QList<int>>("rssis");
    QTest::addColumn<int>("average");
    QTest::addColumn<bool>("near");
    QTest::addColumn<bool>("inRoom");

    using Ages = QList<qint64>;
    using Rssis = QList<int>;
    QTest::newRow("-60 and -70 give -65: near and in room") << Ages { 100, 200 } << Rssis { -60, -70 } << -65 << true << true;
    QTest::newRow("-70 is near (threshold included)") << Ages { 100 } << Rssis { -70 } << -70 << true << true;
    QTest::newRow("-75 in room only") << Ages { 100 } << Rssis { -75 } << -75 << false << true;
    QTest::newRow("-80 in room (threshold included)") << Ages { 100 } << Rssis { -80 } << -80 << false << true;
    QTest::newRow("-81 neither") << Ages { 100 } << Rssis { -81 } << -81 << false << false;
    // (-60 + -61) / 2 = -60.5 is reported as -60, not -61.
    QTest::newRow("-60.5 truncates toward zero") << Ages { 100, 200 } << Rssis { -60, -61 } << -60 << true << true;
    QTest::newRow("reading older than the window ignored") << Ages { 100, 5000 } << Rssis { -60, -95 } << -60 << true << true;
    // -127 is the average when no reading lies inside the window; it is below both thresholds, so
    // neither signal fires.
    QTest::newRow("only old readings: -127") << Ages { 2500, 5000 } << Rssis { -60, -60 } << -127 << false << false;
    // An age of -60000 puts the time stamp one minute ahead of now.
    QTest::newRow("reading from the future counts as old") << Ages { -60000 } << Rssis { -50 } << -127 << false << false;
}

void tst_ProximityDetector::averaging()
{
    QFETCH(QList<qint64>, agesMs);
    QFETCH(QList<int>, rssis);
    QFETCH(bool, near);
    QFETCH(bool, inRoom);
    Detector d;
    // A single "now" for all readings makes each age exact relative to it.
    const quint64 now = nowMs();
    for (int i = 0; i < agesMs.size(); ++i)
        d.detector.newRSSI(QStringLiteral("anchor"), QStringLiteral("T1"), now - quint64(agesMs.at(i)), qint8(rssis.at(i)));

    d.detector.update();

    QTEST(averageOf(d.detector, QStringLiteral("T1")), "average");
    // A first pass that starts from no tags can only raise "new" signals, so both "gone" counts
    // are expected to be zero.
    QCOMPARE(d.changes(), (QList<int> { near ? 1 : 0, 0, inRoom ? 1 : 0, 0 }));
    // Readings outside the window were deleted in that pass.
    QCOMPARE(d.detector.filterRSSIaverage(QStringLiteral("T1"), now + 3000), ProximityDetector::kNoSignal);
}

void tst_ProximityDetector::changesOnlyAreSignalled()
{
    Detector d;
    const QString tag = QStringLiteral("T1");
    quint64 now = nowMs();
    // -65 is at or above both -70 and -80, so the first pass reports the tag as near and in the
    // room.
    d.detector.newRSSI(tag, now - 10, -65);
    d.detector.update();
    QCOMPARE(d.changes(), (QList<int> { 1, 0, 1, 0 }));

    // A tag that stays near is not reported again, nor gone in between.
    d.detector.update();
    d.detector.update();
    QCOMPARE(d.changes(), (QList<int> { 0, 0, 0, 0 }));

    // (-65 - 85) / 2 = -75: no longer near, still in the room.
    now = nowMs();
    d.detector.newRSSI(tag, now - 5, -85);
    d.detector.update();
    // The first reading is still inside the window, so both readings are averaged.
    QCOMPARE(d.changes(), (QList<int> { 0, 1, 0, 0 }));

    // (-65 - 85 - 100 - 100) / 4 = -87.5: out of the room as well.
    d.detector.newRSSI(tag, now - 4, -100);
    d.detector.newRSSI(tag, now - 3, -100);
    d.detector.update();
    QCOMPARE(d.changes(), (QList<int> { 0, 0, 0, 1 }));
    // -87.5 is reported as -87: truncation toward zero again.
    QCOMPARE(averageOf(d.detector, tag), -87);

    // Gone stays gone: nothing further while the tag is far.
    d.detector.update();
    QCOMPARE(d.changes(), (QList<int> { 0, 0, 0, 0 }));
}

void tst_ProximityDetector::thresholdsFromSettings()
{
    // These are set before the Detector is built, so they are in place whenever the detector reads
    // them.
    TestSupport::setSetting("Proximity/thresholdNextProximity", -50);
    TestSupport::setSetting("Proximity/thresholdRoomLevelProximity", -60);
    TestSupport::setSetting("Proximity/mSecsToAverage", 100);
    Detector d;
    const quint64 now = nowMs();
    // This reading is 1000 ms old, outside the 100 ms window; alone, -20 would count as near.
    d.detector.newRSSI(QStringLiteral("T1"), now - 1000, -20);
    d.detector.newRSSI(QStringLiteral("T1"), now - 10, -55);
    d.detector.update();
    // Only the reading within 100 ms counts: in the room, not near.
    QCOMPARE(averageOf(d.detector, QStringLiteral("T1")), -55);
    // -55 is below -50, so not near, but at or above -60, so in the room.
    QCOMPARE(d.changes(), (QList<int> { 0, 0, 1, 0 }));
}

void tst_ProximityDetector::averageOfZeroDropsTheTag()
{
    Detector d;
    const QString tag = QStringLiteral("T0");
    const quint64 now = nowMs();
    d.detector.newRSSI(tag, now - 20, -1);
    d.detector.update();
    QCOMPARE(addresses(d.detector.getCurrentBtTags()), QStringList { tag });
    // An average of -1 lists the tag, and updateTagList fires once.
    QCOMPARE(d.tagList.count(), 1);

    // (-1 + 0) / 2 = -0.5 truncates to 0.
    d.detector.newRSSI(tag, now - 10, 0);
    // An average of exactly 0 removes the tag from the current list and emits updateTagList a
    // second time.
    d.detector.update();
    QVERIFY(d.detector.getCurrentBtTags().isEmpty());
    QCOMPARE(d.tagList.count(), 2);
}

void tst_ProximityDetector::knownTagOrders()
{
    Detector d;
    // The readings are fed in the order B, C, A. The proximity order puts the strongest first, C
    // -50, then A -65, then B -80; the current list is in address order.
    d.averageOnce({ { "B", -80 }, { "C", -50 }, { "A", -65 } });
    QCOMPARE(addresses(d.detector.getTagListSortedByProximity()), (QStringList { "C", "A", "B" }));
    QCOMPARE(addresses(d.detector.getCurrentBtTags()), (QStringList { "A", "B", "C" }));
    // Owned by the detector.
    for (QObject* tag : d.detector.getCurrentBtTags())
        QCOMPARE(tag->parent(), &d.detector);
}

void tst_ProximityDetector::unknownTags()
{
    Detector d;
    // unknownRSSI takes seconds since the epoch, as the getLastScan check below shows, unlike
    // newRSSI's milliseconds.
    const quint64 nowS = quint64(QDateTime::currentSecsSinceEpoch());
    d.detector.unknownRSSI(QStringLiteral("plain"), QStringLiteral("Keyfob"), nowS, -50);
    d.detector.unknownRSSI(QStringLiteral("mini"), QStringLiteral("MiniBeacon7"), nowS, -40);
    // This reading is 4000 s old, which makes the tag count as not recent.
    d.detector.unknownRSSI(QStringLiteral("stale"), QStringLiteral("Keyfob"), nowS - 4000, -90);
    d.detector.unknownRSSI(QStringLiteral("blueup"), QStringLiteral("BlueUp3"), nowS, -90);
    d.detector.unknownRSSI(QStringLiteral("weak"), QStringLiteral("Keyfob"), nowS, -70);

    // Beacons first, then recent tags, then the weaker signal first.
    QCOMPARE(addresses(d.detector.getUnknownTags()),
             (QStringList { "blueup", "mini", "weak", "plain", "stale" }));

    // An update without a name keeps the name; the other fields are replaced.
    d.detector.unknownRSSI(QStringLiteral("mini"), QString(), nowS + 1, -30);
    const QList<QObject*> tags = d.detector.getUnknownTags();
    // Index 1 holds: mini's new -30 still sorts after blueup's -90.
    auto* mini = qobject_cast<BluetoothTag*>(tags.at(1));
    QCOMPARE(mini->getName(), QStringLiteral("MiniBeacon7"));
    QCOMPARE(mini->getRSSI(), -30);
    QCOMPARE(mini->getRSSIString(), QStringLiteral("-30"));
    QCOMPARE(mini->getLastScan(), QDateTime::fromSecsSinceEpoch(qint64(nowS + 1)));

    d.detector.removeUnknown(QStringLiteral("mini"));
    // Removing an address that is not listed changes nothing.
    d.detector.removeUnknown(QStringLiteral("not there"));
    QCOMPARE(addresses(d.detector.getUnknownTags()), (QStringList { "blueup", "weak", "plain", "stale" }));
}

void tst_ProximityDetector::closestWhiteListedTag()
{
    Detector d;
    d.averageOnce({ { "strong", -40 }, { "mid", -60 }, { "twin", -60 } });

    QString mac;
    qint8 rssi = 0;
    // The unknown address "absent" is skipped. "mid" and "twin" both average -60.
    d.detector.getClosestTag(mac, rssi, { "mid", "twin", "absent" });
    // Equal values: the first in address order wins.
    QCOMPARE(mac, QStringLiteral("mid"));
    QCOMPARE(int(rssi), -60);
    // Matching is case-sensitive: "STRONG" does not find "strong", so the outputs become an empty
    // address and -127.
    d.detector.getClosestTag(mac, rssi, { "STRONG" });
    QCOMPARE(mac, QString());
    QCOMPARE(int(rssi), -127);
}

QTEST_GUILESS_MAIN(tst_ProximityDetector)
#include "tst_proximitydetector.moc"
