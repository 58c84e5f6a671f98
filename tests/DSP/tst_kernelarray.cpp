/*
 * Checks the growable array records that the numeric kernels share. The tests cover how
 * EnsureCapacity picks a new capacity and when it moves the data, how records that wrap caller
 * memory behave, what the create, init and release routines build, and the nonfinite constants and
 * hypot helper. Each test builds records through KernelArrays or through a kernel's exported
 * names. It then compares the record fields (extents, allocatedSize, data pointer and canFreeData)
 * with expected numbers. Records made under one kernel's names are released under another's, so
 * every kernel shown must use the same record layout.
 */
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/KernelArray.h"
#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"

#include <QtTest>

#include <cstring>
#include <vector>

class tst_KernelArray : public QObject
{
    Q_OBJECT
private slots:
    void capacityGrowth_data();
    void capacityGrowth();
    void wrapperGrowthOwnsNewBuffer();
    void releaseRules();
    void createRoutines();
    void publicNamesShareOneRecord();
    void resizeVectorShapes_data();
    void resizeVectorShapes();
    void nonFiniteConstants();
};

// A record of the given capacity holding 0, 1, 2, ... in its first elements.
static Array_real_T* recordWithCapacity(int32_t capacity, int32_t filled)
{
    // Init with one dimension gives an empty record with no buffer. It is replaced only when a
    // nonzero capacity is asked for, so filled must not exceed capacity and must be 0 when
    // capacity is 0.
    Array_real_T* array = nullptr;
    KernelArrays::Init(&array, 1);
    if (capacity > 0) {
        const int32_t n[1] = {capacity};
        Array_real_T* sized = KernelArrays::CreateND<double>(1, n);
        KernelArrays::Free(&array);
        array = sized;
    }
    for (int32_t i = 0; i < filled; ++i)
        array->data[i] = i;
    // The count is written after filling, so the record reports filled elements while
    // allocatedSize stays at capacity.
    array->size[0] = filled;
    return array;
}

void tst_KernelArray::capacityGrowth_data()
{
    // Each row gives the starting capacity and count, the count to size to, and the capacity and
    // buffer identity expected afterwards.
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("filled");
    QTest::addColumn<int>("newCount");
    QTest::addColumn<int>("expectedCapacity");
    QTest::addColumn<bool>("bufferKept");
    QTest::newRow("fresh record sized 1 gets the minimum of 16") << 0 << 0 << 1 << 16 << false;
    QTest::newRow("fresh record sized 16 gets exactly 16") << 0 << 0 << 16 << 16 << false;
    QTest::newRow("fresh record sized 17 doubles to 32") << 0 << 0 << 17 << 32 << false;
    // Doubling from 1000 gives 2000, then 4000, which is still below 5000, then 8000.
    QTest::newRow("capacity 1000 sized 5000 doubles twice to 8000") << 1000 << 1000 << 5000 << 8000 << false;
    // A capacity below 16 is not doubled: the row expects growth to start from the minimum of 16.
    QTest::newRow("capacity 5 sized 6 starts from 16") << 5 << 5 << 6 << 16 << false;
    QTest::newRow("shrinking keeps buffer and capacity") << 1000 << 1000 << 10 << 1000 << true;
    QTest::newRow("growing within capacity keeps buffer") << 1000 << 10 << 1000 << 1000 << true;
    QTest::newRow("sized to 0 keeps buffer") << 64 << 64 << 0 << 64 << true;
}

void tst_KernelArray::capacityGrowth()
{
    QFETCH(int, capacity);
    QFETCH(int, filled);
    QFETCH(int, newCount);
    QFETCH(int, expectedCapacity);
    QFETCH(bool, bufferKept);
    Array_real_T* array = recordWithCapacity(capacity, filled);
    // Saved so that a moved buffer can be told apart from a kept one.
    const double* before = array->data;
    // The new count is written first, and the second argument to EnsureCapacity is the number of
    // old elements to carry over, here filled.
    array->size[0] = newCount;
    KernelArrays::EnsureCapacity(array, filled);
    QCOMPARE(array->allocatedSize, expectedCapacity);
    QCOMPARE(array->canFreeData, true);
    QCOMPARE(array->data == before, bufferKept);
    // Old elements survive a move; new elements of a fresh buffer are zero.
    for (int32_t i = 0; i < filled && i < newCount; ++i)
        QCOMPARE(array->data[i], double(i));
    // The zero tail is checked only on a moved buffer, from index filled up to the new capacity.
    if (!bufferKept)
        for (int32_t i = filled; i < expectedCapacity; ++i)
            QCOMPARE(array->data[i], 0.0);
    KernelArrays::Free(&array);
    QVERIFY(array == nullptr);
}

