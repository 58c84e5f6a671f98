/*
 * Checks that RecordStream::readVariantMap reads a QVariantMap written by QDataStream into the
 * same map that Qt's own operator>> produces. It also checks that the reader leaves the stream
 * just past the map. Byte sequences that claim huge element counts or certain types must be
 * refused: the stream is set to ReadCorruptData and the target map is left as it was. A last test
 * checks which numbers isKnownVersion accepts.
 */
#include "Datalayer/RecordStream.h"

#include <QBuffer>
#include <QDateTime>
#include <QUrl>
#include <QUuid>
#include <QtTest>

// The guarded variant reader must read whatever Qt writes into an attribute map exactly as
// Qt's own reader does; hostile maps are replayed from the corpus by tst_storable.
class tst_RecordStream : public QObject
{
    Q_OBJECT
private slots:
    void sameAsQt_data();
    void sameAsQt();
    void refusesWhatQtWouldAllocate_data();
    void refusesWhatQtWouldAllocate();
    void versions();
};

// Rows cover a null and a non-null string, UTC and local date times, and lists, maps and hashes
// nested inside one another, so the reader's recursion is exercised too.
void tst_RecordStream::sameAsQt_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("bool") << QVariant(false);
    QTest::newRow("int") << QVariant(-7);
    QTest::newRow("uint") << QVariant(7u);
    QTest::newRow("qlonglong") << QVariant(Q_INT64_C(-1099511627776));
    QTest::newRow("double") << QVariant(0.1);
    QTest::newRow("null string") << QVariant(QString());
    QTest::newRow("string") << QVariant(QString::fromUtf8("Läufer"));
    QTest::newRow("byte array") << QVariant(QByteArray("\0\1\2", 3));
    QTest::newRow("date time") << QVariant(QDateTime(QDate(2019, 1, 7), QTime(12, 30), Qt::UTC));
    QTest::newRow("local date time") << QVariant(QDateTime(QDate(2018, 5, 30), QTime(1, 2, 3)));
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("file:///tmp/x")));
    QTest::newRow("uuid") << QVariant(QUuid::createUuid());
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QString()});
    QTest::newRow("byte array list") << QVariant::fromValue(QByteArrayList{"a", "bc"});
    QTest::newRow("list in list") << QVariant(QVariantList{1, QVariantList{QStringLiteral("x"), 2.5}});
    QTest::newRow("map in map") << QVariant(QVariantMap{{QStringLiteral("k"), QVariantMap{{QStringLiteral("n"), 1}}}});
    QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("a"), 1}, {QStringLiteral("b"), true}});
}

void tst_RecordStream::sameAsQt()
{
    QFETCH(QVariant, value);
    // The "after" entry and the 0x7e57 marker written after the map show that the reader consumed
    // exactly the map's bytes. If it stopped short or read too far, the tail would not compare
    // equal.
    const QVariantMap map{{QStringLiteral("value"), value}, {QStringLiteral("after"), 42}};
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << map << qint32(0x7e57);
    }
    QVariantMap byQt;
    QDataStream qtIn(bytes);
    qtIn >> byQt;

    QVariantMap ours;
    QDataStream in(bytes);
    QVERIFY(RecordStream::readVariantMap(in, ours));
    qint32 tail = 0;
    in >> tail;
    QCOMPARE(tail, qint32(0x7e57));
    QCOMPARE(ours, byQt);
    // The stored type is checked as well as the value, so a reader that returned another type
    // would fail here.
    QCOMPARE(ours.value(QStringLiteral("value")).userType(), value.userType());
    QCOMPARE(ours.value(QStringLiteral("value")), value);
}

void tst_RecordStream::refusesWhatQtWouldAllocate_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The bytes hold one entry: an entry count of 1, the key "k", a type id, a qint8 null flag of
    // 0, then a 32-bit count. No elements follow the count.
    auto variantWithCount = [](quint32 type, quint32 count) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << quint32(1) << QStringLiteral("k") << type << qint8(0) << count;
        return bytes;
    };
    QTest::newRow("variant list of 0x7FFFFFFF") << variantWithCount(QMetaType::QVariantList, 0x7FFFFFFF);
    QTest::newRow("string list of 0x10000000") << variantWithCount(QMetaType::QStringList, 0x10000000);
    QTest::newRow("byte array list of 0x10000000") << variantWithCount(QMetaType::QByteArrayList, 0x10000000);
    QTest::newRow("hash of 0x7FFFFFFF") << variantWithCount(QMetaType::QVariantHash, 0x7FFFFFFF);
    QTest::newRow("image") << variantWithCount(QMetaType::QImage, 0);
    QTest::newRow("cbor array") << variantWithCount(QMetaType::QCborArray, 0);
}

void tst_RecordStream::refusesWhatQtWouldAllocate()
{
    QFETCH(QByteArray, bytes);
    // The map starts non-empty, so the last check can show that a refused read neither clears it
    // nor fills it in part.
    QVariantMap map{{QStringLiteral("kept"), 1}};
    QDataStream in(bytes);
    QVERIFY(!RecordStream::readVariantMap(in, map));
    // Running out of bytes would give ReadPastEnd instead, so ReadCorruptData shows the count or
    // type was refused before any elements were read.
    QCOMPARE(in.status(), QDataStream::ReadCorruptData);
    QCOMPARE(map, (QVariantMap{{QStringLiteral("kept"), 1}}));
}

void tst_RecordStream::versions()
{
    QVERIFY(RecordStream::isKnownVersion(20190107));
    QVERIFY(RecordStream::isKnownVersion(20160612));
    // One above the accepted 20190107 is refused, as are zero and the negated value.
    QVERIFY(!RecordStream::isKnownVersion(20190108));
    QVERIFY(!RecordStream::isKnownVersion(0));
    QVERIFY(!RecordStream::isKnownVersion(-20190107));
}

QTEST_GUILESS_MAIN(tst_RecordStream)
#include "tst_recordstream.moc"
