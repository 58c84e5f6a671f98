/*
 * Exercises Measurement as the way in to its samples: track lists keyed by device serial, tracks
 * by id, single samples and extremes for the screens, first and last sample numbers, annotations,
 * plotter choices and the release of tracks when a measurement is destroyed. init() starts a fresh
 * TrackTesting session and a new measurement for every test, and cleanup() unloads all data before
 * destroying it, so loaded chunks from one test do not stay for the next. Several tests round-trip
 * through disk by reading a second Measurement from the file the first one wrote.
 */
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "TrackTesting.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace TrackTesting;

namespace {
// The id of the measurement stored in the golden file read by trackIdsOfTheMeasurement;
// annotations filed under it belong to no device.
constexpr quint64 kGoldenId = 0x1F2E3D4C5B6A;
}

// How the rest of the program reaches a measurement's samples: track lists and tracks by owner
// key, single samples and extremes for the screens, annotations and the plotter choice.
class tst_MeasurementTracks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trackListsByKey();
    void trackIdsOfTheMeasurement();
    void hasDeviceTracks_data();
    void hasDeviceTracks();
    void samplesForTheScreens();
    void extremeValues_data();
    void extremeValues();
    void firstAndLastSampleNumbers();
    void annotations();
    void plotterChoice();
    void destroyedMeasurementFreesItsTracks_data();
    void destroyedMeasurementFreesItsTracks();

private:
    QTemporaryDir tmp;
    // Made in init() and reset in cleanup(); destroyedMeasurementFreesItsTracks resets it itself
    // and then builds a new one so cleanup() still has one to unload.
    std::unique_ptr<Measurement> measurement;
};

void tst_MeasurementTracks::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_MeasurementTracks::init()
{
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
}

void tst_MeasurementTracks::cleanup()
{
    // Data is unloaded before the measurement is reset, so no loaded chunk outlives the test.
    measurement->unloadAllData();
    measurement.reset();
}

void tst_MeasurementTracks::trackListsByKey()
{
    QSignalSpy ids(measurement.get(), &Measurement::trackIDsChanged);
    // The const getter only looks up, so it gives null here; the non-const getter below creates
    // the list and emits trackIDsChanged once.
    QCOMPARE(measurement->getTrackListConst(kDevice), nullptr);
    TrackList* list = measurement->getTrackList(kDevice);
    QVERIFY(list);
    QCOMPARE(list->getDeviceSerial(), kDevice);
    QCOMPARE(list->getMeasurementId(), kMeasurement);
    QCOMPARE(ids.count(), 1);
    // Asking again returns the same list and emits no further signal.
    QCOMPARE(measurement->getTrackList(kDevice), list);
    QCOMPARE(measurement->getTrackListConst(kDevice), list);
    QCOMPARE(ids.count(), 1);

    // A device's announced track is configured, saved and listed; its list then tells changes.
    Track* acc = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 2);
    // With 2 as the last argument, this track's scale factor comes out as 1 / 2048.
    QCOMPARE(acc->getScaleFactor(), 1.0 / 2048.0);
    QVERIFY(QFile::exists(acc->getAbsoluteFileName()));
    QVERIFY(ids.count() >= 2);
    const int before = ids.count();
    // A track added through the list directly still reaches the measurement's signal, once.
    list->AddTrack(Track::constructFromID(Track::MPU9250_GYR_X_RAW), false);
    QCOMPARE(ids.count(), before + 1);

    QCOMPARE(measurement->getDeviceTrack(kDevice, Track::MPU9250_ACC_X_RAW), acc);
    QCOMPARE(measurement->getDeviceTrack(kDevice, Track::MPU9250_MAG_X_RAW), nullptr);
    // A serial with no list gives null.
    QCOMPARE(measurement->getDeviceTrack(0, Track::MPU9250_ACC_X_RAW), nullptr);
    // Devices are named by hexadecimal text in these calls; an unknown device gives an empty list.
    QCOMPARE(measurement->getTrackIDsForDevice(QStringLiteral("abc")), (QStringList{"272", "288"}));
    QCOMPARE(measurement->getTrackIDsForDevice(QStringLiteral("zz")), QStringList());
}

