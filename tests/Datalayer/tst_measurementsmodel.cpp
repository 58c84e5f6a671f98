/*
 * Tests the measurement list model against a session folder made fresh for each test function,
 * covering sort order, duration rounding, role names per edition, run status read back from disk,
 * and status-update signals. It also checks how deletes behave: what stays when a step of a delete
 * fails, and refusal while the measurement is in use. init points the session at a subfolder of
 * one temporary directory named after the running test function and creates its folders. The
 * measurement helper creates, saves and keeps ownership of each measurement, so models only hold
 * pointers to them. cleanup undoes in a fixed order what a test left: it clears the immutable
 * flag, releases mounts newest first, then drops the measurements. g_mountProblem is computed once
 * before any test runs; when it is non-empty, the mount-based cases skip with it as the reason.
 */
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "ModelTesting.h"
#include "PrivateMounts.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Default start time of test measurements; the other times are offsets from it, such as
// kTen.addSecs(3600) for 11:00.
const QDateTime kTen(QDate(2019, 3, 4), QTime(10, 0));
// Evaluated during static initialisation, before QTest runs anything; empty means private mounts
// can be used, otherwise it holds the text given when skipping.
const QString g_mountProblem = PrivateMounts::enter();

// As chattr +i / -i does; false when the file system keeps no such flag.
bool setImmutable(const QString& path, bool on)
{
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Read, change, write: only FS_IMMUTABLE_FL is toggled and all other inode flags are written
    // back as read.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // If reading the flags failed, the short-circuit skips the write and the function reports
    // false.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Every path below root, hidden ones included, recursively; sorted because QDirIterator gives no
// fixed order, so two snapshots of the same tree compare equal.
QStringList entriesBelow(const QString& root)
{
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    all.sort();
    return all;
}
}

// The measurement list model on a temporary session: order, roles, deletion and status.
class tst_MeasurementsModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newestFirstUnderTester();
    void duration_data();
    void duration();
    void rolesNeverShareANumber_data();
    void rolesNeverShareANumber();
    void runningEditionRoles();
    void runStatusFromTheRecord_data();
    void runStatusFromTheRecord();
    void deleteAndLookUpById();
    void deleteKeepsWhatCannotBeErased_data();
    void deleteKeepsWhatCannotBeErased();
    void deleteStaysWholeOnItsFileSystem_data();
    void deleteStaysWholeOnItsFileSystem();
    void deleteRefusedWhileInUse_data();
    void deleteRefusedWhileInUse();
    void measurementNames();
    void statusUpdatesAnnounceOnlyChanges();

private:
    // The returned pointer stays valid until cleanup, since the object is owned by measurements.
    Measurement* measurement(quint64 id, QDateTime start = kTen, QString label = QString());
    // A raw-data kit copied into the measurement, with a record of it in the kits folder as the
    // set-up of earlier versions left one; that record's path.
    QString addMerkaKit(Measurement* m, quint64 kitId);

    // One directory for the whole run; init gives each test function its own session folder inside
    // it.
    QTemporaryDir tmp;
    // Owns the measurements the tests make; the models are locals of each test and are gone before
    // cleanup clears this.
    std::vector<std::unique_ptr<Measurement>> measurements;
    // A read-only bind mount of this case, taken back before the folder goes.
    QString mounted;
    // A stack: a mount made inside an earlier one (a sensor folder on the session's file system)
    // is released before it.
    QStringList mounts;  // released last made first
    QString pinned;      // an immutable file, made plain again at the end
};

