/*
 * Tests Exporter, which writes a measurement's device tracks as delimited text, at two levels. The
 * first calls ExportAllTracks directly on an exporter from makeExporter. The second goes through
 * Measurement::Export, which builds exporters with the installed factory and ends asynchronously
 * through exportEnded, allExportsDone and the notification hub's progress. init gives each test a
 * fresh measurement with five tracks of one device, in its own session folder. setSetting
 * remembers each setting's first value so that cleanup restores it, and cleanup also drops the
 * devices model and unloads the data. Expected text is built with QString::number and compared
 * byte for byte, including failures that must leave the folder as it was.
 */
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "DefaultSettings.h"
#include "NotificationHub.h"
#include "ExportTesting.h"
#include "TestSupport.h"
#include "TrackTesting.h"
#include "WorkGate.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {
using ExportTesting::filesBelow;
using ExportTesting::readText;
constexpr quint64 kSerial = 0xabc;
constexpr quint64 kOtherSerial = 0xb0b;
// The file name is the label with blanks as underscores, then the start as dd-MM-yy_hh-mm-ss, the
// device label (the serial in hex when none is set), and the serial in hex.
const QString kName = QStringLiteral("Run_1_01-03-26_10-00-00_abc_abc");
const QString kRule = QStringLiteral("--------------------------\n");

// The metadata block of the test measurement for a sensor, with `sep` between the fields.
QString metadata(const QString& sensor, const QString& sep = QStringLiteral("\t"))
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    return kRule + "Export" + sep + helper->nameHostSoftware() + sep + "SW Rev. " + CorvenHelper::revisionHostSoftware()
            + "\n" + kRule + "Label:" + sep + "Run 1\nDate:" + sep + "01.03.26 10:00:00\nSensor:" + sep + sensor
            + "\nSampling rate:" + sep + "100Hz\n" + kRule;
}

// The date cell of a row at 100 Hz from the test measurement's start, formatted once per
// second: each local-time conversion looks at /etc/localtime again, and the long tables would
// make millions of them.
class DateCells
{
public:
    // Reformats only when the second changes: sample 150 gives second 1 and 10:00:01. For 250,000
    // rows this means 2,500 conversions.
    QString at(quint32 sampleNumber)
    {
        const qint64 second = sampleNumber / 100;
        if (second != lastSecond) {
            lastSecond = second;
            text = start.addSecs(second).toString(format);
        }
        return text;
    }

private:
    const QDateTime start { QDate(2026, 3, 1), QTime(10, 0, 0) };
    const QString format = CorvenHelper::getInstance()->getDateTimeFormat();
    // Starts at -1, so the first call always formats.
    qint64 lastSecond = -1;
    QString text;
};

// Begins the file, then runs out of memory.
class FailingExporter : public Exporter
{
public:
    using Exporter::Exporter;
    // Writes the metadata into the opened stream and then throws. The export must catch this and
    // report "Export failed: out of memory" without leaving the begun file.
    bool ExportAllTracks(quint64 deviceSerial) override
    {
        if (openTextStream(deviceSerial, 0))
            ExportMetaData(deviceSerial, QString());
        throw std::bad_alloc();
    }
};

// Begins the file, then waits at a gate before it reads the tracks.
class HeldExporter : public Exporter
{
public:
    HeldExporter(Measurement* m, std::shared_ptr<Gate> gate) : Exporter(m, m), gate(std::move(gate)) {}
    // The export stops in pass() right after the metadata. The test learns it arrived through
    // waitReached and releases it with open.
    void ExportMetaData(quint64 deviceSerial, QString title) override
    {
        Exporter::ExportMetaData(deviceSerial, title);
        gate->pass();
    }

private:
    std::shared_ptr<Gate> gate;
};

} // namespace

// Export of a stored measurement's device tracks as delimited text, checked byte for byte.
class tst_Exporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void singleFileHoldsEveryTrack();
    void cellFormats_data();
    void cellFormats();
    void separateFilesThenTheCallersSelection();
    void nothingToExport_data();
    void nothingToExport();
    void nonSparseRows_data();
    void nonSparseRows();
    void sampleOnBlockBoundaryIsOneRow();
    void longExportKeepsEveryRowInOrder();
    void rowsAgreeWithTrackLookups_data();
    void rowsAgreeWithTrackLookups();
    void namesStayInTheExportFolder_data();
    void namesStayInTheExportFolder();
    void unwritableTargetLeavesNoFile_data();
    void unwritableTargetLeavesNoFile();
    void measurementExportRunsOnThePool();
    void measurementExportSaysWhereOrWhy_data();
    void measurementExportSaysWhereOrWhy();
    void exportWithoutSamplesLeavesTheEarlierFile_data();
    void exportWithoutSamplesLeavesTheEarlierFile();
    void measurementGoesAfterItsRunningExport();
    void exportThatThrowsEndsAsFailed();
    void sessionChangeEndsTheExport_data();
    void sessionChangeEndsTheExport();
    void unreadableChunkFailsTheExport();

private:
    std::unique_ptr<Exporter> makeExporter();
    // Changes a setting for the current test only.
    void setSetting(const QString& key, const QVariant& value);
    QString exportFolder() const { return base + QStringLiteral("Exports/"); }

    QTemporaryDir tmp;
    QString base;
    // Each key the current test changed, with its value before the first change. cleanup writes
    // these back.
    QVariantMap changedSettings;
    std::unique_ptr<Measurement> measurement;
};

