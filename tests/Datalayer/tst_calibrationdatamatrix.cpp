/*
 * Checks CalibrationDataMatrix records: loading a golden file, the name and bytes a save writes, a
 * bit-exact round trip, rejection of damaged files and debug output. It also checks
 * CorvenHelper::getLatestCalibration choosing a sensor's newest file. init points the session at a
 * fresh folder per test function, so calibration files written by one test never reach another
 * test's lookup. goldenFit supplies the values the golden file holds. storeFit saves a record and
 * then sets its modification time, which decides the newest file.
 */
#include "CorvenHelper.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "DeviceRecordFiles.h"
#include "MessageCapture.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// The calibration record, its golden file (tests/Datalayer/golden/generate.py) and the lookup
// of a sensor's newest calibration.
class tst_CalibrationDataMatrix : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void goldenRecord();
    void savedUnderMeasurementAndSerial();
    void roundTripIsBitExact();
    void damagedFile_data();
    void damagedFile();
    void debugPrint();

    void latestWithoutFiles();
    void latestByModificationTime();
    void latestUnreadableNewest_data();
    void latestUnreadableNewest();

private:
    static calibrationMatrixElipsoid goldenFit();
    static bool sameBits(const calibrationMatrixElipsoid& a, const calibrationMatrixElipsoid& b)
    {
        // memcmp compares every byte, so -0.0 differs from 0.0 and a NaN must come back with the
        // same bits, which a comparison of values would not check.
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    // Writes a calibration file of (measurement, serial) with the given modification time.
    QString storeFit(quint64 measurement, quint64 serial, const QDateTime& modified);

    QTemporaryDir tmp;
};

void tst_CalibrationDataMatrix::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_CalibrationDataMatrix::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

calibrationMatrixElipsoid tst_CalibrationDataMatrix::goldenFit()
{
    return {{12.5, -7.25, 3.0},
            {41.0, 39.5, 40.25},
            {1.0, 0.0, 0.0, 0.0, 0.6, -0.8, 0.0, 0.8, 0.6},
            {1e-3, 2e-3, 3e-3, -0.1, 0.2, -0.3, 1.0, -1.0, 0.1}};
}

QString tst_CalibrationDataMatrix::storeFit(quint64 measurement, quint64 serial, const QDateTime& modified)
{
    calibrationMatrixElipsoid fit = goldenFit();
    // The first center value carries the measurement id, so a loaded record shows which file it
    // came from: id 0x2 gives 2.0.
    fit.e_center[0] = double(measurement);
    CalibrationDataMatrix record(measurement, serial, fit);
    if (!record.saveToDisk())
        return QString();
    QFile file(record.getAbsoluteFileName());
    // setFileTime needs an open file. Any failure returns an empty path, which the callers check.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return QString();
    return file.fileName();
}

void tst_CalibrationDataMatrix::goldenRecord()
{
    CalibrationDataMatrix scanner;
    QSignalSpy loaded(&scanner, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk);
    // Loaded with false, the file becomes a new record passed in the signal rather than filling
    // the scanner, as the checks below show.
    QVERIFY(scanner.loadFileFromDisk(DeviceRecordFiles::golden(QStringLiteral("calibration_20190107.tscdm")), false));
    QCOMPARE(loaded.count(), 1);
    // The record taken from the signal is owned here from now on and deleted when the test ends.
    std::unique_ptr<CalibrationDataMatrix> record(loaded.at(0).at(0).value<CalibrationDataMatrix*>());
    QVERIFY(record && record.get() != &scanner);
    QCOMPARE(record->getMeasurementId(), Q_UINT64_C(0x1f));
    QCOMPARE(record->getDeviceSerial(), Q_UINT64_C(0xab12));
    QVERIFY(sameBits(record->getMatrix(), goldenFit()));
    double center[3];
    double radii[3];
    double eigenVecs[9];
    record->getCenter(center);
    record->getRadii(radii);
    record->getEigenVecs(eigenVecs);
    QCOMPARE(center[1], -7.25);
    QCOMPARE(radii[2], 40.25);
    QCOMPARE(eigenVecs[5], -0.8);
}

