/*
 * Checks the natural-order comparison of names and the order in which sorted listing items come
 * out. compare_data gives pairs of names, a case sensitivity and the expected sign. compare
 * reduces each result to -1, 0 or 1 and then runs the pair swapped, so every row also checks that
 * reversing the arguments flips the sign. itemOrder sorts a mixed list with std::sort, which
 * relies on the item type's operator<, and then checks what a default-constructed item holds.
 */
#include "Communication/Network/webdav/QNaturalSort.h"
#include "Communication/Network/webdav/QWebdavItem.h"

#include <QtTest>

#include <algorithm>

// Natural order of names and the order of listed items (folders first).
class tst_QNaturalSort : public QObject
{
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void itemOrder();
};

void tst_QNaturalSort::compare_data()
{
    QTest::addColumn<QString>("s1");
    QTest::addColumn<QString>("s2");
    // Case sensitivity is stored as a plain int so the table needs no extra metatype; compare
    // casts it back with Qt::CaseSensitivity(cs).
    QTest::addColumn<int>("cs");
    QTest::addColumn<int>("sign");

    const int insensitive = Qt::CaseInsensitive;
    const int sensitive = Qt::CaseSensitive;
    QTest::newRow("k2 before k10") << "k2" << "k10" << insensitive << -1;
    QTest::newRow("k10 after k2") << "k10" << "k2" << insensitive << 1;
    // 9 has one digit and 10 has two, so the longer run of digits is the larger number even though
    // its first digit, 1, is smaller than 9.
    QTest::newRow("longer number wins over a larger first digit") << "a9b" << "a10b" << insensitive << -1;
    QTest::newRow("first differing digit decides equal lengths") << "x123" << "x129" << insensitive << -1;
    QTest::newRow("equal numbers go on with the rest") << "v12a" << "v12b" << insensitive << -1;
    QTest::newRow("blank inside: equal in the loop, blank sorts first") << "k 1" << "k1" << insensitive << -1;
    // "01" and "1" are the same number, so the loop finds no difference; the tie is then broken by
    // plain string order, where '0' sorts before '1'.
    QTest::newRow("leading zeros: equal in the loop, a01 before a1") << "a01" << "a1" << insensitive << -1;
    QTest::newRow("leading zeros do not make a number larger") << "a007" << "a10" << insensitive << -1;
    // Ignoring case makes the two names fully equal, so the expected sign is 0, unlike the
    // case-sensitive row below.
    QTest::newRow("case ignored in the loop, then plain order") << "ABC" << "abc" << insensitive << 0;
    QTest::newRow("case sensitive plain order") << "ABC" << "abc" << sensitive << -1;
    QTest::newRow("prefix sorts first") << "file" << "file2" << insensitive << -1;
    QTest::newRow("identical") << "Kit 7.json" << "Kit 7.json" << insensitive << 0;
    QTest::newRow("empty before anything") << "" << "a" << insensitive << -1;
    QTest::newRow("digits before letters") << "1" << "a" << insensitive << -1;
    QTest::newRow("Arabic-Indic digits count as a number") << QString::fromUtf8("k\u0662") << QString::fromUtf8("k\u0661\u0660")
                                                          << insensitive << -1;
}

void tst_QNaturalSort::compare()
{
    QFETCH(QString, s1);
    QFETCH(QString, s2);
    QFETCH(int, cs);
    QFETCH(int, sign);
    const int result = QNaturalSort::naturalCompare(s1, s2, Qt::CaseSensitivity(cs));
    // Only the sign is compared because the comparison may return any magnitude.
    QCOMPARE(result > 0 ? 1 : (result < 0 ? -1 : 0), sign);
    // The opposite order gives the opposite sign.
    const int reverse = QNaturalSort::naturalCompare(s2, s1, Qt::CaseSensitivity(cs));
    QCOMPARE(reverse > 0 ? 1 : (reverse < 0 ? -1 : 0), -sign);
}

void tst_QNaturalSort::itemOrder()
{
    QList<QWebdavItem> items = {
        QWebdavItem(QStringLiteral("/a10.json"), QStringLiteral("a10.json"), QStringLiteral("JSON"), false, QDateTime(), 1),
        QWebdavItem(QStringLiteral("/b10/"), QStringLiteral("b10"), QString(), true, QDateTime(), 0),
        QWebdavItem(QStringLiteral("/A2.json"), QStringLiteral("A2.json"), QStringLiteral("JSON"), false, QDateTime(), 1),
        QWebdavItem(QStringLiteral("/b9/"), QStringLiteral("b9"), QString(), true, QDateTime(), 0),
    };
    // The expected order puts the folders b9 and b10 ahead of the files, and within each group
    // uses natural order without regard to case, so A2.json comes before a10.json.
    std::sort(items.begin(), items.end());
    QStringList names;
    for (const QWebdavItem& item : items)
        names.append(item.name());
    QCOMPARE(names, (QStringList{"b9", "b10", "A2.json", "a10.json"}));

    // A default-constructed item is a file of size 0 with an invalid time and an empty time
    // string.
    const QWebdavItem plain;
    QVERIFY(!plain.isDir());
    QCOMPARE(plain.size(), quint64(0));
    QVERIFY(!plain.lastModified().isValid());
    QVERIFY(plain.lastModifiedStr().isEmpty());
}

QTEST_MAIN(tst_QNaturalSort)
#include "tst_qnaturalsort.moc"
