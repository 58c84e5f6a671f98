#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int32_t kPassColumns = 12;
constexpr int32_t kPatternRows = 10;

// Removes in place the rows whose second column is 0 (NaN is not 0); returns the rows kept.
// A record without a second column has nothing to judge and keeps its rows.
int32_t removeInvalidContacts(Array_real_T* BC, int32_t& columns)
{
    const int32_t count = KernelNumerics::vectorLength(BC);
    const int32_t rows = BC->numDimensions >= 1 ? BC->size[0] : (count > 0 ? 1 : 0);
    columns = rows > 0 ? count / rows : 0;
    if (rows <= 0 || columns < 2)
        return rows > 0 ? rows : 0;

    std::vector<bool> keep(static_cast<size_t>(rows));
    int32_t kept = 0;
    for (int32_t i = 0; i < rows; ++i) {
        keep[i] = BC->data[i + rows] != 0.0;
        kept += keep[i] ? 1 : 0;
    }
    // Column by column the write position never passes the read position.
    int32_t write = 0;
    for (int32_t j = 0; j < columns; ++j)
        for (int32_t i = 0; i < rows; ++i)
            if (keep[i])
                BC->data[write++] = BC->data[i + j * rows];
    BC->size[0] = kept;
    return kept;
}

} // namespace

void DetectPasses_initialize()
{
    rt_InitInfAndNaN();
}

void DetectPasses_terminate()
{
}

void DetectPasses(Array_real_T* BC, const Array_real_T* teams_ID, double reserved, Array_real_T* Passes)
{
    // Team identifiers and the third argument are accepted for the coming detector.
    (void)teams_ID;
    (void)reserved;

    int32_t columns = 0;
    const int32_t remaining = removeInvalidContacts(BC, columns);
    const int32_t K = remaining == 0 || columns == 0 ? 0 : std::max(remaining, columns);

    const int32_t oldNumel = KernelArrays::numel(Passes);
    if (Passes->numDimensions != 2) {
        KernelArrays::releaseExtents(Passes->size);
        Passes->size = KernelArrays::allocateExtents(2);
        Passes->numDimensions = 2;
    }
    Passes->size[0] = K;
    Passes->size[1] = kPassColumns;
    KernelArrays::EnsureCapacity(Passes, oldNumel);
    std::fill(Passes->data, Passes->data + K * kPassColumns, 0.0);
    // The pattern fills at most the rows the table has.
    const int32_t patternRows = std::min(kPatternRows, K);
    for (int32_t r = 0; r < patternRows; ++r)
        for (int32_t c = 0; c < kPassColumns; ++c)
            Passes->data[r + c * K] = kPassColumns * r + c;
}