void tst_CalibrationDataMatrix::savedUnderMeasurementAndSerial()
{
    CalibrationDataMatrix record(0x1f, 0xab12, goldenFit());
    QVERIFY(record.saveToDisk());
    // The name is the measurement id and serial in lower-case hex without a prefix: 0x1f and
    // 0xab12 give 1f_ab12.tscdm.
    const QString expected = CorvenHelper::getCalibrationPath() + QStringLiteral("/1f_ab12.tscdm");
    QCOMPARE(QDir::cleanPath(record.getAbsoluteFileName()), QDir::cleanPath(expected));
    // The current version is written byte for byte as the independent generator writes it.
    const QByteArray written = TestFiles::read(expected);
    QCOMPARE(written.size(), 216);
    QCOMPARE(written, TestFiles::read(DeviceRecordFiles::golden(QStringLiteral("calibration_20190107.tscdm"))));
}

void tst_CalibrationDataMatrix::roundTripIsBitExact()
{
    calibrationMatrixElipsoid fit;
    const double awkward[] = {0.1, -0.0, 1e-300, std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(), -std::numeric_limits<double>::infinity(),
                              std::nan(""), 1.0 / 3.0};
    int n = 0;
    auto fill = [&](auto& values) {
        for (double& v : values) {
            // Values cycle through the eight awkward ones, each scaled by n + 1. For example, n =
            // 2 gives 3e-300, n = 4 gives max times 5, which overflows to infinity, and n = 6
            // stays NaN.
            v = awkward[n % 8] * (n + 1);
            ++n;
        }
    };
    fill(fit.e_center);
    fill(fit.e_radii);
    fill(fit.e_eigenvecs);
    fill(fit.e_algebraic);
    // Ids with the top bit set check that all 64 bits survive the round trip.
    CalibrationDataMatrix record(Q_UINT64_C(0xFFFFFFFFFFFFFFFF), Q_UINT64_C(0x8000000000000001), fit);
    QVERIFY(record.saveToDisk());

    CalibrationDataMatrix read;
    // Loaded with true, the file fills this record in place.
    QVERIFY(read.loadFileFromDisk(record.getAbsoluteFileName(), true));
    QCOMPARE(read.getMeasurementId(), Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
    QCOMPARE(read.getDeviceSerial(), Q_UINT64_C(0x8000000000000001));
    QVERIFY(sameBits(read.getMatrix(), fit));
}

void tst_CalibrationDataMatrix::damagedFile_data()
{
    QVERIFY(DeviceRecordFiles::addDamagedRows(QStringLiteral("calibration")));
}

void tst_CalibrationDataMatrix::damagedFile()
{
    QFETCH(QString, file);
    MessageCapture log;
    CalibrationDataMatrix scanner;
    QSignalSpy loaded(&scanner, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk);
    QVERIFY(!scanner.loadFileFromDisk(file, false));

    // Read into itself, a damaged record leaves nothing half read behind.
    CalibrationDataMatrix inPlace;
    QVERIFY(!inPlace.loadFileFromDisk(file, true));
    // Only the scanner is spied on, so this shows its failed load emitted no record.
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(inPlace.getMeasurementId(), quint64(0));
    QCOMPARE(inPlace.getDeviceSerial(), quint64(0));
    // A value-initialised matrix is all zeros, so no part of the damaged fit was copied in.
    QVERIFY(sameBits(inPlace.getMatrix(), calibrationMatrixElipsoid()));
}

void tst_CalibrationDataMatrix::debugPrint()
{
    const CalibrationDataMatrix record(1, 2, goldenFit());
    MessageCapture log;
    record.debugPrint();
    // The output is three lines for the center, the radii and the eigenvector heading, then one
    // line per eigenvector value: 3 + 9 = 12. Message 8 therefore holds eigenvector value 5, which
    // is -0.8.
    QCOMPARE(log.messages.size(), 12);
    QCOMPARE(log.messages.at(0), QStringLiteral(" calibrationDataMatrix Center: 12.5,-7.25,3"));
    QCOMPARE(log.messages.at(1), QStringLiteral(" calibrationDataMatrix Radii: 41,39.5,40.25"));
    QCOMPARE(log.messages.at(2), QStringLiteral(" calibrationDataMatrix eigenvecs: "));
    QCOMPARE(log.messages.at(8), QStringLiteral("-0.8"));
}

void tst_CalibrationDataMatrix::latestWithoutFiles()
{
    // Another sensor's files do not count, nor do sensors whose serial ends the same way.
    QVERIFY(!storeFit(0x5, 0x1ab12, QDateTime::currentDateTime()).isEmpty());
    QVERIFY(!storeFit(0x6, 0xab120, QDateTime::currentDateTime()).isEmpty());
    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> latest(CorvenHelper::getLatestCalibration(0xab12, &date));
    // With no matching file, the lookup still returns a record, an empty one, and leaves the date
    // invalid.
    QVERIFY(latest);
    QCOMPARE(latest->getMeasurementId(), quint64(0));
    QCOMPARE(latest->getDeviceSerial(), quint64(0));
    QVERIFY(!date.isValid());
}

void tst_CalibrationDataMatrix::latestByModificationTime()
{
    const QDateTime older(QDate(2019, 3, 1), QTime(10, 0, 0));
    const QDateTime newer(QDate(2019, 3, 2), QTime(9, 30, 0));
    // The newer calibration comes from the measurement with the smaller id and is written first.
    QVERIFY(!storeFit(0x2, 0xab12, newer).isEmpty());
    QVERIFY(!storeFit(0x7, 0xab12, older).isEmpty());
    // This file is the newest of all but belongs to sensor 0x1ab12, so the lookup must pass it
    // over.
    QVERIFY(!storeFit(0x9, 0x1ab12, newer.addDays(1)).isEmpty());

    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> latest(CorvenHelper::getLatestCalibration(0xab12, &date));
    QCOMPARE(latest->getMeasurementId(), quint64(0x2));
    QCOMPARE(latest->getDeviceSerial(), quint64(0xab12));
    double center[3];
    latest->getCenter(center);
    // 2.0 confirms the record was read from the file of measurement 0x2, not merely built with the
    // right ids.
    QCOMPARE(center[0], 2.0);
    QCOMPARE(date, newer);

    // Without a date to fill, the record is the same.
    std::unique_ptr<CalibrationDataMatrix> again(CorvenHelper::getLatestCalibration(0xab12, nullptr));
    QCOMPARE(again->getMeasurementId(), quint64(0x2));
}

void tst_CalibrationDataMatrix::latestUnreadableNewest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("cut inside the eigenvectors") << QByteArray("cut");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("future version") << QByteArray("future");
}

