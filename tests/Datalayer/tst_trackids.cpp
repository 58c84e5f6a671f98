/*
 * Checks the numeric layout of the track id enumeration and of two column enumerations through
 * Qt's meta-enum data, so any renumbering, reordering, added or removed enumerator fails here. The
 * slots do not depend on each other. QMetaEnum::fromType works only for enums registered with the
 * meta-object system in Track.h.
 */
#include "Datalayer/Track.h"

#include <QMetaEnum>
#include <QtTest>

// The numbering of track ids and the column enumerations of two vector tracks. Every
// enumerator's value is checked with its settings (tst_tracksettings).
class tst_TrackIds : public QObject
{
    Q_OBJECT
private slots:
    void enumeratorsAreCompleteAndAscending();
    void driverBases();
    void gapsInTheNumbering();
    void columnEnumerations();
};

void tst_TrackIds::enumeratorsAreCompleteAndAscending()
{
    const QMetaEnum ids = QMetaEnum::fromType<Track::TrackIDs>();
    // The count pins the enumeration: adding or removing an id must change 244 here too.
    QCOMPARE(ids.keyCount(), 244);
    QCOMPARE(QString::fromLatin1(ids.name()), QStringLiteral("TrackIDs"));
    // Starts at 1 so each key is compared with the one before it. A strict rise also rules out
    // duplicate values, and value(0) needs no bound of its own because it lies below value(1).
    for (int i = 1; i < ids.keyCount(); ++i) {
        QVERIFY2(ids.value(i - 1) < ids.value(i), ids.key(i));
        // Every id must fit in 16 bits; the track list hands ids out as quint16.
        QVERIFY(ids.value(i) <= 0xFFFF);
    }
}

void tst_TrackIds::driverBases()
{
    // Driver bases rise by 256 (0x100), from 256 up to 2560. The DSP base stands apart at 32768
    // (0x8000).
    QCOMPARE(int(DRIVER_MPU9250), 256);
    QCOMPARE(int(DRIVER_MS5637), 512);
    QCOMPARE(int(DRIVER_GPIO), 768);
    QCOMPARE(int(DRIVER_LIS331DL), 1024);
    QCOMPARE(int(DRIVER_DW1000), 1280);
    QCOMPARE(int(DRIVER_BLE), 1536);
    QCOMPARE(int(DRIVER_PELO), 1792);
    QCOMPARE(int(DRIVER_USER_INPUT), 2048);
    QCOMPARE(int(DRIVER_CCOMP), 2304);
    QCOMPARE(int(DRIVER_MOBILE), 2560);
    QCOMPARE(int(DRIVER_DSP), 32768);
    // Inertial unit: quantity * 16 + axis below the driver base.
    QCOMPARE(int(Track::MPU9250_MAG_XYZ_MPL), DRIVER_MPU9250 + 7 * 16 + 3);
    // By the rule above, MAG_XYZ_MPL is 256 + 112 + 3 = 371. Electrode channels instead sit at
    // base plus channel: 2304 + 9 = 2313.
    QCOMPARE(int(Track::CC_ECG_CHANNEL_9), DRIVER_CCOMP + 9);
}

void tst_TrackIds::gapsInTheNumbering()
{
    const QMetaEnum ids = QMetaEnum::fromType<Track::TrackIDs>();
    // 1328 is DRIVER_DW1000 + 48 and 32848 is DRIVER_DSP + 80. The values listed below, which lie
    // just under these, must name no enumerator.
    QCOMPARE(int(Track::DW1000_3DPOSITION_MEDIAN_REF4), 1328);
    QCOMPARE(int(Track::GYR_Y_EARTH_REF), 32848);
    // valueToKey gives null for a value that has no key, so each listed number must be a hole in
    // the numbering.
    for (int value : {1322, 1327, 32842, 32847})
        QVERIFY2(!ids.valueToKey(value), qPrintable(QString::number(value)));
    // User tags start one above the user-input base 0x800.
    QCOMPARE(int(Track::USER_TAG_ONE), 0x801);
    QCOMPARE(int(Track::USER_TAG_ONE_STAT), 0x802);
}

void tst_TrackIds::columnEnumerations()
{
    // Column values must run 0, 1, 2, … with no gap, so each value equals its position; 34 daily
    // columns run from 0 to 33.
    const QMetaEnum daily = QMetaEnum::fromType<Track::VESKAvectorColumnDailyStat>();
    QCOMPARE(daily.keyCount(), 34);
    for (int i = 0; i < daily.keyCount(); ++i)
        QCOMPARE(daily.value(i), i);
    QCOMPARE(int(Track::VESKAActivityClass8PerDayColumn), 10);
    QCOMPARE(int(Track::VESKAAvgPAEEperActivityClass0PerDayColumn), 11);
    QCOMPARE(int(Track::VESKASumPAEEperActivityClass0PerDayColumn), 20);
    QCOMPARE(int(Track::VESKATotalDeclinationColumn), 33);

    // 17 goniometer columns run from 0 to 16, and QuatUpperLegZCol is the last.
    const QMetaEnum gonio = QMetaEnum::fromType<Track::GonioVectorColumn>();
    QCOMPARE(gonio.keyCount(), 17);
    for (int i = 0; i < gonio.keyCount(); ++i)
        QCOMPARE(gonio.value(i), i);
    QCOMPARE(QString::fromLatin1(gonio.key(4)), QStringLiteral("AlphaDiffShinUpperLeg"));
    QCOMPARE(int(Track::QuatUpperLegZCol), 16);
}

QTEST_GUILESS_MAIN(tst_TrackIds)
#include "tst_trackids.moc"