void tst_MeasurementTracks::trackIdsOfTheMeasurement()
{
    // Devices abc, def and 123 take part.
    QVERIFY(measurement->loadManualFromDisk(golden(QStringLiteral("measurement/measurement_sets_20190107.tsm"))));
    measurement->AddTrackFromID(0xabc, Track::MPU9250_ACC_X_RAW, 0);
    measurement->AddTrackFromID(0xabc, Track::MPU9250_ACC_Y_RAW, 0);
    measurement->AddTrackFromID(0xdef, Track::MPU9250_ACC_X_RAW, 0);
    measurement->AddTrackFromID(0xdef, Track::MPU9250_ACC_Z_RAW, 0);
    // Annotations kept under the measurement's own id belong to no device.
    measurement->insertUserAnnotation(kGoldenId, Track::USER_TAG_ONE, 5, {{QStringLiteral("title"), 1}});

    QStringList ids = measurement->getTrackIDsForMeasurement();
    // abc's X and Y and def's X and Z give three distinct ids, because the X id of both devices is
    // counted once.
    QCOMPARE(ids.size(), 3);
    // Sorted because the order of the returned ids is not part of what is checked.
    ids.sort();
    QCOMPARE(ids, (QStringList{"272", "273", "274"}));
    // The same list is also reachable as a Qt property.
    QCOMPARE(measurement->property("MeasurementTrackIDs").toStringList().size(), 3);
}

void tst_MeasurementTracks::hasDeviceTracks_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QVariantList>("ids");
    QTest::addColumn<bool>("has");
    // The test gives the device two tracks; true needs every listed id among them, an empty list
    // counts as true, and text that does not name the device gives false.
    QTest::newRow("one listed") << "abc" << QVariantList{272} << true;
    QTest::newRow("both listed") << "abc" << QVariantList{272, 288} << true;
    QTest::newRow("one missing") << "abc" << QVariantList{272, 304} << false;
    QTest::newRow("no ids") << "abc" << QVariantList{} << true;
    QTest::newRow("other device") << "def" << QVariantList{272} << false;
    QTest::newRow("empty text") << "" << QVariantList{272} << false;
    QTest::newRow("not hexadecimal") << "xyz" << QVariantList{272} << false;
}

void tst_MeasurementTracks::hasDeviceTracks()
{
    QFETCH(QString, device);
    QFETCH(QVariantList, ids);
    QFETCH(bool, has);
    measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    measurement->AddTrackFromID(kDevice, Track::MPU9250_GYR_X_RAW, 0);
    QCOMPARE(measurement->hasDeviceTracks(device, ids), has);
    // The single-id form is checked on the rows where it applies and must agree with the list
    // form.
    if (ids.size() == 1)
        QCOMPARE(measurement->hasDeviceTrack(device, quint16(ids.at(0).toUInt())), has);
}

void tst_MeasurementTracks::samplesForTheScreens()
{
    Track* acc = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    for (quint32 n : {3u, 4u, 9u})
        acc->addScalarSample(n, n * 10.0);
    // Saved and released before the queries, so they must work on saved data and the chunk check
    // at the end can expect no use.
    acc->saveAndReleaseData();
    Track* quat = measurement->AddTrackFromID(kDevice, Track::DSP_QUAT_MADGWICK, 0);
    quat->AddVectorSample(2, QList<double>{1, 0, 0, 0});
    quat->AddVectorSample(6, QList<double>{0, 1, 0, 0});

    // Without a number: the last sample; between numbers: the one to the left.
    QCOMPARE(measurement->getScalarSampleQML(QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW), 90.0);
    QCOMPARE(measurement->getScalarSampleQML(QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW, 7), 40.0);
    // A missing track or unknown device gives 0.0 for a scalar and an empty list for a vector.
    QCOMPARE(measurement->getScalarSampleQML(QStringLiteral("abc"), Track::MPU9250_GYR_X_RAW, 7), 0.0);
    QCOMPARE(measurement->getScalarSampleQML(QStringLiteral("def"), Track::MPU9250_ACC_X_RAW), 0.0);
    QCOMPARE(measurement->getVectorSampleQML(QStringLiteral("abc"), Track::DSP_QUAT_MADGWICK, 6),
             (QList<double>{0, 1, 0, 0}));
    // 4 lies between 2 and 6, so the vector at 2 is returned.
    QCOMPARE(measurement->getVectorSampleQML(QStringLiteral("abc"), Track::DSP_QUAT_MADGWICK, 4),
             (QList<double>{1, 0, 0, 0}));
    QCOMPARE(measurement->getVectorSampleQML(QStringLiteral("abc"), Track::MPU9250_GYR_X_RAW, 4), QList<double>());
    // Three ACC samples were added; a track that does not exist counts none.
    QCOMPARE(measurement->getNumberOfSamples(kDevice, Track::MPU9250_ACC_X_RAW), 3u);
    QCOMPARE(measurement->getNumberOfSamplesQML(QStringLiteral("abc"), Track::MPU9250_GYR_X_RAW), 0u);
    // The released chunks are free for the chunk registry again.
    for (TrackChunk* chunk : acc->getTrackChunks())
        QCOMPARE(chunk->getUsageCount(), 0u);
}