void tst_MeasurementsModel::initTestCase()
{
    // Every session path is built from tmp, so nothing can run without it.
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_MeasurementsModel::init()
{
    // The folder name is the test function's name, so records left by one test are never seen by
    // another.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
}

void tst_MeasurementsModel::cleanup()
{
    // The flag is cleared while the session's own file system is still mounted, because the pinned
    // path only reaches the file through that mount.
    if (!pinned.isEmpty())
        setImmutable(pinned, false);
    pinned.clear();
    if (!mounted.isEmpty())
        PrivateMounts::release(mounted);
    mounted.clear();
    while (!mounts.isEmpty())
        PrivateMounts::release(mounts.takeLast());
    // Dropped last, after the disk state they point at has been put back.
    measurements.clear();
}

Measurement* tst_MeasurementsModel::measurement(quint64 id, QDateTime start, QString label)
{
    // No parent, so ownership stays with the vector.
    measurements.push_back(std::make_unique<Measurement>(nullptr, id));
    Measurement* m = measurements.back().get();
    m->setStartTime(start);
    if (!label.isEmpty())
        m->setLabel(label);
    // Each helper-made measurement has its record written once when it is created.
    m->saveToDisk();
    return m;
}

void tst_MeasurementsModel::newestFirstUnderTester()
{
    MeasurementsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Measurement a starts at 11:00 and b at 10:00; the first check shows b, the last added, at
    // row 0 before any sort.
    model.addMeasurement(measurement(0xa, kTen.addSecs(3600)));
    Measurement* early = measurement(0xb, kTen);
    model.addMeasurement(early);
    QCOMPARE(model.index(0, 0).data(MeasurementsModel::MeasurementIDRole).toString(), QStringLiteral("b"));
    // After reorder, newest start first: a (11:00) comes before b (10:00).
    model.reorder();
    QCOMPARE(model.index(0, 0).data(MeasurementsModel::MeasurementIDRole).toString(), QStringLiteral("a"));
    // Any change of a listed measurement re-sorts.
    model.addMeasurement(measurement(0xc, kTen.addSecs(60)));
    // Made after c is added, so only the reset caused by the start-time change is counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    early->setStartTime(kTen.addSecs(7200));
    QVERIFY(!reset.isEmpty());
    // b moved to 12:00, so the order is b 12:00, a 11:00, c 10:01.
    QCOMPARE(ModelTesting::columnTexts(model, MeasurementsModel::MeasurementIDRole), QStringList({ "b", "a", "c" }));
}

void tst_MeasurementsModel::duration_data()
{
    // ms is the stop time's offset from the start at kTen.
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QVariant>("duration");
    // Durations are whole seconds held as doubles: 1500 ms gives 2.0 and 1400 ms gives 1.0.
    QTest::newRow("1.5 s rounds up") << qint64(1500) << QVariant(2.0);
    QTest::newRow("1.4 s rounds down") << qint64(1400) << QVariant(1.0);
    // No duration (zero or negative) comes back as the int 0, not the double 0.0.
    QTest::newRow("stop equal to start") << qint64(0) << QVariant(0);
    QTest::newRow("stop before start (still running)") << qint64(-5000) << QVariant(0);
}

void tst_MeasurementsModel::duration()
{
    QFETCH(qint64, ms);
    QFETCH(QVariant, duration);
    MeasurementsModel model;
    Measurement* m = measurement(0x1);
    m->setStopTime(kTen.addMSecs(ms));
    model.addMeasurement(m);
    const QVariant value = model.index(0, 0).data(MeasurementsModel::MeasurementDurationRole);
    QCOMPARE(value, duration);
    // QVariant(0) and QVariant(0.0) can compare equal, so the type is checked on its own.
    QCOMPARE(value.userType(), duration.userType());
}

void tst_MeasurementsModel::rolesNeverShareANumber_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("roleCount");
    // The role count depends on the edition selected when the model is built: 14 for MERKA, 19 for
    // DRIM.
    QTest::newRow("raw-data edition") << int(CorvenHelper::MERKA) << 14;
    QTest::newRow("running edition") << int(CorvenHelper::DRIM) << 19;
}

void tst_MeasurementsModel::rolesNeverShareANumber()
{
    QFETCH(int, edition);
    QFETCH(int, roleCount);
    // Set before construction, so the model sees this edition.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), edition);
    MeasurementsModel model;
    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.size(), roleCount);
    const QList<QByteArray> values = names.values();
    // The names are put into a set; an unchanged size proves no two roles have the same name.
    QCOMPARE(QSet<QByteArray>(values.begin(), values.end()).size(), roleCount);
    QCOMPARE(names.value(MeasurementsModel::MeasurementStatusRole), QByteArray("MeasurementStatus"));
    // Fixed numbers: 257 is Qt::UserRole + 1 and 270 is Qt::UserRole + 14, so clients that use
    // numbers keep working.
    QCOMPARE(names.value(257), QByteArray("MeasurementID"));
    QCOMPARE(names.value(270), QByteArray("MeasurementStatus"));
    // One column per role.
    QCOMPARE(model.columnCount(), roleCount);
}

