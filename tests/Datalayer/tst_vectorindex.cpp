/*
 * Checks how VectorIndex column records are read from and written to a QDataStream, one by one,
 * through pointers and as lists, against stored byte files in three format versions. Reading is
 * checked for every version, but writing only for the newest, which must reproduce its file byte
 * for byte. Damaged inputs, from every truncation to bad versions and bad list counts, must fail
 * the stream and leave the target record or list exactly as it was.
 */
#include "Datalayer/VectorIndex.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>

// Vector column records against the golden files of tests/Datalayer/golden (generate.py).
class tst_VectorIndex : public QObject
{
    Q_OBJECT
private slots:
    void goldenRecord_data();
    void goldenRecord();
    void currentRecordWrittenByteExact();
    void goldenList();
    void damagedRecordChangesNothing_data();
    void damagedRecordChangesNothing();
    void damagedListChangesNothing_data();
    void damagedListChangesNothing();

private:
    static QByteArray golden(const QString& name);
};

QByteArray tst_VectorIndex::golden(const QString& name)
{
    // Reads from CORVEN_TEST_SOURCE_DIR; a missing file stops the whole run through qFatal.
    QFile file(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Datalayer/golden/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(name));
    return file.readAll();
}

void tst_VectorIndex::goldenRecord_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("unitIntoRecord");  // read into a record whose unit was "uT"
    QTest::addColumn<QString>("unitIntoPointer"); // read through a pointer

    // The oldest format stores no unit: reading into a record keeps its previous "uT", while
    // reading through a pointer yields "-".
    QTest::newRow("20161211 has no unit") << "vectorindex_20161211.bin" << 2 << true << 0.15
                                          << "X" << "uT" << "-";
    QTest::newRow("20161212 is the first with unit")
        << "vectorindex_20161212.bin" << 4 << false << 0.01 << "RX Power" << "dBm" << "dBm";
    // The current format carries a non-ASCII label, compared as UTF-8 text.
    QTest::newRow("20190107 current") << "vectorindex_20190107.bin" << 5 << false
                                      << 0.000286102294921875 << QString::fromUtf8("Höhe ü. M.")
                                      << "m asl" << "m asl";
}

void tst_VectorIndex::goldenRecord()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(QString, label);
    QFETCH(QString, unitIntoRecord);
    QFETCH(QString, unitIntoPointer);
    const QByteArray bytes = golden(file);

    // Every field starts different from the file's, so each comparison proves that the read wrote
    // it.
    VectorIndex record(QStringLiteral("old"), 9, !isSigned, 9.0, QStringLiteral("uT"), 3);
    QDataStream in(bytes);
    in >> record;
    QCOMPARE(in.status(), QDataStream::Ok);
    // atEnd confirms that the read consumed the whole record and nothing more.
    QVERIFY(in.atEnd());
    QCOMPARE(int(record.ByteWidth), width);
    QCOMPARE(record.Signed, isSigned);
    QCOMPARE(record.ScaleFactor, scale);
    QCOMPARE(record.Label, label);
    QCOMPARE(record.Unit, unitIntoRecord);
    // Precision reads as -1 in every version, though the current file is written from a record
    // with precision 2, so it is not part of the stream.
    QCOMPARE(record.precision, qint16(-1));

    VectorIndex* created = nullptr;
    QDataStream pointerIn(bytes);
    // Reading through a null pointer allocates a new record, which the scoped pointer then
    // deletes.
    pointerIn >> created;
    QScopedPointer<VectorIndex> owner(created);
    QCOMPARE(pointerIn.status(), QDataStream::Ok);
    QVERIFY(created);
    QCOMPARE(int(created->ByteWidth), width);
    QCOMPARE(created->Label, label);
    QCOMPARE(created->Unit, unitIntoPointer);
    QCOMPARE(created->precision, qint16(-1));
}

void tst_VectorIndex::currentRecordWrittenByteExact()
{
    const VectorIndex record(QString::fromUtf8("Höhe ü. M."), 5, false, 0.000286102294921875,
                             QStringLiteral("m asl"), 2);
    QByteArray byValue;
    QDataStream valueOut(&byValue, QIODevice::WriteOnly);
    valueOut << record;
    // The newest format is the only one written, so it alone must match its file byte for byte.
    QCOMPARE(byValue, golden(QStringLiteral("vectorindex_20190107.bin")));

    QByteArray byPointer;
    QDataStream pointerOut(&byPointer, QIODevice::WriteOnly);
    // Writing through a pointer must give the same bytes as writing the value.
    pointerOut << &record;
    QCOMPARE(byPointer, byValue);
}

