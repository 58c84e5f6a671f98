/*
 * Moves magnetometer samples between tracks and the numeric kernels' Array_real_T records and runs
 * three kernels on them. Raw X, Y and Z tracks are read chunk by chunk, or over a fixed
 * calibration window, and aligned by sample number through readAxes. They are copied into freshly
 * allocated records and passed to a kernel, and the kernel's output records are written back as
 * compensated tracks at the same sample numbers. magnetoMeterCalibration fits an ellipsoid and
 * stores it as a CalibrationDataMatrix; magnetoMeterCompensation needs such a stored calibration,
 * found through CorvenHelper::getLatestCalibration, while magnetoMeterCompensationDynamic needs
 * none. Each kernel run is bracketed by its _initialize and _terminate calls.
 */
#include "DSP/KernelProcessor.h"

#include "CorvenHelper.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QHash>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Track ids in X, Y, Z order; the lists built from these hold X, Y and Z at indices 0, 1 and 2,
// which compensateChunks indexes.
const QList<quint64> kRawMagIds{Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
const QList<quint64> kCompMagIds{Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// The samples of three axes in [first, last] at the sample numbers that all three hold, in
// ascending order. The kernels need records of equal length whose elements belong together, so
// a sample that one axis lacks is left out rather than paired with a neighbour's.
struct AxisSamples
{
    QList<quint32> numbers;
    QList<double> x, y, z;
};

AxisSamples readAxes(Track* x, Track* y, Track* z, quint32 first, quint32 last)
{
    auto xs = x->getScalarSamplePairs(first, last);
    auto ys = y->getScalarSamplePairs(first, last);
    auto zs = z->getScalarSamplePairs(first, last);
    // Fast path: identical sample-number lists need no matching.
    if (xs.first == ys.first && xs.first == zs.first)
        return {xs.first, xs.second, ys.second, zs.second};

    qCWarning(cvDsp).noquote() << "Magnetometer axes hold different samples in" << first << "to" << last
                               << "- using the sample numbers that all three hold";
    // With duplicate sample numbers in y or z, the last value inserted for a number wins.
    QHash<quint32, double> yByNumber, zByNumber;
    for (int i = 0; i < ys.first.size(); ++i)
        yByNumber.insert(ys.first.at(i), ys.second.at(i));
    for (int i = 0; i < zs.first.size(); ++i)
        zByNumber.insert(zs.first.at(i), zs.second.at(i));
    AxisSamples axes;
    // x leads: the result keeps x's order, and a number present in x but missing in y or z is
    // dropped. Example: x holds 1, 2, 3, y holds 1, 3 and z holds 1, 2, 3, giving numbers 1 and 3.
    for (int i = 0; i < xs.first.size(); ++i) {
        const quint32 n = xs.first.at(i);
        const auto yIt = yByNumber.constFind(n);
        const auto zIt = zByNumber.constFind(n);
        if (yIt == yByNumber.constEnd() || zIt == zByNumber.constEnd())
            continue;
        axes.numbers << n;
        axes.x << xs.second.at(i);
        axes.y << yIt.value();
        axes.z << zIt.value();
    }
    return axes;
}

template <class Number>
Array_real_T* recordOf(const QList<Number>& samples)
{
    // A one-dimensional record sized to the list, with each element converted to double; the
    // caller owns it.
    Array_real_T* record = KernelProcessor::InitKernelDoubleArray(samples.size());
    for (int i = 0; i < samples.size(); ++i)
        record->data[i] = double(samples.at(i));
    return record;
}

// A usable fit has a finite centre and finite radii above zero. Each zero radius is reported
// on its own line.
bool fitIsUsable(const calibrationMatrixElipsoid& fit)
{
    bool usable = true;
    // A NaN radius is not equal to zero and is caught by the finiteness check instead.
    for (double radius : fit.e_radii) {
        if (radius == 0.0) {
            qCCritical(cvDsp) << " calibration went wrong...";
            usable = false;
        }
    }
    const bool finite = std::all_of(std::begin(fit.e_radii), std::end(fit.e_radii),
                                    [](double v) { return std::isfinite(v); })
        && std::all_of(std::begin(fit.e_center), std::end(fit.e_center), [](double v) { return std::isfinite(v); })
        && std::all_of(std::begin(fit.e_eigenvecs), std::end(fit.e_eigenvecs),
                       [](double v) { return std::isfinite(v); });
    if (!finite)
        qCCritical(cvDsp) << " calibration gave values that are not finite numbers";
    return usable && finite;
}

} // namespace

KernelProcessor::KernelProcessor() : Processor(4) {}

KernelProcessor::~KernelProcessor() = default;

// --- Array conversion ---

void KernelProcessor::emxInit_real_T(Array_real_T** pEmxArray, int32_t numDimensions)
{
    KernelArrays::Init(pEmxArray, numDimensions);
}

Array_real_T* KernelProcessor::createKernelDoubleArray(int32_t numDimensions, const int32_t* size)
{
    return KernelArrays::CreateND<double>(numDimensions, size);
}

double KernelProcessor::argInit_real_T()
{
    return 0.0;
}

void KernelProcessor::argInit_3x1_real_T(double result[3])
{
    std::fill(result, result + 3, argInit_real_T());
}

void KernelProcessor::argInit_3x3_real_T(double result[9])
{
    std::fill(result, result + 9, argInit_real_T());
}

Array_real_T* KernelProcessor::InitKernelDoubleArray(int32_t n)
{
    // A negative count is clamped, so the record is created empty rather than with a negative
    // extent.
    const int32_t extent = std::max(n, 0);
    Array_real_T* record = createKernelDoubleArray(1, &extent);
    std::fill(record->data, record->data + extent, argInit_real_T());
    return record;
}

Array_real_T* KernelProcessor::fillKernelArrayWithSamplesNew(const QList<double>& samples)
{
    return recordOf(samples);
}

Array_real_T* KernelProcessor::fillKernelArrayWithSamplesNew(const QList<quint32>& samples)
{
    return recordOf(samples);
}

Array_real_T* KernelProcessor::fillKernelArrayWithSamples(const QList<double>* samples)
{
    // A null list yields an empty record, so the caller still gets a record back.
    return samples ? recordOf(*samples) : InitKernelDoubleArray(0);
}

Array_real_T* KernelProcessor::fillKernelArrayWithSamples(const QList<quint32>* samples)
{
    return samples ? recordOf(*samples) : InitKernelDoubleArray(0);
}

Array_real_T* KernelProcessor::fillKernelArrayFromTrack(const QMap<quint64, Track*>& sourceTracks,
                                                        quint64 deviceSerial, Track::TrackIDs trackId,
                                                        quint32 first, quint32 last, bool returnT)
{
    // A missing track gives an empty record and releases nothing.
    Track* track = sourceTracks.value(quint64(trackId), nullptr);
    if (!track)
        return InitKernelDoubleArray(0);
    const auto pairs = track->getScalarSamplePairs(first, last);
    // returnT picks the sample numbers instead of the values; the source range is released once it
    // is copied.
    Array_real_T* record = returnT ? recordOf(pairs.first) : recordOf(pairs.second);
    releaseSourceData(deviceSerial, {quint64(trackId)}, first, last);
    return record;
}

// --- Magnetometer steps ---

void KernelProcessor::compensateChunks(quint64 deviceSerial, const QList<Track*>& inputs,
                                       const QList<Track*>& outputs, Array_real_T* xC, Array_real_T* yC,
                                       Array_real_T* zC, const MagKernel& kernel)
{
    Track* xTrack = inputs.at(0);
    // Locking and unlocking only wait for a concurrent change of the x track's chunk list to
    // finish.
    xTrack->getChunkListMutex()->lock();
    xTrack->getChunkListMutex()->unlock();
    // The x track's chunks set the ranges; y and z are read over the same ranges.
    for (TrackChunk* chunk : xTrack->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        // Raw data are requested just for this chunk and released right after the copy.
        requestSourceData(deviceSerial, kRawMagIds, first, last);
        const AxisSamples axes = readAxes(inputs.at(0), inputs.at(1), inputs.at(2), first, last);
        releaseSourceData(deviceSerial, kRawMagIds, first, last);

        Array_real_T* x = fillKernelArrayWithSamplesNew(axes.x);
        Array_real_T* y = fillKernelArrayWithSamplesNew(axes.y);
        Array_real_T* z = fillKernelArrayWithSamplesNew(axes.z);
        // The output records xC, yC and zC are the same for every chunk, and their contents are
        // written out before the next chunk's call overwrites them.
        kernel(x, y, z, xC, yC, zC);
        // Never past what the kernel wrote, should it return fewer elements than it was given.
        const int count = std::min({axes.numbers.size(), int(KernelArrays::numel(xC)),
                                    int(KernelArrays::numel(yC)), int(KernelArrays::numel(zC))});
        for (int i = 0; i < count; ++i) {
            const quint32 n = axes.numbers.at(i);
            // Each result is stored at the sample number its input came from, so samples dropped
            // by readAxes stay gaps in the output.
            outputs.at(0)->addScalarSample(n, xC->data[i]);
            outputs.at(1)->addScalarSample(n, yC->data[i]);
            outputs.at(2)->addScalarSample(n, zC->data[i]);
        }
        DestroyArray_real_TdynamicMagCompensation(x);
        DestroyArray_real_TdynamicMagCompensation(y);
        DestroyArray_real_TdynamicMagCompensation(z);
    }
}

bool KernelProcessor::magnetoMeterCalibration(quint64 deviceSerial)
{
    QList<Track*> axes;
    for (quint64 id : kRawMagIds)
        axes << deviceTrack(deviceSerial, id);
    if (axes.contains(nullptr)) {
        qCDebug(cvDsp) << " input track of magnetoMeterCalibration not found, aborting.";
        return false;
    }
    // Only the x axis is checked for emptiness and for the minimum sample count.
    if (axes.at(0)->getNumberOfSamples() == 0) {
        qCDebug(cvDsp) << " input track of magnetoMeterCalibration empty, aborting.";
        return false;
    }
    magnetometerCalibration_initialize();
    // Too short a recording is refused before any data are loaded.
    if (axes.at(0)->getNumberOfSamples() < kCalibrationMinSamples) {
        qCCritical(cvDsp) << " we need at least 30 seconds of data at 100Hz for the magnetometer calibration";
        return false;
    }

    // Only the fixed calibration window is loaded, not the whole recording.
    for (Track* axis : axes)
        axis->requestData(kCalibrationFirstSample, kCalibrationLastSample);
    const AxisSamples window =
        readAxes(axes.at(0), axes.at(1), axes.at(2), kCalibrationFirstSample, kCalibrationLastSample);
    for (Track* axis : axes)
        axis->releaseData(kCalibrationFirstSample, kCalibrationLastSample);
    // An empty window would give a fit of NaN, stored as the device's newest calibration.
    if (window.numbers.isEmpty()) {
        qCCritical(cvDsp).noquote() << " no magnetometer samples of device" << hex(deviceSerial)
                                    << "between sample numbers" << kCalibrationFirstSample << "and"
                                    << kCalibrationLastSample << "- no calibration stored";
        return false;
    }

    Array_real_T* x = fillKernelArrayWithSamplesNew(window.x);
    Array_real_T* y = fillKernelArrayWithSamplesNew(window.y);
    Array_real_T* z = fillKernelArrayWithSamplesNew(window.z);
    calibrationMatrixElipsoid fit;
    // The kernel fills the centre, radii, eigenvectors and algebraic form of the fitted ellipsoid
    // in place.
    magnetometerCalibration(x, y, z, fit.e_center, fit.e_radii, fit.e_eigenvecs, fit.e_algebraic);
    magnetometerCalibration_terminate();
    DestroyArray_real_TmagnetometerCalibration(x);
    DestroyArray_real_TmagnetometerCalibration(y);
    DestroyArray_real_TmagnetometerCalibration(z);

    // Built and printed before validation, so a broken fit still shows up in the log.
    CalibrationDataMatrix record(currentMeasurement->getMeasurementID(), deviceSerial, fit);
    record.debugPrint();
    // A broken fit is not stored: it would hide the device's previous, good calibration.
    if (!fitIsUsable(fit)) {
        qCCritical(cvDsp).noquote() << " calibration of device" << hex(deviceSerial) << "not stored";
        return false;
    }
    if (!record.saveToDisk()) {
        qCCritical(cvDsp).noquote() << " calibration of device" << hex(deviceSerial) << "could not be saved";
        return false;
    }
    return true;
}

bool KernelProcessor::magnetoMeterCompensationDynamic(quint64 deviceSerial)
{
    qCDebug(cvDsp).noquote() << " Start magnetoMeterCompensationDynamic for device: " + hex(deviceSerial);
    const QString caller = QStringLiteral("bool KernelProcessor::magnetoMeterCompensationDynamic(quint64)");
    bool created = false;
    const QMap<quint64, Track*> outputs = addOutputTracks(deviceSerial, kCompMagIds, caller, &created);
    qCDebug(cvDsp) << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs = checkInputTracks(deviceSerial, kRawMagIds, caller, &found);
    // Missing raw tracks end the run before the outputs are cleared.
    if (!found) {
        qCDebug(cvDsp).noquote() << " aborted Football processing for device " + hex(deviceSerial);
        return false;
    }
    clearResultData(outputs);

    dynamicMagCompensation_initialize();
    Array_real_T* xC = nullptr;
    Array_real_T* yC = nullptr;
    Array_real_T* zC = nullptr;
    // The output records start one-dimensional here; the static compensation starts them
    // two-dimensional.
    InitArray_real_TdynamicMagCompensation(&xC, 1);
    InitArray_real_TdynamicMagCompensation(&yC, 1);
    InitArray_real_TdynamicMagCompensation(&zC, 1);
    // QMap::values() lists tracks by ascending id, and compensateChunks takes that order as x, y,
    // z.
    compensateChunks(deviceSerial, inputs.values(), outputs.values(), xC, yC, zC,
                     [](const Array_real_T* x, const Array_real_T* y, const Array_real_T* z, Array_real_T* xo,
                        Array_real_T* yo, Array_real_T* zo) { dynamicMagCompensation(x, y, z, xo, yo, zo); });
    DestroyArray_real_TdynamicMagCompensation(xC);
    DestroyArray_real_TdynamicMagCompensation(yC);
    DestroyArray_real_TdynamicMagCompensation(zC);
    dynamicMagCompensation_terminate();

    saveAndReleaseResultData(outputs);
    qCDebug(cvDsp).noquote() << " Done magnetoMeterCompensation for device: " + hex(deviceSerial);
    return true;
}

bool KernelProcessor::magnetoMeterCompensation(quint64 deviceSerial)
{
    qCDebug(cvDsp).noquote() << " Start magnetoMeterCompensation for device: " + hex(deviceSerial);
    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> calibration(CorvenHelper::getLatestCalibration(deviceSerial, &date));
    // An invalid date is taken as no calibration on record, and the returned record is then not
    // used.
    if (!date.isValid()) {
        qCDebug(cvDsp).noquote() << " device " + hex(deviceSerial) + " has no valid calibration, aborting.";
        return false;
    }
    calibration->debugPrint();

    QList<Track*> inputs;
    for (quint64 id : kRawMagIds)
        inputs << deviceTrack(deviceSerial, id);
    if (inputs.contains(nullptr)) {
        qCDebug(cvDsp) << " input track of magnetoMeterCompensation not found, aborting.";
        return false;
    }
    if (inputs.at(0)->getNumberOfSamples() == 0) {
        qCDebug(cvDsp) << " input track of magnetoMeterCompensation empty, aborting.";
        return false;
    }

    QList<Track*> outputs;
    for (quint64 id : kCompMagIds)
        outputs << freshTrack(deviceSerial, id);

    compensateMagnetoMeter_initialize();
    double center[3];
    double radii[3];
    double axes[9];
    // The stored fit is copied into local arrays, which the lambda below captures by reference and
    // reuses for every chunk.
    calibration->getCenter(center);
    calibration->getRadii(radii);
    calibration->getEigenVecs(axes);
    Array_real_T* xC = nullptr;
    Array_real_T* yC = nullptr;
    Array_real_T* zC = nullptr;
    InitArray_real_TcompensateMagnetoMeter(&xC, 2);
    InitArray_real_TcompensateMagnetoMeter(&yC, 2);
    InitArray_real_TcompensateMagnetoMeter(&zC, 2);
    compensateChunks(deviceSerial, inputs, outputs, xC, yC, zC,
                     [&](const Array_real_T* x, const Array_real_T* y, const Array_real_T* z, Array_real_T* xo,
                         Array_real_T* yo, Array_real_T* zo) {
                         compensateMagnetoMeter(x, y, z, center, radii, axes, xo, yo, zo);
                     });
    // The outputs are saved before the output records are destroyed; saveResult is called per
    // track because these outputs are held in a list, not a map.
    for (Track* output : outputs)
        saveResult(output);
    DestroyArray_real_TcompensateMagnetoMeter(xC);
    DestroyArray_real_TcompensateMagnetoMeter(yC);
    DestroyArray_real_TcompensateMagnetoMeter(zC);
    compensateMagnetoMeter_terminate();
    qCDebug(cvDsp).noquote() << " Done magnetoMeterCompensation for device: " + hex(deviceSerial);
    return true;
}