void tst_Exporter::initTestCase()
{
    QVERIFY(tmp.isValid());
    qRegisterMetaType<Measurement*>();
    // The defaults once: every settings write reaches the disk, and tests restore what they change.
    TrackTesting::beginSession(tmp.path(), QStringLiteral("defaults"));
    setupDefaultSettings();
}

void tst_Exporter::setSetting(const QString& key, const QVariant& value)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    // Only the first change of a key is recorded, so setting it twice in one test still restores
    // the original value.
    if (!changedSettings.contains(key))
        changedSettings.insert(key, helper->getSetting(key));
    helper->setSetting(key, value);
}

void tst_Exporter::init()
{
    base = ExportTesting::useSessionFolder(tmp.path(), QLatin1String(QTest::currentTestFunction()));
    QVERIFY(!base.isEmpty());
    measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setLabel(QStringLiteral("Run 1"));
    measurement->setStartTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));
    measurement->setSamplingRate(100);

    // Tracks of different kinds and lengths; one without samples, one without columns.
    Track* scalar = measurement->AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0);
    for (quint32 n = 0; n < 5; ++n)
        scalar->addScalarSample(n, n * 0.5 - 1.0);
    Track* vector = measurement->AddTrackFromID(kSerial, Track::MPU9250_ACC_XYZ_RAW, 0);
    vector->AddVectorSample(0, QList<double>{ 1, 2, 3 });
    vector->AddVectorSample(2, QList<double>{ 0.25, -0.125, 9.87654 });
    // Sample 150 falls in second 1, so its row shows 10:00:01.
    vector->AddVectorSample(150, QList<double>{ 4, 5, 6 });
    measurement->AddTrackFromID(kSerial, Track::GPIO_BATT_VOLT, 0);
    measurement->AddTrackFromID(kSerial, Track::DW1000_TOA_PAYLOAD, 0);
    Track* tags = measurement->AddTrackFromID(kSerial, Track::USER_TAG_ONE, 0);
    // Written with keys in sorted order, as "a: x, b: 2", whatever order they are given in.
    tags->AddVariantMapSample(1, QVariantMap{ { "b", 2 }, { "a", "x" } });
}

void tst_Exporter::cleanup()
{
    for (auto it = changedSettings.cbegin(); it != changedSettings.cend(); ++it)
        CorvenHelper::getInstance()->setSetting(it.key(), it.value());
    changedSettings.clear();
    // A test may hand CorvenHelper a DevicesModel that lives on its stack. Clearing it here covers
    // a test that stopped early on a failed check.
    CorvenHelper::getInstance()->setDevicesModel(nullptr);
    if (measurement)
        measurement->unloadAllData();
    measurement.reset();
}

std::unique_ptr<Exporter> tst_Exporter::makeExporter()
{
    auto exporter = std::make_unique<Exporter>(nullptr, measurement.get());
    // Sparse mode writes rows only at numbers where some exported track has a sample.
    exporter->setExportMode(MeasurementExporter::EXPORT_SPARSE);
    // With tolerance 0, a cell takes only a sample at exactly the row's number; other cells get
    // 0.0000 or an empty map.
    exporter->setEnforcedSampleTolerance(0);
    return exporter;
}

void tst_Exporter::singleFileHoldsEveryTrack()
{
    auto exporter = makeExporter();
    QSignalSpy done(exporter.get(), &MeasurementExporter::exportDone);
    QVERIFY(exporter->ExportAllTracks(kSerial));
    QCOMPARE(done.count(), 1);
    // The second argument of exportDone is the serial that was exported.
    QCOMPARE(done.first().at(1).toULongLong(), kSerial);

    const QString date = QStringLiteral("01.03.26 10:00:00\t");
    // Rows are the union of the numbers 0 to 4 and 150. The battery column exists but only holds
    // 0.0000, and the payload track adds no column.
    const QString expected = metadata("abc")
            + "SampleNr\tSecond\tDate\tAcc. X [g]\tAcceleration X [g]\tAcceleration Y [g]\tAcceleration Z [g]\t"
              "Battery Voltage [mV]\tUser Tag One [-]\t\n"
            + "0\t0\t" + date + "-1.0000\t1.0000\t2.0000\t3.0000\t0.0000\t\"\"\t\n"
            + "1\t0\t" + date + "-0.5000\t0.0000\t0.0000\t0.0000\t0.0000\t\"a: x, b: 2\"\t\n"
            + "2\t0\t" + date + "0.0000\t0.2500\t-0.1250\t9.8765\t0.0000\t\"\"\t\n"
            + "3\t0\t" + date + "0.5000\t0.0000\t0.0000\t0.0000\t0.0000\t\"\"\t\n"
            + "4\t0\t" + date + "1.0000\t0.0000\t0.0000\t0.0000\t0.0000\t\"\"\t\n"
            + "150\t1\t01.03.26 10:00:01\t0.0000\t4.0000\t5.0000\t6.0000\t0.0000\t\"\"\t\n";
    QCOMPARE(readText(exportFolder() + kName + ".csv"), expected);
    QCOMPARE(filesBelow(exportFolder()), QStringList{ kName + ".csv" });
}