void tst_MeasurementsModel::runningEditionRoles()
{
    MeasurementsModel model;
    Measurement* m = measurement(0x1);
    // Attributes are keyed by the attribute number written in decimal.
    m->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_NUMBER), 7);
    m->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kTen);
    model.addMeasurement(m);
    const QModelIndex row = model.index(0, 0);
    // While the selected edition is not DRIM, the run roles give invalid variants.
    QCOMPARE(row.data(MeasurementsModel::DRIM_RunNumberRole), QVariant());
    QCOMPARE(row.data(MeasurementsModel::DRIM_RunDescriptionRole), QVariant());

    // The same model and index are asked again; the answers change, so the edition is read on each
    // data() call.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    QCOMPARE(row.data(MeasurementsModel::DRIM_RunNumberRole).toInt(), 7);
    // Looking the role up by its name "RunNumber" gives the same number as the enum.
    QCOMPARE(row.data(model.roleNames().key("RunNumber")).toInt(), 7);
    // A missing description reads as an empty string, while a missing stop time reads as invalid.
    QCOMPARE(row.data(MeasurementsModel::DRIM_RunDescriptionRole), QVariant(QString()));
    QCOMPARE(row.data(MeasurementsModel::DRIM_RunStartTime).toDateTime(), kTen);
    QCOMPARE(row.data(MeasurementsModel::DRIM_RunStopTime), QVariant());
    // The status stays readable for the filters.
    QCOMPARE(row.data(MeasurementsModel::MeasurementStatusRole), QVariant(0));
}

void tst_MeasurementsModel::deleteAndLookUpById()
{
    MeasurementsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // One track of sensor 5; saving the track lists creates the data folder.
    Measurement* m = measurement(0xabc);
    m->AddTrackFromID(0x5, Track::MPU9250_ACC_X_RAW, 0);
    m->saveAllTrackLists();
    model.addMeasurement(m);
    model.addMeasurement(measurement(0xdef));
    const QString file = m->getAbsoluteFileName();
    // The data folder is named by the id in lower-case hex without a prefix: 0xabc gives "abc".
    const QString dataFolder = CorvenHelper::getDataPath() + QStringLiteral("abc");
    QVERIFY(QFile::exists(file));
    QVERIFY(QDir(dataFolder).exists());
    // A raw-data kit made for the measurement, with the record of it that earlier set-ups left
    // in the kits folder; an athlete that the measurement names, whose record is shared.
    const QString merkaRecord = addMerkaKit(m, 0x77);
    QVERIFY(QFile::exists(merkaRecord));
    // Set again here, because addMerkaKit left the MERKA edition selected.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    DrimKit athlete(0x78);
    QVERIFY(m->copyKitToMeasurement(&athlete));
    QVERIFY(athlete.saveToDiskImmediate());
    // DRIM kit records are named by hex id plus ".drk": 0x78 gives "78.drk".
    const QString athleteRecord = CorvenHelper::getKitPath() + QStringLiteral("78.drk");
    QVERIFY(QFile::exists(athleteRecord));

    // Lookup by id is case-blind ("ABC" finds 0xabc), and text that is not hex finds nothing.
    QCOMPARE(model.getByIdString("ABC"), m);
    QCOMPARE(model.getByIdString("nothex"), nullptr);
    QSignalSpy deleted(&model, &MeasurementsModel::measurementDeleted);
    // Not a row: nothing deleted, and not reported as done.
    QVERIFY(!model.deleteMeasurement("ABC").isEmpty());
    QVERIFY(!model.deleteMeasurement("123").isEmpty());
    // Both refusals leave both rows and emit no signal.
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(deleted.count(), 0);

    // A real delete removes the row, the record, the data folder and the MERKA kit record, but
    // keeps the DRIM kit record.
    model.deleteMeasurement("abc");
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(deleted.count(), 1);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QDir(dataFolder).exists());
    QVERIFY(!QFile::exists(merkaRecord));
    QVERIFY(QFile::exists(athleteRecord));
    m->unloadAllData();
}