void tst_MeasurementTracks::extremeValues_data()
{
    QTest::addColumn<quint16>("trackId");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<QVariant>("max");
    QTest::addColumn<QVariant>("min");
    QTest::addColumn<bool>("found");
    const quint16 acc = Track::MPU9250_ACC_X_RAW;
    // Samples are 7.5, 2.0 and -3.0 at numbers 1, 2 and 3; the range 2 to 3 gives 2.0 and -3.0, so
    // both ends are included.
    QTest::newRow("whole track") << acc << 0u << 100u << QVariant(7.5) << QVariant(-3.0) << true;
    QTest::newRow("part of it") << acc << 2u << 3u << QVariant(2.0) << QVariant(-3.0) << true;
    // The track answers 0 for a range without samples, which counts as found.
    QTest::newRow("range without samples") << acc << 50u << 60u << QVariant(0.0) << QVariant(0.0) << true;
    // A missing track reports not found, with an int 0 and not a double.
    QTest::newRow("no such track") << quint16(Track::MPU9250_GYR_X_RAW) << 0u << 100u << QVariant(0) << QVariant(0)
                                   << false;
}

void tst_MeasurementTracks::extremeValues()
{
    QFETCH(quint16, trackId);
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(QVariant, max);
    QFETCH(QVariant, min);
    QFETCH(bool, found);
    Track* acc = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    acc->addScalarSample(1, 7.5);
    acc->addScalarSample(2, 2.0);
    acc->addScalarSample(3, -3.0);
    const QVariantMap largest = measurement->getMaxSampleValue(QStringLiteral("abc"), trackId, from, to);
    const QVariantMap smallest = measurement->getMinSampleValue(QStringLiteral("abc"), trackId, from, to);
    QCOMPARE(largest.value(QStringLiteral("found")).toBool(), found);
    QCOMPARE(smallest.value(QStringLiteral("found")).toBool(), found);
    QCOMPARE(largest.value(QStringLiteral("value")), max);
    QCOMPARE(smallest.value(QStringLiteral("value")), min);
    // The type is compared on its own so a double 0.0 is told apart from an int 0.
    QCOMPARE(largest.value(QStringLiteral("value")).type(), max.type());
}

void tst_MeasurementTracks::firstAndLastSampleNumbers()
{
    // An empty measurement gives 0 for the maximum and the largest quint32 for the minimum.
    QCOMPARE(measurement->getMaxSample(), 0u);
    QCOMPARE(measurement->getMinSample(), 4294967295u);
    Track* acc = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    Track* gyro = measurement->AddTrackFromID(0xdef, Track::MPU9250_GYR_X_RAW, 0);
    for (quint32 n = 20; n <= 40; ++n)
        acc->addScalarSample(n, 1);
    for (quint32 n = 10; n <= 30; ++n)
        gyro->addScalarSample(n, 1);
    // Over all tracks the maximum 40 comes from acc and the minimum 10 from gyro; given a track
    // id, only that id's samples count.
    QCOMPARE(measurement->getMaxSample(), 40u);
    QCOMPARE(measurement->getMinSample(), 10u);
    QCOMPARE(measurement->getMaxSample(Track::MPU9250_GYR_X_RAW), 30u);
    QCOMPARE(measurement->getMinSample(Track::MPU9250_ACC_X_RAW), 20u);
    QCOMPARE(measurement->property("MaxSample").toUInt(), 40u);
    QCOMPARE(measurement->property("MinSample").toUInt(), 10u);
}

