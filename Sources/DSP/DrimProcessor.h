#pragma once

#include "DSP/Processor.h"

class DrimKit;

// The processor of the running edition: for every running kit of a measurement that needs it,
// gathers both feet's ground-contact times into tracks of the kit (cut to the run window),
// computes Mahony orientations of the devices, stride rate and flight time from the
// alternating contacts of the two feet, and the averages per split and over the whole run.
//
// Kits are processed one after the other on the calling thread; the results live in the
// kit's own track list of the measurement (keyed by the kit id).
class DrimProcessor : public Processor
{
    Q_OBJECT
public:
    DrimProcessor();

    // Removes the samples of the kit track that lie outside the measurement's run window.
    void trimTrack(quint64 device, Track::TrackIDs trackID);
    // Stride rate and flight time at each contact that follows one of the other foot.
    void calcStrideRateFlightRatio(DrimKit* kit);
    // Per split mark (user tag): mean contact times of both feet, left, right, steps and mean
    // filtered stride rate; the whole run at sample number 0.
    void calcSplitBasedAverages(DrimKit* kit);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

signals:
    // A kit was processed without a foot whose data are not on this computer (or not at all,
    // without both); the reason names the sensors. Such a kit stays due for processing.
    void footDataMissing(Processor* processor, QString reason);
};
