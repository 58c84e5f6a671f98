/*
 * Compares the settings that TrackSettingsFromId returns for each track id with two tab-separated
 * tables: one row per enumerator, and one row per vector column grouped by column set name. A
 * translator installed for the whole run puts "T:" in front of every text translated in the
 * QObject context, so each check can tell a translated label from a fixed one. Tests that need raw
 * labels remove it around their lookups and then put it back. Other tests cover ids without a row,
 * ids that share settings, named columns, ownership of the column records, and lookups from
 * several threads at once.
 */
#include "CorvenHelper.h"
#include "Datalayer/TrackSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaEnum>
#include <QTranslator>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

namespace {

// Marks every text translated in the context "QObject", so the test sees which labels
// pass through the translation.
class MarkingTranslator : public QTranslator
{
public:
    // The unnamed parameters are the disambiguation and the plural count, which this translator
    // ignores.
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "QObject") != 0)
            return QString();
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
    // No file is loaded into it, so the base isEmpty would report it empty.
    bool isEmpty() const override { return false; }
};

QList<QStringList> readTable(const QString& name)
{
    QFile file(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Datalayer/data/") + name);
    // A missing table stops the whole run through qFatal rather than failing one test.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("missing table %s", qPrintable(name));
    QList<QStringList> rows;
    while (!file.atEnd()) {
        // chopped(1) drops the newline that readLine keeps; text mode has already turned a "\r\n"
        // ending into "\n".
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        // Lines starting with '#' are comments; every other line becomes one row.
        if (!line.startsWith(QLatin1Char('#')))
            rows << line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
    }
    return rows;
}

Track::TrackIDs id(int value)
{
    // Casts any int to the enum, including values that have no enumerator, as the default tests
    // need.
    return Track::TrackIDs(value);
}

} // namespace

// The settings of every track id against tests/Datalayer/data/tracksettings.tsv (all 244
// enumerators) and trackcolumns.tsv (the column sets).
class tst_TrackSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyId_data();
    void everyId();
    void defaultsOfIdsWithoutRow_data();
    void defaultsOfIdsWithoutRow();
    void sharedRows_data();
    void sharedRows();
    void namedColumnsAndLengths();
    void lookupsAreIndependent();
    void columnOwnershipPasses();
    void lookupsRunConcurrently();

private:
    MarkingTranslator translator;
    // Maps a column set name to its rows in file order; each row is one column: set name, index,
    // label, unit, byte width, signed, scale factor, precision.
    QMap<QString, QList<QStringList>> columnSets;
};

void tst_TrackSettings::initTestCase()
{
    QVERIFY(QCoreApplication::installTranslator(&translator));
    for (const QStringList& row : readTable(QStringLiteral("trackcolumns.tsv")))
        columnSets[row.at(0)] << row;
    // The column table must hold 18 distinct sets.
    QCOMPARE(columnSets.size(), 18);
}

void tst_TrackSettings::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&translator);
}

void tst_TrackSettings::everyId_data()
{
    QTest::addColumn<QStringList>("row");
    const QList<QStringList> rows = readTable(QStringLiteral("tracksettings.tsv"));
    QCOMPARE(rows.size(), 244);
    for (const QStringList& row : rows)
        QTest::newRow(qPrintable(row.at(0) + QLatin1Char(' ') + row.at(1))) << row;
}

