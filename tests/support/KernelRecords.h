#pragma once

#include "DSP/Kernels/KernelArray.h"

#include <vector>

// Double records for kernel tests, released when the holder goes.
class KernelRecords
{
public:
    KernelRecords() = default;
    ~KernelRecords();
    KernelRecords(const KernelRecords&) = delete;
    KernelRecords& operator=(const KernelRecords&) = delete;

    // An owned one-dimensional record holding a copy of the values.
    Array_real_T* input(const std::vector<double>& values);
    // An empty owned record, as a kernel output is handed in.
    Array_real_T* output(int numDimensions);

    // The record's elements (its element count of them).
    static std::vector<double> values(const Array_real_T* record);

private:
    std::vector<Array_real_T*> m_records;
};