void tst_Exporter::cellFormats_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("labels");
    QTest::addColumn<QString>("firstRow");
    QTest::newRow("comma separates every cell")
            << QVariantMap{ { "Exporter/exportSeparationChar", "," } }
            << "SampleNr,Second,Date,Acc. X [g],Acceleration X [g],Acceleration Y [g],Acceleration Z [g],"
               "Battery Voltage [mV],User Tag One [-],"
            << "0,0,01.03.26 10:00:00,-1.0000,1.0000,2.0000,3.0000,0.0000,\"\",";
    // Fixed width makes every cell 12 characters: numbers padded with zeros after any sign, short
    // labels padded with blanks, long labels and the date cut.
    QTest::newRow("fixed width pads numbers with zeros and cuts headers and dates")
            << QVariantMap{ { "Exporter/exportSeparationChar", "," }, { "Exporter/exportFixedWidth", true } }
            << "SampleNr,Second,Date,Acc. X [g]  ,Acceleration,Acceleration,Acceleration,Battery Volt,User Tag One,"
            << "000000000000,000000000000,01.03.26 10:,-000001.0000,0000001.0000,0000002.0000,0000003.0000,"
               "0000000.0000,\"\",";
    QTest::newRow("sample time instead of seconds and date, no string values")
            << QVariantMap{ { "Exporter/exportSecond", false }, { "Exporter/exportDate", false },
                            { "Exporter/exportSampleTime", true }, { "Exporter/exportStringValues", false } }
            << "SampleNr\tSampleTime\tAcc. X [g]\tAcceleration X [g]\tAcceleration Y [g]\tAcceleration Z [g]\t"
               "Battery Voltage [mV]\tUser Tag One [-]\t"
            << "0\t10:00:00.000\t-1.0000\t1.0000\t2.0000\t3.0000\t0.0000\t\"\"\t";
}

void tst_Exporter::cellFormats()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, labels);
    QFETCH(QString, firstRow);
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        setSetting(it.key(), it.value());
    auto exporter = makeExporter();
    QVERIFY(exporter->ExportAllTracks(kSerial));
    // The same separator also splits the metadata fields, with tab as the default.
    const QString sep = settings.value("Exporter/exportSeparationChar", "\t").toString();
    const QStringList lines = readText(exportFolder() + kName + ".csv").split('\n');
    // Eight metadata lines, the labels line, six rows, and the empty string after the last line
    // end.
    QCOMPARE(lines.size(), 8 + 1 + 6 + 1);
    QCOMPARE(lines.mid(0, 8).join('\n') + '\n', metadata("abc", sep));
    QCOMPARE(lines.at(8), labels);
    QCOMPARE(lines.at(9), firstRow);
}

void tst_Exporter::separateFilesThenTheCallersSelection()
{
    setSetting(QStringLiteral("Exporter/exportSeparateCSVFiles"), true);
    auto exporter = makeExporter();
    exporter->addAllTracksToBlackList(kSerial);
    // Every track is blacklisted, then only Acc. X is let back in.
    exporter->removeOneBlacklistedTrack(Track::MPU9250_ACC_X_RAW);
    QVERIFY(exporter->ExportAllTracks(kSerial));

    // One file per track, whatever the selection; the single file holds the selection.
    QCOMPARE(filesBelow(exportFolder()),
             QStringList({ kName + ".csv", kName + "_AccX.csv", kName + "_DecaTOApayload.csv",
                           kName + "_UnkownTrack_275.csv", kName + "_UserTagOne.csv", kName + "_battVoltage.csv" }));
    const QString date = QStringLiteral("01.03.26 10:00:00\t");
    const QString accX = metadata("abc") + "SampleNr\tSecond\tDate\tAcc. X [g]\t\n" + "0\t0\t" + date + "-1.0000\t\n"
            + "1\t0\t" + date + "-0.5000\t\n" + "2\t0\t" + date + "0.0000\t\n" + "3\t0\t" + date + "0.5000\t\n"
            + "4\t0\t" + date + "1.0000\t\n";
    QCOMPARE(readText(exportFolder() + kName + "_AccX.csv"), accX);
    // The single file holds only the selection, so it equals the Acc. X file.
    QCOMPARE(readText(exportFolder() + kName + ".csv"), accX);
    QCOMPARE(readText(exportFolder() + kName + "_UserTagOne.csv"),
             metadata("abc") + "SampleNr\tSecond\tDate\tUser Tag One [-]\t\n1\t0\t" + date + "\"a: x, b: 2\"\t\n");
    // A track without samples and a track without columns: labels, no rows.
    QCOMPARE(readText(exportFolder() + kName + "_battVoltage.csv"),
             metadata("abc") + "SampleNr\tSecond\tDate\tBattery Voltage [mV]\t\n");
    QCOMPARE(readText(exportFolder() + kName + "_DecaTOApayload.csv"), metadata("abc") + "SampleNr\tSecond\tDate\t\n");
}

void tst_Exporter::nothingToExport_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<quint16>>("exported");
    QTest::addColumn<QString>("afterMetadata");
    QTest::newRow("every track blacklisted: metadata only")
            << int(MeasurementExporter::EXPORT_SPARSE) << QList<quint16>() << QString();
    QTest::newRow("empty track, sparse: labels, no row")
            << int(MeasurementExporter::EXPORT_SPARSE) << QList<quint16>{ Track::GPIO_BATT_VOLT }
            << "SampleNr\tSecond\tDate\tBattery Voltage [mV]\t\n";
    QTest::newRow("empty track, non-sparse: one row for sample 0")
            << int(MeasurementExporter::EXPORT_NON_SPARSE) << QList<quint16>{ Track::GPIO_BATT_VOLT }
            << "SampleNr\tSecond\tDate\tBattery Voltage [mV]\t\n0\t0\t01.03.26 10:00:00\t0.0000\t\n";
}