void tst_TrackSettings::everyId()
{
    QFETCH(QStringList, row);
    // Fields: value, enumerator name, label, fixed-label flag, unit, variable name, type, signed,
    // scale factor, precision, minY, maxY, lookup tolerance, emit-updates flag and column set
    // name.
    QCOMPARE(row.size(), 15);
    const int value = row.at(0).toInt();
    const QMetaEnum ids = QMetaEnum::fromType<Track::TrackIDs>();
    bool known = false;
    // keyToValue ties the row's enumerator name to its number, so a row cannot drift from the
    // enum.
    QCOMPARE(ids.keyToValue(qPrintable(row.at(1)), &known), value);
    QVERIFY(known);

    const TrackSettings s = TrackSettings::TrackSettingsFromId(id(value));
    const bool fixedLabel = row.at(3) == QLatin1String("1");
    QCOMPARE(int(s.TrackId), value);
    // A label flagged fixed must come back as written; any other must have passed through the
    // translator and carry "T:".
    QCOMPARE(s.Label, fixedLabel ? row.at(2) : QStringLiteral("T:") + row.at(2));
    QCOMPARE(s.Unit, row.at(4));
    QCOMPARE(s.VarName, row.at(5));
    const QString types[] = {QStringLiteral("Scalar"), QStringLiteral("Vector"),
                             QStringLiteral("DecaBlob"), QStringLiteral("VariantMap")};
    // The array follows the order of the type enum, so s.Type indexes its name directly.
    QCOMPARE(types[s.Type], row.at(6));
    QCOMPARE(s.Signed, row.at(7) == QLatin1String("1"));
    QCOMPARE(s.ScaleFactor, row.at(8).toDouble());
    QCOMPARE(int(s.precisionScalar), row.at(9).toInt());
    QCOMPARE(s.minY, row.at(10).toDouble());
    QCOMPARE(s.maxY, row.at(11).toDouble());
    QCOMPARE(s.sampleLookupTolerance, row.at(12).toUInt());
    QCOMPARE(s.doEmitUpdates, row.at(13) == QLatin1String("1"));
    // Every id uses 99968 samples per chunk.
    QCOMPARE(s.maxNumberOfSamplesPerChunk, quint32(99968));

    const QList<QStringList> columns = columnSets.value(row.at(14));
    // A track is Vector exactly when its row names a column set that exists.
    QCOMPARE(s.Type == Vector, !columns.isEmpty());
    QCOMPARE(s.VectorIndices.size(), columns.size());
    QCOMPARE(int(s.VectorLength), columns.size());
    for (int i = 0; i < columns.size(); ++i) {
        const QStringList& expected = columns.at(i);
        const VectorIndex* column = s.VectorIndices.at(i);
        // The index field must match the position, so the table cannot skip or reorder columns.
        QCOMPARE(expected.at(1).toInt(), i);
        QString label = expected.at(2);
        // "@class" followed by a number stands for that activity class's name; 6 is the length of
        // "@class", so "avg @class3" becomes "avg " plus the name of class 3.
        const int classAt = label.indexOf(QLatin1String("@class"));
        if (classAt >= 0)
            label = label.left(classAt) + CorvenHelper::getActivityClassName(label.mid(classAt + 6).toInt());
        QCOMPARE(column->Label, label);
        QCOMPARE(column->Unit, expected.at(3));
        QCOMPARE(int(column->ByteWidth), expected.at(4).toInt());
        QCOMPARE(column->Signed, expected.at(5) == QLatin1String("1"));
        QCOMPARE(column->ScaleFactor, expected.at(6).toDouble());
        QCOMPARE(int(column->precision), expected.at(7).toInt());
    }
}

void tst_TrackSettings::defaultsOfIdsWithoutRow_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("Unknown") << 0;
    QTest::newRow("enumerator without row: LIS331DL_ACC_X") << int(Track::LIS331DL_ACC_X);
    QTest::newRow("gap 1322") << 1322;
    QTest::newRow("gap 32842") << 32842;
    QTest::newRow("largest 16-bit id") << 65535;
}

void tst_TrackSettings::defaultsOfIdsWithoutRow()
{
    QFETCH(int, value);
    // The label is checked untranslated, so the translator is out for this lookup only.
    QCoreApplication::removeTranslator(&translator);
    const TrackSettings s = TrackSettings::TrackSettingsFromId(id(value));
    QCoreApplication::installTranslator(&translator);
    const QString number = QString::number(value);
    QCOMPARE(s.Label, QStringLiteral("Unknown Track (ID=") + number + QLatin1Char(')'));
    // "UnkownTrack_" is the spelling the settings produce.
    QCOMPARE(s.VarName, QStringLiteral("UnkownTrack_") + number);
    QCOMPARE(s.Unit, QStringLiteral("-"));
    QCOMPARE(s.Type, Scalar);
    QVERIFY(s.Signed);
    QCOMPARE(s.ScaleFactor, 1.0);
    QCOMPARE(int(s.precisionScalar), -1);
    QCOMPARE(s.minY, -17.0);
    QCOMPARE(s.maxY, 17.0);
    QVERIFY(s.VectorIndices.isEmpty());
    QCOMPARE(int(s.VectorLength), 0);
    QVERIFY(!s.doEmitUpdates);
    QCOMPARE(s.maxNumberOfSamplesPerChunk, quint32(99968));
    // The lookup tolerance defaults to the largest quint32.
    QCOMPARE(s.sampleLookupTolerance, quint32(4294967295u));
    // trackLabelFromID runs with the translator back in place, so the same default label arrives
    // with "T:" in front.
    QCOMPARE(CorvenHelper::trackLabelFromID(value),
             QStringLiteral("T:Unknown Track (ID=") + number + QLatin1Char(')'));
}

