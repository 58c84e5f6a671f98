/*
 * Supplies the two epoch kernels with their filter taps, their FIR filtering and their epoch
 * positions. fillHighPassTaps mirrors a stored half into all 129 taps. highPass filters a block
 * with them from zero state. epochStarts splits a block into evenly spaced starts. beginEpochs
 * ties these together for each call: it takes the shorter input as the block, finds starts only
 * when taps are given, sizes and labels both outputs, and high-passes only when at least one epoch
 * exists, leaving the caller to work on its highPassed vector and starts.
 */
#include "DSP/Kernels/VESKA/VeskaCommon.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>
#include <cmath>

namespace VeskaCommon {

namespace {

// Taps 0 ... 64; the filter is symmetric, tap k equals tap 128 - k.
constexpr double kHalfTaps[kHighPassTaps / 2 + 1] = {
    -0.023556051018875767, -0.0026145117416334906, -0.0027555987228388163, -0.002901144769004259,
    -0.003047965044043353, -0.003199536489462217,  -0.0033513921214734996, -0.0035079000801320325,
    -0.003663590524408257, -0.0038239808944238924, -0.003981956909094471,  -0.004145827061502942,
    -0.0043053549744526175, -0.004471372164891191, -0.004636972535839581,  -0.004802043614734643,
    -0.004968578807333462, -0.005137064378228968,  -0.005306277143180265,  -0.005475806716657273,
    -0.00564539721647975,  -0.005815394616305387,  -0.005985291918597834,  -0.006155440086882828,
    -0.0063237677191304974, -0.006490429783556082, -0.00665309426030374,   -0.006818033220617748,
    -0.006978776218314163, -0.007141188537912381,  -0.007302075072507072,  -0.007462961921573051,
    -0.007622080794843437, -0.0077763193400370995, -0.00792579865415971,   -0.008065647594707364,
    -0.00820573094513221,  -0.008344088636856352,  -0.00850757629097307,   -0.008622306006637206,
    -0.008751323939124908, -0.00888613559290711,   -0.009001568723920939,  -0.009124727028348049,
    -0.009233419001740344, -0.009346882969531713,  -0.009447181422543428,  -0.009551326657457868,
    -0.009641411345677746, -0.009736271220759232,  -0.009814736074910232,  -0.009897358894506584,
    -0.009973591183837588, -0.010038674170784433,  -0.010101028201396875,  -0.010160872530614392,
    -0.010212942110660322, -0.010258965371845919,  -0.010295987908522855,  -0.010329351542400637,
    -0.010355337994895571, -0.010379307217748537,  -0.010394430300742639,  -0.010406735178413931,
    0.9895927062069493};

// Tolerance of the last epoch start, relative to n.
constexpr double kEndTolerance = 4.4408920985006262e-16;

} // namespace

void fillHighPassTaps(double taps[kHighPassTaps])
{
    // Taps 0 to 64 come straight from the half table and taps 65 to 128 mirror it as 128 - k, so
    // tap 100 repeats tap 28.
    for (int32_t k = 0; k < kHighPassTaps; ++k)
        taps[k] = kHalfTaps[k <= kHighPassTaps / 2 ? k : kHighPassTaps - 1 - k];
}

void highPass(const double taps[kHighPassTaps], const double* x, int32_t n, double* y)
{
    // Tap by tap: each output adds its products in tap order. Outputs are done a block at a
    // time so that the partial sums stay in the cache while all taps pass over them.
    constexpr int32_t kBlock = 512;
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t end = std::min(n, start + kBlock);
        // The partial sums are zeroed for every block; a short last block uses only its first end
        // - start entries.
        double sums[kBlock] = {};
        for (int32_t j = 0; j < kHighPassTaps; ++j) {
            const double tap = taps[j];
            // Outputs before position j have no sample j taps back (zero initial state).
            for (int32_t k = std::max(start, j); k < end; ++k)
                sums[k - start] += tap * x[k - j];
        }
        std::copy(sums, sums + (end - start), y + start);
    }
}

std::vector<int32_t> epochStarts(int32_t n, double fs)
{
    const double step = 2.0 * fs;
    if (n < 1 || !std::isfinite(step) || !(step >= 1.0))
        return {};
    const double last = n;
    // Rounds the number of whole steps that fit between position 1 and n; the miss test below
    // corrects that rounding. With fs 64 (step 128) and n = 300: floor(299 / 128 + 0.5) = 2, miss
    // = 257 - 300 = -43, so a third start fits and the starts are 1, 129, 257.
    double count = std::floor((last - 1.0) / step + 0.5);
    const double miss = (1.0 + count * step) - last;
    bool snapLast = false;
    // A last start equal to n up to rounding is kept and later set to exactly n, since truncating
    // 1 + i * step could land one below it. Otherwise a negative miss means rounding dropped a
    // start that still fits, while a positive one (n = 256 gives miss 1) keeps only 1 and 129.
    if (std::fabs(miss) < kEndTolerance * last) {
        count += 1.0;
        snapLast = true;
    } else if (miss < 0.0) {
        count += 1.0;
    }
    std::vector<int32_t> starts;
    starts.reserve(static_cast<size_t>(count));
    // Starts are truncated: fs 25.3 gives step 50.6 and starts 1, 51, 102.
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i)
        starts.push_back(static_cast<int32_t>(1.0 + i * step));
    if (snapLast)
        starts.back() = n;
    return starts;
}

EpochBlock beginEpochs(const double* taps, const Array_real_T* sampleNrIn, const Array_real_T* acc, double fs,
                       Array_real_T* sampleNrOut, Array_real_T* perEpoch)
{
    EpochBlock block;
    // Both inputs are read only up to the shorter length.
    block.n = std::min(KernelNumerics::vectorLength(sampleNrIn), KernelNumerics::vectorLength(acc));
    // Without taps, starts stay empty, so the outputs are sized to zero and nothing is filtered.
    if (taps != nullptr)
        block.starts = epochStarts(block.n, fs);
    // An epoch runs from one start to the next, so there is one epoch fewer than there are starts.
    const int32_t epochs = block.epochs();
    KernelArrays::ResizeVector(sampleNrOut, epochs, false);
    KernelArrays::ResizeVector(perEpoch, epochs, false);
    if (epochs == 0)
        return block;
    for (int32_t i = 0; i < epochs; ++i)
        sampleNrOut->data[i] = sampleNrIn->data[block.starts[i] - 1];
    // highPassed is filled only here; with no epochs it stays empty.
    block.highPassed.resize(static_cast<size_t>(block.n));
    highPass(taps, acc->data, block.n, block.highPassed.data());
    return block;
}

} // namespace VeskaCommon
