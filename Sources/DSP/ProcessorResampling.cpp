// Processor helpers that move a track onto another grid of sample numbers or smooth it.
#include "DSP/Processor.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace {

constexpr quint32 kLast = Track::kLastSampleNumber;

// A trailing window with a running sum. Values that are not finite are kept out of the sum and
// make the mean NaN while they are in the window, so one bad sample does not poison the sum of
// every later window.
class TrailingWindow
{
public:
    void push(double value)
    {
        values.push_back(value);
        if (std::isfinite(value))
            sum += value;
        else
            ++nonFinite;
    }
    void popOldest()
    {
        const double oldest = values.front();
        values.pop_front();
        if (std::isfinite(oldest))
            sum -= oldest;
        else
            --nonFinite;
    }
    void clear()
    {
        values.clear();
        sum = 0.0;
        nonFinite = 0;
    }
    size_t size() const { return values.size(); }
    double mean() const
    {
        if (nonFinite > 0 || values.empty())
            return std::numeric_limits<double>::quiet_NaN();
        return sum / double(values.size());
    }

private:
    std::deque<double> values;
    double sum = 0.0;
    int nonFinite = 0;
};

// The upper middle value of the numbers among `values` (NaN sorts nowhere, so it is left out);
// NaN when there is none.
double upperMedian(QList<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
                 values.end());
    if (values.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The value a window sums at sample number s: a scalar, or one column of a vector.
double sourceValue(Track* source, quint32 s, quint8 column)
{
    bool exact = false;
    bool inexact = false;
    switch (source->getType()) {
    case Scalar: return source->getScalarSample(s, &exact, &inexact, kLast, Track::Left);
    case Vector: {
        const QList<double> vector = source->getVectorSample(s, &exact, &inexact, kLast);
        return column < vector.size() ? vector.at(column) : 0.0;
    }
    case DecaBlob:
    case VariantMap: break;
    }
    return 0.0;
}

void writeValue(Track* dest, quint32 sampleNumber, quint8 column, double value)
{
    if (dest->getType() == Scalar)
        dest->addScalarSample(sampleNumber, value);
    else if (dest->getType() == Vector)
        dest->AddVectorSample(sampleNumber, column, value);
}

// How many of the paired values a window of that size runs over: none when the window is empty
// or longer than the values.
int windowedCount(const QList<double>& values, const QList<quint32>& sampleNumbers, quint16 windowSize)
{
    const int n = std::min(values.size(), sampleNumbers.size());
    return windowSize == 0 || windowSize > n ? 0 : n;
}

} // namespace

void Processor::downSample(Kit* kit, quint64 deviceSerial, QList<quint32>* sampleNumbersDest,
                           Track::TrackIDs destTrackID, Track::TrackIDs sourceTrackID, DownSampleMode mode,
                           SampleValidationModes sampleValidationMode, quint8 destVectorIndex, double fixedDivisor,
                           quint8 sourceVectorIndex, bool releaseDestTrack)
{
    const QString progressKey = devTrackID(deviceSerial, destTrackID, destVectorIndex);
    Track* source = deviceTrack(deviceSerial, sourceTrackID);
    Track* dest = deviceTrack(deviceSerial, destTrackID);
    if (!dest)
        dest = freshTrack(deviceSerial, destTrackID);
    if (!source || !dest) {
        qCCritical(cvDsp) << " Input tracks of downSample not found, aborting. ";
        setProgress(kit, progressKey, 100);
        return;
    }
    const QList<quint32> sourceNumbers = source->getSampleNumbers(0, kLast);
    if (sourceNumbers.isEmpty()) {
        qCCritical(cvDsp) << " Source sample numbers of downSample are empty, aborting. ";
        setProgress(kit, progressKey, 100);
        return;
    }
    const QList<quint32> destNumbers = sampleNumbersDest ? *sampleNumbersDest : QList<quint32>();

    auto windowResult = [&](double sum, double count) {
        switch (mode) {
        case DownSampleSum: return sum;
        case DownSampleAvg: return count > 0 ? sum / count : 0.0;
        case DownSampleFixedDivision: return fixedDivisor > 0 ? sum / fixedDivisor : 0.0;
        }
        return 0.0;
    };
    double sum = 0.0;
    double count = 0.0;
    // At least one source sample fell into the open window (counted or not).
    bool windowHasSamples = false;
    auto closeWindow = [&](quint32 d) {
        const double result = windowResult(sum, count);
        qCDebug(cvDsp) << "DS " << source->getLabel() << " DestSampleNumber: " << d << " result:  " << result
                       << " sumValues: " << sum << " numberOfSamples: " << count;
        writeValue(dest, d, destVectorIndex, result);
        sum = 0.0;
        count = 0.0;
        windowHasSamples = false;
    };

    // One block of sample numbers stays requested; it moves to the block of the current sample.
    const quint32 blockSize = std::max<quint32>(processingChunkSize, 1);
    auto blockEnd = [blockSize](quint32 first) { return first > kLast - blockSize ? kLast : first + blockSize; };
    quint32 blockFirst = 0;
    quint32 blockLast = blockEnd(0);
    source->requestData(blockFirst, blockLast);

    const int total = sourceNumbers.size();
    int k = 0;
    for (int i = 0; i < total && k < destNumbers.size(); ++i) {
        const quint32 s = sourceNumbers.at(i);
        if (s >= blockLast) {
            source->releaseData(blockFirst, blockLast);
            blockFirst = s / blockSize * blockSize;
            blockLast = blockEnd(blockFirst);
            source->requestData(blockFirst, blockLast);
        }
        const double v = sourceValue(source, s, sourceVectorIndex);
        if (s > destNumbers.at(k)) {
            closeWindow(destNumbers.at(k));
            // Destination numbers that no source sample reached get 0.
            for (++k; k < destNumbers.size() && destNumbers.at(k) < s; ++k)
                writeValue(dest, destNumbers.at(k), destVectorIndex, 0.0);
            if (k == destNumbers.size()) {
                setProgress(kit, progressKey, quint8(quint64(i) * 100 / quint64(total)));
                break;
            }
        }
        windowHasSamples = true;
        if (sampleValidationMode == AllValid || v > 0) {
            sum += v;
            count += 1.0;
        }
        setProgress(kit, progressKey, quint8(quint64(i) * 100 / quint64(total)));
    }
    // The window of the last source samples ends at its destination number as well.
    if (windowHasSamples && k < destNumbers.size())
        closeWindow(destNumbers.at(k));

    source->releaseData(blockFirst, blockLast);
    if (releaseDestTrack)
        saveResult(dest);
    setProgress(kit, progressKey, 100);
    qDebug() << " dest track in downsample: " << dest;
}