void tst_VectorIndex::goldenList()
{
    const QByteArray bytes = golden(QStringLiteral("vectorindex_list_20190107.bin"));
    QList<VectorIndex*> columns;
    QDataStream in(bytes);
    in >> columns;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(columns.size(), 3);
    QCOMPARE(columns.at(0)->Label, QStringLiteral("X"));
    QCOMPARE(columns.at(0)->Unit, QStringLiteral("g"));
    QCOMPARE(int(columns.at(0)->ByteWidth), 2);
    QCOMPARE(columns.at(1)->Label, QStringLiteral("Sensor7"));
    QCOMPARE(int(columns.at(1)->ByteWidth), 3);
    QCOMPARE(columns.at(2)->Label, QStringLiteral("quatShinZ"));
    QCOMPARE(columns.at(2)->Unit, QStringLiteral(" - "));
    QCOMPARE(int(columns.at(2)->ByteWidth), 8);
    QVERIFY(columns.at(2)->Signed);
    QCOMPARE(columns.at(2)->ScaleFactor, 1.0);

    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    // Writing the list back must reproduce the file exactly, count and records alike.
    out << columns;
    QCOMPARE(written, bytes);
    qDeleteAll(columns);
}

void tst_VectorIndex::damagedRecordChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray current = golden(QStringLiteral("vectorindex_20190107.bin"));
    // One row per prefix, from 0 bytes to one short of the full record, so every cut point is
    // tried.
    for (int length = 0; length < current.size(); ++length)
        QTest::addRow("cut to %d bytes", length) << current.left(length);

    QByteArray future = current;
    // The version fills the first 8 bytes in big-endian order; raising its last byte by one makes
    // it newer than the current version.
    future[7] = char(future[7] + 1); // 20190108
    QTest::newRow("version from the future") << future;
    QTest::newRow("version 0") << QByteArray(8, '\0') + current.mid(8);
    QTest::newRow("negative version") << QByteArray(8, '\xff') + current.mid(8);
}

void tst_VectorIndex::damagedRecordChangesNothing()
{
    QFETCH(QByteArray, bytes);
    // A failed read must leave every field at these values.
    VectorIndex record(QStringLiteral("kept"), 7, true, 2.5, QStringLiteral("kept unit"), 4);
    QDataStream in(bytes);
    in >> record;
    QVERIFY(in.status() != QDataStream::Ok);
    QCOMPARE(record.Label, QStringLiteral("kept"));
    QCOMPARE(int(record.ByteWidth), 7);
    QCOMPARE(record.Signed, true);
    QCOMPARE(record.ScaleFactor, 2.5);
    QCOMPARE(record.Unit, QStringLiteral("kept unit"));
    QCOMPARE(record.precision, qint16(4));
}

void tst_VectorIndex::damagedListChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray list = golden(QStringLiteral("vectorindex_list_20190107.bin"));
    // A ReadWrite stream starts at position 0, so this replaces the first 4 bytes, the record
    // count, and leaves the records after it untouched.
    auto withCount = [&list](quint32 count) {
        QByteArray bytes = list;
        QDataStream out(&bytes, QIODevice::ReadWrite);
        out << count;
        return bytes;
    };
    QTest::newRow("count 0xFFFFFFFF") << withCount(0xFFFFFFFF);
    QTest::newRow("count 0x7FFFFFFF") << withCount(0x7FFFFFFF);
    // The file holds 3 records, so a count of 4 runs out of data.
    QTest::newRow("count one above the records") << withCount(4);
    QTest::newRow("last record cut") << list.left(list.size() - 1);
    QTest::newRow("second record cut") << list.left(list.size() / 2);
    // Only 3 of the 4 count bytes remain.
    QTest::newRow("count cut") << list.left(3);
}

void tst_VectorIndex::damagedListChangesNothing()
{
    QFETCH(QByteArray, bytes);
    VectorIndex kept(QStringLiteral("kept"), 1, false, 1.0, QStringLiteral("-"), -1);
    // The list holds one record that the test owns; after a failed read it must still hold exactly
    // that entry.
    QList<VectorIndex*> columns{&kept};
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QDataStream in(&buffer);
    in >> columns;
    QVERIFY(in.status() != QDataStream::Ok);
    QCOMPARE(columns.size(), 1);
    QCOMPARE(columns.first(), &kept);
}

QTEST_GUILESS_MAIN(tst_VectorIndex)
#include "tst_vectorindex.moc"