void tst_TrackSettings::sharedRows_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // Each pair must map to the same settings apart from TrackId.
    QTest::newRow("MPU9250_ACC_X_RAW and MOBILE_ACC_X") << int(Track::MPU9250_ACC_X_RAW)
                                                        << int(Track::MOBILE_ACC_X);
    QTest::newRow("MPU9250_MAG_Z_RAW and MOBILE_MAG_Z") << int(Track::MPU9250_MAG_Z_RAW)
                                                        << int(Track::MOBILE_MAG_Z);
    QTest::newRow("BLE_HEARTRATE and MOBILE_HR") << int(Track::BLE_HEARTRATE) << int(Track::MOBILE_HR);
    QTest::newRow("DSP_VEC_MAG_ACC and MOBILE_ACC_VEC") << int(Track::DSP_VEC_MAG_ACC)
                                                        << int(Track::MOBILE_ACC_VEC);
    QTest::newRow("PELO_SUMMARY_60s and PELO_SUMMARY_1s") << int(Track::PELO_SUMMARY_60s)
                                                          << int(Track::PELO_SUMMARY_1s);
}

void tst_TrackSettings::sharedRows()
{
    QFETCH(int, first);
    QFETCH(int, second);
    const TrackSettings a = TrackSettings::TrackSettingsFromId(id(first));
    const TrackSettings b = TrackSettings::TrackSettingsFromId(id(second));
    QCOMPARE(a.Label, b.Label);
    QCOMPARE(a.Unit, b.Unit);
    QCOMPARE(a.VarName, b.VarName);
    QCOMPARE(a.Type, b.Type);
    QCOMPARE(a.Signed, b.Signed);
    QCOMPARE(a.ScaleFactor, b.ScaleFactor);
    QCOMPARE(a.precisionScalar, b.precisionScalar);
    QCOMPARE(a.minY, b.minY);
    QCOMPARE(a.maxY, b.maxY);
    QCOMPARE(a.sampleLookupTolerance, b.sampleLookupTolerance);
    QCOMPARE(a.VectorLength, b.VectorLength);
    // Every other field matches, yet each id keeps its own TrackId.
    QVERIFY(a.TrackId != b.TrackId);
}