QString tst_MeasurementsModel::addMerkaKit(Measurement* m, quint64 kitId)
{
    // Side effect: the selected edition stays MERKA after return.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    MerkaKit kit(kitId);
    // An empty path means failure; callers check it with QVERIFY or QFile::exists.
    if (!m->copyKitToMeasurement(&kit) || !kit.saveToDiskImmediate())
        return QString();
    // The kit path plus hex id plus ".tsmk": 0x77 gives "77.tsmk".
    return CorvenHelper::getKitPath() + QString::number(kitId, 16) + QStringLiteral(".tsmk");
}

void tst_MeasurementsModel::deleteKeepsWhatCannotBeErased_data()
{
    // Relative to the session base path; empty means the whole session is made read-only.
    QTest::addColumn<QString>("readOnly");
    QTest::addColumn<bool>("stored");
    // %1: the session folder, %2: the measurement's file, %3: its data folder, %4: the record
    // of its raw-data kit in the kits folder.
    QTest::addColumn<QString>("reason");
    // A read-only session is caught before anything is tried, so the message is the program's own.
    // Deeper mounts give the operating system's error for the first path that fails.
    QTest::newRow("session read-only: the program's own words")
        << "" << true << "Storage path not writable: %1";
    QTest::newRow("data folder read-only: the file system's words")
        << "Data" << true << "Cannot delete %2: Read-only file system";
    QTest::newRow("its own data folder read-only: the record stays too")
        << "Data/abc" << true << "Cannot delete %3: Read-only file system";
    QTest::newRow("a sensor's folder in it read-only: the record stays too")
        << "Data/abc/5" << true << "Cannot delete %3/5: Read-only file system";
    // The kit record is the step that fails here, and the measurement's record and data are still
    // there afterwards.
    QTest::newRow("kits folder read-only: its kit record, record and data stay")
        << "Kits" << true << "Cannot delete %4: Read-only file system";
    // Nothing was written to disk, so the delete succeeds even in a read-only session and the
    // reason is empty.
    QTest::newRow("never stored: goes in a read-only session") << "" << false << "";
}

void tst_MeasurementsModel::deleteKeepsWhatCannotBeErased()
{
    QFETCH(QString, readOnly);
    QFETCH(bool, stored);
    QFETCH(QString, reason);
    // No private mounts means no way to make a folder read-only.
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + g_mountProblem));
    MeasurementsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Made directly rather than through the helper, so nothing reaches the disk unless stored is
    // true.
    measurements.push_back(std::make_unique<Measurement>(nullptr, 0xabc));
    Measurement* m = measurements.back().get();
    const QString file = m->getAbsoluteFileName();
    const QString dataFolder = CorvenHelper::getDataPath() + QStringLiteral("abc");
    QString kitRecord;
    if (stored) {
        m->AddTrackFromID(0x5, Track::MPU9250_ACC_X_RAW, 0);
        m->saveAllTrackLists();
        kitRecord = addMerkaKit(m, 0x77);
        QVERIFY(!kitRecord.isEmpty());
        QVERIFY(m->saveToDiskImmediate());
    }
    model.addMeasurement(m);
    const QString base = CorvenHelper::getBasePath();
    // cleanPath gives one form of the path whether readOnly is empty or a subfolder.
    const QString folder = QDir::cleanPath(base + readOnly);
    const QString problem = PrivateMounts::readOnly(folder);
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    // Recorded at once, so cleanup releases the mount even if a check below fails.
    mounted = folder;

    // For example "Data/abc" becomes "Cannot delete <base>/Data/abc: Read-only file system"; %1
    // keeps the base as given.
    reason.replace(QLatin1String("%1"), base)
        .replace(QLatin1String("%2"), QDir::cleanPath(file))
        .replace(QLatin1String("%3"), QDir::cleanPath(dataFolder))
        .replace(QLatin1String("%4"), QDir::cleanPath(kitRecord));
    // An ignoreMessage that is never matched fails the test, so each expected reason must also be
    // logged exactly as a warning.
    if (!reason.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Measurement not deleted: ") + reason));
    QSignalSpy deleted(&model, &MeasurementsModel::measurementDeleted);
    QCOMPARE(model.deleteMeasurement(QStringLiteral("abc")), reason);
    // Success means one signal and no row; failure means no signal and the row stays.
    QCOMPARE(deleted.count(), reason.isEmpty() ? 1 : 0);
    QCOMPARE(model.rowCount(), reason.isEmpty() ? 0 : 1);
    // When stored, a failed delete leaves the file and the folder; when never stored, neither
    // existed.
    QCOMPARE(QFile::exists(file), stored);
    QCOMPARE(QDir(dataFolder).exists(), stored);
    if (!stored)
        return;
    QVERIFY(QFile::exists(kitRecord));

    // Once the disk takes writes again, the same delete goes through.
    PrivateMounts::release(mounted);
    // Cleared, so cleanup does not release the mount a second time.
    mounted.clear();
    // The retry succeeds, which shows the failed delete left the row and the files as they were.
    QCOMPARE(model.deleteMeasurement(QStringLiteral("abc")), QString());
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QDir(dataFolder).exists());
    QVERIFY(!QFile::exists(kitRecord));
    m->unloadAllData();
}

