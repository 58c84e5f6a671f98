/*
 * Checks the DetectPasses kernel on contact records of four columns. contactRecord packs the
 * contacts column-major, detect() runs the kernel between initialize and terminate and copies the
 * pass table out, and the tests compare the results. The kernel is expected to shrink the contact
 * record in place to the contacts whose second column is nonzero, in their order, and to return a
 * 12-column table whose first ten rows count up from 0 and whose further rows are zero. A second
 * test runs the same contacts with and without a team table and a third argument and expects
 * identical tables.
 */
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "DSP/Kernels/KernelNumerics.h"

#include <QtTest>

#include <array>
#include <cstring>
#include <vector>

using Contact = std::array<double, 4>;
using Contacts = std::vector<Contact>;

// Lets QTest data columns and QFETCH carry Contacts by value.
Q_DECLARE_METATYPE(Contacts)

namespace {

// Contacts as a rows x 4 column-major record.
Array_real_T* contactRecord(const Contacts& contacts)
{
    // Element (i, j) lands at i + j * rows. With 3 contacts, row 1's fourth value goes to index 1
    // + 3 * 3 = 10.
    Array_real_T* BC = Create_real_TDetectPasses(int32_t(contacts.size()), 4);
    for (size_t i = 0; i < contacts.size(); ++i)
        for (size_t j = 0; j < 4; ++j)
            BC->data[i + j * contacts.size()] = contacts[i][j];
    return BC;
}

Contacts contactsOf(const Array_real_T* BC)
{
    Contacts contacts;
    // Rows are read from size[0], so after the kernel this sees the shrunk record.
    const int32_t rows = BC->size[0];
    for (int32_t i = 0; i < rows; ++i)
        contacts.push_back({BC->data[i], BC->data[i + rows], BC->data[i + 2 * rows], BC->data[i + 3 * rows]});
    return contacts;
}

// `count` valid contacts 1 ... count, with an invalid one after every third.
Contacts mixedContacts(int count)
{
    Contacts contacts;
    for (int k = 1; k <= count; ++k) {
        // Valid contacts have 7 in the second column. mixedContacts(4) yields contacts 1, 2, 3,
        // the invalid -3, then 4: five entries.
        contacts.push_back({double(k), 7.0, 100.0 + k, 200.0 + k});
        if (k % 3 == 0)
            contacts.push_back({-double(k), 0.0, 1.0, 2.0});
    }
    return contacts;
}

Contacts validOnly(const Contacts& contacts)
{
    Contacts kept;
    for (const Contact& c : contacts)
        if (c[1] != 0.0)
            kept.push_back(c);
    return kept;
}

struct Table
{
    // The -1 values stay when the kernel's output is not two-dimensional, so the shape checks
    // fail.
    int32_t rows = -1, cols = -1, numDimensions = -1;
    std::vector<double> data;
};

Table detect(Array_real_T* BC, const Array_real_T* teams, double third)
{
    Array_real_T* passes = nullptr;
    // The output starts as an empty two-dimensional array that the kernel resizes.
    InitArray_real_TDetectPasses(&passes, 2);
    DetectPasses_initialize();
    DetectPasses(BC, teams, third, passes);
    DetectPasses_terminate();
    Table t;
    t.numDimensions = passes->numDimensions;
    if (t.numDimensions == 2) {
        t.rows = passes->size[0];
        t.cols = passes->size[1];
        // Copied out before the array is destroyed below.
        t.data.assign(passes->data, passes->data + t.rows * t.cols);
    }
    DestroyArray_real_TDetectPasses(passes);
    return t;
}

} // namespace

class tst_DetectPasses : public QObject
{
    Q_OBJECT
private slots:
    void passTableShape_data();
    void passTableShape();
    void teamsAndThirdArgumentDoNotMatter();
};

void tst_DetectPasses::passTableShape_data()
{
    QTest::addColumn<Contacts>("contacts");
    QTest::addColumn<int>("rows");
    QTest::newRow("no contacts give an empty table") << Contacts{} << 0;
    QTest::newRow("only invalid contacts give an empty table") << Contacts{{1, 0, 5, 5}, {2, 0, 6, 6}} << 0;
    QTest::newRow("one contact gives four rows") << mixedContacts(1) << 4;
    QTest::newRow("four contacts give four rows") << mixedContacts(4) << 4;
    QTest::newRow("five contacts give five rows, the pattern cut after them") << mixedContacts(5) << 5;
    QTest::newRow("nine contacts give nine rows") << mixedContacts(9) << 9;
    QTest::newRow("ten contacts hold the whole pattern") << mixedContacts(10) << 10;
    QTest::newRow("25 contacts leave rows 11 to 25 zero") << mixedContacts(25) << 25;
    QTest::newRow("a second column that is not a number is a contact")
        << Contacts{{1, rtNaN, 5, 5}, {2, 0, 6, 6}} << 4;
}

void tst_DetectPasses::passTableShape()
{
    QFETCH(Contacts, contacts);
    QFETCH(int, rows);
    Array_real_T* BC = contactRecord(contacts);
    const Table t = detect(BC, nullptr, 0.0);

    // The invalid contacts are gone; the others keep their order and all four columns.
    const Contacts kept = validOnly(contacts);
    // Checked after the call, since the kernel rewrites BC and drops its invalid rows.
    QCOMPARE(BC->numDimensions, 2);
    QCOMPARE(BC->size[1], 4);
    QCOMPARE(BC->size[0], int32_t(kept.size()));
    const Contacts remaining = contactsOf(BC);
    for (size_t i = 0; i < kept.size(); ++i)
        QVERIFY(std::memcmp(remaining[i].data(), kept[i].data(), sizeof(Contact)) == 0); // NaN too
    DestroyArray_real_TDetectPasses(BC);

    QCOMPARE(t.numDimensions, 2);
    QCOMPARE(t.rows, rows);
    QCOMPARE(t.cols, 12);
    // Column-major check: entry (r, c) should be 12 r + c for r below 10. For example, row 2
    // column 5 is 29, at index 2 + 5 * rows; rows 10 and on are zero.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 12; ++c)
            QCOMPARE(t.data[size_t(r + c * rows)], r < 10 ? 12.0 * r + c : 0.0);
}

void tst_DetectPasses::teamsAndThirdArgumentDoNotMatter()
{
    const Contacts contacts = mixedContacts(12);
    // A fresh record is needed for each run, since the first call rewrites BC.
    Array_real_T* BC = contactRecord(contacts);
    const Table plain = detect(BC, nullptr, 0.0);
    DestroyArray_real_TDetectPasses(BC);

    double teamIds[6] = {3, 0, 9, 4, 4, 0};
    // A 3 x 2 table wrapping teamIds; it is destroyed before teamIds leaves scope.
    Array_real_T* teams = CreateWrapper_real_TDetectPasses(teamIds, 3, 2);
    BC = contactRecord(contacts);
    const Table withTeams = detect(BC, teams, 42.5);
    DestroyArray_real_TDetectPasses(BC);
    DestroyArray_real_TDetectPasses(teams);

    QCOMPARE(withTeams.rows, plain.rows);
    QCOMPARE(withTeams.data, plain.data);
}

QTEST_APPLESS_MAIN(tst_DetectPasses)
#include "tst_detectpasses.moc"