void tst_Exporter::nothingToExport()
{
    QFETCH(int, mode);
    QFETCH(QList<quint16>, exported);
    QFETCH(QString, afterMetadata);
    auto exporter = makeExporter();
    // Each row's mode replaces the sparse mode that makeExporter set.
    exporter->setExportMode(MeasurementExporter::EXPORT_MODE(mode));
    exporter->addAllTracksToBlackList(kSerial);
    for (quint16 id : exported)
        exporter->removeOneBlacklistedTrack(id);
    QVERIFY(exporter->ExportAllTracks(kSerial));
    QCOMPARE(readText(exportFolder() + kName + ".csv"), metadata("abc") + afterMetadata);
}

void tst_Exporter::nonSparseRows_data()
{
    QTest::addColumn<bool>("emptyLines");
    QTest::addColumn<QString>("rows");
    const QString date = QStringLiteral("\t01.03.26 10:00:00\t");
    QTest::newRow("rows without samples are bare line ends")
            << false << "0\t0" + date + "1.5000\t\"t: 1\"\t\n\n\n3\t0" + date + "2.5000\t\"\"\t\n";
    QTest::newRow("rows without samples are zeros and empty maps")
            << true
            << "0\t0" + date + "1.5000\t\"t: 1\"\t\n1\t0" + date + "0.0000\t\"\"\t\n2\t0" + date
                    + "0.0000\t\"\"\t\n3\t0" + date + "2.5000\t\"\"\t\n";
}

void tst_Exporter::nonSparseRows()
{
    QFETCH(bool, emptyLines);
    QFETCH(QString, rows);
    setSetting(QStringLiteral("Exporter/exportEmptyLines"), emptyLines);
    // Tracks on a second serial, so init's tracks under kSerial are not part of this file.
    Track* track = measurement->AddTrackFromID(kOtherSerial, Track::MPU9250_ACC_X_RAW, 0);
    track->addScalarSample(0, 1.5);
    track->addScalarSample(3, 2.5);
    measurement->AddTrackFromID(kOtherSerial, Track::USER_TAG_ONE, 0)->AddVariantMapSample(0, { { "t", 1 } });
    auto exporter = makeExporter();
    exporter->setExportMode(MeasurementExporter::EXPORT_NON_SPARSE);
    QVERIFY(exporter->ExportAllTracks(kOtherSerial));
    QCOMPARE(readText(exportFolder() + "Run_1_01-03-26_10-00-00_b0b_b0b.csv"),
             metadata("b0b") + "SampleNr\tSecond\tDate\tAcc. X [g]\tUser Tag One [-]\t\n" + rows);
}

void tst_Exporter::sampleOnBlockBoundaryIsOneRow()
{
    Track* track = measurement->AddTrackFromID(kOtherSerial, Track::MPU9250_ACC_X_RAW, 0);
    track->addScalarSample(7, 1.0);
    // 100007 / 100 gives second 1000, which is 10:16:40 after the 10:00:00 start.
    track->addScalarSample(100007, 2.0);
    auto exporter = makeExporter();
    QVERIFY(exporter->ExportAllTracks(kOtherSerial));
    QCOMPARE(readText(exportFolder() + "Run_1_01-03-26_10-00-00_b0b_b0b.csv"),
             metadata("b0b") + "SampleNr\tSecond\tDate\tAcc. X [g]\t\n7\t0\t01.03.26 10:00:00\t1.0000\t\n"
                     "100007\t1000\t01.03.26 10:16:40\t2.0000\t\n");
}

void tst_Exporter::longExportKeepsEveryRowInOrder()
{
    // Megabytes of rows, several blocks of sample numbers, values on binary halves of the last
    // place: each cell as QString would write it, rows in order after the metadata.
    const quint32 rows = 250000;
    Track* track = measurement->AddTrackFromID(kOtherSerial, Track::MPU9250_ACC_X_RAW, 0);
    std::vector<quint32> numbers(rows);
    std::vector<double> values(rows);
    for (quint32 n = 0; n < rows; ++n) {
        numbers[n] = n;
        // Every value is a multiple of 1/32, so every cell is a tie at four places. For example, n
        // = 1 gives -9999 / 32 = -312.46875.
        values[n] = double(qint32(n % 20011) - 10000) / 32.0;
    }
    // Added in one call as parallel arrays of numbers and values.
    track->addScalarSamples(numbers.data(), values.data(), int(rows));
    auto exporter = makeExporter();
    QVERIFY(exporter->ExportAllTracks(kOtherSerial));
    QString expected = metadata("b0b") + "SampleNr\tSecond\tDate\tAcc. X [g]\t\n";
    DateCells dates;
    for (quint32 n = 0; n < rows; ++n) {
        // Each row holds its number, whole seconds n / 100, the cached date and the value with
        // four places.
        expected += QString::number(n) + '\t' + QString::number(n / 100) + '\t' + dates.at(n) + '\t'
                + QString::number(values[n], 'f', 4) + "\t\n";
    }
    QCOMPARE(readText(exportFolder() + "Run_1_01-03-26_10-00-00_b0b_b0b.csv"), expected);
}