void tst_MeasurementsModel::deleteStaysWholeOnItsFileSystem_data()
{
    QTest::addColumn<QString>("obstacle");
    // Only the data folder is substituted; the failing path is the sensor folder or the file
    // inside it.
    QTest::addColumn<QString>("reason"); // %1: the measurement's data folder
    QTest::newRow("a file system mounted at a sensor's folder")
        << "mount" << "Cannot delete %1/5: a file system is mounted there";
    QTest::newRow("an immutable file in a sensor's folder")
        << "immutable" << "Cannot delete %1/5/kept.bin: Operation not permitted";
}

// What its delete would not get through is found before anything goes: the record and every
// file of its data stay, and nothing on another file system is touched.
void tst_MeasurementsModel::deleteStaysWholeOnItsFileSystem()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + g_mountProblem));
    // The session on a file system of the test's own: an immutable file ends with it.
    const QString session = QDir::cleanPath(CorvenHelper::getBasePath());
    // Like readOnly, this returns empty on success or the text of the problem.
    const QString own = PrivateMounts::full(session, 16 << 20);
    if (!own.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + own));
    // Pushed at once, so cleanup unmounts it on any outcome.
    mounts << session;
    // Mounting over the session hides the folders init made, so they are created again on the new
    // file system.
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    MeasurementsModel model;
    Measurement* m = measurement(0xabc);
    m->AddTrackFromID(0x5, Track::MPU9250_ACC_X_RAW, 0);
    m->saveAllTrackLists();
    QVERIFY(m->saveToDiskImmediate());
    model.addMeasurement(m);
    const QString dataFolder = CorvenHelper::getDataPath() + QStringLiteral("abc");
    const QString sensorFolder = dataFolder + QStringLiteral("/5");
    // The folder may already exist from saveAllTrackLists; mkpath succeeds either way.
    QVERIFY(QDir().mkpath(sensorFolder));
    QFile kept(sensorFolder + QStringLiteral("/kept.bin"));
    // "samples" is 7 bytes, so anything other than a full write fails.
    QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("samples") == 7);
    kept.close();
    if (obstacle == QLatin1String("mount")) {
        // This mount hides kept.bin; the file written next lies on the other file system.
        const QString problem = PrivateMounts::full(sensorFolder, 1 << 20);
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + problem));
        // Pushed after the session mount, so it is released first.
        mounts << sensorFolder;
        QFile other(sensorFolder + QStringLiteral("/on the mount.bin"));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("other") == 5);
    } else {
        // Setting the flag usually needs privilege; the case is skipped without it.
        if (!setImmutable(kept.fileName(), true))
            QSKIP("no immutable files on this file system");
        pinned = kept.fileName();
    }
    // Snapshot taken before the delete, for comparison after the refused delete.
    const QStringList before = entriesBelow(session);
    reason.replace(QLatin1String("%1"), QDir::cleanPath(dataFolder));

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Measurement not deleted: ") + reason));
    QSignalSpy deleted(&model, &MeasurementsModel::measurementDeleted);
    QCOMPARE(model.deleteMeasurement(QStringLiteral("abc")), reason);
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(model.rowCount(), 1);
    // An equal snapshot shows nothing went: not the record, not kept.bin, not the file on the
    // other mount.
    QCOMPARE(entriesBelow(session), before);

    // The obstacle gone, the same delete takes it all.
    if (!pinned.isEmpty()) {
        // Only the obstacle goes; the session mount stays in mounts for cleanup.
        QVERIFY(setImmutable(pinned, false));
        pinned.clear();
    } else {
        // Takes the sensor-folder mount, the newest one.
        PrivateMounts::release(mounts.takeLast());
    }
    QCOMPARE(model.deleteMeasurement(QStringLiteral("abc")), QString());
    QCOMPARE(model.rowCount(), 0);
    // The retry removes both the record and the data folder.
    QVERIFY(!QFileInfo::exists(m->getAbsoluteFileName()));
    QVERIFY(!QFileInfo::exists(dataFolder));
    m->unloadAllData();
}

