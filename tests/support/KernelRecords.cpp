/*
 * Keeps every kernel array it hands out, as filled one-dimensional inputs or empty outputs for a
 * kernel to fill, and frees each one when the holder is destroyed.
 */
#include "KernelRecords.h"

KernelRecords::~KernelRecords()
{
    for (Array_real_T*& record : m_records)
        KernelArrays::Free(&record);
}

Array_real_T* KernelRecords::input(const std::vector<double>& values)
{
    const int32_t n[1] = {int32_t(values.size())};
    Array_real_T* record = KernelArrays::CreateND<double>(1, n);
    std::copy(values.begin(), values.end(), record->data);
    m_records.push_back(record);
    return record;
}

Array_real_T* KernelRecords::output(int numDimensions)
{
    Array_real_T* record = nullptr;
    KernelArrays::Init(&record, numDimensions);
    m_records.push_back(record);
    return record;
}

std::vector<double> KernelRecords::values(const Array_real_T* record)
{
    const int32_t n = KernelArrays::numel(record);
    // A count of zero or less gives an empty vector, and the record's data is not read.
    return n > 0 ? std::vector<double>(record->data, record->data + n) : std::vector<double>();
}