namespace {

// Layouts of tracks whose numbers interleave, over several blocks of rows and chunk bounds.
enum class Layout { Interleaved, Gaps, EmptyTrack, NumberInFullChunk };

// Fills the device's tracks: a dense scalar track, a vector track on other numbers, and a
// scalar track that starts late and is sparse.
void fillTracks(Measurement* measurement, quint64 serial, Layout layout)
{
    Track* dense = measurement->AddTrackFromID(serial, Track::MPU9250_ACC_X_RAW, 0);
    Track* vector = measurement->AddTrackFromID(serial, Track::MPU9250_GYR_XYZ_RAW, 0);
    Track* sparse = measurement->AddTrackFromID(serial, Track::GPIO_BATT_VOLT, 0);
    if (layout == Layout::EmptyTrack)
        measurement->AddTrackFromID(serial, Track::MS5637_TEMP, 0);
    std::vector<quint32> numbers;
    std::vector<double> values;
    for (quint32 n = 0; n < 230000; ++n) {
        // Gaps: a hole across a block bound, and single missing numbers.
        if (layout == Layout::Gaps && ((n >= 95000 && n < 104000) || n % 97 == 5))
            continue;
        // In the other layout the chunk's numbers are even: an odd one comes later.
        if (layout == Layout::NumberInFullChunk && n % 2 == 1)
            continue;
        numbers.push_back(n);
        // Values are multiples of 1/16 from -31.25 to 31.25, repeating every 1001 numbers.
        values.push_back(double(qint32(n % 1001) - 500) / 16.0);
    }
    dense->addScalarSamples(numbers.data(), values.data(), int(numbers.size()));
    // The vector track takes every third number from 1 to 239,998, past the dense track's last
    // number, 229,999.
    for (quint32 n = 1; n < 240000; n += 3)
        vector->AddVectorSample(n, QList<double>{ n * 0.5, -double(n % 7), 1.0 / (1 + n % 5) });
    for (quint32 n = 150007; n < 250000; n += 1013)
        sparse->addScalarSample(n, n % 11);
    if (layout == Layout::NumberInFullChunk) {
        // Falls into the full first chunk's range: stored in a chunk of its own.
        dense->addScalarSample(1001, 77.0);
        dense->addScalarSample(150001, 78.0);
    }
}

} // namespace

void tst_Exporter::rowsAgreeWithTrackLookups_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("mode");
    const int sparse = MeasurementExporter::EXPORT_SPARSE;
    const int nonSparse = MeasurementExporter::EXPORT_NON_SPARSE;
    QTest::newRow("interleaved numbers, exact cells only") << int(Layout::Interleaved) << 0 << sparse;
    // Tolerance 3 lets a cell take a sample up to three numbers before the row.
    QTest::newRow("interleaved numbers, cells from the sample before") << int(Layout::Interleaved) << 3 << sparse;
    QTest::newRow("tracks with gaps, tolerance 10") << int(Layout::Gaps) << 10 << sparse;
    QTest::newRow("tracks with gaps, non-sparse") << int(Layout::Gaps) << 2 << nonSparse;
    QTest::newRow("an empty track among the others") << int(Layout::EmptyTrack) << 2 << sparse;
    QTest::newRow("numbers in a full chunk's range, tolerance 2") << int(Layout::NumberInFullChunk) << 2 << sparse;
    QTest::newRow("numbers in a full chunk's range, non-sparse") << int(Layout::NumberInFullChunk) << 0 << nonSparse;
}

void tst_Exporter::rowsAgreeWithTrackLookups()
{
    // Every cell as the track's own lookup finds it at the row's number, whichever way the
    // export reads the samples.
    QFETCH(int, layout);
    QFETCH(int, tolerance);
    QFETCH(int, mode);
    fillTracks(measurement.get(), kOtherSerial, Layout(layout));
    auto exporter = makeExporter();
    exporter->setExportMode(MeasurementExporter::EXPORT_MODE(mode));
    exporter->setEnforcedSampleTolerance(tolerance);
    QVERIFY(exporter->ExportAllTracks(kOtherSerial));

    const QList<Track*> tracks = measurement->getTrackListConst(kOtherSerial)->getAllTracks();
    std::set<quint32> rowSet;
    quint32 last = 0;
    for (Track* track : tracks) {
        const QList<quint32> numbers = track->getSampleNumbers();
        // The expected sparse rows are the union of every track's sample numbers, in ascending
        // order.
        rowSet.insert(numbers.cbegin(), numbers.cend());
        if (!numbers.isEmpty())
            last = std::max(last, track->getMaxSampleNumber());
    }
    std::vector<quint32> rows(rowSet.cbegin(), rowSet.cend());
    if (mode == MeasurementExporter::EXPORT_NON_SPARSE) {
        // Non-sparse rows are every number from 0 to the greatest one, for example 0 to 249,281.
        rows.resize(last + 1);
        for (quint32 n = 0; n <= last; ++n)
            rows[n] = n;
    }
    DateCells dates;
    QString expected;
    for (quint32 n : rows) {
        QString cells;
        bool found = false;
        for (Track* track : tracks) {
            bool exact = false;
            bool inexact = false;
            if (track->getType() == Vector) {
                // A vector lookup falls back to three zeros when nothing is found within the
                // tolerance.
                const QList<double> values = track->getVectorSample(n, &exact, &inexact, quint32(tolerance),
                                                                    QList<double>{ 0, 0, 0 });
                for (double value : values)
                    cells += QString::number(value, 'f', 4) + '\t';
                inexact = false; // a vector cell from the sample before does not make a row
            } else {
                // A scalar cell comes from the track's own lookup, so its tolerance rules decide
                // the value.
                cells += QString::number(track->getScalarSample(n, &exact, &inexact, quint32(tolerance)), 'f', 4)
                        + '\t';
            }
            // A row needs an exact or tolerated scalar match, or an exact vector match, in some
            // track.
            found = found || exact || inexact;
        }
        QVERIFY(found || mode == MeasurementExporter::EXPORT_NON_SPARSE);
        expected += QString::number(n) + '\t' + QString::number(n / 100) + '\t'
                + dates.at(n) + '\t' + cells + '\n';
    }
    const QString text = readText(exportFolder() + "Run_1_01-03-26_10-00-00_b0b_b0b.csv");
    // Rows begin after the line end that follows the column labels.
    const int rowsStart = text.indexOf('\n', text.indexOf(QStringLiteral("SampleNr"))) + 1;
    // Compares the row count first, so missing or extra rows are reported without a long text
    // diff.
    QCOMPARE(text.mid(rowsStart).count('\n'), int(rows.size()));
    QCOMPARE(text.mid(rowsStart), expected);
}