void tst_KernelArray::wrapperGrowthOwnsNewBuffer()
{
    // The wrapper points into this vector, and original keeps a copy to show that later writes
    // never reach it.
    std::vector<double> buffer{1.0, 2.0, 3.0, 4.0};
    const std::vector<double> original = buffer;
    Array_real_T* array = CreateWrapper_real_TdynamicMagCompensation(buffer.data(), 4, 1);
    QCOMPARE(array->canFreeData, false);
    QCOMPARE(array->allocatedSize, 4);
    QCOMPARE(array->data, buffer.data());

    // Five elements exceed the four wrapped ones, which forces a move into a buffer the record
    // owns, sized at the minimum of 16.
    array->size[0] = 5;
    KernelArrays::EnsureCapacity(array, 4);
    QVERIFY(array->data != buffer.data());
    QCOMPARE(array->canFreeData, true);
    QCOMPARE(array->allocatedSize, 16);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(array->data[i], original[i]);
    array->data[0] = 99.0; // no longer the caller's memory
    QCOMPARE(buffer, original);
    // Destroying the record releases only its own buffer, and the caller's vector still matches
    // the copy.
    DestroyArray_real_TdynamicMagCompensation(array);
    QCOMPARE(buffer, original);
}

void tst_KernelArray::releaseRules()
{
    Array_real_T* none = nullptr;
    // Both a handle to a null record and a null handle pointer are accepted.
    KernelArrays::Free(&none); // a null handle is left alone
    KernelArrays::Free<double>(nullptr);
    QVERIFY(none == nullptr);

    double buffer[6] = {1, 2, 3, 4, 5, 6};
    const int32_t extents[3] = {1, 2, 3};
    // Extents 1, 2 and 3 give 6 elements, and the wrapper's capacity is exactly that count, with
    // no rounding up.
    Array_real_T* wrapper = CreateWrapperND_real_TcompensateMagnetoMeter(buffer, 3, extents);
    QCOMPARE(wrapper->allocatedSize, 6);
    QCOMPARE(KernelArrays::numel(wrapper), 6);
    // The buffer still holds 1 to 6 after destruction, so destroying a wrapper leaves caller
    // memory untouched.
    DestroyArray_real_TcompensateMagnetoMeter(wrapper);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(buffer[i], double(i + 1));
}

void tst_KernelArray::createRoutines()
{
    // A 3 by 4 record comes out owned and zero filled, with capacity exactly 12 and no rounding up
    // to 16.
    Array_real_T* matrix = Create_real_TmagnetometerCalibration(3, 4);
    QCOMPARE(matrix->numDimensions, 2);
    QCOMPARE(matrix->size[0], 3);
    QCOMPARE(matrix->size[1], 4);
    QCOMPARE(matrix->allocatedSize, 12);
    QCOMPARE(matrix->canFreeData, true);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(matrix->data[i], 0.0);
    DestroyArray_real_TmagnetometerCalibration(matrix);

    const int32_t extents[3] = {2, 3, 4};
    Array_real_T* cube = CreateND_real_TmagnetometerCalibration(3, extents);
    QCOMPARE(cube->allocatedSize, 24);
    QCOMPARE(KernelArrays::numel(cube), 24);
    DestroyArray_real_TmagnetometerCalibration(cube);

    Array_real_T* empty = nullptr;
    // Init sets every extent of its dimension count to 0 and allocates nothing.
    InitArray_real_TdynamicMagCompensation(&empty, 2);
    QCOMPARE(empty->numDimensions, 2);
    QCOMPARE(empty->size[0], 0);
    QCOMPARE(empty->size[1], 0);
    QCOMPARE(empty->allocatedSize, 0);
    QVERIFY(empty->data == nullptr);
    QCOMPARE(KernelArrays::numel(empty), 0);
    DestroyArray_real_TdynamicMagCompensation(empty);

    // A record with no dimensions counts as one element.
    Array_real_T* scalar = nullptr;
    // With no extents, numel is the empty product 1, and EnsureCapacity then grows the record from
    // nothing to the minimum of 16.
    InitArray_real_TcompensateMagnetoMeter(&scalar, 0);
    QCOMPARE(KernelArrays::numel(scalar), 1);
    KernelArrays::EnsureCapacity(scalar, 0);
    QCOMPARE(scalar->allocatedSize, 16);
    DestroyArray_real_TcompensateMagnetoMeter(scalar);
}

