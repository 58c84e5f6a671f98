#pragma once

#include "DSP/Kernels/KernelArray.h"
#include "DSP/Processor.h"
#include "Datalayer/Track.h"

#include <QList>
#include <QMap>

#include <cstdint>
#include <functional>

// Connects stored tracks with the numeric kernels: turns track samples into kernel array
// records and runs the kernel-backed steps of one device, chunk by chunk of the first input,
// writing each result at the sample number of the input sample it belongs to.
//
// Records made here are one-dimensional (extent 0 = number of samples); whoever receives one
// releases it with the DestroyArray routine of the kernel that used it. Steps run on the
// thread of the processing run; the conversion keeps no state and may run on several threads.
class KernelProcessor : public Processor
{
    Q_OBJECT
public:
    KernelProcessor();
    ~KernelProcessor() override;

    // Array conversion.
    static void emxInit_real_T(Array_real_T** pEmxArray, int32_t numDimensions);
    // Zero-filled record with these extents (one element when there are no dimensions).
    static Array_real_T* createKernelDoubleArray(int32_t numDimensions, const int32_t* size);
    static double argInit_real_T();
    static void argInit_3x1_real_T(double result[3]);
    static void argInit_3x3_real_T(double result[9]);
    // n elements, all argInit_real_T(); a negative n gives an empty record.
    static Array_real_T* InitKernelDoubleArray(int32_t n);
    static Array_real_T* fillKernelArrayWithSamplesNew(const QList<double>& samples);
    static Array_real_T* fillKernelArrayWithSamplesNew(const QList<quint32>& samples);
    // As the New forms; a null list gives an empty record.
    static Array_real_T* fillKernelArrayWithSamples(const QList<double>* samples);
    static Array_real_T* fillKernelArrayWithSamples(const QList<quint32>* samples);
    // The sample numbers (returnT) or values of one source track in [first, last], then that
    // track's range released. The caller has requested the range. An id missing from the map
    // gives an empty record.
    Array_real_T* fillKernelArrayFromTrack(const QMap<quint64, Track*>& sourceTracks, quint64 deviceSerial,
                                           Track::TrackIDs trackId, quint32 first, quint32 last, bool returnT);

    // Magnetometer steps of one device.
    // Fits an ellipsoid to the raw magnetometer samples of the calibration window and stores it
    // as the device's calibration record of the current measurement.
    bool magnetoMeterCalibration(quint64 deviceSerial);
    // Removes the drifting offset from the raw magnetometer, chunk by chunk, into MAG_*_COMP.
    bool magnetoMeterCompensationDynamic(quint64 deviceSerial);
    // Applies the device's newest stored calibration to the raw magnetometer into MAG_*_COMP.
    bool magnetoMeterCompensation(quint64 deviceSerial);

    // Ground contact of a foot sensor: toe-off and impact pulses and the contact time per step,
    // from the earth-referenced acceleration and the goniometry angle about y.
    bool calculateGCT(quint64 deviceSerial);
    // The same step under its gait-analysis name.
    bool calculateGaitAnalysis(quint64 deviceSerial);
    // Speed from the UWB positions (20 Hz), chunk by chunk.
    bool calculateSpeedDeca(quint64 deviceSerial);
    // Sprint table of each speed chunk, written at that chunk's first sample numbers.
    bool detectSprints(quint64 deviceSerial);
    // Histogram of the user's tag annotations as one map at sample number 0.
    bool countTagTypes(quint64 deviceSerial);

    // First and last sample number of the calibration window, whatever the sampling rate.
    static constexpr quint32 kCalibrationFirstSample = 20000;
    static constexpr quint32 kCalibrationLastSample = 43000;
    // Fewer raw x samples than this (30 s at 100 Hz) are too few to calibrate.
    static constexpr quint32 kCalibrationMinSamples = 3000;

private:
    // One magnetometer kernel call on a chunk's x, y, z records into the three output records.
    using MagKernel = std::function<void(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z,
                                         Array_real_T* xC, Array_real_T* yC, Array_real_T* zC)>;
    // Walks the chunks of the x track, hands each chunk's samples (paired by sample number) to
    // the kernel and writes its outputs at the x samples' numbers into the three output tracks.
    void compensateChunks(quint64 deviceSerial, const QList<Track*>& inputs, const QList<Track*>& outputs,
                          Array_real_T* xC, Array_real_T* yC, Array_real_T* zC, const MagKernel& kernel);
    bool groundContact(quint64 deviceSerial, const QString& startMessage);
};