void tst_CalibrationDataMatrix::latestUnreadableNewest()
{
    QFETCH(QByteArray, content);
    const QDateTime older(QDate(2019, 3, 1), QTime(10, 0, 0));
    const QDateTime newest(QDate(2019, 3, 2), QTime(10, 0, 0));
    QVERIFY(!storeFit(0x7, 0xab12, older).isEmpty());
    const QString damaged = storeFit(0x8, 0xab12, newest);
    QVERIFY(!damaged.isEmpty());
    QByteArray bytes = TestFiles::read(damaged);
    // The damage depends on the row. "cut" keeps 100 bytes, "future" changes one header byte, and
    // the empty row leaves no bytes at all.
    if (content == "cut")
        bytes.truncate(100);
    else if (content == "future")
        bytes[7] = char(bytes[7] + 1);
    else
        bytes.clear();
    QVERIFY(TestFiles::write(damaged, bytes));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Rewriting the file set its modification time to now. It is put back so the damaged file
    // stands at exactly the newest time.
    QVERIFY(file.setFileTime(newest, QFileDevice::FileModificationTime));
    file.close();

    MessageCapture log;
    const QDateTime before(QDate(2001, 1, 1), QTime(0, 0));
    QDateTime date = before;
    // The older file of measurement 0x7 is readable, yet it is not returned: an unreadable newest
    // file yields the empty record.
    std::unique_ptr<CalibrationDataMatrix> latest(CorvenHelper::getLatestCalibration(0xab12, &date));
    // No calibration: the empty record, the caller's date untouched, no part of a fit.
    QCOMPARE(date, before);
    QCOMPARE(latest->getMeasurementId(), quint64(0));
    QCOMPARE(latest->getDeviceSerial(), quint64(0));
    QVERIFY(sameBits(latest->getMatrix(), calibrationMatrixElipsoid()));
    // Exactly one message names the sensor, with its serial in hex.
    QCOMPARE(log.countContaining(QStringLiteral("Newest calibration of sensor ab12 is unreadable")), 1);
}

QTEST_GUILESS_MAIN(tst_CalibrationDataMatrix)
#include "tst_calibrationdatamatrix.moc"
