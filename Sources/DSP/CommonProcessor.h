#pragma once

#include "DSP/KernelProcessor.h"

class Track;

// The processor of the general-purpose processor ids: it picks from its "ProcessorId"
// attribute which steps run for which devices and in which order, and runs them one after the
// other on the run's thread. A failing step for one device does not stop the others.
//
// The processing mutex is held for the whole run, so two runs of one object never overlap.
class CommonProcessor : public KernelProcessor
{
    Q_OBJECT
public:
    CommonProcessor();
    ~CommonProcessor() override;

    // Removes each raw gyroscope axis's mean over sample numbers 0 to 5000 into DSP_GYR_*_COMP.
    bool calcGyroCompensated(quint64 device);
    // Copies every sample of input into output with offset added, then saves output.
    void calcOffsettedTrack(Track* input, Track* output, double offset);
    // 400 points on a sphere of radius 20 into MAG_*_IDEAL, for the calibration scatter plot.
    void generateIdealMagnetoSphere(quint64 device);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    // The processor id; the processor controller first sets it as hexadecimal text.
    quint64 processorId() const;
};