void tst_MeasurementsModel::deleteRefusedWhileInUse_data()
{
    QTest::addColumn<QString>("use");
    QTest::addColumn<QString>("user");
    // use picks how the measurement is held; user is the name the refusal gives for it.
    QTest::newRow("held by an upload") << "hold" << "an upload";
    QTest::newRow("its track data read") << "tracks" << "a processing run";
    QTest::newRow("an earlier object of it held, a newer file listed") << "earlier" << "a live stream";
}

// Work that uses a measurement would write its record and data back or read them as they go:
// its delete is refused, naming that work, and nothing goes. Once the work has ended, the
// same delete goes through.
void tst_MeasurementsModel::deleteRefusedWhileInUse()
{
    QFETCH(QString, use);
    QFETCH(QString, user);
    MeasurementsModel model;
    Measurement* m = measurement(0xabc);
    m->AddTrackFromID(0x5, Track::MPU9250_ACC_X_RAW, 0);
    m->saveAllTrackLists();
    const QString kitRecord = addMerkaKit(m, 0x77);
    QVERIFY(QFile::exists(kitRecord));
    model.addMeasurement(m);
    const QString file = m->getAbsoluteFileName();
    const QString dataFolder = CorvenHelper::getDataPath() + QStringLiteral("abc");
    // Declared before hold, so hold, which may point at it, is destroyed first.
    Measurement earlier(nullptr, 0xabc);
    // Holds nothing until assigned; reset() releases whatever it holds.
    MeasurementHandle hold;
    if (use == QLatin1String("hold")) {
        hold = MeasurementHandle(m, HoldPurpose::Upload);
    } else if (use == QLatin1String("tracks")) {
        // Paired with endTrackDataUse below; while this use is open, the delete is refused.
        m->beginTrackDataUse(0x5);
    } else {
        // Another object of the same measurement (session folder and id).
        hold = MeasurementHandle(&earlier, HoldPurpose::LiveStream);
    }

    // The wording is fixed apart from the name of the work.
    const QString reason = QStringLiteral("The measurement is in use by %1; delete it when that has ended.").arg(user);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Measurement not deleted: ") + reason));
    QCOMPARE(model.deleteMeasurement(QStringLiteral("abc")), reason);
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(QFile::exists(file));
    QVERIFY(QDir(dataFolder + QStringLiteral("/5")).exists());
    QVERIFY(QFile::exists(kitRecord));

    // Resetting an empty handle, as in the tracks case, has no effect.
    hold.reset();
    if (use == QLatin1String("tracks"))
        m->endTrackDataUse(0x5);
    // Same call and id as the refused one; now the record, the data folder and the kit record go.
    QCOMPARE(model.deleteMeasurement(QStringLiteral("abc")), QString());
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QDir(dataFolder).exists());
    QVERIFY(!QFile::exists(kitRecord));
    m->unloadAllData();
}

void tst_MeasurementsModel::measurementNames()
{
    MeasurementsModel model;
    int id = 1;
    // Ids 1 to 4 with the labels a, A, B, A.
    for (const char* label : { "a", "A", "B", "A" })
        model.addMeasurement(measurement(id++, kTen, label));
    // The duplicate "A" appears once, and the sort is case-sensitive, so upper case comes before
    // lower case.
    QCOMPARE(model.getMeasurementNames(), QStringList({ "A", "B", "a" }));
}