bool Processor::runningAverage(quint64 deviceSerial, Track::TrackIDs sourceTrackID, Track::TrackIDs destTrackID,
                               quint32 maxGapBetweenSamples, qint32 windowLen,
                               RunningAverageOutputPosition outputOption, quint32 fs)
{
    if (windowLen < 1) {
        qCCritical(cvDsp) << "runningAverage needs a window of at least one sample, got" << windowLen;
        return false;
    }
    Track* source = deviceTrack(deviceSerial, sourceTrackID);
    Track* dest = freshTrack(deviceSerial, destTrackID);
    if (!source || !dest) {
        qCCritical(cvDsp)
            << "Input track not found or outputtrack could not be created for runningAverage processing, abort.";
        return false;
    }
    dest->clearSamples();

    TrailingWindow window;
    quint32 lastNumber = 0;
    source->getChunkListMutex()->lock();
    source->getChunkListMutex()->unlock();
    for (TrackChunk* chunk : source->getTrackChunks()) {
        if (abortProcessing)
            break;
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        source->requestData(first, last);
        const auto pairs = source->getScalarSamplePairs(first, last);
        source->releaseData(first, last);
        const QList<quint32>& n = pairs.first;
        const QList<double>& x = pairs.second;
        for (int i = 0; i < n.size(); ++i) {
            quint32 outputNumber = n.at(i);
            if (outputOption != OutputAtBack) {
                const int back = outputOption == OutputAtCenter ? windowLen / 2 : windowLen;
                const int j = std::max(0, i - back);
                // Over a gap the mean stays at the newest sample.
                const qint64 span = qint64(n.at(i)) - qint64(n.at(j));
                if (span <= qint64(i - j) * qint64(fs))
                    outputNumber = n.at(j);
            }
            if (n.at(i) - lastNumber > maxGapBetweenSamples)
                window.clear();
            window.push(x.at(i));
            if (window.size() > size_t(windowLen))
                window.popOldest();
            dest->addScalarSample(outputNumber, window.mean());
            lastNumber = n.at(i);
        }
    }
    saveResult(dest);
    return true;
}

void Processor::median(quint64 deviceSerial, Track::TrackIDs sourceTrackID, Track::TrackIDs destTrackID,
                       quint32 windowSize)
{
    Track* source = deviceTrack(deviceSerial, sourceTrackID);
    // A result of this run: an earlier one stays as it is until the run's results are settled.
    Track* dest = source ? freshTrack(deviceSerial, destTrackID) : nullptr;
    if (!source || !dest) {
        qCCritical(cvDsp) << " Input track of median not found, aborting.";
        return;
    }
    dest->clearSamples();

    const quint32 half = windowSize / 2;
    for (quint32 s : source->getSampleNumbers(0, kLast)) {
        // The window is cut at both ends of the sample-number range, not wrapped around.
        const quint32 first = s >= half ? s - half : 0;
        const quint32 last = s <= kLast - half ? s + half : kLast;
        source->requestData(first, last);
        const QList<double> values = source->getScalarSamplePairs(first, last).second;
        source->releaseData(first, last);
        if (!values.isEmpty())
            dest->addScalarSample(s, upperMedian(values));
    }
    saveResult(dest);
}

QPair<QList<quint32>, QList<double>> Processor::median(QList<double> in, QList<quint32> sampleNumbers,
                                                       quint16 windowSize)
{
    QPair<QList<quint32>, QList<double>> result;
    const int n = windowedCount(in, sampleNumbers, windowSize);
    const int w = windowSize;
    for (int left = 0; n > 0 && left + w <= n; ++left) {
        result.first << sampleNumbers.at(left + w / 2);
        result.second << upperMedian(in.mid(left, w));
    }
    return result;
}

QPair<QList<quint32>, QList<double>> Processor::movingAverage(QList<double> in, QList<quint32> sampleNumbers,
                                                              quint16 windowSize)
{
    QPair<QList<quint32>, QList<double>> result;
    const int n = windowedCount(in, sampleNumbers, windowSize);
    const int w = windowSize;
    TrailingWindow window;
    for (int r = 0; r < n; ++r) {
        window.push(in.at(r));
        if (window.size() > size_t(w))
            window.popOldest();
        result.first << sampleNumbers.at(r - int(window.size()) / 2);
        result.second << window.mean();
    }
    return result;
}