void tst_Exporter::namesStayInTheExportFolder_data()
{
    QTest::addColumn<QString>("measurementLabel");
    QTest::addColumn<QString>("deviceLabel");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("measurement label climbs up") << "../../outside" << "" << "outside_01-03-26_10-00-00_abc_abc.csv";
    // ".." leaves an empty label, so the name starts with the underscore before the date.
    QTest::newRow("measurement label is ..") << ".." << "" << "_01-03-26_10-00-00_abc_abc.csv";
    QTest::newRow("device label with slashes and blanks")
            << "Run 1" << "/tmp/left foot/../x" << "Run_1_01-03-26_10-00-00_tmpleft_footx_abc.csv";
}

void tst_Exporter::namesStayInTheExportFolder()
{
    QFETCH(QString, measurementLabel);
    QFETCH(QString, deviceLabel);
    QFETCH(QString, fileName);
    measurement->setLabel(measurementLabel);
    CorventeDevice device(kSerial, QString());
    DevicesModel devices;
    // A device label reaches the exporter only through a DevicesModel given to CorvenHelper.
    // Without one, the serial in hex stands in the name.
    if (!deviceLabel.isEmpty()) {
        device.setDeviceLabel(deviceLabel);
        devices.prependItem(&device);
        CorvenHelper::getInstance()->setDevicesModel(&devices);
    }
    QVERIFY(makeExporter()->ExportAllTracks(kSerial));
    // Only the one file, and nothing beside the folder it climbed out of.
    QCOMPARE(filesBelow(base).filter(QRegularExpression("\\.csv$")), QStringList{ "Exports/" + fileName });
    // Nothing may be written into the temporary root above the session folder.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
    // Drops the model before the local device and model go out of scope.
    CorvenHelper::getInstance()->setDevicesModel(nullptr);
}

void tst_Exporter::unwritableTargetLeavesNoFile_data()
{
    QTest::addColumn<bool>("folderIsFile");
    QTest::newRow("export folder cannot be created") << true;
    QTest::newRow("file cannot take its name") << false;
}

void tst_Exporter::unwritableTargetLeavesNoFile()
{
    QFETCH(bool, folderIsFile);
    if (folderIsFile) {
        // A plain file named Exports blocks the folder from being created.
        QFile blocker(base + "Exports");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        // A folder in the way of the file: the export is written, then cannot be put in place.
        QVERIFY(QDir().mkpath(exportFolder() + kName + ".csv"));
    }
    const QStringList before = filesBelow(base);
    auto exporter = makeExporter();
    QSignalSpy done(exporter.get(), &MeasurementExporter::exportDone);
    // A failed export still emits exportDone once and leaves every file as it was.
    QVERIFY(!exporter->ExportAllTracks(kSerial));
    QCOMPARE(done.count(), 1);
    QCOMPARE(filesBelow(base), before);
}

void tst_Exporter::measurementExportRunsOnThePool()
{
    // Measurement::Export builds its exporters through this factory, which is reset at the end of
    // the test.
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    // Exports only Acc. X of kSerial.
    measurement->Export(QSet<quint64>{ kSerial }, QSet<quint16>{ quint16(Track::MPU9250_ACC_X_RAW) });
    QVERIFY(done.wait(10000));
    // One Exporter is found among the measurement's children after the export.
    QCOMPARE(measurement->findChildren<Exporter*>().size(), 1);
    const QString date = QStringLiteral("01.03.26 10:00:00\t");
    QCOMPARE(readText(exportFolder() + kName + ".csv"),
             metadata("abc") + "SampleNr\tSecond\tDate\tAcc. X [g]\t\n" + "0\t0\t" + date + "-1.0000\t\n" + "1\t0\t"
                     + date + "-0.5000\t\n" + "2\t0\t" + date + "0.0000\t\n" + "3\t0\t" + date + "0.5000\t\n"
                     + "4\t0\t" + date + "1.0000\t\n");
    Measurement::setExporterFactory(nullptr);
}

void tst_Exporter::measurementExportSaysWhereOrWhy_data()
{
    QTest::addColumn<bool>("separate");
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("blockFolder");
    QTest::addColumn<quint64>("device");
    QTest::addColumn<bool>("written");
    // "<exports>" and "<base>" stand for the folders of the test's session.
    QTest::addColumn<QString>("message");
    QTest::newRow("one file: names the file") << false << true << false << kSerial << true
                                              << "Exported to <exports>" + kName + ".csv";
    QTest::newRow("a file per track: names their folder") << true << false << false << kSerial << true
                                                          << QStringLiteral("Exported to <exports>");
    QTest::newRow("export folder cannot be made: fails with the folder") << false << true << true << kSerial << false
            << QStringLiteral("Export failed: cannot create the folder <base>Exports");
    QTest::newRow("no kind of file chosen: fails") << false << false << false << kSerial << false
                                                   << QStringLiteral("Export failed: no kind of export file is chosen");
    QTest::newRow("a sensor without data: fails") << false << true << false << kOtherSerial << false
                                                  << QStringLiteral("Export failed: nothing to export");
}