void tst_KernelArray::publicNamesShareOneRecord()
{
    // A record made under one kernel's names may be released under another's.
    Array_real_T* array = nullptr;
    InitArray_real_TdynamicMagCompensation(&array, 1);
    // 100 elements: 16 doubles to 32, then 64, then 128, the first capacity not below 100.
    array->size[0] = 100;
    KernelArrays::EnsureCapacity(array, 0);
    QCOMPARE(array->allocatedSize, 128);
    DestroyArray_real_TcompensateMagnetoMeter(array);

    Array_int32_T* indices = nullptr;
    KernelArrays::Init(&indices, 1);
    indices->size[0] = 3;
    // The int32 record follows the same rule: 3 elements round up to the minimum of 16.
    KernelArrays::EnsureCapacity(indices, 0);
    QCOMPARE(indices->allocatedSize, 16);
    KernelArrays::Free(&indices);
    QVERIFY(indices == nullptr);
}

void tst_KernelArray::resizeVectorShapes_data()
{
    // Each row gives the starting dimension count, the row flag, and the extents ResizeVector must
    // leave.
    QTest::addColumn<int>("numDimensions");
    QTest::addColumn<bool>("rowVector");
    QTest::addColumn<QVector<int>>("expectedExtents");
    QTest::newRow("one dimension") << 1 << false << QVector<int>{7};
    QTest::newRow("two dimensions, row vector") << 2 << true << QVector<int>{1, 7};
    QTest::newRow("two dimensions, column") << 2 << false << QVector<int>{7, 1};
    QTest::newRow("no dimensions gains one") << 0 << true << QVector<int>{7};
}

void tst_KernelArray::resizeVectorShapes()
{
    QFETCH(int, numDimensions);
    QFETCH(bool, rowVector);
    QFETCH(QVector<int>, expectedExtents);
    Array_real_T* array = nullptr;
    KernelArrays::Init(&array, numDimensions);
    // The shape for 7 elements depends on the row flag and the dimension count, and the buffer
    // grows with it, 7 rounding up to 16.
    KernelArrays::ResizeVector(array, 7, rowVector);
    QCOMPARE(array->numDimensions, expectedExtents.size());
    for (int i = 0; i < expectedExtents.size(); ++i)
        QCOMPARE(array->size[i], expectedExtents[i]);
    QCOMPARE(array->allocatedSize, 16);
    KernelArrays::Free(&array);
}

void tst_KernelArray::nonFiniteConstants()
{
    // Must run before rtNaN, rtInf and their float forms are read.
    rt_InitInfAndNaN();
    uint64_t nanBits = 0;
    // NaN never compares equal to itself, so its bits are copied into an integer and compared
    // there.
    std::memcpy(&nanBits, &rtNaN, sizeof nanBits);
    QCOMPARE(nanBits, Q_UINT64_C(0xFFF8000000000000));
    uint32_t nanFBits = 0;
    std::memcpy(&nanFBits, &rtNaNF, sizeof nanFBits);
    QCOMPARE(nanFBits, 0xFFC00000u);
    QVERIFY(rtIsNaN(rtNaN));
    QVERIFY(!rtIsNaN(rtInf));
    QVERIFY(rtIsInf(rtInf) && rtIsInf(rtMinusInf) && rtMinusInf < 0);
    QVERIFY(!rtIsInf(rtNaN) && !rtIsInf(1e308));
    QVERIFY(rtInfF > 0 && rtMinusInfF < 0 && rtNaNF != rtNaNF);
    QCOMPARE(rt_hypotd_snf(3.0, -4.0), 5.0);
    // A direct sqrt(x*x + y*y) would overflow, since 1e600 is beyond the double range. The test
    // instead expects the finite value 1e300 times the square root of 2.
    QCOMPARE(rt_hypotd_snf(1e300, 1e300), 1e300 * 1.4142135623730951);
    // A NaN in either argument must give NaN.
    QVERIFY(rtIsNaN(rt_hypotd_snf(rtNaN, 1.0)));
    QVERIFY(rtIsNaN(rt_hypotd_snf(1.0, rtNaN)));
}

// No application object is created, since these tests need no event loop.
QTEST_APPLESS_MAIN(tst_KernelArray)
#include "tst_kernelarray.moc"