void tst_TrackSettings::namedColumnsAndLengths()
{
    // Raw labels are needed, so the translator is out for these three lookups only.
    QCoreApplication::removeTranslator(&translator);
    const TrackSettings daily = TrackSettings::TrackSettingsFromId(Track::DSP_VESKA_DAILY_STAT);
    const TrackSettings network = TrackSettings::TrackSettingsFromId(Track::DW1000_NETWORK_STATS);
    const TrackSettings bed = TrackSettings::TrackSettingsFromId(Track::PELO_BED_SENSOR_TRACK_RAW);
    QCoreApplication::installTranslator(&translator);

    QCOMPARE(int(daily.VectorLength), 34);
    QCOMPARE(daily.Label, QString());
    QCOMPARE(daily.VarName, QStringLiteral("DailyStat"));
    // Column enumerators of Track index VectorIndices directly.
    QCOMPARE(daily.VectorIndices.at(Track::VESKAActivityClass0PerDayColumn)->Label, QStringLiteral("Inactivity"));
    QCOMPARE(daily.VectorIndices.at(Track::VESKAAvgPAEEperActivityClass0PerDayColumn)->Label,
             QStringLiteral("PAEE avg Inactivity"));
    QCOMPARE(daily.VectorIndices.at(Track::VESKASumPAEEperActivityClass8PerDayColumn)->Label,
             QStringLiteral("PAEE sum Intense Activity"));
    QCOMPARE(daily.VectorIndices.at(Track::VESKATotalDeclinationColumn)->Label,
             QStringLiteral("Walked Declination"));

    QCOMPARE(int(network.VectorLength), 23);
    QCOMPARE(network.Unit, QString());
    QCOMPARE(network.VectorIndices.last()->Label, QStringLiteral("Tag 22 Stats"));

    int width = 0;
    for (const VectorIndex* column : bed.VectorIndices)
        width += column->ByteWidth;
    // The byte widths of all bed sensor columns add up to 24.
    QCOMPARE(width, 24);
    QCOMPARE(bed.sampleLookupTolerance, quint32(0));

    const TrackSettings gonio = TrackSettings::TrackSettingsFromId(Track::DSP_GONIO_VEC);
    // Units are compared exactly: the Z columns carry " - " with spaces, QuatShinY a plain "-".
    QCOMPARE(gonio.VectorIndices.at(Track::QuatShinZCol)->Unit, QStringLiteral(" - "));
    QCOMPARE(gonio.VectorIndices.at(Track::QuatUpperLegZCol)->Unit, QStringLiteral(" - "));
    QCOMPARE(gonio.VectorIndices.at(Track::QuatShinYCol)->Unit, QStringLiteral("-"));
    QCOMPARE(gonio.VectorIndices.at(Track::AlphaDiffShinUpperLeg)->Label, QStringLiteral("DiffShinUpperLeg"));
}

void tst_TrackSettings::lookupsAreIndependent()
{
    const TrackSettings a = TrackSettings::TrackSettingsFromId(Track::MPU9250_MAG_XYZ_RAW);
    const TrackSettings b = TrackSettings::TrackSettingsFromId(Track::MPU9250_MAG_XYZ_RAW);
    QCOMPARE(a.VectorIndices.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Each lookup allocates its own column records, with the same content at different
        // addresses, so one result cannot change another.
        QVERIFY(a.VectorIndices.at(i) != b.VectorIndices.at(i));
        QCOMPARE(a.VectorIndices.at(i)->Label, b.VectorIndices.at(i)->Label);
        QCOMPARE(a.VectorIndices.at(i)->ScaleFactor, 0.15);
    }
}

void tst_TrackSettings::columnOwnershipPasses()
{
    QList<VectorIndex*> taken;
    {
        TrackSettings original = TrackSettings::TrackSettingsFromId(Track::DSP_QUAT_MADGWICK);
        const TrackSettings copy = original;
        QCOMPARE(copy.VectorIndices, original.VectorIndices); // shared, not copied
        // takeVectorIndices hands the records to the caller, while the copy still lists the same
        // pointers.
        taken = original.takeVectorIndices();
        QCOMPARE(taken, copy.VectorIndices);
    }
    // The records outlived every copy of the settings; the taker deletes them.
    QCOMPARE(taken.size(), 4);
    QCOMPARE(taken.at(3)->Label, QStringLiteral("z"));
    // The taker must delete the records; here that happens once every settings object is gone.
    qDeleteAll(taken);
}

void tst_TrackSettings::lookupsRunConcurrently()
{
    QList<int> values;
    for (const QStringList& row : readTable(QStringLiteral("tracksettings.tsv")))
        values << row.at(0).toInt();
    // Captures the id list by value, so each run reads its own copy.
    auto allLabels = [values]() {
        QStringList labels;
        for (int value : values)
            labels << TrackSettings::TrackSettingsFromId(id(value)).Label;
        return labels;
    };
    QList<QFuture<QStringList>> runs;
    // Four runs go to the global thread pool while the main thread builds the same list.
    for (int i = 0; i < 4; ++i)
        runs << QtConcurrent::run(allLabels);
    const QStringList expected = allLabels();
    for (QFuture<QStringList>& run : runs)
        QCOMPARE(run.result(), expected);
}

QTEST_GUILESS_MAIN(tst_TrackSettings)
#include "tst_tracksettings.moc"