void tst_MeasurementTracks::annotations()
{
    const QString dev = QStringLiteral("abc");
    const quint16 tags = Track::USER_TAG_ONE;
    // Inserted as 300, 100 and 200, so the sorted result below shows the order is by sample
    // number, not by insertion.
    measurement->insertUserAnnotationQml(dev, tags, 300, {{QStringLiteral("title"), QStringLiteral("C")}});
    measurement->insertUserAnnotationQml(dev, tags, 100, {{QStringLiteral("title"), QStringLiteral("A")}});
    measurement->insertUserAnnotationQml(dev, tags, 200,
                                         {{QStringLiteral("title"), QStringLiteral("B")}, {QStringLiteral("color"), 3}});

    // All of them, in sample order, each with its number.
    const QVariantList all = measurement->getAnnotationsQml(dev, tags);
    QCOMPARE(all.size(), 3);
    QStringList titles;
    for (const QVariant& a : all)
        titles << a.toMap().value(QStringLiteral("title")).toString();
    QCOMPARE(titles, (QStringList{"A", "B", "C"}));
    QCOMPARE(all.at(1).toMap().value(QStringLiteral("sampleNumber")), QVariant::fromValue(quint32(200)));
    QCOMPARE(all.at(1).toMap().value(QStringLiteral("color")).toInt(), 3);
    // 150 to 300 returns B at 200 and C at 300, so the upper bound is included.
    QCOMPARE(measurement->getAnnotationsQml(dev, tags, 150, 300).size(), 2);

    // Stored: a fresh measurement reads them from disk.
    {
        // A second measurement with the same id loads the saved annotations; its data is unloaded
        // before it leaves the scope.
        Measurement reread(nullptr, kMeasurement);
        reread.loadMeasurementDataFromDisk();
        QCOMPARE(reread.getAnnotationsQml(dev, tags).size(), 3);
        reread.unloadAllData();
    }

    measurement->deleteUserAnnotationQml(dev, tags, 200);
    QCOMPARE(measurement->getAnnotationsQml(dev, tags).size(), 2);
    // Deleting at a number that holds no annotation changes nothing.
    measurement->deleteUserAnnotationQml(dev, tags, 250);
    QCOMPARE(measurement->getAnnotationsQml(dev, tags).size(), 2);

    // The annotations' chunk folder exists while annotations do; deleting all of them removes the
    // folder.
    const QString chunkFolder = CorvenHelper::getDataPath() + QStringLiteral("5e/abc/801");
    QVERIFY(QDir(chunkFolder).exists());
    measurement->deleteAllUserAnnotations(dev, tags);
    QCOMPARE(measurement->getAnnotationsQml(dev, tags).size(), 0);
    QVERIFY(!QDir(chunkFolder).exists());
    // An unknown key gives an empty list.
    QCOMPARE(measurement->getAnnotationsQml(QStringLiteral("no key"), tags).size(), 0);
}

void tst_MeasurementTracks::plotterChoice()
{
    // A device with no choice gives an empty map.
    QCOMPARE(measurement->getActivePlottersQml(QStringLiteral("abc")), QVariantMap());
    measurement->setActivePlottersQml(QStringLiteral("abc"), {{QStringLiteral("line"), true}});
    measurement->setActivePlottersQml(QStringLiteral("def"), {{QStringLiteral("bar"), 2}});
    // Setting again replaces the device's whole map: after this only pie is left for abc.
    measurement->setActivePlottersQml(QStringLiteral("abc"), {{QStringLiteral("pie"), false}});
    // The choices are saved with the measurement, so a reread copy sees the same maps.
    Measurement reread;
    QVERIFY(reread.loadManualFromDisk(measurement->getAbsoluteFileName()));
    QCOMPARE(reread.getActivePlottersQml(QStringLiteral("abc")), (QVariantMap{{QStringLiteral("pie"), false}}));
    QCOMPARE(reread.getActivePlottersQml(QStringLiteral("def")), (QVariantMap{{QStringLiteral("bar"), 2}}));
}

void tst_MeasurementTracks::destroyedMeasurementFreesItsTracks_data()
{
    QTest::addColumn<bool>("inUse");
    QTest::newRow("loaded list goes with it") << false;
    QTest::newRow("list still in use stays") << true;
}

// A deleted measurement's loaded samples must not stay in memory; a list that an upload or a
// processing run still holds is theirs to end.
void tst_MeasurementTracks::destroyedMeasurementFreesItsTracks()
{
    QFETCH(bool, inUse);
    Track* track = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 2);
    QVERIFY(track);
    // 1000 samples give the list loaded data to free.
    for (quint32 n = 0; n < 1000; ++n)
        track->addScalarSample(n, double(n));
    if (inUse)
        measurement->beginTrackDataUse(kDevice);
    // QPointer turns null when its object is destroyed, so the waits below can see a deletion that
    // happens after reset() returns.
    QPointer<Track> watched(track);
    QPointer<TrackList> list(measurement->getTrackListConst(kDevice));
    QVERIFY(list);
    measurement.reset();
    if (inUse) {
        // The wait gives deferred deletions time to run, so a list that survives it was really
        // kept.
        QTest::qWait(200);
        QVERIFY(watched);
        QVERIFY(list);
        QCOMPARE(list->getTrackById(Track::MPU9250_ACC_X_RAW, false), track);
        // The user ends it as it would: the list is unloaded and goes.
        list->unloadData();
        list->deleteLater();
    }
    // QTRY_VERIFY keeps running the event loop until both are gone or its timeout ends.
    QTRY_VERIFY(!watched);
    QTRY_VERIFY(!list);
    // A new measurement so that cleanup() has one to unload.
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
}

QTEST_MAIN(tst_MeasurementTracks)
#include "tst_measurementtracks.moc"