void tst_Exporter::measurementExportSaysWhereOrWhy()
{
    QFETCH(bool, separate);
    QFETCH(bool, single);
    QFETCH(bool, blockFolder);
    QFETCH(quint64, device);
    QFETCH(bool, written);
    QFETCH(QString, message);
    setSetting(QStringLiteral("Exporter/exportSeparateCSVFiles"), separate);
    setSetting(QStringLiteral("Exporter/exportSingleCSVFile"), single);
    if (blockFolder) {
        QFile blocker(base + "Exports");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QStringList before = filesBelow(base);
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    QSignalSpy ended(measurement.get(), &Measurement::exportEnded);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    measurement->Export(QSet<quint64>{ device });
    // exportEnded may already have been emitted when Export returns, and wait() would miss that,
    // so the spy is checked first.
    QVERIFY(!ended.isEmpty() || ended.wait(10000));
    Measurement::setExporterFactory(nullptr);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(0).toBool(), written);
    QCOMPARE(ended.first().at(1).toString(),
             QString(message).replace("<exports>", exportFolder()).replace("<base>", base));
    // Done is reported only for what was written.
    const bool doneReported = std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant>& report) {
        return report.at(1).toDouble() == 1.0;
    });
    QCOMPARE(doneReported, written);
    if (written)
        QCOMPARE(filesBelow(exportFolder()).size(), separate ? 5 : 1);
    else
        QCOMPARE(filesBelow(base), before);
}

void tst_Exporter::exportWithoutSamplesLeavesTheEarlierFile_data()
{
    QTest::addColumn<bool>("emptied");
    QTest::addColumn<QList<quint16>>("chosen");
    QTest::newRow("every track emptied since") << true << QList<quint16>();
    QTest::newRow("only a track without samples chosen") << false << QList<quint16>{ Track::GPIO_BATT_VOLT };
}

// A second export of the device under the same file name finds no sample to write: it fails
// and the file the first one wrote stays as it was.
void tst_Exporter::exportWithoutSamplesLeavesTheEarlierFile()
{
    QFETCH(bool, emptied);
    QFETCH(QList<quint16>, chosen);
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    // Resets the factory even when a check returns early.
    const auto noFactory = qScopeGuard([]() { Measurement::setExporterFactory(nullptr); });
    QSignalSpy ended(measurement.get(), &Measurement::exportEnded);
    measurement->Export(QSet<quint64>{ kSerial });
    QVERIFY(!ended.isEmpty() || ended.wait(10000));
    QCOMPARE(ended.first().at(1).toString(), "Exported to " + exportFolder() + kName + ".csv");
    const QString first = readText(exportFolder() + kName + ".csv");
    // The first export wrote the row for sample 150.
    QVERIFY(first.contains(QLatin1String("\n150\t")));

    if (emptied) {
        // Empties every track of kSerial, so the second export has no sample to write.
        for (Track* track : measurement->getTrackList(kSerial)->getAllTracks())
            track->clearSamples();
    }
    ended.clear();
    measurement->Export(QSet<quint64>{ kSerial }, QSet<quint16>(chosen.cbegin(), chosen.cend()));
    QVERIFY(!ended.isEmpty() || ended.wait(10000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toString(), QStringLiteral("Export failed: nothing to export"));
    // The failed second export leaves the first file byte for byte.
    QCOMPARE(readText(exportFolder() + kName + ".csv"), first);
    QCOMPARE(filesBelow(exportFolder()).size(), 1);
}

void tst_Exporter::measurementGoesAfterItsRunningExport()
{
    Track* track = measurement->AddTrackFromID(kOtherSerial, Track::MPU9250_ACC_X_RAW, 0);
    constexpr quint32 rows = 200000;
    for (quint32 n = 0; n < rows; ++n)
        track->addScalarSample(n, n);
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    measurement->Export(QSet<quint64>{ kOtherSerial });
    // Deleted while its export reads it: the deletion waits, and the file is whole.
    measurement.reset();
    Measurement::setExporterFactory(nullptr);
    const QStringList lines = readText(exportFolder() + "Run_1_01-03-26_10-00-00_b0b_b0b.csv").split('\n');
    // Eight metadata lines, the labels, 200,000 rows, and the empty string after the last line
    // end.
    QCOMPARE(lines.size(), 8 + 1 + int(rows) + 1);
    // The last row is 199999 at second 1999, which is 33 min 19 s after 10:00:00.
    QCOMPARE(lines.at(8 + rows), QStringLiteral("199999\t1999\t01.03.26 10:33:19\t199999.0000\t"));
}

void tst_Exporter::exportThatThrowsEndsAsFailed()
{
    const QStringList before = filesBelow(base);
    // Every exporter from this factory throws bad_alloc after writing its metadata.
    Measurement::setExporterFactory([](Measurement* m, qint32) { return new FailingExporter(m, m); });
    QSignalSpy ended(measurement.get(), &Measurement::exportEnded);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    // The critical log line is required; QtTest fails the test when an ignored message never
    // comes.
    QTest::ignoreMessage(QtCriticalMsg, "Export failed: out of memory");
    measurement->Export(QSet<quint64>{ kSerial });
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toString(), QStringLiteral("Export failed: out of memory"));
    // No progress report may announce a finished export.
    for (const QList<QVariant>& report : qAsConst(progress))
        QVERIFY(report.at(0).toString() != QStringLiteral("Done Exporting measurement"));
    // The track data is released even though the export threw.
    QVERIFY(!measurement->isTrackDataInUse(kSerial));
    // The file begun is gone.
    QCOMPARE(filesBelow(base), before);

    // The next export runs.
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    measurement->Export(QSet<quint64>{ kSerial }, QSet<quint16>{ quint16(Track::MPU9250_ACC_X_RAW) });
    QVERIFY(done.wait(10000));
    QVERIFY(QFile::exists(exportFolder() + kName + ".csv"));
    Measurement::setExporterFactory(nullptr);
}