void tst_MeasurementsModel::runStatusFromTheRecord_data()
{
    QTest::addColumn<QVariant>("kitState");
    QTest::addColumn<QString>("uploadEnd");
    QTest::addColumn<QString>("status");
    // An invalid kitState leaves the attribute unset, as in older records, and the status is
    // empty.
    QTest::newRow("a record of an earlier version reads as before") << QVariant() << "failed" << "";
    QTest::newRow("set up, never recorded") << QVariant(0) << "" << "Not started";
    QTest::newRow("recording") << QVariant(1) << "" << "Running...";
    // An empty status means the list shows the run time instead, as with state 2 and no upload
    // end, or state 4.
    QTest::newRow("stopped, never finalized: the run time") << QVariant(2) << "" << "";
    QTest::newRow("upload failed") << QVariant(2) << "failed" << "Upload failed";
    QTest::newRow("upload stopped") << QVariant(2) << "stopped" << "Upload stopped";
    // The status follows the state first: state 3 reads "Not processed" even though an upload once
    // failed.
    QTest::newRow("uploaded after a failed try, not processed") << QVariant(3) << "failed" << "Not processed";
    QTest::newRow("processed: the run time") << QVariant(4) << "" << "";
}

// What the list of runs says in place of the run time comes from the record alone, so it is
// the same after the program starts again.
void tst_MeasurementsModel::runStatusFromTheRecord()
{
    QFETCH(QVariant, kitState);
    QFETCH(QString, uploadEnd);
    QFETCH(QString, status);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    Measurement* m = measurement(0x1);
    if (kitState.isValid())
        m->setAttribute(Measurement::ATTR_RUN_KIT_STATE, kitState);
    // Always written, even empty, so each row states its upload end.
    m->setAttribute(Measurement::ATTR_RUN_UPLOAD_END, uploadEnd);
    QVERIFY(m->saveToDiskImmediate());
    // A second object loaded from the file, so the status can only come from what was saved.
    Measurement read(nullptr, 0x1);
    QVERIFY(read.loadSelfFromDisk());
    MeasurementsModel model;
    model.addMeasurement(&read);
    // The role is found by its name.
    QCOMPARE(model.index(0, 0).data(model.roleNames().key("RunStatus")).toString(), status);
}

void tst_MeasurementsModel::statusUpdatesAnnounceOnlyChanges()
{
    // The VESKA edition.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    MeasurementsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QList<int> kitStates { VeskaKit::STATE_CONFIGURED, VeskaKit::STATE_RUNNING, VeskaKit::STATE_STOPPED };
    for (int i = 0; i < kitStates.size(); ++i) {
        // Ids 0x10 to 0x12, one second apart, each with one kit in the configured, running and
        // stopped states in turn.
        Measurement* m = measurement(0x10 + i, kTen.addSecs(i));
        VeskaKit kit(0x20 + i);
        kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, kitStates.at(i));
        QVERIFY(m->copyKitToMeasurement(&kit));
        model.addMeasurement(m);
    }
    QSignalSpy count(&model, &StandardModel::modelCountChanged);
    model.updateMeasurementsStatus();
    // The first update emits modelCountChanged twice for these three measurements.
    QCOMPARE(count.count(), 2);
    QMap<QString, int> statusById;
    for (int row = 0; row < model.rowCount(); ++row)
        statusById.insert(model.index(row, 0).data(MeasurementsModel::MeasurementIDRole).toString(),
                          model.index(row, 0).data(MeasurementsModel::MeasurementStatusRole).toInt());
    // Statuses 0, 1 and 2 for ids "10", "11" and "12", keyed by id so the row order does not
    // matter.
    QCOMPARE(statusById, (QMap<QString, int> { { "10", 0 }, { "11", 1 }, { "12", 2 } }));
    model.updateMeasurementsStatus();
    // Nothing changed, so a second update emits no further signal.
    QCOMPARE(count.count(), 2);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_MeasurementsModel)
#include "tst_measurementsmodel.moc"