void tst_Exporter::sessionChangeEndsTheExport_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("message");
    QTest::newRow("another session chosen") << false << "Export failed: another session was chosen";
    QTest::newRow("the session in use deleted") << true << "Export failed: the session was deleted";
}

// The session is left while an export reads it: the export ends as failed with the reason, its
// file is not put in place, and the session counts as left only after the export's end.
void tst_Exporter::sessionChangeEndsTheExport()
{
    QFETCH(bool, deleting);
    QFETCH(QString, message);
    Track* track = measurement->AddTrackFromID(kOtherSerial, Track::MPU9250_ACC_X_RAW, 0);
    for (quint32 n = 0; n < 200000; ++n)
        track->addScalarSample(n, n);
    MeasurementController controller;
    measurement->setMeasurementType(CorvenHelper::getInstance()->getSelectedApp());
    QVERIFY(controller.addMeasurementOnHostToList(measurement.get()));
    const QStringList before = filesBelow(base);
    // The export waits once it began its file, until the session is being left.
    auto gate = std::make_shared<Gate>();
    // Opens the gate on every way out, so the held export never stays blocked after a failed
    // check.
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    Measurement::setExporterFactory([gate](Measurement* m, qint32) { return new HeldExporter(m, gate); });
    QSignalSpy ended(measurement.get(), &Measurement::exportEnded);
    QSignalSpy left(&controller, &MeasurementController::sessionLeft);
    int endedWhenLeft = -1;
    // Records how many exportEnded signals had come when sessionLeft fired. It must be 1, so the
    // export ends before the session counts as left.
    connect(&controller, &MeasurementController::sessionLeft, this, [&]() { endedWhenLeft = ended.count(); });
    measurement->Export(QSet<quint64>{ kOtherSerial });
    QVERIFY(gate->waitReached(60000));
    QCOMPARE(ended.count(), 0);
    // deleting chooses between the two reasons the export reports.
    controller.leaveSession(deleting);
    // Not left while the export still runs.
    QVERIFY(!left.wait(300));
    // Releases the held export, which then ends as failed with the session's reason.
    gate->open();
    QVERIFY(left.wait(60000));
    Measurement::setExporterFactory(nullptr);
    QCOMPARE(endedWhenLeft, 1);
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toString(), message);
    QVERIFY(!measurement->isTrackDataInUse(kOtherSerial));
    QCOMPARE(filesBelow(base), before);
    // Empties the controller's list before the measurement is reset in cleanup.
    controller.getMeasurementsOnHostModel()->clear();
}

// A chunk that cannot be read is not a range without samples: the export fails and says so,
// and leaves no file.
void tst_Exporter::unreadableChunkFailsTheExport()
{
    constexpr quint64 id = 0x6f;
    constexpr quint32 rows = 250000;
    {
        Measurement written(nullptr, id);
        written.setLabel(QStringLiteral("Run 2"));
        written.setSamplingRate(100);
        Track* track = written.AddTrackFromID(kOtherSerial, Track::MPU9250_ACC_X_RAW, 0);
        for (quint32 n = 0; n < rows; ++n)
            track->addScalarSample(n, n);
        QVERIFY(written.saveToDisk());
        written.saveAllTrackLists();
        written.unloadAllData();
    }
    Measurement read(nullptr, id);
    QVERIFY(read.loadSelfFromDisk());
    read.loadMeasurementDataFromDisk();
    QVERIFY(read.getTrackListConst(kOtherSerial));
    // A chunk file in the middle loses its samples after the list was read.
    const QString folder = CorvenHelper::getDataPath()
                           + QStringLiteral("%1/%2/%3/").arg(id, 0, 16).arg(kOtherSerial, 0, 16).arg(quint32(Track::MPU9250_ACC_X_RAW), 0, 16);
    const QStringList chunks = QDir(folder).entryList(QDir::Files, QDir::Name);
    // 250,000 samples must fill at least two chunks; the second one, by name, is damaged.
    QVERIFY2(chunks.size() >= 2, qPrintable(chunks.join(' ')));
    QFile damaged(folder + chunks.at(1));
    // Keeps the header and two more bytes, so the chunk file exists but its samples cannot be
    // read.
    QVERIFY(damaged.resize(TrackChunk::kHeaderBytes + 2));
    const QStringList before = filesBelow(base);

    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    QSignalSpy ended(&read, &Measurement::exportEnded);
    read.Export(QSet<quint64>{ kOtherSerial });
    QVERIFY(ended.wait(20000));
    Measurement::setExporterFactory(nullptr);
    QCOMPARE(ended.first().at(0).toBool(), false);
    // The message names the track whose chunk could not be read.
    QCOMPARE(ended.first().at(1).toString(), QStringLiteral("Export failed: the samples of Acc. X could not be read"));
    QCOMPARE(filesBelow(base), before);
    read.unloadAllData();
}

QTEST_GUILESS_MAIN(tst_Exporter)
#include "tst_exporter.moc"
